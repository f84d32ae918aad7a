/*
 * Checks how proxy settings are stored in, shown from and compared with registry values, using a
 * fake registry that also captures output and errors. A typical test resets the fake, plants
 * values, calls the store, then compares the resulting bytes, the exact text printed and the
 * handle counts. Settings reach the registry either through the three writers or through a plan
 * that is applied and later compared with the key. Because the fake's state is shared, a loop has
 * to reset it on each pass before planting, or values, text and counts from the previous case
 * would leak into the next.
 */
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

// Raw little-endian bytes of the DWORD 1, used to plant the version; kVersion below is the same
// value in the form that describe returns.
const Bytes kVersion1 = {1, 0, 0, 0};

// Builds settings from the type and up to three texts. A text that is not given stays empty, which
// the writers treat differently per value: an empty URL is stored, while an empty bypass is
// removed.
ProxySettings settingsFor(ProxyType type, const std::u16string& proxyUrl = u"",
                          const std::u16string& bypass = u"",
                          const std::u16string& autoscript = u"") {
  // Zeroes the whole struct first, so a field that is not copied below never holds leftover
  // memory.
  ProxySettings settings = {};
  settings.type = type;
  boundedCopy(settings.proxyUrl, kTextCapacity, proxyUrl.c_str());
  boundedCopy(settings.proxyBypass, kTextCapacity, bypass.c_str());
  boundedCopy(settings.autoscript, kTextCapacity, autoscript.c_str());
  return settings;
}

// Plants text with its terminator, the way a writer would store it. Passing another type keeps the
// bytes the same and changes only the type, so a test can vary one without the other.
void plantText(const char16_t* name, const std::u16string& text, uint32_t type = kRegSz) {
  const Bytes bytes = regSzBytes(text);
  fake::plantValue(name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Fills the key with old values so that a test can tell three outcomes apart: replaced, removed,
// or left as it was. ConfigVersion and ConfigType are not planted here; a test that needs an old
// type adds it itself.
void plantLeftovers() {
  plantText(u"ProxyUrl", u"http://old");
  plantText(u"ProxyBypass", u"*.old");
  plantText(u"Autoscript", u"http://old/w.pac");
  plantText(u"AuthScheme", u"ntlm");
}

// The value's registry type and bytes, or "absent".
std::string describe(const char16_t* name) {
  // Turning the value into a string lets one EXPECT_EQ cover presence, type and all bytes, and a
  // failure prints them readably. For example, an empty REG_SZ that holds only its terminator
  // gives "type 1: 0 0".
  const fake::RegistryValue* value = fake::findValue(name);
  if (value == nullptr) return "absent";
  std::string described = "type " + std::to_string(value->type) + ":";
  for (unsigned char byte : storedBytes(*value)) described += " " + std::to_string(byte);
  return described;
}

// Builds the expected side in exactly the format of describe, so the two must change together. For
// example, u"a" gives "type 1: 97 0 0 0", with the terminator as the last two bytes.
std::string describeText(const std::u16string& text, uint32_t type = kRegSz) {
  std::string described = "type " + std::to_string(type) + ":";
  for (unsigned char byte : regSzBytes(text)) described += " " + std::to_string(byte);
  return described;
}

// REG_DWORD is type 4, and the number 1 is stored with its low byte first.
const std::string kVersion = "type 4: 1 0 0 0";

class StoreTest : public testing_support::FakeMachineTest {
 protected:
  // The counts run from the last reset, so this holds only after a single store call that opened
  // the key. It catches a leaked handle, a double close and use of a handle after closing.
  // Planting and looking up values do not count as opens.
  void expectClosedOnce() {
    EXPECT_EQ(fake::openCount(), 1);
    EXPECT_EQ(fake::closeCount(), 1);
    EXPECT_EQ(fake::invalidHandleUses(), 0);
  }
};

// For the types that are a bare word, only ConfigVersion and ConfigType may change. The four
// planted leftovers must come through byte for byte, AuthScheme included, although the manual and
// auto writers remove that one.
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
    EXPECT_EQ(fake::lastOpenAccess(), 0x20107u);  // KEY_WRITE, KEY_QUERY_VALUE, 64-bit view
    EXPECT_EQ(fake::errors(), u"");
    EXPECT_EQ(fake::output(), u"");
    expectClosedOnce();
  }
}

