// The DSC resource on the in-memory machine: what each operation prints on
// both streams, its exit status, what it stores, restarts and logs.
#include "app/dsc_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/audit.h"
#include "app/run.h"
#include "fake/network.h"
#include "testing/test_support.h"

namespace kuvo {
namespace {

using platform::kServiceRunning;
using testing_support::Arguments;
using testing_support::narrow;

struct Result {
  int status;
  std::u16string out;
  std::u16string err;
};

// One operation, `input` on standard input; the streams as it left them.
// `whatIf`: set as the engine runs it for --what-if.
Result dsc(const char16_t* operation, const std::string& input, bool whatIf = false) {
  const size_t outBefore = fake::output().size();
  const size_t errBefore = fake::errors().size();
  fake::setStandardInput(input);
  std::vector<std::u16string> words = {u"dsc", operation};
  if (whatIf) words.push_back(u"-whatif");
  const Arguments arguments(words);
  const int status = runProgram(arguments.argc(), arguments.argv());
  return {status, std::u16string(fake::output().substr(outBefore)),
          std::u16string(fake::errors().substr(errBefore))};
}

Result dscWhatIf(const std::string& input) { return dsc(u"set", input, true); }

int cli(std::initializer_list<std::u16string> words) {
  const Arguments arguments(words);
  return runProgram(arguments.argc(), arguments.argv());
}

const std::string kManual =
    R"({"configType":"manual","proxyUrl":"http://proxy:8080","proxyBypass":"*.corp;<local>"})";

TEST(DscResourceTest, EachTypeFromAFreshKeyToDesiredState) {
  struct Case {
    const char* name;
    std::string desired;
    std::u16string instance;  // the stored part of the instance after set
    std::u16string changed;   // set's second line
  };
  const Case cases[] = {
      {"direct", R"({"configType":"direct"})", u"{\"configType\":\"direct\"",
       u"[\"configType\",\"serviceRunsIt\"]\n"},
      {"default", R"({"configType":"default"})", u"{\"configType\":\"default\"",
       u"[\"configType\",\"serviceRunsIt\"]\n"},
      {"none", R"({"configType":"none"})", u"{\"configType\":\"none\"",
       u"[\"configType\",\"serviceRunsIt\"]\n"},
      {"manual", kManual,
       u"{\"configType\":\"manual\",\"proxyUrl\":\"http://proxy:8080\",\"proxyBypass\":\"*.corp;"
       u"<local>\"",
       u"[\"configType\",\"proxyUrl\",\"proxyBypass\",\"serviceRunsIt\"]\n"},
      {"auto with a script", R"({"configType":"auto","autoscript":"http://wpad/p.pac"})",
       u"{\"configType\":\"auto\",\"autoscript\":\"http://wpad/p.pac\"",
       u"[\"configType\",\"autoscript\",\"serviceRunsIt\"]\n"},
      {"auto, detection", R"({"configType":"auto"})", u"{\"configType\":\"auto\"",
       u"[\"configType\",\"serviceRunsIt\"]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);  // with whatever it read before
    const Result before = dsc(u"test", c.desired);
    EXPECT_EQ(before.status, 0) << narrow(before.err);
    EXPECT_EQ(before.err, u"");
    EXPECT_NE(before.out.find(u"\"_inDesiredState\":false}\n["), std::u16string::npos)
        << narrow(before.out);
    EXPECT_EQ(fake::valueChangeCount(), 0) << "test changes nothing";
    EXPECT_EQ(fake::serviceRequests(), u"");
    EXPECT_EQ(fake::eventCount(), 0u);

    const Result set = dsc(u"set", c.desired);
    EXPECT_EQ(set.status, 0) << narrow(set.err);
    EXPECT_EQ(set.err, u"");
    EXPECT_EQ(set.out, c.instance + u",\"serviceRunsIt\":true,\"serviceState\":\"running\"}\n" +
                           c.changed);
    EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ") << "one restart";
    ASSERT_EQ(fake::eventCount(), 2u);
    EXPECT_EQ(fake::event(0).id, kEventConfigChanged);
    EXPECT_EQ(std::u16string(fake::event(0).strings[3]), u"DSC set");
    EXPECT_EQ(fake::event(1).id, kEventRestarted);
    EXPECT_EQ(std::u16string(fake::event(1).strings[2]), u"DSC set");

    const Result after = dsc(u"test", c.desired);
    EXPECT_EQ(after.out, c.instance + u",\"serviceRunsIt\":true,\"serviceState\":\"running\","
                                      u"\"_inDesiredState\":true}\n[]\n");
    // The same set again: nothing written, restarted or logged.
    const int changes = fake::valueChangeCount();
    const Result again = dsc(u"set", c.desired);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, c.instance + u",\"serviceRunsIt\":true,\"serviceState\":\"running\"}\n[]\n");
    EXPECT_EQ(fake::valueChangeCount(), changes);
    EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
    EXPECT_EQ(fake::eventCount(), 2u);
  }
}

TEST(DscResourceTest, TheServiceDecidesWhatADesiredStateIs) {
  // A stopped service is started; a disabled one is drift that set reports.
  fake::reset();
  EXPECT_EQ(dsc(u"set", kManual).status, 0);
  EXPECT_EQ(fake::serviceRequests(), u"start=0 ");
  EXPECT_EQ(fake::serviceState(), kServiceRunning);

  fake::reset();
  fake::setStartType(platform::kServiceDisabled);
  const Result disabled = dsc(u"test", kManual);
  EXPECT_NE(disabled.out.find(u"\"serviceRunsIt\":false,\"serviceState\":\"disabled\","
                              u"\"_inDesiredState\":false}\n"),
            std::u16string::npos)
      << narrow(disabled.out);
  EXPECT_NE(disabled.out.find(u"\"serviceRunsIt\"]\n"), std::u16string::npos);
  const Result refused = dsc(u"set", kManual);
  EXPECT_EQ(refused.status, kDscExitRestartFailed);
  EXPECT_EQ(refused.out, u"");
  EXPECT_EQ(refused.err,
            u"{\"error\":\"Error: kuvoservice is disabled; it was not restarted\"}\n"
            u"{\"error\":\"the configuration was stored in the key, but kuvoservice was not "
            u"restarted into it: it does not run it\"}\n");

  // restartService false: the key alone, the service neither asked nor touched.
  fake::reset();
  const std::string keyOnly = R"({"configType":"direct","restartService":false})";
  const Result test = dsc(u"test", keyOnly);
  EXPECT_NE(test.out.find(u"\"_inDesiredState\":false}\n[\"configType\"]\n"), std::u16string::npos)
      << narrow(test.out);
  EXPECT_EQ(dsc(u"set", keyOnly).status, 0);
  EXPECT_EQ(fake::serviceRequests(), u"");
  const Result quiet = dsc(u"test", keyOnly);
  EXPECT_NE(quiet.out.find(u"\"serviceRunsIt\":false,\"serviceState\":\"stopped\","
                           u"\"_inDesiredState\":true}\n[]\n"),
            std::u16string::npos)
      << narrow(quiet.out);

  // The service's own write after its start is no drift; someone else's
  // edit of an owned value is, and costs one restart.
  fake::reset();
  fake::setServiceWriteAfterStart(u"AuthScheme", u"negotiate", 200);
  EXPECT_EQ(dsc(u"set", kManual).status, 0);
  platform::sleepMilliseconds(60000);
  EXPECT_NE(dsc(u"test", kManual).out.find(u"\"_inDesiredState\":true}"), std::u16string::npos);
  fake::writeValueAsAnotherParty(u"ProxyBypass", u"*.other");
  const Result drift = dsc(u"test", kManual);
  EXPECT_NE(drift.out.find(u"\"proxyBypass\":\"*.other\""), std::u16string::npos);
  EXPECT_NE(drift.out.find(u"[\"proxyBypass\",\"serviceRunsIt\"]\n"), std::u16string::npos)
      << narrow(drift.out);
  const Result mended = dsc(u"set", kManual);
  EXPECT_NE(mended.out.find(u"[\"proxyBypass\",\"serviceRunsIt\"]\n"), std::u16string::npos)
      << narrow(mended.out);
  EXPECT_EQ(fake::serviceRequests(), u"start=0 stop=0 start=0 ");
}

TEST(DscResourceTest, RefusedInput) {
  struct Case {
    std::string input;
    std::u16string error;
  };
  const Case cases[] = {
      {"", u"the input is not a JSON object"},
      {"[]", u"the input is not a JSON object"},
      {R"({"configType":"manual","configType":"direct"})", u"configType is given twice"},
      {R"({"configType":"direct","p:S3CRET@x":1,"p:S3CRET@x":2})",
       u"***@x is not a property of the resource"},
      {"{\"configType\":\"\xff\"}", u"the input is not UTF-8"},
      {R"({"configType":"direct","colour":"red"})", u"colour is not a property of the resource"},
      {R"({"configType":"direct","http://u:S3CRET@h":"x"})",
       u"http://***@h is not a property of the resource"},
      {"{\"configType\":\"direct\",\"http://svc:PASSWORD\\u0000@proxy:8080\":\"x\"}",
       u"http://***@proxy:8080 is not a property of the resource"},
      {R"({"configType":1})", u"configType must be a string"},
      {R"({"configType":null})", u"configType must be a string"},
      {R"({"configType":["direct"]})", u"configType must be a string"},
      {R"({"configType":{"word":"direct"}})", u"configType must be a string"},
      // A secret where none is taken (which the schema admits, so that the
      // engine never prints it): refused by name, the value masked.
      {R"({"configType":{"secureString":"manual"}})",
       u"configType must be a string, not {\"secureString\": \"***\"}"},
      {R"({"configType":"direct","restartService":{"secureString":"S3CRET"}})",
       u"restartService must be a boolean, not {\"secureString\": \"***\"}"},
      {R"({"configType":"direct","serviceRunsIt":{"secureString":"S3CRET"}})",
       u"serviceRunsIt must be a boolean, not {\"secureString\": \"***\"}"},
      {R"({"configType":"direct","serviceState":{"secureString":"S3CRET"}})",
       u"serviceState must be a string, not {\"secureString\": \"***\"}"},
      {R"({"configType":"direct","unshownValues":{"secureString":"S3CRET"}})",
       u"unshownValues must be an array, not {\"secureString\": \"***\"}"},
      {R"({"configType":"direct","_inDesiredState":{"secureString":"S3CRET"}})",
       u"_inDesiredState must be a boolean, not {\"secureString\": \"***\"}"},
      {R"({"configType":"direct","restartService":0})", u"restartService must be a boolean"},
      {R"({"configType":"manual","proxyUrl":null})",
       u"proxyUrl must be a string or {\"secureString\": STRING}"},
      {R"({"configType":"manual","proxyUrl":{"secureString":1}})",
       u"proxyUrl must be a string or {\"secureString\": STRING}"},
      {R"({"configType":"direct","otherValues":"x"})", u"otherValues must be an object"},
      {R"({"configType":"direct","unshownValues":{}})", u"unshownValues must be an array"},
      {R"({"configType":"manual","proxyUrl":"http://p\ud800:1"})",
       u"proxyUrl must not hold an unpaired surrogate"},
      {R"({"configType":"manual","proxyUrl":{"secureString":"http://p:1\udc00"}})",
       u"proxyUrl must not hold an unpaired surrogate"},
      {R"({"configType":"direct","testUrl":"http://h/\ud83d"})",
       u"testUrl must not hold an unpaired surrogate"},
      {R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1,"m":1,"n":1,)"
       R"("o":1,"p":1,"q":1})",
       u"the object has more than 16 members"},
      {R"({"configType":true})", u"configType must be a string"},
      {R"({"configType":"direct","restartService":"yes"})", u"restartService must be a boolean"},
      {R"({"configType":"manual","proxyUrl":true})",
       u"proxyUrl must be a string or {\"secureString\": STRING}"},
      {R"({})",
       u"configType is required: an instance without it (as export prints a key that holds no "
       u"configuration) cannot be applied"},
      {R"({"restartService":true})", u"configType is required"},
      {R"({"configType":"Manual","proxyUrl":"http://p:1"})",
       u"configType must be one of direct, default, manual, auto and none"},
      {R"({"configType":"m","proxyUrl":"http://p:1"})",
       u"configType must be one of direct, default, manual, auto and none"},
      {R"({"configType":"useie"})", u"configType must be one of direct, default, manual, auto and none"},
      {R"({"configType":"direct","proxyUrl":"http://p:1"})",
       u"proxyUrl goes with configType manual alone"},
      {R"({"configType":"auto","proxyBypass":"*.corp"})",
       u"proxyBypass goes with configType manual alone"},
      {R"({"configType":"manual"})", u"proxyUrl is required with configType manual"},
      {R"({"configType":"manual","proxyUrl":""})", u"proxyUrl must not be empty"},
      {R"({"configType":"auto","autoscript":""})", u"autoscript must not be empty"},
      {R"({"configType":"auto","autoscript":"-r"})", u"autoscript must not begin with '-'"},
      {R"({"configType":"manual","proxyUrl":"http://p:1","autoscript":"http://s/"})",
       u"autoscript goes with configType auto alone"},
      {"{\"configType\":\"manual\",\"proxyUrl\":\"http://p:1\",\"proxyBypass\":\"" +
           std::string(260, 'x') + "\"}",
       u"proxyBypass must be shorter than 260 UTF-16 units"},
      {"{\"configType\":\"manual\",\"proxyUrl\":\"" + std::string(300, 'x') + "\"}",
       u"proxyUrl must be shorter than 260 UTF-16 units"},
      {R"({"configType":"direct","testUrl":"ftp://h/"})",
       u"testUrl must be an http:// or https:// URL with a host (and a port from 1 to 65535 if one "
       u"is given)"},
      {R"({"configType":"direct","testUrl":"http://h:0/"})",
       u"testUrl must be an http:// or https:// URL with a host (and a port from 1 to 65535 if one "
       u"is given)"},
      {R"({"configType":"none","testUrl":"http://h/"})",
       u"testUrl does not go with configType none: the service finds that proxy through another "
       u"service"},
      {R"({"configType":"manual","proxyUrl":"http://p:1\u0000x"})",
       u"proxyUrl must not hold a null character"},
      {std::string(64 * 1024 + 1, ' '), u"the input is longer than 64 KiB"},
  };
  for (const char16_t* operation : {u"test", u"set"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(narrow(operation) + " " + c.input.substr(0, 70));
      fake::reset();
      fake::setServiceState(kServiceRunning);
      const Result result = dsc(operation, c.input);
      EXPECT_EQ(result.status, kDscExitRefused);
      EXPECT_EQ(result.out, u"");
      std::u16string escaped;
      for (char16_t unit : c.error) {
        if (unit == u'"' || unit == u'\\') escaped += u'\\';
        escaped += unit;
      }
      EXPECT_EQ(result.err, u"{\"error\":\"" + escaped + u"\"}\n");
      EXPECT_EQ(fake::valueChangeCount(), 0);
      EXPECT_EQ(fake::serviceRequests(), u"");
      EXPECT_EQ(fake::eventCount(), 0u);
    }
  }
  // An input that cannot be read is told apart from one that is too long.
  fake::reset();
  fake::failStandardInput();
  const Arguments unreadable{u"dsc", u"set"};
  EXPECT_EQ(runProgram(unreadable.argc(), unreadable.argv()), kDscExitRefused);
  EXPECT_EQ(std::u16string(fake::errors()), u"{\"error\":\"the input could not be read\"}\n");
  // The read-only properties and _inDesiredState come back from the engine: ignored.
  fake::reset();
  const Result handedBack = dsc(
      u"test",
      R"({"configType":"direct","serviceRunsIt":true,"serviceState":"running","_inDesiredState":true,)"
      R"("otherValues":{"proxyUrl":"http://x:1"},"unshownValues":["proxyUrl"]})");
  EXPECT_EQ(handedBack.status, 0) << narrow(handedBack.err);
  // And a document's metadata for the resource, which the engine adds.
  const Result withMetadata =
      dsc(u"set", R"({"configType":"direct","_metadata":{"description":"the proxy"}})");
  EXPECT_EQ(withMetadata.status, 0) << narrow(withMetadata.err);
}

TEST(DscResourceTest, GetAndExport) {
  fake::reset();
  // Nothing stored yet: the key is empty.
  Result get = dsc(u"get", "");
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, u"{\"serviceRunsIt\":false,\"serviceState\":\"stopped\"}\n");
  ASSERT_EQ(cli({u"manual", u"http://svc:S3CRET@proxy:8080", u"-b", u"*.corp"}), 0);
  get = dsc(u"get", "{\"configType\":\"manual\"}\n");
  EXPECT_EQ(get.out,
            u"{\"configType\":\"manual\",\"proxyUrl\":\"http://***@proxy:8080\",\"proxyBypass\":"
            u"\"*.corp\",\"serviceRunsIt\":false,\"serviceState\":\"stopped\"}\n");
  EXPECT_EQ(get.err, u"");
  const Result exported = dsc(u"export", "");
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(exported.out, u"{\"configType\":\"manual\",\"proxyUrl\":\"http://***@proxy:8080\","
                          u"\"proxyBypass\":\"*.corp\"}\n");
  EXPECT_EQ(exported.err,
            u"{\"warn\":\"a secret is shown as ***: the exported instance does not hold it; applied "
            u"to this machine as it is, *** stands for the secret stored here; elsewhere give it "
            u"anew (as a secureString parameter)\"}\n");

