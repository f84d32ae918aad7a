#include "app/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kuvo {
namespace {

using testing_support::Arguments;
using testing_support::textOfLength;
using testing_support::usageText;

const std::u16string kQuery = u"\"C:\\Windows\\system32\\sc.exe\" query kuvoservice >nul";
const std::u16string kStop = u"\"C:\\Windows\\system32\\sc.exe\" stop kuvoservice >nul";
const std::u16string kStart = u"\"C:\\Windows\\system32\\sc.exe\" start kuvoservice >nul";

constexpr int kStopPending = 3;
constexpr int kRunning = 4;

struct Case {
  const char* name;
  std::vector<std::u16string> arguments;
  void (*prepare)();
  int exitStatus;
  std::u16string out;
  std::u16string err;
  std::vector<std::u16string> commands;
  const char16_t* configType;  // what ConfigType holds afterwards, or null
};

void nothing() {}
void notInstalled() { fake::setCommandStatus(u"query", 1060); }
void noInterpreter() { fake::setCommandStatus(u"query", -1); }
void noSystemDirectory() { fake::failSystemDirectory(true); }
void keyAbsent() { fake::setKeyPresent(false); }
void serviceAlreadyStopped() { fake::setCommandStatus(u"stop", 1); }
void startFails() { fake::setCommandStatus(u"start", 1); }
void bypassWriteFails() { fake::failSetValue(u"ProxyBypass"); }
void storedManual() {
  const unsigned char version[] = {1, 0, 0, 0};
  fake::plantValue(u"ConfigVersion", platform::kRegDword, version, 4);
  const char16_t type[] = u"manual";
  fake::plantValue(u"ConfigType", platform::kRegSz, type, sizeof type);
  const char16_t url[] = u"http://p:8080";
  fake::plantValue(u"ProxyUrl", platform::kRegSz, url, sizeof url);
}
void browserQueryFails() { fake::setBrowserConfig(false, 0, nullptr, nullptr, nullptr); }
void browserManual() { fake::setBrowserConfig(true, 0, nullptr, u"p:3128", u"<local>"); }

const std::u16string kNotInstalled = u"QEZ HRN is not installed\n";

const Case kCases[] = {
    {"no argument", {}, nothing, -1, usageText(), u"", {}, nullptr},
    {"refused arguments", {u"manual"}, nothing, -1, usageText(),
     u"proxy url required for manual proxy type\n", {}, nullptr},
    {"direct", {u"direct"}, nothing, 0, u"", u"", {kQuery}, u"direct"},
    {"manual, bypass and restart", {u"manual", u"http://p:8080", u"-b", u"*.corp", u"-r"}, nothing,
     0, u"", u"", {kQuery, kStop, kStart}, u"manual"},
    {"not installed", {u"direct", u"-r"}, notInstalled, -1, u"", kNotInstalled, {kQuery}, nullptr},
    {"view while not installed", {u"view"}, notInstalled, -1, u"", kNotInstalled, {kQuery}, nullptr},
    {"no interpreter", {u"none"}, noInterpreter, -1, u"", kNotInstalled, {kQuery}, nullptr},
    {"no system directory", {u"none"}, noSystemDirectory, -1, u"", kNotInstalled, {}, nullptr},
    {"view with restart", {u"view", u"-r"}, storedManual, 0,
     u"Proxy type: manual\n\tURL: http://p:8080\n", u"", {kQuery, kStop, kStart}, u"manual"},
    {"view of nothing stored", {u"view"}, nothing, 1, u"",
     u"Fail to query proxy info in registry\n", {kQuery}, nullptr},
    {"store fails, restart still runs", {u"manual", u"http://p", u"-r"}, keyAbsent, 1, u"",
     u"Error: cannot write proxy info into registry key\n", {kQuery, kStop, kStart}, nullptr},
    {"store warns", {u"manual", u"http://p", u"-b", u"*.corp"}, bypassWriteFails, 1, u"",
     u"Warning: fail to update proxy bypass\n", {kQuery}, u"manual"},
    {"parse warning keeps success", {u"direct", u"-b", textOfLength(260)}, nothing, 0, u"",
     u"Too long proxy bypass, ignored!", {kQuery}, u"direct"},
    {"stop fails silently", {u"direct", u"-r"}, serviceAlreadyStopped, 0, u"", u"",
     {kQuery, kStop, kStart}, u"direct"},
    {"start fails", {u"direct", u"-r"}, startFails, 1, u"", u"Error: fail to start kuvoservice\n",
     {kQuery, kStop, kStart}, u"direct"},
    {"useie while not installed", {u"useie"}, [] { browserManual(); notInstalled(); }, -1, u"",
     kNotInstalled, {kQuery}, nullptr},
    {"useie query fails", {u"useie", u"-r"}, browserQueryFails, -1, u"",
     u"Fail to get ie proxy configure\n", {}, nullptr},
    {"useie manual", {u"useie"}, browserManual, 0, u"", u"", {kQuery}, u"manual"},
};

class RunProgramTest : public testing_support::FakeMachineTest {};

TEST_F(RunProgramTest, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    c.prepare();
    const Arguments arguments(c.arguments);
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), c.exitStatus);
    EXPECT_EQ(fake::output(), c.out);
    EXPECT_EQ(fake::errors(), c.err);
    ASSERT_EQ(fake::commandCount(), static_cast<int>(c.commands.size()));
    for (size_t i = 0; i < c.commands.size(); ++i) {
      EXPECT_EQ(fake::command(static_cast<int>(i)), c.commands[i]);
    }
    const fake::RegistryValue* type = fake::findValue(u"ConfigType");
    if (c.configType == nullptr) {
      EXPECT_EQ(type, nullptr);
    } else {
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(type->data)), c.configType);
    }
    EXPECT_EQ(fake::openCount(), fake::closeCount());
  }
}

