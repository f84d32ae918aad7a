// The run settings of one invocation and the table of proxy types.
#ifndef KUVOPROXY_CLI_PROXY_SETTINGS_H_
#define KUVOPROXY_CLI_PROXY_SETTINGS_H_

#include <stddef.h>
#include <stdint.h>

namespace kuvo {

// The kind of a proxy configuration. The codes are plain values; nothing
// combines or masks them.
using ProxyType = int32_t;

constexpr ProxyType kProxyTypeNoMatch = -1;
constexpr ProxyType kProxyTypeManual = 1;
constexpr ProxyType kProxyTypeAutoScript = 2;  // `auto` with a script URL
constexpr ProxyType kProxyTypeAuto = 4;
constexpr ProxyType kProxyTypeDefault = 8;
constexpr ProxyType kProxyTypeDirect = 16;
constexpr ProxyType kProxyTypeNone = 32;
constexpr ProxyType kProxyTypeUseIe = 64;
constexpr ProxyType kProxyTypeView = 128;

// Every URL and list holds at most 259 units and the terminator.
constexpr size_t kTextCapacity = 260;

struct ProxySettings {
  ProxyType type;
  char16_t proxyUrl[kTextCapacity];
  char16_t autoscript[kTextCapacity];
  char16_t proxyBypass[kTextCapacity];
  int32_t restart;
  int32_t check;      // -check: compare only, change nothing
  int32_t ifChanged;  // -ifchanged: write and restart only when the stored one differs
  int32_t json;       // -json: `view` prints one JSON line
  int32_t help;       // help was asked for and printed: the run ends there, with 0
  char16_t testUrl[kTextCapacity];  // -test: the URL to reach first, empty when unset
  // A store that failed, or printed a warning for a value it could not
  // write, restarts nothing (the DSC resource's set; the command line's
  // -restart restarts after a failed store, as documented).
  int32_t keepServiceOnFailedStore;
};

// The code of the first row of the proxy type table that `name` is a prefix
// of (ASCII letters compared without regard to case), or -1.
ProxyType proxyTypeFromName(const char16_t* name);

// The option word of `type`, "auto" for 2, "UNKOWN PROXY TYPE" for a code
// without a row. Never null.
const char16_t* proxyTypeName(ProxyType type);

}  // namespace kuvo

#endif  // KUVOPROXY_CLI_PROXY_SETTINGS_H_
