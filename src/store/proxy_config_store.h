// The stored proxy configuration of the KUVO service: values under one
// existing registry key of the local-machine hive (64-bit view). Each
// operation opens the key, uses it and closes it; each prints its own outcome.
#ifndef KUVOPROXY_STORE_PROXY_CONFIG_STORE_H_
#define KUVOPROXY_STORE_PROXY_CONFIG_STORE_H_

#include <stdint.h>

#include "cli/proxy_settings.h"

namespace kuvo {

constexpr const char16_t* kProxyConfigKey = u"SOFTWARE\\Obrin\\QEZ_HRN\\KUVOProxyConfig";
constexpr uint32_t kKeyAccessWrite = 0x20106;  // KEY_WRITE | KEY_WOW64_64KEY
constexpr uint32_t kKeyAccessRead = 0x20119;   // KEY_READ | KEY_WOW64_64KEY

// `default`, `direct`, `none`: the layout version and the type word.
void writeTypeConfig(const ProxySettings& settings);
// `manual`: version, type word, proxy URL and bypass list; drops AuthScheme.
void writeManualConfig(const ProxySettings& settings);
// `auto` with or without a script URL; drops AuthScheme.
void writeAutoConfig(const ProxySettings& settings);
// `view`: prints the stored configuration on standard output.
void showConfig();

}  // namespace kuvo

#endif  // KUVOPROXY_STORE_PROXY_CONFIG_STORE_H_