  // A state that is not one of the five exactly has no configType, says
  // why, and every value stays in sight.
  const unsigned char oneByte[] = {1};
  fake::plantValue(u"ConfigVersion", platform::kRegDword, oneByte, 1);
  fake::writeValueAsAnotherParty(u"Autoscript", u"http://left/over.pac");
  get = dsc(u"get", "");
  EXPECT_EQ(get.out, u"{\"otherValues\":{\"proxyUrl\":\"http://***@proxy:8080\",\"proxyBypass\":"
                     u"\"*.corp\",\"autoscript\":\"http://left/over.pac\"},\"unshownValues\":["
                     u"\"configType\"],\"serviceRunsIt\":false,\"serviceState\":\"stopped\"}\n");
  EXPECT_EQ(get.err, u"{\"warn\":\"the stored ConfigVersion is not a 4-byte REG_DWORD of 1: "
                     u"configType is not shown, and is listed in unshownValues; set refuses this "
                     u"instance unless it names configType\"}\n");

  // The key missing, the service missing.
  fake::setKeyPresent(false);
  get = dsc(u"get", "");
  EXPECT_EQ(get.status, kDscExitStore);
  EXPECT_EQ(get.err, u"{\"error\":\"Error: Count not find proxy information in registry\"}\n");
  fake::reset();
  fake::setServiceMissing();
  for (const char16_t* operation : {u"get", u"export", u"test", u"set"}) {
    SCOPED_TRACE(narrow(operation));
    const Result missing = dsc(operation, R"({"configType":"direct"})");
    EXPECT_EQ(missing.status, kDscExitNotInstalled);
    EXPECT_EQ(missing.out, u"");
    EXPECT_EQ(missing.err, u"{\"error\":\"QEZ HRN is not installed\"}\n");
  }
}

TEST(DscResourceTest, ASecretReachesNoLineAndAHiddenChangeIsADifference) {
  fake::reset();
  fake::setServiceState(kServiceRunning);
  const std::string withSecret =
      R"({"configType":"manual","proxyUrl":{"secureString":"http://svc:S3C,RET@proxy:8080"}})";
  EXPECT_EQ(dsc(u"set", withSecret).status, 0);
  const fake::RegistryValue* stored = fake::findValue(u"ProxyUrl");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored->data)),
            u"http://svc:S3C,RET@proxy:8080");
  const std::string otherSecret =
      R"({"configType":"manual","proxyUrl":{"secureString":"http://svc:N3W;PASS@proxy:8080"}})";
  const Result test = dsc(u"test", otherSecret);
  EXPECT_NE(test.out.find(u"\"_inDesiredState\":false}\n[\"proxyUrl\"]\n"), std::u16string::npos)
      << narrow(test.out);
  const Result set = dsc(u"set", otherSecret);
  EXPECT_NE(set.out.find(u"\n[\"proxyUrl\",\"serviceRunsIt\"]\n"), std::u16string::npos);
  std::u16string everything = std::u16string(fake::output()) + std::u16string(fake::errors());
  for (size_t e = 0; e < fake::eventCount(); ++e) {
    for (const char16_t* text : fake::event(e).strings) everything += text;
  }
  for (const char16_t* secret : {u"S3C", u"RET", u"N3W", u"PASS"}) {
    EXPECT_EQ(everything.find(secret), std::u16string::npos) << narrow(secret);
  }
}

