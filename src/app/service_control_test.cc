#include "app/service_control.h"

#include <gtest/gtest.h>

#include <string>

#include "app/audit.h"
#include "app/run.h"
#include "platform/platform.h"
#include "testing/test_support.h"

namespace kuvo {
namespace {

using platform::kServiceRunning;
using platform::kServiceStartPending;
using platform::kServiceStopped;
using platform::kServiceStopPending;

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
  EXPECT_EQ(fake::lastServiceAccess(), platform::kServiceQueryConfig |
                                           platform::kServiceQueryStatus |
                                           platform::kServiceStop | platform::kServiceStart);
  EXPECT_EQ(fake::serviceOpenCount(), 1);
  EXPECT_EQ(fake::serviceCloseCount(), 1);
}

TEST_F(ServiceControlTest, NoStopWhenTheServiceWasStoppedAlready) {
  EXPECT_TRUE(restartService());
  EXPECT_EQ(fake::serviceRequests(), u"start=0 ");
  EXPECT_EQ(fake::sleepCount(), 0);
}

// A pending stop or start is waited for as long as the service reports
// progress: given up when its checkpoint has stood still for its wait hint
// or 30 s, whichever is longer, or after 10 minutes in all.
TEST_F(ServiceControlTest, WaitsFollowTheServicesProgress) {
  struct Case {
    const char* name;
    unsigned stopMs, stopHint, stopEvery;
    unsigned startMs, startHint, startEvery;
    uint64_t endsAt;  // on the clock, give or take one poll
    std::u16string requests;
    std::u16string err;
    uint32_t endState;
    bool restarted;
  };
  const std::u16string kStopLate = u"Error: kuvoservice did not stop in time; it was not started again\n";
  const std::u16string kStartFailed = u"Error: fail to start kuvoservice\n";
  const Case cases[] = {
      {"a 35 s stop that advances every second", 35000, 2000, 1000, 0, 0, 0, 35000,
       u"stop=0 start=0 ", u"", kServiceRunning, true},
      {"a stop whose checkpoint stands still", 45000, 0, 0, 0, 0, 0, 30000,
       u"stop=0 ", kStopLate, kServiceStopPending, false},
      {"a stop that advances only every 40 s", 90000, 0, 40000, 0, 0, 0, 30000,
       u"stop=0 ", kStopLate, kServiceStopPending, false},
      {"a wait hint of 50 s", 45000, 50000, 0, 0, 0, 0, 45000,
       u"stop=0 start=0 ", u"", kServiceRunning, true},
      {"a wait hint of 50 s that runs out", 70000, 50000, 0, 0, 0, 0, 50000,
       u"stop=0 ", kStopLate, kServiceStopPending, false},
      {"a stop that advances for 11 minutes", 660000, 0, 1000, 0, 0, 0, 600000,
       u"stop=0 ", kStopLate, kServiceStopPending, false},
      {"a 40 s start that advances", 0, 0, 0, 40000, 0, 500, 40000,
       u"stop=0 start=0 ", u"", kServiceRunning, true},
      {"a start whose checkpoint stands still", 0, 0, 0, 45000, 0, 0, 30000,
       u"stop=0 start=0 ", kStartFailed, kServiceStartPending, false},
      {"one budget: 6 min stopping, 6 min starting", 360000, 0, 1000, 360000, 0, 1000, 600000,
       u"stop=0 start=0 ", kStartFailed, kServiceStartPending, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    fake::setStopBehaviour(0, c.stopMs, kServiceStopped);
    fake::setStopProgress(c.stopHint, c.stopEvery);
    fake::setStartBehaviour(0, c.startMs, kServiceRunning);
    fake::setStartProgress(c.startHint, c.startEvery);
    EXPECT_EQ(restartService(), c.restarted);
    EXPECT_EQ(fake::serviceRequests(), c.requests);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_GE(fake::now(), c.endsAt);
    EXPECT_LE(fake::now(), c.endsAt + kServiceSlowPollMaxMilliseconds);
    EXPECT_EQ(fake::serviceState(), c.endState);
  }
}

// Fast at first, then a tenth of the wait hint: a long stop is looked at a
// few times a second, not two hundred.
TEST_F(ServiceControlTest, LongWaitsArePolledByTheWaitHint) {
  struct Case {
    const char* name;
    unsigned stopMs, waitHint;
    int maxSleeps;
  };
  const Case cases[] = {
      {"a quick stop", 300, 0, 61},
      {"a minute, no hint", 60000, 0, 100 + 59500 / 50 + 2},
      {"a minute, a 5 s hint", 60000, 5000, 100 + 59500 / 500 + 2},
      {"a minute, a 60 s hint", 60000, 60000, 100 + 59500 / 1000 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    fake::setStopBehaviour(0, c.stopMs, kServiceStopped);
    fake::setStopProgress(c.waitHint, 1000);
    EXPECT_TRUE(restartService());
    EXPECT_LE(fake::sleepCount(), c.maxSleeps);
    EXPECT_LE(fake::now(), c.stopMs + kServiceSlowPollMaxMilliseconds);
  }
  EXPECT_EQ(servicePollInterval(0, 0), kServicePollMilliseconds);
  EXPECT_EQ(servicePollInterval(499, 90000), kServicePollMilliseconds);
  EXPECT_EQ(servicePollInterval(500, 0), kServiceSlowPollMinMilliseconds);
  EXPECT_EQ(servicePollInterval(500, 3000), 300u);
  EXPECT_EQ(servicePollInterval(500, 90000), kServiceSlowPollMaxMilliseconds);
}

// The start type is read before anything is asked of the service: a
// disabled one is not stopped, so it keeps running.
TEST_F(ServiceControlTest, DisabledServiceIsLeftRunning) {
  fake::setServiceState(kServiceRunning);
  fake::setStartType(platform::kServiceDisabled);
  EXPECT_FALSE(restartService());
  EXPECT_EQ(fake::errors(), u"Error: kuvoservice is disabled; it was not restarted\n");
  EXPECT_EQ(fake::serviceRequests(), u"");
  EXPECT_EQ(fake::serviceState(), kServiceRunning);
}

TEST_F(ServiceControlTest, AnotherPartysStartIsWaitedForThenRestarted) {
  fake::beginOutsideStart(20000);
  fake::setStartBehaviour(0, 100, kServiceRunning);
  EXPECT_TRUE(restartService());
  EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
  EXPECT_GE(fake::now(), 20100u);
  EXPECT_EQ(fake::errors(), u"");

  fake::reset();
  fake::beginOutsideStart(45000);
  EXPECT_FALSE(restartService());
  EXPECT_EQ(fake::errors(), u"Error: kuvoservice is still starting; it was not restarted\n");
  EXPECT_EQ(fake::serviceRequests(), u"");
}

// Ctrl+C or Ctrl+Break in the middle of a slow restart, or while the key is
// written, must not cut it short; waiting for a lock they end the run.
TEST_F(ServiceControlTest, ConsoleEventsWhileALockIsHeld) {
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
      {"Ctrl+C while waiting for the configuration lock", 500, platform::kCtrlCEvent, true},
      {"Ctrl+C while waiting for the restart lock", 1500, platform::kCtrlCEvent, true},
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
    if (c.at == 1500) {
      fake::holdRestartLockElsewhere(2000);
      fake::sendConsoleEventAt(3100, platform::kCtrlCEvent);  // then, while stopping: held
    }
    const testing_support::Arguments arguments{u"direct", u"-r"};
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
    EXPECT_EQ(fake::endedByConsoleEvent(), c.ends);
    EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
    EXPECT_EQ(fake::serviceRequestsWithoutHandler(), 0);
    EXPECT_FALSE(fake::consoleHandlerInstalled()) << "the default handling returns at the end";
    EXPECT_EQ(fake::serviceState(), kServiceRunning);
  }
}

// `direct` stored, then the service running, or being started by another
// party for `outsideStartMs`, with the stop and start times given; returns
// the number of events written by then.
size_t storedThenServiceReady(unsigned outsideStartMs, unsigned stopMs, unsigned startMs) {
  const testing_support::Arguments store{u"direct"};
  EXPECT_EQ(runProgram(store.argc(), store.argv()), 0);
  const size_t before = fake::eventCount();
  fake::setServiceState(kServiceRunning);
  if (outsideStartMs != 0) {
    fake::setServiceState(kServiceStopped);
    fake::beginOutsideStart(outsideStartMs);
  }
  fake::setStopBehaviour(0, stopMs, kServiceStopped);
  fake::setStartBehaviour(0, startMs, kServiceRunning);
  return before;
}

// A close, logoff or shutdown during a restart leaves the service as the
// restart would, as far as the time allows: the start is asked for once the
// stop is done, no stop is asked for after it came, and event 301 says what
// was cut short, before the process ends.
TEST_F(ServiceControlTest, TheConsolesEndDuringARestart) {
  struct Case {
    const char* name;
    unsigned stopMs, startMs;
    bool outsideStart;  // another party's start is pending when the restart begins
    uint32_t endState;
    std::u16string requests;
    std::u16string err;  // also event 301's %2, without its line break
  };
  const Case cases[] = {
      {"a restart that fits in the time", 1500, 400, false, kServiceRunning, u"stop=0 start=0 ",
       u""},
      {"a stop too long for it", 60000, 0, false, kServiceStopPending, u"stop=0 ",
       u"Error: the console was closed while kuvoservice was stopping; the restart was "
       u"interrupted, and the next -r starts the service\n"},
      {"a start too long for it", 2000, 60000, false, kServiceStartPending, u"stop=0 start=0 ",
       u"Error: the console was closed while kuvoservice was starting; the service manager "
       u"carries the start on\n"},
      {"before the stop", 0, 0, true, kServiceStartPending, u"",
       u"Error: the console was closed before kuvoservice was stopped; it was not restarted\n"},
  };
  // In a visible window station a logoff is held as a close is (one in a
  // service's station is not an end: see the next test).
  for (uint32_t event : {platform::kCtrlCloseEvent, platform::kCtrlLogoffEvent,
                         platform::kCtrlShutdownEvent}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(event));
      fake::reset();
      const size_t before = storedThenServiceReady(c.outsideStart ? 60000 : 0, c.stopMs, c.startMs);
      fake::sendConsoleEventAt(100, event);
      const testing_support::Arguments arguments{u"view", u"-r"};
      const int status = runProgram(arguments.argc(), arguments.argv());
      EXPECT_EQ(status, c.err.empty() ? 0 : 1);
      EXPECT_EQ(fake::serviceRequests(), c.requests);
      EXPECT_EQ(fake::errors(), c.err);
      EXPECT_EQ(fake::serviceState(), c.endState);
      ASSERT_EQ(fake::eventCount(), before + 1);
      const fake::Event& logged = fake::event(before);
      EXPECT_EQ(logged.id, c.err.empty() ? kEventRestarted : kEventRestartFailed);
      if (!c.err.empty()) {
        EXPECT_EQ(std::u16string(logged.strings[1]) + u"\n", c.err);
      }
      EXPECT_TRUE(fake::endedByConsoleEvent());
      EXPECT_FALSE(fake::endedDuringHold()) << "the run let go of its lock first";
      EXPECT_EQ(fake::eventsWhenEnded(), before + 1) << "the event was written before the end";
      EXPECT_NE(fake::output().find(u"Proxy type: "), std::u16string_view::npos)
          << "what view printed arrived before the end";
      EXPECT_LE(fake::now(), 100u + platform::kConsoleEndHoldMilliseconds);
    }
  }
}

