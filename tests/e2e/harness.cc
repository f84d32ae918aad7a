#include "harness.h"

#include <stdio.h>

#include <thread>

namespace e2e {

// The header's extern declaration gives this constant external linkage; without it a
// namespace-scope const would be private to this translation unit.
const wchar_t* const kToolKey = L"SOFTWARE\\Obrin\\QEZ_HRN\\KUVOProxyConfig";

namespace {

// Ends the process with status 3 instead of returning an error, so callers may use a handle or
// buffer straight after the check. Nothing is unwound: destructors of the calling functions do not
// run.
void check(bool condition, const char* what) {
  if (!condition) {
    (void)fprintf(stderr, "e2e harness: %s failed (error %lu)\n", what, GetLastError());
    ExitProcess(3);
  }
}

// Quotes one argument the way CommandLineToArgvW and the C runtime split it.
std::wstring quoteArgument(const std::wstring& argument) {
  // An empty argument must still become "" or it would vanish from the child's argument list.
  // Without a blank, tab or quote, backslashes are literal and the text can pass unchanged.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled and one more escapes the quote itself: one
      // backslash and a quote become three backslashes and a quote.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      // Before any other character backslashes stand for themselves, so the run held back is
      // written out as it was.
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// Copies this process's environment, leaves out COMSPEC in whatever case it is spelled, and
// appends the replacement if there is one.
std::wstring environmentBlock(const RunOptions& options) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"COMSPEC=", 8) == 0) continue;
    block.append(entry).push_back(L'\0');
  }
  FreeEnvironmentStringsW(strings);
  if (!options.comspec.empty()) block.append(L"COMSPEC=" + options.comspec).push_back(L'\0');
  // Each entry carries its own terminator; this extra null marks the end of the block for
  // CreateProcessW.
  block.push_back(L'\0');
  return block;
}

// Reads to the end and closes the handle, so the caller must not use it again. On a pipe the end
// comes only when the last write handle is closed, in this process as well as in the child.
// readLog uses it for plain files too.
std::string drain(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(pipe);
  return bytes;
}

// Opens but does not create the key, in the 64-bit view even from a 32-bit build. Any failure
// gives null; otherwise the caller closes the key.
HKEY openToolKey(REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kToolKey, 0, access | KEY_WOW64_64KEY, &key) != 0) {
    return nullptr;
  }
  return key;
}

std::wstring serviceLogPath() { return scratchDirectory() + L"\\service.log"; }

// kuvoservice opened with `access` (the manager's handle is not kept), or
// null when it is not registered.
SC_HANDLE openKuvoService(DWORD access) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  check(manager != nullptr, "OpenSCManagerW");
  SC_HANDLE service = OpenServiceW(manager, L"kuvoservice", access);
  // A service handle stays usable after the manager handle it was opened through is closed.
  CloseServiceHandle(manager);
  return service;
}

// Returns without a word on a timeout or a failed query too, so a caller that depends on the state
// must check it. The handle needs SERVICE_QUERY_STATUS access.
void waitForState(SC_HANDLE service, DWORD wanted) {
  for (int i = 0; i < 3000; ++i) {  // 60 s: the slowest test service stops in 35 s
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status) || status.dwCurrentState == wanted) return;
    Sleep(20);
  }
}

}  // namespace

std::wstring binaryDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A path that does not fit is cut and reported with the length MAX_PATH, hence the upper bound.
  check(length > 0 && length < MAX_PATH, "GetModuleFileNameW");
  std::wstring directory(path, length);
  // The last backslash is dropped as well, so callers put their own before a file name.
  return directory.substr(0, directory.find_last_of(L'\\'));
}

std::wstring scratchDirectory() {
  // The initializer runs once per process, even with several threads calling, so later calls
  // return the same folder and the files already in it.
  static const std::wstring directory = [] {
    wchar_t temp[MAX_PATH];
    check(GetTempPathW(MAX_PATH, temp) > 0, "GetTempPathW");
    // Wine reuses process ids: add the time so that no earlier run's files are met.
    const std::wstring stem = std::wstring(temp) + L"kuvoproxy-e2e-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
    // Only a name already taken moves on to the next suffix (-0, -1, ...); any other error ends
    // the program.
    for (int attempt = 0;; ++attempt) {
      std::wstring path = stem + L"-" + std::to_wstring(attempt);
      if (CreateDirectoryW(path.c_str(), nullptr)) return path;
      check(GetLastError() == ERROR_ALREADY_EXISTS, "CreateDirectoryW");
    }
  }();
  return directory;
}