// A URL's token, given as a secureString, reaches no line and no event.
TEST(DscResourceTest, AQueryIsHiddenWhereverAUrlIsShown) {
  fake::reset();
  fake::setServiceState(kServiceRunning);
  const Result notReached = dsc(
      u"set",
      R"({"configType":"manual","proxyUrl":"http://127.0.0.1:9",)"
      R"("testUrl":{"secureString":"http://localhost:8080/health?token=T0K"}})");
  EXPECT_EQ(notReached.status, kDscExitNotReached);
  EXPECT_EQ(notReached.err,
            u"{\"error\":\"Error: http://localhost:8080/health?*** not reached through "
            u"127.0.0.1:9: the proxy refused the connection (WinHTTP error 12029)\"}\n");
  const std::string script =
      R"({"configType":"auto","autoscript":{"secureString":"https://pac.example.com/p.pac?key=T0K"}})";
  for (bool whatIf : {true, false}) {
    const Result set = dsc(u"set", script, whatIf);
    EXPECT_EQ(set.status, 0) << narrow(set.err);
    EXPECT_EQ(set.out.rfind(u"{\"configType\":\"auto\",\"autoscript\":\"https://pac.example.com/"
                            u"p.pac?***\",",
                            0),
              0u)
        << narrow(set.out);
  }
  std::u16string printed;
  for (const char16_t* operation : {u"test", u"get", u"export"}) {
    const Result shown = dsc(operation, operation[0] == u't' ? script : "");
    EXPECT_EQ(shown.status, 0);
    printed += shown.out + shown.err;
  }
  EXPECT_NE(printed.find(u"{\"warn\":\"a secret is shown as ***"), std::u16string::npos)
      << "export says what it hides";
  for (size_t i = 0; i < fake::eventCount(); ++i) {
    for (const char16_t* text : fake::event(i).strings) printed += text;
  }
  EXPECT_EQ(printed.find(u"T0K"), std::u16string::npos) << narrow(printed);
  EXPECT_NE(printed.find(u"p.pac?***"), std::u16string::npos);
}

TEST(DscResourceTest, ATestUrlIsTriedOnlyBeforeAChange) {
  fake::reset();
  fake::setServiceState(kServiceRunning);
  const std::string guarded =
      R"({"configType":"manual","proxyUrl":"http://127.0.0.1:9","testUrl":"http://localhost:8080/"})";
  const Result refused = dsc(u"set", guarded);
  EXPECT_EQ(refused.status, kDscExitNotReached);
  EXPECT_EQ(refused.out, u"");
  EXPECT_EQ(refused.err,
            u"{\"error\":\"Error: http://localhost:8080/ not reached through 127.0.0.1:9: the proxy "
            u"refused the connection (WinHTTP error 12029)\"}\n");
  EXPECT_EQ(fake::valueChangeCount(), 0);
  EXPECT_EQ(fake::serviceRequests(), u"");
  ASSERT_EQ(fake::eventCount(), 1u);
  EXPECT_EQ(fake::event(0).id, kEventStoreFailed);
  EXPECT_EQ(std::u16string(fake::event(0).strings[3]), u"DSC set");

  fake::addHttpRule({u"127.0.0.1:9", u"http", 0, 200, 0, nullptr, 0});
  fake::answerThroughProxyWith(false, u"1.1 proxy.corp");  // forwarded
  const Result reached = dsc(u"set", guarded);
  EXPECT_EQ(reached.status, 0) << narrow(reached.err);
  EXPECT_NE(fake::findValue(u"ProxyUrl"), nullptr);
  // In desired state there is nothing to try, and test never tries.
  fake::resetNetwork();
  EXPECT_EQ(dsc(u"set", guarded).status, 0);
  EXPECT_EQ(dsc(u"test", guarded).status, 0);
  EXPECT_EQ(fake::networkCalls(), u"");
}

// The owned values and AuthScheme exactly: type, size and bytes.
std::string keyBytes() {
  std::string all;
  for (const char16_t* name : {u"ConfigVersion", u"ConfigType", u"ProxyUrl", u"ProxyBypass",
                               u"Autoscript", u"AuthScheme"}) {
    const fake::RegistryValue* value = fake::findValue(name);
    all += narrow(name) + "=";
    if (value == nullptr) {
      all += "absent;";
      continue;
    }
    all += std::to_string(value->type) + "/" + std::to_string(value->size) + "/";
    all.append(reinterpret_cast<const char*>(value->data), value->size);
    all += ";";
  }
  return all;
}

std::string narrowOut(const std::u16string& text) { return narrow(text); }

// The first line of `out`, the instance, as the engine would hand it back.
std::string firstLine(const std::u16string& out) {
  return narrowOut(out.substr(0, out.find(u'\n')));
}

TEST(DscResourceTest, WhatGetAndExportPrintAppliesBackAsItIs) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::u16string>> stores;  // command lines, in order
    std::u16string instance;  // export's line
    std::u16string warnings;  // export's standard error
  };
  const Case cases[] = {
      {"manual with a bypass list, then direct",
       {{u"manual", u"http://proxy:8080", u"-b", u"*.corp"}, {u"direct"}},
       u"{\"configType\":\"direct\",\"otherValues\":{\"proxyUrl\":\"http://proxy:8080\","
       u"\"proxyBypass\":\"*.corp\"}}\n",
       u""},
      {"auto with a script, then manual",
       {{u"auto", u"http://wpad/p.pac"}, {u"manual", u"http://proxy:8080"}},
       u"{\"configType\":\"manual\",\"proxyUrl\":\"http://proxy:8080\",\"otherValues\":{"
       u"\"autoscript\":\"http://wpad/p.pac\"}}\n",
       u""},
      // otherValues is never applied: its warning says so, and asks for no
      // secret.
      {"manual with a secret, then none",
       {{u"manual", u"http://svc:S3C,RET@proxy:8080"}, {u"none"}},
       u"{\"configType\":\"none\",\"otherValues\":{\"proxyUrl\":\"http://***@proxy:8080\"}}\n",
       u"{\"warn\":\"otherValues.proxyUrl is a value the key still holds from an earlier store, "
       u"which configType does not use, its secret shown as ***; otherValues is not applied: set "
       u"neither stores nor removes it\"}\n"},
      {"manual with a secret",
       {{u"manual", u"http://svc:S3C,RET@proxy:8080", u"-b", u"<local>"}},
       u"{\"configType\":\"manual\",\"proxyUrl\":\"http://***@proxy:8080\",\"proxyBypass\":"
       u"\"<local>\"}\n",
       u"{\"warn\":\"a secret is shown as ***: the exported instance does not hold it; applied "
       u"to this machine as it is, *** stands for the secret stored here; elsewhere give it "
       u"anew (as a secureString parameter)\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    for (const std::vector<std::u16string>& words : c.stores) {
      const Arguments arguments(words);
      ASSERT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
    }
    const Arguments restart{u"view", u"-r"};
    ASSERT_EQ(runProgram(restart.argc(), restart.argv()), 0);
    const std::string before = keyBytes();
    const Result exported = dsc(u"export", "");
    EXPECT_EQ(exported.out, c.instance);
    EXPECT_EQ(exported.err, c.warnings);
    const Result got = dsc(u"get", "");
    ASSERT_EQ(got.status, 0);
    const int changes = fake::valueChangeCount();
    for (const std::string& instance : {firstLine(exported.out), firstLine(got.out)}) {
      SCOPED_TRACE(instance);
      const Result test = dsc(u"test", instance);
      EXPECT_EQ(test.status, 0) << narrow(test.err);
      EXPECT_NE(test.out.find(u"\"_inDesiredState\":true}\n[]\n"), std::u16string::npos)
          << narrow(test.out);
      const Result set = dsc(u"set", instance);
      EXPECT_EQ(set.status, 0) << narrow(set.err);
      EXPECT_NE(set.out.find(u"}\n[]\n"), std::u16string::npos) << narrow(set.out);
      const Result whatIf = dscWhatIf(instance);
      EXPECT_NE(whatIf.out.find(u"}\n[]\n"), std::u16string::npos) << narrow(whatIf.out);
    }
    EXPECT_EQ(keyBytes(), before) << "the key byte for byte as it was";
    EXPECT_EQ(fake::valueChangeCount(), changes);
    EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ") << "only the one restart above";
  }
  // *** stands only for the secret the key holds: another proxy's is refused.
  const Result other = dsc(u"set", R"({"configType":"manual","proxyUrl":"http://***@other:8080"})");
  EXPECT_EQ(other.status, kDscExitRefused);
  EXPECT_NE(other.err.find(u"proxyUrl holds *** where a secret was hidden"), std::u16string::npos);
  EXPECT_EQ(other.out, u"");
}