TEST_F(RunProgramTest, NotInstalledReadsNothingFromTheRegistry) {
  notInstalled();
  const Arguments arguments{u"view"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), -1);
  EXPECT_EQ(fake::openCount(), 0);
}

TEST_F(RunProgramTest, RestartWaitsUntilTheServiceHasStopped) {
  const int states[] = {kStopPending, kStopPending, kStopPending, platform::kServiceStopped};
  fake::setServiceStates(states, 4);
  const Arguments arguments{u"direct", u"-r"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
  EXPECT_EQ(fake::serviceStateQueries(), 4);
  EXPECT_EQ(fake::sleptMilliseconds(), 300u);
  EXPECT_EQ(fake::command(2), kStart);
}

TEST_F(RunProgramTest, RestartGivesUpWaitingAfterThirtySeconds) {
  const int states[] = {kRunning};
  fake::setServiceStates(states, 1);
  fake::setCommandStatus(u"start", 1);
  const Arguments arguments{u"direct", u"-r"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 1);
  EXPECT_EQ(fake::sleptMilliseconds(), 30000u);
  EXPECT_EQ(fake::errors(), u"Error: fail to start kuvoservice\n");
}

TEST_F(RunProgramTest, RestartDoesNotWaitAfterAFailedStopOrALostService) {
  fake::setCommandStatus(u"stop", 1);
  EXPECT_TRUE(restartService());
  EXPECT_EQ(fake::serviceStateQueries(), 0);

  fake::reset();
  const int states[] = {-1};
  fake::setServiceStates(states, 1);
  EXPECT_TRUE(restartService());
  EXPECT_EQ(fake::sleptMilliseconds(), 0u);
}

TEST_F(RunProgramTest, TypesWithoutAStoreOperation) {
  for (ProxyType type : {kProxyTypeUseIe, 0, 3, kProxyTypeNoMatch}) {
    SCOPED_TRACE(type);
    fake::reset();
    ProxySettings settings = {};
    settings.type = type;
    EXPECT_FALSE(dispatchStoreOperation(settings));
    EXPECT_EQ(fake::errors(), u"Invalid proxy type to set\n");
    EXPECT_EQ(fake::openCount(), 0);
  }
}

}  // namespace
}  // namespace kuvo
