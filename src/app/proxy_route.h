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
// and the user information that was in the entry, split at its first ':'
// and percent-decoded: the bytes of each run of "%XX" read as UTF-8.
struct ProxyEntry {
  char16_t hostPort[kRouteUnits];
  char16_t user[kRouteUnits];
  char16_t password[kRouteUnits];
  bool hasCredentials;       // a user or a password, either may be empty
  bool credentialsReadable;  // false: a "%XX" run is not UTF-8, or decodes to U+0000
};
// The entry of `list` that serves a URL of this scheme, read as WinHTTP
// reads a proxy list and as the mask reads it (readValueEntry): each
// "SCHEME=proxy" or "proxy" (a "http://" or "https://" before the proxy
// names its protocol); the first "SCHEME=" entry for the scheme, else the
// first entry without one. False when no entry serves the scheme. A value
// that isAmbiguousUserInformation() cannot say what the service does: its
// caller refuses it before it routes by it.
bool chooseProxyEntry(const char16_t* list, bool https, ProxyEntry* entry);

// WinHTTP's bypass rules: entries separated by ';' or white space; "<local>"
// matches a host name without a dot; any other entry matches the host, or
// "host:port" when it holds a ':', with '*' for any run of characters,
// ASCII letters compared without regard to case; a leading "http://" or
// "https://" in an entry is ignored.
bool bypassesProxy(const char16_t* bypassList, const UrlParts& url);

}  // namespace kuvo

#endif  // KUVOPROXY_APP_PROXY_ROUTE_H_
