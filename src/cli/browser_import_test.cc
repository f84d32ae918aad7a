/*
 * Runs importBrowserProxySettings against a fake machine and checks, row by row, the type chosen,
 * the texts, the messages and the release of the browser's strings. The rows fix the precedence
 * (script, detection, manual proxy, then direct) and the 259-unit limit of each text. Each pass
 * resets the fake before it sets the browser's answer, so that rows do not depend on one another.
 */
#include "cli/browser_import.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "testing/test_support.h"

namespace kuvo {
namespace {

using testing_support::textOfLength;

// The longest text that a 260-unit field holds with its terminator, and the first that does not
// fit. Both stand above kCases, which keeps pointers into them: objects at namespace scope in one
// file are constructed in order.
const std::u16string k259 = textOfLength(259);
const std::u16string k260 = textOfLength(260);

// script, proxy and bypass are what the browser reports; commandLineBypass is what -bypass left in
// the settings before the import. From accepted on come the expected results, and type is checked
// after a refusal too: a 260-unit script is refused with kProxyTypeAutoScript already set, while a
// failed query leaves kProxyTypeUseIe.
struct Case {
  const char* name;
  bool querySucceeds;
  int32_t autoDetect;
  const char16_t* script;
  const char16_t* proxy;
  const char16_t* bypass;
  const char16_t* commandLineBypass;
  bool accepted;
  ProxyType type;
  std::u16string autoscript;
  std::u16string proxyUrl;
  std::u16string proxyBypass;
  std::u16string err;
};

const Case kCases[] = {
    {"query fails", false, 1, u"http://s", u"p:1", u"b", u"cli", false, kProxyTypeUseIe, u"", u"",
     u"cli", u"Fail to get ie proxy configure\n"},
    {"script wins over everything", true, 1, u"http://h/w.pac", u"p:1", u"*.b", u"cli", true,
     kProxyTypeAutoScript, u"http://h/w.pac", u"", u"cli", u""},
    {"script without -bypass", true, 0, u"http://h/w.pac", nullptr, nullptr, u"", true,
     kProxyTypeAutoScript, u"http://h/w.pac", u"", u"", u""},
    {"empty script counts as absent", true, 1, u"", u"p:1", u"*.b", u"cli", true, kProxyTypeAuto,
     u"", u"", u"cli", u""},
    {"detection wins over a manual proxy", true, 1, nullptr, u"p:1", u"*.b", u"", true,
     kProxyTypeAuto, u"", u"", u"", u""},
    {"259-unit script", true, 0, k259.c_str(), nullptr, nullptr, u"", true, kProxyTypeAutoScript,
     k259, u"", u"", u""},
    {"260-unit script", true, 0, k260.c_str(), nullptr, nullptr, u"", false, kProxyTypeAutoScript,
     u"", u"", u"", u"Too long WPAD script size\n"},
    {"null proxy is direct", true, 0, nullptr, nullptr, u"*.b", u"cli", true, kProxyTypeDirect,
     u"", u"", u"cli", u""},
    {"empty proxy is direct", true, 0, u"", u"", u"*.b", u"", true, kProxyTypeDirect, u"", u"",
     u"", u""},
    {"manual with bypass replaces -bypass", true, 0, nullptr, u"p:8080", u"*.corp;<local>", u"cli",
     true, kProxyTypeManual, u"", u"p:8080", u"*.corp;<local>", u""},
    {"manual without bypass empties -bypass", true, 0, nullptr, u"p:8080", nullptr, u"cli", true,
     kProxyTypeManual, u"", u"p:8080", u"", u""},
    {"manual with empty bypass", true, 0, nullptr, u"p:8080", u"", u"cli", true, kProxyTypeManual,
     u"", u"p:8080", u"", u""},
    {"259-unit proxy", true, 0, nullptr, k259.c_str(), nullptr, u"", true, kProxyTypeManual, u"",
     k259, u"", u""},
    {"260-unit proxy", true, 0, nullptr, k260.c_str(), u"*.b", u"", false, kProxyTypeManual, u"",
     u"", u"", u"Too long proxy url size\n"},
    {"259-unit bypass", true, 0, nullptr, u"p:1", k259.c_str(), u"", true, kProxyTypeManual, u"",
     u"p:1", k259, u""},
    {"260-unit bypass is dropped with a warning", true, 0, nullptr, u"p:1", k260.c_str(), u"cli",
     true, kProxyTypeManual, u"", u"p:1", u"", u"Warning: Too long proxy bypass info\n"},
    {"text copied unchanged", true, 0, nullptr, u"  h\u00e9\U0001F600:1 ", u" x ", u"", true,
     kProxyTypeManual, u"", u"  h\u00e9\U0001F600:1 ", u" x ", u""},
};

class BrowserImportTest : public testing_support::FakeMachineTest {};

TEST_F(BrowserImportTest, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::setBrowserConfig(c.querySucceeds, c.autoDetect, c.script, c.proxy, c.bypass);
    ProxySettings settings = {};
    // The state the parser hands over: type useie, restart set and the -bypass list in place. Only
    // a manual proxy replaces that list, so cli survives a script, detection or direct.
    settings.type = kProxyTypeUseIe;
    settings.restart = 1;
    boundedCopy(settings.proxyBypass, kTextCapacity, c.commandLineBypass);
    EXPECT_EQ(importBrowserProxySettings(settings), c.accepted);
    EXPECT_EQ(settings.type, c.type);
    EXPECT_EQ(std::u16string(settings.autoscript), c.autoscript);
    EXPECT_EQ(std::u16string(settings.proxyUrl), c.proxyUrl);
    EXPECT_EQ(std::u16string(settings.proxyBypass), c.proxyBypass);
    // The import must leave the switches parsed before it alone.
    EXPECT_EQ(settings.restart, 1);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(fake::output(), u"");
    EXPECT_EQ(fake::browserQueries(), 1);
    // Holds for refused rows too, since the import releases the strings after the choice, whether
    // that succeeded or not.
    EXPECT_EQ(fake::browserStringsOutstanding(), 0) << "every string handed out is released";
  }
}

}  // namespace
}  // namespace kuvo
