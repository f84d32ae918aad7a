// Prepares a Wine prefix for trying the tool by hand: creates the
// configuration key and registers the test service as kuvoservice. Each
// further triple of arguments plants one value with exact bytes:
//   kuvo_machine_setup.exe [NAME TYPE HEXBYTES]...
// TYPE is the registry type as a number, HEXBYTES the data ("-" for none);
// a TYPE of "-" removes the value.
//   kuvo_machine_setup.exe dump NAME...
// changes nothing and prints "NAME TYPE HEXBYTES" (or "NAME absent") for each;
// a value it cannot read ends it with 1, its error on standard error.
//   kuvo_machine_setup.exe state
// prints "kuvoservice STATE PID" (the state's number, the process id; 0 while
// stopped) or "kuvoservice absent".
//   kuvo_machine_setup.exe start
// starts kuvoservice unless it runs, and ends with 0 once it runs.
//   kuvo_machine_setup.exe disable
// changes nothing else and makes kuvoservice's start type Disabled.
//   kuvo_machine_setup.exe log
// prints what kuvoservice logged (a line "start" or "stop" for each).
//   kuvo_machine_setup.exe writes-auth-scheme
// registers kuvoservice anew as a service that writes AuthScheme 200 ms
// after each start.
//   kuvo_machine_setup.exe squat NAME mutex|event SECONDS
// takes the kernel object name first, as another account would: a mutex
// owned by the Users group and open to everyone, which it holds, or an
// event; prints "holding" and keeps it for SECONDS.
//
// With KUVO_TEST_LOST_READINGS=N in its environment, 1 in N of the runs that
// read the machine (dump, state, log) end at once with 1 and no output, as a
// Wine process was seen to end under load: the tests that read through this
// program prove with it that they take such a reading again.
#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <wchar.h>

#include <string>

#include "harness.h"