// In a service's window station (the system account's, a scheduled task's)
// any user's logoff reaches the run, and Windows' default handler for a
// service's process lets it run on: the hold passes the logoff on, marks no
// end, and the restart goes on to its end. A close there is still the end.
TEST_F(ServiceControlTest, ALogoffInAServicesStationIsPassedOn) {
  struct Case {
    const char* name;
    uint64_t at;
    bool outsideStart;  // another party's start is pending when the restart begins
  };
  const Case cases[] = {
      {"while stopping", 100, false},
      {"while starting", 1600, false},
      {"before the stop, while another party's start is waited for", 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::runInServiceStation();
    const size_t before = storedThenServiceReady(c.outsideStart ? 2000 : 0, 1500, 400);
    fake::sendConsoleEventAt(c.at, platform::kCtrlLogoffEvent);
    const testing_support::Arguments arguments{u"view", u"-r"};
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
    EXPECT_EQ(fake::errors(), u"");
    EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
    EXPECT_EQ(fake::serviceState(), kServiceRunning);
    EXPECT_EQ(fake::consoleEventsPassedOn(), 1);
    EXPECT_FALSE(fake::endedByConsoleEvent());
    uint64_t deadline = 0;
    EXPECT_FALSE(platform::consoleEndDeadline(&deadline)) << "no end was marked";
    ASSERT_EQ(fake::eventCount(), before + 1);
    EXPECT_EQ(fake::event(before).id, kEventRestarted);
  }

  fake::reset();
  fake::runInServiceStation();
  fake::setServiceState(kServiceRunning);
  fake::setStopBehaviour(0, 60000, kServiceStopped);
  fake::sendConsoleEventAt(100, platform::kCtrlCloseEvent);
  const testing_support::Arguments arguments{u"direct", u"-r"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), kExitFailure);
  EXPECT_EQ(fake::consoleEventsPassedOn(), 0);
  EXPECT_TRUE(fake::endedByConsoleEvent());
}

