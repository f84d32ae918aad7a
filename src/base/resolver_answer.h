// The proxy resolver's answer for one URL (WinHttpGetProxyResult's
// entries), read as a request it is applied to goes: the tool's own form of
// WINHTTP_PROXY_RESULT_ENTRY, so that the reading is tested without WinHTTP.
#ifndef KUVOPROXY_BASE_RESOLVER_ANSWER_H_
#define KUVOPROXY_BASE_RESOLVER_ANSWER_H_

#include <stddef.h>
#include <stdint.h>

namespace kuvo {

// INTERNET_SCHEME_HTTP: a proxy spoken to in plain HTTP, the one kind the
// service's requests go through.
constexpr uint32_t kResolverSchemeHttp = 1;

struct ResolverEntry {
  const char16_t* host;  // pwszProxy: a name or an address, IPv6 without brackets
  uint32_t scheme;       // ProxyScheme
  uint16_t port;         // ProxyPort
  bool proxy;            // fProxy: a proxy, not a direct connection
  bool bypass;           // fBypass: the URL bypasses the proxy
};

// The first entry that serves the request: a direct one (no proxy, or a
// bypass) makes `*direct` true; an HTTP proxy is written as "host:port"
// into `proxy` (`capacity` units; an IPv6 address in brackets). Entries of
// another scheme (HTTPS, SOCKS) and entries without a host are passed over,
// as WinHTTP passes over the proxies it does not speak to; none left is
// direct.
void readResolverAnswer(const ResolverEntry* entries, size_t count, char16_t* proxy,
                        size_t capacity, bool* direct);

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_RESOLVER_ANSWER_H_
