#include "store/proxy_config_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "testing/test_support.h"

namespace kuvo {
namespace {

using platform::kRegDword;
using platform::kRegExpandSz;
using platform::kRegSz;
using testing_support::regSzBytes;
using testing_support::storedBytes;
using testing_support::textOfLength;
using Bytes = std::vector<unsigned char>;

const Bytes kVersion1 = {1, 0, 0, 0};

ProxySettings settingsFor(ProxyType type, const std::u16string& proxyUrl = u"",
                          const std::u16string& bypass = u"",
                          const std::u16string& autoscript = u"") {
  ProxySettings settings = {};
  settings.type = type;
  boundedCopy(settings.proxyUrl, kTextCapacity, proxyUrl.c_str());
  boundedCopy(settings.proxyBypass, kTextCapacity, bypass.c_str());
  boundedCopy(settings.autoscript, kTextCapacity, autoscript.c_str());
  return settings;
}

void plantText(const char16_t* name, const std::u16string& text, uint32_t type = kRegSz) {
  const Bytes bytes = regSzBytes(text);
  fake::plantValue(name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void plantLeftovers() {
  plantText(u"ProxyUrl", u"http://old");
  plantText(u"ProxyBypass", u"*.old");
  plantText(u"Autoscript", u"http://old/w.pac");
  plantText(u"AuthScheme", u"ntlm");
}

// The value's registry type and bytes, or "absent".
std::string describe(const char16_t* name) {
  const fake::RegistryValue* value = fake::findValue(name);
  if (value == nullptr) return "absent";
  std::string described = "type " + std::to_string(value->type) + ":";
  for (unsigned char byte : storedBytes(*value)) described += " " + std::to_string(byte);
  return described;
}

std::string describeText(const std::u16string& text, uint32_t type = kRegSz) {
  std::string described = "type " + std::to_string(type) + ":";
  for (unsigned char byte : regSzBytes(text)) described += " " + std::to_string(byte);
  return described;
}

const std::string kVersion = "type 4: 1 0 0 0";

class StoreTest : public testing_support::FakeMachineTest {
 protected:
  void expectClosedOnce() {
    EXPECT_EQ(fake::openCount(), 1);
    EXPECT_EQ(fake::closeCount(), 1);
    EXPECT_EQ(fake::invalidHandleUses(), 0);
  }
};

TEST_F(StoreTest, TypeConfigStoresVersionAndWordOnly) {
  struct Case {
    ProxyType type;
    const char16_t* word;
  };
  const Case cases[] = {{kProxyTypeDefault, u"default"}, {kProxyTypeDirect, u"direct"},
                        {kProxyTypeNone, u"none"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    fake::reset();
    plantLeftovers();
    writeTypeConfig(settingsFor(c.type));
    EXPECT_EQ(describe(u"ConfigVersion"), kVersion);
    EXPECT_EQ(describe(u"ConfigType"), describeText(c.word));
    EXPECT_EQ(describe(u"ProxyUrl"), describeText(u"http://old"));
    EXPECT_EQ(describe(u"ProxyBypass"), describeText(u"*.old"));
    EXPECT_EQ(describe(u"Autoscript"), describeText(u"http://old/w.pac"));
    EXPECT_EQ(describe(u"AuthScheme"), describeText(u"ntlm"));
    EXPECT_EQ(fake::lastOpenAccess(), 0x20106u);
    EXPECT_EQ(fake::errors(), u"");
    EXPECT_EQ(fake::output(), u"");
    expectClosedOnce();
  }
}

TEST_F(StoreTest, ManualConfig) {
  const std::u16string url259 = textOfLength(259);
  plantLeftovers();
  writeManualConfig(settingsFor(kProxyTypeManual, url259, u"*.corp"));
  EXPECT_EQ(describe(u"ConfigVersion"), kVersion);
  EXPECT_EQ(describe(u"ConfigType"), describeText(u"manual"));
  EXPECT_EQ(fake::findValue(u"ConfigType")->size, 14u);
  EXPECT_EQ(fake::findValue(u"ProxyUrl")->size, 520u);
  EXPECT_EQ(describe(u"ProxyUrl"), describeText(url259));
  EXPECT_EQ(describe(u"ProxyBypass"), describeText(u"*.corp"));
  EXPECT_EQ(describe(u"AuthScheme"), "absent");
  EXPECT_EQ(describe(u"Autoscript"), describeText(u"http://old/w.pac"));
  EXPECT_EQ(fake::errors(), u"");
  expectClosedOnce();
}

TEST_F(StoreTest, ManualConfigWithoutBypassRemovesItAndKeepsAnEmptyUrl) {
  plantLeftovers();
  writeManualConfig(settingsFor(kProxyTypeManual, u""));
  EXPECT_EQ(describe(u"ProxyUrl"), "type 1: 0 0");
  EXPECT_EQ(describe(u"ProxyBypass"), "absent");
  EXPECT_EQ(describe(u"AuthScheme"), "absent");
  EXPECT_EQ(fake::errors(), u"");
}

TEST_F(StoreTest, AutoConfig) {
  plantLeftovers();
  writeAutoConfig(settingsFor(kProxyTypeAutoScript, u"", u"", u"http://h/w.pac"));
  EXPECT_EQ(describe(u"ConfigType"), describeText(u"auto"));
  EXPECT_EQ(describe(u"Autoscript"), describeText(u"http://h/w.pac"));
  EXPECT_EQ(describe(u"AuthScheme"), "absent");
  EXPECT_EQ(describe(u"ProxyUrl"), describeText(u"http://old"));
  EXPECT_EQ(describe(u"ProxyBypass"), describeText(u"*.old"));
  expectClosedOnce();

  fake::reset();
  plantLeftovers();
  writeAutoConfig(settingsFor(kProxyTypeAuto));
  EXPECT_EQ(describe(u"ConfigType"), describeText(u"auto"));
  EXPECT_EQ(describe(u"Autoscript"), "absent");
  EXPECT_EQ(describe(u"AuthScheme"), "absent");
  EXPECT_EQ(fake::errors(), u"");
}

// A writer, the value whose write fails, the message and what the key then holds.
struct WriteFailureCase {
  const char* name;
  void (*write)(const ProxySettings&);
  ProxySettings settings;
  const char16_t* failingValue;
  std::u16string err;
  std::string configType;
  std::string proxyUrl;
  std::string proxyBypass;
  std::string autoscript;
  std::string authScheme;
};

TEST_F(StoreTest, WriteFailures) {
  const std::string oldType = describeText(u"default");
  const std::string oldUrl = describeText(u"http://old");
  const std::string oldBypass = describeText(u"*.old");
  const std::string oldScript = describeText(u"http://old/w.pac");
  const std::string oldAuth = describeText(u"ntlm");
  const ProxySettings manual = settingsFor(kProxyTypeManual, u"http://new", u"*.new");
  const ProxySettings automatic = settingsFor(kProxyTypeAutoScript, u"", u"", u"http://new.pac");
  const WriteFailureCase cases[] = {
      {"ConfigVersion of a type config", writeTypeConfig, settingsFor(kProxyTypeDirect),
       u"ConfigVersion", u"Error: fail to write to registry key\n", oldType, oldUrl, oldBypass,
       oldScript, oldAuth},
      {"ConfigType of a manual config", writeManualConfig, manual, u"ConfigType",
       u"Error: fail to write to registry key\n", oldType, oldUrl, oldBypass, oldScript, oldAuth},
      {"ProxyUrl", writeManualConfig, manual, u"ProxyUrl", u"Error: fail to write to registry key\n",
       describeText(u"manual"), oldUrl, oldBypass, oldScript, oldAuth},
      {"ProxyBypass", writeManualConfig, manual, u"ProxyBypass",
       u"Warning: fail to update proxy bypass\n", describeText(u"manual"),
       describeText(u"http://new"), oldBypass, oldScript, "absent"},
      {"Autoscript", writeAutoConfig, automatic, u"Autoscript",
       u"Warning: fail to set WPAD script file", describeText(u"auto"), oldUrl, oldBypass,
       oldScript, oldAuth},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    plantLeftovers();
    plantText(u"ConfigType", u"default");
    fake::failSetValue(c.failingValue);
    c.write(c.settings);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(describe(u"ConfigType"), c.configType);
    EXPECT_EQ(describe(u"ProxyUrl"), c.proxyUrl);
    EXPECT_EQ(describe(u"ProxyBypass"), c.proxyBypass);
    EXPECT_EQ(describe(u"Autoscript"), c.autoscript);
    EXPECT_EQ(describe(u"AuthScheme"), c.authScheme);
    expectClosedOnce();
  }
}

TEST_F(StoreTest, AbsentOrRefusedKey) {
  using Writer = void (*)(const ProxySettings&);
  const Writer writers[] = {writeTypeConfig, writeManualConfig, writeAutoConfig};
  for (bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "absent" : "access refused");
    const auto prepare = [absent] {
      fake::reset();
      if (absent) {
        fake::setKeyPresent(false);
      } else {
        fake::failOpen(5);  // access denied
      }
    };
    for (const Writer write : writers) {
      prepare();
      write(settingsFor(kProxyTypeManual, u"http://p"));
      EXPECT_EQ(fake::errors(), u"Error: cannot write proxy info into registry key\n");
      EXPECT_EQ(fake::valueCount(), 0u);
      EXPECT_EQ(fake::closeCount(), 0);
      EXPECT_EQ(fake::invalidHandleUses(), 0);
    }
    prepare();
    showConfig();
    EXPECT_EQ(fake::errors(), u"Error: Count not find proxy information in registry\n");
    EXPECT_EQ(fake::output(), u"");
    EXPECT_EQ(fake::closeCount(), 0);
  }
}

// What the key holds before `view`, and what it prints.
struct Planted {
  const char16_t* name;
  uint32_t type;
  Bytes bytes;
};

struct ShowCase {
  const char* name;
  std::vector<Planted> values;
  std::u16string out;
  std::u16string err;
};

Planted text(const char16_t* name, const std::u16string& value, uint32_t type = kRegSz) {
  return {name, type, regSzBytes(value)};
}
Planted version(Bytes bytes, uint32_t type = kRegDword) {
  return {u"ConfigVersion", type, std::move(bytes)};
}
Bytes unterminated(const std::u16string& value) {
  Bytes bytes = regSzBytes(value);
  bytes.resize(bytes.size() - 2);
  return bytes;
}

TEST_F(StoreTest, ShowConfig) {
  const std::u16string url259 = textOfLength(259);
  const std::u16string text260 = textOfLength(260);
  const std::u16string text261 = textOfLength(261);
  const ShowCase cases[] = {
      {"manual with bypass", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", u"http://p:8080"), text(u"ProxyBypass", u"*.corp"),
        text(u"Autoscript", u"http://left/over.pac")},
       u"Proxy type: manual\n\tURL: http://p:8080\n\tBypass: *.corp\n", u""},
      {"manual without bypass", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", u"http://p")},
       u"Proxy type: manual\n\tURL: http://p\n", u""},
      {"259-unit URL read back whole", {version(kVersion1), text(u"ConfigType", u"m"),
        text(u"ProxyUrl", url259)},
       u"Proxy type: manual\n\tURL: " + url259 + u"\n", u""},
      {"empty URL and empty bypass", {version(kVersion1), text(u"ConfigType", u"MANUAL"),
        text(u"ProxyUrl", u""), text(u"ProxyBypass", u"")},
       u"Proxy type: manual\n\tURL: \n\tBypass: \n", u""},
      {"non-ASCII text", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", u"http://p\u00fc:1"), text(u"ProxyBypass", u"*.b\u00fccher.example")},
       u"Proxy type: manual\n\tURL: http://p\u00fc:1\n\tBypass: *.b\u00fccher.example\n", u""},
      {"manual without URL", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyBypass", u"*.corp")},
       u"Proxy type: manual\n", u"Error: Proxy URL not found\n"},
      {"URL of the wrong type", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", u"http://p", kRegExpandSz)},
       u"Proxy type: manual\n", u"Error: Proxy URL not found\n"},
      {"URL over 520 bytes", {version(kVersion1), text(u"ConfigType", u"manual"),
        {u"ProxyUrl", kRegSz, unterminated(text261)}},
       u"Proxy type: manual\n", u"Error: Proxy URL not found\n"},
      {"520 bytes without a terminator", {version(kVersion1), text(u"ConfigType", u"manual"),
        {u"ProxyUrl", kRegSz, unterminated(text260)}},
       u"Proxy type: manual\n\tURL: " + text260 + u"\n", u""},
      {"text ends at an embedded null", {version(kVersion1), text(u"ConfigType", u"manual"),
        {u"ProxyUrl", kRegSz, {'a', 0, 0, 0, 'b', 0, 0, 0}}},
       u"Proxy type: manual\n\tURL: a\n", u""},
      {"odd size keeps the whole units", {version(kVersion1), text(u"ConfigType", u"manual"),
        {u"ProxyUrl", kRegSz, {'a', 0, 'b', 0, 'c'}}},
       u"Proxy type: manual\n\tURL: ab\n", u""},
      {"bypass over 520 bytes is left out", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", u"http://p"), text(u"ProxyBypass", text261)},
       u"Proxy type: manual\n\tURL: http://p\n", u""},
      {"auto with script", {version(kVersion1), text(u"ConfigType", u"auto"),
        text(u"Autoscript", u"http://h/w.pac"), text(u"ProxyUrl", u"http://left")},
       u"Proxy type: auto\n\tWPAD script: http://h/w.pac\n", u""},
      {"auto without script", {version(kVersion1), text(u"ConfigType", u"AU")},
       u"Proxy type: auto\n", u""},
      {"script of the wrong type left out", {version(kVersion1), text(u"ConfigType", u"auto"),
        {u"Autoscript", 3, regSzBytes(u"x")}},
       u"Proxy type: auto\n", u""},
      {"direct ignores leftovers", {version(kVersion1), text(u"ConfigType", u"direct"),
        text(u"ProxyUrl", u"http://left")},
       u"Proxy type: direct\n", u""},
      {"d is direct", {version(kVersion1), text(u"ConfigType", u"d")}, u"Proxy type: direct\n",
       u""},
      {"de is default", {version(kVersion1), text(u"ConfigType", u"De")},
       u"Proxy type: default\n", u""},
      {"none", {version(kVersion1), text(u"ConfigType", u"none")}, u"Proxy type: none\n", u""},
      {"useie prefix", {version(kVersion1), text(u"ConfigType", u"use")}, u"",
       u"Error: Unknown proxy type\n"},
      {"view", {version(kVersion1), text(u"ConfigType", u"view")}, u"",
       u"Error: Unknown proxy type\n"},
      {"empty type", {version(kVersion1), text(u"ConfigType", u"")}, u"",
       u"Error: Unknown proxy type\n"},
      {"zero-byte type", {version(kVersion1), {u"ConfigType", kRegSz, {}}}, u"",
       u"Error: Unknown proxy type\n"},
      {"word with more after it", {version(kVersion1), text(u"ConfigType", u"manualx")}, u"",
       u"Error: Unknown proxy type\n"},
      {"type as REG_EXPAND_SZ", {version(kVersion1), text(u"ConfigType", u"direct", kRegExpandSz)},
       u"", u"Fail to get proxy type information\n"},
      {"type absent", {version(kVersion1)}, u"", u"Fail to get proxy type information\n"},
      {"type over 520 bytes", {version(kVersion1), text(u"ConfigType", text261)}, u"",
       u"Fail to get proxy type information\n"},
      {"version 2", {version({2, 0, 0, 0}), text(u"ConfigType", u"direct")}, u"",
       u"proxy info version not supported\n"},
      {"version as text", {text(u"ConfigVersion", u"1"), text(u"ConfigType", u"direct")}, u"",
       u"proxy info version not supported\n"},
      {"version absent", {text(u"ConfigType", u"direct")}, u"",
       u"Fail to query proxy info in registry\n"},
      {"version of 8 bytes", {version({1, 0, 0, 0, 0, 0, 0, 0}), text(u"ConfigType", u"direct")},
       u"", u"Fail to query proxy info in registry\n"},
      {"version of 1 byte", {version({1}), text(u"ConfigType", u"direct")},
       u"Proxy type: direct\n", u""},
      {"version with a high byte", {version({1, 0, 0, 1}), text(u"ConfigType", u"direct")}, u"",
       u"proxy info version not supported\n"},
  };
  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    for (const Planted& value : c.values) {
      fake::plantValue(value.name, value.type, value.bytes.data(),
                       static_cast<uint32_t>(value.bytes.size()));
    }
    const size_t valuesBefore = fake::valueCount();
    showConfig();
    EXPECT_EQ(fake::output(), c.out);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(fake::lastOpenAccess(), 0x20119u);
    EXPECT_EQ(fake::valueCount(), valuesBefore);
    expectClosedOnce();
  }
}

}  // namespace
}  // namespace kuvo
