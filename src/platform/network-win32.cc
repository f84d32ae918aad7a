// The network through WinHTTP, loaded from the system directory only when a
// run tests a configuration.
//
// Requests, and scripts where the system has WinHttpCreateProxyResolver, are
// asynchronous (WINHTTP_FLAG_ASYNC): the run makes every WinHTTP call on its
// own thread and waits for each step's callback, at most until the call's
// bound. A step that overstays is cancelled as WinHTTP allows for
// asynchronous handles, by closing them, and the run waits for their closing
// callbacks (kGiveUpMilliseconds at most). Once a call is given up the
// run makes no other call on its handles: no request and no credentials go
// out after the line has said the URL was not reached.
//
// Everything a call uses (the URL, the proxy, the user and the password) is
// copied into an Exchange, static storage the call owns for as long as
// WinHTTP may call back into it; nothing is read from the caller's frame.
// An Exchange whose handles did not report their closing in time is never
// used again, and the process then ends without running any DLL's detach
// code (networkCallsOutstanding(), main-win32.cc).
//
// Where the system has no proxy resolver (Wine 8's is a stub), a script is
// evaluated with the synchronous WinHttpGetProxyForUrl, which cannot be
// cancelled, on a worker thread of its own whose inputs and answer are in
// static storage too: the run waits for it up to the bound and then goes on
// without it, and the process ends at once when the run is over. That
// evaluation may still be fetching the script in those milliseconds; it
// carries no credentials. A worker that cannot be made fails the test.
#include "platform/network.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <initializer_list>

#include "base/resolver_answer.h"
#include "base/text.h"
#include "base/via_header.h"
#include "platform/wchar_cast.h"

