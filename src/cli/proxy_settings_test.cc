/*
 * Pins both directions of the proxy type table to literal codes, so a constant whose value changes
 * fails here.
 */
#include "cli/proxy_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace kuvo {
namespace {

TEST(ProxyTypeNameTest, WordsAndUnknownCodes) {
  struct Case {
    ProxyType type;
    const char16_t* word;
  };
  // The last three codes have no row; 3 is there because 1 and 2 do not combine.
  const Case cases[] = {
      {16, u"direct"}, {8, u"default"}, {1, u"manual"}, {4, u"auto"},
      {2, u"auto"},    {32, u"none"},   {64, u"useie"}, {128, u"view"},
      {0, u"UNKOWN PROXY TYPE"}, {-1, u"UNKOWN PROXY TYPE"}, {3, u"UNKOWN PROXY TYPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(std::u16string(proxyTypeName(c.type)), c.word);
  }
}

TEST(ProxyTypeFromNameTest, PrefixesInTableOrder) {
  struct Case {
    const char16_t* name;
    ProxyType type;
  };
  // `d` fits two rows and takes the earlier, 16, while `de` fits only `default`, 8. A name longer
  // than its word matches nothing.
  const Case cases[] = {
      {u"d", 16},      {u"di", 16},   {u"direct", 16}, {u"de", 8},     {u"DeFaUlT", 8},
      {u"m", 1},       {u"MANUAL", 1}, {u"a", 4},      {u"auto", 4},   {u"n", 32},
      {u"u", 64},      {u"useie", 64}, {u"v", 128},    {u"view", 128}, {u"", -1},
      {u"manuals", -1}, {u"x", -1},    {u"auto\u00e9", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(proxyTypeFromName(c.name), c.type);
  }
}

}  // namespace
}  // namespace kuvo
