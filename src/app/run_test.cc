/*
 * Drives whole runs of the tool through runProgram, and the store step alone through
 * storeOrCompare, against a fake machine that stands in for the service, the registry key, the two
 * locks, the browser settings and the output streams. A test prepares that machine, makes the run,
 * then reads back the exit status, the two outputs, the stop and start requests and the counters
 * of the fake. The fake's state is shared by the whole program, so loops reset it before preparing
 * a case, and the prepare step has to come after the reset. The first test walks a table of single
 * runs; the later ones pin what a table row cannot show, such as how often a lock is taken and
 * whether -check and -ifchanged agree.
 */
#include "app/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kuvo {
namespace {

using platform::kServiceRunning;
using platform::Stream;
using platform::kServiceStopped;
using testing_support::Arguments;
using testing_support::textOfLength;
using testing_support::usageText;

// Planted as the answer to an open of the service, for the query or for the control right. The
// value 1053 below is planted as the answer to the start and so shows up again in the expected
// text "start=1053 ".
constexpr long kAccessDenied = 5;
constexpr long kServiceRequestTimeout = 1053;

// One row of the table: a machine, a command line and what must be seen afterwards. Rows are
// filled by position, so a new field goes at the end or into every row.
struct Case {
  const char* name;
  std::vector<std::u16string> arguments;
  // A plain function pointer, so a lambda in the table must capture nothing; what it needs has to
  // be at namespace scope. It runs after fake::reset().
  void (*prepare)();
  int exitStatus;
  std::u16string out;
  std::u16string err;
  std::u16string requests;    // the stop and start requests with their answers
  const char16_t* configType;  // what ConfigType holds afterwards, or null
};

// Leaves the machine as reset makes it, which the rows using this rely on: the service is
// installed but stopped, and the key is there without a configuration. Hence "direct -r" expects
// only "start=0 " and no stop.
void nothing() {}
void running() { fake::setServiceState(kServiceRunning); }
void notInstalled() { fake::setServiceMissing(); }
// Refuses the right that the installed check asks for, so the run ends with -1 and the same
// message as for a missing service.
void queryDenied() { fake::failServiceOpen(platform::kServiceQueryStatus, kAccessDenied); }
// Refuses only the open that asks for the stop right. The installed check still passes, so the
// configuration is stored and the run fails later, at the restart, with exit status 1.
void controlDenied() {
  running();
  fake::failServiceOpen(platform::kServiceStop, kAccessDenied);
}
// Makes the store step fail while the service stays usable, which shows that a failed write does
// not keep -r from starting the service.
void keyAbsent() { fake::setKeyPresent(false); }
// Fails one value of the write and not the rest: the run warns and exits with 1, but ConfigType is
// still stored.
void bypassWriteFails() { fake::failSetValue(u"ProxyBypass"); }
// Plants a version of 1 as four little-endian bytes, then two strings. The sizes are in bytes and
// sizeof counts the terminator, so "manual" is 7 units of 2 bytes, 14 in all. The terminator
// matters because the Cases test reads ConfigType back up to it.
void storedManual() {
  const unsigned char version[] = {1, 0, 0, 0};
  fake::plantValue(u"ConfigVersion", platform::kRegDword, version, 4);
  const char16_t type[] = u"manual";
  fake::plantValue(u"ConfigType", platform::kRegSz, type, sizeof type);
  const char16_t url[] = u"http://p:8080";
  fake::plantValue(u"ProxyUrl", platform::kRegSz, url, sizeof url);
}
// The false makes the query itself fail, unlike a browser that answers with no proxy set. The run
// then ends with -1 and stores nothing.
void browserQueryFails() { fake::setBrowserConfig(false, 0, nullptr, nullptr, nullptr); }
void browserManual() { fake::setBrowserConfig(true, 0, nullptr, u"p:3128", u"<local>"); }
// Too long for the -b option and for the browser import alike, so one string serves both warnings.
// It must stay above kCases, which copies it while the file's globals are initialized in order of
// definition. Being a global also keeps the pointer from c_str() valid for as long as the fake may
// use it.
const std::u16string kBypass260 = textOfLength(260);
void browserLongBypass() {
  fake::setBrowserConfig(true, 0, nullptr, u"p:3128", kBypass260.c_str());
}

// What `manual http://p:8080 -b *.corp` stores, with a leftover script.
void storedAsAsked() {
  // The leftover script must not count as a difference: a manual configuration does not use it,
  // and the -check rows on this machine say nothing about Autoscript. The service is set running
  // last, after the values are planted, so that it counts as started with what the key holds; the
  // -r -check and -r -ifchanged tests build on that.
  storedManual();
  const char16_t bypass[] = u"*.corp";
  fake::plantValue(u"ProxyBypass", platform::kRegSz, bypass, sizeof bypass);
  const char16_t script[] = u"http://left/over.pac";
  fake::plantValue(u"Autoscript", platform::kRegSz, script, sizeof script);
  running();
}

// Expected for a missing service and also when the service manager refuses the query.
const std::u16string kNotInstalled = u"QEZ HRN is not installed\n";
// Shared by three outcomes of a start: refused at once, accepted but ending stopped, and still
// pending when the 30 s wait is over.
const std::u16string kStartFailed = u"Error: fail to start kuvoservice\n";
const std::u16string kShownManual = u"Proxy type: manual\n\tURL: http://p:8080\n";

const std::u16string kNoKey = u"Error: Count not find proxy information in registry\n";

// The rows also fix the order of the steps. Refused arguments and a missing service end the run
// with -1 before anything is stored. A failed write still lets the restart run, but a
// configuration lock that cannot be had ends the run without one. Times are chosen on both sides
// of a limit: a restart lock held for 300000 ms is waited out, one held for 661000 ms outlasts the
// 660000 ms wait; the configuration lock is waited out at 2000 ms and given up at 61000 ms, past
// its 60000 ms.
const Case kCases[] = {
    {"no argument", {}, nothing, -1, usageText(), u"", u"", nullptr},
    {"refused arguments", {u"manual"}, nothing, -1, usageText(),
     u"proxy url required for manual proxy type\n", u"", nullptr},
    {"direct", {u"direct"}, nothing, 0, u"", u"", u"", u"direct"},
    {"manual, bypass and restart", {u"manual", u"http://p:8080", u"-b", u"*.corp", u"-r"}, running,
     0, u"", u"", u"stop=0 start=0 ", u"manual"},
    {"not installed", {u"direct", u"-r"}, notInstalled, -1, u"", kNotInstalled, u"", nullptr},
    {"view while not installed", {u"view"}, notInstalled, -1, u"", kNotInstalled, u"", nullptr},
    {"service manager refuses the query", {u"none"}, queryDenied, -1, u"", kNotInstalled, u"",
     nullptr},
    {"view with restart", {u"view", u"-r"}, [] { storedManual(); running(); }, 0, kShownManual, u"",
     u"stop=0 start=0 ", u"manual"},
    {"view of nothing stored", {u"view"}, nothing, 1, u"",
     u"Fail to query proxy info in registry\n", u"", nullptr},
    {"store fails, restart still runs", {u"manual", u"http://p", u"-r"}, keyAbsent, 1, u"",
     u"Error: cannot write proxy info into registry key\n", u"start=0 ", nullptr},
    {"store warns", {u"manual", u"http://p", u"-b", u"*.corp"}, bypassWriteFails, 1, u"",
     u"Warning: fail to update proxy bypass\n", u"", u"manual"},
    {"parse warning", {u"direct", u"-b", kBypass260}, nothing, 1, u"",
     u"Too long proxy bypass, ignored!", u"", u"direct"},
    {"browser import warning", {u"useie"}, browserLongBypass, 1, u"",
     u"Warning: Too long proxy bypass info\n", u"", u"manual"},
    {"restart of a stopped service", {u"direct", u"-r"}, nothing, 0, u"", u"",
     u"start=0 ", u"direct"},
    {"start refused", {u"direct", u"-r"},
     [] { fake::setStartBehaviour(kServiceRequestTimeout, 0, kServiceStopped); }, 1, u"",
     kStartFailed, u"start=1053 ", u"direct"},
    {"start accepted, then stopped", {u"direct", u"-r"},
     [] { fake::setStartBehaviour(0, 300, kServiceStopped); }, 1, u"", kStartFailed,
     u"start=0 ", u"direct"},
    {"start still pending after 30 s", {u"direct", u"-r"},
     [] { fake::setStartBehaviour(0, 45000, kServiceRunning); }, 1, u"", kStartFailed,
     u"start=0 ", u"direct"},
    {"stop accepted, service still running", {u"direct", u"-r"},
     [] { running(); fake::setStopBehaviour(0, 0, kServiceRunning); }, 1, u"",
     testing_support::kStopGivenUp, u"stop=0 ",
     u"direct"},
    {"stop taken, reported 50 ms later", {u"direct", u"-r"},
     [] { running(); fake::setStopLag(50); }, 0, u"", u"", u"stop=0 start=0 ", u"direct"},
    {"stop taken, not reported within 30 s", {u"direct", u"-r"},
     [] { running(); fake::setStopLag(45000); }, 1, u"",
     testing_support::kStopGivenUp, u"stop=0 ",
     u"direct"},
    {"stop not accepted by a running service", {u"direct", u"-r"},
     [] { running(); fake::setStopBehaviour(1061, 0, kServiceStopped); }, 1, u"",
     u"Error: kuvoservice refused to stop (error 1061); it still runs and was not restarted\n",
     u"stop=1061 ", u"direct"},
    {"stop refused: dependent services run", {u"direct", u"-r"},
     [] { running(); fake::setStopBehaviour(1051, 0, kServiceStopped); }, 1, u"",
     u"Error: kuvoservice refused to stop (error 1051); it still runs and was not restarted\n",
     u"stop=1051 ", u"direct"},
    {"no right to stop or start", {u"direct", u"-r"}, controlDenied, 1, u"",
     u"Error: cannot control kuvoservice; it was not restarted\n", u"", u"direct"},
    {"another party's stop pending", {u"direct", u"-r"}, [] { fake::beginOutsideStop(1500); }, 0,
     u"", u"", u"start=0 ", u"direct"},
    {"another party's start pending", {u"direct", u"-r"}, [] { fake::beginOutsideStart(1500); },
     0, u"", u"", u"stop=0 start=0 ", u"direct"},
    {"disabled", {u"direct", u"-r"}, [] { running(); fake::setStartType(platform::kServiceDisabled); },
     1, u"", u"Error: kuvoservice is disabled; it was not restarted\n", u"", u"direct"},
    {"restart lock held by another run for 5 minutes", {u"direct", u"-r"},
     [] { running(); fake::holdRestartLockElsewhere(300000); }, 0, u"", u"", u"stop=0 start=0 ",
     u"direct"},
    {"restart lock held past 11 minutes", {u"direct", u"-r"},
     [] { running(); fake::holdRestartLockElsewhere(661000); }, 1, u"",
     u"Error: another kuvoproxy run is still restarting kuvoservice; it was not restarted\n", u"",
     u"direct"},
    {"restart lock cannot be had", {u"direct", u"-r"},
     [] { running(); fake::failRestartLock(true); }, 1, u"",
     u"Error: cannot take the restart lock; kuvoservice was not restarted\n", u"", u"direct"},
    {"lock held by another run for 2 s", {u"direct", u"-r"},
     [] { fake::holdLockElsewhere(2000); }, 0, u"", u"", u"start=0 ", u"direct"},
    {"lock held past 60 s", {u"direct", u"-r"}, [] { fake::holdLockElsewhere(61000); }, 1, u"",
     u"Error: another kuvoproxy run is still in progress\n", u"", nullptr},
    {"lock cannot be had", {u"view", u"-r"}, [] { storedManual(); fake::failLock(true); }, 1, u"",
     u"Error: cannot take the configuration lock\n", u"", u"manual"},
    {"useie as the system account", {u"useie", u"-r"},
     [] { browserManual(); fake::setLocalSystem(true); }, -1, u"",
     u"Error: useie reads the browser settings of the account that runs it; run it from the "
     u"user's own session\n",
     u"", nullptr},
    {"useie while not installed", {u"useie"}, [] { browserManual(); notInstalled(); }, -1, u"",
     kNotInstalled, u"", nullptr},
    {"useie query fails", {u"useie", u"-r"}, browserQueryFails, -1, u"",
     u"Fail to get ie proxy configure\n", u"", nullptr},
    {"useie manual", {u"useie"}, browserManual, 0, u"", u"", u"", u"manual"},
    {"view, standard output fails", {u"view"},
     [] { storedManual(); fake::failWrites(Stream::kOut); }, 1, u"", u"", u"", u"manual"},
    {"direct, standard output fails", {u"direct"}, [] { fake::failWrites(Stream::kOut); }, 0, u"",
     u"", u"", u"direct"},
    {"warning, standard error fails", {u"direct", u"-b", kBypass260},
     [] { fake::failWrites(Stream::kErr); }, 1, u"", u"", u"", u"direct"},

    // -check compares and touches nothing, whatever else is asked.
    {"check, stored as asked", {u"manual", u"http://p:8080", u"-b", u"*.corp", u"-c", u"-r", u"-i"},
     storedAsAsked, 0, u"", u"", u"", u"manual"},
    {"check, differs", {u"m", u"http://p:8080", u"-r", u"-check"}, storedAsAsked, 2,
     u"ProxyBypass: is \"*.corp\", would be absent\n", u"", u"", u"manual"},
    {"check, nothing stored", {u"direct", u"-c"}, nothing, 2,
     u"ConfigVersion: is absent, would be 1\nConfigType: is absent, would be \"direct\"\n", u"",
     u"", nullptr},
    {"check, key absent", {u"direct", u"-c", u"-r"}, keyAbsent, 1, u"", kNoKey, u"", nullptr},
    {"check with a parse warning", {u"direct", u"-b", kBypass260, u"-c"},
     [] { fake::plantValue(u"ConfigVersion", platform::kRegDword, "\1\0\0\0", 4);
          // The 14 bytes are the six characters of "direct" and the terminator, two bytes each.
          // With both values as asked the comparison alone would give 0, so the expected 1 comes
          // from the parse warning.
          fake::plantValue(u"ConfigType", platform::kRegSz, u"direct", 14); },
     1, u"", u"Too long proxy bypass, ignored!", u"", u"direct"},
    {"check, standard output fails", {u"direct", u"-c"}, [] { fake::failWrites(Stream::kOut); },
     1, u"", u"", u"", nullptr},
    {"check of useie", {u"useie", u"-c"}, [] { browserManual(); storedAsAsked(); }, 2,
     u"ProxyUrl: is \"http://p:8080\", would be \"p:3128\"\n"
     u"ProxyBypass: is \"*.corp\", would be \"<local>\"\n",
     u"", u"", u"manual"},
    {"check with view shows", {u"view", u"-c"}, storedManual, 0, kShownManual, u"", u"",
     u"manual"},

    // -ifchanged writes and restarts only when something differs.
    {"ifchanged, stored as asked", {u"m", u"http://p:8080", u"-b", u"*.corp", u"-r", u"-if"},
     storedAsAsked, 0, u"Proxy configuration unchanged\n", u"", u"", u"manual"},
    {"ifchanged, differs", {u"direct", u"-r", u"-if"}, storedAsAsked, 0, u"", u"",
     u"stop=0 start=0 ", u"direct"},
    {"ifchanged, key absent", {u"direct", u"-r", u"-if"}, keyAbsent, 1, u"",
     u"Error: cannot write proxy info into registry key\n", u"start=0 ", nullptr},
    {"ifchanged with view shows and restarts", {u"view", u"-if", u"-r"},
     [] { storedManual(); running(); }, 0, kShownManual, u"", u"stop=0 start=0 ", u"manual"},

    // -json changes only what view prints.
    {"view as JSON", {u"view", u"-j"}, storedManual, 0,
     u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://p:8080\"}\n", u"", u"", u"manual"},
    {"view as JSON fails", {u"view", u"-json"}, nothing, 1, u"",
     u"Fail to query proxy info in registry\n", u"", nullptr},
    {"JSON with direct", {u"direct", u"-json"}, nothing, 0, u"", u"", u"", u"direct"},
};

// Tests that make a single run do not call fake::reset() themselves, so they depend on this
// fixture for a fresh machine.
class RunProgramTest : public testing_support::FakeMachineTest {};

// Checks every row for its own results and then for rules that hold whatever the outcome: handles
// closed, locks released, nothing printed while a lock is held. These rules matter most in the
// failing rows, where an early return could skip a release.
TEST_F(RunProgramTest, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears values, planted failures and counters of the row before; without it a failure such as
    // a refused open would carry over into the next row.
    fake::reset();
    c.prepare();
    const Arguments arguments(c.arguments);
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), c.exitStatus);
    EXPECT_EQ(fake::output(), c.out);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(fake::serviceRequests(), c.requests);
    const fake::RegistryValue* type = fake::findValue(u"ConfigType");
    // Null means the value must be absent, not empty: the run neither stored a type nor found one
    // planted.
    if (c.configType == nullptr) {
      EXPECT_EQ(type, nullptr);
    } else {
      // Must be an ASSERT, since the next line dereferences the pointer. A failure here ends the
      // whole test, so the rows after it are not run.
      ASSERT_NE(type, nullptr);
      // Reads up to the terminator and ignores the stored size, so a value without a terminator
      // would be read past its end.
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(type->data)), c.configType);
    }
    EXPECT_EQ(fake::openCount(), fake::closeCount());
    EXPECT_EQ(fake::serviceOpenCount(), fake::serviceCloseCount());
    EXPECT_EQ(fake::invalidHandleUses(), 0);
    EXPECT_EQ(fake::callsWithoutLock(), 0) << "the store and the restart run under their locks";
    EXPECT_EQ(fake::bothLocksHeldCount(), 0);
    EXPECT_EQ(fake::writesUnderLockCount(), 0) << "nothing is written while a lock is held";
    EXPECT_FALSE(fake::lockHeld()) << "the locks are released before the end";
    EXPECT_FALSE(fake::consoleHandlerInstalled());
  }
}