namespace kuvo {
namespace platform {
namespace {

// The WinHTTP and crypt32 functions the test uses, resolved once.
struct WinHttp {
  bool loaded;
  decltype(&WinHttpOpen) open;
  decltype(&WinHttpCloseHandle) closeHandle;
  decltype(&WinHttpConnect) connect;
  decltype(&WinHttpCrackUrl) crackUrl;
  decltype(&WinHttpOpenRequest) openRequest;
  decltype(&WinHttpSetTimeouts) setTimeouts;
  decltype(&WinHttpSetOption) setOption;
  decltype(&WinHttpQueryOption) queryOption;
  decltype(&WinHttpSetStatusCallback) setStatusCallback;
  decltype(&WinHttpSendRequest) sendRequest;
  decltype(&WinHttpReceiveResponse) receiveResponse;
  decltype(&WinHttpQueryHeaders) queryHeaders;
  decltype(&WinHttpQueryAuthSchemes) queryAuthSchemes;
  decltype(&WinHttpSetCredentials) setCredentials;
  decltype(&WinHttpGetProxyForUrl) getProxyForUrl;
  decltype(&WinHttpGetDefaultProxyConfiguration) getDefaultProxy;
  // Windows 8 and later; null where the system lacks them.
  decltype(&WinHttpCreateProxyResolver) createProxyResolver;
  decltype(&WinHttpGetProxyForUrlEx) getProxyForUrlEx;
  decltype(&WinHttpGetProxyResult) getProxyResult;
  decltype(&WinHttpFreeProxyResult) freeProxyResult;
  // crypt32, loaded only to name a certificate's issuer.
  bool cryptLoaded;
  decltype(&CertGetNameStringW) certGetName;
  decltype(&CertFreeCertificateContext) certFree;
};

WinHttp api;

template <typename Function>
bool resolve(HMODULE module, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *function != nullptr;
}

// Set by interruptNetworkCalls() (from a console event's thread): every wait
// of a call ends at once, and the call is given up.
HANDLE interruption = nullptr;
volatile LONG interrupted = 0;

bool loadCrypt32();

bool loadWinHttp() {
  if (api.loaded) return true;
  if (interruption == nullptr) interruption = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // WinHTTP loads crypt32 on its own when a handle closes (a delayed
  // import). Windows takes it from System32, as SetDefaultDllDirectories
  // asks; Wine's loader searches the exe's folder first for it. Loaded here
  // from System32 first, it is the one every later load finds.
  if (!loadCrypt32()) return false;
  HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winhttp == nullptr) return false;
  api.loaded = resolve(winhttp, "WinHttpOpen", &api.open) &&
               resolve(winhttp, "WinHttpCloseHandle", &api.closeHandle) &&
               resolve(winhttp, "WinHttpConnect", &api.connect) &&
               resolve(winhttp, "WinHttpCrackUrl", &api.crackUrl) &&
               resolve(winhttp, "WinHttpOpenRequest", &api.openRequest) &&
               resolve(winhttp, "WinHttpSetTimeouts", &api.setTimeouts) &&
               resolve(winhttp, "WinHttpSetOption", &api.setOption) &&
               resolve(winhttp, "WinHttpQueryOption", &api.queryOption) &&
               resolve(winhttp, "WinHttpSetStatusCallback", &api.setStatusCallback) &&
               resolve(winhttp, "WinHttpSendRequest", &api.sendRequest) &&
               resolve(winhttp, "WinHttpReceiveResponse", &api.receiveResponse) &&
               resolve(winhttp, "WinHttpQueryHeaders", &api.queryHeaders) &&
               resolve(winhttp, "WinHttpQueryAuthSchemes", &api.queryAuthSchemes) &&
               resolve(winhttp, "WinHttpSetCredentials", &api.setCredentials) &&
               resolve(winhttp, "WinHttpGetProxyForUrl", &api.getProxyForUrl) &&
               resolve(winhttp, "WinHttpGetDefaultProxyConfiguration", &api.getDefaultProxy);
  const bool resolver = resolve(winhttp, "WinHttpCreateProxyResolver", &api.createProxyResolver) &&
                        resolve(winhttp, "WinHttpGetProxyForUrlEx", &api.getProxyForUrlEx) &&
                        resolve(winhttp, "WinHttpGetProxyResult", &api.getProxyResult) &&
                        resolve(winhttp, "WinHttpFreeProxyResult", &api.freeProxyResult);
  if (!resolver) api.createProxyResolver = nullptr;
  return api.loaded;
}

// The DLLs WinHTTP loads on its own (delayed imports) for one kind of call,
// loaded from System32 first, for the reason loadWinHttp() gives for
// crypt32: secur32 for a TLS connection, the DHCP client for automatic
// detection. Each is loaded once; false when one cannot be.
bool loadForWinHttp(const wchar_t* const* names, bool* loaded) {
  if (*loaded) return true;
  for (const wchar_t* const* name = names; *name != nullptr; ++name) {
    // Kept loaded for the process's life: that is the point.
    // cppcheck-suppress leakReturnValNotUsed
    if (LoadLibraryExW(*name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr) return false;
  }
  *loaded = true;
  return true;
}

bool loadSecur32() {
  static const wchar_t* const kNames[] = {L"secur32.dll", nullptr};
  static bool loaded = false;
  return loadForWinHttp(kNames, &loaded);
}

bool loadDetection() {
  static const wchar_t* const kNames[] = {L"iphlpapi.dll", L"dhcpcsvc.dll", nullptr};
  static bool loaded = false;
  return loadForWinHttp(kNames, &loaded);
}

bool startsWithHttps(const char16_t* url) {
  const char16_t* prefix = u"https:";
  for (size_t i = 0; prefix[i] != u'\0'; ++i) {
    const char16_t unit =
        url[i] >= u'A' && url[i] <= u'Z' ? static_cast<char16_t>(url[i] + 32) : url[i];
    if (unit != prefix[i]) return false;
  }
  return true;
}

bool loadCrypt32() {
  if (api.cryptLoaded) return true;
  HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  api.cryptLoaded = crypt32 != nullptr &&
                    resolve(crypt32, "CertGetNameStringW", &api.certGetName) &&
                    resolve(crypt32, "CertFreeCertificateContext", &api.certFree);
  return api.cryptLoaded;
}

uint32_t lastError() { return static_cast<uint32_t>(GetLastError()); }

// The script at `scriptUrl`, or automatic detection (DHCP, DNS) when it is empty.
void describeScript(const wchar_t* scriptUrl, WINHTTP_AUTOPROXY_OPTIONS* options) {
  *options = {};
  if (scriptUrl[0] != L'\0') {
    options->dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options->lpszAutoConfigUrl = scriptUrl;
  } else {
    options->dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options->dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
}

int timeoutOf(uint64_t milliseconds) {
  return milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(milliseconds);
}

constexpr size_t kUrlUnits = 2048;

// One asynchronous call and what WinHTTP's callbacks report of it.
struct Exchange {
  HANDLE signal;  // auto-reset: set at each callback below
  WINHTTP_AUTOPROXY_OPTIONS options;  // a script's evaluation: WinHTTP may read it meanwhile
  volatile LONG stepDone;
  volatile LONG stepError;
  volatile LONG secureFlags;
  volatile LONG openHandles;  // handles made and not yet reported closed
  bool inUse;
  bool lost;  // its handles may still call back: never used again
  wchar_t url[kUrlUnits];
  wchar_t scriptUrl[kUrlUnits];
  wchar_t proxy[kNetworkUnits];
  wchar_t user[kNetworkUnits];
  wchar_t password[kNetworkUnits];
  bool credentials;  // user and password given (either may be empty)
};

// A run makes a request, a second look at a certificate and a script
// evaluation at most.
Exchange exchanges[4];
volatile LONG lostCalls = 0;


bool isInterrupted() { return InterlockedCompareExchange(&interrupted, 0, 0) != 0; }

// Waits for `handle` until `milliseconds` pass or the calls are interrupted;
// true when `handle` was signalled.
bool waitOrInterrupt(HANDLE handle, DWORD milliseconds) {
  if (interruption == nullptr) return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
  const HANDLE both[] = {handle, interruption};
  return WaitForMultipleObjects(2, both, FALSE, milliseconds) == WAIT_OBJECT_0;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  // The context is the Exchange's address, as attach() set it.
  Exchange* exchange = reinterpret_cast<Exchange*>(context);  // NOLINT(performance-no-int-to-ptr)
  if (exchange == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE:
      InterlockedExchange(&exchange->stepError, 0);
      InterlockedExchange(&exchange->stepDone, 1);
      SetEvent(exchange->signal);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      const DWORD error = result != nullptr ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      InterlockedExchange(&exchange->stepError, static_cast<LONG>(error));
      InterlockedExchange(&exchange->stepDone, 1);
      SetEvent(exchange->signal);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) {
        InterlockedOr(&exchange->secureFlags, static_cast<LONG>(*static_cast<const DWORD*>(info)));
      }
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      InterlockedDecrement(&exchange->openHandles);
      SetEvent(exchange->signal);
      break;
    default:
      break;
  }
}

constexpr DWORD kCallbacks = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                             WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;

Exchange* takeExchange() {
  for (Exchange& exchange : exchanges) {
    if (exchange.inUse || exchange.lost) continue;
    if (exchange.signal == nullptr) exchange.signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (exchange.signal == nullptr) return nullptr;
    exchange.inUse = true;
    exchange.url[0] = exchange.scriptUrl[0] = exchange.proxy[0] = L'\0';
    exchange.user[0] = exchange.password[0] = L'\0';
    exchange.credentials = false;
    exchange.stepDone = exchange.stepError = exchange.secureFlags = exchange.openHandles = 0;
    return &exchange;
  }
  return nullptr;
}

void copyInto(wchar_t* destination, size_t capacity, const char16_t* source) {
  boundedCopy(as_writable_u16cstr(destination), capacity, source != nullptr ? source : u"");
}

// The handles of one call, closed exactly once, request first.
struct Handles {
  HINTERNET session;
  HINTERNET connection;
  HINTERNET request;
};

// Makes `handle` report to `exchange`; the callback counts its closing.
bool attach(Exchange* exchange, HINTERNET handle) {
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange);
  if (!api.setOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) return false;
  InterlockedIncrement(&exchange->openHandles);
  return true;
}

// An asynchronous session whose handles report to `exchange`; null, with
// `*error`, when one cannot be made.
// A session bounded in time. Null, with `*error` and (for a refused
// bound) `*optionRefused`, when it could not be had.
HINTERNET openSession(Exchange* exchange, const wchar_t* proxy, uint64_t timeout,
                      uint32_t* error, bool* optionRefused) {
  HINTERNET session =
      api.open(L"kuvoproxy",
               proxy != nullptr ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
               proxy != nullptr ? proxy : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
               WINHTTP_FLAG_ASYNC);
  if (session == nullptr) {
    *error = lastError();
    return nullptr;
  }
  if (api.setStatusCallback(session, onStatus, kCallbacks, 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
      !attach(exchange, session)) {
    *error = lastError();
    api.closeHandle(session);
    return nullptr;
  }
  const int bound = timeoutOf(timeout);
  if (!api.setTimeouts(session, bound, bound, bound, bound)) {
    *error = lastError();
    *optionRefused = true;
    api.closeHandle(session);
    return nullptr;
  }
  return session;
}

// Closes what is open and waits for the closing callbacks; an exchange whose
// callbacks do not all come in time is lost. The password is wiped.
void finish(Exchange* exchange, Handles* handles) {
  for (HINTERNET* handle : {&handles->request, &handles->connection, &handles->session}) {
    if (*handle != nullptr) api.closeHandle(*handle);
    *handle = nullptr;
  }
  const ULONGLONG until = GetTickCount64() + kGiveUpMilliseconds;
  while (InterlockedCompareExchange(&exchange->openHandles, 0, 0) > 0) {
    const ULONGLONG now = GetTickCount64();
    if (now >= until || isInterrupted()) {
      exchange->lost = true;
      InterlockedIncrement(&lostCalls);
      break;
    }
    waitOrInterrupt(exchange->signal, static_cast<DWORD>(until - now));
  }
  SecureZeroMemory(exchange->password, sizeof exchange->password);
  exchange->inUse = false;
}

// Waits for the step under way to complete, until `deadline`. False when
// the time ran out first (the call is then given up).
bool awaitStep(Exchange* exchange, ULONGLONG deadline) {
  while (InterlockedCompareExchange(&exchange->stepDone, 0, 0) == 0) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline || isInterrupted()) return false;
    waitOrInterrupt(exchange->signal, static_cast<DWORD>(deadline - now));
  }
  return true;
}

void beginStep(Exchange* exchange) {
  InterlockedExchange(&exchange->stepDone, 0);
  InterlockedExchange(&exchange->stepError, 0);
}

// The outcome of one step: 0, a WinHTTP error, or kHttpErrorTimeout.
uint32_t stepOutcome(Exchange* exchange, BOOL started, ULONGLONG deadline) {
  if (!started) return lastError();
  if (!awaitStep(exchange, deadline)) return kHttpErrorTimeout;
  return static_cast<uint32_t>(InterlockedCompareExchange(&exchange->stepError, 0, 0));
}

uint32_t sendStep(Exchange* exchange, HINTERNET request, ULONGLONG deadline) {
  if (GetTickCount64() >= deadline) return kHttpErrorTimeout;
  beginStep(exchange);
  const BOOL started = api.sendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                       WINHTTP_NO_REQUEST_DATA, 0, 0,
                                       reinterpret_cast<DWORD_PTR>(exchange));
  return stepOutcome(exchange, started, deadline);
}