namespace {

bool parseHex(const wchar_t* text, e2e::Bytes* bytes) {
  if (wcscmp(text, L"-") == 0) return true;
  const size_t length = wcslen(text);
  if (length % 2 != 0) return false;
  for (size_t i = 0; i < length; i += 2) {
    const wchar_t pair[3] = {text[i], text[i + 1], L'\0'};
    wchar_t* end = nullptr;
    const unsigned long byte = wcstoul(pair, &end, 16);
    if (end != pair + 2) return false;
    bytes->push_back(static_cast<unsigned char>(byte));
  }
  return true;
}

// A reading's end: 0 when all of it reached standard output, else 1.
int flushed() { return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 1; }

void loseSomeReadings() {
  const DWORD length = GetEnvironmentVariableW(L"KUVO_TEST_LOST_READINGS", nullptr, 0);
  if (length == 0 || length > 8) return;
  wchar_t text[8] = {};
  GetEnvironmentVariableW(L"KUVO_TEST_LOST_READINGS", text, 8);
  const unsigned long every = wcstoul(text, nullptr, 10);
  if (every == 0) return;
  // A draw from the clock and the process id, mixed (splitmix64's finalizer).
  LARGE_INTEGER now = {};
  QueryPerformanceCounter(&now);
  unsigned long long draw = static_cast<unsigned long long>(now.QuadPart) ^
                            (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
  draw = (draw ^ (draw >> 30)) * 0xbf58476d1ce4e5b9ULL;
  draw = (draw ^ (draw >> 27)) * 0x94d049bb133111ebULL;
  draw ^= draw >> 31;
  if (draw % every == 0) ExitProcess(1);
}

// Each value as "NAME TYPE HEXBYTES" or "NAME absent"; 1 on any other error.
int dump(int count, wchar_t* names[]) {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, e2e::kToolKey, 0,
                                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (opened != ERROR_SUCCESS && opened != ERROR_FILE_NOT_FOUND) {
    (void)fprintf(stderr, "the key: error %ld\n", opened);
    return 1;
  }
  int status = 0;
  for (int i = 0; i < count && status == 0; ++i) {
    DWORD type = 0;
    DWORD size = 0;
    LONG read = key != nullptr ? RegQueryValueExW(key, names[i], nullptr, &type, nullptr, &size)
                               : ERROR_FILE_NOT_FOUND;
    e2e::Bytes data(size);
    if (read == ERROR_SUCCESS && size > 0) {
      read = RegQueryValueExW(key, names[i], nullptr, &type, data.data(), &size);
      data.resize(size);
    }
    if (read == ERROR_FILE_NOT_FOUND) {
      printf("%ls absent\n", names[i]);
    } else if (read != ERROR_SUCCESS) {
      (void)fprintf(stderr, "%ls: error %ld\n", names[i], read);
      status = 1;
    } else {
      printf("%ls %lu ", names[i], type);
      for (unsigned char octet : data) printf("%02x", octet);
      printf("%s\n", data.empty() ? "-" : "");
    }
  }
  if (key != nullptr) RegCloseKey(key);
  return status != 0 ? status : flushed();
}

int state() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    (void)fprintf(stderr, "OpenSCManagerW: error %lu\n", GetLastError());
    return 1;
  }
  SC_HANDLE service = OpenServiceW(manager, L"kuvoservice", SERVICE_QUERY_STATUS);
  const DWORD missing = service == nullptr ? GetLastError() : 0;
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  const bool queried = service != nullptr &&
                       QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                            reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
  const DWORD error = service != nullptr && !queried ? GetLastError() : 0;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (missing == ERROR_SERVICE_DOES_NOT_EXIST) {
    printf("kuvoservice absent\n");
  } else if (!queried) {
    (void)fprintf(stderr, "kuvoservice: error %lu\n", missing != 0 ? missing : error);
    return 1;
  } else {
    printf("kuvoservice %lu %lu\n", status.dwCurrentState, status.dwProcessId);
  }
  return flushed();
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  const bool reads = argc > 1 && (wcscmp(argv[1], L"dump") == 0 || wcscmp(argv[1], L"log") == 0 ||
                                  wcscmp(argv[1], L"state") == 0);
  if (reads) loseSomeReadings();
  if (argc > 1 && wcscmp(argv[1], L"dump") == 0) return dump(argc - 2, argv + 2);
  if (argc == 2 && wcscmp(argv[1], L"state") == 0) return state();
  if (argc == 5 && wcscmp(argv[1], L"squat") == 0) {
    HANDLE object = nullptr;
    if (wcscmp(argv[3], L"event") == 0) {
      object = CreateEventW(nullptr, TRUE, FALSE, argv[2]);
    } else {
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BUG:BUD:(A;;GA;;;WD)",
                                                                SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return 1;
      }
      SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
      object = CreateMutexW(&attributes, TRUE, argv[2]);
    }
    if (object == nullptr) return 1;
    printf("holding\n");
    (void)fflush(stdout);
    Sleep(static_cast<DWORD>(wcstoul(argv[4], nullptr, 10)) * 1000);
    return 0;
  }
  if (argc == 2 && wcscmp(argv[1], L"log") == 0) {
    // The log the registered service writes: the second quoted part of its
    // command line (each setup run has a scratch folder of its own).
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, L"kuvoservice", SERVICE_QUERY_CONFIG)
                                           : nullptr;
    alignas(8) unsigned char buffer[8192];
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    const bool read = service != nullptr && QueryServiceConfigW(service, config, sizeof buffer, &needed);
    const DWORD configError = read ? 0 : GetLastError();
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    if (!read) {
      (void)fprintf(stderr, "kuvoservice's configuration: error %lu\n", configError);
      return 1;
    }
    const std::wstring command = config->lpBinaryPathName;
    const size_t open = command.find(L'"', command.find(L'"', 1) + 1);
    const size_t close = open == std::wstring::npos ? open : command.find(L'"', open + 1);
    if (close == std::wstring::npos) {
      (void)fprintf(stderr, "kuvoservice's command line names no log: %ls\n", command.c_str());
      return 1;
    }
    HANDLE file = CreateFileW(command.substr(open + 1, close - open - 1).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {  // nothing logged yet
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return 0;
      (void)fprintf(stderr, "the service's log: error %lu\n", error);
      return 1;
    }
    char bytes[4096];
    DWORD got = 0;
    BOOL more = FALSE;
    while ((more = ReadFile(file, bytes, sizeof bytes, &got, nullptr)) && got > 0) {
      (void)fwrite(bytes, 1, got, stdout);
    }
    const DWORD error = more ? 0 : GetLastError();
    CloseHandle(file);
    if (error != 0) {
      (void)fprintf(stderr, "the service's log: error %lu\n", error);
      return 1;
    }
    return flushed();
  }
  if (argc == 2 && wcscmp(argv[1], L"writes-auth-scheme") == 0) {
    e2e::installService(200, e2e::StartMode::kWritesAuthScheme);
    return e2e::serviceInstalled() ? 0 : 1;
  }
  if (argc == 2 && wcscmp(argv[1], L"start") == 0) {
    if (e2e::serviceState() != SERVICE_RUNNING) e2e::startService();
    return e2e::waitForServiceState(SERVICE_RUNNING, 10000) ? 0 : 1;
  }
  if (argc == 2 && wcscmp(argv[1], L"disable") == 0) {
    e2e::setStartType(SERVICE_DISABLED);
    return 0;
  }
  if ((argc - 1) % 3 != 0) {
    (void)fprintf(stderr, "usage: kuvo_machine_setup.exe [NAME TYPE HEXBYTES]...\n");
    return 2;
  }
  e2e::createToolKey();
  e2e::installService();
  for (int i = 1; i + 2 < argc; i += 3) {
    if (wcscmp(argv[i + 1], L"-") == 0) {
      e2e::removeValue(argv[i]);
      continue;
    }
    e2e::Bytes bytes;
    if (!parseHex(argv[i + 2], &bytes)) {
      (void)fprintf(stderr, "not hex bytes: %ls\n", argv[i + 2]);
      return 2;
    }
    e2e::plantValue(argv[i], static_cast<DWORD>(wcstoul(argv[i + 1], nullptr, 10)), bytes);
  }
  printf("kuvoservice registered, configuration key created\n");
  return e2e::serviceInstalled() && e2e::toolKeyExists() ? 0 : 1;
}
