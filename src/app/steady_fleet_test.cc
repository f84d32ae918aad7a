// A fleet engine runs -r -check and -r -ifchanged again and again: writes
// into the key that are not the tool's never make the service stale, a
// store that fails leaves the old configuration, and what the events and
// messages say stays true.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/audit.h"
#include "app/run.h"
#include "store/last_store.h"
#include "testing/test_support.h"

namespace kuvo {
namespace {

using platform::kServiceRunning;
using platform::kServiceStopped;
using testing_support::Arguments;

int run(const std::vector<std::u16string>& words) {
  const Arguments arguments(words);
  return runProgram(arguments.argc(), arguments.argv());
}

// Time passes between two runs of the engine.
void later() { platform::sleepMilliseconds(60000); }

// Someone else restarts the service.
void restartedByAnother() {
  fake::setServiceState(kServiceStopped);
  fake::setServiceState(kServiceRunning);
  later();
}

std::u16string text(const char16_t* name) {
  const fake::RegistryValue* value = fake::findValue(name);
  if (value == nullptr) return u"(absent)";
  return std::u16string(reinterpret_cast<const char16_t*>(value->data), value->size / 2 - 1);
}

const std::vector<std::u16string> kManual = {u"manual", u"http://p:8080", u"-b", u"*.corp"};

std::vector<std::u16string> with(std::vector<std::u16string> words, const char16_t* a,
                                 const char16_t* b = nullptr) {
  words.push_back(a);
  if (b != nullptr) words.push_back(b);
  return words;
}

// -r -check is 0 and -r -ifchanged restarts nothing, for `cycles` cycles.
void expectQuiet(int cycles) {
  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE(cycle);
    const std::u16string requests(fake::serviceRequests());
    const size_t events = fake::eventCount();
    EXPECT_EQ(run(with(kManual, u"-r", u"-check")), kExitSuccess);
    EXPECT_EQ(run(with(kManual, u"-r", u"-ifchanged")), kExitSuccess);
    EXPECT_EQ(fake::serviceRequests(), requests) << "restarted";
    EXPECT_EQ(fake::eventCount(), events);
    later();
  }
}

TEST(SteadyFleetTest, TheServicesOwnWritesNeverMakeItStale) {
  const char16_t* const written[] = {u"AuthScheme", u"ServiceCache"};
  for (const char16_t* name : written) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    fake::reset();
    fake::setServiceWriteAfterStart(name, u"negotiate", 200);
    fake::setServiceState(kServiceRunning);
    EXPECT_EQ(run(with(kManual, u"-r")), kExitSuccess);
    later();
    EXPECT_EQ(text(name), u"negotiate") << "the service wrote after its start";
    expectQuiet(3);
    restartedByAnother();
    expectQuiet(2);
    EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ") << "the tool restarted it once";
    EXPECT_EQ(fake::errors(), u"");
  }
}

TEST(SteadyFleetTest, AnOwnedValueChangedBySomeoneElseCostsOneRestart) {
  fake::reset();
  fake::setServiceWriteAfterStart(u"AuthScheme", u"negotiate", 200);
  fake::setServiceState(kServiceRunning);
  EXPECT_EQ(run(with(kManual, u"-r")), kExitSuccess);
  later();
  fake::writeValueAsAnotherParty(u"ProxyUrl", u"http://other:1");
  EXPECT_EQ(run(with(kManual, u"-r", u"-check")), kExitDiffers);
  EXPECT_EQ(run(with(kManual, u"-r", u"-ifchanged")), kExitSuccess);
  EXPECT_EQ(text(u"ProxyUrl"), u"http://p:8080");
  EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 stop=0 start=0 ");
  later();
  expectQuiet(3);
}

// A machine set up by an older version has no record: the key's own write
// time decides, as before, and one restart settles it.
TEST(SteadyFleetTest, WithoutARecordTheKeysTimeDecidesUntilOneRestart) {
  fake::reset();
  fake::setServiceWriteAfterStart(u"AuthScheme", u"negotiate", 200);
  ASSERT_EQ(run(kManual), kExitSuccess);  // stored ...
  fake::setOwnKeyPresent(false);          // ... by a version that kept no record
  fake::setServiceState(kServiceRunning);
  later();
  const Arguments check(with(kManual, u"-r", u"-check"));
  EXPECT_EQ(runProgram(check.argc(), check.argv()), kExitDiffers);
  EXPECT_EQ(run(with(kManual, u"-r", u"-ifchanged")), kExitSuccess);
  EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
  EXPECT_NE(fake::findOwnKeyValue(kLastStoreValue), nullptr) << "the record was made";
  later();
  expectQuiet(3);
}