uint32_t receiveStep(Exchange* exchange, HINTERNET request, ULONGLONG deadline) {
  beginStep(exchange);
  return stepOutcome(exchange, api.receiveResponse(request, nullptr), deadline);
}

// True when the answer carries the header `query` names.
bool hasHeader(HINTERNET request, DWORD query) {
  DWORD size = 0;
  if (api.queryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                       &size, WINHTTP_NO_HEADER_INDEX)) {
    return true;
  }
  return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// The answer's Via: whether it names a hop (one too long to read names
// none that the test can rely on).
void readVia(HINTERNET request, HttpResult* result) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  if (api.queryHeaders(request, WINHTTP_QUERY_VIA, WINHTTP_HEADER_NAME_BY_INDEX, value, &size,
                       WINHTTP_NO_HEADER_INDEX)) {
    result->via = viaNamesAHop(as_u16cstr(value));
    result->viaWithoutHop = !result->via;
  } else {
    result->viaWithoutHop = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  }
}

// The status line's protocol as WinHTTP reports the version ("HTTP/1.1"):
// anything else ("ICY") is kept to be told.
void readProtocol(HINTERNET request, HttpResult* result) {
  wchar_t version[64] = {};
  DWORD size = sizeof version;
  const bool read = api.queryHeaders(request, WINHTTP_QUERY_VERSION, WINHTTP_HEADER_NAME_BY_INDEX,
                                     version, &size, WINHTTP_NO_HEADER_INDEX) != FALSE;
  if (read && version[0] == L'H' && version[1] == L'T' && version[2] == L'T' &&
      version[3] == L'P' && version[4] == L'/') {
    return;
  }
  result->otherProtocol = true;
  if (read) boundedCopy(result->protocol, kProtocolUnits, as_u16cstr(version));
}