// A stop or start request that is still with the service when the close
// comes is waited for only as long as leaves time for the message and event
// 301; the process then ends without waiting for it.
TEST_F(ServiceControlTest, ARequestThatOutlastsTheConsolesEnd) {
  struct Case {
    const char* name;
    unsigned stopCall, startCall;
    std::u16string err;
  };
  const Case cases[] = {
      {"a stop request whose handler does not return", 20000, 0,
       u"Error: the console was closed while kuvoservice was stopping; the restart was "
       u"interrupted, and the next -r starts the service\n"},
      {"a start request that waits for the first status", 0, 20000,
       u"Error: the console was closed while kuvoservice was starting; the service manager "
       u"carries the start on\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    const testing_support::Arguments store{u"direct"};
    ASSERT_EQ(runProgram(store.argc(), store.argv()), 0);
    const size_t before = fake::eventCount();
    fake::setServiceState(kServiceRunning);
    fake::setRequestCallTimes(c.stopCall, c.startCall);
    fake::sendConsoleEventAt(100, platform::kCtrlCloseEvent);
    const testing_support::Arguments arguments{u"view", u"-r"};
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), kExitFailure);
    EXPECT_EQ(fake::errors(), c.err);
    ASSERT_EQ(fake::eventCount(), before + 1);
    EXPECT_EQ(fake::event(before).id, kEventRestartFailed);
    EXPECT_EQ(std::u16string(fake::event(before).strings[1]) + u"\n", c.err);
    EXPECT_EQ(fake::eventsWhenEnded(), before + 1) << "the event was written before the end";
    EXPECT_FALSE(fake::endedDuringHold()) << "the restart lock was let go";
    EXPECT_LE(fake::now(), 100u + platform::kConsoleEndHoldMilliseconds);
    EXPECT_TRUE(platform::serviceCallsOutstanding());
  }
}

