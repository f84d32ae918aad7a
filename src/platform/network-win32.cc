// The network through WinHTTP, loaded from the system directory only when a
// run tests a configuration. Each call runs on a thread of its own and is
// given up at its bound, whatever WinHTTP's own timeouts do: the handles are
// closed (which ends a call that is still waiting) and the call counts as
// timed out.
#include "platform/network.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include "base/text.h"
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
  decltype(&WinHttpSendRequest) sendRequest;
  decltype(&WinHttpReceiveResponse) receiveResponse;
  decltype(&WinHttpQueryHeaders) queryHeaders;
  decltype(&WinHttpQueryAuthSchemes) queryAuthSchemes;
  decltype(&WinHttpSetCredentials) setCredentials;
  decltype(&WinHttpGetProxyForUrl) getProxyForUrl;
  decltype(&WinHttpGetDefaultProxyConfiguration) getDefaultProxy;
  // crypt32, loaded only to name an untrusted certificate's issuer.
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

bool loadWinHttp() {
  if (api.loaded) return true;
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
               resolve(winhttp, "WinHttpSendRequest", &api.sendRequest) &&
               resolve(winhttp, "WinHttpReceiveResponse", &api.receiveResponse) &&
               resolve(winhttp, "WinHttpQueryHeaders", &api.queryHeaders) &&
               resolve(winhttp, "WinHttpQueryAuthSchemes", &api.queryAuthSchemes) &&
               resolve(winhttp, "WinHttpSetCredentials", &api.setCredentials) &&
               resolve(winhttp, "WinHttpGetProxyForUrl", &api.getProxyForUrl) &&
               resolve(winhttp, "WinHttpGetDefaultProxyConfiguration", &api.getDefaultProxy);
  return api.loaded;
}

bool loadCrypt32() {
  if (api.cryptLoaded) return true;
  HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  api.cryptLoaded = crypt32 != nullptr &&
                    resolve(crypt32, "CertGetNameStringW", &api.certGetName) &&
                    resolve(crypt32, "CertFreeCertificateContext", &api.certFree);
  return api.cryptLoaded;
}

// The handles of the call under way, which a call given up closes. The
// state outlives a thread that is still waiting: it is static.
struct Handles {
  HINTERNET session;
  HINTERNET connection;
  HINTERNET request;
};
Handles handles;
SRWLOCK handlesLock = SRWLOCK_INIT;

void closeHandles() {
  AcquireSRWLockExclusive(&handlesLock);
  const HINTERNET all[] = {handles.request, handles.connection, handles.session};
  handles = {};
  ReleaseSRWLockExclusive(&handlesLock);
  for (HINTERNET handle : all) {
    if (handle != nullptr) api.closeHandle(handle);
  }
}

void keep(HINTERNET Handles::*which, HINTERNET handle) {
  AcquireSRWLockExclusive(&handlesLock);
  handles.*which = handle;
  ReleaseSRWLockExclusive(&handlesLock);
}

uint32_t lastError() { return static_cast<uint32_t>(GetLastError()); }

int timeoutOf(unsigned milliseconds) {
  return milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(milliseconds);
}

// Runs `work(context)` on a thread and waits for it at most `milliseconds`;
// false when it did not end in time (its handles are then closed).
bool runBounded(LPTHREAD_START_ROUTINE work, void* context, unsigned milliseconds) {
  HANDLE thread = CreateThread(nullptr, 0, work, context, 0, nullptr);
  if (thread == nullptr) {
    work(context);
    return true;
  }
  const bool ended = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
  if (!ended) {
    closeHandles();
    WaitForSingleObject(thread, 250);  // a closed handle ends the waiting call
  }
  CloseHandle(thread);
  return ended;
}

// ---- One request

struct RequestWork {
  const HttpRequest* request;
  bool ignoreUnknownCa;  // the second handshake, which reads the certificate alone
  HttpResult result;
};

