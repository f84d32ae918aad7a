// Restarts that never make things worse, and locks that hold no one up:
// a disabled service, one that takes no stop, a start or a stop that takes
// long, a `view` during another run's restart and a reader that does not read.
#include <gtest/gtest.h>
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
