#include "app/reachability.h"

#include "app/proxy_route.h"
#include "base/console.h"
#include "base/password_mask.h"
#include "base/text_builder.h"
#include "platform/network.h"
#include "platform/platform.h"

namespace kuvo {
namespace {

using platform::HttpResult;

// Where the request goes, and why.
struct Route {
  bool viaProxy;
  ProxyEntry proxy;
  // Null, or how the line names a proxy it does not show ("the proxy the
  // script names"): what a script's answer holds is never shown.
  const char* unnamed;
  const char* why;  // " (the bypass list)", " (WinHTTP's default)", ... or ""
};

// One deadline for every step (the script's download and evaluation, the
// request): each call is given what is left of the bound less the time a
// call that overstays takes to be given up, so that the test ends within
// the bound whichever step overstays.
class Clock {
 public:
  Clock() : started_(platform::monotonicMilliseconds()) {}
  // What is left for the calls; at least 1 ms, so that a call still fails by itself.
  unsigned left() const {
    constexpr uint64_t kForCalls = kReachBoundMilliseconds - platform::kGiveUpMilliseconds;
    const uint64_t spent = platform::monotonicMilliseconds() - started_;
    return spent >= kForCalls ? 1u : static_cast<unsigned>(kForCalls - spent);
  }

 private:
  uint64_t started_;
};

bool isDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// A unit that breaks a line or changes how it reads without showing
// itself: C0, DEL and C1; the line and paragraph separators; the marks that
// reorder text (the Arabic letter mark, the directional marks, embeddings,
// overrides and isolates) and the invisible ones (zero-width spaces and
// joiners, the word joiner, invisible operators, the byte order mark).
bool isHiddenUnit(char16_t unit) {
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x061C ||
         (unit >= 0x200B && unit <= 0x200F) || (unit >= 0x2028 && unit <= 0x202E) ||
         (unit >= 0x2060 && unit <= 0x2069) || unit == 0xFEFF;
}

// Text from outside the tool (a certificate's name, a host in a value, a
// URL's path) as a line may hold it: every hidden unit (isHiddenUnit) and
// the backslash written as an escape ("\x1B", "\u202E", "\\"), so that no
// such text breaks, forges or reorders a line or an event. What does not
// fit is cut.
void appendOutside(TextBuilder& line, const char16_t* text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char16_t buffer[kReachLineUnits];
  size_t length = 0;
  for (size_t i = 0; text[i] != u'\0'; ++i) {
    const char16_t unit = text[i];
    const bool control = isHiddenUnit(unit);
    const size_t needs = unit == u'\\' ? 2 : !control ? 1 : unit <= 0xFF ? 4 : 6;
    if (length + needs + 1 > kReachLineUnits) break;
    if (unit == u'\\') {
      buffer[length++] = u'\\';
      buffer[length++] = u'\\';
    } else if (!control) {
      buffer[length++] = unit;
    } else {
      buffer[length++] = u'\\';
      buffer[length++] = unit <= 0xFF ? u'x' : u'u';
      for (int shift = unit <= 0xFF ? 4 : 12; shift >= 0; shift -= 4) {
        buffer[length++] = static_cast<char16_t>(kHex[(unit >> shift) & 0xF]);
      }
    }
  }
  buffer[length] = u'\0';
  line.append(buffer);
}

// "host" or "host:port" with a port of digits, the host a name or an
// address in brackets. Anything else came out of a value that was not read
// as its writer meant (a script's answer cut at a ';' in a password, say),
// and may be a fragment of a secret.
bool isHostPort(const char16_t* text) {
  size_t i = 0;
  if (text[0] == u'[') {
    while (text[i] != u'\0' && text[i] != u']') ++i;
    if (text[i] != u']') return false;
    ++i;
  } else {
    while (text[i] != u'\0' && text[i] != u':') {
      for (const char16_t* refused = u"@=[?#/\\%;"; *refused != u'\0'; ++refused) {
        if (text[i] == *refused) return false;
      }
      if (text[i] <= u' ' || text[i] == 0x7F) return false;
      ++i;
    }
    if (i == 0) return false;
  }
  if (text[i] == u'\0') return true;
  if (text[i] != u':' || !isDigit(text[i + 1])) return false;
  for (i += 1; text[i] != u'\0'; ++i) {
    if (!isDigit(text[i])) return false;
  }
  return true;
}

void appendRoute(TextBuilder& line, const Route& route) {
  if (route.viaProxy && route.unnamed != nullptr) {
    line.appendAscii("through ");
    line.appendAscii(route.unnamed);
  } else if (route.viaProxy && !isHostPort(route.proxy.hostPort)) {
    line.appendAscii("through the proxy (its name is not a host:port, so it is not shown)");
  } else if (route.viaProxy) {
    line.appendAscii("through ");
    appendOutside(line, route.proxy.hostPort);
  } else {
    line.appendAscii("directly");
  }
  line.appendAscii(route.why);
}

// The URL as the line begins: its user information and query hidden.
void appendUrl(TextBuilder& line, const char16_t* url) {
  char16_t masked[kMaskedCapacity];
  maskUserInformation(url, masked, kMaskedCapacity);
  appendOutside(line, masked);
}

// The port a "host:port" names is one WinHTTP can go to: none (80), or
// digits alone from 1 to 65535. A larger number would be taken modulo
// 65536, somewhere else than the value says.
bool portIsUsable(const char16_t* hostPort) {
  size_t i = 0;
  if (hostPort[0] == u'[') {
    while (hostPort[i] != u'\0' && hostPort[i] != u']') ++i;
    if (hostPort[i] == u']') ++i;
  } else {
    while (hostPort[i] != u'\0' && hostPort[i] != u':') ++i;
  }
  if (hostPort[i] == u'\0') return true;
  if (hostPort[i] != u':' || hostPort[i + 1] == u'\0') return false;
  uint32_t port = 0;
  for (i += 1; hostPort[i] != u'\0'; ++i) {
    if (!isDigit(hostPort[i]) || port > 6553) return false;
    port = port * 10 + static_cast<uint32_t>(hostPort[i] - u'0');
  }
  return port >= 1 && port <= 65535;
}

const char* scriptStepReason(uint32_t error, bool detection) {
  switch (error) {
    case platform::kHttpErrorUnableToDownloadScript:
      return "the script could not be downloaded";
    case platform::kHttpErrorBadAutoProxyScript:
    case platform::kHttpErrorScriptExecution:
      return "the script failed";
    case platform::kHttpErrorAutodetectionFailed:
      return "automatic detection found no script";
    case platform::kHttpErrorTimeout:
      return "no answer within the time";
    case platform::kHttpErrorNotLoaded:
      return "WinHTTP could not be loaded";
    case platform::kHttpErrorNoWorker:
      return "the test could not be bounded in time, so it was not run";
    case platform::kHttpErrorInterrupted:
      return "interrupted (Ctrl+C) before the script answered";
    default:
      return detection ? "automatic detection failed" : "the script could not be run";
  }
}

// WinHTTP passes Winsock's errors on as they are: a line names them as
// Winsock's.
bool isWinsockError(uint32_t error) {
  return error >= platform::kWinsockFirst && error <= platform::kWinsockLast;
}

// What is wrong with a certificate WinHTTP refused for a reason of its own,
// or null when the error names none.
const char* certificateProblem(uint32_t error) {
  switch (error) {
    case platform::kHttpErrorCertificateName:
      return "the server's certificate is for another host name";
    case platform::kHttpErrorCertificateDate:
      return "the server's certificate has expired or is not valid yet";
    default:
      return nullptr;
  }
}

constexpr const char* kOptionRefused =
    "WinHTTP refused an option the test relies on (its bound in time, or no redirects), so the "
    "test was not run";

const char* requestReason(const HttpResult& result, const Route& route, bool https) {
  if (result.optionRefused) return kOptionRefused;
  switch (result.error) {
    case platform::kHttpErrorNameNotResolved:
      return route.viaProxy ? "the proxy's name does not resolve"
                            : "the server's name does not resolve";
    case platform::kHttpErrorCannotConnect:
      return route.viaProxy ? "the proxy refused the connection"
                            : "the server refused the connection";
    case platform::kHttpErrorTimeout:
      return "no answer within the time";
    case platform::kHttpErrorConnectionError:
      return "the connection was closed before an answer";
    case platform::kHttpErrorInvalidServerResponse:
      return "the answer was not HTTP";
    case platform::kHttpErrorNotLoaded:
      return "WinHTTP could not be loaded";
    case platform::kHttpErrorNoWorker:
      return "the test could not be bounded in time, so it was not run";
    case platform::kHttpErrorInterrupted:
      return "interrupted (Ctrl+C) before an answer";
    case platform::kWinsockConnectionReset:
      return "the connection was reset";
    case platform::kWinsockConnectionAborted:
      return "the connection was aborted on this machine";
    case platform::kWinsockConnectionRefused:
      return route.viaProxy ? "the proxy refused the connection"
                            : "the server refused the connection";
    default:
      break;
  }
  if (isWinsockError(result.error)) return "the connection failed";
  if (https && (result.issuerRead || certificateProblem(result.error) != nullptr)) {
    return nullptr;  // the certificate: told with its issuer
  }
  if (https) {
    return route.viaProxy ? "the proxy refused the tunnel, or the secure connection failed"
                          : "the secure connection failed";
  }
  return "WinHTTP could not reach it";
}

constexpr const char* kMayBeTheProxys =
    "the proxy may have given this answer itself: over plain http only a 2xx, a 3xx or a 401 "
    "without Proxy-Authenticate, carrying Via, shows that the request went beyond it; an https "
    "URL, whose tunnel reaches the server, can tell";

// Why an answer does not count as reached, or null when it does.
//
// Directly, and inside an https tunnel, every answer is the server's. Over
// plain http through a proxy an answer proves only that something answered:
// a proxy answers 400, 403, 404, 451, 500 or 502 for itself and forwards
// nothing, and a captive portal answers 200 or 302 for itself. Reached
// there is an answer that shows it was forwarded, by the Via that HTTP has
// every proxy add to what it forwards, and whose status a proxy does not
// give for itself:
// - a 2xx or a 3xx;
// - a 401 without Proxy-Authenticate: the server asks for its own
//   credentials (some proxies, tinyproxy, refuse a wrong password with a
//   401 of their own, without Via).
// A 407, or a 401 with Proxy-Authenticate, is the proxy asking.
const char* statusReason(const HttpResult& result, const Route& route, bool https) {
  const bool plainProxy = route.viaProxy && !https;
  const bool proxyAsks =
      result.status == 407 ||
      (plainProxy && result.status == 401 &&
       (result.proxyAuthenticate || (result.credentialsSent && !result.via)));
  if (proxyAsks) {
    return result.credentialsSent ? "the proxy refused the credentials given"
                                  : "the proxy asks for authentication";
  }
  if (!plainProxy) return nullptr;
  const bool fromBeyond =
      (result.status >= 200 && result.status < 400) || result.status == 401;
  if (!fromBeyond) return kMayBeTheProxys;
  if (result.viaWithoutHop) {
    return "the answer's Via names no proxy that forwarded it, so it may be the proxy's own: an "
           "https URL, whose tunnel reaches the server, can tell";
  }
  if (!result.via) {
    return "the answer carries no Via, so it may be the proxy's own: an https URL, whose tunnel "
           "reaches the server, can tell";
  }
  return nullptr;
}

// Decides the route for `target` from the proxy list `list` and its bypass
// list, as WinHTTP reads them.
void routeByList(const char16_t* list, const char16_t* bypass, const UrlParts& target,
                 const char* why, Route* route) {
  if (!chooseProxyEntry(list, target.https, &route->proxy)) {
    route->viaProxy = false;  // no entry serves this scheme: WinHTTP goes directly
    route->why = "";
  } else if (bypass != nullptr && bypassesProxy(bypass, target)) {
    route->viaProxy = false;
    route->why = " (the bypass list)";
  } else {
    route->viaProxy = true;
    route->why = why;
    // The mask hides everything after a '?' (a query) or a '#' (a
    // fragment): a line names no proxy from there.
    for (size_t i = 0; list[i] != u'\0'; ++i) {
      if (list[i] == u'?') {
        route->unnamed = "the proxy (the value holds a '?', after which nothing is shown)";
        break;
      }
      if (list[i] == u'#') {
        route->unnamed = "the proxy (the value holds a '#', after which nothing is shown)";
        break;
      }
    }
  }
}

void finish(ReachResult* result, TextBuilder& line, bool reached) {
  result->reached = reached;
  if (reached) {
    line.appendAscii("\n");
    printOut(u"%s", line.text());
  } else {
    line.appendAscii("\n");
    printTo(Stream::kErr, u"%s", line.text());
  }
  // Kept without its line break.
  size_t length = 0;
  const char16_t* text = line.text();
  while (text[length] != u'\0' && length + 1 < kReachLineUnits) {
    result->line[length] = text[length];
    ++length;
  }
  while (length > 0 && result->line[length - 1] == u'\n') --length;
  result->line[length] = u'\0';
}

// `kind`: how the number is told after the reason.
enum class Number { kWinHttpError, kHttpStatus, kInReason };

const char* numberPrefix(Number kind, uint32_t number) {
  if (kind == Number::kHttpStatus) return " (HTTP ";
  return isWinsockError(number) ? " (Winsock error " : " (WinHTTP error ";
}

void notReached(ReachResult* result, const char16_t* url, const char* route, const Route* taken,
                const char* reason, Number kind, uint32_t number) {
  char16_t buffer[kReachLineUnits];
  TextBuilder line(buffer, kReachLineUnits);
  line.appendAscii("Error: ");
  appendUrl(line, url);
  line.appendAscii(" not reached ");
  if (taken != nullptr) {
    appendRoute(line, *taken);
  } else {
    line.appendAscii(route);
  }
  line.appendAscii(": ");
  line.appendAscii(reason);
  if (kind != Number::kInReason) {
    line.appendAscii(numberPrefix(kind, number));
    line.appendNumber(number);
    line.appendAscii(")");
  }
  finish(result, line, false);
}

bool holdsAt(const char16_t* text) {
  for (size_t i = 0; text[i] != u'\0'; ++i) {
    if (text[i] == u'@') return true;
  }
  return false;
}

constexpr const char* kSplitUserInformation =
    "its user information can be read more than one way (a ';' or a blank, where WinHTTP ends a "
    "proxy entry, an '@' after it, or a '/', '?' or '#' before the '@'), so it cannot say what the "
    "service will do, and nothing was sent; give user information in the first entry alone, "
    "each such character of it percent-encoded (%3B for ';', %20 for a blank, %40 for '@', %2F, "
    "%3F, %23)";

constexpr const char* kUnreadableCredentials =
    "its user information's percent-encoding is not UTF-8 (or decodes to a null), so it names no "
    "credentials WinHTTP can send as written, and nothing was sent; encode the bytes of the "
    "password's UTF-8";

constexpr const char* kUnusablePort =
    "its port is not a number from 1 to 65535, so WinHTTP would not go where the value says, and "
    "nothing was sent";

// What one test shares from its first step to its last.
struct Trial {
  const ReachConfig& config;
  const char16_t* url;       // as given: the line shows it, masked
  UrlParts target;
  // The URL as it is sent, and as the script is asked about it: without its
  // user information and fragment, which no request carries.
  char16_t requested[kTextCapacity];
  Clock clock;
  Route route;
  ReachResult* result;

