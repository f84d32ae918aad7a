#include "cli/browser_import.h"

#include "base/console.h"
#include "base/text.h"
#include "platform/platform.h"

namespace kuvo {
namespace {

bool present(const char16_t* text) { return text != nullptr && text[0] != u'\0'; }

// Copies `text` into a 260-unit field; false when it is 260 units or longer.
bool copyIfFits(char16_t* field, const char16_t* text) {
  if (boundedLength(text, kTextCapacity) >= kTextCapacity) return false;
  boundedCopy(field, kTextCapacity, text);
  return true;
}

bool chooseConfiguration(const platform::BrowserProxyConfig& browser, ProxySettings& settings) {
  if (present(browser.autoConfigUrl)) {
    settings.type = kProxyTypeAutoScript;
    if (!copyIfFits(settings.autoscript, browser.autoConfigUrl)) {
      printTo(Stream::kErr, "Too long WPAD script size\n");
      return false;
    }
    return true;
  }
  if (browser.autoDetect != 0) {
    settings.type = kProxyTypeAuto;
    return true;
  }
  if (!present(browser.proxy)) {
    settings.type = kProxyTypeDirect;
    return true;
  }
  settings.type = kProxyTypeManual;
  if (!copyIfFits(settings.proxyUrl, browser.proxy)) {
    printTo(Stream::kErr, "Too long proxy url size\n");
    return false;
  }
  settings.proxyBypass[0] = u'\0';
  if (browser.proxyBypass != nullptr && !copyIfFits(settings.proxyBypass, browser.proxyBypass)) {
    printTo(Stream::kErr, "Warning: Too long proxy bypass info\n");
  }
  return true;
}

}  // namespace

bool importBrowserProxySettings(ProxySettings& settings) {
  // The browser settings are those of the account that runs the tool: as the
  // system account (as deployment tools run it) they are not a user's.
  if (platform::runsAsLocalSystem()) {
    printTo(Stream::kErr,
            "Error: useie reads the browser settings of the account that runs it; run it from "
            "the user's own session\n");
    return false;
  }
  platform::BrowserProxyConfig browser = {};
  if (!platform::queryBrowserProxyConfig(&browser)) {
    printTo(Stream::kErr, "Fail to get ie proxy configure\n");
    return false;
  }
  const bool succeeded = chooseConfiguration(browser, settings);
  platform::releaseBrowserProxyConfig(&browser);
  return succeeded;
}

}  // namespace kuvo