TEST(SteadyFleetTest, TheRecordIsKeptInTheToolsOwnKey) {
  fake::reset();
  EXPECT_FALSE(fake::ownKeyPresent());
  ASSERT_EQ(run(kManual), kExitSuccess);
  ASSERT_TRUE(fake::ownKeyPresent()) << "made when missing";
  const fake::RegistryValue* record = fake::findOwnKeyValue(kLastStoreValue);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, platform::kRegBinary);
  EXPECT_EQ(record->size, 28u);
  const auto number = [&record](int at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | record->data[at + i];
    return value;
  };
  EXPECT_EQ(number(8, 8), fake::keyWriteTime()) << "the key's time right after the write";
  EXPECT_EQ(number(16, 4), 0u) << "no service process ran";
  EXPECT_EQ(number(20, 8), 0u);
  // A write while the service runs names its process.
  fake::setServiceState(kServiceRunning);
  ASSERT_EQ(run({u"direct"}), kExitSuccess);
  record = fake::findOwnKeyValue(kLastStoreValue);
  EXPECT_EQ(number(16, 4), fake::serviceProcessId());
  EXPECT_EQ(number(20, 8), fake::serviceProcessCreationTime());
  ASSERT_EQ(run(kManual), kExitSuccess);
  fake::setServiceState(kServiceStopped);
  // Finding the key as asked writes nothing, not even the record.
  const int writes = fake::ownKeyWriteCount();
  const int changes = fake::valueChangeCount();
  EXPECT_EQ(run(with(kManual, u"-ifchanged")), kExitSuccess);
  EXPECT_EQ(fake::ownKeyWriteCount(), writes);
  EXPECT_EQ(fake::valueChangeCount(), changes);
  // A record that cannot be written is no failure: the key's time decides.
  fake::reset();
  fake::failOwnKey(true, false);
  EXPECT_EQ(run(kManual), kExitSuccess);
  EXPECT_EQ(fake::errors(), u"");
}