// The hold has one deadline, the first end event's: a second one (a logoff
// after the close) neither ends the process at once nor gives it more time.
TEST_F(ServiceControlTest, ASecondEndEventKeepsTheFirstDeadline) {
  const testing_support::Arguments store{u"direct"};
  ASSERT_EQ(runProgram(store.argc(), store.argv()), 0);
  fake::setServiceState(kServiceRunning);
  fake::setStopBehaviour(0, 60000, kServiceStopped);
  fake::sendConsoleEventAt(100, platform::kCtrlCloseEvent);
  fake::sendConsoleEventAt(2000, platform::kCtrlLogoffEvent);
  const testing_support::Arguments arguments{u"view", u"-r"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), kExitFailure);
  EXPECT_EQ(fake::errors(),
            u"Error: the console was closed while kuvoservice was stopping; the restart was "
            u"interrupted, and the next -r starts the service\n");
  EXPECT_TRUE(fake::endedByConsoleEvent());
  EXPECT_EQ(fake::eventsWhenEnded(), 2u) << "the store's and the restart's events first";
  EXPECT_GE(fake::now(), 100u + platform::kConsoleEndHoldMilliseconds -
                             platform::kConsoleEndMarginMilliseconds);
  EXPECT_LE(fake::now(), 100u + platform::kConsoleEndHoldMilliseconds);
}

