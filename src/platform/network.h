// The network part of the platform seam: WinHTTP as the service would use
// it, one call at a time, each bounded by the time it is given (a call that
// overstays is given up: nothing more is sent for it). One body is
// linked per build: network-win32.cc (WinHTTP, loaded from System32 when a
// run tests a configuration) or the in-memory machine's src/fake/network.cc
// (answers from a table).
#ifndef KUVOPROXY_PLATFORM_NETWORK_H_
#define KUVOPROXY_PLATFORM_NETWORK_H_

#include <stddef.h>
#include <stdint.h>

namespace kuvo {
namespace platform {

// WinHTTP's errors that the test tells apart (winhttp.h's values).
constexpr uint32_t kHttpErrorTimeout = 12002;
constexpr uint32_t kHttpErrorNameNotResolved = 12007;
constexpr uint32_t kHttpErrorCertificateDate = 12037;  // expired, or not valid yet
constexpr uint32_t kHttpErrorCertificateName = 12038;  // issued for another host
constexpr uint32_t kHttpErrorCannotConnect = 12029;
constexpr uint32_t kHttpErrorConnectionError = 12030;
constexpr uint32_t kHttpErrorInvalidServerResponse = 12152;
constexpr uint32_t kHttpErrorSecureChannel = 12157;
constexpr uint32_t kHttpErrorBadAutoProxyScript = 12166;
constexpr uint32_t kHttpErrorUnableToDownloadScript = 12167;
constexpr uint32_t kHttpErrorSecureFailure = 12175;
constexpr uint32_t kHttpErrorAutodetectionFailed = 12180;
constexpr uint32_t kHttpErrorScriptExecution = 14007;  // Wine's, for a script with an error
// Winsock's errors, which WinHTTP passes on as they are (WSAE...).
constexpr uint32_t kWinsockFirst = 10000;
constexpr uint32_t kWinsockLast = 11999;
constexpr uint32_t kWinsockConnectionAborted = 10053;
constexpr uint32_t kWinsockConnectionReset = 10054;
constexpr uint32_t kWinsockTimedOut = 10060;
constexpr uint32_t kWinsockConnectionRefused = 10061;
constexpr uint32_t kHttpErrorNotLoaded = 126;           // ERROR_MOD_NOT_FOUND: no WinHTTP
// ERROR_NO_SYSTEM_RESOURCES: no thread (or call state) to bound the call
// with; it is not made at all.
constexpr uint32_t kHttpErrorNoWorker = 1450;
// ERROR_CANCELLED: the calls were interrupted (Ctrl+C) before an answer.
constexpr uint32_t kHttpErrorInterrupted = 1223;

// How long a call that overstayed its bound may take to be given up (its
// handles closed, their closing awaited) after the bound: a caller that must
// end by a time gives each call that time less this.
constexpr unsigned kGiveUpMilliseconds = 1000;

constexpr size_t kNetworkUnits = 261;
constexpr size_t kProtocolUnits = 16;

// One GET of `url`, redirects not followed, through `proxy` ("host:port")
// or directly when it is null. When the proxy answers 407 and `proxyUser`
// is given (not null; it may be empty beside a password), the request is
// sent once more with those credentials (Basic).
struct HttpRequest {
  const char16_t* url;
  const char16_t* proxy;
  const char16_t* proxyUser;
  const char16_t* proxyPassword;
  unsigned timeoutMilliseconds;  // for the whole call
};
struct HttpResult {
  uint32_t error;   // 0 when an answer came; else the WinHTTP error
  // WinHTTP refused an option the test relies on (its bound in time, no
  // redirects, the certificate look's flags): nothing was sent.
  bool optionRefused;
  uint32_t status;  // the answer's HTTP status
  bool credentialsSent;
  // The answer carries a Proxy-Authenticate header: a proxy asks.
  bool proxyAuthenticate;
  // The answer carries a Via header that names a hop (viaNamesAHop), which
  // HTTP has a proxy add to what it forwards: it came from beyond the proxy.
  bool via;
  // It carries a Via that names none (empty, or not read as a hop).
  bool viaWithoutHop;
  // The status line names another protocol than HTTP ("ICY 200 OK"), as
  // WinHTTP reports the version: `protocol` holds it (cut to fit).
  bool otherProtocol;
  char16_t protocol[kProtocolUnits];
  // https, the certificate refused (untrusted, another host's, expired): a
  // second connection that ignores what made it fail read its issuer; it
  // sends "HEAD /" to the URL's host and nothing else (no path, no query,
  // no credentials).
  bool issuerRead;
  char16_t issuer[kNetworkUnits];
};
void sendHttpRequest(const HttpRequest& request, HttpResult* result);

// What a proxy script says for `url`: `scriptUrl`'s script, or the one
// automatic detection (DHCP, DNS) finds when it is null.
struct ProxyForUrl {
  uint32_t error;  // 0 when the script gave an answer
  bool optionRefused;  // the bound in time was refused: the script was not run
  // WinHTTP's evaluation faulted (under Wine a script answering a number or
  // a boolean does): the fault was contained on the evaluation's thread,
  // which never runs again, and the call counts as given up
  // (networkCallsOutstanding()). `error` is then the exception's code.
  bool faulted;
  bool direct;
  char16_t proxy[kNetworkUnits];  // its first proxy, "host:port"
};
void findProxyForUrl(const char16_t* url, const char16_t* scriptUrl, unsigned timeoutMilliseconds,
                     ProxyForUrl* answer);

// WinHTTP's default configuration (WinHttpGetDefaultProxyConfiguration,
// what `netsh winhttp set proxy` sets).
struct DefaultProxy {
  uint32_t error;
  bool named;  // a proxy is named; else no proxy
  char16_t proxy[kNetworkUnits];
  char16_t bypass[kNetworkUnits];
};
void readDefaultProxy(DefaultProxy* answer);

// True when a call that was given up may still be inside WinHTTP: the
// process then ends without the detach code of any DLL, which could wait on
// a lock such a call holds.
bool networkCallsOutstanding();

// Ends every call under way and every later one at once, as given up (so
// networkCallsOutstanding() then tells the process to end without the DLLs'
// detach code), with kHttpErrorInterrupted. Safe on any thread: a console
// event's handler calls it.
void interruptNetworkCalls();

}  // namespace platform
}  // namespace kuvo

#endif  // KUVOPROXY_PLATFORM_NETWORK_H_
