// Takes over the current user's browser proxy settings for `useie`.
#ifndef KUVOPROXY_CLI_BROWSER_IMPORT_H_
#define KUVOPROXY_CLI_BROWSER_IMPORT_H_

#include "cli/proxy_settings.h"

namespace kuvo {

// Replaces type 64 in `settings` by the configuration found in the browser
// settings (2, 4, 16 or 1) and fills its texts. Returns false, after printing
// why, when the settings cannot be had or are too long.
bool importBrowserProxySettings(ProxySettings& settings);

}  // namespace kuvo

#endif  // KUVOPROXY_CLI_BROWSER_IMPORT_H_
