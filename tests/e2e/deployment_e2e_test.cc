// The tool where it is deployed: runs that overlap, a lock held by another
// party, restarts that meet another party's stop, and a parent that passes
// no standard output.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "machine_test.h"

namespace e2e {
namespace {

const wchar_t* const kLockName = L"Global\\KUVOProxyConfig";

// The configuration lock as another run of the tool makes it: owned by the
// Administrators group, open to SYSTEM and the Administrators alone.
HANDLE createToolLock(bool owned) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)",
                                                            SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE lock = CreateMutexW(&attributes, owned ? TRUE : FALSE, kLockName);
  LocalFree(descriptor);
  return lock;
}

class DeploymentTest : public MachineTest {};

// Two runs at once with different configurations: what is stored afterwards
// is exactly one run's, never a URL of one with the bypass list of the other.
TEST_F(DeploymentTest, RacingRunsNeverMixTheirConfigurations) {
  const std::vector<std::wstring> first = {L"manual", L"http://first:1", L"-b", L"*.first"};
  const std::vector<std::wstring> second = {L"manual", L"http://second:2"};
  int firstWon = 0;
  int secondWon = 0;
  for (int pair = 0; pair < 60; ++pair) {
    SCOPED_TRACE(pair);
    // In every other pair the lock is held while both start, so that both
    // are under way when it comes free; in the others the second run starts
    // 0 to 16 ms after the first.
    // Every four pairs the two swap places.
    HANDLE lock = pair % 2 == 0 ? createToolLock(true) : nullptr;
    const bool swapped = pair % 4 >= 2;
    const ToolProcess a = startTool(swapped ? second : first);
    Sleep(static_cast<DWORD>(pair % 10) * 2);
    const ToolProcess b = startTool(swapped ? first : second);
    if (lock != nullptr) {
      Sleep(150);
      ReleaseMutex(lock);
      CloseHandle(lock);
    }
    const RunResult runA = finishTool(a);
    const RunResult runB = finishTool(b);
    ASSERT_EQ(runA.exitStatus, 0) << runA.err;
    ASSERT_EQ(runB.exitStatus, 0) << runB.err;
    const std::optional<Value> url = readValue(L"ProxyUrl");
    const std::optional<Value> bypass = readValue(L"ProxyBypass");
    ASSERT_TRUE(url.has_value());
    if (*url == textValue(L"http://first:1")) {
      ASSERT_TRUE(bypass.has_value() && *bypass == textValue(L"*.first")) << "mixed";
      ++firstWon;
    } else {
      ASSERT_EQ(*url, textValue(L"http://second:2"));
      ASSERT_FALSE(bypass.has_value()) << "mixed";
      ++secondWon;
    }
  }
  std::printf("last writer: first %d times, second %d times\n", firstWon, secondWon);
}

TEST_F(DeploymentTest, RunWaitsForTheLockAndThenStores) {
  HANDLE lock = createToolLock(true);
  ASSERT_NE(lock, nullptr);
  const ToolProcess tool = startTool({L"direct"});
  EXPECT_NE(WaitForSingleObject(tool.process, 1500), WAIT_OBJECT_0)
      << "the run ended while the lock was held";
  EXPECT_FALSE(readValue(L"ConfigType").has_value());
  ReleaseMutex(lock);
  const RunResult run = finishTool(tool);
  CloseHandle(lock);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readValue(L"ConfigType"), textValue(L"direct"));
}

TEST_F(DeploymentTest, LockOfARunThatDiedCountsAsFree) {
  HANDLE lock = createToolLock(false);
  ASSERT_NE(lock, nullptr);
  // The owning thread ends without releasing it: the mutex is abandoned.
  std::thread([lock] { WaitForSingleObject(lock, INFINITE); }).join();
  const RunResult run = runTool({L"none"});
  CloseHandle(lock);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readValue(L"ConfigType"), textValue(L"none"));
}

TEST_F(DeploymentTest, TwoRestartsAtOnceBothSucceed) {
  installService(300);
  startService();
  const ToolProcess a = startTool({L"direct", L"-r"});
  const ToolProcess b = startTool({L"direct", L"-r"});
  const RunResult runA = finishTool(a);
  const RunResult runB = finishTool(b);
  EXPECT_EQ(runA.exitStatus, 0) << runA.err;
  EXPECT_EQ(runB.exitStatus, 0) << runB.err;
  EXPECT_EQ(runA.err + runB.err, "");
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\nstop\nstart\n");
}

TEST_F(DeploymentTest, RestartWaitsForAnotherPartysStop) {
  installService(1500);
  startService();
  requestStop();
  const RunResult run = runTool({L"direct", L"-r"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n") << "stopped once and started once";
}

// A Windows parent may start the tool without a standard output handle: a
// run that has something to show fails, one that shows nothing does not.
TEST_F(DeploymentTest, NoStandardOutputHandle) {
  RunOptions options;
  options.noStandardOutput = true;
  const RunResult direct = runTool({L"direct"}, options);
  EXPECT_EQ(direct.exitStatus, 0);
  EXPECT_EQ(direct.err, "");
  const RunResult view = runTool({L"view"}, options);
  EXPECT_EQ(view.exitStatus, 1);
  EXPECT_EQ(view.err, "");
}

}  // namespace
}  // namespace e2e