// A run that finds the machine as asked changes nothing: no value is set or
// removed and the service is not asked for anything.
TEST_F(RunProgramTest, MatchingRunsChangeNothing) {
  // The machine holds the bypass *.corp. The second run leaves the bypass out, so its -check finds
  // a difference, yet it must change nothing either.
  const std::vector<std::u16string> cases[] = {
      {u"manual", u"http://p:8080", u"-b", u"*.corp", u"-check", u"-r"},
      {u"manual", u"http://p:8080", u"-check"},
      {u"manual", u"http://p:8080", u"-b", u"*.corp", u"-r", u"-ifchanged"},
  };
  for (const std::vector<std::u16string>& c : cases) {
    // The argument counts 6, 3 and 7 differ, so the number alone tells which run failed.
    SCOPED_TRACE(c.size());
    fake::reset();
    storedAsAsked();
    const Arguments arguments(c);
    // The exit status is left out on purpose of this test: it is 2 for the run that differs and is
    // covered by the table.
    runProgram(arguments.argc(), arguments.argv());
    EXPECT_EQ(fake::valueChangeCount(), 0);
    EXPECT_EQ(fake::serviceRequests(), u"");
    EXPECT_EQ(fake::serviceState(), kServiceRunning);
  }
}

// The comparison and the write it decides on share one hold of the lock, so
// no other run's write can come between them.
TEST_F(RunProgramTest, IfChangedComparesAndWritesUnderOneHoldOfTheLock) {
  // The key holds manual and the run asks for direct, so the comparison finds a difference and the
  // write has to follow in the same run.
  storedAsAsked();
  const Arguments arguments{u"direct", u"-ifchanged"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
  EXPECT_EQ(fake::lockTakeCount(), 1);
  EXPECT_EQ(fake::openCount(), 3) << "one open to compare, one to write, one to read the result";
  EXPECT_EQ(fake::callsWithoutLock(), 0);
}

// The installed check comes before the store step, so even view opens no key. A timeout of 0 is
// what the fake reports when no run has asked for the lock.
TEST_F(RunProgramTest, NotInstalledTouchesNeitherRegistryNorLock) {
  notInstalled();
  const Arguments arguments{u"view"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), -1);
  EXPECT_EQ(fake::openCount(), 0);
  EXPECT_EQ(fake::lastLockTimeout(), 0u) << "the lock is not asked for";
}

