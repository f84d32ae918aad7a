// Ctrl+C while the tool waits for a slow stop: the tool must still start the
// service again. Run on a console (a pseudo-terminal, by ctrl_c_test.sh):
//   kuvo_ctrl_c_test.exe
//   kuvo_ctrl_c_test.exe reach URL
// The second form tests instead Ctrl+C during `direct -test URL` against a
// server that never answers: the tool ends at once and stores nothing.
// This program starts kuvoproxy.exe `direct -r` in its own console, sends
// Ctrl+C to the console while the service is stopping, and checks the outcome.
// It survives the event through a handler function of its own: ignoring Ctrl+C
// with SetConsoleCtrlHandler(NULL, TRUE) would be inherited by the tool and
// hide a fault.
#include <windows.h>

#include <stdio.h>

#include <string>

#include "harness.h"

namespace {

BOOL WINAPI survive(DWORD) { return TRUE; }

int fail(const char* what) {
  printf("FAILED: %s (service state %lu, log \"%s\")\n", what, e2e::serviceState(),
         e2e::serviceLog().c_str());
  e2e::removeService();
  return 1;
}

}  // namespace

// Ctrl+C while -test waits for an answer: the test ends at once, told as
// not reached (exit 1; a process that Ctrl+C ends reports 0 under Wine),
// before anything is stored.
int duringTest(const wchar_t* url) {
  e2e::deleteToolKey();
  e2e::createToolKey();
  e2e::installService();
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  const std::wstring tool = e2e::binaryDirectory() + L"\\kuvoproxy.exe";
  HANDLE process = e2e::startProcess(tool, L"\"" + tool + L"\" direct -test " + url, nul, nul, nul);
  Sleep(2000);
  if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return fail("the tool ended before Ctrl+C");
  const ULONGLONG pressed = GetTickCount64();
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return fail("GenerateConsoleCtrlEvent");
  if (WaitForSingleObject(process, 5000) != WAIT_OBJECT_0) return fail("the tool went on after Ctrl+C");
  const ULONGLONG took = GetTickCount64() - pressed;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (code != 1) return fail("the tool did not end with 1 (not reached)");
  if (e2e::readValue(L"ConfigType").has_value()) return fail("something was stored");
  if (e2e::serviceLog() != "") return fail("the service was touched");
  printf("Ctrl+C during -test: the tool ended %llu ms later, with 1, and stored nothing\n", took);
  e2e::removeService();
  return 0;
}

int wmain(int argc, wchar_t* argv[]) {
  if (!SetConsoleCtrlHandler(survive, TRUE)) return fail("no handler for this program");
  if (argc == 3 && wcscmp(argv[1], L"reach") == 0) return duringTest(argv[2]);
  e2e::deleteToolKey();
  e2e::createToolKey();
  e2e::installService(2000);
  e2e::startService();

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  const std::wstring tool = e2e::binaryDirectory() + L"\\kuvoproxy.exe";
  HANDLE process = e2e::startProcess(tool, L"\"" + tool + L"\" direct -r", nul, nul, nul);

  // Wait until the stop is under way, then press Ctrl+C.
  for (int i = 0; i < 200 && e2e::serviceState() != SERVICE_STOP_PENDING; ++i) Sleep(10);
  if (e2e::serviceState() != SERVICE_STOP_PENDING) return fail("the restart did not begin");
  Sleep(300);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return fail("GenerateConsoleCtrlEvent");

  if (WaitForSingleObject(process, 20000) != WAIT_OBJECT_0) return fail("the tool did not end");
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (e2e::serviceState() != SERVICE_RUNNING) return fail("the service was left stopped");
  if (e2e::serviceLog() != "start\nstop\nstart\n") return fail("not one stop and one start");
  if (code != 0) return fail("the tool did not end with 0");
  printf("Ctrl+C during the stop: the tool finished the restart and ended with 0\n");
  e2e::removeService();
  return 0;
}
