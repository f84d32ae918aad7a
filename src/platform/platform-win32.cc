// The real Windows platform.
#include <windows.h>
#include <winhttp.h>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/wchar_cast.h"

namespace kuvo {
namespace platform {

// ---- Registry

long openMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle) {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, as_wcstr(subkey), 0, access, &key);
  if (status == ERROR_SUCCESS) *handle = key;
  return status;
}

long setValue(RegistryHandle handle, const char16_t* name, uint32_t type, const void* data,
              uint32_t size) {
  return RegSetValueExW(static_cast<HKEY>(handle), as_wcstr(name), 0, type,
                        static_cast<const BYTE*>(data), size);
}

long queryValue(RegistryHandle handle, const char16_t* name, uint32_t* type, void* data,
                uint32_t* size) {
  DWORD valueType = 0;
  DWORD valueSize = *size;
  const LONG status = RegQueryValueExW(static_cast<HKEY>(handle), as_wcstr(name), nullptr,
                                       &valueType, static_cast<BYTE*>(data), &valueSize);
  if (status == ERROR_SUCCESS) {
    *type = valueType;
    *size = valueSize;
  }
  return status;
}

long deleteValue(RegistryHandle handle, const char16_t* name) {
  return RegDeleteValueW(static_cast<HKEY>(handle), as_wcstr(name));
}

void closeKey(RegistryHandle handle) { RegCloseKey(static_cast<HKEY>(handle)); }

// ---- Command interpreter

bool systemDirectory(char16_t* buffer, size_t capacity) {
  const UINT length = GetSystemDirectoryW(as_writable_wcstr(buffer), static_cast<UINT>(capacity));
  return length != 0 && length < capacity;
}

namespace {

enum class StartResult { kStarted, kNotFound, kFailed };

// Starts `interpreter /c commandLine` with this process's standard handles and
// waits for it to end.
StartResult startInterpreter(const char16_t* interpreter, const char16_t* commandLine,
                             int* exitStatus) {
  char16_t line[MAX_PATH + 1024 + 16] = {};
  if (!boundedCopy(line, sizeof line / sizeof line[0], u"\"") ||
      !boundedAppend(line, sizeof line / sizeof line[0], interpreter) ||
      !boundedAppend(line, sizeof line / sizeof line[0], u"\" /c ") ||
      !boundedAppend(line, sizeof line / sizeof line[0], commandLine)) {
    return StartResult::kFailed;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(as_wcstr(interpreter), as_writable_wcstr(line), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_ACCESS_DENIED)
               ? StartResult::kNotFound
               : StartResult::kFailed;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL haveCode = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  *exitStatus = haveCode ? static_cast<int>(code) : -1;
  return StartResult::kStarted;
}

}  // namespace

int runThroughInterpreter(const char16_t* commandLine) {
  int exitStatus = -1;
  char16_t comspec[MAX_PATH + 1] = {};
  const DWORD length =
      GetEnvironmentVariableW(L"COMSPEC", as_writable_wcstr(comspec), MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) {
    switch (startInterpreter(comspec, commandLine, &exitStatus)) {
      case StartResult::kStarted:
        return exitStatus;
      case StartResult::kFailed:
        return -1;
      case StartResult::kNotFound:
        break;
    }
  }
  // Never a cmd.exe from the current directory or the search path.
  char16_t fallback[MAX_PATH + 1] = {};
  if (!systemDirectory(fallback, MAX_PATH + 1) ||
      !boundedAppend(fallback, MAX_PATH + 1, u"\\cmd.exe")) {
    return -1;
  }
  return startInterpreter(fallback, commandLine, &exitStatus) == StartResult::kStarted
             ? exitStatus
             : -1;
}

// ---- Service manager

int serviceState(const char16_t* serviceName) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return -1;
  int state = -1;
  SC_HANDLE service = OpenServiceW(manager, as_wcstr(serviceName), SERVICE_QUERY_STATUS);
  if (service != nullptr) {
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service, &status)) state = static_cast<int>(status.dwCurrentState);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return state;
}

void sleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

// ---- Console

namespace {

void writeBytes(HANDLE handle, const char* bytes, size_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr) || written == 0) {
      return;
    }
    bytes += written;
    count -= written;
  }
}

// A file or a pipe gets UTF-8, with each line feed written as CR LF as the
// C runtime's text mode does.
void writeUtf8(HANDLE handle, const char16_t* text, size_t length) {
  char buffer[512];
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != u'\n') ++end;
    size_t done = start;
    while (done < end) {
      size_t consumed = 0;
      const size_t bytes = encodeUtf8(text + done, end - done, &consumed, buffer, sizeof buffer);
      writeBytes(handle, buffer, bytes);
      done += consumed;
    }
    if (end < length) writeBytes(handle, "\r\n", 2);
    start = end + 1;
  }
}

}  // namespace

void writeText(Stream stream, const char16_t* text, size_t length) {
  HANDLE handle = GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || length == 0) return;
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) {
    writeUtf8(handle, text, length);
    return;
  }
  while (length > 0) {
    DWORD chunk = length > 4096 ? 4096 : static_cast<DWORD>(length);
    // A character made of a surrogate pair is written in one piece.
    if (chunk < length && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(handle, as_wcstr(text), chunk, &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
}

// ---- Browser proxy settings

// WinHTTP is loaded, from the system directory only, when `useie` needs it:
// every other run starts without it.
bool queryBrowserProxyConfig(BrowserProxyConfig* config) {
  using Query = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
  HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winhttp == nullptr) return false;
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetIEProxyConfigForCurrentUser")));
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
  // The module stays loaded: the strings it hands out are released later.
  if (query == nullptr || !query(&ie)) return false;
  config->autoDetect = ie.fAutoDetect ? 1 : 0;
  config->autoConfigUrl = as_writable_u16cstr(ie.lpszAutoConfigUrl);
  config->proxy = as_writable_u16cstr(ie.lpszProxy);
  config->proxyBypass = as_writable_u16cstr(ie.lpszProxyBypass);
  return true;
}

void releaseBrowserProxyConfig(BrowserProxyConfig* config) {
  char16_t** strings[] = {&config->autoConfigUrl, &config->proxy, &config->proxyBypass};
  for (char16_t** text : strings) {
    if (*text != nullptr) GlobalFree(*text);
    *text = nullptr;
  }
}

}  // namespace platform
}  // namespace kuvo