// Opens the session, the connection and the request for `work`; false
// (with the error) when one cannot be opened.
bool openRequest(RequestWork* work, HINTERNET* request) {
  const HttpRequest& asked = *work->request;
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  wchar_t extra[2048] = {};
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 2048;
  if (!api.crackUrl(as_wcstr(asked.url), 0, 0, &parts)) {
    work->result.error = lastError();
    return false;
  }
  HINTERNET session = api.open(L"kuvoproxy", asked.proxy != nullptr ? WINHTTP_ACCESS_TYPE_NAMED_PROXY
                                                                       : WINHTTP_ACCESS_TYPE_NO_PROXY,
                               asked.proxy != nullptr ? as_wcstr(asked.proxy) : WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    work->result.error = lastError();
    return false;
  }
  keep(&Handles::session, session);
  const int timeout = timeoutOf(asked.timeoutMilliseconds);
  api.setTimeouts(session, timeout, timeout, timeout, timeout);
  HINTERNET connection = api.connect(session, host, parts.nPort, 0);
  if (connection == nullptr) {
    work->result.error = lastError();
    return false;
  }
  keep(&Handles::connection, connection);
  wchar_t object[4096];
  wcsncpy(object, path[0] != L'\0' ? path : L"/", 2047);
  object[2047] = L'\0';
  wcsncat(object, extra, 2047);
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  *request = api.openRequest(connection, L"GET", object, nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
  if (*request == nullptr) {
    work->result.error = lastError();
    return false;
  }
  keep(&Handles::request, *request);
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  api.setOption(*request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  if (work->ignoreUnknownCa) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    api.setOption(*request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  return true;
}

bool sendAndReceive(HINTERNET request) {
  return api.sendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         0) &&
         api.receiveResponse(request, nullptr);
}

uint32_t statusOf(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  api.queryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

DWORD WINAPI requestThread(void* context) {
  RequestWork* work = static_cast<RequestWork*>(context);
  const HttpRequest& asked = *work->request;
  HINTERNET request = nullptr;
  if (!openRequest(work, &request)) return 0;
  if (!sendAndReceive(request)) {
    work->result.error = lastError();
    return 0;
  }
  if (work->ignoreUnknownCa) {
    // Only the certificate is wanted: its issuer's name.
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof(void*);  // the option gives a pointer
    if (api.queryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) &&
        certificate != nullptr) {
      wchar_t issuer[kNetworkUnits] = {};
      api.certGetName(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr,
                      issuer, kNetworkUnits);
      api.certFree(certificate);
      boundedCopy(work->result.issuer, kNetworkUnits, as_u16cstr(issuer));
      work->result.issuerRead = true;
    }
    return 0;
  }
  work->result.status = statusOf(request);
  if (work->result.status == HTTP_STATUS_PROXY_AUTH_REQ && asked.proxyUser != nullptr) {
    DWORD supported = 0;
    DWORD first = 0;
    DWORD target = 0;
    if (api.queryAuthSchemes(request, &supported, &first, &target) &&
        (supported & WINHTTP_AUTH_SCHEME_BASIC) != 0 &&
        api.setCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                           as_wcstr(asked.proxyUser), as_wcstr(asked.proxyPassword), nullptr)) {
      work->result.credentialsSent = true;
      if (!sendAndReceive(request)) {
        work->result.error = lastError();
        return 0;
      }
      work->result.status = statusOf(request);
    }
  }
  return 0;
}

bool certificateFailure(uint32_t error) {
  return error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
         error == ERROR_WINHTTP_SECURE_INVALID_CA || error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
}

// ---- Scripts and detection

struct ScriptWork {
  const char16_t* url;
  const char16_t* scriptUrl;
  unsigned timeout;
  ProxyForUrl answer;
};

DWORD WINAPI scriptThread(void* context) {
  ScriptWork* work = static_cast<ScriptWork*>(context);
  HINTERNET session =
      api.open(L"kuvoproxy", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
               WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    work->answer.error = lastError();
    return 0;
  }
  keep(&Handles::session, session);
  const int timeout = timeoutOf(work->timeout);
  api.setTimeouts(session, timeout, timeout, timeout, timeout);
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  if (work->scriptUrl != nullptr) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = as_wcstr(work->scriptUrl);
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  WINHTTP_PROXY_INFO info = {};
  if (!api.getProxyForUrl(session, as_wcstr(work->url), &options, &info)) {
    work->answer.error = lastError();
    return 0;
  }
  work->answer.direct = info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || info.lpszProxy == nullptr;
  if (!work->answer.direct) {
    boundedCopy(work->answer.proxy, kNetworkUnits, as_u16cstr(info.lpszProxy));
  }
  if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  return 0;
}

}  // namespace

void sendHttpRequest(const HttpRequest& request, HttpResult* result) {
  *result = {};
  if (!loadWinHttp()) {
    result->error = kHttpErrorNotLoaded;
    return;
  }
  const ULONGLONG started = GetTickCount64();
  static RequestWork work;
  work = {&request, false, {}};
  if (!runBounded(requestThread, &work, request.timeoutMilliseconds)) {
    *result = {};
    result->error = kHttpErrorTimeout;
    return;
  }
  closeHandles();
  *result = work.result;
  // An untrusted certificate: a second handshake that ignores trust tells
  // it from the rest, and names its issuer (an inspecting proxy shows there).
  const ULONGLONG spent = GetTickCount64() - started;
  if (certificateFailure(result->error) && request.timeoutMilliseconds > spent && loadCrypt32()) {
    static HttpRequest again;
    again = request;
    again.timeoutMilliseconds = static_cast<unsigned>(request.timeoutMilliseconds - spent);
    work = {&again, true, {}};
    if (runBounded(requestThread, &work, again.timeoutMilliseconds)) {
      closeHandles();
      if (work.result.issuerRead) {
        result->issuerRead = true;
        boundedCopy(result->issuer, kNetworkUnits, work.result.issuer);
      }
    }
  }
}

void findProxyForUrl(const char16_t* url, const char16_t* scriptUrl, unsigned timeoutMilliseconds,
                     ProxyForUrl* answer) {
  *answer = {};
  if (!loadWinHttp()) {
    answer->error = kHttpErrorNotLoaded;
    return;
  }
  static ScriptWork work;
  work = {url, scriptUrl, timeoutMilliseconds, {}};
  if (!runBounded(scriptThread, &work, timeoutMilliseconds)) {
    answer->error = kHttpErrorTimeout;
    return;
  }
  closeHandles();
  *answer = work.answer;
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

}  // namespace platform
}  // namespace kuvo
