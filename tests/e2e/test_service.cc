// A Windows service for the end-to-end tests, registered as kuvoservice. It
// appends "start\n" and "stop\n" to a log file as it starts and stops, and
// as it starts, the ProxyUrl it reads from the configuration key (or
// "absent") and a line feed to LOGFILE.config.
//
//   kuvo_test_service.exe LOGFILE [DELAY_MS] [MODE]
//
// DELAY_MS keeps it in STOP_PENDING that long after a stop request (with a
// wait hint of DELAY_MS + 1 s and no progress). MODE:
//   refuse-start        every start fails at once
//   stop-after-pending  START_PENDING for 300 ms, then it stops, as a service
//                       whose start fails part-way does
//   no-stop             it runs and takes no stop (until the test's control
//                       kAcceptStopControl tells it to)
//   slow-start          START_PENDING for DELAY_MS, its checkpoint advancing
//                       every 200 ms; it stops at once
//   stop-progress       STOP_PENDING for DELAY_MS, its checkpoint advancing
//                       every second with a wait hint of 2 s
//   stop-hang           STOP_PENDING for DELAY_MS with no progress and no
//                       wait hint
//   stop-late           its handler takes a stop at once, and it still
//                       reports RUNNING for DELAY_MS before it stops
//   writes-auth-scheme  DELAY_MS after it reports RUNNING it sets AuthScheme
//                       to "negotiate" in the configuration key, as a
//                       service caching what it negotiated with its proxy
//                       does (its stop is at once)
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

// A control of the tests' own: from now on a no-stop service takes stops.
constexpr DWORD kAcceptStopControl = 200;

enum class Mode {
  kNormal,
  kRefuseStart,
  kStopAfterPending,
  kNoStop,
  kSlowStart,
  kStopProgress,
  kStopHang,
  kStopLate,
  kWritesAuthScheme
};

wchar_t logPath[MAX_PATH];
DWORD delay = 0;
Mode mode = Mode::kNormal;
volatile LONG acceptsStop = 1;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;

void appendLog(const char* line) {
  HANDLE file = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
  CloseHandle(file);
}

// What the service takes from the key as it starts.
void logConfiguration() {
  wchar_t url[512] = L"absent";
  DWORD size = sizeof url - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Obrin\\QEZ_HRN\\KUVOProxyConfig", L"ProxyUrl",
                   RRF_RT_REG_SZ, nullptr, url, &size) != ERROR_SUCCESS) {
    wcscpy(url, L"absent");
  }
  char line[520];
  const int length = WideCharToMultiByte(CP_UTF8, 0, url, -1, line, sizeof line - 1, nullptr, nullptr);
  if (length <= 0) return;
  line[length - 1] = '\n';
  line[length] = '\0';
  wchar_t path[MAX_PATH + 8];
  wcscpy(path, logPath);
  wcscat(path, L".config");
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD checkPoint = 0, DWORD waitHint = 1000) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING && acceptsStop ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwCheckPoint = checkPoint;
  status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : waitHint;
  SetServiceStatus(statusHandle, &status);
}

// Reports `state` for `milliseconds`, the checkpoint advancing every `every`
// milliseconds (never when 0).
void pendFor(DWORD state, DWORD milliseconds, DWORD every, DWORD waitHint) {
  const ULONGLONG until = GetTickCount64() + milliseconds;
  DWORD checkPoint = 1;
  report(state, NO_ERROR, checkPoint, waitHint);
  while (GetTickCount64() < until) {
    const ULONGLONG left = until - GetTickCount64();
    Sleep(every == 0 || left < every ? static_cast<DWORD>(left) : every);
    if (every != 0) report(state, NO_ERROR, ++checkPoint, waitHint);
  }
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    SetEvent(stopEvent);
    return NO_ERROR;
  }
  if (control == kAcceptStopControl) {
    InterlockedExchange(&acceptsStop, 1);
    report(SERVICE_RUNNING);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  statusHandle = RegisterServiceCtrlHandlerExW(L"kuvoservice", handler, nullptr);
  if (statusHandle == nullptr) return;
  if (mode == Mode::kRefuseStart) {
    report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  if (mode == Mode::kStopAfterPending) {
    report(SERVICE_START_PENDING);
    Sleep(300);
    report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  logConfiguration();
  if (mode == Mode::kSlowStart) pendFor(SERVICE_START_PENDING, delay, 200, 1000);
  if (mode == Mode::kNoStop) InterlockedExchange(&acceptsStop, 0);
  // Logged before it reports RUNNING, so that whoever sees it running also
  // finds its line.
  appendLog("start\n");
  report(SERVICE_RUNNING);
  if (mode == Mode::kWritesAuthScheme &&
      WaitForSingleObject(stopEvent, delay) == WAIT_TIMEOUT) {
    const wchar_t scheme[] = L"negotiate";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Obrin\\QEZ_HRN\\KUVOProxyConfig",
                    L"AuthScheme", REG_SZ, scheme, sizeof scheme);
  }
  WaitForSingleObject(stopEvent, INFINITE);
  switch (mode) {
    case Mode::kSlowStart:
      report(SERVICE_STOP_PENDING);
      break;
    case Mode::kStopProgress:
      pendFor(SERVICE_STOP_PENDING, delay, 1000, 2000);
      break;
    case Mode::kStopHang:
      report(SERVICE_STOP_PENDING, NO_ERROR, 0, 0);
      Sleep(delay);
      break;
    case Mode::kStopLate:
      Sleep(delay);
      report(SERVICE_STOP_PENDING);
      break;
    case Mode::kWritesAuthScheme:
      report(SERVICE_STOP_PENDING);
      break;
    default:
      report(SERVICE_STOP_PENDING, NO_ERROR, 0, delay + 1000);
      Sleep(delay);
      break;
  }
  appendLog("stop\n");
  report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) return 2;
  wcsncpy(logPath, argv[1], MAX_PATH - 1);
  if (argc > 2) delay = static_cast<DWORD>(wcstoul(argv[2], nullptr, 10));
  if (argc > 3) {
    const struct {
      const wchar_t* name;
      Mode mode;
    } modes[] = {{L"refuse-start", Mode::kRefuseStart}, {L"stop-after-pending", Mode::kStopAfterPending},
                 {L"no-stop", Mode::kNoStop},           {L"slow-start", Mode::kSlowStart},
                 {L"stop-progress", Mode::kStopProgress}, {L"stop-hang", Mode::kStopHang},
                 {L"stop-late", Mode::kStopLate}, {L"writes-auth-scheme", Mode::kWritesAuthScheme}};
    for (const auto& entry : modes) {
      if (wcscmp(argv[3], entry.name) == 0) mode = entry.mode;
    }
  }
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L"kuvoservice"), serviceMain},
                                  {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
