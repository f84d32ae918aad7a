#include "base/resolver_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kuvo {
namespace {

constexpr uint32_t kHttps = 2;
constexpr uint32_t kSocks = 4;

TEST(ResolverAnswerTest, TheEntryARequestGoesThrough) {
  struct Case {
    const char* name;
    std::vector<ResolverEntry> entries;
    const char16_t* proxy;  // null: directly
  };
  const Case cases[] = {
      {"one HTTP proxy", {{u"proxy.corp", kResolverSchemeHttp, 8080, true, false}}, u"proxy.corp:8080"},
      {"no entries", {}, nullptr},
      {"direct first", {{nullptr, 0, 0, false, false}, {u"p", 1, 80, true, false}}, nullptr},
      {"a bypass", {{u"p", kResolverSchemeHttp, 80, true, true}}, nullptr},
      {"SOCKS, then HTTP",
       {{u"socks.corp", kSocks, 1080, true, false}, {u"p", kResolverSchemeHttp, 3128, true, false}},
       u"p:3128"},
      {"an HTTPS proxy, then HTTP",
       {{u"tls.corp", kHttps, 443, true, false}, {u"p", kResolverSchemeHttp, 80, true, false}},
       u"p:80"},
      {"SOCKS alone", {{u"socks.corp", kSocks, 1080, true, false}}, nullptr},
      {"SOCKS, then direct", {{u"s", kSocks, 1, true, false}, {nullptr, 0, 0, false, false}}, nullptr},
      {"IPv6", {{u"fd00::1", kResolverSchemeHttp, 3128, true, false}}, u"[fd00::1]:3128"},
      {"IPv6 in brackets", {{u"[::1]", kResolverSchemeHttp, 80, true, false}}, u"[::1]:80"},
      {"no port", {{u"p", kResolverSchemeHttp, 0, true, false}}, u"p"},
      {"no host", {{nullptr, kResolverSchemeHttp, 80, true, false}, {u"q", 1, 1, true, false}}, u"q:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char16_t proxy[64] = u"untouched";
    bool direct = false;
    readResolverAnswer(c.entries.data(), c.entries.size(), proxy, 64, &direct);
    EXPECT_EQ(direct, c.proxy == nullptr);
    EXPECT_EQ(std::u16string(proxy), c.proxy == nullptr ? u"" : c.proxy);
  }
}

}  // namespace
}  // namespace kuvo
