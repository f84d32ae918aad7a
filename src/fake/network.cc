// The in-memory machine's network: WinHTTP's answers from a table.
#include "fake/network.h"

#include <string.h>

#include "base/text.h"
#include "base/via_header.h"
#include "fake/machine_state.h"
#include "platform/network.h"
#include "platform/platform.h"

namespace kuvo {
namespace fake {
namespace {

constexpr size_t kMaxRules = 8;
constexpr size_t kRuleUnits = 128;
constexpr size_t kCallUnits = 4096;

struct StoredRule {
  char16_t proxy[kRuleUnits];
  bool direct;
  char16_t urlPrefix[kRuleUnits];
  uint32_t error;
  uint32_t status;
  uint32_t withCredentials;
  char16_t issuer[kRuleUnits];
  bool hasIssuer;
  unsigned takesMilliseconds;
};

struct ScriptAnswer {
  uint32_t error;
  bool faulted;
  bool direct;
  char16_t proxy[kRuleUnits];
};

// The tables the tests fill and the traces the calls leave. Requests search `rules`, script and
// detection queries copy their one prepared answer, and these calls append to `calls`, which tests
// read back as text. It holds only plain data, so resetNetwork can clear it with memset.
struct Network {
  StoredRule rules[kMaxRules];
  size_t ruleCount;
  ScriptAnswer script;
  ScriptAnswer detection;
  uint32_t defaultError;
  char16_t defaultProxy[kRuleUnits];
  char16_t defaultBypass[kRuleUnits];
  char16_t calls[kCallUnits];
  unsigned lastBound;
  uint32_t optionRefusal;  // WinHTTP refuses the options the test sets, with this error
  // cppcheck-suppress unusedStructMember
  bool interrupted;
  bool lost;  // a call given up: a script's evaluation that faulted
  bool proxyAuthenticate;  // every answer through a proxy carries Proxy-Authenticate
  bool hasVia;             // and this Via
  char16_t via[kRuleUnits];
  bool otherProtocol;      // every status line names this protocol
  char16_t protocol[kRuleUnits];
  char16_t askedAbout[kRuleUnits];  // the URL the last script was asked about
};

Network network;

void note(const char16_t* text) { boundedAppend(network.calls, kCallUnits, text); }

// An empty prefix matches any text. A text shorter than the prefix fails at its terminator, before
// anything past its end is read.
bool startsWith(const char16_t* text, const char16_t* prefix) {
  for (size_t i = 0; prefix[i] != u'\0'; ++i) {
    if (text[i] != prefix[i]) return false;
  }
  return true;
}

// Two texts that are each a prefix of the other are equal.
bool same(const char16_t* a, const char16_t* b) { return startsWith(a, b) && startsWith(b, a); }

void copyAnswer(const ScriptAnswer& from, platform::ProxyForUrl* answer) {
  answer->error = from.error;
  answer->faulted = from.faulted;
  answer->direct = from.direct;
  // A faulted evaluation counts as a call given up, so networkCallsOutstanding stays true from
  // here until resetNetwork.
  if (from.faulted) network.lost = true;
  boundedCopy(answer->proxy, platform::kNetworkUnits, from.proxy);
}

void setAnswer(ScriptAnswer* to, uint32_t error, bool direct, const char16_t* proxy) {
  to->error = error;
  to->direct = direct;
  boundedCopy(to->proxy, kRuleUnits, proxy == nullptr ? u"" : proxy);
}

}  // namespace

void resetNetwork() {
  memset(&network, 0, sizeof network);
  // Zero would mean success, so after the memset both queries are given a failure as their
  // default. The default proxy keeps error 0 and an empty name: it is read successfully and names
  // no proxy.
  network.script.error = platform::kHttpErrorUnableToDownloadScript;
  network.detection.error = platform::kHttpErrorAutodetectionFailed;
}

// Rules are kept in the order they were added, and the first match answers, so a narrow URL prefix
// has to be added before a wider one for the same proxy. A rule beyond kMaxRules is dropped
// silently.
void addHttpRule(const HttpRule& rule) {
  if (network.ruleCount == kMaxRules) return;
  StoredRule& stored = network.rules[network.ruleCount++];
  // A null proxy stands for a direct connection. The flag is needed because the stored text is
  // then merely empty.
  stored.direct = rule.proxy == nullptr;
  boundedCopy(stored.proxy, kRuleUnits, rule.proxy == nullptr ? u"" : rule.proxy);
  boundedCopy(stored.urlPrefix, kRuleUnits, rule.urlPrefix);
  stored.error = rule.error;
  stored.status = rule.status;
  stored.withCredentials = rule.withCredentials;
  stored.hasIssuer = rule.issuer != nullptr;
  boundedCopy(stored.issuer, kRuleUnits, rule.issuer == nullptr ? u"" : rule.issuer);
  stored.takesMilliseconds = rule.takesMilliseconds;
}

void answerThroughProxyWith(bool proxyAuthenticate, const char16_t* via) {
  network.proxyAuthenticate = proxyAuthenticate;
  network.hasVia = via != nullptr;
  boundedCopy(network.via, kRuleUnits, via == nullptr ? u"" : via);
}

void answerWithProtocol(const char16_t* protocol) {
  network.otherProtocol = protocol != nullptr;
  boundedCopy(network.protocol, kRuleUnits, protocol == nullptr ? u"" : protocol);
}

void setScriptAnswer(uint32_t error, bool direct, const char16_t* proxy) {
  setAnswer(&network.script, error, direct, proxy);
}
void setDetectionAnswer(uint32_t error, bool direct, const char16_t* proxy) {
  setAnswer(&network.detection, error, direct, proxy);
}
void setScriptFault() {
  // Clears an earlier answer, so that no proxy or direct flag is handed out along with the fault.
  network.script = {};
  network.script.faulted = true;
  network.script.error = 0xC0000005;  // an access violation
}
void setDefaultProxy(uint32_t error, const char16_t* proxy, const char16_t* bypass) {
  network.defaultError = error;
  boundedCopy(network.defaultProxy, kRuleUnits, proxy == nullptr ? u"" : proxy);
  boundedCopy(network.defaultBypass, kRuleUnits, bypass == nullptr ? u"" : bypass);
}

// The view points into the live buffer: later calls and resetNetwork change what it shows.
std::u16string_view networkCalls() {
  return {network.calls, boundedLength(network.calls, kCallUnits)};
}
unsigned lastRequestBound() { return network.lastBound; }
void refuseOptions(uint32_t error) { network.optionRefusal = error; }
std::u16string_view scriptAskedAbout() {
  return {network.askedAbout, boundedLength(network.askedAbout, kRuleUnits)};
}

}  // namespace fake

namespace platform {

using fake::network;

// Answers from the first rule whose proxy and URL prefix both match. The order of the steps
// decides which outcome wins: a refused option, then an interruption, then a timeout, then the
// rule's own answer. The call is noted even when it fails.
void sendHttpRequest(const HttpRequest& request, HttpResult* result) {
  network.lastBound = request.timeoutMilliseconds;
  fake::note(u"GET ");
  fake::note(request.url);
  fake::note(u" via ");
  fake::note(request.proxy == nullptr ? u"direct" : request.proxy);
  *result = {};
  if (network.optionRefusal != 0) {
    result->error = network.optionRefusal;
    result->optionRefused = true;
    fake::note(u" (an option refused: nothing sent)\n");
    return;
  }
  // This stands when no rule matches, so a proxy that the test did not describe is unreachable.
  result->error = kHttpErrorCannotConnect;
  for (size_t i = 0; i < network.ruleCount; ++i) {
    const fake::StoredRule& rule = network.rules[i];
    // A direct request matches only direct rules, and a request through a proxy only rules naming
    // exactly that proxy.
    const bool sameProxy = request.proxy == nullptr ? rule.direct
                                                    : !rule.direct && fake::same(rule.proxy, request.proxy);
    if (!sameProxy || !fake::startsWith(request.url, rule.urlPrefix)) continue;
    // The caller waits no longer than its bound: with a bound of 3000, a rule that takes 5000
    // moves the clock by 3000 and one that takes 1000 by 1000.
    const unsigned takes = rule.takesMilliseconds < request.timeoutMilliseconds
                               ? rule.takesMilliseconds
                               : request.timeoutMilliseconds;
    if (takes > 0) sleepMilliseconds(takes);
    // The sleep delivers due console events, and a handler may call interruptNetworkCalls
    // meanwhile, so this is checked after it. The flag is not cleared here: later requests that
    // match a rule end the same way.
    if (network.interrupted) {
      result->error = kHttpErrorInterrupted;
      break;
    }
    // Taking exactly the bound is already a timeout. A rule that takes no time answers even when
    // the bound is 0.
    if (rule.takesMilliseconds >= request.timeoutMilliseconds && rule.takesMilliseconds > 0) {
      result->error = kHttpErrorTimeout;
      break;
    }
    result->error = rule.error;
    result->status = rule.status;
    result->proxyAuthenticate = !rule.direct && network.proxyAuthenticate;
    // With a Via header exactly one of the two flags is set; without one, or on a direct
    // connection, both stay false.
    if (!rule.direct && network.hasVia) {
      result->via = viaNamesAHop(network.via);
      result->viaWithoutHop = !result->via;
    }
    if (rule.error == 0 && network.otherProtocol) {
      result->otherProtocol = true;
      boundedCopy(result->protocol, kProtocolUnits, network.protocol);
    }
    // Credentials go out only in answer to a 407. If the rule has no status for them, the 407
    // stays, as when the proxy rejects them. Only the user name is noted.
    if (rule.error == 0 && rule.status == 407 && request.proxyUser != nullptr) {
      result->credentialsSent = true;
      fake::note(u" with credentials ");
      fake::note(request.proxyUser);
      if (rule.withCredentials != 0) result->status = rule.withCredentials;
    }
    if (rule.hasIssuer) {
      result->issuerRead = true;
      boundedCopy(result->issuer, kNetworkUnits, rule.issuer);
    }
    // The first matching rule settles the request; later ones are not looked at.
    break;
  }
  fake::note(u"\n");
}

void findProxyForUrl(const char16_t* url, const char16_t* scriptUrl, unsigned timeoutMilliseconds,
                     ProxyForUrl* answer) {
  (void)timeoutMilliseconds;
  // A refusal comes before the URL is recorded, so scriptAskedAbout keeps the URL of the previous
  // query.
  if (network.optionRefusal != 0) {
    *answer = {};
    answer->error = network.optionRefusal;
    answer->optionRefused = true;
    fake::note(u"script not run: an option refused\n");
    return;
  }
  boundedCopy(network.askedAbout, fake::kRuleUnits, url);
  // A null script URL asks for automatic detection, which has its own prepared answer. Neither
  // kind of query moves the clock.
  if (scriptUrl == nullptr) {
    fake::note(u"detect\n");
    fake::copyAnswer(network.detection, answer);
    return;
  }
  fake::note(u"script ");
  fake::note(scriptUrl);
  fake::note(u"\n");
  fake::copyAnswer(network.script, answer);
}

void readDefaultProxy(DefaultProxy* answer) {
  answer->error = network.defaultError;
  // The name alone decides this, whatever the error is.
  answer->named = network.defaultProxy[0] != u'\0';
  boundedCopy(answer->proxy, kNetworkUnits, network.defaultProxy);
  boundedCopy(answer->bypass, kNetworkUnits, network.defaultBypass);
}

bool networkCallsOutstanding() { return network.interrupted || network.lost; }

void interruptNetworkCalls() {
  // Stays set until resetNetwork. A request that is sleeping sees it as soon as its sleep returns.
  network.interrupted = true;
  fake::note(u"interrupted\n");
}

}  // namespace platform
}  // namespace kuvo
