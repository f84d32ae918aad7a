// `useie` against Wine's WinHTTP, which reads the current user's browser
// settings from DefaultConnectionSettings in HKEY_CURRENT_USER.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "machine_test.h"

namespace e2e {
namespace {

// Runs the tool's `useie` command on planted browser settings and compares its exit status, its
// output and the registry values it leaves. A table covers the choice between script, detection,
// proxy and direct, along with length limits and failures. Two further tests add `-r` to check the
// service side. The settings, the tool's key and the service are machine state, so each run is
// preceded by the planting it depends on. These constants are bits joined with `|`: script,
// detection and proxy together give 4 + 8 + 2 = 14.
constexpr DWORD kDirect = 1;
constexpr DWORD kProxy = 2;
constexpr DWORD kScript = 4;
constexpr DWORD kDetect = 8;

// Latin-1 codes equal the first 256 Unicode code points, so each byte widens to one unit. The step
// through unsigned char matters where char is signed: 0xF6 would otherwise sign-extend to 0xFFF6
// instead of 0x00F6.
std::wstring widened(const std::string& latin1) {
  std::wstring text;
  for (char c : latin1) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return text;
}

using UseieTest = MachineTest;

TEST_F(UseieTest, StoresTheConfigurationTheBrowserUses) {
  struct Case {
    const char* name;
    Bytes settings;
    // Arguments placed after `useie`. Rows passing `-b` or `-bypass` expect that text to be stored
    // nowhere, even when the browser has no bypass of its own.
    std::vector<std::wstring> extra;
    // In these rows 0 means stored in full, 1 stored without the overlong bypass, and -1 nothing
    // stored.
    int exitStatus;
    std::string err;
    // In this and the next three fields an empty optional demands that the value be missing, not
    // merely blank.
    std::optional<Value> configType;
    std::optional<Value> proxyUrl;
    std::optional<Value> proxyBypass;
    std::optional<Value> autoscript;
  };
  // 259 units is the longest text accepted; the 260-unit rows pin the other side of the limit.
  const std::string script259 = textOfLength<std::string>(259);
  const std::string proxy259 = textOfLength<std::string>(259);
  const std::optional<Value> absent;
  // The Latin-1 row splits its literal after `\xfc` because a hex escape swallows following hex
  // digits, and the `c` of "cher" is one.
  const Case cases[] = {
      {"script wins", browserSettings(kScript | kDetect | kProxy, "p:1", "*.b", "http://h/w.pac"),
       {L"-b", L"*.cli"}, 0, "", textValue(L"auto"), absent, absent, textValue(L"http://h/w.pac")},
      {"259-unit script", browserSettings(kScript, "", "", script259), {}, 0, "", textValue(L"auto"),
       absent, absent, textValue(widened(script259))},
      {"detection", browserSettings(kDetect | kProxy, "p:1", "*.b", ""), {}, 0, "",
       textValue(L"auto"), absent, absent, absent},
      {"no proxy", browserSettings(kDirect, "", "", ""), {L"-b", L"*.cli"}, 0, "",
       textValue(L"direct"), absent, absent, absent},
      {"manual with bypass", browserSettings(kProxy, "proxy.corp:3128", "*.corp;<local>", ""),
       {L"-bypass", L"*.cli"}, 0, "", textValue(L"manual"), textValue(L"proxy.corp:3128"),
       textValue(L"*.corp;<local>"), absent},
      {"manual without bypass drops -bypass", browserSettings(kProxy, "proxy.corp:3128", "", ""),
       {L"-bypass", L"*.cli"}, 0, "", textValue(L"manual"), textValue(L"proxy.corp:3128"), absent,
       absent},
      {"Latin-1 text", browserSettings(kProxy, "pr\xf6xy:8080", "*.b\xfc" "cher.example", ""), {}, 0,
       "", textValue(L"manual"), textValue(L"pr\u00f6xy:8080"), textValue(L"*.b\u00fccher.example"),
       absent},
      {"259-unit proxy", browserSettings(kProxy, proxy259, "", ""), {}, 0, "", textValue(L"manual"),
       textValue(widened(proxy259)), absent, absent},
      {"260-unit bypass", browserSettings(kProxy, "p:1", textOfLength<std::string>(260), ""), {}, 1,
       "Warning: Too long proxy bypass info\r\n", textValue(L"manual"), textValue(L"p:1"), absent,
       absent},
      {"260-unit proxy", browserSettings(kProxy, textOfLength<std::string>(260), "", ""), {}, -1,
       "Too long proxy url size\r\n", absent, absent, absent, absent},
      {"260-unit script", browserSettings(kScript, "", "", textOfLength<std::string>(260)), {}, -1,
       "Too long WPAD script size\r\n", absent, absent, absent, absent},
      {"query fails", Bytes{0x46, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, {}, -1,
       "Fail to get ie proxy configure\r\n", absent, absent, absent, absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh key, the Autoscript stored by the 259-unit script row would survive into the
    // detection row, which expects none.
    deleteToolKey();
    createToolKey();
    plantBrowserSettings(c.settings);
    std::vector<std::wstring> arguments = {L"useie"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const RunResult run = runTool(arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // The pairs hold references into the row, which outlives the loop.
    for (const auto& [name, expected] :
         {std::pair<const wchar_t*, const std::optional<Value>&>{L"ConfigType", c.configType},
          {L"ProxyUrl", c.proxyUrl},
          {L"ProxyBypass", c.proxyBypass},
          {L"Autoscript", c.autoscript}}) {
      SCOPED_TRACE(utf8(name));
      EXPECT_EQ(readValue(name), expected);
    }
  }
}

TEST_F(UseieTest, RestartFollowsTheImport) {
  plantBrowserSettings(browserSettings(kProxy, "p:1", "", ""));
  const RunResult run = runTool({L"useie", L"-r"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readValue(L"ProxyUrl"), textValue(L"p:1"));
  EXPECT_EQ(serviceLog(), "start\n");
}

// The settings are valid, so only the removed service can cause the failure. ConfigType must stay
// absent: with `-r`, a missing service ends the run before the import is stored.
TEST_F(UseieTest, ServiceNotInstalled) {
  removeService();
  plantBrowserSettings(browserSettings(kProxy, "p:1", "", ""));
  const RunResult run = runTool({L"useie", L"-r"});
  EXPECT_EQ(run.exitStatus, -1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "QEZ HRN is not installed\r\n");
  EXPECT_EQ(readValue(L"ConfigType"), std::nullopt);
}

}  // namespace
}  // namespace e2e
