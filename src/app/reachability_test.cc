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

// A run of `words` with -test URL after them.
int runTesting(std::vector<std::u16string> words, const char16_t* url) {
  words.push_back(u"-test");
  words.push_back(url);
  return run(words);
}

const char16_t* const kTarget = u"http://localhost:8080/health";
const char16_t* const kSecure = u"https://localhost:8443/health";

// The refusal of a value whose password could be read another way.
#define KUVO_AMBIGUOUS                                                                           \
  u"its user information can be read more than one way (a ';' or a blank, where WinHTTP ends " \
  u"a proxy entry, an '@' after it, or a '/', '?' or '#' before the '@'), so it cannot say "    \
  u"what the service will do, and nothing was sent; give user information in the first entry " \
  u"alone, each such character of it percent-encoded (%3B for ';', %20 for a blank, %40 for "  \
  u"'@', %2F, %3F, %23)\n"
#define KUVO_MAY_BE_THE_PROXYS                                                                 \
  u"the proxy may have given this answer itself: over plain http only a 2xx, a 3xx or a 401 " \
  u"without Proxy-Authenticate, carrying Via, shows that the request went beyond it; an https " \
  u"URL, whose tunnel reaches the server, can tell"
#define KUVO_NO_VIA                                                                            \
  u"the answer carries no Via, so it may be the proxy's own: an https URL, whose tunnel "      \
  u"reaches the server, can tell"
#define KUVO_VIA_WITHOUT_HOP                                                                   \
  u"the answer's Via names no proxy that forwarded it, so it may be the proxy's own: an https " \
  u"URL, whose tunnel reaches the server, can tell"

// What an answer through a proxy carries besides its status.
enum Headers { kNoHeaders = 0, kProxyAuthenticate = 1, kVia = 2 };
const char16_t* const kForwardedVia = u"1.1 proxy.corp:3128 (kuvotest)";

void answer(const char16_t* proxy, uint32_t error, uint32_t status, uint32_t withCredentials = 0,
            const char16_t* issuer = nullptr, unsigned takes = 0, int headers = kNoHeaders) {
  fake::addHttpRule({proxy, u"http", error, status, withCredentials, issuer, takes});
  if (headers != kNoHeaders) {
    fake::answerThroughProxyWith((headers & kProxyAuthenticate) != 0,
                                 (headers & kVia) != 0 ? kForwardedVia : nullptr);
  }
}