HANDLE startProcess(const std::wstring& program, const std::wstring& commandLine, HANDLE in,
                    HANDLE out, HANDLE err, wchar_t* environment, const wchar_t* directory,
                    const wchar_t* desktop) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  std::wstring desktopName = desktop != nullptr ? desktop : L"";
  if (desktop != nullptr) startup.lpDesktop = &desktopName[0];
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  // Under load Wine now and then loses a child during its start-up and says
  // so with ERROR_INTERNAL_ERROR, before any of the child's own code has run:
  // start it again then.
  for (int attempt = 1;; ++attempt) {
    std::wstring line = commandLine;
    if (CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment, directory, &startup, &process)) {
      break;
    }
    check(GetLastError() == ERROR_INTERNAL_ERROR && attempt < 3, "CreateProcessW");
    (void)fprintf(stderr, "e2e harness: CreateProcessW lost the child during its start-up, again\n");
    Sleep(50);
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

ToolProcess startTool(const std::vector<std::wstring>& arguments, const RunOptions& options) {
  return startProgram(L"kuvoproxy.exe", arguments, options);
}

ToolProcess startProgram(const wchar_t* fileName, const std::vector<std::wstring>& arguments,
                         const RunOptions& options) {
  const std::wstring program = binaryDirectory() + L"\\" + fileName;
  std::wstring commandLine = quoteArgument(program);
  for (const std::wstring& argument : arguments) commandLine += L" " + quoteArgument(argument);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  check(CreatePipe(&outRead, &outWrite, &inherit, 0), "CreatePipe");
  check(CreatePipe(&errRead, &errWrite, &inherit, 0), "CreatePipe");
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  std::wstring environment = options.setComspec ? environmentBlock(options) : std::wstring();
  const std::wstring directory =
      options.workingDirectory.empty() ? scratchDirectory() : options.workingDirectory;
  HANDLE process = startProcess(program, commandLine, options.noStandardOutput ? nullptr : nul,
                                options.noStandardOutput ? nullptr : outWrite, errWrite,
                                options.setComspec ? &environment[0] : nullptr, directory.c_str(),
                                options.desktop.empty() ? nullptr : options.desktop.c_str());
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(nul);
  return ToolProcess{process, outRead, errRead};
}

// Closes all three handles of `tool`, so it may be called once for each start.
RunResult finishTool(const ToolProcess& tool) {
  RunResult result;
  // Both pipes are read at the same time: a child blocked on a full standard error pipe would
  // never close standard output. Waiting for the process before reading could hang in the same
  // way.
  std::thread errReader([&] { result.err = drain(tool.err); });
  result.out = drain(tool.out);
  errReader.join();
  WaitForSingleObject(tool.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(tool.process, &code);
  CloseHandle(tool.process);
  // Statuses above INT_MAX come out negative: 0xC0000005 becomes -1073741819.
  result.exitStatus = static_cast<int>(code);
  return result;
}

RunResult runTool(const std::vector<std::wstring>& arguments, const RunOptions& options) {
  return finishTool(startTool(arguments, options));
}

void setUserEnvironment(const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  check(RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) == 0,
        "RegCreateKeyExW HKCU\\Environment");
  if (value.empty()) {
    // The result is ignored, so removing a variable that is not set is no error.
    RegDeleteValueW(key, name);
  } else {
    // The size is in bytes and includes the terminator: two characters give (2 + 1) * 2 = 6.
    check(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == 0,
          "RegSetValueExW HKCU\\Environment");
  }
  RegCloseKey(key);
}

// A key that exists is merely opened and keeps its values; call deleteToolKey first for an empty
// one.
void createToolKey() {
  HKEY key = nullptr;
  check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kToolKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) == 0,
        "RegCreateKeyExW");
  RegCloseKey(key);
}

void deleteToolKey() {
  // The tree goes first because RegDeleteKeyExW refuses a key that still has subkeys. Neither
  // result is checked, so a missing key is fine.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kToolKey);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kToolKey, KEY_WOW64_64KEY, 0);
}

void deleteStoreRecord() {
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Obrin\\kuvoproxy", L"LastStore");
}

std::optional<Value> readStoreRecord() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Obrin\\kuvoproxy", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Room for 64 bytes: a longer record makes the query fail and reads as nullopt, just like an
  // absent one.
  Value value = {0, Bytes(64)};
  DWORD size = static_cast<DWORD>(value.data.size());
  const LONG status =
      RegQueryValueExW(key, L"LastStore", nullptr, &value.type, value.data.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  value.data.resize(size);
  return value;
}