uint32_t statusOf(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  api.queryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

// A generic TLS failure told apart by what the callback said of it.
uint32_t secureFailure(uint32_t error, LONG flags) {
  if (error != ERROR_WINHTTP_SECURE_FAILURE) return error;
  const DWORD bits = static_cast<DWORD>(flags);
  if (bits == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
  if (bits == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
  }
  return error;
}

bool certificateFailure(uint32_t error) {
  return error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
         error == ERROR_WINHTTP_SECURE_INVALID_CA || error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
         error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
}

// How a request is made: the test's own GET of the URL, or the look at a
// certificate that was refused, which sends `HEAD /` to the URL's host and
// port (through the same proxy) and nothing else: not the URL's path or
// query, no credentials to the proxy or the server, no body. Its handshake
// ignores what made the certificate fail (unknown issuer, another name,
// expired) so that the certificate can be read once the request is sent.
enum class Purpose { kRequest, kCertificate };

// The URL's parts a request needs: the host, the port, whether it is https,
// and the object (path and query; the caller gives no fragment).
struct Target {
  wchar_t host[256];
  INTERNET_PORT port;
  bool https;
  wchar_t object[2 * kUrlUnits];
};

bool crackTarget(const wchar_t* url, Target* target, HttpResult* result) {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  wchar_t path[kUrlUnits] = {};
  wchar_t extra[kUrlUnits] = {};
  parts.lpszHostName = target->host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = kUrlUnits;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = kUrlUnits;
  if (!api.crackUrl(url, 0, 0, &parts)) {
    result->error = lastError();
    return false;
  }
  boundedCopy(as_writable_u16cstr(target->object), 2 * kUrlUnits,
              as_u16cstr(path[0] != L'\0' ? path : L"/"));
  boundedAppend(as_writable_u16cstr(target->object), 2 * kUrlUnits, as_u16cstr(extra));
  target->port = parts.nPort;
  target->https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

// The session, the connection and the request, each reporting to the
// exchange, and the options the test relies on. False, with the error, when
// one cannot be had (what is open is closed by finish()).
bool openRequestHandles(Exchange* exchange, const Target& target, Purpose purpose,
                        ULONGLONG deadline, Handles* handles, HttpResult* result) {
  const bool probe = purpose == Purpose::kCertificate;
  const ULONGLONG now = GetTickCount64();
  handles->session = openSession(exchange, exchange->proxy[0] != L'\0' ? exchange->proxy : nullptr,
                                 deadline > now ? deadline - now : 1, &result->error,
                                 &result->optionRefused);
  if (handles->session == nullptr) return false;
  handles->connection = api.connect(handles->session, target.host, target.port, 0);
  if (handles->connection == nullptr || !attach(exchange, handles->connection)) {
    result->error = lastError();
    return false;
  }
  handles->request = api.openRequest(handles->connection, probe ? L"HEAD" : L"GET",
                                     probe ? L"/" : target.object, nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target.https ? WINHTTP_FLAG_SECURE : 0);
  if (handles->request == nullptr || !attach(exchange, handles->request)) {
    result->error = lastError();
    return false;
  }
  // A redirect followed would test another endpoint than the service's:
  // without this option nothing is sent.
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  bool optionsSet = api.setOption(handles->request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                                  sizeof noRedirects) != FALSE;
  if (optionsSet && probe) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    optionsSet = api.setOption(handles->request, WINHTTP_OPTION_SECURITY_FLAGS, &flags,
                               sizeof flags) != FALSE;
  }
  if (!optionsSet) {
    result->error = lastError();
    result->optionRefused = true;
    return false;
  }
  return true;
}

// The look at a refused certificate: once the request is sent the
// handshake is done, and only its issuer is wanted.
void readIssuer(HINTERNET request, HttpResult* result) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof(void*);  // the option gives a pointer
  if (!api.queryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
      certificate == nullptr) {
    return;
  }
  wchar_t issuer[kNetworkUnits] = {};
  api.certGetName(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr,
                  issuer, kNetworkUnits);
  api.certFree(certificate);
  boundedCopy(result->issuer, kNetworkUnits, as_u16cstr(issuer));
  result->issuerRead = true;
}

// After a 407: the request once more with the proxy's credentials (Basic),
// only while the call is still within its bound.
void answerProxyAuthentication(Exchange* exchange, HINTERNET request, ULONGLONG deadline,
                               HttpResult* result) {
  if (result->status != HTTP_STATUS_PROXY_AUTH_REQ || !exchange->credentials ||
      GetTickCount64() >= deadline) {
    return;
  }
  DWORD supported = 0;
  DWORD first = 0;
  DWORD target = 0;
  if (!api.queryAuthSchemes(request, &supported, &first, &target) ||
      (supported & WINHTTP_AUTH_SCHEME_BASIC) == 0 ||
      !api.setCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                          exchange->user, exchange->password, nullptr)) {
    return;
  }
  result->credentialsSent = true;
  result->error = sendStep(exchange, request, deadline);
  if (result->error == 0) result->error = receiveStep(exchange, request, deadline);
  if (result->error == 0) result->status = statusOf(request);
}

