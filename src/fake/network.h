// Controls of the in-memory network (network.cc): the answers that WinHTTP
// would give, as a table, and the requests the tool made. Fixed storage;
// reset() of fake/machine.h resets it too.
#ifndef KUVOPROXY_FAKE_NETWORK_H_
#define KUVOPROXY_FAKE_NETWORK_H_

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "platform/network.h"

namespace kuvo {
namespace fake {

// No answer set: every request fails with 12029, scripts with 12167,
// detection with 12180, and WinHTTP's default names no proxy.
void resetNetwork();

// The answer to a request through `proxy` (null: directly) whose URL
// begins with `urlPrefix`; the first rule that fits wins. `withCredentials`
// answers a request sent again with the proxy's credentials (0: the same
// as without).
struct HttpRule {
  const char16_t* proxy;
  const char16_t* urlPrefix;
  uint32_t error;
  uint32_t status;
  uint32_t withCredentials;
  const char16_t* issuer;  // with 12175: the untrusted certificate's issuer, or null
  unsigned takesMilliseconds;  // the clock moves this long (capped at the call's bound)
};
void addHttpRule(const HttpRule& rule);
// Every answer that comes through a proxy carries these headers: a
// Proxy-Authenticate, and the Via `via` (null: none).
void answerThroughProxyWith(bool proxyAuthenticate, const char16_t* via);
// Every answer's status line names `protocol` ("ICY"; null: HTTP/1.1).
void answerWithProtocol(const char16_t* protocol);
void setScriptAnswer(uint32_t error, bool direct, const char16_t* proxy);
void setDetectionAnswer(uint32_t error, bool direct, const char16_t* proxy);
void setDefaultProxy(uint32_t error, const char16_t* proxy, const char16_t* bypass);
// The script's evaluation faults inside WinHTTP (contained: the call is
// then given up, as networkCallsOutstanding() tells).
void setScriptFault();

// What the tool asked for: each request as "GET URL via PROXY[ with credentials USER]\n"
// (PROXY "direct"), each script lookup as "script URL\n" or "detect\n".
std::u16string_view networkCalls();
// WinHTTP refuses the options a test sets (its bound in time, no redirects)
// with `error` (0: it takes them again).
void refuseOptions(uint32_t error);
// The URL the last script or detection was asked about.
std::u16string_view scriptAskedAbout();
// The bound each request was given, the last one.
unsigned lastRequestBound();

}  // namespace fake
}  // namespace kuvo

#endif  // KUVOPROXY_FAKE_NETWORK_H_
