#include "app/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "testing/test_support.h"

namespace kuvo {
namespace {

using platform::kServiceRunning;
using platform::kServiceStopped;
using testing_support::Arguments;
using testing_support::textOfLength;

struct ExpectedEvent {
  uint32_t id;
  uint16_t type;
  std::u16string second;
  std::u16string third;  // empty for the events with two strings
};

// Each event's strings but the first (the account) and the last, the
// interface, which is the command line's for every run here.
std::vector<ExpectedEvent> recordedEvents() {
  std::vector<ExpectedEvent> events;
  for (size_t i = 0; i < fake::eventCount(); ++i) {
    const fake::Event& event = fake::event(i);
    EXPECT_GE(event.count, 3u);
    EXPECT_EQ(std::u16string(event.strings[event.count - 1]), u"the command line");
    events.push_back({event.id, event.type, event.count > 2 ? event.strings[1] : u"",
                      event.count > 3 ? event.strings[2] : u""});
  }
  return events;
}

bool operator==(const ExpectedEvent& a, const ExpectedEvent& b) {
  return a.id == b.id && a.type == b.type && a.second == b.second && a.third == b.third;
}

void PrintTo(const ExpectedEvent& event, std::ostream* out) {
  *out << std::hex << event.id << " type " << event.type << " ["
       << std::string(event.second.begin(), event.second.end()) << "] ["
       << std::string(event.third.begin(), event.third.end()) << "]";
}

void plantText(const char16_t* name, const std::u16string& text) {
  fake::plantValue(name, platform::kRegSz, text.c_str(),
                   static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t)));
}

void storedDirect() {
  const unsigned char version[] = {1, 0, 0, 0};
  fake::plantValue(u"ConfigVersion", platform::kRegDword, version, 4);
  plantText(u"ConfigType", u"direct");
}

void runningStale() {
  fake::setServiceState(kServiceRunning);
  fake::setServiceProcessCreationTime(fake::keyWriteTime() - 1);
}

constexpr uint16_t kInformation = platform::kEventInformation;
constexpr uint16_t kWarning = platform::kEventWarning;
constexpr uint16_t kError = platform::kEventError;

const std::u16string kNothingStored = u"{\"Error\":\"Fail to query proxy info in registry\"}";
const std::u16string kNoKey =
    u"{\"Error\":\"Error: Count not find proxy information in registry\"}";
const std::u16string kDirect = u"{\"ConfigType\":\"direct\"}";
const std::u16string kNone = u"{\"ConfigType\":\"none\"}";
const std::u16string kLongList = textOfLength(260);