// An instance that export printed for a key holding what it cannot show
// either applies back and changes nothing, or is refused by set for the
// reason export's warning gave; nothing another tool wrote is removed.
TEST(DscResourceTest, AnExportThatCannotStandForTheKeyIsRefusedNotApplied) {
  const std::u16string bypass335 = std::u16string(330, u'b') + u".corp";
  const char16_t expandUrl[] = u"http://%PROXY%:8080";
  const char16_t loneBypass[] = {u'*', u'.', 0xDC00, u'.', u'c', 0};
  struct Case {
    const char* name;
    void (*arrange)(const std::u16string&, const char16_t*, const char16_t*);
    std::u16string exportWarning;  // its last part
    std::u16string refusal;        // set's and test's
  };
  const Case cases[] = {
      {"a 335-unit ProxyBypass",
       [](const std::u16string& bypass, const char16_t*, const char16_t*) {
         EXPECT_EQ(cli({u"manual", u"http://proxy:8080", u"-r"}), 0);
         fake::writeValueAsAnotherParty(u"ProxyBypass", bypass.c_str());
       },
       u"; set refuses this instance unless it gives proxyBypass anew",
       u"proxyBypass is listed in unshownValues: the key holds a value the instance cannot show, "
       u"which set would remove; name it to replace it, or leave the key to the tool that wrote "
       u"it"},
      {"a bypass list with an unpaired surrogate",
       [](const std::u16string&, const char16_t*, const char16_t* lone) {
         EXPECT_EQ(cli({u"manual", u"http://proxy:8080", u"-r"}), 0);
         fake::writeValueAsAnotherParty(u"ProxyBypass", lone);
       },
       u"; set refuses this instance unless it gives proxyBypass anew",
       u"proxyBypass is listed in unshownValues: the key holds a value the instance cannot show, "
       u"which set would remove; name it to replace it, or leave the key to the tool that wrote "
       u"it"},
      {"a REG_EXPAND_SZ ProxyUrl",
       [](const std::u16string&, const char16_t* url, const char16_t*) {
         EXPECT_EQ(cli({u"manual", u"http://proxy:8080", u"-r"}), 0);
         fake::plantValue(u"ProxyUrl", platform::kRegExpandSz, url,
                          static_cast<uint32_t>(sizeof(char16_t) * 20));
       },
       u"; set refuses this instance unless it gives proxyUrl anew",
       u"proxyUrl is required with configType manual: the key holds a value the instance cannot "
       u"show (listed in unshownValues); give proxyUrl anew to replace it"},
      {"a proxy list with a password in each entry, shown as *** whole",
       [](const std::u16string&, const char16_t*, const char16_t*) {
         EXPECT_EQ(cli({u"manual", u"http=svc:PW@a.example:80;https=svc:PW@b.example:443", u"-r"}),
                   0);
       },
       u"the stored proxyUrl can be read more than one way and is shown as *** whole, which "
       u"stands for no secret: set refuses this instance unless it gives proxyUrl anew (as a "
       u"secureString parameter)",
       u"proxyUrl holds *** for a stored value that can be read more than one way, which is shown "
       u"as *** whole: no *** stands for it; give the secret itself (as a secureString "
       u"parameter)"},
      {"a key that holds nothing", [](const std::u16string&, const char16_t*, const char16_t*) {},
       u"the key holds no configuration: the exported instance names no configType, and set "
       u"refuses it",
       u"configType is required: an instance without it (as export prints a key that holds no "
       u"configuration) cannot be applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    c.arrange(bypass335, expandUrl, loneBypass);
    const std::string before = keyBytes();
    const size_t events = fake::eventCount();
    const Result exported = dsc(u"export", "");
    EXPECT_EQ(exported.status, 0);
    EXPECT_NE(exported.err.find(c.exportWarning + u"\"}\n"), std::u16string::npos)
        << narrow(exported.err);
    const std::string instance = firstLine(exported.out);
    for (const char16_t* operation : {u"test", u"set"}) {
      const Result applied = dsc(operation, instance);
      EXPECT_EQ(applied.status, kDscExitRefused) << narrow(operation) << narrow(applied.out);
      EXPECT_EQ(applied.err, u"{\"error\":\"" + c.refusal + u"\"}\n");
    }
    EXPECT_EQ(dscWhatIf(instance).status, kDscExitRefused);
    EXPECT_EQ(keyBytes(), before) << "nothing another tool wrote is removed";
    EXPECT_EQ(fake::eventCount(), events);
  }
}

// "***" given back is settled under the configuration lock, from the key as
// the write finds it: another host is drift for test and refused by set, and
// a secret another run stored meanwhile is never replaced by the older one.
TEST(DscResourceTest, AGivenBackSecretIsTheOneTheKeyHoldsUnderTheLock) {
  const std::string url = R"({"configType":"manual","proxyUrl":"http://***@proxy:8080"})";
  const std::string list =
      R"({"configType":"manual","proxyUrl":"http=***@a.example:80;https=b.example:443"})";
  const std::string script =
      R"({"configType":"auto","autoscript":"https://pac.example.com/proxy.pac?***"})";
  const std::string fragment =
      R"({"configType":"auto","autoscript":"https://pac.example.com/proxy.pac#***"})";
  const std::string whole = R"({"configType":"manual","proxyUrl":"***"})";
  const std::u16string noValue =
      u"{\"error\":\"PROPERTY holds *** where a secret was hidden, and the key holds no value it "
      u"stands for (everything else it shows must be the stored value's): give the secret itself "
      u"(as a secureString parameter)\"}\n";
  const std::u16string readTwoWays =
      u"{\"error\":\"proxyUrl holds *** for a stored value that can be read more than one way, "
      u"which is shown as *** whole: no *** stands for it; give the secret itself (as a "
      u"secureString parameter)\"}\n";
  enum Outcome { kStandsForIt, kDrift, kAmbiguous };
  struct Case {
    const char* name;
    std::vector<std::u16string> store;  // the command line that stored the key, if any
    const std::string& given;
    Outcome outcome;
  };
  const Case cases[] = {
      {"a fresh key", {}, url, kDrift},
      {"the stored secret", {u"manual", u"http://svc:S3C@proxy:8080"}, url, kStandsForIt},
      {"another host", {u"manual", u"http://svc:S3C@other:8080"}, url, kDrift},
      {"another port", {u"manual", u"http://svc:S3C@proxy:8081"}, url, kDrift},
      {"a list, its hosts as stored",
       {u"manual", u"http=svc:PW@a.example:80;https=b.example:443"}, list, kStandsForIt},
      {"a list, its second host changed",
       {u"manual", u"http=svc:PW@a.example:80;https=c.example:443"}, list, kDrift},
      {"a list, its first host changed",
       {u"manual", u"http=svc:PW@c.example:80;https=b.example:443"}, list, kDrift},
      {"a list with a password in each entry",
       {u"manual", u"http=svc:PW@a.example:80;https=svc:PW@b.example:443"}, whole, kAmbiguous},
      {"a password holding ';'", {u"manual", u"http://svc:P;W@proxy:8080"}, whole, kAmbiguous},
      {"*** whole on a fresh key", {}, whole, kDrift},
      {"a script URL's token", {u"auto", u"https://pac.example.com/proxy.pac?key=T0K"}, script,
       kStandsForIt},
      {"a script URL on another host", {u"auto", u"https://pac.example.org/proxy.pac?key=T0K"},
       script, kDrift},
      {"a script URL's token in its fragment",
       {u"auto", u"https://pac.example.com/proxy.pac#key=T0K"}, fragment, kStandsForIt},
      {"a fragment given back for a query", {u"auto", u"https://pac.example.com/proxy.pac?key=T0K"},
       fragment, kDrift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    if (!c.store.empty()) {
      std::vector<std::u16string> words = c.store;
      words.push_back(u"-r");
      const Arguments arguments(words);
      ASSERT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
    }
    const std::string before = keyBytes();
    const std::u16string property =
        c.given == script || c.given == fragment ? u"autoscript" : u"proxyUrl";
    std::u16string refusal = c.outcome == kAmbiguous ? readTwoWays : noValue;
    if (c.outcome == kDrift) refusal.replace(refusal.find(u"PROPERTY"), 8, property);
    const Result test = dsc(u"test", c.given);
    if (c.outcome == kAmbiguous) {
      EXPECT_EQ(test.status, kDscExitRefused);
      EXPECT_EQ(test.err, refusal);
    } else {
      EXPECT_EQ(test.status, 0) << narrow(test.err);
      EXPECT_EQ(test.err, u"");
      EXPECT_NE(test.out.find(c.outcome == kStandsForIt ? u"\"_inDesiredState\":true}\n[]\n"
                                                        : u"\"_inDesiredState\":false}\n["),
                std::u16string::npos)
          << narrow(test.out);
      EXPECT_EQ(test.out.find(u"T0K"), std::u16string::npos);
      EXPECT_EQ(test.out.find(u"PW"), std::u16string::npos);
    }
    for (bool whatIf : {true, false}) {
      const Result set = dsc(u"set", c.given, whatIf);
      EXPECT_EQ(set.status, c.outcome == kStandsForIt ? 0 : kDscExitRefused) << narrow(set.err);
      EXPECT_EQ(set.err, c.outcome == kStandsForIt ? u"" : refusal);
    }
    EXPECT_EQ(keyBytes(), before);
    // What export prints is what was given back, or *** whole.
    if (!c.store.empty()) {
      const Result exported = dsc(u"export", "");
      const std::string shown = firstLine(exported.out);
      if (c.outcome != kDrift) {
        EXPECT_EQ(shown, c.outcome == kStandsForIt ? c.given : whole);
      }
    }
  }

  // Another run stores a new password while this set's testUrl request
  // takes its time: the set stores nothing, and the new password stays.
  fake::reset();
  fake::setServiceState(kServiceRunning);
  ASSERT_EQ(cli({u"manual", u"http://svc:OLD@proxy:8080", u"-r"}), 0);
  fake::addHttpRule({u"proxy:8080", u"http", 0, 200, 0, nullptr, 5000});
  fake::answerThroughProxyWith(false, u"1.1 proxy.corp");  // forwarded
  fake::writeValueAt(fake::now() + 1000, u"ProxyUrl", u"http://svc:NEW@proxy:8080");
  const Result raced = dsc(
      u"set",
      R"({"configType":"manual","proxyUrl":"http://***@proxy:8080","proxyBypass":"<local>",)"
      R"("testUrl":"http://kuvo.test/"})");
  EXPECT_EQ(raced.status, kDscExitRefused);
  EXPECT_EQ(raced.err,
            u"{\"error\":\"proxyUrl holds *** for a secret that another run changed while this one "
            u"ran: nothing was stored; apply the instance again\"}\n");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(fake::findValue(u"ProxyUrl")->data)),
            u"http://svc:NEW@proxy:8080");
  EXPECT_EQ(fake::findValue(u"ProxyBypass"), nullptr);
  EXPECT_NE(fake::networkCalls().find(u"GET http://kuvo.test/ via proxy:8080"), std::u16string::npos)
      << narrow(std::u16string(fake::networkCalls()));
}

// The instance that test and set print is the key as their locked step
// left it: another party's write after the lock is let go is not in it.
TEST(DscResourceTest, TheInstancePrintedIsTheKeyUnderTheLock) {
  fake::reset();
  fake::setServiceState(kServiceRunning);
  // Another party writes while the restart waits for the start.
  fake::setStartBehaviour(0, 200, kServiceRunning);
  fake::writeValueAt(fake::now() + 50, u"ConfigType", u"none");
  const Result set = dsc(u"set", R"({"configType":"direct"})");
  EXPECT_EQ(set.status, 0) << narrow(set.err);
  EXPECT_EQ(set.out.rfind(u"{\"configType\":\"direct\"", 0), 0u) << narrow(set.out);
  EXPECT_EQ(dsc(u"get", "").out.rfind(u"{\"configType\":\"none\"", 0), 0u) << "it was written";
}

TEST(DscResourceTest, AValueThatCannotBeShownIsNamedAndReplaced) {
  const std::u16string url300 = u"http://" + std::u16string(293, u'p');
  const uint32_t dword = 7;
  const char16_t nullInside[] = u"http://a:1\0tail";
  const char16_t lone[] = {u'h', u't', u't', u'p', u':', u'/', u'/', u'p', 0xD800, u':', u'1', 0};
  struct Case {
    const char* name;
    const void* data;
    std::u16string warning;
    std::u16string shown;  // how the instance shows proxyUrl
    uint32_t type;
    uint32_t size;
  };
  const Case cases[] = {
      {"300 units", url300.c_str(),
       u"the stored ProxyUrl is 260 UTF-16 units or longer: proxyUrl is not shown", u"",
       platform::kRegSz, static_cast<uint32_t>((url300.size() + 1) * 2)},
      {"a REG_DWORD", &dword, u"the stored ProxyUrl is not text but REG_DWORD: proxyUrl is not shown",
       u"", platform::kRegDword, 4},
      {"a null inside", nullInside,
       u"the stored ProxyUrl holds a null character before its end: proxyUrl is not shown", u"",
       platform::kRegSz, sizeof nullInside},
      {"a lone surrogate", lone,
       u"the stored ProxyUrl holds an unpaired surrogate: proxyUrl shows it as U+FFFD",
       u"\"proxyUrl\":\"http://p\\ufffd:1\",", platform::kRegSz, sizeof lone},
  };
  const std::string desired = R"({"configType":"manual","proxyUrl":"http://a:1"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    const Arguments store{u"manual", u"http://a:1", u"-r"};
    ASSERT_EQ(runProgram(store.argc(), store.argv()), 0);
    fake::plantValue(u"ProxyUrl", c.type, c.data, c.size);
    const std::u16string warn = u"{\"warn\":\"" + c.warning + u", and is listed in unshownValues\"}\n";
    for (const char16_t* operation : {u"get", u"export"}) {
      const Result shown = dsc(operation, "");
      EXPECT_EQ(shown.status, 0);
      EXPECT_EQ(shown.err, warn.substr(0, warn.size() - 3) +
                               u"; set refuses this instance unless it gives proxyUrl anew\"}\n");
      EXPECT_EQ(shown.out.rfind(u"{\"configType\":\"manual\"," + c.shown + u"\"unshownValues\":[\"proxyUrl\"]",
                                0),
                0u)
          << narrow(shown.out);
    }
    const Result test = dsc(u"test", desired);
    EXPECT_EQ(test.err, warn);
    EXPECT_NE(test.out.find(u"\"_inDesiredState\":false}\n[\"proxyUrl\",\"serviceRunsIt\"]\n"),
              std::u16string::npos)
        << narrow(test.out);
    const Result set = dsc(u"set", desired);
    EXPECT_EQ(set.status, 0) << narrow(set.err);
    EXPECT_EQ(set.err, u"") << "replaced: nothing left to warn of";
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(fake::findValue(u"ProxyUrl")->data)),
              u"http://a:1");
    EXPECT_NE(dsc(u"test", desired).out.find(u"\"_inDesiredState\":true}"), std::u16string::npos);
  }
  // A value that the desired type does not use is named, and is no drift:
  // no store of that type would touch it.
  fake::reset();
  fake::setServiceState(kServiceRunning);
  const Arguments direct{u"direct", u"-r"};
  ASSERT_EQ(runProgram(direct.argc(), direct.argv()), 0);
  fake::plantValue(u"ProxyUrl", platform::kRegDword, &dword, 4);
  const Result test = dsc(u"test", R"({"configType":"direct","restartService":false})");
  EXPECT_NE(test.out.find(u"{\"configType\":\"direct\",\"unshownValues\":[\"proxyUrl\"],"),
            std::u16string::npos)
      << narrow(test.out);
  EXPECT_NE(test.out.find(u"\"_inDesiredState\":true}\n[]\n"), std::u16string::npos);
  EXPECT_NE(test.err.find(u"REG_DWORD"), std::u16string::npos);
}

