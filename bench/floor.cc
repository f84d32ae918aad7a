// The least a program can do for what kuvoproxy does, to measure it against:
//   kuvo_bench_floor.exe view      the service manager check, then the reads of `view`:
//                                  the version, the type and the values of that type
//   kuvo_bench_floor.exe direct    the same check, then the writes of `direct`
//   kuvo_bench_floor.exe look      the check, its answer's process and that process's
//                                  creation time, the reads of `view` and the key's
//                                  last write time: the look at what the service runs
//   kuvo_bench_floor.exe dsc-test  a DSC command resource's test: standard input read
//                                  to its end, the look, and the instance printed
//                                  (the type, URL and bypass list, whether the
//                                  service runs them) with the array of the
//                                  properties that differ (none)
//   kuvo_bench_floor.exe restart   stop kuvoservice, wait until it has stopped,
//                                  start it and wait until it runs (polled every 1 ms)
//   kuvo_bench_floor.exe reach URL PROXY
//                                  the view floor, then WinHTTP loaded from System32
//                                  and one GET of URL through PROXY ("host:port")
#include <windows.h>
#include <winhttp.h>

#include <stdio.h>
#include <wchar.h>

namespace {

const wchar_t* const kKey = L"SOFTWARE\\Obrin\\QEZ_HRN\\KUVOProxyConfig";

// Ends as soon as the state is seen, or when the query itself fails, so an unusable handle cannot
// keep it looping.
void waitFor(SC_HANDLE service, DWORD state) {
  SERVICE_STATUS status = {};
  while (QueryServiceStatus(service, &status) && status.dwCurrentState != state) Sleep(1);
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) return 2;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (wcscmp(argv[1], L"restart") == 0) {
    SC_HANDLE service =
        OpenServiceW(manager, L"kuvoservice", SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status = {};
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) waitFor(service, SERVICE_STOPPED);
    if (StartServiceW(service, 0, nullptr)) waitFor(service, SERVICE_RUNNING);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
  }
  SC_HANDLE service = OpenServiceW(manager, L"kuvoservice", SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                       sizeof status, &needed);
  // Both handles are left to the process's end, which closes them.
  const bool dscTest = wcscmp(argv[1], L"dsc-test") == 0;
  const bool look = dscTest || wcscmp(argv[1], L"look") == 0;
  if (dscTest) {
    char input[4096];
    DWORD got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, input, sizeof input, &got, nullptr) && got > 0) {
    }
  }
  FILETIME created = {};
  if (look) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId);
    FILETIME exited = {};
    FILETIME kernel = {};
    FILETIME user = {};
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
  }

  HKEY key = nullptr;
  if (wcscmp(argv[1], L"direct") != 0) {
    wchar_t url[261] = {};
    wchar_t bypass[261] = {};
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_64KEY, &key);
    BYTE data[520];
    DWORD size = sizeof data;
    DWORD type = 0;
    RegQueryValueExW(key, L"ConfigVersion", nullptr, &type, data, &size);
    wchar_t word[260] = {};
    size = sizeof word - sizeof word[0];
    RegQueryValueExW(key, L"ConfigType", nullptr, &type, reinterpret_cast<BYTE*>(word), &size);
    if (wcscmp(word, L"manual") == 0) {
      size = sizeof url - sizeof url[0];
      RegQueryValueExW(key, L"ProxyUrl", nullptr, &type, reinterpret_cast<BYTE*>(url), &size);
      size = sizeof bypass - sizeof bypass[0];
      RegQueryValueExW(key, L"ProxyBypass", nullptr, &type, reinterpret_cast<BYTE*>(bypass),
                       &size);
    } else if (wcscmp(word, L"auto") == 0) {
      size = sizeof data;
      RegQueryValueExW(key, L"Autoscript", nullptr, &type, data, &size);
    }
    if (look) {
      FILETIME written = {};
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, &written);
      if (CompareFileTime(&created, &written) <= 0) status.dwCurrentState = 0;
    }
    if (dscTest) {
      char line[2048];
      const bool runs = status.dwCurrentState == SERVICE_RUNNING;
      const int length = snprintf(line, sizeof line,
                                  "{\"configType\":\"%ls\",\"proxyUrl\":\"%ls\",\"proxyBypass\":"
                                  "\"%ls\",\"serviceRunsIt\":%s,\"_inDesiredState\":%s}\n[]\n",
                                  word, url, bypass, runs ? "true" : "false",
                                  runs ? "true" : "false");
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written,
                nullptr);
    }
  } else {
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE | KEY_WOW64_64KEY, &key);
    const DWORD version = 1;
    RegSetValueExW(key, L"ConfigVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), 4);
    RegSetValueExW(key, L"ConfigType", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"direct"), 14);
  }
  RegCloseKey(key);
  if (dscTest) return 0;
  if (look) return status.dwCurrentState == SERVICE_RUNNING ? 0 : 1;
  if (wcscmp(argv[1], L"reach") == 0 && argc == 4) {
    HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto open = reinterpret_cast<decltype(&WinHttpOpen)>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpOpen")));
    const auto crack = reinterpret_cast<decltype(&WinHttpCrackUrl)>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpCrackUrl")));
    const auto connect = reinterpret_cast<decltype(&WinHttpConnect)>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpConnect")));
    const auto request = reinterpret_cast<decltype(&WinHttpOpenRequest)>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpOpenRequest")));
    const auto send = reinterpret_cast<decltype(&WinHttpSendRequest)>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpSendRequest")));
    const auto receive = reinterpret_cast<decltype(&WinHttpReceiveResponse)>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpReceiveResponse")));
    const auto close = reinterpret_cast<decltype(&WinHttpCloseHandle)>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpCloseHandle")));
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {};
    wchar_t path[1024] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 1024;
    crack(argv[2], 0, 0, &parts);
    HINTERNET session =
        open(L"floor", WINHTTP_ACCESS_TYPE_NAMED_PROXY, argv[3], WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = connect(session, host, parts.nPort, 0);
    HINTERNET get = request(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                            WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    const bool answered = send(get, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                               0, 0) &&
                          receive(get, nullptr);
    close(get);
    close(connection);
    close(session);
    return answered ? 0 : 1;
  }
  return 0;
}
