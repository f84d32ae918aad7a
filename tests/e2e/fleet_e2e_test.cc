// Runs that fleet engines repeat on every machine: -check reports whether the
// stored configuration is the one asked for, -ifchanged writes and restarts
// only when it is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "machine_test.h"

namespace e2e {
namespace {

// The configuration most tests here ask for. Tests that need a difference change the key or ask
// for something else.
const std::vector<std::wstring> kAsked = {L"manual", L"http://proxy.corp:8080", L"-bypass",
                                          L"*.corp;<local>"};

// Takes the arguments by value, so kAsked itself is never changed by the options added for one
// run.
std::vector<std::wstring> with(std::vector<std::wstring> arguments,
                               std::initializer_list<const wchar_t*> more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// The values of the key in the order of the names in snapshot(). Being optional, an absent value
// differs from an empty one. The size 6 is repeated in both loops, so a further name means
// changing all three places.
struct KeySnapshot {
  std::optional<Value> values[6];
  bool operator==(const KeySnapshot& other) const {
    for (int i = 0; i < 6; ++i) {
      if (!(values[i] == other.values[i])) return false;
    }
    return true;
  }
};

KeySnapshot snapshot() {
  KeySnapshot key;
  // AuthScheme is the service's and not part of what is asked for, but it is included so that a
  // run which removes it is noticed too.
  const wchar_t* names[] = {L"ConfigVersion", L"ConfigType", L"ProxyUrl",
                            L"ProxyBypass",   L"Autoscript", L"AuthScheme"};
  for (int i = 0; i < 6; ++i) key.values[i] = readValue(names[i]);
  return key;
}

class FleetTest : public MachineTest {
 protected:
  // The order matters: the service starts after the last write to the key, so each test begins
  // with a service that is up to date. The planted script is of no use to a manual configuration,
  // and the tests expect it not to count as a difference.
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(runTool(kAsked).exitStatus, 0);
    plantValue(L"Autoscript", REG_SZ, textValue(L"http://left/over.pac").data);  // ignored
    startService();
  }
};

TEST_F(FleetTest, CheckOfAMachineAsAsked) {
  const KeySnapshot before = snapshot();
  // With all three options -check wins: no write, no restart, and not even the line that
  // -ifchanged prints for an unchanged configuration.
  const RunResult run = runTool(with(kAsked, {L"-check", L"-r", L"-ifchanged"}));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(snapshot() == before);
  EXPECT_EQ(serviceLog(), "start\n") << "the service is not touched";
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(FleetTest, CheckOfAMachineThatDiffers) {
  plantValue(L"ConfigType", REG_EXPAND_SZ, textValue(L"manual").data);
  // The service's own value is no difference.
  plantValue(L"AuthScheme", REG_SZ, textValue(L"negotiate").data);
  const KeySnapshot before = snapshot();
  // The lines go to logs: no password in them (one with a ';', which could
  // end an entry, hides the value whole).
  const RunResult run = runTool({L"manual", L"http://svc:S3c;ret@pr\u00f6xy:1", L"-ch", L"-r"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out,
            "ConfigType: is REG_EXPAND_SZ of 14 bytes, would be \"manual\"\r\n"
            "ProxyUrl: is \"http://proxy.corp:8080\", would be \"***\"\r\n"
            "ProxyBypass: is \"*.corp;<local>\", would be absent\r\n"
            "kuvoservice: is running a configuration older than the key, would be running the "
            "stored configuration\r\n")
      << "planted after the service started";
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(snapshot() == before) << "nothing is written or removed";
  EXPECT_EQ(serviceLog(), "start\n");
}

TEST_F(FleetTest, CheckWithoutTheKey) {
  deleteToolKey();
  const RunResult run = runTool({L"direct", L"-check"});
  // 1 means that the check could not be made, 2 that it was made and found a difference; a caller
  // has to tell them apart.
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Count not find proxy information in registry\r\n");
  EXPECT_FALSE(toolKeyExists());
}

TEST_F(FleetTest, IfChangedLeavesAMachineAsAskedAlone) {
  const RunResult run = runTool(with(kAsked, {L"-r", L"-ifchanged"}));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "Proxy configuration unchanged\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(serviceLog(), "start\n") << "no restart";
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

// Two things differ, the port and the missing bypass list, so the old list must go as well. A run
// that writes prints nothing; only an unchanged configuration is announced.
TEST_F(FleetTest, IfChangedWritesAndRestartsAMachineThatDiffers) {
  const RunResult run = runTool({L"manual", L"http://proxy.corp:3128", L"-r", L"-if"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readValue(L"ProxyUrl"), textValue(L"http://proxy.corp:3128"));
  EXPECT_FALSE(readValue(L"ProxyBypass").has_value());
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
  // Run again, as the engine does: now it is as asked.
  const RunResult again = runTool({L"manual", L"http://proxy.corp:3128", L"-r", L"-if"});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.out, "Proxy configuration unchanged\r\n");
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
}

// An error stays plain text on standard error, and standard output stays empty, so a JSON reader
// never gets half an object.
TEST_F(FleetTest, ViewAsJsonWhenViewFails) {
  plantValue(L"ConfigVersion", REG_DWORD, dwordValue(2).data);
  const RunResult run = runTool({L"view", L"-json"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "proxy info version not supported\r\n");
}

// "Compliant" means the running service has what the key holds: a service
// that was never restarted since the key was written, or was left stopped,
// is found by -r -check and restarted by -r -ifchanged.
class ComplianceTest : public MachineTest {
 protected:
  const std::string kStale =
      "kuvoservice: is running a configuration older than the key, would be running the stored "
      "configuration\r\n";
  // Speaks of the key alone: it is printed also by runs that go on to restart the service, or fail
  // to.
  const std::string kUnchanged = "Proxy configuration unchanged\r\n";
};

// The service starts before the configuration is stored, so the key is right and the service is
// behind. Only a run with -r looks at the service: the same check ends with 2 with it and with 0
// without it.
TEST_F(ComplianceTest, AConfigurationStoredWithoutRestartIsApplied) {
  startService();
  ASSERT_EQ(runTool(kAsked).exitStatus, 0) << "stored by hand, no -r";
  const RunResult check = runTool(with(kAsked, {L"-r", L"-check"}));
  EXPECT_EQ(check.exitStatus, 2);
  EXPECT_EQ(check.out, kStale);
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(runTool(with(kAsked, {L"-check"})).exitStatus, 0) << "without -r the key alone counts";

  const RunResult remedy = runTool(with(kAsked, {L"-r", L"-ifchanged"}));
  EXPECT_EQ(remedy.exitStatus, 0) << remedy.err;
  EXPECT_EQ(remedy.out, kUnchanged);
  EXPECT_EQ(remedy.err, "");
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
  // One line for each start, with the URL the service found: none at the first start, the stored
  // one after the restart.
  EXPECT_EQ(serviceConfigLog(), "absent\nhttp://proxy.corp:8080\n")
      << "the restarted service took the stored configuration";

  const RunResult again = runTool(with(kAsked, {L"-r", L"-check"}));
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.out, "");
  const RunResult rerun = runTool(with(kAsked, {L"-r", L"-ifchanged"}));
  EXPECT_EQ(rerun.exitStatus, 0);
  EXPECT_EQ(rerun.out, kUnchanged);
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n") << "no second restart";
}

// Nothing starts the service here, so the remedy has only to start it: the log shows no stop. The
// line for a stopped service differs from the one for an outdated service.
TEST_F(ComplianceTest, AStoppedServiceIsStarted) {
  ASSERT_EQ(runTool(kAsked).exitStatus, 0);
  const RunResult check = runTool(with(kAsked, {L"-r", L"-check"}));
  EXPECT_EQ(check.exitStatus, 2);
  EXPECT_EQ(check.out,
            "kuvoservice: is stopped, would be running the stored configuration\r\n");
  const RunResult remedy = runTool(with(kAsked, {L"-r", L"-ifchanged"}));
  EXPECT_EQ(remedy.exitStatus, 0) << remedy.err;
  EXPECT_EQ(remedy.out, kUnchanged);
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(serviceLog(), "start\n");
}

// A refused stop leaves the old configuration running: the next
// remediation tries again, and says so, instead of "nothing to do".
TEST_F(ComplianceTest, ARefusedStopIsTriedAgain) {
  // The service runs before the first store and will not accept a stop, so it stays outdated
  // through the whole test.
  installService(0, StartMode::kNoStop);
  startService();
  // 1052 is ERROR_INVALID_SERVICE_CONTROL, which Windows returns when a service does not accept
  // the control sent to it.
  const std::string kRefused =
      "Error: kuvoservice refused to stop (error 1052); it still runs and was not restarted\r\n";
  const RunResult first = runTool(with(kAsked, {L"-r"}));
  EXPECT_EQ(first.exitStatus, 1);
  EXPECT_EQ(first.err, kRefused);
  const RunResult check = runTool(with(kAsked, {L"-r", L"-check"}));
  EXPECT_EQ(check.exitStatus, 2);
  EXPECT_EQ(check.out, kStale);
  // The key has matched since the first run, so this run prints the unchanged line, then tries the
  // stop again and fails with the same error. The exit status follows the restart, not the key.
  const RunResult next = runTool(with(kAsked, {L"-r", L"-ifchanged"}));
  EXPECT_EQ(next.exitStatus, 1);
  EXPECT_EQ(next.out, kUnchanged);
  EXPECT_EQ(next.err, kRefused);
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ComplianceTest, AStoppedDisabledServiceIsLeftAloneWithItsMessage) {
  ASSERT_EQ(runTool(kAsked).exitStatus, 0);
  // Windows does not start a disabled service, so no remedy can succeed until someone changes the
  // start type. The tool reports that and ends with 1.
  setStartType(SERVICE_DISABLED);
  const RunResult check = runTool(with(kAsked, {L"-r", L"-check"}));
  EXPECT_EQ(check.exitStatus, 2);
  EXPECT_EQ(check.out,
            "kuvoservice: is stopped and disabled, would be running the stored configuration\r\n");
  const RunResult remedy = runTool(with(kAsked, {L"-r", L"-ifchanged"}));
  EXPECT_EQ(remedy.exitStatus, 1);
  EXPECT_EQ(remedy.out, kUnchanged);
  EXPECT_EQ(remedy.err, "Error: kuvoservice is disabled; it was not restarted\r\n");
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(serviceLog(), "");
}

TEST_F(ComplianceTest, ADisabledServiceThatRunsTheStoredConfigurationNeedsNothing) {
  ASSERT_EQ(runTool(kAsked).exitStatus, 0);
  startService();
  // Disabled only after the start, since the other way round the start would fail. A disabled
  // service that is up to date is no difference, and stopping it would be harmful: it could not be
  // started again.
  setStartType(SERVICE_DISABLED);
  EXPECT_EQ(runTool(with(kAsked, {L"-r", L"-check"})).exitStatus, 0);
  const RunResult remedy = runTool(with(kAsked, {L"-r", L"-ifchanged"}));
  EXPECT_EQ(remedy.exitStatus, 0);
  EXPECT_EQ(remedy.out, kUnchanged);
  EXPECT_EQ(remedy.err, "");
  EXPECT_EQ(serviceLog(), "start\n");
}

// Two remediations at once on a stale service: one restarts it, the other
// finds it restarted once it has the restart lock; both end with 0.
TEST_F(ComplianceTest, TwoRemediationsAtOnceRestartOnce) {
  // The stop takes a second, so the second run is very likely under way while the first is still
  // restarting. The service starts before the store and is therefore outdated for both.
  installService(1000);
  startService();
  ASSERT_EQ(runTool(kAsked).exitStatus, 0);
  const ToolProcess first = startTool(with(kAsked, {L"-r", L"-ifchanged"}));
  const ToolProcess second = startTool(with(kAsked, {L"-r", L"-ifchanged"}));
  const RunResult one = finishTool(first);
  const RunResult two = finishTool(second);
  EXPECT_EQ(one.exitStatus, 0) << one.err;
  EXPECT_EQ(two.exitStatus, 0) << two.err;
  EXPECT_EQ(one.out, kUnchanged);
  EXPECT_EQ(two.out, kUnchanged);
  // A run that did not look again after its wait would add a second stop and start here. Both
  // print the unchanged line, as neither had to write the key.
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

// The service writes AuthScheme into the key a moment after each start, as
// a service caching its proxy's scheme does: that never makes it stale, over
// several cycles and after a restart by someone else.
TEST_F(ComplianceTest, TheServicesOwnWriteNeverTriggersARestart) {
  installService(200, StartMode::kWritesAuthScheme);
  startService();
  // Polls for up to 5 seconds, 100 times 50 ms. It returns a bool so that the test itself can stop
  // on a failure.
  const auto waitForScheme = [] {
    for (int i = 0; i < 100 && !readValue(L"AuthScheme"); ++i) Sleep(50);
    return readValue(L"AuthScheme").has_value();
  };
  ASSERT_EQ(runTool(with(kAsked, {L"-r"})).exitStatus, 0);
  ASSERT_TRUE(waitForScheme()) << "the service wrote AuthScheme after its start";
  // Two rounds of check and remedy that must find nothing to do. The log is read on entry and
  // compared at the end, so the same code serves after any number of earlier restarts.
  const auto expectQuiet = [this](const char* when) {
    SCOPED_TRACE(when);
    const std::string log = serviceLog();
    for (int cycle = 0; cycle < 2; ++cycle) {
      const RunResult check = runTool(with(kAsked, {L"-r", L"-check"}));
      EXPECT_EQ(check.exitStatus, 0) << check.out;
      EXPECT_EQ(check.out, "");
      const RunResult remedy = runTool(with(kAsked, {L"-r", L"-ifchanged"}));
      EXPECT_EQ(remedy.exitStatus, 0) << remedy.err;
      EXPECT_EQ(remedy.out, kUnchanged);
      EXPECT_EQ(remedy.err, "");
    }
    EXPECT_EQ(serviceLog(), log) << "restarted";
    EXPECT_EQ(readValue(L"AuthScheme"), textValue(L"negotiate")) << "the service's value stays";
  };
  expectQuiet("after the tool's restart");
  requestStop();
  ASSERT_TRUE(waitForServiceState(SERVICE_STOPPED, 10000));
  // Removed while the service is stopped, so that the wait below can end only when the newly
  // started service has written the value.
  removeValue(L"AuthScheme");
  startService();
  ASSERT_TRUE(waitForScheme());
  expectQuiet("after a restart by someone else");
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\nstop\nstart\n");
}

// A machine that an older version set up has no record: the key's own write
// time decides, so the service's write costs one restart, and then it stays.
TEST_F(ComplianceTest, WithoutARecordOneRestartSettlesIt) {
  installService(200, StartMode::kWritesAuthScheme);
  ASSERT_EQ(runTool(kAsked).exitStatus, 0);
  // Without the record only the key's last write time is left to compare with the service's start,
  // and that time moves with every write to the key, the service's own included.
  deleteStoreRecord();
  startService();
  // The check must come after the service's write; before it the key would still look older than
  // the service.
  for (int i = 0; i < 100 && !readValue(L"AuthScheme"); ++i) Sleep(50);
  ASSERT_TRUE(readValue(L"AuthScheme").has_value());
  const RunResult check = runTool(with(kAsked, {L"-r", L"-check"}));
  EXPECT_EQ(check.exitStatus, 2);
  EXPECT_EQ(check.out, kStale);
  EXPECT_EQ(runTool(with(kAsked, {L"-r", L"-ifchanged"})).exitStatus, 0);
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
  // The remedy found the key as asked and still left a record behind, which is what lets later
  // runs ignore the service's writes. Only its type and size are pinned here, not its contents.
  const std::optional<Value> record = readStoreRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(record->data.size(), 28u);
  // A fixed wait, because AuthScheme from the first start may still be in the key and polling for
  // it would then end at once.
  Sleep(500);  // the restarted service writes AuthScheme again
  EXPECT_EQ(runTool(with(kAsked, {L"-r", L"-check"})).exitStatus, 0);
  EXPECT_EQ(runTool(with(kAsked, {L"-r", L"-ifchanged"})).exitStatus, 0);
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\n") << "no second restart";
}

}  // namespace
}  // namespace e2e