TEST(DscResourceTest, AFailedStoreRestartsNothing) {
  // Whatever the command line calls the message, under DSC it fails the set:
  // an error line, exit 1, no restart.
  struct Case {
    const char16_t* failingSet;
    const char16_t* failingRemoval;
    std::string desired;
    std::u16string err;
  };
  const Case cases[] = {
      {u"ConfigType", nullptr, kManual, u"{\"error\":\"Error: fail to write to registry key\"}\n"},
      {u"ProxyBypass", nullptr, kManual,
       u"{\"error\":\"Warning: fail to update proxy bypass\"}\n"},
      {u"Autoscript", nullptr, R"({"configType":"auto","autoscript":"http://wpad/p.pac"})",
       u"{\"error\":\"Warning: fail to set WPAD script file\"}\n"},
      {nullptr, u"ProxyBypass", R"({"configType":"manual","proxyUrl":"http://proxy:8080"})",
       u"{\"error\":\"Error: fail to remove the proxy bypass from registry key\"}\n"},
      {nullptr, u"AuthScheme", kManual,
       u"{\"error\":\"Error: fail to remove the authentication scheme from registry key\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desired);
    fake::reset();
    fake::setServiceState(kServiceRunning);
    const std::u16string bypass = u"*.old";
    fake::writeValueAsAnotherParty(u"ProxyBypass", bypass.c_str());
    fake::writeValueAsAnotherParty(u"AuthScheme", u"ntlm");
    fake::failSetValue(c.failingSet);
    fake::failDeleteValue(c.failingRemoval);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Result set = dsc(u"set", c.desired);
      EXPECT_EQ(set.status, kDscExitStore);
      EXPECT_EQ(set.out, u"");
      EXPECT_EQ(set.err, c.err);
    }
    EXPECT_EQ(fake::serviceRequests(), u"") << "an engine that retries restarts nothing";
    EXPECT_EQ(fake::serviceState(), kServiceRunning);
  }
  fake::reset();
  fake::setServiceState(kServiceRunning);
  fake::failSetValue(u"ConfigType");
  EXPECT_EQ(dsc(u"set", kManual).status, kDscExitStore);
  EXPECT_EQ(fake::serviceState(), kServiceRunning);
  // The command line's -restart keeps its order: the restart follows.
  const Arguments restarting{u"manual", u"http://proxy:8080", u"-r"};
  EXPECT_EQ(runProgram(restarting.argc(), restarting.argv()), kExitFailure);
  EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
}