bool toolKeyExists() {
  HKEY key = openToolKey(KEY_READ);
  if (key == nullptr) return false;
  RegCloseKey(key);
  return true;
}

std::optional<Value> readValue(const wchar_t* name) {
  HKEY key = openToolKey(KEY_READ);
  if (key == nullptr) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<Value> value;
  // The first query asks for the size, the second fetches the data. A value that grows in between
  // reads as nullopt. One that exists without data gives a Value with empty data, not nullopt.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == 0) {
    Bytes data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == 0) {
      data.resize(size);
      value = Value{type, data};
    }
  }
  RegCloseKey(key);
  return value;
}

// Writes the bytes exactly as given, adding no terminator, so malformed data can be planted too.
// The key must exist already, from createToolKey for instance.
void plantValue(const wchar_t* name, DWORD type, const Bytes& data) {
  HKEY key = openToolKey(KEY_SET_VALUE);
  check(key != nullptr, "open the tool's key");
  check(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())) == 0,
        "RegSetValueExW");
  RegCloseKey(key);
}

void removeValue(const wchar_t* name) {
  HKEY key = openToolKey(KEY_SET_VALUE);
  check(key != nullptr, "open the tool's key");
  const LSTATUS status = RegDeleteValueW(key, name);
  check(status == 0 || status == ERROR_FILE_NOT_FOUND, "RegDeleteValueW");
  RegCloseKey(key);
}

Value textValue(const std::wstring& text, DWORD type) {
  Bytes data;
  // Each UTF-16 unit is stored low byte first: 0x20AC becomes AC 20.
  for (wchar_t unit : text) {
    data.push_back(static_cast<unsigned char>(unit & 0xFF));
    data.push_back(static_cast<unsigned char>(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return Value{type, data};
}

Value dwordValue(DWORD number) {
  // Low byte first, as REG_DWORD is stored: 200 becomes C8 00 00 00.
  return Value{REG_DWORD, Bytes{static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                                static_cast<unsigned char>(number >> 16),
                                static_cast<unsigned char>(number >> 24)}};
}

void plantBrowserSettings(const Bytes& settings) {
  HKEY key = nullptr;
  check(RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
                        0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == 0,
        "RegCreateKeyExW HKCU");
  check(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, settings.data(),
                       static_cast<DWORD>(settings.size())) == 0,
        "RegSetValueExW DefaultConnectionSettings");
  RegCloseKey(key);
}

Bytes browserSettings(DWORD flags, const std::string& proxy, const std::string& bypass,
                      const std::string& script) {
  Bytes bytes;
  auto dword = [&bytes](DWORD number) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(number >> shift));
  };
  dword(0x46);
  dword(1);
  dword(flags);
  // Each string follows its length in bytes, without a terminator; an empty one is just a zero
  // length. A reader finds each string through the lengths before it, so the order matters. With a
  // four-byte proxy and the others empty the result is 12 + 8 + 4 + 4 + 32 = 60 bytes.
  for (const std::string* text : {&proxy, &bypass, &script}) {
    dword(static_cast<DWORD>(text->size()));
    bytes.insert(bytes.end(), text->begin(), text->end());
  }
  bytes.resize(bytes.size() + 32);  // the fields that follow the script URL
  return bytes;
}

// The control that makes a no-stop test service take stops again.
constexpr DWORD kAcceptStopControl = 200;

void installService(DWORD delayMilliseconds, StartMode mode) {
  removeService();
  // The logs are deleted after the old service has been removed, so that serviceLog and
  // serviceConfigLog start empty for the new one.
  DeleteFileW(serviceLogPath().c_str());
  DeleteFileW((serviceLogPath() + L".config").c_str());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  check(manager != nullptr, "OpenSCManagerW");
  // Indexed by the value of StartMode, so both lists must keep the same order: kNoStop is 3 and
  // picks " no-stop". The leading blank separates the word from the delay.
  const wchar_t* const modes[] = {L"",         L" refuse-start",  L" stop-after-pending", L" no-stop",
                                 L" slow-start", L" stop-progress", L" stop-hang", L" stop-late",
                                 L" writes-auth-scheme"};
  // The `log` command of kuvo_machine_setup.exe finds the log path as the second quoted part of
  // this command line; keep the quotes and the order.
  const std::wstring binary = L"\"" + binaryDirectory() + L"\\kuvo_test_service.exe\" \"" +
                              serviceLogPath() + L"\" " + std::to_wstring(delayMilliseconds) +
                              modes[static_cast<int>(mode)];
  // The service manager may still hold the entry just deleted for a moment
  // (marked for deletion, or not yet gone): the create is tried again then.
  SC_HANDLE service = nullptr;
  // At most 100 tries 50 ms apart, about 5 s besides the time removeService takes. An error other
  // than the two expected ones leaves the loop at once for the check below.
  for (int attempt = 0; attempt < 100 && service == nullptr; ++attempt) {
    service = CreateServiceW(manager, L"kuvoservice", L"KUVO test service", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                             binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service != nullptr) break;
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_MARKED_FOR_DELETE && error != ERROR_SERVICE_EXISTS) break;
    if (error == ERROR_SERVICE_EXISTS) removeService();
    Sleep(50);
  }
  check(service != nullptr, "CreateServiceW");
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

