// The in-memory machine's browser query: the current user's proxy settings
// as a test sets them, and the strings handed out and not yet released.
#include <string.h>

#include "base/text.h"
#include "fake/machine.h"
#include "fake/machine_state.h"
#include "platform/platform.h"

namespace kuvo {
namespace fake {
namespace {

constexpr size_t kBrowserUnits = 600;

struct Browser {
  bool succeeds;
  int32_t autoDetect;
  char16_t text[3][kBrowserUnits];  // the script URL, the proxy, the bypass list
  bool isNull[3];
  int queries;
  int outstanding;
};

Browser browser;

}  // namespace

void resetBrowser() {
  memset(&browser, 0, sizeof browser);
  browser.succeeds = true;
  for (bool& isNull : browser.isNull) isNull = true;
}

void setBrowserConfig(bool succeeds, int32_t autoDetect, const char16_t* autoConfigUrl,
                      const char16_t* proxy, const char16_t* proxyBypass) {
  browser.succeeds = succeeds;
  browser.autoDetect = autoDetect;
  const char16_t* texts[3] = {autoConfigUrl, proxy, proxyBypass};
  for (int i = 0; i < 3; ++i) {
    browser.isNull[i] = texts[i] == nullptr;
    boundedCopy(browser.text[i], kBrowserUnits, texts[i] == nullptr ? u"" : texts[i]);
  }
}
int browserQueries() { return browser.queries; }
int browserStringsOutstanding() { return browser.outstanding; }

}  // namespace fake

namespace platform {

using fake::browser;

bool queryBrowserProxyConfig(BrowserProxyConfig* config) {
  ++browser.queries;
  if (!browser.succeeds) return false;
  char16_t** fields[3] = {&config->autoConfigUrl, &config->proxy, &config->proxyBypass};
  for (int i = 0; i < 3; ++i) {
    *fields[i] = browser.isNull[i] ? nullptr : browser.text[i];
    if (!browser.isNull[i]) ++browser.outstanding;
  }
  config->autoDetect = browser.autoDetect;
  return true;
}

void releaseBrowserProxyConfig(BrowserProxyConfig* config) {
  char16_t** fields[3] = {&config->autoConfigUrl, &config->proxy, &config->proxyBypass};
  for (char16_t** field : fields) {
    if (*field != nullptr) --browser.outstanding;
    *field = nullptr;
  }
}

}  // namespace platform
}  // namespace kuvo
