#include "app/service_control.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run.h"
#include "platform/platform.h"
#include "testing/test_support.h"

namespace kuvo {
namespace {

using platform::kServiceRunning;
using platform::kServiceStopped;

class ServiceControlTest : public testing_support::FakeMachineTest {};

TEST_F(ServiceControlTest, RestartWaitsForTheStopAndTheStartToFinish) {
  fake::setServiceState(kServiceRunning);
  fake::setStopBehaviour(0, 300, kServiceStopped);
  fake::setStartBehaviour(0, 200, kServiceRunning);
  EXPECT_TRUE(restartService());
  EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
  EXPECT_EQ(fake::serviceState(), kServiceRunning);
  // Polled every few milliseconds: next to nothing on top of the service's own 500 ms.
  EXPECT_GE(fake::now(), 500u);
  EXPECT_LE(fake::now(), 500u + 2 * kServicePollMilliseconds);
  EXPECT_EQ(fake::lastServiceAccess(),
            platform::kServiceStop | platform::kServiceStart | platform::kServiceQueryStatus);
  EXPECT_EQ(fake::serviceOpenCount(), 1);
  EXPECT_EQ(fake::serviceCloseCount(), 1);
}

TEST_F(ServiceControlTest, StopWaitEndsAfterThirtySeconds) {
  fake::setServiceState(kServiceRunning);
  fake::setStopBehaviour(0, 45000, kServiceStopped);
  EXPECT_FALSE(restartService());
  EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=1056 ");
  EXPECT_GE(fake::now(), 30000u);
  EXPECT_LE(fake::now(), 30000u + kServicePollMilliseconds);
  EXPECT_EQ(fake::errors(), u"Error: fail to start kuvoservice\n");
}

TEST_F(ServiceControlTest, NoWaitWhenTheServiceWasStoppedAlready) {
  EXPECT_TRUE(restartService());
  EXPECT_EQ(fake::serviceRequests(), u"stop=1062 start=0 ");
  EXPECT_EQ(fake::sleepCount(), 0);
}

// Ctrl+C or Ctrl+Break in the middle of a slow restart must not leave the
// service stopped; before the restart they end the run as usual.
TEST_F(ServiceControlTest, ConsoleEventsDuringTheRestart) {
  struct Case {
    const char* name;
    uint64_t at;
    uint32_t event;
    bool ends;
  };
  constexpr uint32_t kCtrlCloseEvent = 2;
  const Case cases[] = {
      {"Ctrl+C while stopping", 100, platform::kCtrlCEvent, false},
      {"Ctrl+Break while stopping", 100, platform::kCtrlBreakEvent, false},
      {"Ctrl+C while starting", 1600, platform::kCtrlCEvent, false},
      {"Ctrl+C while waiting for the lock", 500, platform::kCtrlCEvent, true},
      {"console closed while stopping", 100, kCtrlCloseEvent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    fake::setStopBehaviour(0, 1500, kServiceStopped);
    fake::setStartBehaviour(0, 400, kServiceRunning);
    fake::sendConsoleEventAt(c.at, c.event);
    if (c.at == 500) fake::holdLockElsewhere(1000);
    const testing_support::Arguments arguments{u"direct", u"-r"};
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
    EXPECT_EQ(fake::endedByConsoleEvent(), c.ends);
    EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
    EXPECT_EQ(fake::serviceRequestsWithoutHandler(), 0);
    EXPECT_FALSE(fake::consoleHandlerInstalled()) << "the default handling returns at the end";
    EXPECT_EQ(fake::serviceState(), kServiceRunning);
  }
}

}  // namespace
}  // namespace kuvo
