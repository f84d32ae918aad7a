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

const std::vector<std::wstring> kAsked = {L"manual", L"http://proxy.corp:8080", L"-bypass",
                                          L"*.corp;<local>"};

std::vector<std::wstring> with(std::vector<std::wstring> arguments,
                               std::initializer_list<const wchar_t*> more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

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
  const wchar_t* names[] = {L"ConfigVersion", L"ConfigType", L"ProxyUrl",
                            L"ProxyBypass",   L"Autoscript", L"AuthScheme"};
  for (int i = 0; i < 6; ++i) key.values[i] = readValue(names[i]);
  return key;
}

class FleetTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(runTool(kAsked).exitStatus, 0);
    plantValue(L"Autoscript", REG_SZ, textValue(L"http://left/over.pac").data);  // ignored
    startService();
  }
};

TEST_F(FleetTest, CheckOfAMachineAsAsked) {
  const KeySnapshot before = snapshot();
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
  plantValue(L"AuthScheme", REG_SZ, textValue(L"negotiate").data);
  const KeySnapshot before = snapshot();
  const RunResult run = runTool({L"manual", L"http://pr\u00f6xy:1", L"-ch", L"-r"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out,
            "ConfigType: is REG_EXPAND_SZ of 14 bytes, would be \"manual\"\r\n"
            "ProxyUrl: is \"http://proxy.corp:8080\", would be \"http://pr\\u00f6xy:1\"\r\n"
            "ProxyBypass: is \"*.corp;<local>\", would be absent\r\n"
            "AuthScheme: is \"negotiate\", would be absent\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(snapshot() == before) << "nothing is written or removed";
  EXPECT_EQ(serviceLog(), "start\n");
}

TEST_F(FleetTest, CheckWithoutTheKey) {
  deleteToolKey();
  const RunResult run = runTool({L"direct", L"-check"});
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

TEST_F(FleetTest, ViewAsJsonWhenViewFails) {
  plantValue(L"ConfigVersion", REG_DWORD, dwordValue(2).data);
  const RunResult run = runTool({L"view", L"-json"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "proxy info version not supported\r\n");
}

}  // namespace
}  // namespace e2e