// A store the console's close comes in the middle of ends only once its
// event is written.
TEST_F(ServiceControlTest, TheConsolesEndWaitsForTheStoresEvent) {
  fake::setRegistryWriteMilliseconds(100);
  fake::sendConsoleEventAt(150, platform::kCtrlCloseEvent);
  const testing_support::Arguments arguments{u"manual", u"http://p:1", u"-b", u"*.corp"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
  ASSERT_EQ(fake::eventCount(), 1u);
  EXPECT_EQ(fake::event(0).id, kEventConfigChanged);
  EXPECT_TRUE(fake::endedByConsoleEvent());
  EXPECT_EQ(fake::eventsWhenEnded(), 1u);
}

// A lock's name that another account took first (an object of another kind,
// or a mutex not owned by SYSTEM or the Administrators) is refused at once:
// nothing stored or restarted, the message names what was found, exit 1,
// event 300 or 301. An abandoned lock is taken, and told in event 200.
TEST_F(ServiceControlTest, LocksNoOtherAccountCanHold) {
  struct Case {
    const char* name;
    bool restartLock;
    bool notAMutex;
    const char16_t* owner;
    std::u16string err;
  };
  const Case cases[] = {
      {"a mutex of the Users group", false, false, u"BUILTIN\\Users",
       u"Error: Global\\KUVOProxyConfig exists but is not kuvoproxy's lock: a mutex owned by "
       u"BUILTIN\\Users; nothing was stored\n"},
      {"an event", false, true, nullptr,
       u"Error: Global\\KUVOProxyConfig exists but is not kuvoproxy's lock: an object of another "
       u"kind; nothing was stored\n"},
      {"an owner that cannot be read", false, false, nullptr,
       u"Error: Global\\KUVOProxyConfig exists but is not kuvoproxy's lock: a mutex whose owner "
       u"cannot be read; nothing was stored\n"},
      {"the restart lock", true, false, u"MACHINE\\guest",
       u"Error: Global\\KUVOProxyRestart exists but is not kuvoproxy's lock: a mutex owned by "
       u"MACHINE\\guest; kuvoservice was not restarted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    fake::squatLock(c.restartLock, c.notAMutex, c.owner);
    const testing_support::Arguments arguments{u"manual", u"http://p:1", u"-r"};
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 1);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(fake::serviceRequests(), u"");
    EXPECT_EQ(fake::findValue(u"ProxyUrl") != nullptr, c.restartLock) << "stored only past the config lock";
    EXPECT_EQ(fake::lastLockTimeout(), kConfigLockWaitMilliseconds);
    EXPECT_EQ(fake::now(), 0u) << "refused at once";
    ASSERT_EQ(fake::eventCount(), c.restartLock ? 2u : 1u);
    const fake::Event& last = fake::event(fake::eventCount() - 1);
    EXPECT_EQ(last.id, c.restartLock ? kEventRestartFailed : kEventStoreFailed);
    EXPECT_EQ(std::u16string(last.strings[1]) + u"\n", c.err);
  }

  // A run that stores nothing says so: view and -check read nothing.
  for (const std::vector<std::u16string>& words :
       {std::vector<std::u16string>{u"view"}, std::vector<std::u16string>{u"direct", u"-check"}}) {
    SCOPED_TRACE(testing_support::narrow(words[0]));
    fake::reset();
    fake::squatLock(false, false, u"BUILTIN\\Users");
    const testing_support::Arguments arguments(words);
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), kExitFailure);
    EXPECT_EQ(fake::errors(), u"Error: Global\\KUVOProxyConfig exists but is not kuvoproxy's lock: a "
                              u"mutex owned by BUILTIN\\Users; the configuration was not read\n");
    EXPECT_EQ(fake::output(), u"");
    EXPECT_EQ(fake::eventCount(), 0u);
  }

  for (bool restartLock : {false, true}) {
    SCOPED_TRACE(restartLock ? "the restart lock abandoned" : "the configuration lock abandoned");
    fake::reset();
    fake::setServiceState(kServiceRunning);
    fake::abandonLock(restartLock);
    const testing_support::Arguments arguments{u"manual", u"http://p:1", u"-r"};
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0) << "the run's outcome as ever";
    EXPECT_EQ(fake::errors(), u"");
    EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
    ASSERT_EQ(fake::eventCount(), 3u);
    const fake::Event& warning = fake::event(restartLock ? 1 : 0);
    EXPECT_EQ(warning.id, kEventWarning);
    EXPECT_EQ(std::u16string(warning.strings[1]),
              restartLock ? u"Warning: the restart lock was abandoned by a kuvoproxy run that "
                            u"ended while it held it; that run's restart may not have finished"
                          : u"Warning: the configuration lock was abandoned by a kuvoproxy run "
                            u"that ended while it held it; that run's store may not have finished "
                            u"or been put back");
    EXPECT_EQ(std::u16string(warning.strings[2]),
              u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://p:1\"}");
  }
}