// A run of the engine on a machine that holds what it asks, with the
// service running it, asks the service manager for the state once (the
// look's answer serves the installed check, the installed check's the
// record of a store) and reads each value once for each reading of the key.
TEST(SteadyFleetTest, ASteadyRunAsksTheServiceOnceAndReadsEachValueOnce) {
  struct Case {
    const char* name;
    std::vector<std::u16string> words;
    const char* input;  // for dsc, standard input
    int exit;
    int valueReads;
  };
  const char* const kInstance =
      "{\"configType\":\"manual\",\"proxyUrl\":\"http://p:8080\",\"proxyBypass\":\"*.corp\"}";
  const Case cases[] = {
      // ConfigVersion, ConfigType, ProxyUrl, ProxyBypass.
      {"view", {u"view"}, nullptr, kExitSuccess, 4},
      // ... and AuthScheme, which the write removes.
      {"-check", with(kManual, u"-check"), nullptr, kExitSuccess, 5},
      // ... and the record of the last store, for the look.
      {"-r -check", with(kManual, u"-r", u"-check"), nullptr, kExitSuccess, 6},
      // The five owned values, AuthScheme, the record to settle and the record for the look.
      {"-r -ifchanged", with(kManual, u"-r", u"-ifchanged"), nullptr, kExitSuccess, 8},
      // The check's reading, which the instance is printed from (with Autoscript), and the record.
      {"dsc test", {u"dsc", u"test"}, kInstance, 0, 7},
      // The reading before the write, which finds nothing to write and is printed, the record
      // to settle and the record for the look.
      {"dsc set", {u"dsc", u"set"}, kInstance, 0, 8},
      // A change: the five owned values before the write and after it, and the
      // record, which names the process the installed check saw.
      {"direct", {u"direct"}, nullptr, kExitSuccess, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    ASSERT_EQ(run(with(kManual, u"-r")), kExitSuccess);
    later();
    if (c.input != nullptr) fake::setStandardInput(c.input);
    const int queries = fake::serviceStatusQueryCount();
    const int reads = fake::valueReadCount();
    const size_t errors = fake::errors().size();
    EXPECT_EQ(run(c.words), c.exit);
    EXPECT_EQ(fake::errors().substr(errors), u"");
    EXPECT_EQ(fake::serviceStatusQueryCount() - queries, 1);
    EXPECT_EQ(fake::valueReadCount() - reads, c.valueReads);
    EXPECT_EQ(fake::processOpenCount(), fake::processCloseCount());
  }
}

// The record of a store names the process the installed check saw only
// while it is still the service's: one that ended, its id taken by another
// program's new process, is not named (the service manager, asked again,
// names none).
TEST(SteadyFleetTest, TheRecordNeverNamesAnotherProgramsProcess) {
  fake::reset();
  fake::setServiceState(kServiceRunning);
  ASSERT_EQ(run(kManual), kExitSuccess);
  OwnedState read = {};
  ServiceProcessIdentity named = {};
  ASSERT_TRUE(readLastStore(&read, &named));
  EXPECT_EQ(named.processId, fake::serviceProcessId());
  EXPECT_EQ(named.created, fake::serviceProcessCreationTime());

  fake::reuseProcessIdAfterNextQuery();  // the installed check's
  ASSERT_EQ(run({u"direct"}), kExitSuccess);
  ASSERT_TRUE(readLastStore(&read, &named));
  EXPECT_EQ(named.processId, 0u) << "the service stopped; the id is another program's";
  EXPECT_EQ(fake::processOpenCount(), fake::processCloseCount());
}

// A clock set back between the service's start and the tool's write makes
// the service's process look newer than the write: the record's name of the
// process that ran then still tells it stale, until it is restarted. An
// older version's 16-byte record, without a process, is still read.
TEST(SteadyFleetTest, TheProcessThatRanAtTheWriteIsStaleWhateverTheClocks) {
  fake::reset();
  fake::setServiceState(kServiceRunning);
  fake::setServiceProcessCreationTime(fake::keyWriteTime() + 36000000000ull);  // an hour ahead
  ASSERT_EQ(run(kManual), kExitSuccess);
  ASSERT_LT(fake::keyWriteTime(), fake::serviceProcessCreationTime());
  later();
  EXPECT_EQ(run(with(kManual, u"-r", u"-check")), kExitDiffers);
  EXPECT_EQ(fake::output(), u"kuvoservice: is running a configuration older than the key, would be "
                            u"running the stored configuration\n");
  EXPECT_EQ(run(with(kManual, u"-r", u"-ifchanged")), kExitSuccess);
  EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
  later();
  expectQuiet(2);

  // The same record as an older version wrote it: 16 bytes, no process.
  const fake::RegistryValue* record = fake::findOwnKeyValue(kLastStoreValue);
  ASSERT_NE(record, nullptr);
  unsigned char older[16];
  memcpy(older, record->data, 16);
  fake::setOwnKeyPresent(false);
  platform::RegistryHandle key = nullptr;
  ASSERT_EQ(platform::createMachineKey(kToolKey, 0, &key), 0);
  ASSERT_EQ(platform::setValue(key, kLastStoreValue, platform::kRegBinary, older, 16), 0);
  platform::closeKey(key);
  OwnedState read = {};
  ServiceProcessIdentity named = {1, 1};
  ASSERT_TRUE(readLastStore(&read, &named));
  EXPECT_EQ(named.processId, 0u);
  expectQuiet(1);
}

// A write that an error stops puts back what it changed; the two warnings
// keep their documented end states.
TEST(SteadyFleetTest, AFailedStoreLeavesTheOldConfiguration) {
  struct Case {
    const char* name;
    int setsBefore;           // the sets that succeed before every one fails
    const char16_t* failing;  // or: only this value fails
    std::u16string err;
    std::u16string type;
    std::u16string url;
    std::u16string bypass;
    std::u16string failure;  // event 300's message, empty for none
  };
  const std::u16string kError = u"Error: fail to write to registry key\n";
  const std::u16string kBoth =
      kError +
      u"Error: the configuration from before the write could not be put back; the key may hold "
      u"parts of both\n";
  const std::u16string kBothEvent =
      u"Error: fail to write to registry key; the configuration from before the write could not "
      u"be put back; the key may hold parts of both";
  const Case cases[] = {
      {"the version", -1, u"ConfigVersion", kError, u"default", u"http://old", u"*.old",
       u"Error: fail to write to registry key"},
      {"the type", -1, u"ConfigType", kError, u"default", u"http://old", u"*.old",
       u"Error: fail to write to registry key"},
      {"the URL", -1, u"ProxyUrl", kError, u"default", u"http://old", u"*.old",
       u"Error: fail to write to registry key"},
      // Every set failing from then on: the restore fails too where there is
      // something to put back.
      {"the URL, and the restore too", 2, nullptr, kBoth, u"manual", u"http://old", u"*.old",
       kBothEvent},
      {"the type, the version unchanged: nothing to put back", 1, nullptr, kError, u"default",
       u"http://old", u"*.old", u"Error: fail to write to registry key"},
      {"the version", 0, nullptr, kError, u"default", u"http://old", u"*.old",
       u"Error: fail to write to registry key"},
      {"the bypass list: a warning, the rest stored", -1, u"ProxyBypass",
       u"Warning: fail to update proxy bypass\n", u"manual", u"http://new", u"*.old", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    ASSERT_EQ(run({u"manual", u"http://old", u"-b", u"*.old"}), kExitSuccess);
    ASSERT_EQ(run({u"default"}), kExitSuccess);  // ProxyUrl and ProxyBypass stay
    fake::writeValueAsAnotherParty(u"AuthScheme", u"ntlm");
    const size_t events = fake::eventCount();
    if (c.failing != nullptr) fake::failSetValue(c.failing);
    if (c.setsBefore >= 0) fake::failSetsAfter(c.setsBefore);
    EXPECT_EQ(run({u"manual", u"http://new", u"-b", u"*.new"}), kExitFailure);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(text(u"ConfigType"), c.type);
    EXPECT_EQ(text(u"ProxyUrl"), c.url);
    EXPECT_EQ(text(u"ProxyBypass"), c.bypass);
    if (c.failure.empty()) continue;
    EXPECT_EQ(text(u"AuthScheme"), u"ntlm") << "the write stopped before it";
    ASSERT_GT(fake::eventCount(), events);
    const fake::Event& last = fake::event(fake::eventCount() - 1);
    EXPECT_EQ(last.id, kEventStoreFailed);
    EXPECT_EQ(std::u16string(last.strings[1]), c.failure);
  }
}

// Closing the console, a logoff in a visible window station or a shutdown
// during a store waits for the store: the process ends only once the lock is
// let go.
TEST(SteadyFleetTest, TheConsolesEndWaitsForTheStore) {
  const uint32_t events[] = {platform::kCtrlCloseEvent, platform::kCtrlLogoffEvent,
                             platform::kCtrlShutdownEvent};
  for (uint32_t event : events) {
    SCOPED_TRACE(event);
    fake::reset();
    fake::setRegistryWriteMilliseconds(100);
    fake::sendConsoleEventAt(150, event);
    run(kManual);
    EXPECT_EQ(text(u"ConfigType"), u"manual");
    EXPECT_EQ(text(u"ProxyUrl"), u"http://p:8080");
    EXPECT_EQ(text(u"ProxyBypass"), u"*.corp");
    EXPECT_TRUE(fake::endedByConsoleEvent()) << "it ends, once the store is done";
    EXPECT_FALSE(fake::endedDuringHold());
  }
}

// Event 101 names what the service started with: another run's store that
// came while this one waited for the restart lock.
TEST(SteadyFleetTest, TheRestartEventNamesWhatTheServiceStartedWith) {
  fake::reset();
  fake::setServiceState(kServiceRunning);
  fake::holdRestartLockElsewhere(2000);
  fake::writeValueAt(1000, u"ProxyUrl", u"http://other:2");
  EXPECT_EQ(run({u"manual", u"http://mine:1", u"-r"}), kExitSuccess);
  ASSERT_EQ(fake::eventCount(), 2u);
  EXPECT_EQ(fake::event(1).id, kEventRestarted);
  EXPECT_EQ(std::u16string(fake::event(1).strings[1]),
            u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://other:2\"}");
}

}  // namespace
}  // namespace kuvo
