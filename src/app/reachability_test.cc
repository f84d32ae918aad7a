// -test on the in-memory machine: WinHTTP's answers as a table, each route
// and each failure with its line, and what the test changes in a run.
#include "app/reachability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/audit.h"
#include "app/run.h"
#include "platform/network.h"
#include "fake/network.h"
#include "testing/test_support.h"

namespace kuvo {
namespace {

using testing_support::Arguments;

int run(const std::vector<std::u16string>& words) {
  const Arguments arguments(words);
  return runProgram(arguments.argc(), arguments.argv());
}

const char16_t* const kTarget = u"http://localhost:8080/health";
const char16_t* const kSecure = u"https://localhost:8443/health";

void answer(const char16_t* proxy, uint32_t error, uint32_t status, uint32_t withCredentials = 0,
            const char16_t* issuer = nullptr, unsigned takes = 0) {
  fake::addHttpRule({proxy, u"http", error, status, withCredentials, issuer, takes});
}

TEST(ReachabilityTest, EachRouteAndFailureHasItsLine) {
  struct Case {
    const char* name;
    std::vector<std::u16string> arguments;  // -test is added
    const char16_t* url;
    void (*prepare)();
    std::u16string out;
    std::u16string err;
  };
  const Case cases[] = {
      {"directly", {u"direct"}, kTarget, [] { answer(nullptr, 0, 200); },
       u"http://localhost:8080/health: reached directly, HTTP 200\n", u""},
      {"a 404 and a 302 are answers", {u"direct"}, kTarget, [] { answer(nullptr, 0, 302); },
       u"http://localhost:8080/health: reached directly, HTTP 302\n", u""},
      {"through the proxy", {u"manual", u"http://127.0.0.1:3128/"}, kTarget,
       [] { answer(u"127.0.0.1:3128", 0, 204); },
       u"http://localhost:8080/health: reached through 127.0.0.1:3128, HTTP 204\n", u""},
      {"the list's entry for the scheme", {u"manual", u"http=h1:1;https=h2:2"}, kSecure,
       [] { answer(u"h2:2", 0, 200); },
       u"https://localhost:8443/health: reached through h2:2, HTTP 200\n", u""},
      {"the bypass list", {u"manual", u"http://127.0.0.1:3128", u"-b", u"*host;<local>"}, kTarget,
       [] { answer(nullptr, 0, 200); },
       u"http://localhost:8080/health: reached directly (the bypass list), HTTP 200\n", u""},
      {"the script's proxy", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       [] {
         fake::setScriptAnswer(0, false, u"10.1.2.3:8080");
         answer(u"10.1.2.3:8080", 0, 204);
       },
       u"http://localhost:8080/health: reached through the proxy the script names, HTTP 204\n",
       u""},
      {"the script names no proxy (DIRECT, or SOCKS alone)", {u"auto", u"http://localhost:9/p.pac"},
       kTarget,
       [] {
         fake::setScriptAnswer(0, true, nullptr);
         answer(nullptr, 0, 200);
       },
       u"http://localhost:8080/health: reached directly (the script names no proxy that WinHTTP "
       u"uses), HTTP 200\n",
       u""},
      {"detection names no proxy", {u"auto"}, kTarget,
       [] {
         fake::setDetectionAnswer(0, true, nullptr);
         answer(nullptr, 0, 200);
       },
       u"http://localhost:8080/health: reached directly (automatic detection names no proxy that "
       u"WinHTTP uses), HTTP 200\n",
       u""},
      {"a script's answer cut at a ';' is not shown", {u"auto", u"http://localhost:9/p.pac"},
       kTarget,
       [] {
         fake::setScriptAnswer(0, false, u"user:8461");  // "PROXY user:8461;5923@..." cut
         answer(u"user:8461", platform::kHttpErrorNameNotResolved, 0);
       },
       u"",
       u"Error: http://localhost:8080/health not reached through the proxy the script names: the "
       u"proxy's name does not resolve (WinHTTP error 12007)\n"},
      {"a script's answer with user information is not sent", {u"auto", u"http://localhost:9/p.pac"},
       kTarget,
       [] {
         fake::setScriptAnswer(0, false, u"user:pw@127.0.0.1:3128");
         answer(u"127.0.0.1:3128", 0, 407, 200);
       },
       u"",
       u"Error: http://localhost:8080/health not reached through the proxy the script names: the "
       u"answer holds user information (an '@'), which the service's WinHTTP does not take as a "
       u"proxy's credentials; nothing was sent\n"},
      {"the route WinHTTP takes: the list's http entry", {u"manual", u"https=127.0.0.1:1;http=svc:PW@127.0.0.1:2"},
       kTarget, [] { answer(nullptr, 0, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through 127.0.0.1:2: the proxy refused "
       u"the connection (WinHTTP error 12029)\n"},
      {"a ';' in the user information", {u"manual", u"http://u:S3C;RET@127.0.0.1:3128"}, kTarget,
       [] { answer(u"127.0.0.1:3128", 0, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through this proxy list: its user "
       u"information holds a ';' or a blank, where WinHTTP ends a proxy entry, so it cannot say "
       u"what the service will do; write that character percent-encoded (%3B for ';', %20 for a "
       u"blank)\n"},
      {"a blank in WinHTTP's default", {u"default"}, kTarget,
       [] { fake::setDefaultProxy(0, u"u:S3C RET@dp:8080", nullptr); }, u"",
       u"Error: http://localhost:8080/health not reached through WinHTTP's default proxy list: its "
       u"user information holds a ';' or a blank, where WinHTTP ends a proxy entry, so it cannot "
       u"say what the service will do; write that character percent-encoded (%3B for ';', %20 for "
       u"a blank)\n"},
      {"WinHTTP refuses an option", {u"direct"}, kTarget,
       [] {
         fake::refuseOptions(87);
         answer(nullptr, 0, 200);
       },
       u"",
       u"Error: http://localhost:8080/health not reached directly: WinHTTP refused an option the "
       u"test relies on (its bound in time, or no redirects), so the test was not run (WinHTTP "
       u"error 87)\n"},
      {"WinHTTP refuses the script's bound", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       [] { fake::refuseOptions(87); }, u"",
       u"Error: http://localhost:8080/health not reached with the script: WinHTTP refused an "
       u"option the test relies on (its bound in time, or no redirects), so the test was not run "
       u"(WinHTTP error 87)\n"},
      {"automatic detection", {u"auto"}, kTarget,
       [] {
         fake::setDetectionAnswer(0, false, u"wpad-proxy:80");
         answer(u"wpad-proxy:80", 0, 200);
       },
       u"http://localhost:8080/health: reached through the proxy automatic detection names, "
       u"HTTP 200\n",
       u""},
      {"WinHTTP's default", {u"default"}, kTarget,
       [] {
         fake::setDefaultProxy(0, u"http=dp:8080", u"<local>;*.corp");
         answer(nullptr, 0, 200);
       },
       u"http://localhost:8080/health: reached directly (the bypass list), HTTP 200\n", u""},
      {"WinHTTP's default, a proxy", {u"default"}, u"http://kuvo.example.net/",
       [] {
         fake::setDefaultProxy(0, u"http=dp:8080", u"<local>");
         answer(u"dp:8080", 0, 200);
       },
       u"http://kuvo.example.net/: reached through dp:8080 (WinHTTP's default), HTTP 200\n", u""},
      {"WinHTTP's default, none", {u"default"}, kTarget, [] { answer(nullptr, 0, 200); },
       u"http://localhost:8080/health: reached directly (WinHTTP's default), HTTP 200\n", u""},
      {"a proxy port where nothing listens", {u"manual", u"127.0.0.1:9"}, kTarget,
       [] { answer(u"127.0.0.1:9", platform::kHttpErrorCannotConnect, 0); }, u"",
       u"Error: http://localhost:8080/health not reached through 127.0.0.1:9: the proxy refused "
       u"the connection (WinHTTP error 12029)\n"},
      {"a script that answers 404", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       [] { fake::setScriptAnswer(platform::kHttpErrorUnableToDownloadScript, false, nullptr); },
       u"",
       u"Error: http://localhost:8080/health not reached with the script: the script could not be "
       u"downloaded (WinHTTP error 12167)\n"},
      {"a script with an error", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       [] { fake::setScriptAnswer(platform::kHttpErrorScriptExecution, false, nullptr); }, u"",
       u"Error: http://localhost:8080/health not reached with the script: the script failed "
       u"(WinHTTP error 14007)\n"},
      {"no WPAD", {u"auto"}, kTarget, [] {}, u"",
       u"Error: http://localhost:8080/health not reached with automatic detection: automatic "
       u"detection found no script (WinHTTP error 12180)\n"},
      {"a proxy that asks for authentication", {u"manual", u"p:1"}, kTarget,
       [] { answer(u"p:1", 0, 407); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: the proxy asks for "
       u"authentication (HTTP 407)\n"},
      {"wrong credentials, 407", {u"manual", u"http://svc:wr0ng@p:1"}, kTarget,
       [] { answer(u"p:1", 0, 407, 407); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: the proxy refused the "
       u"credentials given (HTTP 407)\n"},
      {"wrong credentials, 401 over plain http", {u"manual", u"http://svc:wr0ng@p:1"}, kTarget,
       [] { answer(u"p:1", 0, 407, 401); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: the proxy refused the "
       u"credentials given (HTTP 401)\n"},
      {"the right credentials", {u"manual", u"http://svc:S3CRET@p:1"}, kTarget,
       [] { answer(u"p:1", 0, 407, 200); },
       u"http://localhost:8080/health: reached through p:1, HTTP 200\n", u""},
      {"an error through the proxy over plain http", {u"manual", u"p:1"},
       u"http://nowhere.invalid/", [] { answer(u"p:1", 0, 500); }, u"",
       u"Error: http://nowhere.invalid/ not reached through p:1: an error from the proxy or the "
       u"server (HTTP 500)\n"},
      {"a 500 directly is an answer", {u"direct"}, kTarget, [] { answer(nullptr, 0, 500); },
       u"http://localhost:8080/health: reached directly, HTTP 500\n", u""},
      {"a 403 through a proxy over plain http may be the proxy's", {u"manual", u"p:1"}, kTarget,
       [] { answer(u"p:1", 0, 403); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: the proxy or the server "
       u"refused (HTTP 403): through a proxy over plain http the two cannot be told apart; an "
       u"https URL can\n"},
      {"a 403 directly is the server's", {u"direct"}, kTarget, [] { answer(nullptr, 0, 403); },
       u"http://localhost:8080/health: reached directly, HTTP 403\n", u""},
      {"a 403 through a tunnel is the server's", {u"manual", u"p:1"}, kSecure,
       [] { answer(u"p:1", 0, 403); },
       u"https://localhost:8443/health: reached through p:1, HTTP 403\n", u""},
      {"a server name that resolves nowhere", {u"direct"}, u"http://nowhere.invalid/",
       [] { answer(nullptr, platform::kHttpErrorNameNotResolved, 0); }, u"",
       u"Error: http://nowhere.invalid/ not reached directly: the server's name does not resolve "
       u"(WinHTTP error 12007)\n"},
      {"a proxy name that resolves nowhere", {u"manual", u"proxy.invalid:1"}, kTarget,
       [] { answer(u"proxy.invalid:1", platform::kHttpErrorNameNotResolved, 0); }, u"",
       u"Error: http://localhost:8080/health not reached through proxy.invalid:1: the proxy's "
       u"name does not resolve (WinHTTP error 12007)\n"},
      {"an untrusted certificate", {u"direct"}, kSecure,
       [] { answer(nullptr, platform::kHttpErrorSecureFailure, 0, 0, u"Inspecting CA"); }, u"",
       u"Error: https://localhost:8443/health not reached directly: the server's certificate is "
       u"not trusted (issued by Inspecting CA) (WinHTTP error 12175)\n"},
      {"a certificate for another host", {u"direct"}, kSecure,
       [] {
         answer(nullptr, platform::kHttpErrorCertificateName, 0, 0, u"Corp CA");
       },
       u"",
       u"Error: https://localhost:8443/health not reached directly: the server's certificate is "
       u"for another host name (issued by Corp CA) (WinHTTP error 12038)\n"},
      {"an expired certificate, its issuer unread", {u"direct"}, kSecure,
       [] { answer(nullptr, platform::kHttpErrorCertificateDate, 0); }, u"",
       u"Error: https://localhost:8443/health not reached directly: the server's certificate has "
       u"expired or is not valid yet (WinHTTP error 12037)\n"},
      {"no thread to bound the script with", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       [] { fake::setScriptAnswer(platform::kHttpErrorNoWorker, false, nullptr); }, u"",
       u"Error: http://localhost:8080/health not reached with the script: the test could not be "
       u"bounded in time, so it was not run (WinHTTP error 1450)\n"},
      {"a tunnel the proxy refuses", {u"manual", u"p:1"}, kSecure,
       [] { answer(u"p:1", platform::kHttpErrorSecureChannel, 0); }, u"",
       u"Error: https://localhost:8443/health not reached through p:1: the proxy refused the "
       u"tunnel, or the secure connection failed (WinHTTP error 12157)\n"},
      {"https through an authenticating proxy", {u"manual", u"p:1"}, kSecure,
       [] { answer(u"p:1", 0, 407); }, u"",
       u"Error: https://localhost:8443/health not reached through p:1: the proxy asks for "
       u"authentication (HTTP 407)\n"},
      {"no answer within the bound", {u"direct"}, kTarget,
       [] { answer(nullptr, 0, 200, 0, nullptr, 45000); }, u"",
       u"Error: http://localhost:8080/health not reached directly: no answer within the time "
       u"(WinHTTP error 12002)\n"},
      {"user information in the URL is masked", {u"direct"}, u"http://me:S3CRET@localhost/",
       [] { answer(nullptr, 0, 200); }, u"http://***@localhost/: reached directly, HTTP 200\n",
       u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    c.prepare();
    std::vector<std::u16string> words = c.arguments;
    words.push_back(u"-check");  // the line alone, nothing stored
    words.push_back(u"-test");
    words.push_back(c.url);
    const int status = run(words);
    const std::u16string out(fake::output());
    // -check's own lines follow a reached line: compare the first line.
    EXPECT_EQ(out.substr(0, c.out.size()), c.out);
    if (c.out.empty()) {
      EXPECT_EQ(out, u"") << "nothing compared when not reached";
      EXPECT_EQ(status, kExitFailure);
    }
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(fake::valueChangeCount(), 0);
    EXPECT_LE(fake::lastRequestBound(), kReachBoundMilliseconds);
    EXPECT_EQ(fake::eventCount(), 0u) << "-check logs nothing";
    EXPECT_EQ(out.find(u"S3CRET"), std::u16string::npos) << "no password in a line";
    EXPECT_EQ(std::u16string(fake::errors()).find(u"S3CRET"), std::u16string::npos);
  }
}

TEST(ReachabilityTest, CredentialsFromTheProxyUrlGoToTheProxyOnly) {
  fake::reset();
  answer(u"p:1", 0, 407, 200);
  EXPECT_EQ(run({u"manual", u"http://svc:S3C%3BRET@p:1", u"-test", kTarget}), kExitSuccess);
  EXPECT_EQ(fake::networkCalls(), u"GET http://localhost:8080/health via p:1 with credentials svc\n");
  EXPECT_EQ(fake::output(), u"http://localhost:8080/health: reached through p:1, HTTP 200\n");
  // A ';' left as it is: nothing is tried, and nothing is stored.
  fake::reset();
  answer(u"p:1", 0, 407, 200);
  EXPECT_EQ(run({u"manual", u"http://svc:S3C;RET@p:1", u"-test", kTarget}), kExitFailure);
  EXPECT_EQ(fake::networkCalls(), u"");
  EXPECT_EQ(fake::findValue(u"ProxyUrl"), nullptr);
}

// Ctrl+C during a test ends the test with its line and its event, not the
// process: nothing is stored, and the process then ends without the DLLs'
// detach code (networkCallsOutstanding()).
TEST(ReachabilityTest, CtrlCEndsTheTestWithItsLineAndEvent) {
  fake::reset();
  answer(u"p:1", 0, 200, 0, nullptr, 20000);
  fake::sendConsoleEventAt(2000, platform::kCtrlCEvent);
  EXPECT_EQ(run({u"manual", u"p:1", u"-test", kTarget}), kExitFailure);
  EXPECT_FALSE(fake::endedByConsoleEvent());
  EXPECT_EQ(fake::errors(), u"Error: http://localhost:8080/health not reached through p:1: "
                            u"interrupted (Ctrl+C) before an answer (WinHTTP error 1223)\n");
  ASSERT_EQ(fake::eventCount(), 1u);
  EXPECT_EQ(fake::event(0).id, kEventStoreFailed);
  EXPECT_EQ(fake::findValue(u"ConfigType"), nullptr);
  EXPECT_TRUE(platform::networkCallsOutstanding());
  EXPECT_FALSE(fake::consoleHandlerInstalled()) << "the console's events as without the tool";
}

// A fragment is no part of a request: neither the GET nor the script's
// question carries it.
TEST(ReachabilityTest, AFragmentIsNeverSent) {
  fake::reset();
  answer(nullptr, 0, 200);
  EXPECT_EQ(run({u"direct", u"-check", u"-test", u"http://localhost:8080/p?a=1#frag"}), 2);
  EXPECT_EQ(fake::networkCalls(), u"GET http://localhost:8080/p?a=1 via direct\n");
  EXPECT_EQ(std::u16string(fake::output()).rfind(u"http://localhost:8080/p?***: reached "
                                                 u"directly, HTTP 200\n",
                                                 0),
            0u);
  fake::reset();
  fake::setScriptAnswer(0, true, nullptr);
  answer(nullptr, 0, 200);
  run({u"auto", u"http://localhost:9/p.pac", u"-check", u"-test", u"http://localhost:8080/#x"});
  EXPECT_EQ(fake::scriptAskedAbout(), u"http://localhost:8080/");
}

// Whatever part of a value the route takes, no run of three characters of
// the password reaches a line or an event; the host after the last '@' is
// still named.
TEST(ReachabilityTest, NoFragmentOfAPasswordInALineOrAnEvent) {
  struct Case {
    const char* name;
    std::vector<std::u16string> arguments;  // -test is added
    const char16_t* url;
    const char16_t* password;
    void (*prepare)();
    const char16_t* shown;  // in the line
  };
  const Case cases[] = {
      {"no scheme, a ';'", {u"manual", u"u:S3C;RET@127.0.0.1:18084"}, kTarget, u"S3C;RET",
       [] {}, u"through this proxy list:"},
      {"no scheme, a blank, -check", {u"manual", u"u:S3C RET@127.0.0.1:18084", u"-check"}, kTarget,
       u"S3C RET", [] {}, u"through this proxy list:"},
      {"no scheme, a tab", {u"manual", u"u:S3C\tRET@127.0.0.1:18084"}, kTarget, u"S3C\tRET",
       [] {}, u"through this proxy list:"},
      {"a scheme URL", {u"manual", u"http://u:S3C;RET@127.0.0.1:18084/"}, kTarget, u"S3C;RET",
       [] {}, u"through this proxy list:"},
      {"digits alone", {u"manual", u"http://u:8461;5923@127.0.0.1:18084/"}, kTarget, u"8461;5923",
       [] {}, u"through this proxy list:"},
      {"an http= list", {u"manual", u"http=u:S3C;RET@127.0.0.1:18084"}, kTarget, u"S3C;RET",
       [] {}, u"through this proxy list:"},
      {"an https= list", {u"manual", u"https=u:S3C RET@127.0.0.1:18084;http=h1:1"}, kSecure,
       u"S3C RET", [] {}, u"through this proxy list:"},
      {"a list whose other entry comes first", {u"manual", u"http=h1:1;https=u:S3C;RET@127.0.0.1:18084"},
       kTarget, u"S3C;RET", [] {}, u"through this proxy list:"},
      {"a list's own entry with a password", {u"manual", u"https=127.0.0.1:1;http=svc:S3CRET@127.0.0.1:2"},
       kTarget, u"S3CRET", [] {}, u"through 127.0.0.1:2:"},
      {"the browser's proxy", {u"useie"}, kTarget, u"S3C;RET",
       [] { fake::setBrowserConfig(true, 0, nullptr, u"u:S3C;RET@127.0.0.1:18084", nullptr); },
       u"through this proxy list:"},
      {"the browser's list", {u"useie"}, kTarget, u"S3C RET",
       [] {
         fake::setBrowserConfig(true, 0, nullptr, u"http=u:S3C RET@127.0.0.1:18084;https=h:1",
                                nullptr);
       },
       u"through this proxy list:"},
      {"a script's answer, whole", {u"auto", u"http://localhost:9/p.pac"}, kTarget, u"S3C;RET",
       [] { fake::setScriptAnswer(0, false, u"u:S3C;RET@127.0.0.1:18084"); },
       u"through the proxy the script names:"},
      {"a script's answer, cut at the ';'", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       u"S3C;RET", [] { fake::setScriptAnswer(0, false, u"u:S3C"); },
       u"through the proxy the script names:"},
      {"a script's answer of digits, cut at the ';'", {u"auto", u"http://localhost:9/p.pac"},
       kTarget, u"8461;5923", [] { fake::setScriptAnswer(0, false, u"user:8461"); },
       u"through the proxy the script names:"},
      {"a script's answer, cut at the blank", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       u"S3C RET", [] { fake::setScriptAnswer(0, false, u"u:S3C"); },
       u"through the proxy the script names:"},
      {"detection's answer", {u"auto"}, kTarget, u"S3C;RET",
       [] { fake::setDetectionAnswer(0, false, u"u:S3C;RET@127.0.0.1:18084"); },
       u"through the proxy automatic detection names:"},
      {"WinHTTP's default", {u"default"}, kTarget, u"S3C;RET",
       [] { fake::setDefaultProxy(0, u"u:S3C;RET@127.0.0.1:18084", nullptr); },
       u"through WinHTTP's default proxy list:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    c.prepare();
    std::vector<std::u16string> words = c.arguments;
    words.push_back(u"-test");
    words.push_back(c.url);
    EXPECT_EQ(run(words), kExitFailure);
    std::u16string seen = std::u16string(fake::output()) + u"|" + std::u16string(fake::errors());
    for (size_t e = 0; e < fake::eventCount(); ++e) {
      for (const char16_t* text : fake::event(e).strings) seen += u"|" + std::u16string(text);
    }
    const std::u16string password = c.password;
    for (size_t i = 0; i + 3 <= password.size(); ++i) {
      EXPECT_EQ(seen.find(password.substr(i, 3)), std::u16string::npos)
          << "a fragment of the password in: " << testing_support::narrow(seen);
    }
    const std::u16string err(fake::errors());
    EXPECT_EQ(err.rfind(u"Error: ", 0), 0u) << testing_support::narrow(err);
    EXPECT_NE(err.find(c.shown), std::u16string::npos) << testing_support::narrow(err);
    const bool checking = words[2] == u"-check";
    if (!checking) {
      ASSERT_EQ(fake::eventCount(), 1u);
      EXPECT_EQ(fake::event(0).id, kEventStoreFailed);
      EXPECT_EQ(std::u16string(fake::event(0).strings[1]) + u"\n", err);
    }
  }
}

// A storing run tests first: not reached, nothing is stored, the service is
// not touched, and event 300 records the refused change.
TEST(ReachabilityTest, NotReachedStoresNothingAndTouchesNothing) {
  const std::vector<std::u16string> runs[] = {
      {u"manual", u"http://127.0.0.1:9", u"-r", u"-test", kTarget},
      {u"manual", u"http://127.0.0.1:9", u"-r", u"-ifchanged", u"-test", kTarget},
  };
  for (const std::vector<std::u16string>& words : runs) {
    SCOPED_TRACE(words.size());
    fake::reset();
    fake::setServiceState(platform::kServiceRunning);
    ASSERT_EQ(run({u"direct"}), kExitSuccess);
    if (words.size() == 6) {
      fake::addHttpRule({u"127.0.0.1:9", u"http", 0, 200, 0, nullptr, 0});
      ASSERT_EQ(run({u"manual", u"http://127.0.0.1:9", u"-test", kTarget}), kExitSuccess);
      fake::reset();  // the key holds it; now nothing answers
      fake::setServiceState(platform::kServiceRunning);
      ASSERT_EQ(run({u"manual", u"http://127.0.0.1:9"}), kExitSuccess);
    }
    const int changes = fake::valueChangeCount();
    const size_t events = fake::eventCount();
    EXPECT_EQ(run(words), kExitFailure);
    EXPECT_EQ(fake::valueChangeCount(), changes) << "nothing stored";
    EXPECT_EQ(fake::serviceRequests(), u"") << "the service is not touched";
    EXPECT_EQ(fake::lockTakeCount(), 1) << "no lock for the test (the one is the store before)";
    ASSERT_EQ(fake::eventCount(), events + 1);
    const fake::Event& event = fake::event(events);
    EXPECT_EQ(event.id, kEventStoreFailed);
    EXPECT_EQ(std::u16string(event.strings[1]),
              u"Error: http://localhost:8080/health not reached through 127.0.0.1:9: the proxy "
              u"refused the connection (WinHTTP error 12029)");
    const std::u16string stored = words.size() == 6
                                      ? u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://127.0.0.1:9\"}"
                                      : u"{\"ConfigType\":\"direct\"}";
    EXPECT_EQ(std::u16string(event.strings[2]), stored);
  }
}

TEST(ReachabilityTest, ReachedThenTheRunAsWithout) {
  fake::reset();
  fake::setServiceState(platform::kServiceRunning);
  answer(u"127.0.0.1:3128", 0, 200);
  EXPECT_EQ(run({u"manual", u"http://127.0.0.1:3128", u"-r", u"-test", kTarget}), kExitSuccess);
  EXPECT_EQ(fake::output(), u"http://localhost:8080/health: reached through 127.0.0.1:3128, HTTP 200\n");
  EXPECT_EQ(fake::serviceRequests(), u"stop=0 start=0 ");
  ASSERT_NE(fake::findValue(u"ProxyUrl"), nullptr);
}

TEST(ReachabilityTest, ViewTestsTheStoredConfigurationAndWritesNothing) {
  fake::reset();
  fake::setServiceState(platform::kServiceRunning);
  ASSERT_EQ(run({u"manual", u"http://127.0.0.1:3128", u"-b", u"*.corp"}), kExitSuccess);
  const int changes = fake::valueChangeCount();
  const size_t events = fake::eventCount();
  fake::resetNetwork();
  answer(u"127.0.0.1:3128", 0, 200);
  EXPECT_EQ(run({u"view", u"-test", kTarget}), kExitSuccess);
  EXPECT_EQ(fake::output(),
            u"Proxy type: manual\n\tURL: http://127.0.0.1:3128\n\tBypass: *.corp\n"
            u"http://localhost:8080/health: reached through 127.0.0.1:3128, HTTP 200\n");
  EXPECT_EQ(fake::valueChangeCount(), changes);
  EXPECT_EQ(fake::eventCount(), events);
  // Not reached: no restart, which could not mend it.
  fake::resetNetwork();
  EXPECT_EQ(run({u"view", u"-r", u"-test", kTarget}), kExitFailure);
  EXPECT_EQ(fake::serviceRequests(), u"");
  EXPECT_EQ(fake::eventCount(), events);
}

TEST(ReachabilityTest, NoneCannotBeTried) {
  fake::reset();
  EXPECT_EQ(run({u"none", u"-test", kTarget}), kExitRefused);
  EXPECT_EQ(fake::errors(),
            u"Error: -test cannot try none: the service finds that proxy through another "
            u"service\n");
  EXPECT_EQ(fake::valueChangeCount(), 0);
  ASSERT_EQ(run({u"none"}), kExitSuccess);
  fake::reset();
  ASSERT_EQ(run({u"none"}), kExitSuccess);
  EXPECT_EQ(run({u"view", u"-test", kTarget}), kExitFailure);
  EXPECT_EQ(fake::networkCalls(), u"");
}

TEST(ReachabilityTest, ArgumentsRefused) {
  struct Case {
    std::vector<std::u16string> arguments;
    std::u16string err;
  };
  const std::u16string kBadUrl =
      u"Error: -test takes an http:// or https:// URL with a host (and a port from 1 to 65535 if "
      u"one is given) of at most 259 characters\n";
  const Case cases[] = {
      {{u"direct", u"-test"}, u"Missing argument for parameter -test\n"},
      {{u"direct", u"-t"}, u"Missing argument for parameter -test\n"},
      {{u"direct", u"-test", u"ftp://h/"}, kBadUrl},
      {{u"direct", u"-test", u"localhost:8080"}, kBadUrl},
      {{u"direct", u"-test", testing_support::textOfLength(260)}, kBadUrl},
      // No request can be made to these: refused before anything is tried.
      {{u"direct", u"-test", u"http://"}, kBadUrl},
      {{u"direct", u"-test", u"http://:80/"}, kBadUrl},
      {{u"direct", u"-test", u"http://localhost:0/"}, kBadUrl},
      {{u"manual", u"p:1", u"-test", u"http://localhost:65536/"}, kBadUrl},
      {{u"direct", u"-r", u"-test", u"http://localhost:99999999999/"}, kBadUrl},
      {{u"view", u"-test", u"http://localhost:18080 /"}, kBadUrl},
      {{u"view", u"-json", u"-test", kTarget},
       u"Error: -test does not go with -json, which prints one line of JSON\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.err.begin(), c.err.end()));
    fake::reset();
    EXPECT_EQ(run(c.arguments), kExitRefused);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(fake::networkCalls(), u"");
    EXPECT_EQ(fake::eventCount(), 0u);
    EXPECT_EQ(fake::valueChangeCount(), 0);
  }
  // Eight arguments are still one run; 259 units still a URL.
  fake::reset();
  answer(nullptr, 0, 200);
  EXPECT_EQ(run({u"manual", u"http://p:1", u"-bypass", u"localhost", u"-r", u"-ifchanged",
                 u"-T", kTarget}),
            kExitSuccess);
  fake::reset();
  answer(nullptr, 0, 200);
  EXPECT_EQ(run({u"direct", u"-test", testing_support::textOfLength(259)}), kExitSuccess);
  // The service check comes first.
  fake::reset();
  fake::setServiceMissing();
  EXPECT_EQ(run({u"direct", u"-test", kTarget}), kExitRefused);
  EXPECT_EQ(fake::networkCalls(), u"");
}

}  // namespace
}  // namespace kuvo
