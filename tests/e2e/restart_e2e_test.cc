// Restarts that never make things worse, and locks that hold no one up:
// a disabled service, one that takes no stop, a start or a stop that takes
// long, a `view` during another run's restart and a reader that does not read.
#include <gtest/gtest.h>
#include <stdio.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "harness.h"
#include "machine_test.h"

namespace e2e {
namespace {

class RestartTest : public MachineTest {
 protected:
  static void expectRunning() {
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
  }
};

TEST_F(RestartTest, DisabledServiceKeepsRunningUntouched) {
  startService();
  setStartType(SERVICE_DISABLED);
  const RunResult run = runTool({L"direct", L"-r"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: kuvoservice is disabled; it was not restarted\r\n");
  EXPECT_EQ(readValue(L"ConfigType"), textValue(L"direct")) << "what was stored stays stored";
  expectRunning();
  EXPECT_EQ(serviceLog(), "start\n");
}

TEST_F(RestartTest, RefusedStopLeavesItRunning) {
  installService(0, StartMode::kNoStop);
  startService();
  const RunResult run = runTool({L"none", L"-r"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err,
            "Error: kuvoservice refused to stop (error 1052); it still runs and was not "
            "restarted\r\n");
  expectRunning();
  EXPECT_EQ(serviceLog(), "start\n");
}

// A startup script meets the service still starting at boot.
TEST_F(RestartTest, PendingStartIsWaitedForThenRestarted) {
  installService(1500, StartMode::kSlowStart);
  startService(false);
  ASSERT_EQ(serviceState(), static_cast<DWORD>(SERVICE_START_PENDING));
  const RunResult run = runTool({L"direct", L"-r"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  expectRunning();
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
}

// 35 s is longer than the 30 s a stop without progress is given, but the
// service reports progress every second.
TEST_F(RestartTest, LongStopThatReportsProgressIsWaitedFor) {
  installService(35000, StartMode::kStopProgress);
  startService();
  const ULONGLONG started = GetTickCount64();
  const RunResult run = runTool({L"direct", L"-r"});
  const ULONGLONG took = GetTickCount64() - started;
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_GE(took, 35000u);
  printf("the run took %llu ms\n", took);
  expectRunning();
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
}

// Many services take a stop in their handler and report STOP_PENDING later,
// from the thread that does the work: the stop is still under way.
TEST_F(RestartTest, StopReportedLateIsWaitedFor) {
  for (DWORD late : {0u, 400u}) {
    SCOPED_TRACE(late);
    installService(late, StartMode::kStopLate);
    startService();
    const RunResult run = runTool({L"direct", L"-r"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expectRunning();
    EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
  }
}

// A service that takes the stop and goes on reporting RUNNING is given up
// after the stall time; it may stop later by itself, as the message says, and
// the next -r -ifchanged starts it.
TEST_F(RestartTest, StopTakenButNeverReportedIsGivenUpTruthfully) {
  installService(36000, StartMode::kStopLate);
  startService();
  const RunResult run = runTool({L"direct", L"-r"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err,
            "Error: kuvoservice took the stop but still runs; it was not restarted, it may yet "
            "stop by itself, and the next -r or -r -ifchanged starts it\r\n");
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(waitForServiceState(SERVICE_STOPPED, 15000)) << "it stopped by itself";
  const RunResult again = runTool({L"direct", L"-r", L"-ifchanged"});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  expectRunning();
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
}

TEST_F(RestartTest, StopThatHangsIsGivenUpAndNotStartedAgain) {
  installService(33000, StartMode::kStopHang);
  startService();
  const ULONGLONG started = GetTickCount64();
  const RunResult run = runTool({L"direct", L"-r"});
  const ULONGLONG took = GetTickCount64() - started;
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "Error: kuvoservice did not stop in time; it was not started again\r\n");
  printf("the run took %llu ms\n", took);
  EXPECT_GE(took, 30000u);
  EXPECT_LT(took, 33000u);  // 30.2 s measured with twice the cores busy (12 loops on 6 cores)
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_TRUE(waitForServiceState(SERVICE_STOPPED, 10000));
  EXPECT_EQ(serviceLog(), "start\nstop\n");
}

// A console control event delivered the way the system delivers one: a
// thread started in the process at CtrlRoutine with the event's number.
// The time it was sent, on the clock of GetProcessTimes, is returned.
ULONGLONG deliverConsoleEvent(HANDLE process, DWORD event) {
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  EXPECT_NE(routine, nullptr);
  FILETIME sent = {};
  GetSystemTimeAsFileTime(&sent);
  // The event's number is the thread's parameter, as the system passes it.
  void* const parameter =
      reinterpret_cast<void*>(static_cast<ULONG_PTR>(event));  // NOLINT(performance-no-int-to-ptr)
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine, parameter, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  if (thread != nullptr) CloseHandle(thread);
  return (static_cast<ULONGLONG>(sent.dwHighDateTime) << 32) | sent.dwLowDateTime;
}

// Milliseconds from `sent` to the process's exit as the kernel recorded it.
ULONGLONG endedAfter(HANDLE process, ULONGLONG sent) {
  FILETIME created = {}, exited = {}, kernel = {}, user = {};
  EXPECT_TRUE(GetProcessTimes(process, &created, &exited, &kernel, &user));
  const ULONGLONG end = (static_cast<ULONGLONG>(exited.dwHighDateTime) << 32) | exited.dwLowDateTime;
  return end > sent ? (end - sent) / 10000 : 0;
}

// A window station that is not visible, with a desktop, as a service's
// context has: "station\\desktop" for RunOptions::desktop.
std::wstring serviceDesktop() {
  static std::wstring name;
  if (!name.empty()) return name;
  HWINSTA own = GetProcessWindowStation();
  HWINSTA station = CreateWindowStationW(L"kuvo_service_station", 0, WINSTA_ALL_ACCESS, nullptr);
  EXPECT_NE(station, nullptr);
  if (station == nullptr) return name;
  USEROBJECTFLAGS flags = {};
  EXPECT_TRUE(GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr));
  EXPECT_EQ(flags.dwFlags, 0u) << "WSF_VISIBLE is not set";
  EXPECT_TRUE(SetProcessWindowStation(station));
  HDESK desktop = CreateDesktopW(L"kuvo_desktop", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  EXPECT_NE(desktop, nullptr);
  EXPECT_TRUE(SetProcessWindowStation(own));
  name = L"kuvo_service_station\\kuvo_desktop";  // both kept open to the process's end
  return name;
}

// A logoff while the restart waits for another party's start of the
// service: in a visible window station it is held as the console's close
// is, and the restart is refused; in one that is not visible (a service's)
// it is not the run's end, and the tool passes it on to the default
// handler. Windows' default handler for a service's process lets the run go
// on; Wine's ends the process on a logoff in any station, as measured, so
// here the run ends there, with nothing printed and the old configuration
// left to the service.
TEST_F(RestartTest, ALogoffIsTheEndOnlyInAVisibleStation) {
  struct Case {
    const char* name;
    bool serviceStation;
    int exitStatus;
    std::string err;
  };
  const Case cases[] = {
      {"visible", false, 1,
       "Error: the console was closed before kuvoservice was stopped; it was not restarted\r\n"},
      {"a service's", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installService(3000, StartMode::kSlowStart);
    startService(false);
    ASSERT_EQ(serviceState(), static_cast<DWORD>(SERVICE_START_PENDING));
    RunOptions options;
    if (c.serviceStation) options.desktop = serviceDesktop();
    const ToolProcess restart = startTool({L"direct", L"-r"}, options);
    Sleep(1000);
    ASSERT_NE(WaitForSingleObject(restart.process, 0), WAIT_OBJECT_0) << "it waits for the start";
    deliverConsoleEvent(restart.process, CTRL_LOGOFF_EVENT);
    const RunResult run = finishTool(restart);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(waitForServiceState(SERVICE_RUNNING, 5000));
    EXPECT_EQ(serviceLog(), "start\n") << "not restarted";
  }
}

// A close while the restart's stop is under way ends the process once the
// restart is done and its event written, long before the hold's deadline
// (4.5 s after the close).
TEST_F(RestartTest, AClosedConsoleEndsTheRunWhenItsWorkIsDone) {
  installService(2000);
  startService();
  const ToolProcess restart = startTool({L"direct", L"-r"});
  ASSERT_TRUE(waitForServiceState(SERVICE_STOP_PENDING, 5000));
  Sleep(300);
  const ULONGLONG sent = deliverConsoleEvent(restart.process, CTRL_CLOSE_EVENT);
  ASSERT_EQ(WaitForSingleObject(restart.process, 20000), WAIT_OBJECT_0);
  const ULONGLONG took = endedAfter(restart.process, sent);
  const RunResult run = finishTool(restart);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  expectRunning();
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
  printf("the close ended the run %llu ms later (exit %d)\n", took, run.exitStatus);
  EXPECT_LT(took, 4000u);
}

// The configuration lock is held only while the key is read or written: a
// `view` answers at once while another run restarts a slow service.
TEST_F(RestartTest, ViewDuringAnotherRunsRestartAnswersAtOnce) {
  installService(4000);
  startService();
  const ToolProcess restart = startTool({L"direct", L"-r"});
  ASSERT_TRUE(waitForServiceState(SERVICE_STOP_PENDING, 5000));
  const ULONGLONG started = GetTickCount64();
  const RunResult view = runTool({L"view"});
  const ULONGLONG took = GetTickCount64() - started;
  EXPECT_EQ(view.exitStatus, 0);
  EXPECT_EQ(view.out, "Proxy type: direct\r\n");
  printf("view took %llu ms\n", took);
  EXPECT_LT(took, 2000u);  // 63 ms measured with twice the cores busy (12 loops on 6 cores)
  EXPECT_NE(WaitForSingleObject(restart.process, 0), WAIT_OBJECT_0)
      << "the restart was still under way";
  const RunResult run = finishTool(restart);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  expectRunning();
}

// A `view` whose standard output nobody reads (a pipe of one byte) holds up
// only itself: another run stores at once.
TEST_F(RestartTest, ReaderThatDoesNotReadHoldsUpOnlyItsOwnRun) {
  ASSERT_EQ(runTool({L"direct"}).exitStatus, 0);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inherit, 1));
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  const std::wstring tool = binaryDirectory() + L"\\kuvoproxy.exe";
  HANDLE view = startProcess(tool, L"\"" + tool + L"\" view", nul, write, nul);
  CloseHandle(write);
  Sleep(500);
  ASSERT_NE(WaitForSingleObject(view, 0), WAIT_OBJECT_0) << "view is stalled";

  const ULONGLONG started = GetTickCount64();
  const RunResult run = runTool({L"manual", L"http://p:1"});
  const ULONGLONG took = GetTickCount64() - started;
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  printf("the store took %llu ms\n", took);
  // 99 ms measured with twice the cores busy (12 loops on 6 cores).
  EXPECT_LT(took, 5000u) << "it waited for the stalled run's lock";
  EXPECT_EQ(readValue(L"ConfigType"), textValue(L"manual"));

  std::string out;
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(read);
  WaitForSingleObject(view, 10000);
  DWORD code = 0;
  GetExitCodeProcess(view, &code);
  CloseHandle(view);
  CloseHandle(nul);
  EXPECT_EQ(out, "Proxy type: direct\r\n") << "what it read under the lock";
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace e2e
