// A URL that a request can be made to: http:// or https:// (any case), a
// host, and a port from 1 to 65535 when one is given. The command line
// refuses any other at once, and the test reads the same parts from it.
#ifndef KUVOPROXY_BASE_TARGET_URL_H_
#define KUVOPROXY_BASE_TARGET_URL_H_

#include <stddef.h>

namespace kuvo {

constexpr size_t kHostUnits = 261;

struct UrlParts {
  bool https;
  char16_t host[kHostUnits];  // without user information, brackets or port
  unsigned port;
};

// False, `parts` untouched, when `url` is not such a URL: another scheme, no
// host, a port that is empty, not a number or outside 1-65535, or a host
// with a unit no host name holds (a control, a blank, or one of
// "#%<>[\]^`{|}"); an IPv6 literal in brackets holds hex digits, ':' and
// '.' alone. User information ends at the authority's last '@'.
bool parseTargetUrl(const char16_t* url, UrlParts* parts);

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_TARGET_URL_H_