TEST(DscResourceTest, WhatIfTellsWhatSetWouldDoAndDoesNothing) {
  struct Case {
    const char* name;
    uint32_t serviceState;
    uint32_t startType;
    std::string desired;
    std::u16string out;
    std::u16string err;
  };
  const Case cases[] = {
      {"manual, the service running", kServiceRunning, 3,
       R"({"configType":"manual","proxyUrl":{"secureString":"http://svc:S3C,RET@proxy:8080"},)"
       R"("testUrl":"http://localhost:8080/"})",
       u"{\"configType\":\"manual\",\"proxyUrl\":\"http://***@proxy:8080\",\"serviceRunsIt\":"
       u"true,\"serviceState\":\"running\"}\n[\"configType\",\"proxyUrl\",\"serviceRunsIt\"]\n",
       u""},
      {"direct, stopped", platform::kServiceStopped, 3, R"({"configType":"direct"})",
       u"{\"configType\":\"direct\",\"serviceRunsIt\":true,\"serviceState\":\"running\"}\n"
       u"[\"configType\",\"serviceRunsIt\"]\n",
       u""},
      {"the key alone", kServiceRunning, 3, R"({"configType":"direct","restartService":false})",
       u"{\"configType\":\"direct\",\"serviceRunsIt\":false,\"serviceState\":\"running\"}\n"
       u"[\"configType\"]\n",
       u""},
      {"disabled", platform::kServiceStopped, platform::kServiceDisabled, R"({"configType":"direct"})",
       u"{\"configType\":\"direct\",\"serviceRunsIt\":false,\"serviceState\":\"disabled\"}\n"
       u"[\"configType\"]\n",
       u"{\"warn\":\"kuvoservice is disabled: set would store the configuration, leave the service "
       u"as it is and end with 5\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setStartType(c.startType);
    fake::setServiceState(c.serviceState);
    const Result whatIf = dscWhatIf(c.desired);
    EXPECT_EQ(whatIf.status, 0) << narrow(whatIf.err);
    EXPECT_EQ(whatIf.out, c.out);
    EXPECT_EQ(whatIf.err, c.err);
    EXPECT_EQ(fake::valueChangeCount(), 0);
    EXPECT_EQ(fake::serviceRequests(), u"");
    EXPECT_EQ(fake::eventCount(), 0u);
    EXPECT_EQ(fake::networkCalls(), u"") << "testUrl is not requested";
  }
  // A refused input is refused as set refuses it.
  fake::reset();
  const Result refused = dscWhatIf(R"({"configType":"direct","proxyUrl":"http://p:1"})");
  EXPECT_EQ(refused.status, kDscExitRefused);
}

// What-if against set itself, on two machines alike, for every state the
// service can be in and every start type: what what-if prints is what set
// prints, or, where set stores and then cannot restart, a warning and the
// instance that get finds after that set.
TEST(DscResourceTest, WhatIfIsWhatSetDoes) {
  struct State {
    const char* name;
    void (*arrange)();
  };
  const State states[] = {
      {"stopped", [] { fake::setServiceState(platform::kServiceStopped); }},
      {"running", [] { fake::setServiceState(kServiceRunning); }},
      {"paused", [] { fake::setServiceState(platform::kServicePaused); }},
      {"in a shared process",
       [] {
         fake::setServiceType(0x20);  // SERVICE_WIN32_SHARE_PROCESS
         fake::setServiceState(kServiceRunning);
       }},
      {"stopping", [] {
         fake::setServiceState(kServiceRunning);
         fake::beginOutsideStop(300);
       }},
      {"starting", [] { fake::beginOutsideStart(300); }},
  };
  const uint32_t startTypes[] = {2, 3, platform::kServiceDisabled};
  const std::string desired[] = {kManual, R"({"configType":"direct"})"};
  for (const State& state : states) {
    for (uint32_t startType : startTypes) {
      for (const std::string& input : desired) {
        SCOPED_TRACE(std::string(state.name) + ", start type " + std::to_string(startType) + ", " +
                     input);
        const auto arrange = [&] {
          fake::reset();
          fake::setStartType(startType);
          state.arrange();
          EXPECT_EQ(cli({u"direct"}), 0);
        };
        arrange();
        const Result whatIf = dscWhatIf(input);
        EXPECT_EQ(whatIf.status, 0) << narrow(whatIf.err);
        EXPECT_EQ(fake::serviceRequests(), u"");
        arrange();
        const Result set = dsc(u"set", input);
        if (set.status == kDscExitSuccess) {
          EXPECT_EQ(whatIf.out, set.out);
          EXPECT_EQ(whatIf.err, u"");
          continue;
        }
        EXPECT_EQ(set.status, kDscExitRestartFailed) << narrow(set.err);
        EXPECT_TRUE(startType == platform::kServiceDisabled || state.arrange == states[2].arrange)
            << narrow(set.err);
        const bool stored = input == kManual;
        EXPECT_EQ(set.err.find(u"the configuration was stored in the key") != std::u16string::npos,
                  stored)
            << narrow(set.err);
        EXPECT_EQ(whatIf.err.rfind(u"{\"warn\":\"kuvoservice is ", 0), 0u)
            << narrow(whatIf.err);
        const Result got = dsc(u"get", "");
        EXPECT_EQ(firstLine(whatIf.out) + "\n", narrow(got.out));
        EXPECT_EQ(whatIf.out.find(u"serviceRunsIt\"]"), std::u16string::npos)
            << "no restart is promised";
      }
    }
  }
}

TEST(DscResourceTest, GetAndExportDoNotWaitForAnInputThatStaysOpen) {
  for (const char16_t* operation : {u"get", u"export"}) {
    SCOPED_TRACE(narrow(operation));
    fake::reset();
    fake::setStandardInput("");
    fake::keepStandardInputOpen();
    const Arguments arguments{u"dsc", operation};
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), 0);
    EXPECT_FALSE(fake::readWaitedForever());
    EXPECT_LE(fake::now(), 1500u) << "the wait is bounded";
    EXPECT_TRUE(platform::standardInputReadOutstanding());
  }
  // What arrived before it is read.
  fake::reset();
  fake::setStandardInput("{\"configType\":");
  fake::keepStandardInputOpen();
  const Arguments get{u"dsc", u"get"};
  EXPECT_EQ(runProgram(get.argc(), get.argv()), kDscExitRefused);
}