// The steps of one exchange: the URL's parts, the handles and options, the
// request sent (for the certificate's look, its issuer read), the answer,
// the proxy's credentials when it asks; then everything closed.
void exchangeRequest(Exchange* exchange, Purpose purpose, ULONGLONG deadline, HttpResult* result) {
  Target target = {};
  if (!crackTarget(exchange->url, &target, result)) return;
  Handles handles = {};
  if (!openRequestHandles(exchange, target, purpose, deadline, &handles, result)) {
    finish(exchange, &handles);
    return;
  }
  result->error = sendStep(exchange, handles.request, deadline);
  if (purpose == Purpose::kCertificate) {
    if (result->error == 0) readIssuer(handles.request, result);
    finish(exchange, &handles);
    return;
  }
  if (result->error == 0) result->error = receiveStep(exchange, handles.request, deadline);
  if (result->error == 0) {
    result->status = statusOf(handles.request);
    answerProxyAuthentication(exchange, handles.request, deadline, result);
    if (result->error == 0) {
      result->proxyAuthenticate = hasHeader(handles.request, WINHTTP_QUERY_PROXY_AUTHENTICATE);
      readVia(handles.request, result);
      readProtocol(handles.request, result);
    }
  }
  result->error = secureFailure(result->error, exchange->secureFlags);
  finish(exchange, &handles);
}