// A manual write replaces the URL and bypass and removes AuthScheme, but leaves the Autoscript of
// an earlier auto configuration in place.
TEST_F(StoreTest, ManualConfig) {
  const std::u16string url259 = textOfLength(259);
  plantLeftovers();
  writeManualConfig(settingsFor(kProxyTypeManual, url259, u"*.corp"));
  EXPECT_EQ(describe(u"ConfigVersion"), kVersion);
  EXPECT_EQ(describe(u"ConfigType"), describeText(u"manual"));
  // Sizes are in bytes and include the terminator: "manual" is 6 units plus 1, times 2, which
  // makes 14. The 259-unit URL below is 260 units with its terminator, so 520 bytes.
  EXPECT_EQ(fake::findValue(u"ConfigType")->size, 14u);
  EXPECT_EQ(fake::findValue(u"ProxyUrl")->size, 520u);
  EXPECT_EQ(describe(u"ProxyUrl"), describeText(url259));
  EXPECT_EQ(describe(u"ProxyBypass"), describeText(u"*.corp"));
  // "ntlm" was planted before the write, so its absence shows a real removal and not a value that
  // never existed.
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

// Two types share the stored word "auto". With kProxyTypeAutoScript the script is written; with
// kProxyTypeAuto a script left from before is removed, since the word alone could not tell a
// reader that it no longer applies.
TEST_F(StoreTest, AutoConfig) {
  plantLeftovers();
  writeAutoConfig(settingsFor(kProxyTypeAutoScript, u"", u"", u"http://h/w.pac"));
  EXPECT_EQ(describe(u"ConfigType"), describeText(u"auto"));
  EXPECT_EQ(describe(u"Autoscript"), describeText(u"http://h/w.pac"));
  EXPECT_EQ(describe(u"AuthScheme"), "absent");
  EXPECT_EQ(describe(u"ProxyUrl"), describeText(u"http://old"));
  EXPECT_EQ(describe(u"ProxyBypass"), describeText(u"*.old"));
  expectClosedOnce();

  // Starts again from the old values, so the second write has an old script to remove and not the
  // one just stored.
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
  // Shown by SCOPED_TRACE when a check fails, since all cases run through the same lines.
  const char* name;
  // Any of the three writers fits this pointer, so one loop can drive them all.
  void (*write)(const ProxySettings&);
  ProxySettings settings;
  const char16_t* failingValue;
  // The complete error text, line ending included where there is one; it is compared whole and not
  // searched.
  std::u16string err;
  // This and the four strings after it are expected results in the format of describe, so "absent"
  // means that the value must be gone.
  std::string configType;
  std::string proxyUrl;
  std::string proxyBypass;
  std::string autoscript;
  std::string authScheme;
  // In each row exactly one of failingValue and failingRemoval is set. Being last with a default
  // lets the rows about a failed set leave it out.
  const char16_t* failingRemoval = nullptr;  // instead of failingValue's set
};

// Separates failures that undo the write from those that only warn. After an "Error" line the five
// values compared here must be as they were before the write; after a "Warning" line the new
// configuration stays, apart from the value that could not be written.
TEST_F(StoreTest, WriteFailures) {
  const std::string oldType = describeText(u"default");
  const std::string oldUrl = describeText(u"http://old");
  const std::string oldBypass = describeText(u"*.old");
  const std::string oldScript = describeText(u"http://old/w.pac");
  const std::string oldAuth = describeText(u"ntlm");
  const ProxySettings manual = settingsFor(kProxyTypeManual, u"http://new", u"*.new");
  const ProxySettings automatic = settingsFor(kProxyTypeAutoScript, u"", u"", u"http://new.pac");
  // The order of the steps shows in the rows. When ProxyUrl fails, ConfigType has to return from
  // "manual" to "default". When only the bypass fails, the type and URL stay new, the old bypass
  // remains and AuthScheme is still removed. When the script fails, the type becomes "auto", but
  // the old script and AuthScheme both remain. The row that removes ProxyBypass passes no bypass,
  // because that is what makes the writer delete the value.
  const WriteFailureCase cases[] = {
      {"ConfigVersion of a type config", writeTypeConfig, settingsFor(kProxyTypeDirect),
       u"ConfigVersion", u"Error: fail to write to registry key\n", oldType, oldUrl, oldBypass,
       oldScript, oldAuth},
      {"ConfigType of a manual config", writeManualConfig, manual, u"ConfigType",
       u"Error: fail to write to registry key\n", oldType, oldUrl, oldBypass, oldScript, oldAuth},
      // An error puts back what the write had changed: never the new type over the old URL.
      {"ProxyUrl", writeManualConfig, manual, u"ProxyUrl", u"Error: fail to write to registry key\n",
       oldType, oldUrl, oldBypass, oldScript, oldAuth},
      {"ProxyBypass", writeManualConfig, manual, u"ProxyBypass",
       u"Warning: fail to update proxy bypass\n", describeText(u"manual"),
       describeText(u"http://new"), oldBypass, oldScript, "absent"},
      {"Autoscript", writeAutoConfig, automatic, u"Autoscript",
       u"Warning: fail to set WPAD script file", describeText(u"auto"), oldUrl, oldBypass,
       oldScript, oldAuth},
      // A removal that fails is a failed store too, with a line of its own.
      {"removal of ProxyBypass", writeManualConfig, settingsFor(kProxyTypeManual, u"http://new"),
       nullptr, u"Error: fail to remove the proxy bypass from registry key\n", oldType, oldUrl,
       oldBypass, oldScript, oldAuth, u"ProxyBypass"},
      {"removal of AuthScheme", writeManualConfig, manual, nullptr,
       u"Error: fail to remove the authentication scheme from registry key\n", oldType, oldUrl,
       oldBypass, oldScript, oldAuth, u"AuthScheme"},
      {"removal of Autoscript", writeAutoConfig, settingsFor(kProxyTypeAuto), nullptr,
       u"Error: fail to remove the WPAD script file from registry key\n", oldType, oldUrl,
       oldBypass, oldScript, oldAuth, u"Autoscript"},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    plantLeftovers();
    // No case here writes "default", so finding it afterwards proves that the old type was kept or
    // restored, and not merely that some type is present.
    plantText(u"ConfigType", u"default");
    // Both failures are set on each pass, null included, so that a case does not run with the name
    // chosen for the case before it.
    fake::failSetValue(c.failingValue);
    fake::failDeleteValue(c.failingRemoval);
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

// A key that is missing and one that may not be opened must look the same to the user: one error
// line, no values created and nothing closed, because a failed open gives no handle to close.
TEST_F(StoreTest, AbsentOrRefusedKey) {
  using Writer = void (*)(const ProxySettings&);
  const Writer writers[] = {writeTypeConfig, writeManualConfig, writeAutoConfig};
  for (bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "absent" : "access refused");
    // Called again before each store call, so that the error text and counts checked afterwards
    // belong to that call alone.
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
      // The same manual settings go to all three writers, since the failed open decides the result
      // before the type can matter.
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
  // Only the pointer is kept, so the name must outlive the row; the rows here pass string
  // literals, which last for the whole run.
  const char16_t* name;
  uint32_t type;
  // Raw bytes and not text, so that a row can hold what a writer would not store: an odd size, a
  // missing terminator or a null in the middle.
  Bytes bytes;
};

struct ShowCase {
  const char* name;
  std::vector<Planted> values;
  // Both streams are compared whole, so an empty string here means that nothing at all may be
  // printed there.
  std::u16string out;
  std::u16string err;
};

Planted text(const char16_t* name, const std::u16string& value, uint32_t type = kRegSz) {
  return {name, type, regSzBytes(value)};
}
// Takes bytes and not a number, because the rows also need versions that are 1 or 8 bytes wide.
Planted version(Bytes bytes, uint32_t type = kRegDword) {
  return {u"ConfigVersion", type, std::move(bytes)};
}
Bytes unterminated(const std::u16string& value) {
  Bytes bytes = regSzBytes(value);
  // Drops the two bytes of the UTF-16 terminator. A 260-unit text goes from 522 bytes to exactly
  // 520, the most that is still read, and a 261-unit text from 524 to 522, which is still too
  // long.
  bytes.resize(bytes.size() - 2);
  return bytes;
}

void plantAll(const std::vector<Planted>& values) {
  for (const Planted& value : values) {
    fake::plantValue(value.name, value.type, value.bytes.data(),
                     static_cast<uint32_t>(value.bytes.size()));
  }
}

// Reading is more lenient than writing. It takes type words by prefix in any letter case, and
// texts without a terminator, but it refuses a text of another registry type or of more than 520
// bytes.
TEST_F(StoreTest, ShowConfig) {
  const std::u16string url259 = textOfLength(259);
  const std::u16string text260 = textOfLength(260);
  const std::u16string text261 = textOfLength(261);
  // The word "d" fits both direct and default and resolves to direct, while "De" is already
  // default. An unusable URL is an error printed after the type line, whereas an unusable bypass
  // or script is dropped silently. The version is checked before the type: one byte holding 1
  // passes, 8 bytes cannot be queried, and {1, 0, 0, 1} is refused because its high byte counts
  // too.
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
    plantAll(c.values);
    // Taken after planting, so the check below shows that displaying the configuration neither
    // adds nor removes a value.
    const size_t valuesBefore = fake::valueCount();
    showConfig();
    EXPECT_EQ(fake::output(), c.out);
    EXPECT_EQ(fake::errors(), c.err);
    // KEY_READ (0x20019) plus the 64-bit view flag (0x100): showing the configuration must not ask
    // for write access, which an ordinary user may lack.
    EXPECT_EQ(fake::lastOpenAccess(), 0x20119u);
    EXPECT_EQ(fake::valueCount(), valuesBefore);
    expectClosedOnce();
  }
}

// Each writer's own result compares as matching, with nothing written and
// nothing printed; values it leaves untouched play no part.
TEST_F(StoreTest, WhatAWriterStoredMatches) {
  const std::u16string url259 = textOfLength(259);
  const ProxySettings cases[] = {
      settingsFor(kProxyTypeDirect),
      settingsFor(kProxyTypeDefault),
      settingsFor(kProxyTypeNone),
      settingsFor(kProxyTypeManual, url259, url259),
      settingsFor(kProxyTypeManual, u"", u"", u"ignored"),
      settingsFor(kProxyTypeAutoScript, u"", u"", url259),
      settingsFor(kProxyTypeAuto, u"ignored", u"ignored"),
  };
  for (const ProxySettings& settings : cases) {
    SCOPED_TRACE(testing::Message() << settings.type << " " << settings.proxyUrl[0]);
    fake::reset();
    plantLeftovers();
    ConfigWrite write = {};
    // ASSERT and not EXPECT, because applying or comparing a plan that was not made would say
    // nothing useful.
    ASSERT_TRUE(planConfigWrite(settings, &write));
    applyConfigWrite(write);
    // Applying the plan has already changed values, so the count is taken here and must stay the
    // same across the comparison.
    const int changes = fake::valueChangeCount();
    EXPECT_EQ(compareStoredConfig(write, true), Comparison::kMatches);
    EXPECT_EQ(fake::valueChangeCount(), changes) << "a comparison writes nothing";
    EXPECT_EQ(fake::output(), u"");
    EXPECT_EQ(fake::errors(), u"");
    EXPECT_EQ(fake::lastOpenAccess(), 0x20119u);
    // Applying and comparing both open the key, so the single open that expectClosedOnce demands
    // does not fit; equal counts still show that no handle is left open.
    EXPECT_EQ(fake::openCount(), fake::closeCount());
  }
}

// View, useie, no match and the bare numbers 0 and 3 are not storable types, so a caller has to
// check the result before it uses the plan.
TEST_F(StoreTest, TypesWithoutAWriterHaveNoPlan) {
  for (ProxyType type : {kProxyTypeView, kProxyTypeUseIe, 0, 3, kProxyTypeNoMatch}) {
    ConfigWrite write = {};
    EXPECT_FALSE(planConfigWrite(settingsFor(type), &write)) << type;
  }
}

// The comparison is byte for byte: one value changed from what the manual
// writer stores, and the line that reports it.
TEST_F(StoreTest, ComparisonIsByteExact) {
  struct Case {
    const char* name;
    std::vector<Planted> changed;
    std::u16string line;
  };
  // The text has 13 units, so it takes 28 bytes with its terminator. The sizes in the rows follow
  // from that: 26 without the terminator, 30 with a second one, and 27 with the last byte cut off.
  const Bytes url = regSzBytes(u"http://p:8080");
  Bytes trailing = url;
  trailing.push_back(0);
  trailing.push_back(0);
  const Case cases[] = {
      {"letter case", {text(u"ConfigType", u"Manual")},
       u"ConfigType: is \"Manual\", would be \"manual\"\n"},
      {"REG_EXPAND_SZ", {text(u"ConfigType", u"manual", kRegExpandSz)},
       u"ConfigType: is REG_EXPAND_SZ of 14 bytes, would be \"manual\"\n"},
      {"missing terminator", {{u"ProxyUrl", kRegSz, unterminated(u"http://p:8080")}},
       u"ProxyUrl: is REG_SZ of 26 bytes, would be \"http://p:8080\"\n"},
      {"a second terminator", {{u"ProxyUrl", kRegSz, trailing}},
       u"ProxyUrl: is REG_SZ of 30 bytes, would be \"http://p:8080\"\n"},
      {"odd size", {{u"ProxyUrl", kRegSz, Bytes(url.begin(), url.end() - 1)}},
       u"ProxyUrl: is REG_SZ of 27 bytes, would be \"http://p:8080\"\n"},
      {"over 520 bytes", {text(u"ProxyUrl", textOfLength(300))},
       u"ProxyUrl: is REG_SZ of 602 bytes, would be \"http://p:8080\"\n"},
      {"one-byte version that view reads as 1", {version({1})},
       u"ConfigVersion: is REG_DWORD of 1 byte, would be 1\n"},
      {"version 2", {version({2, 0, 0, 0})}, u"ConfigVersion: is 2, would be 1\n"},
      {"version as text", {text(u"ConfigVersion", u"1")},
       u"ConfigVersion: is \"1\", would be 1\n"},
      {"an unnamed registry type", {{u"ProxyBypass", 99, Bytes(2, 1)}},
       u"ProxyBypass: is registry type 99 of 2 bytes, would be \"*.corp\"\n"},
      {"non-ASCII and control characters survive",
       {text(u"ProxyBypass", u"*.b\u00fccher\t\"x\\y\"\U0001F600")},
       u"ProxyBypass: is \"*.b\\u00fccher\\u0009\\\"x\\\\y\\\"\\ud83d\\ude00\", would be "
       u"\"*.corp\"\n"},
  };
  const ProxySettings settings = settingsFor(kProxyTypeManual, u"http://p:8080", u"*.corp");
  ConfigWrite write = {};
  // One plan serves all cases; the loop applies it afresh after each reset and then plants the
  // single value that differs.
  ASSERT_TRUE(planConfigWrite(settings, &write));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    applyConfigWrite(write);
    plantAll(c.changed);
    EXPECT_EQ(compareStoredConfig(write, true), Comparison::kDiffers);
    EXPECT_EQ(fake::output(), c.line);
    // Rebuilds the same state with no output captured yet, so the next check sees only what the
    // silent comparison prints.
    fake::reset();
    applyConfigWrite(write);
    plantAll(c.changed);
    EXPECT_EQ(compareStoredConfig(write, false), Comparison::kDiffers);
    EXPECT_EQ(fake::output(), u"") << "without report nothing is printed";
  }
  // AuthScheme is the service's: a write removes it, but it is no difference.
  fake::reset();
  applyConfigWrite(write);
  // Has to come after the write is applied, because that write would remove the value again.
  plantText(u"AuthScheme", u"ntlm");
  EXPECT_EQ(compareStoredConfig(write, true), Comparison::kMatches);
  EXPECT_EQ(fake::output(), u"");
}

// An empty key makes everything the plan would store a difference, which exposes the order:
// version, type, then the values that belong to the type.
TEST_F(StoreTest, DifferencesComeInTheOrderOfTheWrite) {
  struct Case {
    ProxySettings settings;
    std::u16string out;
  };
  // Only values that would be set are listed. The plain auto type removes Autoscript, and as that
  // value is already absent there is no line for it; nor is there one for the planted AuthScheme.
  const Case cases[] = {
      {settingsFor(kProxyTypeManual, u"http://p", u"*.corp"),
       u"ConfigVersion: is absent, would be 1\n"
       u"ConfigType: is absent, would be \"manual\"\n"
       u"ProxyUrl: is absent, would be \"http://p\"\n"
       u"ProxyBypass: is absent, would be \"*.corp\"\n"},
      {settingsFor(kProxyTypeAutoScript, u"", u"", u"http://h/w.pac"),
       u"ConfigVersion: is absent, would be 1\n"
       u"ConfigType: is absent, would be \"auto\"\n"
       u"Autoscript: is absent, would be \"http://h/w.pac\"\n"},
      {settingsFor(kProxyTypeAuto),
       u"ConfigVersion: is absent, would be 1\n"
       u"ConfigType: is absent, would be \"auto\"\n"},
      {settingsFor(kProxyTypeNone),
       u"ConfigVersion: is absent, would be 1\n"
       u"ConfigType: is absent, would be \"none\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.type);
    fake::reset();
    plantText(u"AuthScheme", u"ntlm");
    ConfigWrite write = {};
    ASSERT_TRUE(planConfigWrite(c.settings, &write));
    EXPECT_EQ(compareStoredConfig(write, true), Comparison::kDiffers);
    EXPECT_EQ(fake::output(), c.out);
    EXPECT_EQ(fake::errors(), u"");
    // Planting does not count as a change, so zero here means that the comparison itself wrote
    // nothing.
    EXPECT_EQ(fake::valueChangeCount(), 0);
  }
}

// An unreadable key is a result of its own and not a difference, and it prints nothing even when
// reporting is on, so telling the user is left to the caller.
TEST_F(StoreTest, ComparisonOfAnUnreadableKey) {
  ConfigWrite write = {};
  ASSERT_TRUE(planConfigWrite(settingsFor(kProxyTypeDirect), &write));
  fake::setKeyPresent(false);
  EXPECT_EQ(compareStoredConfig(write, true), Comparison::kUnreadable);
  // Undoes the missing key, so that the next comparison meets the refused open by itself.
  fake::reset();
  fake::failOpen(5);
  EXPECT_EQ(compareStoredConfig(write, true), Comparison::kUnreadable);
  EXPECT_EQ(fake::output(), u"");
  EXPECT_EQ(fake::errors(), u"");
  EXPECT_EQ(fake::closeCount(), 0);
}

// The JSON form reads the same values as the plain view, but prints one line of ASCII and names
// what it cannot show faithfully. The type is written as its full word, so a stored "MAN" comes
// out as "manual" and "a" as "auto".
TEST_F(StoreTest, ShowConfigAsJson) {
  const std::u16string url259 = textOfLength(259);
  // An absent value is left out, while an empty URL is printed as "". In the "escaped" row the
  // bypass bytes are the units d83d, 0041 and de00: two surrogates that do not form a pair, so
  // each is escaped alone around the A. A null counts as inside only when something other than
  // nulls follows it, so "a" with two terminators is still shown. A URL cut by a null is only
  // listed under UnshownValues, but one of another type or over 520 bytes also gives the error
  // line.
  const ShowCase cases[] = {
      {"manual with bypass", {version(kVersion1), text(u"ConfigType", u"MAN"),
        text(u"ProxyUrl", u"http://p:8080"), text(u"ProxyBypass", u"*.corp;<local>"),
        text(u"Autoscript", u"http://left/over.pac")},
       u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://p:8080\","
       u"\"ProxyBypass\":\"*.corp;<local>\"}\n",
       u""},
      {"manual without bypass", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", u"")},
       u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"\"}\n", u""},
      {"auto with script", {version(kVersion1), text(u"ConfigType", u"auto"),
        text(u"Autoscript", u"http://h/w.pac"), text(u"ProxyUrl", u"http://left")},
       u"{\"ConfigType\":\"auto\",\"Autoscript\":\"http://h/w.pac\"}\n", u""},
      {"auto without script", {version(kVersion1), text(u"ConfigType", u"a")},
       u"{\"ConfigType\":\"auto\"}\n", u""},
      {"d is direct", {version(kVersion1), text(u"ConfigType", u"d"),
        text(u"ProxyUrl", u"http://left")},
       u"{\"ConfigType\":\"direct\"}\n", u""},
      {"escaped", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", u"\"q\"\\b\u0001\u001f\u007f\u00e9\u20ac"),
        {u"ProxyBypass", kRegSz, {0x3d, 0xd8, 0x41, 0x00, 0x00, 0xde, 0, 0}}},
       u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"\\\"q\\\"\\\\b\\u0001\\u001f\\u007f\\u00e9"
       u"\\u20ac\",\"ProxyBypass\":\"\\ud83dA\\ude00\"}\n",
       u""},
      {"259 units", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", url259), text(u"ProxyBypass", url259)},
       u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"" + url259 + u"\",\"ProxyBypass\":\"" +
           url259 + u"\"}\n",
       u""},
      // What view shows cut, or leaves out, is named by its type and size:
      // never a text that is not the value.
      {"URL with a null inside", {version(kVersion1), text(u"ConfigType", u"manual"),
        {u"ProxyUrl", kRegSz, {'h', 0, ':', 0, 'P', 0, 'W', 0, 0, 0, 'x', 0, '@', 0, 'p', 0, 0, 0}},
        text(u"ProxyBypass", u"*.corp")},
       u"{\"ConfigType\":\"manual\",\"ProxyBypass\":\"*.corp\","
       u"\"UnshownValues\":{\"ProxyUrl\":\"REG_SZ of 18 bytes\"}}\n",
       u""},
      {"bypass of another type, over 520 bytes", {version(kVersion1),
        text(u"ConfigType", u"manual"), text(u"ProxyUrl", u"http://p"),
        text(u"ProxyBypass", textOfLength(300), kRegExpandSz)},
       u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"http://p\","
       u"\"UnshownValues\":{\"ProxyBypass\":\"REG_EXPAND_SZ of 602 bytes\"}}\n",
       u""},
      {"bypass over 520 bytes", {version(kVersion1), text(u"ConfigType", u"manual"),
        {u"ProxyUrl", kRegSz, {'a', 0, 0, 0, 'b', 0}}, text(u"ProxyBypass", textOfLength(261))},
       u"{\"ConfigType\":\"manual\",\"UnshownValues\":{\"ProxyUrl\":\"REG_SZ of 6 bytes\","
       u"\"ProxyBypass\":\"REG_SZ of 524 bytes\"}}\n",
       u""},
      {"script of another type", {version(kVersion1), text(u"ConfigType", u"auto"),
        {u"Autoscript", 99, {7}}},
       u"{\"ConfigType\":\"auto\",\"UnshownValues\":{\"Autoscript\":"
       u"\"registry type 99 of 1 byte\"}}\n",
       u""},
      {"terminators, or none, are no null inside", {version(kVersion1),
        text(u"ConfigType", u"manual"), {u"ProxyUrl", kRegSz, {'a', 0, 0, 0, 0, 0}},
        {u"ProxyBypass", kRegSz, {'b', 0}}},
       u"{\"ConfigType\":\"manual\",\"ProxyUrl\":\"a\",\"ProxyBypass\":\"b\"}\n", u""},
      // A URL that view cannot show fails it, and still leaves the line whole.
      {"manual without URL", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyBypass", u"*.corp")},
       u"{\"ConfigType\":\"manual\",\"ProxyBypass\":\"*.corp\"}\n",
       u"Error: Proxy URL not found\n"},
      {"URL of another type", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", u"http://u:PW@p", kRegExpandSz)},
       u"{\"ConfigType\":\"manual\",\"UnshownValues\":{\"ProxyUrl\":"
       u"\"REG_EXPAND_SZ of 28 bytes\"}}\n",
       u"Error: Proxy URL not found\n"},
      {"URL as a REG_MULTI_SZ (7)", {version(kVersion1), text(u"ConfigType", u"manual"),
        {u"ProxyUrl", 7, {'h', 0, 0, 0, 'p', 0, 0, 0, 0, 0}},
        text(u"ProxyBypass", u"<local>")},
       u"{\"ConfigType\":\"manual\",\"ProxyBypass\":\"<local>\","
       u"\"UnshownValues\":{\"ProxyUrl\":\"REG_MULTI_SZ of 10 bytes\"}}\n",
       u"Error: Proxy URL not found\n"},
      {"URL as a REG_DWORD", {version(kVersion1), text(u"ConfigType", u"manual"),
        {u"ProxyUrl", kRegDword, {1, 0, 0, 0}}},
       u"{\"ConfigType\":\"manual\",\"UnshownValues\":{\"ProxyUrl\":"
       u"\"REG_DWORD of 4 bytes\"}}\n",
       u"Error: Proxy URL not found\n"},
      {"URL of 2,000 units", {version(kVersion1), text(u"ConfigType", u"manual"),
        text(u"ProxyUrl", textOfLength(2000))},
       u"{\"ConfigType\":\"manual\",\"UnshownValues\":{\"ProxyUrl\":"
       u"\"REG_SZ of 4002 bytes\"}}\n",
       u"Error: Proxy URL not found\n"},
      {"unknown type", {version(kVersion1), text(u"ConfigType", u"view")}, u"",
       u"Error: Unknown proxy type\n"},
      {"version absent", {text(u"ConfigType", u"direct")}, u"",
       u"Fail to query proxy info in registry\n"},
  };
  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    plantAll(c.values);
    // With an unknown type or a missing version there is no JSON at all, so a program reading the
    // output gets either a whole line or nothing.
    showConfigJson();
    EXPECT_EQ(fake::output(), c.out);
    EXPECT_EQ(fake::errors(), c.err);
    expectClosedOnce();
  }
  // Without the key, the message is the same as in the plain view and the output stays empty, not
  // an empty JSON object.
  fake::reset();
  fake::setKeyPresent(false);
  showConfigJson();
  EXPECT_EQ(fake::output(), u"");
  EXPECT_EQ(fake::errors(), u"Error: Count not find proxy information in registry\n");
}

}  // namespace
}  // namespace kuvo