// The expected waits are written as numbers instead of the constants from run.h, so changing a
// constant there fails here and has to be deliberate. Eleven minutes are 11 * 60000 = 660000 ms.
TEST_F(RunProgramTest, LocksAreWaitedForAMinuteAndElevenMinutes) {
  const Arguments arguments{u"direct", u"-r"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
  EXPECT_EQ(fake::lastLockTimeout(), 60000u);
  EXPECT_EQ(fake::lastRestartLockTimeout(), 660000u) << "the 10-minute restart and a margin";
  EXPECT_EQ(fake::lockTakeCount(), 1);
  EXPECT_EQ(fake::restartLockTakeCount(), 1);
  // Sets the counters back so that the zero below speaks for the second run only.
  fake::reset();
  const Arguments noRestart{u"direct"};
  EXPECT_EQ(runProgram(noRestart.argc(), noRestart.argv()), 0);
  EXPECT_EQ(fake::restartLockTakeCount(), 0) << "no restart, no restart lock";
  EXPECT_EQ(fake::lastServiceAccess(), platform::kServiceQueryStatus)
      << "the installed check asks for nothing more than the state";
}

// The refusal must come before the browser is queried and before the service is opened, hence both
// counts are zero.
TEST_F(RunProgramTest, SystemAccountReadsNoBrowserSettings) {
  fake::setLocalSystem(true);
  const Arguments arguments{u"useie"};
  EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), -1);
  EXPECT_EQ(fake::browserQueries(), 0);
  EXPECT_EQ(fake::serviceOpenCount(), 0);
}

