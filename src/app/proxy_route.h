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
// and percent-decoded.
struct ProxyEntry {
  char16_t hostPort[kRouteUnits];
  char16_t user[kRouteUnits];
  char16_t password[kRouteUnits];
  bool hasCredentials;
};
// The entry of `list` that serves a URL of this scheme, read as WinHTTP
// reads a proxy list: entries separated by ';' or white space, each
// "SCHEME=proxy" or "proxy" (a "http://" or "https://" before the proxy
// names its protocol); the first "SCHEME=" entry for the scheme, else the
// first entry without one. An entry's user information runs to its last
// '@'. False when no entry serves the scheme.
bool chooseProxyEntry(const char16_t* list, bool https, ProxyEntry* entry);

// True when the list's user information holds a ';' or white space, so
// that WinHTTP's reading cuts it into entries of their own: an entry with
// an '@' that begins no entry of its own ("SCHEME=" or "SCHEME://") and
// follows one without an '@'. Such a value cannot say what the service
// will do until the character is percent-encoded.
bool splitsUserInformation(const char16_t* list);

// WinHTTP's bypass rules: entries separated by ';' or white space; "<local>"
// matches a host name without a dot; any other entry matches the host, or
// "host:port" when it holds a ':', with '*' for any run of characters,
// ASCII letters compared without regard to case; a leading "http://" or
// "https://" in an entry is ignored.
bool bypassesProxy(const char16_t* bypassList, const UrlParts& url);

}  // namespace kuvo

#endif  // KUVOPROXY_APP_PROXY_ROUTE_H_