// ---- Scripts without a proxy resolver: a worker of their own.

struct ScriptWork {
  wchar_t url[kUrlUnits];
  wchar_t scriptUrl[kUrlUnits];
  unsigned timeout;
  ProxyForUrl answer;
  bool inUse;
  bool lost;  // still running when the run gave up on it
  volatile LONG threadId;  // its worker's, set by the worker itself
  volatile LONG faultCode;  // non-zero: the worker faulted with this exception
  HANDLE faulted;  // manual-reset: set when it did
};
ScriptWork scriptWorks[2];

// WinHTTP's evaluation of a script can fault (Wine 8 reads a script's
// number or boolean answer as a pointer to text). A fault that nothing
// handles on a worker's thread comes here: the worker is parked for good,
// holding whatever WinHTTP held, and the run is told; it counts as a call
// given up, so the process ends by TerminateProcess once the run has
// printed and logged its line. A fault on any other thread goes on as
// before this filter.
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
bool filterSet = false;

LONG WINAPI onUnhandledFault(EXCEPTION_POINTERS* info) {
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  for (ScriptWork& work : scriptWorks) {
    if (InterlockedCompareExchange(&work.threadId, 0, 0) != self || work.faulted == nullptr) {
      continue;
    }
    const DWORD code = info != nullptr && info->ExceptionRecord != nullptr
                           ? info->ExceptionRecord->ExceptionCode
                           : static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION);
    InterlockedExchange(&work.faultCode, static_cast<LONG>(code != 0 ? code : 1));
    SetEvent(work.faulted);
    for (;;) Sleep(INFINITE);
  }
  return previousFilter != nullptr ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void runScript(ScriptWork* work) {
  HINTERNET session = api.open(L"kuvoproxy", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    work->answer.error = lastError();
    return;
  }
  const int bound = timeoutOf(work->timeout);
  if (!api.setTimeouts(session, bound, bound, bound, bound)) {
    work->answer.error = lastError();
    work->answer.optionRefused = true;
    api.closeHandle(session);
    return;
  }
  WINHTTP_AUTOPROXY_OPTIONS options = {};  // this thread's own, for its own call
  describeScript(work->scriptUrl, &options);
  WINHTTP_PROXY_INFO info = {};
  if (!api.getProxyForUrl(session, work->url, &options, &info)) {
    work->answer.error = lastError();
  } else {
    work->answer.direct =
        info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || info.lpszProxy == nullptr;
    if (!work->answer.direct) {
      boundedCopy(work->answer.proxy, kNetworkUnits, as_u16cstr(info.lpszProxy));
    }
    if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  }
  api.closeHandle(session);  // its own call is over
}

// The worker is known to the filter by its thread's id from its first step
// to its last: once it ends, Windows may give that id to another thread.
DWORD WINAPI scriptThread(void* context) {
  ScriptWork* work = static_cast<ScriptWork*>(context);
  InterlockedExchange(&work->threadId, static_cast<LONG>(GetCurrentThreadId()));
  runScript(work);
  InterlockedExchange(&work->threadId, 0);
  return 0;
}

// Waits for a worker to end or fault, until `milliseconds` pass or the
// calls are interrupted; true when it ended or faulted.
bool waitForWorker(HANDLE thread, HANDLE faulted, DWORD milliseconds) {
  const HANDLE handles[] = {thread, faulted, interruption};
  const DWORD count = interruption != nullptr ? 3 : 2;
  const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, milliseconds);
  return woken == WAIT_OBJECT_0 || woken == WAIT_OBJECT_0 + 1;
}