// Calls storeOrCompare directly because a useie run does not store its own type: the "useie
// manual" row ends with manual in the key. A type without a store operation gives the message and
// kShown, and must return before the key is opened.
TEST_F(RunProgramTest, TypesWithoutAStoreOperation) {
  for (ProxyType type : {kProxyTypeUseIe, 0, 3, kProxyTypeNoMatch}) {
    SCOPED_TRACE(type);
    fake::reset();
    ProxySettings settings = {};
    settings.type = type;
    StoreRecord record = {};
    EXPECT_EQ(storeOrCompare(settings, &record), StoreOutcome::kShown);
    EXPECT_EQ(fake::errors(), u"Invalid proxy type to set\n");
    EXPECT_EQ(fake::openCount(), 0);
  }
}

// -r -check says whether -r -ifchanged would do anything: the key's values,
// and whether the service runs what the key holds. -r -ifchanged then
// restarts exactly when -r -check ends with 2; without -r neither looks at
// the service.
TEST_F(RunProgramTest, RestartCheckPredictsRestartIfChanged) {
  // The same configuration that storedAsAsked() plants, so a difference arises only where a case's
  // prepare step makes one.
  const std::vector<std::u16string> kAsked = {u"manual", u"http://p:8080", u"-b", u"*.corp"};
  const std::u16string kUnchanged = u"Proxy configuration unchanged\n";
  const std::u16string kRestart = u"stop=0 start=0 ";
  // One prepared machine, tried with two command lines. An empty checkOut stands for exit status 0
  // of -check, and an empty out means that -ifchanged wrote the values and so did not print
  // "unchanged".
  struct LoadCase {
    const char* name;
    void (*prepare)();
    std::u16string checkOut;  // -r -check
    int exitStatus;           // -r -ifchanged
    std::u16string out;
    std::u16string err;
    std::u16string requests;
  };
  // Builds the line -check prints about the service; only the state varies.
  const auto line = [](const char16_t* state) {
    return u"kuvoservice: is " + std::u16string(state) +
           u", would be running the stored configuration\n";
  };
  // The service passes only if it runs in its own process, started strictly later than the key's
  // last write: a start at the same time counts as older, because the order of the two cannot be
  // told. Times that cannot be read count as a difference too. Being disabled is no difference
  // while the service runs, but once stopped it is reported, and the restart then fails.
  const LoadCase cases[] = {
      {"runs the stored configuration", [] {}, u"", 0, kUnchanged, u"", u""},
      {"running, disabled", [] { fake::setStartType(platform::kServiceDisabled); }, u"", 0,
       kUnchanged, u"", u""},
      {"stopped", [] { fake::setServiceState(kServiceStopped); }, line(u"stopped"), 0, kUnchanged,
       u"", u"start=0 "},
      {"stopped and disabled",
       [] {
         fake::setServiceState(kServiceStopped);
         fake::setStartType(platform::kServiceDisabled);
       },
       line(u"stopped and disabled"), 1, kUnchanged,
       u"Error: kuvoservice is disabled; it was not restarted\n", u""},
      {"starting", [] { fake::setServiceState(kServiceStopped); fake::beginOutsideStart(1500); },
       line(u"starting"), 0, kUnchanged, u"", kRestart},
      {"stopping", [] { fake::beginOutsideStop(1500); }, line(u"stopping"), 0, kUnchanged, u"",
       u"start=0 "},
      {"paused", [] { fake::setServiceState(platform::kServicePaused); }, line(u"paused"), 1,
       kUnchanged,
       u"Error: kuvoservice refused to stop (error 1061); it still runs and was not restarted\n",
       u"stop=1061 "},
      {"in a shared process", [] { fake::setServiceType(0x20); },
       line(u"running in a shared process"), 0, kUnchanged, u"", kRestart},
      {"older than the key",
       [] { fake::setServiceProcessCreationTime(fake::keyWriteTime() - 1); },
       line(u"running a configuration older than the key"), 0, kUnchanged, u"", kRestart},
      {"started as the key was written",
       [] { fake::setServiceProcessCreationTime(fake::keyWriteTime()); },
       line(u"running a configuration older than the key"), 0, kUnchanged, u"", kRestart},
      {"older, and it refuses the stop",
       [] {
         // One unit before the key's last write is enough to make the service out of date, so the
         // restart is tried and the refused stop decides the exit status.
         fake::setServiceProcessCreationTime(fake::keyWriteTime() - 1);
         fake::setStopBehaviour(1052, 0, kServiceStopped);
       },
       line(u"running a configuration older than the key"), 1, kUnchanged,
       u"Error: kuvoservice refused to stop (error 1052); it still runs and was not restarted\n",
       u"stop=1052 "},
      {"its times cannot be read", [] { fake::failProcessOpen(5); },
       line(u"in a state that cannot be read"), 0, kUnchanged, u"", kRestart},
      {"values differ, the service runs what the key holds",
       [] {
         // The 16 bytes are the seven characters of "*.other" and the terminator, two bytes each.
         fake::plantValue(u"ProxyBypass", platform::kRegSz, u"*.other", 16);
         // Taking the service through stopped to running after the value is planted makes its
         // start later than the key's last write. The check then names ProxyBypass alone, while
         // -ifchanged still restarts because it writes a new value.
         fake::setServiceState(kServiceStopped);
         running();  // restarted since
       },
       u"ProxyBypass: is \"*.other\", would be \"*.corp\"\n", 0, u"", u"", kRestart},
      {"values differ, the service stopped",
       [] {
         // Here both parts differ, and the expected text fixes their order: values first, then the
         // service.
         fake::plantValue(u"ProxyBypass", platform::kRegSz, u"*.other", 16);
         fake::setServiceState(kServiceStopped);
       },
       u"ProxyBypass: is \"*.other\", would be \"*.corp\"\n" + line(u"stopped"), 0, u"", u"",
       u"start=0 "},
  };
  // Appends to a copy of kAsked, so the options of one run do not pile up in the next.
  const auto run = [&kAsked](std::initializer_list<std::u16string> more) {
    std::vector<std::u16string> arguments = kAsked;
    arguments.insert(arguments.end(), more);
    const Arguments argv(arguments);
    return runProgram(argv.argc(), argv.argv());
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    storedAsAsked();
    c.prepare();
    const int checked = run({u"-r", u"-check"});
    EXPECT_EQ(checked, c.checkOut.empty() ? 0 : 2);
    EXPECT_EQ(fake::output(), c.checkOut);
    EXPECT_EQ(fake::errors(), u"");
    EXPECT_EQ(fake::serviceRequests(), u"");
    EXPECT_EQ(fake::valueChangeCount(), 0);

    // Builds the same machine afresh, so the second run cannot profit from time that passed or
    // state that changed during the check, such as a pending stop that has since ended.
    fake::reset();
    storedAsAsked();
    c.prepare();
    EXPECT_EQ(run({u"-r", u"-ifchanged"}), c.exitStatus);
    EXPECT_EQ(fake::output(), c.out);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(fake::serviceRequests(), c.requests);
    // Compares whether the restart lock was taken, not whether a request was made. The stopped and
    // disabled service shows why: -check gives 2 and the lock is taken once, but no stop or start
    // is sent.
    EXPECT_EQ(fake::restartLockTakeCount() == 1, checked == 2)
        << "-r -ifchanged goes on to the restart exactly when -r -check says 2";
    EXPECT_EQ(fake::valueChangeCount() > 0, c.out.empty()) << "written only when values differ";
    EXPECT_EQ(fake::serviceOpenCount(), fake::serviceCloseCount());
    EXPECT_EQ(fake::processOpenCount(), fake::processCloseCount());
    EXPECT_EQ(fake::callsWithoutLock(), 0);
    EXPECT_EQ(fake::bothLocksHeldCount(), 0);

    // Only cases whose values already match can go on: with a differing value -check would not
    // give 0 here.
    if (!c.out.empty()) {
      // Without -r the service plays no part: the key alone decides.
      fake::reset();
      storedAsAsked();
      c.prepare();
      EXPECT_EQ(run({u"-check"}), 0);
      EXPECT_EQ(run({u"-ifchanged"}), 0);
      // Both runs print to the same output, and a matching -check prints nothing, so the one line
      // comes from -ifchanged.
      EXPECT_EQ(fake::output(), kUnchanged);
      EXPECT_EQ(fake::processOpenCount(), 0);
      EXPECT_EQ(fake::serviceOpenCount(), 2) << "the installed checks alone";
    }
  }
}