void removeService() {
  SC_HANDLE service = openKuvoService(SERVICE_ALL_ACCESS);
  if (service == nullptr) return;
  SERVICE_STATUS status = {};
  if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    // Sent first so that a kNoStop service will take the stop that follows. Both results are
    // ignored; the wait below goes by the state reported.
    ControlService(service, kAcceptStopControl, &status);
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    waitForState(service, SERVICE_STOPPED);
  }
  DeleteService(service);
  // A service marked for deletion stays registered until its last handle is closed and it has
  // stopped, so a handle kept here would hold up the next installService.
  CloseServiceHandle(service);
}

DWORD serviceState() {
  SC_HANDLE service = openKuvoService(SERVICE_QUERY_STATUS);
  if (service == nullptr) return 0;
  SERVICE_STATUS status = {};
  // No service state has the value 0 (SERVICE_STOPPED is 1), so 0 can stand for failure and
  // serviceInstalled counts a stopped service as installed.
  const DWORD state = QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
  CloseServiceHandle(service);
  return state;
}

bool serviceInstalled() { return serviceState() != 0; }

// The state is queried before the clock, so a timeout of 0 still checks once. Passing 0 as `state`
// waits for the service to disappear.
bool waitForServiceState(DWORD state, DWORD timeoutMilliseconds) {
  const ULONGLONG until = GetTickCount64() + timeoutMilliseconds;
  for (;;) {
    if (serviceState() == state) return true;
    if (GetTickCount64() >= until) return false;
    Sleep(10);
  }
}

void startService(bool wait) {
  SC_HANDLE service = openKuvoService(SERVICE_START | SERVICE_QUERY_STATUS);
  check(service != nullptr, "OpenServiceW");
  check(StartServiceW(service, 0, nullptr) != 0, "StartServiceW");
  // A service that never reaches SERVICE_RUNNING costs the full 60 s of waitForState, and no error
  // follows; pass false for such modes.
  if (wait) waitForState(service, SERVICE_RUNNING);
  CloseServiceHandle(service);
}

void setStartType(DWORD startType) {
  SC_HANDLE service = openKuvoService(SERVICE_CHANGE_CONFIG);
  check(service != nullptr, "OpenServiceW");
  // SERVICE_NO_CHANGE and the null pointers leave the rest of the configuration as it is.
  check(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0,
        "ChangeServiceConfigW");
  CloseServiceHandle(service);
}

void requestStop() {
  SC_HANDLE service = openKuvoService(SERVICE_STOP);
  check(service != nullptr, "OpenServiceW");
  SERVICE_STATUS status = {};
  // The service must be able to take a stop now: one that is stopped or refuses the control ends
  // the test program.
  check(ControlService(service, SERVICE_CONTROL_STOP, &status) != 0, "ControlService");
  CloseServiceHandle(service);
}

namespace {

std::string readLog(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  // A log that cannot be opened, such as one not yet written, reads as empty. Sharing for writing
  // lets it be read while the service has it open.
  if (file == INVALID_HANDLE_VALUE) return "";
  return drain(file);
}

}  // namespace

std::string serviceLog() { return readLog(serviceLogPath()); }

std::string serviceConfigLog() { return readLog(serviceLogPath() + L".config"); }

std::string utf8(const std::wstring& text) {
  // WideCharToMultiByte fails on a length of 0, so empty text is answered here. Below, the first
  // call measures and the second converts; with explicit lengths, embedded nulls are kept and no
  // terminator is added.
  if (text.empty()) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size,
                      nullptr, nullptr);
  return bytes;
}

}  // namespace e2e
