// -test URL: whether the service's endpoint is reached through a
// configuration, tried with WinHTTP the way the service would use it,
// before anything is stored (or, with view, through the stored one).
#ifndef KUVOPROXY_APP_REACHABILITY_H_
#define KUVOPROXY_APP_REACHABILITY_H_

#include <stddef.h>

#include "cli/proxy_settings.h"

namespace kuvo {

// A test ends within this long in all, whichever step overstays: the
// script's download and evaluation, the resolution, the connection, TLS,
// the answer, and the giving up of a call that overstays.
constexpr unsigned kReachBoundMilliseconds = 30000;

// The configuration tried: direct, default, manual (proxy list and bypass
// list), auto with or without a script URL. `none` cannot be tried: the
// service finds that proxy through another service.
struct ReachConfig {
  ProxyType type;
  const char16_t* proxyUrl;
  const char16_t* proxyBypass;
  const char16_t* autoscript;
};

constexpr size_t kReachLineUnits = 1024;
struct ReachResult {
  bool reached;
  // The line printed, without its line break; user information masked.
  char16_t line[kReachLineUnits];
};

// Tries `url` through `config` and prints one line: on standard output
// "URL: reached ROUTE, HTTP N" when the server answered (any status directly
// or inside an https tunnel, over a trusted TLS connection for https; through
// a proxy over plain http a 2xx, a 3xx or a 401 without Proxy-Authenticate
// that carries a Via, which shows it was forwarded), else on standard error
// "Error: URL not reached ROUTE: REASON (WinHTTP error N)", "(Winsock error
// N)" or "(HTTP N)". The URL is masked as a log masks a value, and text from
// outside (an issuer's name, a host) has its controls and its reordering and
// invisible marks escaped.
void testReach(const ReachConfig& config, const char16_t* url, ReachResult* result);

}  // namespace kuvo

#endif  // KUVOPROXY_APP_REACHABILITY_H_