// Two remediations at once: the one that waited for the restart lock looks
// again once it has it, and restarts nothing if the other run's restart
// made the service run what the key holds.
TEST_F(RunProgramTest, IfChangedLooksAgainUnderTheRestartLock) {
  // The flag otherRestarts says whether the run holding the restart lock restarts the service
  // before it lets go.
  struct LockCase {
    const char* name;
    std::vector<std::u16string> arguments;
    bool otherRestarts;
    std::u16string out;
    std::u16string requests;
  };
  const std::u16string kUnchanged = u"Proxy configuration unchanged\n";
  // In the rows with direct this run stores first and waits for the restart lock afterwards, so
  // the other run's restart already picks up the new values and none is left to do. The last row
  // drops -ifchanged: the restart was asked for outright and happens regardless.
  const LockCase cases[] = {
      {"unchanged, restarted by the other run", {u"m", u"http://p:8080", u"-b", u"*.corp", u"-r", u"-i"},
       true, kUnchanged, u""},
      {"unchanged, the other run did not restart it",
       {u"m", u"http://p:8080", u"-b", u"*.corp", u"-r", u"-i"}, false, kUnchanged,
       u"stop=0 start=0 "},
      {"stored, then restarted by the other run", {u"direct", u"-r", u"-i"}, true, u"", u""},
      {"stored, the other run did not restart it", {u"direct", u"-r", u"-i"}, false, u"",
       u"stop=0 start=0 "},
      {"without -ifchanged the restart is the run's own", {u"direct", u"-r"}, true, u"",
       u"stop=0 start=0 "},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    storedAsAsked();
    // Makes the service older than the key, so that even the unchanged runs see a reason to
    // restart and go on to wait for the lock.
    fake::setServiceProcessCreationTime(fake::keyWriteTime() - 1);
    // Held for 4000 ms, far below the 660000 ms a run waits, so the run gets the lock in each
    // case.
    fake::holdRestartLockElsewhere(4000, c.otherRestarts);
    const Arguments arguments(c.arguments);
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
    EXPECT_EQ(fake::output(), c.out);
    EXPECT_EQ(fake::errors(), u"");
    EXPECT_EQ(fake::serviceRequests(), c.requests);
    // The lock is taken even where no restart follows, because the second look at the service
    // happens under it.
    EXPECT_EQ(fake::restartLockTakeCount(), 1);
    EXPECT_EQ(fake::serviceState(), kServiceRunning);
  }
}

}  // namespace
}  // namespace kuvo
