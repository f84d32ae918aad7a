// How a configuration routes one URL, decided by the tool itself from
// WinHTTP's documented rules, so that the route it prints is the route it
// took: the URL's parts, the entry of a proxy list used for its scheme, and
// whether a bypass list sends it directly.
#ifndef KUVOPROXY_APP_PROXY_ROUTE_H_
#define KUVOPROXY_APP_PROXY_ROUTE_H_

#include <stddef.h>

#include "base/target_url.h"

namespace kuvo {

constexpr size_t kRouteUnits = 261;

// One proxy as WinHTTP takes it: "host:port" (no scheme, no trailing '/'),
// and the user information that was in the entry, split at its first ':'.
struct ProxyEntry {
  char16_t hostPort[kRouteUnits];
  char16_t user[kRouteUnits];
  char16_t password[kRouteUnits];
  bool hasCredentials;
};
// The entry of `list` that serves a URL of this scheme. A value that begins
// with "http://" or "https://" is one proxy URL, whatever its user
// information holds. Otherwise entries are separated by ';' or white
// space, each "SCHEME=proxy" or "proxy": the first "SCHEME=" entry for the
// scheme, else the first entry without a scheme. False when none serves it.
// The user information is the part that the log's mask hides in the whole
// value (findUserInformation): no separator splits it, so a password that
// holds ';' or a blank stays whole, and the host is the one after it.
bool chooseProxyEntry(const char16_t* list, bool https, ProxyEntry* entry);

// WinHTTP's bypass rules: entries separated by ';' or white space; "<local>"
// matches a host name without a dot; any other entry matches the host, or
// "host:port" when it holds a ':', with '*' for any run of characters,
// ASCII letters compared without regard to case; a leading "http://" or
// "https://" in an entry is ignored.
bool bypassesProxy(const char16_t* bypassList, const UrlParts& url);

}  // namespace kuvo

#endif  // KUVOPROXY_APP_PROXY_ROUTE_H_