// The events are held from the moment the configuration lock is taken: a
// run interrupted there still stores the whole configuration.
TEST_F(ServiceControlTest, CtrlCIsHeldThroughTheStore) {
  fake::setRegistryWriteMilliseconds(10);
  fake::sendConsoleEventAt(15, platform::kCtrlCEvent);  // after ConfigVersion and ConfigType
  const testing_support::Arguments arguments{u"manual", u"http://p:1", u"-b", u"*.corp"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
  EXPECT_FALSE(fake::endedByConsoleEvent());
  EXPECT_NE(fake::findValue(u"ProxyBypass"), nullptr);
}

// Does the service run what the key holds? Only when it runs, in a process
// of its own, created after the key's last write; the safe side (a restart)
// whenever something cannot be read.
TEST_F(ServiceControlTest, LooksWhetherTheServiceRunsTheStoredConfiguration) {
  constexpr long kAccessDenied = 5;
  const unsigned char version[] = {1, 0, 0, 0};
  const auto writeKey = [&version] {
    fake::plantValue(u"ConfigVersion", platform::kRegDword, version, 4);
  };
  struct Case {
    const char* name;
    void (*prepare)();
    ServiceLoad load;
  };
  const Case cases[] = {
      {"stopped", [] {}, ServiceLoad::kStopped},
      {"stopped and disabled", [] { fake::setStartType(platform::kServiceDisabled); },
       ServiceLoad::kStoppedAndDisabled},
      {"starting", [] { fake::beginOutsideStart(5000); }, ServiceLoad::kStarting},
      {"stopping", [] { fake::setServiceState(kServiceRunning); fake::beginOutsideStop(5000); },
       ServiceLoad::kStopping},
      {"paused", [] { fake::setServiceState(platform::kServicePaused); }, ServiceLoad::kPaused},
      {"pausing", [] { fake::setServiceState(platform::kServicePausePending); },
       ServiceLoad::kPaused},
      {"continuing", [] { fake::setServiceState(platform::kServiceContinuePending); },
       ServiceLoad::kPaused},
      {"running in a shared process",
       [] { fake::setServiceState(kServiceRunning); fake::setServiceType(0x20); },
       ServiceLoad::kSharedProcess},
      {"running, started after the key's last write", [] { fake::setServiceState(kServiceRunning); },
       ServiceLoad::kRunsStoredConfig},
      {"running and disabled, started after the key's last write",
       [] { fake::setServiceState(kServiceRunning); fake::setStartType(platform::kServiceDisabled); },
       ServiceLoad::kRunsStoredConfig},
      {"its process created as the key was written",
       [] {
         fake::setServiceState(kServiceRunning);
         fake::setServiceProcessCreationTime(fake::keyWriteTime());
       },
       ServiceLoad::kOlderConfig},
      {"its process created before the key was written",
       [] {
         fake::setServiceState(kServiceRunning);
         fake::setServiceProcessCreationTime(fake::keyWriteTime() - 1);
       },
       ServiceLoad::kOlderConfig},
      {"its process cannot be opened",
       [] { fake::setServiceState(kServiceRunning); fake::failProcessOpen(kAccessDenied); },
       ServiceLoad::kUnreadable},
      {"the key's write time cannot be read",
       [] { fake::setServiceState(kServiceRunning); fake::failKeyWriteTime(kAccessDenied); },
       ServiceLoad::kUnreadable},
      {"the key is absent", [] { fake::setServiceState(kServiceRunning); fake::setKeyPresent(false); },
       ServiceLoad::kUnreadable},
      {"the service cannot be queried",
       [] { fake::failServiceOpen(platform::kServiceQueryConfig, kAccessDenied); },
       ServiceLoad::kUnreadable},
      // The service's process ends and a newer one takes its id: its times
      // would say "newer than the key".
      {"its process id taken by another process",
       [] { fake::setServiceState(kServiceRunning); fake::reuseProcessIdAfterNextQuery(); },
       ServiceLoad::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    writeKey();
    c.prepare();
    EXPECT_EQ(lookAtServiceLoad(), c.load);
    EXPECT_EQ(fake::serviceRequests(), u"") << "a look asks nothing of the service";
    EXPECT_EQ(fake::valueChangeCount(), 0) << "and writes nothing";
    EXPECT_EQ(fake::serviceOpenCount(), fake::serviceCloseCount());
    EXPECT_EQ(fake::processOpenCount(), fake::processCloseCount());
    EXPECT_EQ(fake::openCount(), fake::closeCount());
    EXPECT_EQ(fake::invalidHandleUses(), 0);
    EXPECT_EQ(fake::sleepCount(), 0) << "and waits for nothing";
  }
}

// After a restart of the tool's own the service runs what the key holds;
// after one it gave up on, it does not.
TEST_F(ServiceControlTest, ARestartMakesTheServiceRunTheStoredConfiguration) {
  fake::setServiceState(kServiceRunning);
  fake::plantValue(u"ConfigType", platform::kRegSz, u"direct", 14);
  ASSERT_EQ(lookAtServiceLoad(), ServiceLoad::kOlderConfig);
  EXPECT_TRUE(restartService());
  EXPECT_EQ(lookAtServiceLoad(), ServiceLoad::kRunsStoredConfig);

  fake::plantValue(u"ConfigType", platform::kRegSz, u"none", 10);
  fake::setStopBehaviour(1052, 0, kServiceStopped);
  EXPECT_FALSE(restartService());
  EXPECT_EQ(lookAtServiceLoad(), ServiceLoad::kOlderConfig);
}

}  // namespace
}  // namespace kuvo