void findProxyOnWorker(const char16_t* url, const char16_t* scriptUrl, ULONGLONG deadline,
                       ProxyForUrl* answer) {
  ScriptWork* work = nullptr;
  for (ScriptWork& candidate : scriptWorks) {
    if (!candidate.inUse && !candidate.lost) {
      work = &candidate;
      break;
    }
  }
  const ULONGLONG now = GetTickCount64();
  if (work == nullptr || now >= deadline) {
    answer->error = work == nullptr ? kHttpErrorNoWorker : kHttpErrorTimeout;
    return;
  }
  if (work->faulted == nullptr) work->faulted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (work->faulted == nullptr) {
    answer->error = kHttpErrorNoWorker;  // a fault could not be told: not run
    return;
  }
  if (!filterSet) {
    previousFilter = SetUnhandledExceptionFilter(onUnhandledFault);
    filterSet = true;
  }
  ResetEvent(work->faulted);
  InterlockedExchange(&work->faultCode, 0);
  InterlockedExchange(&work->threadId, 0);
  work->inUse = true;
  copyInto(work->url, kUrlUnits, url);
  copyInto(work->scriptUrl, kUrlUnits, scriptUrl);
  work->timeout = static_cast<unsigned>(deadline - now);
  work->answer = {};
  HANDLE thread = CreateThread(nullptr, 0, scriptThread, work, 0, nullptr);
  if (thread == nullptr) {
    work->inUse = false;
    answer->error = kHttpErrorNoWorker;  // never run without its bound
    return;
  }
  const bool ended = waitForWorker(thread, work->faulted, work->timeout);
  const LONG fault = InterlockedCompareExchange(&work->faultCode, 0, 0);
  if (fault != 0) {
    work->lost = true;  // parked inside WinHTTP: never used again
    InterlockedIncrement(&lostCalls);
    answer->faulted = true;
    answer->error = static_cast<uint32_t>(fault);
  } else if (ended) {
    *answer = work->answer;
    work->inUse = false;
  } else {
    work->lost = true;
    InterlockedIncrement(&lostCalls);
    answer->error = isInterrupted() ? kHttpErrorInterrupted : kHttpErrorTimeout;
  }
  CloseHandle(thread);
}

// The resolver's answer as a request it is applied to goes: the first entry
// that serves it, read by its scheme and flags.
void readProxyResult(const WINHTTP_PROXY_RESULT& result, ProxyForUrl* answer) {
  constexpr size_t kMaxEntries = 16;
  ResolverEntry entries[kMaxEntries] = {};
  size_t count = 0;
  for (; count < result.cEntries && count < kMaxEntries; ++count) {
    const WINHTTP_PROXY_RESULT_ENTRY& entry = result.pEntries[count];
    entries[count] = {as_u16cstr(entry.pwszProxy), static_cast<uint32_t>(entry.ProxyScheme),
                      static_cast<uint16_t>(entry.ProxyPort), entry.fProxy != FALSE,
                      entry.fBypass != FALSE};
  }
  readResolverAnswer(entries, count, answer->proxy, kNetworkUnits, &answer->direct);
}

// With the resolver: asynchronous and cancellable like a request. False
// when the system offers no resolver (the worker is then used).
bool findProxyWithResolver(const char16_t* url, const char16_t* scriptUrl, ULONGLONG deadline,
                           ProxyForUrl* answer) {
  if (api.createProxyResolver == nullptr) return false;
  Exchange* exchange = takeExchange();
  if (exchange == nullptr) return false;
  copyInto(exchange->url, kUrlUnits, url);
  copyInto(exchange->scriptUrl, kUrlUnits, scriptUrl);
  Handles handles = {};
  const ULONGLONG now = GetTickCount64();
  uint32_t error = 0;
  bool optionRefused = false;
  handles.session =
      openSession(exchange, nullptr, deadline > now ? deadline - now : 1, &error, &optionRefused);
  HINTERNET resolver = nullptr;
  if (handles.session == nullptr ||
      api.createProxyResolver(handles.session, &resolver) != ERROR_SUCCESS ||
      !attach(exchange, resolver)) {
    if (resolver != nullptr) api.closeHandle(resolver);
    finish(exchange, &handles);
    return false;
  }
  handles.request = resolver;  // closed first
  // In storage the call owns: the evaluation goes on after this returns.
  describeScript(exchange->scriptUrl, &exchange->options);
  beginStep(exchange);
  const DWORD started = api.getProxyForUrlEx(resolver, exchange->url, &exchange->options,
                                             reinterpret_cast<DWORD_PTR>(exchange));
  if (started != ERROR_IO_PENDING && started != ERROR_SUCCESS) {
    answer->error = started;
  } else if (!awaitStep(exchange, deadline)) {
    answer->error = kHttpErrorTimeout;
  } else {
    answer->error = static_cast<uint32_t>(InterlockedCompareExchange(&exchange->stepError, 0, 0));
  }
  WINHTTP_PROXY_RESULT result = {};
  if (answer->error == 0 && api.getProxyResult(resolver, &result) == ERROR_SUCCESS) {
    readProxyResult(result, answer);
    api.freeProxyResult(&result);
  } else if (answer->error == 0) {
    answer->error = ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR;
  }
  finish(exchange, &handles);
  return true;
}

}  // namespace