// Every run that changes something, or was asked to and could not, leaves
// its events; a run that changes nothing leaves none.
TEST(AuditTest, EventsOfEachRun) {
  struct Case {
    const char* name;
    std::vector<std::u16string> arguments;
    void (*prepare)();
    std::vector<ExpectedEvent> events;
  };
  const Case cases[] = {
      {"a store into an empty key", {u"direct"}, [] {},
       {{kEventConfigChanged, kInformation, kNothingStored, kDirect}}},
      {"a store of the bytes stored already", {u"direct"}, storedDirect, {}},
      {"a store that changes the type", {u"none"}, storedDirect,
       {{kEventConfigChanged, kInformation, kDirect, kNone}}},
      {"a store over a URL of another type (another tool's write)", {u"direct"},
       [] {
         storedDirect();
         plantText(u"ConfigType", u"manual");
         plantText(u"ProxyBypass", u"*.corp");
         const char16_t url[] = u"http://u:pw@p\0";  // a REG_MULTI_SZ of one string
         fake::plantValue(u"ProxyUrl", 7, url, sizeof url);
       },
       {{kEventConfigChanged, kInformation,
         u"{\"ConfigType\":\"manual\",\"ProxyBypass\":\"*.corp\","
         u"\"UnshownValues\":{\"ProxyUrl\":\"REG_MULTI_SZ of 30 bytes\"}}",
         kDirect}}},
      {"a manual proxy with a password",
       {u"manual", u"http://user:secret@p:8080", u"-b", u"*.corp"}, storedDirect,
       {{kEventConfigChanged, kInformation, kDirect,
         u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://***@p:8080\","
         u"\"ProxyBypass\":\"*.corp\"}"}}},
      {"a script URL with a password, no scheme", {u"auto", u"user:pw@h:80/x.pac"}, storedDirect,
       {{kEventConfigChanged, kInformation, kDirect,
         u"{\"ConfigType\":\"auto\",\"Autoscript\":\"***@h:80/x.pac\"}"}}},
      {"view", {u"view"}, storedDirect, {}},
      {"view -json", {u"view", u"-json"}, storedDirect, {}},
      {"-check that differs", {u"none", u"-check"}, storedDirect, {}},
      {"-r -check of a stale service", {u"direct", u"-r", u"-check"},
       [] { storedDirect(); runningStale(); }, {}},
      {"-ifchanged as asked", {u"direct", u"-ifchanged"}, storedDirect, {}},
      {"-r -ifchanged as asked, the service running it", {u"direct", u"-r", u"-ifchanged"},
       [] { storedDirect(); fake::setServiceState(kServiceRunning); }, {}},
      {"-r -ifchanged as asked, the service stale", {u"direct", u"-r", u"-ifchanged"},
       [] { storedDirect(); runningStale(); }, {{kEventRestarted, kInformation, kDirect, u""}}},
      {"a store and a restart", {u"none", u"-r"}, [] { storedDirect(); runningStale(); },
       {{kEventConfigChanged, kInformation, kDirect, kNone},
        {kEventRestarted, kInformation, kNone, u""}}},
      {"view and a restart", {u"view", u"-r"}, [] { storedDirect(); runningStale(); },
       {{kEventRestarted, kInformation, kDirect, u""}}},
      {"a refused restart", {u"none", u"-r"},
       [] {
         storedDirect();
         runningStale();
         fake::setStopBehaviour(1052, 0, kServiceStopped);
       },
       {{kEventConfigChanged, kInformation, kDirect, kNone},
        {kEventRestartFailed, kError,
         u"Error: kuvoservice refused to stop (error 1052); it still runs and was not restarted",
         u""}}},
      {"a disabled service", {u"direct", u"-r"},
       [] { storedDirect(); fake::setStartType(platform::kServiceDisabled); },
       {{kEventRestartFailed, kError, u"Error: kuvoservice is disabled; it was not restarted",
         u""}}},
      {"the restart lock cannot be had", {u"direct", u"-r"},
       [] { storedDirect(); fake::failRestartLock(true); },
       {{kEventRestartFailed, kError,
         u"Error: cannot take the restart lock; kuvoservice was not restarted", u""}}},
      {"a store without the key", {u"direct", u"-r"}, [] { fake::setKeyPresent(false); },
       {{kEventStoreFailed, kError, u"Error: cannot write proxy info into registry key", kNoKey},
        {kEventRestarted, kInformation, kNoKey, u""}}},
      {"a parse warning, nothing changed", {u"direct", u"-b", kLongList}, storedDirect,
       {{kEventWarning, kWarning, u"Too long proxy bypass, ignored!", kDirect}}},
      {"a parse warning and a change", {u"none", u"-b", kLongList}, storedDirect,
       {{kEventConfigChanged, kInformation, kDirect, kNone},
        {kEventWarning, kWarning, u"Too long proxy bypass, ignored!", kNone}}},
      {"a parse warning with -ifchanged as asked", {u"direct", u"-b", kLongList, u"-ifchanged"},
       storedDirect, {{kEventWarning, kWarning, u"Too long proxy bypass, ignored!", kDirect}}},
      {"a parse warning with -check", {u"direct", u"-b", kLongList, u"-check"}, storedDirect, {}},
      {"the bypass list cannot be written", {u"manual", u"http://p:1", u"-b", u"*.corp"},
       [] { storedDirect(); fake::failSetValue(u"ProxyBypass"); },
       {{kEventConfigChanged, kInformation, kDirect,
         u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://p:1\"}"},
        {kEventWarning, kWarning, u"Warning: fail to update proxy bypass",
         u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://p:1\"}"}}},
      {"the script URL cannot be written", {u"auto", u"http://h/x.pac"},
       [] { storedDirect(); fake::failSetValue(u"Autoscript"); },
       {{kEventConfigChanged, kInformation, kDirect, u"{\"ConfigType\":\"auto\"}"},
        {kEventStoreFailed, kError, u"Warning: fail to set WPAD script file",
         u"{\"ConfigType\":\"auto\"}"}}},
      {"the type cannot be written", {u"none"},
       [] { storedDirect(); fake::failSetValue(u"ConfigType"); },
       {{kEventStoreFailed, kError, u"Error: fail to write to registry key", kDirect}}},
      {"the configuration lock is held", {u"direct", u"-r"},
       [] { fake::holdLockElsewhere(61000); },
       {{kEventStoreFailed, kError, u"Error: another kuvoproxy run is still in progress",
         u"{\"Error\":\"Error: another kuvoproxy run is still in progress\"}"}}},
      {"view while the lock is held", {u"view"}, [] { fake::holdLockElsewhere(61000); }, {}},
      {"not installed", {u"direct", u"-r"}, [] { fake::setServiceMissing(); }, {}},
      {"refused arguments", {u"manual"}, [] {}, {}},
      {"useie as the system account", {u"useie"}, [] { fake::setLocalSystem(true); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    c.prepare();
    const Arguments arguments(c.arguments);
    runProgram(arguments.argc(), arguments.argv());
    EXPECT_EQ(recordedEvents(), c.events);
    EXPECT_EQ(fake::eventCalls(), static_cast<int>(c.events.size()))
        << "no event call where nothing changed";
    for (size_t i = 0; i < fake::eventCount(); ++i) {
      EXPECT_EQ(std::u16string(fake::event(i).strings[0]), u"MACHINE\\admin");
      EXPECT_TRUE(fake::event(i).sidGiven);
    }
  }
}

// Whatever a password holds, no part of it reaches an event or -check's
// lines: as the value stored, as the "before" of the next change, and as
// either side of a comparison. view prints it whole.
// A reader that does not read holds the run at its first write: every event
// of the run is written by then, whatever the run printed.
TEST(AuditTest, AReaderThatDoesNotReadHoldsBackNoEvent) {
  struct Case {
    const char* name;
    std::vector<std::u16string> arguments;
    void (*prepare)();
    size_t events;
  };
  const Case cases[] = {
      {"view and a restart", {u"view", u"-r"}, [] { storedDirect(); runningStale(); }, 1},
      {"a store with a warning", {u"manual", u"http://p:1", u"-b", u"*.corp"},
       [] { fake::failSetValue(u"ProxyBypass"); }, 2},
      {"a store that fails", {u"direct"}, [] { fake::failSetValue(u"ConfigType"); }, 1},
      {"a refused restart", {u"none", u"-r"},
       [] {
         storedDirect();
         runningStale();
         fake::setStopBehaviour(1052, 0, kServiceStopped);
       },
       2},
      {"a store refused by -test", {u"direct", u"-test", u"http://localhost:9/"}, [] {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    c.prepare();
    fake::stallWrites();
    const Arguments arguments(c.arguments);
    runProgram(arguments.argc(), arguments.argv());
    EXPECT_TRUE(fake::aWriteStalled());
    EXPECT_EQ(fake::eventCount(), c.events);
    EXPECT_EQ(fake::eventsBeforeStall(), c.events) << "an event written after the output";
  }
}

TEST(AuditTest, NoPasswordReachesALog) {
  struct Case {
    const char* name;
    const char16_t* value;  // its secret is "S3C" and "RET" around one unit
    const char16_t* masked;
  };
  const Case forms[] = {
      // A password that could be read more than one way hides the value whole.
      {"';'", u"http://user:S3C;RET@host:8080", u"\"***\""},
      {"','", u"http://user:S3C,RET@host:8080", u"http://***@host:8080"},
      {"a blank", u"http://user:S3C RET@host:8080", u"\"***\""},
      {"a tab", u"http://user:S3C\tRET@host:8080", u"\"***\""},
      {"'#'", u"http://user:S3C#RET@host", u"\"***\""},
      {"'/'", u"http://user:S3C/RET@host", u"\"***\""},
      {"'?'", u"http://user:S3C?RET@host", u"\"***\""},
      {"a scheme list", u"http=user:S3C;RET@host:1;https=host2:2", u"\"***\""},
      {"a scheme list with one password", u"http=user:S3C-RET@host:1;https=host2:2",
       u"http=***@host:1;https=host2:2"},
      {"'//'", u"//user:S3C-RET@host", u"//***@host"},
      {"'http:/'", u"http:/user:S3C-RET@host", u"\"***\""},
      {"no scheme", u"user:S3C-RET@host", u"***@host"},
      {"a query", u"https://host/p.pac?token=S3C-RET", u"https://host/p.pac?***"},
      {"a fragment", u"https://host/p.pac#token=S3C-RET", u"https://host/p.pac#***"},
  };
  enum Field { kProxyUrl, kAutoscript, kProxyBypass, kImportedProxy, kImportedScript };
  const char* const fieldNames[] = {"ProxyUrl", "Autoscript", "ProxyBypass", "useie's proxy",
                                    "useie's script"};
  const auto storeArguments = [](Field field, const std::u16string& value) {
    switch (field) {
      case kProxyUrl:
        return std::vector<std::u16string>{u"manual", value};
      case kAutoscript:
        return std::vector<std::u16string>{u"auto", value};
      case kProxyBypass:
        return std::vector<std::u16string>{u"manual", u"http://p:1", u"-b", value};
      default:
        return std::vector<std::u16string>{u"useie"};
    }
  };
  for (const Case& form : forms) {
    for (int f = kProxyUrl; f <= kImportedScript; ++f) {
      const Field field = static_cast<Field>(f);
      SCOPED_TRACE(std::string(form.name) + " in " + fieldNames[f]);
      fake::reset();
      storedDirect();
      if (field == kImportedProxy) fake::setBrowserConfig(true, 0, nullptr, form.value, nullptr);
      if (field == kImportedScript) fake::setBrowserConfig(true, 0, form.value, nullptr, nullptr);
      std::u16string logged;
      const auto run = [&logged](const std::vector<std::u16string>& words) {
        const Arguments arguments(words);
        runProgram(arguments.argc(), arguments.argv());
        for (size_t i = 0; i < fake::eventCount(); ++i) {
          for (uint16_t j = 0; j < fake::event(i).count; ++j) logged += fake::event(i).strings[j];
        }
        logged += fake::output();
        logged += fake::errors();
      };
      const std::vector<std::u16string> store = storeArguments(field, form.value);
      run(store);
      ASSERT_EQ(fake::eventCount(), 1u);
      EXPECT_NE(std::u16string(fake::event(0).strings[2]).find(form.masked), std::u16string::npos);
      if (field == kImportedProxy || field == kImportedScript) {
        run({u"none"});  // the next change: its "before" holds the value
      } else {
        run(std::vector<std::u16string>{u"none"});
        std::vector<std::u16string> check = store;
        check.push_back(u"-check");  // stored none: the value is what it would be
        run(check);
        run(store);
        run({u"none", u"-check"});  // and what it is
      }
      EXPECT_EQ(logged.find(u"S3C"), std::u16string::npos) << "the password reached a log";
      EXPECT_EQ(logged.find(u"RET"), std::u16string::npos) << "the password reached a log";
      if (std::u16string(form.masked).find(u"host") != std::u16string::npos) {
        EXPECT_NE(logged.find(u"host"), std::u16string::npos) << "a host was hidden";
      }
    }
  }
}

// A stored text that view shows cut (a null inside, written by another
// tool) or not at all (another type, too large) reaches no event as a text:
// it is named by its type and size, as -check names it, in the store that
// replaces it and in a restart; view keeps printing what it prints.
TEST(AuditTest, AStoredTextViewCannotShowIsNamedByItsKind) {
  std::u16string nullInside = u"http://u:PASSWORD";
  nullInside.push_back(u'\0');
  nullInside += u"rest@proxy:8080";  // 33 units: 68 bytes with the terminator
  const std::u16string tooLong = u"http://u:PASSWORD@" + textOfLength(300);
  struct Case {
    const char* name;
    const char16_t* type;   // the ConfigType stored
    const char16_t* value;  // the value planted, beside a plain ProxyUrl for manual
    uint32_t registryType;
    const std::u16string& data;
    std::u16string before;  // the configuration the events name
    std::u16string viewed;  // what view prints of it
  };
  const Case cases[] = {
      {"ProxyUrl with a null inside", u"manual", u"ProxyUrl", platform::kRegSz, nullInside,
       u"{\"ConfigType\":\"manual\",\"UnshownValues\":{\"ProxyUrl\":\"REG_SZ of 68 bytes\"}}",
       u"Proxy type: manual\n\tURL: http://u:PASSWORD\n"},
      {"ProxyBypass with a null inside", u"manual", u"ProxyBypass", platform::kRegSz, nullInside,
       u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://p:1\","
       u"\"UnshownValues\":{\"ProxyBypass\":\"REG_SZ of 68 bytes\"}}",
       u"Proxy type: manual\n\tURL: http://p:1\n\tBypass: http://u:PASSWORD\n"},
      {"Autoscript with a null inside", u"auto", u"Autoscript", platform::kRegSz, nullInside,
       u"{\"ConfigType\":\"auto\",\"UnshownValues\":{\"Autoscript\":\"REG_SZ of 68 bytes\"}}",
       u"Proxy type: auto\n\tWPAD script: http://u:PASSWORD\n"},
      {"ProxyBypass as REG_EXPAND_SZ", u"manual", u"ProxyBypass", platform::kRegExpandSz,
       nullInside,
       u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://p:1\","
       u"\"UnshownValues\":{\"ProxyBypass\":\"REG_EXPAND_SZ of 68 bytes\"}}",
       u"Proxy type: manual\n\tURL: http://p:1\n"},
      {"Autoscript too long to read", u"auto", u"Autoscript", platform::kRegSz, tooLong,
       u"{\"ConfigType\":\"auto\",\"UnshownValues\":{\"Autoscript\":\"REG_SZ of 638 bytes\"}}",
       u"Proxy type: auto\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plant = [&c] {
      fake::reset();
      runningStale();
      const unsigned char version[] = {1, 0, 0, 0};
      fake::plantValue(u"ConfigVersion", platform::kRegDword, version, 4);
      plantText(u"ConfigType", c.type);
      plantText(u"ProxyUrl", u"http://p:1");
      fake::plantValue(c.value, c.registryType, c.data.c_str(),
                       static_cast<uint32_t>((c.data.size() + 1) * sizeof(char16_t)));
    };
    plant();
    const Arguments view{u"view", u"-r"};
    EXPECT_EQ(runProgram(view.argc(), view.argv()), kExitSuccess);
    EXPECT_EQ(fake::output(), c.viewed) << "view prints what it printed";
    EXPECT_EQ(recordedEvents(), (std::vector<ExpectedEvent>{{kEventRestarted, kInformation,
                                                             c.before, u""}}));
    plant();
    const Arguments store{u"none", u"-r"};
    EXPECT_EQ(runProgram(store.argc(), store.argv()), kExitSuccess);
    EXPECT_EQ(recordedEvents(),
              (std::vector<ExpectedEvent>{{kEventConfigChanged, kInformation, c.before, kNone},
                                          {kEventRestarted, kInformation, kNone, u""}}));
  }
}

// A change that lies wholly in the hidden part is still told apart.
TEST(AuditTest, AChangeOfThePasswordAloneIsNamed) {
  fake::reset();
  const Arguments first{u"manual", u"http://u:old@host:1", u"-b", u"a:b@c"};
  runProgram(first.argc(), first.argv());
  const Arguments second{u"manual", u"http://u:new@host:1", u"-b", u"a:x@c"};
  runProgram(second.argc(), second.argv());
  ASSERT_EQ(fake::eventCount(), 2u);
  EXPECT_EQ(std::u16string(fake::event(1).strings[1]),
            u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://***@host:1\","
            u"\"ProxyBypass\":\"***@c\"}");
  EXPECT_EQ(std::u16string(fake::event(1).strings[2]),
            u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://***@host:1\","
            u"\"ProxyBypass\":\"***@c\",\"HiddenDiffers\":[\"ProxyUrl\",\"ProxyBypass\"]}");
  const Arguments check{u"manual", u"http://u:old@host:1", u"-b", u"a:x@c", u"-check"};
  EXPECT_EQ(runProgram(check.argc(), check.argv()), kExitDiffers);
  EXPECT_EQ(fake::output(),
            u"ProxyUrl: is \"http://***@host:1\", would be \"http://***@host:1\" "
            u"(the hidden user information differs)\n");
}

TEST(AuditTest, AccountOfTheToken) {
  struct Case {
    const char16_t* name;
    bool tokenReadable;
    std::u16string account;
    bool sidGiven;
  };
  const Case cases[] = {
      {u"CORP\\jdoe", true, u"CORP\\jdoe", true},
      {nullptr, true, u"S-1-5-21-1-2-3-1001", true},  // a SID without a name to be had
      {nullptr, false, u"unknown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account.begin(), c.account.end()));
    fake::reset();
    fake::setAccount(c.name, c.tokenReadable);
    const Arguments arguments{u"direct"};
    runProgram(arguments.argc(), arguments.argv());
    ASSERT_EQ(fake::eventCount(), 1u);
    EXPECT_EQ(std::u16string(fake::event(0).strings[0]), c.account);
    EXPECT_EQ(fake::event(0).sidGiven, c.sidGiven);
  }
}

TEST(AuditTest, SidAsText) {
  platform::ProcessAccount account = {};
  const unsigned char system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  memcpy(account.sid, system, sizeof system);
  account.sidSize = sizeof system;
  char16_t text[64];
  describeAccount(account, text, 64);
  EXPECT_EQ(std::u16string(text), u"S-1-5-18");
  const unsigned char large[] = {1, 0, 1, 0, 0, 0, 0, 0};  // authority 2^40
  memcpy(account.sid, large, sizeof large);
  account.sidSize = sizeof large;
  describeAccount(account, text, 64);
  EXPECT_EQ(std::u16string(text), u"S-1-0x010000000000");
  account.sidSize = 9;  // not what its count says
  describeAccount(account, text, 64);
  EXPECT_EQ(std::u16string(text), u"unknown");
}

// An event log that cannot be reached changes nothing the run shows.
TEST(AuditTest, EventsAreBestEffort) {
  const std::vector<std::u16string> runs[] = {
      {u"none", u"-r"},
      {u"manual", u"http://p:1", u"-b", kLongList},
      {u"direct", u"-r"},
  };
  for (const std::vector<std::u16string>& run : runs) {
    SCOPED_TRACE(std::string(run[0].begin(), run[0].end()));
    int status[2] = {};
    std::u16string out[2];
    std::u16string err[2];
    std::u16string requests[2];
    for (int failing = 0; failing < 2; ++failing) {
      fake::reset();
      storedDirect();
      runningStale();
      if (run[0] == u"direct") fake::setStopBehaviour(1052, 0, kServiceStopped);
      fake::failEvents(failing == 1);
      const Arguments arguments(run);
      status[failing] = runProgram(arguments.argc(), arguments.argv());
      out[failing] = fake::output();
      err[failing] = fake::errors();
      requests[failing] = fake::serviceRequests();
      EXPECT_GT(fake::eventCalls(), 0);
    }
    EXPECT_EQ(status[0], status[1]);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(err[0], err[1]);
    EXPECT_EQ(requests[0], requests[1]);
  }
}

}  // namespace
}  // namespace kuvo