  Trial(const ReachConfig& tried, const char16_t* given, ReachResult* told)
      : config(tried), url(given), target(), requested(), route(), result(told) {
    route.why = "";
  }
  Trial(const Trial&) = delete;
  Trial& operator=(const Trial&) = delete;
  // The route's copy of the proxy's password is wiped whatever way the test ends.
  ~Trial() {
    volatile char16_t* password = route.proxy.password;
    for (size_t i = 0; i < kRouteUnits; ++i) password[i] = u'\0';
  }
};

// The URL to request; false, told, when it is none (the command line
// refuses such a URL first).
bool takeTarget(Trial& trial) {
  if (!parseTargetUrl(trial.url, &trial.target)) {
    notReached(trial.result, trial.url, "at all", nullptr, "not an http or https URL with a host",
               Number::kWinHttpError, 0);
    return false;
  }
  // The authority runs from the "//" to the first '/', '?' or '#'; its user
  // information to its last '@' (parseTargetUrl reads it so).
  const char16_t* url = trial.url;
  size_t authority = 0;
  while (url[authority] != u'/') ++authority;
  authority += 2;
  size_t end = authority;
  size_t hostFrom = authority;
  while (url[end] != u'\0' && url[end] != u'/' && url[end] != u'?' && url[end] != u'#') {
    if (url[end] == u'@') hostFrom = end + 1;
    ++end;
  }
  size_t length = 0;
  for (size_t i = 0; url[i] != u'\0' && url[i] != u'#' && length + 1 < kTextCapacity; ++i) {
    if (i >= authority && i < hostFrom) continue;
    trial.requested[length++] = url[i];
  }
  trial.requested[length] = u'\0';
  return true;
}

// manual: the proxy list as WinHTTP reads it, unless its reading would cut
// a password.
bool routeByProxyList(Trial& trial) {
  if (isAmbiguousUserInformation(trial.config.proxyUrl)) {
    notReached(trial.result, trial.url, "through this proxy list", nullptr, kSplitUserInformation,
               Number::kInReason, 0);
    return false;
  }
  routeByList(trial.config.proxyUrl, trial.config.proxyBypass, trial.target, "", &trial.route);
  return true;
}

// auto: the proxy the script (or automatic detection) names, never shown,
// never with credentials.
bool routeByScript(Trial& trial) {
  const bool detection = trial.config.autoscript == nullptr || trial.config.autoscript[0] == u'\0';
  // The script's URL is fetched as any request goes, without its fragment
  // (which may carry a token).
  char16_t scriptUrl[kTextCapacity] = {};
  if (!detection) {
    for (size_t i = 0; trial.config.autoscript[i] != u'\0' && trial.config.autoscript[i] != u'#' &&
                       i + 1 < kTextCapacity;
         ++i) {
      scriptUrl[i] = trial.config.autoscript[i];
    }
  }
  platform::ProxyForUrl answer = {};
  platform::findProxyForUrl(trial.requested, detection ? nullptr : scriptUrl, trial.clock.left(),
                            &answer);
  const char* step = detection ? "with automatic detection" : "with the script";
  if (answer.faulted) {
    // Contained on the evaluation's own thread, which never runs again: the
    // process ends once the run has told it.
    notReached(trial.result, trial.url, step, nullptr,
               "the script failed: WinHTTP faulted while it evaluated the script (an answer that "
               "is not a text does so), and nothing was sent",
               Number::kInReason, 0);
    return false;
  }
  if (answer.error != 0) {
    notReached(trial.result, trial.url, step, nullptr,
               answer.optionRefused ? kOptionRefused : scriptStepReason(answer.error, detection),
               Number::kWinHttpError, answer.error);
    return false;
  }
  if (answer.direct) {
    // WinHTTP says so for DIRECT, and as much for an answer that names only
    // proxies it does not take (SOCKS): the two look alike here.
    trial.route.why = detection ? " (automatic detection names no proxy that WinHTTP uses)"
                                : " (the script names no proxy that WinHTTP uses)";
    return true;
  }
  const char* unnamed =
      detection ? "the proxy automatic detection names" : "the proxy the script names";
  if (holdsAt(answer.proxy)) {
    // The service's WinHTTP takes no credentials from an answer, and the
    // answer may hold a secret: nothing of it is shown or sent.
    char16_t buffer[kReachLineUnits];
    TextBuilder line(buffer, kReachLineUnits);
    line.appendAscii("Error: ");
    appendUrl(line, trial.url);
    line.appendAscii(" not reached through ");
    line.appendAscii(unnamed);
    line.appendAscii(": the answer holds user information (an '@'), which the service's "
                     "WinHTTP does not take as a proxy's credentials; nothing was sent");
    finish(trial.result, line, false);
    return false;
  }
  routeByList(answer.proxy, nullptr, trial.target, "", &trial.route);
  trial.route.unnamed = unnamed;
  return true;
}

// default: WinHTTP's default configuration, with its bypass list.
bool routeByDefault(Trial& trial) {
  platform::DefaultProxy answer = {};
  platform::readDefaultProxy(&answer);
  if (answer.error != 0) {
    notReached(trial.result, trial.url, "with WinHTTP's default", nullptr,
               "WinHTTP's default configuration could not be read", Number::kWinHttpError,
               answer.error);
    return false;
  }
  if (answer.named && isAmbiguousUserInformation(answer.proxy)) {
    notReached(trial.result, trial.url, "through WinHTTP's default proxy list", nullptr,
               kSplitUserInformation, Number::kInReason, 0);
    return false;
  }
  if (answer.named) {
    routeByList(answer.proxy, answer.bypass, trial.target, " (WinHTTP's default)", &trial.route);
  } else {
    trial.route.why = " (WinHTTP's default)";
  }
  return true;
}

// The route the configuration takes for the URL; false when that is told
// as not reached already.
bool chooseRoute(Trial& trial) {
  switch (trial.config.type) {
    case kProxyTypeManual:
      return routeByProxyList(trial);
    case kProxyTypeAuto:
    case kProxyTypeAutoScript:
      return routeByScript(trial);
    case kProxyTypeDefault:
      return routeByDefault(trial);
    default:  // direct
      return true;
  }
}

// A proxy the route names that WinHTTP could not use as the value says:
// told, and nothing is sent.
bool proxyIsUsable(Trial& trial) {
  const Route& route = trial.route;
  if (!route.viaProxy) return true;
  const char* problem = nullptr;
  if (route.proxy.hasCredentials && !route.proxy.credentialsReadable) {
    problem = kUnreadableCredentials;
  } else if (!portIsUsable(route.proxy.hostPort)) {
    problem = kUnusablePort;
  }
  if (problem == nullptr) return true;
  notReached(trial.result, trial.url, nullptr, &route, problem, Number::kInReason, 0);
  return false;
}

// One GET along the route, within what is left of the bound.
void request(Trial& trial, HttpResult* answer) {
  platform::HttpRequest request = {};
  request.url = trial.requested;
  const Route& route = trial.route;
  request.proxy = route.viaProxy ? route.proxy.hostPort : nullptr;
  if (route.viaProxy && route.proxy.hasCredentials) {
    request.proxyUser = route.proxy.user;
    request.proxyPassword = route.proxy.password;
  }
  request.timeoutMilliseconds = trial.clock.left();
  platform::sendHttpRequest(request, answer);
}

// "Error: URL not reached ROUTE: ", before a reason that shows outside text.
void beginNotReached(TextBuilder& line, const Trial& trial) {
  line.appendAscii("Error: ");
  appendUrl(line, trial.url);
  line.appendAscii(" not reached ");
  appendRoute(line, trial.route);
  line.appendAscii(": ");
}

// The line for the answer (or its absence).
void tellAnswer(Trial& trial, const HttpResult& answer) {
  const Route& route = trial.route;
  if (answer.error != 0) {
    const char* reason = requestReason(answer, route, trial.target.https);
    if (reason != nullptr) {
      notReached(trial.result, trial.url, nullptr, &route, reason, Number::kWinHttpError,
                 answer.error);
      return;
    }
    char16_t buffer[kReachLineUnits];
    TextBuilder line(buffer, kReachLineUnits);
    beginNotReached(line, trial);
    const char* problem = certificateProblem(answer.error);
    line.appendAscii(problem != nullptr ? problem : "the server's certificate is not trusted");
    if (answer.issuerRead) {
      line.appendAscii(" (issued by ");
      appendOutside(line, answer.issuer);
      line.appendAscii(")");
    }
    line.appendAscii(" (WinHTTP error ");
    line.appendNumber(answer.error);
    line.appendAscii(")");
    finish(trial.result, line, false);
    return;
  }
  if (answer.otherProtocol) {
    // What WinHTTP took for a status line ("ICY 200 OK") is no HTTP answer.
    char16_t buffer[kReachLineUnits];
    TextBuilder line(buffer, kReachLineUnits);
    beginNotReached(line, trial);
    line.appendAscii("the answer was not HTTP (its status line begins \"");
    appendOutside(line, answer.protocol);
    line.appendAscii("\", not \"HTTP/\")");
    finish(trial.result, line, false);
    return;
  }
  const char* refused = statusReason(answer, route, trial.target.https);
  if (refused != nullptr) {
    notReached(trial.result, trial.url, nullptr, &route, refused, Number::kHttpStatus,
               answer.status);
    return;
  }
  char16_t buffer[kReachLineUnits];
  TextBuilder line(buffer, kReachLineUnits);
  appendUrl(line, trial.url);
  line.appendAscii(": reached ");
  appendRoute(line, route);
  line.appendAscii(", HTTP ");
  line.appendNumber(answer.status);
  finish(trial.result, line, true);
}

}  // namespace

// The steps: the URL, the route, the request, the line.
void testReach(const ReachConfig& config, const char16_t* url, ReachResult* result) {
  Trial trial(config, url, result);
  if (!takeTarget(trial) || !chooseRoute(trial) || !proxyIsUsable(trial)) return;
  HttpResult answer = {};
  request(trial, &answer);
  tellAnswer(trial, answer);
}

}  // namespace kuvo