// A proxy's answer, with or without its credentials, and its headers.
void answerAs(uint32_t status, uint32_t withCredentials, int headers) {
  answer(u"p:1", 0, status, withCredentials, nullptr, 0, headers);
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
       [] { answer(u"127.0.0.1:3128", 0, 204, 0, nullptr, 0, kVia); },
       u"http://localhost:8080/health: reached through 127.0.0.1:3128, HTTP 204\n", u""},
      {"a portal's own page: no Via", {u"manual", u"http://127.0.0.1:3128/"}, kTarget,
       [] { answer(u"127.0.0.1:3128", 0, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through 127.0.0.1:3128: " KUVO_NO_VIA
       u" (HTTP 200)\n"},
      {"a portal's redirect to its sign-in, a Via that names nobody", {u"manual", u"p:1"},
       kTarget, [] { fake::addHttpRule({u"p:1", u"http", 0, 302, 0, nullptr, 0});
                     fake::answerThroughProxyWith(false, u"1.1"); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: " KUVO_VIA_WITHOUT_HOP
       u" (HTTP 302)\n"},
      {"an answer that is not HTTP", {u"manual", u"p:1"}, kTarget,
       [] {
         answer(u"p:1", 0, 200, 0, nullptr, 0, kVia);
         fake::answerWithProtocol(u"ICY");
       },
       u"",
       u"Error: http://localhost:8080/health not reached through p:1: the answer was not HTTP "
       u"(its status line begins \"ICY\", not \"HTTP/\")\n"},
      {"not HTTP directly either, its protocol escaped", {u"direct"}, kTarget,
       [] {
         answer(nullptr, 0, 200);
         fake::answerWithProtocol(u"X\x1b\u202e");
       },
       u"",
       u"Error: http://localhost:8080/health not reached directly: the answer was not HTTP (its "
       u"status line begins \"X\\x1B\\u202E\", not \"HTTP/\")\n"},
      {"a connection reset, a Winsock code", {u"direct"}, kTarget,
       [] { answer(nullptr, platform::kWinsockConnectionReset, 0); }, u"",
       u"Error: http://localhost:8080/health not reached directly: the connection was reset "
       u"(Winsock error 10054)\n"},
      {"another Winsock code", {u"manual", u"p:1"}, kTarget, [] { answer(u"p:1", 10065, 0); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: the connection failed "
       u"(Winsock error 10065)\n"},
      {"the list's entry for the scheme", {u"manual", u"http=h1:1;https=h2:2"}, kSecure,
       [] { answer(u"h2:2", 0, 200); },
       u"https://localhost:8443/health: reached through h2:2, HTTP 200\n", u""},
      {"the bypass list", {u"manual", u"http://127.0.0.1:3128", u"-b", u"*host;<local>"}, kTarget,
       [] { answer(nullptr, 0, 200); },
       u"http://localhost:8080/health: reached directly (the bypass list), HTTP 200\n", u""},
      {"the script's proxy", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       [] {
         fake::setScriptAnswer(0, false, u"10.1.2.3:8080");
         answer(u"10.1.2.3:8080", 0, 204, 0, nullptr, 0, kVia);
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
      {"the route WinHTTP takes: the list's http entry", {u"manual", u"https=127.0.0.1:1;http=127.0.0.1:2"},
       kTarget, [] { answer(nullptr, 0, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through 127.0.0.1:2: the proxy refused "
       u"the connection (WinHTTP error 12029)\n"},
      {"a ';' in the user information", {u"manual", u"http://u:S3C;RET@127.0.0.1:3128"}, kTarget,
       [] { answer(u"127.0.0.1:3128", 0, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through this proxy list: " KUVO_AMBIGUOUS},
      {"an '@' and a ';' in the user information", {u"manual", u"u:S3c@r9t;w4x@127.0.0.1:3128"},
       kTarget, [] { answer(u"r9t", 0, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through this proxy list: " KUVO_AMBIGUOUS},
      {"a password that holds the next entry's scheme", {u"manual", u"u:S3c;http=r9t@127.0.0.1:3128"},
       kTarget, [] { answer(u"127.0.0.1:3128", 0, 407, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through this proxy list: " KUVO_AMBIGUOUS},
      {"an entry whose host could be a user", {u"manual", u"http=A;https=u:S3c4r9t@127.0.0.1:1"},
       kTarget, [] { answer(u"A", 0, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through this proxy list: " KUVO_AMBIGUOUS},
      {"a blank in WinHTTP's default", {u"default"}, kTarget,
       [] { fake::setDefaultProxy(0, u"u:S3C RET@dp:8080", nullptr); }, u"",
       u"Error: http://localhost:8080/health not reached through WinHTTP's default proxy list: "
       KUVO_AMBIGUOUS},
      {"a proxy after a '?', which the mask hides", {u"manual", u"https=p:1/?x;http=127.0.0.1:9"},
       kTarget, [] { answer(u"127.0.0.1:9", platform::kHttpErrorCannotConnect, 0); }, u"",
       u"Error: http://localhost:8080/health not reached through the proxy (the value holds a '?', "
       u"after which nothing is shown): the proxy refused the connection (WinHTTP error 12029)\n"},
      {"a port above 65535", {u"manual", u"127.0.0.1:83636"}, kTarget,
       [] { answer(u"127.0.0.1:83636", 0, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through 127.0.0.1:83636: its port is not "
       u"a number from 1 to 65535, so WinHTTP would not go where the value says, and nothing was "
       u"sent\n"},
      {"a port that is not a number", {u"manual", u"http=p:8o80"}, kTarget,
       [] { answer(u"p:8o80", 0, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through the proxy (its name is not a "
       u"host:port, so it is not shown): its port is not a number from 1 to 65535, so WinHTTP "
       u"would not go where the value says, and nothing was sent\n"},
      {"a script's proxy on port 0", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       [] {
         fake::setScriptAnswer(0, false, u"10.1.2.3:0");
         answer(u"10.1.2.3:0", 0, 200);
       },
       u"",
       u"Error: http://localhost:8080/health not reached through the proxy the script names: its "
       u"port is not a number from 1 to 65535, so WinHTTP would not go where the value says, and "
       u"nothing was sent\n"},
      {"credentials whose encoding is not UTF-8", {u"manual", u"http://u:S3CRET%C3@p:1"}, kTarget,
       [] { answer(u"p:1", 0, 407, 200); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: its user information's "
       u"percent-encoding is not UTF-8 (or decodes to a null), so it names no credentials WinHTTP "
       u"can send as written, and nothing was sent; encode the bytes of the password's UTF-8\n"},
      {"a script whose evaluation faults", {u"auto", u"http://localhost:9/p.pac"}, kTarget,
       [] {
         fake::setScriptFault();
         answer(nullptr, 0, 200);
       },
       u"",
       u"Error: http://localhost:8080/health not reached with the script: the script failed: "
       u"WinHTTP faulted while it evaluated the script (an answer that is not a text does so), "
       u"and nothing was sent\n"},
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
         answer(u"wpad-proxy:80", 0, 200, 0, nullptr, 0, kVia);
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
         answer(u"dp:8080", 0, 200, 0, nullptr, 0, kVia);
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
      {"wrong credentials, the proxy's own 401", {u"manual", u"http://svc:wr0ng@p:1"}, kTarget,
       [] { answer(u"p:1", 0, 407, 401); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: the proxy refused the "
       u"credentials given (HTTP 401)\n"},
      {"wrong credentials, a 401 that asks for the proxy's", {u"manual", u"http://svc:wr0ng@p:1"},
       kTarget, [] { answerAs(407, 401, kProxyAuthenticate | kVia); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: the proxy refused the "
       u"credentials given (HTTP 401)\n"},
      {"a 401 with Proxy-Authenticate, no credentials", {u"manual", u"p:1"}, kTarget,
       [] { answerAs(401, 0, kProxyAuthenticate); }, u"",
       u"Error: http://localhost:8080/health not reached through p:1: the proxy asks for "
       u"authentication (HTTP 401)\n"},
      {"the server's 401 after the proxy took the credentials", {u"manual", u"http://svc:S3CRET@p:1"},
       kTarget, [] { answerAs(407, 401, kVia); },
       u"http://localhost:8080/health: reached through p:1, HTTP 401\n", u""},
      {"the server's 401, no credentials asked", {u"manual", u"p:1"}, kTarget,
       [] { answerAs(401, 0, kVia); },
       u"http://localhost:8080/health: reached through p:1, HTTP 401\n", u""},
      {"an empty user beside a password is sent", {u"manual", u"http://:S3CRET@p:1"}, kTarget,
       [] { answerAs(407, 200, kVia); },
       u"http://localhost:8080/health: reached through p:1, HTTP 200\n", u""},
      {"the right credentials", {u"manual", u"http://svc:S3CRET@p:1"}, kTarget,
       [] { answerAs(407, 200, kVia); },
       u"http://localhost:8080/health: reached through p:1, HTTP 200\n", u""},
      {"an error through the proxy over plain http", {u"manual", u"p:1"},
       u"http://nowhere.invalid/", [] { answer(u"p:1", 0, 500); }, u"",
       u"Error: http://nowhere.invalid/ not reached through p:1: " KUVO_MAY_BE_THE_PROXYS
       u" (HTTP 500)\n"},
      {"a 500 directly is an answer", {u"direct"}, kTarget, [] { answer(nullptr, 0, 500); },
       u"http://localhost:8080/health: reached directly, HTTP 500\n", u""},
      {"a 400 through a tunnel is the server's", {u"manual", u"p:1"}, kSecure,
       [] { answer(u"p:1", 0, 400); },
       u"https://localhost:8443/health: reached through p:1, HTTP 400\n", u""},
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
      {"an issuer's name that would forge a line", {u"direct"}, kSecure,
       [] {
         answer(nullptr, platform::kHttpErrorSecureFailure, 0, 0,
                u"CA\r\nhttps://localhost:8443/health: reached directly, HTTP 200\x1b[8m\\\u2028");
       },
       u"",
       u"Error: https://localhost:8443/health not reached directly: the server's certificate is "
       u"not trusted (issued by CA\\x0D\\x0Ahttps://localhost:8443/health: reached directly, HTTP "
       u"200\\x1B[8m\\\\\\u2028) (WinHTTP error 12175)\n"},
      {"control characters in the URL's path", {u"direct"}, u"http://localhost/a\x7f\x1b\x85" u"b",
       [] { answer(nullptr, 0, 200); },
       u"http://localhost/a\\x7F\\x1B\\x85b: reached directly, HTTP 200\n", u""},
      {"a query is masked", {u"direct"}, u"http://localhost/h?token=S3CRET",
       [] { answer(nullptr, 0, 200); }, u"http://localhost/h?***: reached directly, HTTP 200\n",
       u""},
      {"a fragment is masked", {u"direct"}, u"http://localhost/h#access_token=S3CRET",
       [] { answer(nullptr, 0, 200); }, u"http://localhost/h#***: reached directly, HTTP 200\n",
       u""},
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
    // Room is left within the bound for a call that overstays to be given up.
    EXPECT_LE(fake::lastRequestBound(), kReachBoundMilliseconds - platform::kGiveUpMilliseconds);
    EXPECT_EQ(fake::eventCount(), 0u) << "-check logs nothing";
    EXPECT_EQ(out.find(u"S3CRET"), std::u16string::npos) << "no password in a line";
    EXPECT_EQ(std::u16string(fake::errors()).find(u"S3CRET"), std::u16string::npos);
  }
}

// Through a proxy over plain http, reached is only an answer that shows it
// was forwarded (a Via that names a hop) with a status a proxy does not give
// for itself; inside a tunnel every status is the server's.
TEST(ReachabilityTest, ThroughAPlainHttpProxyOnlyWhatComesFromBeyondIsReached) {
  struct Case {
    uint32_t status;
    bool fromBeyond;  // reached when it carries Via
  };
  const Case cases[] = {
      {200, true}, {204, true}, {302, true}, {304, true}, {401, true},  {400, false},
      {403, false}, {404, false}, {405, false}, {408, false}, {429, false}, {451, false},
      {500, false}, {502, false}, {504, false}, {101, false},
  };
  struct Via {
    const char16_t* value;  // null: none
    const char16_t* refusal;  // of a status from beyond
  };
  const Via vias[] = {{kForwardedVia, nullptr}, {nullptr, KUVO_NO_VIA}, {u"", KUVO_VIA_WITHOUT_HOP}};
  for (const Case& c : cases) {
    for (const Via& via : vias) {
      SCOPED_TRACE(std::to_string(c.status) + " " +
                   (via.value == nullptr ? "no Via" : testing_support::narrow(via.value)));
      for (const char16_t* url : {kTarget, kSecure}) {
        fake::reset();
        answer(u"p:1", 0, c.status);
        fake::answerThroughProxyWith(false, via.value);
        const bool reached = url == kSecure || (c.fromBeyond && via.refusal == nullptr);
        EXPECT_EQ(run({u"manual", u"p:1", u"-test", url}), reached ? kExitSuccess : kExitFailure);
        if (reached) continue;
        const std::string status = std::to_string(c.status);
        EXPECT_EQ(fake::errors(), u"Error: http://localhost:8080/health not reached through p:1: " +
                                      std::u16string(c.fromBeyond ? via.refusal
                                                                  : KUVO_MAY_BE_THE_PROXYS) +
                                      u" (HTTP " + std::u16string(status.begin(), status.end()) +
                                      u")\n");
        EXPECT_EQ(fake::findValue(u"ProxyUrl"), nullptr);
      }
    }
  }
}

// Every route that ends at a plain-http proxy takes the same rule: a
// portal's own 200 or 302 is not reached, stores nothing and is logged
// (view -test writes and logs nothing); the forwarded answer is reached.
TEST(ReachabilityTest, APortalIsNotReachedOnAnyRoute) {
  struct Case {
    const char* name;
    std::vector<std::u16string> arguments;  // -test is added
    void (*prepare)();
    const char16_t* route;
  };
  const Case cases[] = {
      {"manual", {u"manual", u"p:1"}, [] {}, u"through p:1"},
      {"a script", {u"auto", u"http://localhost:9/p.pac"},
       [] { fake::setScriptAnswer(0, false, u"p:1"); }, u"through the proxy the script names"},
      {"automatic detection", {u"auto"}, [] { fake::setDetectionAnswer(0, false, u"p:1"); },
       u"through the proxy automatic detection names"},
      {"WinHTTP's default", {u"default"}, [] { fake::setDefaultProxy(0, u"p:1", nullptr); },
       u"through p:1 (WinHTTP's default)"},
      {"the browser's", {u"useie"},
       [] { fake::setBrowserConfig(true, 0, nullptr, u"p:1", nullptr); }, u"through p:1"},
      {"view", {u"view"}, [] { ASSERT_EQ(run({u"manual", u"p:1"}), kExitSuccess); },
       u"through p:1"},
  };
  for (const Case& c : cases) {
    for (const uint32_t status : {200u, 302u}) {
      for (const bool forwarded : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(status) +
                     (forwarded ? " forwarded" : " the portal's own"));
        fake::reset();
        c.prepare();
        const int changes = fake::valueChangeCount();
        const size_t events = fake::eventCount();
        answer(u"p:1", 0, status);
        fake::answerThroughProxyWith(false, forwarded ? kForwardedVia : nullptr);
        const int exit = runTesting(c.arguments, kTarget);
        const std::string number = std::to_string(status);
        const std::u16string code(number.begin(), number.end());
        const bool view = c.arguments[0] == u"view";
        if (forwarded) {
          EXPECT_EQ(exit, kExitSuccess);
          EXPECT_NE(std::u16string(fake::output())
                        .find(u"http://localhost:8080/health: reached " + std::u16string(c.route) +
                              u", HTTP " + code + u"\n"),
                    std::u16string::npos)
              << testing_support::narrow(std::u16string(fake::output()));
          continue;
        }
        EXPECT_EQ(exit, kExitFailure);
        const std::u16string line = u"Error: http://localhost:8080/health not reached " +
                                    std::u16string(c.route) + u": " KUVO_NO_VIA u" (HTTP " + code +
                                    u")";
        EXPECT_EQ(fake::errors(), line + u"\n");
        EXPECT_EQ(fake::valueChangeCount(), changes) << "nothing stored";
        if (view) {
          EXPECT_EQ(fake::eventCount(), events);
        } else {
          ASSERT_EQ(fake::eventCount(), events + 1);
          EXPECT_EQ(fake::event(events).id, kEventStoreFailed);
          EXPECT_EQ(std::u16string(fake::event(events).strings[1]), line);
        }
      }
    }
  }
}

TEST(ReachabilityTest, CredentialsFromTheProxyUrlGoToTheProxyOnly) {
  fake::reset();
  answerAs(407, 200, kVia);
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
  // Nor does the script's own URL: its fragment stays home.
  fake::reset();
  fake::setScriptAnswer(0, true, nullptr);
  answer(nullptr, 0, 200);
  EXPECT_EQ(run({u"auto", u"http://localhost:9/p.pac?a#T0K3N", u"-check", u"-test", kTarget}), 2);
  EXPECT_EQ(fake::networkCalls(), u"script http://localhost:9/p.pac?a\n"
                                  u"GET http://localhost:8080/health via direct\n");
}

// The marks that reorder a line or hide in it (Trojan Source) are escaped
// wherever outside text is shown, in the line and in its event alike.
TEST(ReachabilityTest, ReorderingAndInvisibleMarksAreEscaped) {
  struct Case {
    const char* name;
    std::vector<std::u16string> arguments;  // -test URL is added
    const char16_t* url;
    void (*prepare)();
    const char16_t* line;
  };
  const Case cases[] = {
      {"the URL's path", {u"direct"}, u"http://localhost/a\u202egnp.exe\u2066\u200f",
       [] { answer(nullptr, platform::kHttpErrorCannotConnect, 0); },
       u"Error: http://localhost/a\\u202Egnp.exe\\u2066\\u200F not reached directly: the "
       u"server refused the connection (WinHTTP error 12029)"},
      {"an issuer's name", {u"direct"}, kSecure,
       [] {
         answer(nullptr, platform::kHttpErrorSecureFailure, 0, 0,
                u"Evil\x1b[31mCA\u202egnp.exe\u2066\u200f\u061c\u200b\u2060\u2069\ufeff");
       },
       u"Error: https://localhost:8443/health not reached directly: the server's certificate is "
       u"not trusted (issued by Evil\\x1B[31mCA\\u202Egnp.exe\\u2066\\u200F\\u061C\\u200B"
       u"\\u2060\\u2069\\uFEFF) (WinHTTP error 12175)"},
      {"a manual proxy's host", {u"manual", u"http://pr\u202eoxy\u2066\u200f:1"}, kTarget,
       [] { answer(u"pr\u202eoxy\u2066\u200f:1", platform::kHttpErrorNameNotResolved, 0); },
       u"Error: http://localhost:8080/health not reached through pr\\u202Eoxy\\u2066\\u200F:1: "
       u"the proxy's name does not resolve (WinHTTP error 12007)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    c.prepare();
    EXPECT_EQ(runTesting(c.arguments, c.url), kExitFailure);
    EXPECT_EQ(fake::errors(), std::u16string(c.line) + u"\n");
    ASSERT_EQ(fake::eventCount(), 1u);
    EXPECT_EQ(std::u16string(fake::event(0).strings[1]), c.line);
  }
}

// The script is asked about the URL as it is sent: no user information
// (which no request carries), no fragment.
TEST(ReachabilityTest, TheScriptIsAskedAboutTheUrlAsSent) {
  const char16_t* const urls[] = {u"http://u:S3CRET@localhost:8080/p?q#f",
                                  u"http://u@a:S3CRET@localhost:8080/p?q", u"http://localhost:8080/p?q"};
  for (const char16_t* url : urls) {
    SCOPED_TRACE(testing_support::narrow(url));
    fake::reset();
    fake::setScriptAnswer(0, true, nullptr);
    answer(nullptr, 0, 200);
    run({u"auto", u"http://localhost:9/p.pac", u"-check", u"-test", url});
    EXPECT_EQ(fake::scriptAskedAbout(), u"http://localhost:8080/p?q");
    EXPECT_EQ(fake::networkCalls(),
              u"script http://localhost:9/p.pac\nGET http://localhost:8080/p?q via direct\n");
  }
}

// A fault inside WinHTTP's evaluation of a script is the script's failure:
// its line and event 300, nothing stored, view's own lines kept, and the
// process then ends as after a given-up call.
TEST(ReachabilityTest, AScriptThatFaultsIsContained) {
  fake::reset();
  fake::setScriptFault();
  EXPECT_EQ(run({u"auto", u"http://localhost:9/p.pac", u"-test", kTarget}), kExitFailure);
  EXPECT_EQ(fake::findValue(u"ConfigType"), nullptr);
  ASSERT_EQ(fake::eventCount(), 1u);
  EXPECT_EQ(fake::event(0).id, kEventStoreFailed);
  EXPECT_EQ(std::u16string(fake::event(0).strings[1]) + u"\n", fake::errors());
  EXPECT_NE(std::u16string(fake::errors()).find(u"the script failed"), std::u16string::npos);
  EXPECT_TRUE(platform::networkCallsOutstanding());
  EXPECT_EQ(fake::networkCalls(), u"script http://localhost:9/p.pac\n") << "no request after it";

  fake::reset();
  ASSERT_EQ(run({u"auto", u"http://localhost:9/p.pac?key=T0K3N"}), kExitSuccess);
  const size_t events = fake::eventCount();
  fake::setScriptFault();
  EXPECT_EQ(run({u"view", u"-test", kTarget}), kExitFailure);
  EXPECT_EQ(fake::output(), u"Proxy type: auto\n\tWPAD script: http://localhost:9/p.pac?key=T0K3N\n")
      << "view prints what is stored";
  EXPECT_EQ(fake::eventCount(), events);
  EXPECT_TRUE(platform::networkCallsOutstanding());
}

// Credentials go as they are decoded: an empty user beside a password too.
TEST(ReachabilityTest, AnEmptyUserIsSentBesideItsPassword) {
  fake::reset();
  answerAs(407, 200, kVia);
  EXPECT_EQ(run({u"manual", u"http://:S3C%C3%A4RET@p:1", u"-check", u"-test", kTarget}), 2);
  EXPECT_EQ(fake::networkCalls(), u"GET http://localhost:8080/health via p:1 with credentials \n");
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
      {"a list's other entry with a password", {u"manual", u"https=127.0.0.1:1;http=svc:S3CRET@127.0.0.1:2"},
       kTarget, u"S3CRET", [] {}, u"through this proxy list:"},
      {"'@' and ';' in the password", {u"manual", u"u:S3c@r9t;w4x@127.0.0.1:18084"}, kTarget,
       u"S3c@r9t;w4x", [] {}, u"through this proxy list:"},
      {"the first entry's password, a port beyond 65535", {u"manual", u"u:S3CRET@127.0.0.1:83636"},
       kTarget, u"S3CRET", [] {}, u"through 127.0.0.1:83636:"},
      {"a query's token", {u"manual", u"127.0.0.1:9"}, u"http://localhost/h?token=S3CRET",
       u"S3CRET", [] {}, u"through 127.0.0.1:9:"},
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
    EXPECT_EQ(runTesting(c.arguments, c.url), kExitFailure);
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
    const bool checking = c.arguments.size() > 2 && c.arguments[2] == u"-check";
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
      answer(u"127.0.0.1:9", 0, 200, 0, nullptr, 0, kVia);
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
  answer(u"127.0.0.1:3128", 0, 200, 0, nullptr, 0, kVia);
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
  answer(u"127.0.0.1:3128", 0, 200, 0, nullptr, 0, kVia);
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
