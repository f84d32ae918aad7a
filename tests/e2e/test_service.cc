// A Windows service for the end-to-end tests, registered as kuvoservice. It
// appends "start\n" and "stop\n" to a log file as it starts and stops.
//
//   kuvo_test_service.exe LOGFILE [STOP_DELAY_MS] [refuse-start|stop-after-pending]
//
// STOP_DELAY_MS keeps it in STOP_PENDING that long after a stop request;
// refuse-start makes every start fail at once; stop-after-pending reports
// START_PENDING for 300 ms and then stops, as a service whose start fails
// part-way does.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

wchar_t logPath[MAX_PATH];
DWORD stopDelay = 0;
bool refuseStart = false;
bool stopAfterPending = false;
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

void report(DWORD state, DWORD exitCode = NO_ERROR) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = state == SERVICE_STOP_PENDING ? stopDelay + 1000
                      : state == SERVICE_START_PENDING ? 1000
                                                       : 0;
  SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING);
    SetEvent(stopEvent);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  statusHandle = RegisterServiceCtrlHandlerExW(L"kuvoservice", handler, nullptr);
  if (statusHandle == nullptr) return;
  if (refuseStart) {
    report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  if (stopAfterPending) {
    report(SERVICE_START_PENDING);
    Sleep(300);
    report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  report(SERVICE_RUNNING);
  appendLog("start\n");
  WaitForSingleObject(stopEvent, INFINITE);
  Sleep(stopDelay);
  appendLog("stop\n");
  report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) return 2;
  wcsncpy(logPath, argv[1], MAX_PATH - 1);
  if (argc > 2) stopDelay = static_cast<DWORD>(wcstoul(argv[2], nullptr, 10));
  if (argc > 3 && wcscmp(argv[3], L"refuse-start") == 0) refuseStart = true;
  if (argc > 3 && wcscmp(argv[3], L"stop-after-pending") == 0) stopAfterPending = true;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L"kuvoservice"), serviceMain},
                                  {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