TEST(DscResourceTest, LookAlikesKeepTheirMeaning) {
  const std::vector<std::vector<std::u16string>> lookAlikes = {
      {u"dsc"}, {u"dsc", u"get", u"now"}, {u"dsc", u"gets"}, {u"dsc", u"ge"}, {u"ds", u"get"},
      {u"dscx", u"get"}, {u"dsc", u"-r"}, {u"dsc", u"get", u"-whatif"}, {u"dsc", u"set", u"-w"},
      {u"dsc", u"set", u"-whatif", u"x"}};
  for (const std::vector<std::u16string>& words : lookAlikes) {
    SCOPED_TRACE(narrow(words[0]) + " " + (words.size() > 1 ? narrow(words[1]) : ""));
    fake::reset();
    const Arguments arguments(words);
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), kExitRefused);
    // The usage text, or the parse's message, as ever: no JSON.
    const std::u16string printed = std::u16string(fake::output()) + std::u16string(fake::errors());
    EXPECT_TRUE(printed.rfind(u"Usage: ", 0) == 0 || printed.rfind(u"Unknown extra argument ", 0) == 0)
        << narrow(printed);
  }
  // Any ASCII case of the two words.
  fake::reset();
  fake::setStandardInput("");
  const Arguments upper{u"DSC", u"Get"};
  EXPECT_EQ(runProgram(upper.argc(), upper.argv()), 0);
  EXPECT_EQ(std::u16string(fake::output()), u"{\"serviceRunsIt\":false,\"serviceState\":\"stopped\"}\n");
}

}  // namespace
}  // namespace kuvo