void sendHttpRequest(const HttpRequest& request, HttpResult* result) {
  *result = {};
  if (!loadWinHttp()) {
    result->error = kHttpErrorNotLoaded;
    return;
  }
  if (startsWithHttps(request.url) && !loadSecur32()) {
    result->error = kHttpErrorNotLoaded;
    return;
  }
  const ULONGLONG deadline = GetTickCount64() + request.timeoutMilliseconds;
  Exchange* exchange = takeExchange();
  if (exchange == nullptr) {
    result->error = kHttpErrorNoWorker;
    return;
  }
  copyInto(exchange->url, kUrlUnits, request.url);
  copyInto(exchange->proxy, kNetworkUnits, request.proxy);
  copyInto(exchange->user, kNetworkUnits, request.proxyUser);
  copyInto(exchange->password, kNetworkUnits, request.proxyPassword);
  exchange->credentials = request.proxyUser != nullptr;
  exchangeRequest(exchange, Purpose::kRequest, deadline, result);
  // Wine reports WinHTTP's own timeout as Winsock's: the same bound ran out.
  if (result->error == kWinsockTimedOut) result->error = kHttpErrorTimeout;
  if (result->error == kHttpErrorTimeout || isInterrupted()) {
    const uint32_t error = isInterrupted() ? kHttpErrorInterrupted : kHttpErrorTimeout;
    *result = {};
    result->error = error;
    return;
  }
  // A refused certificate: a second look, which ignores what made it fail,
  // names its issuer (an inspecting proxy shows there).
  if (certificateFailure(result->error) && GetTickCount64() < deadline && loadCrypt32()) {
    Exchange* look = takeExchange();
    if (look == nullptr) return;
    copyInto(look->url, kUrlUnits, request.url);
    copyInto(look->proxy, kNetworkUnits, request.proxy);
    HttpResult seen = {};
    exchangeRequest(look, Purpose::kCertificate, deadline, &seen);
    if (seen.issuerRead) {
      result->issuerRead = true;
      boundedCopy(result->issuer, kNetworkUnits, seen.issuer);
    }
  }
}

void findProxyForUrl(const char16_t* url, const char16_t* scriptUrl, unsigned timeoutMilliseconds,
                     ProxyForUrl* answer) {
  *answer = {};
  if (!loadWinHttp() || (scriptUrl == nullptr && !loadDetection())) {
    answer->error = kHttpErrorNotLoaded;
    return;
  }
  const ULONGLONG deadline = GetTickCount64() + timeoutMilliseconds;
  if (!findProxyWithResolver(url, scriptUrl, deadline, answer)) {
    *answer = {};
    findProxyOnWorker(url, scriptUrl, deadline, answer);
  }
  if (answer->error == kWinsockTimedOut) answer->error = kHttpErrorTimeout;
  if (isInterrupted()) {
    *answer = {};
    answer->error = kHttpErrorInterrupted;
  }
}

void readDefaultProxy(DefaultProxy* answer) {
  *answer = {};
  if (!loadWinHttp()) {
    answer->error = kHttpErrorNotLoaded;
    return;
  }
  WINHTTP_PROXY_INFO info = {};
  if (!api.getDefaultProxy(&info)) {
    answer->error = lastError();
    return;
  }
  answer->named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr;
  if (answer->named) boundedCopy(answer->proxy, kNetworkUnits, as_u16cstr(info.lpszProxy));
  if (info.lpszProxyBypass != nullptr) {
    boundedCopy(answer->bypass, kNetworkUnits, as_u16cstr(info.lpszProxyBypass));
  }
  if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
}

bool networkCallsOutstanding() { return InterlockedCompareExchange(&lostCalls, 0, 0) > 0; }

void interruptNetworkCalls() {
  InterlockedExchange(&interrupted, 1);
  if (interruption != nullptr) SetEvent(interruption);
}

}  // namespace platform
}  // namespace kuvo
