#include "base/password_mask.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace kuvo {
namespace {

using testing_support::narrow;

std::u16string masked(const std::u16string& text) {
  char16_t out[kMaskedCapacity];
  const size_t length = maskUserInformation(text.c_str(), out, kMaskedCapacity);
  EXPECT_EQ(length, std::char_traits<char16_t>::length(out));
  return out;
}

TEST(PasswordMaskTest, HidesEverythingUpToTheLastAt) {
  struct Case {
    const char16_t* text;
    const char16_t* masked;
  };
  const Case cases[] = {
      // Separators, '/', '?' and '#' inside a password hide nothing of it.
      {u"http://user:S3C;RET@host:8080", u"http://***@host:8080"},
      {u"http://user:S3C,RET@host:8080", u"http://***@host:8080"},
      {u"http://user:S3C RET@host:8080", u"http://***@host:8080"},
      {u"http://user:S3C\tRET@host:8080", u"http://***@host:8080"},
      {u"http://user:S3C#RET@host", u"http://***@host"},
      {u"http://user:S3C/RET@host", u"http://***@host"},
      {u"http://user:S3C?RET@host", u"http://***@host"},
      {u"http=user:S3C;RET@host:1;https=host2:2", u"http=***@host:1;https=host2:2"},
      {u"//user:S3CRET@host", u"//***@host"},
      {u"http:/user:S3CRET@host", u"***@host"},
      {u"user:S3CRET@host", u"***@host"},
      {u"HTTPS+x.y-z://u:p@host/path", u"HTTPS+x.y-z://***@host/path"},
      // What was masked before stays hidden; a list loses its earlier entries.
      {u"http://user:pw@proxy:8080", u"http://***@proxy:8080"},
      {u"user:pw@proxy:3128", u"***@proxy:3128"},
      {u"http://us:er:p@ss@host", u"http://***@host"},
      {u"http://user:@host", u"http://***@host"},
      {u"http://user@proxy:8080", u"http://***@proxy:8080"},
      {u"http://@host", u"http://***@host"},
      {u"a:b@h1 c:d@h2,e:f@h3", u"***@h3"},
      {u"http://proxy/a@b:c", u"http://***@b:c"},
      {u"p\u00e4ss:w\u00f6rd@h\u00f6st", u"***@h\u00f6st"},
      {u"1http://u:p@h", u"***@h"},  // not a scheme: from the start
      // Without '@' nothing is hidden.
      {u"http://proxy:8080", u"http://proxy:8080"},
      {u"*.corp;<local>", u"*.corp;<local>"},
      {u"http=h1:80;https=h2:443", u"http=h1:80;https=h2:443"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    EXPECT_EQ(masked(c.text), c.masked);
  }
}

TEST(PasswordMaskTest, TellsAChangeThatOnlyTheHiddenPartMakes) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool onlyHidden;
  };
  const Case cases[] = {
      {u"http://u:old@host:1", u"http://u:new@host:1", true},
      {u"http://u:pw@host:1", u"http://u:pw@host:1", false},  // the same
      {u"http://u:pw@host:1", u"http://u:pw@host:2", false},  // shows
      {u"http://host:1", u"http://u:pw@host:1", false},       // "***@" shows
      {u"", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.a) + " / " + narrow(c.b));
    EXPECT_EQ(onlyHiddenPartDiffers(c.a, c.b), c.onlyHidden);
    EXPECT_EQ(onlyHiddenPartDiffers(c.b, c.a), c.onlyHidden);
  }
}

TEST(PasswordMaskTest, CutsToTheBufferAndFitsTheLongestValue) {
  char16_t out[8];
  EXPECT_EQ(maskUserInformation(u"http://u:p@host", out, 8), 7u);
  EXPECT_EQ(std::u16string(out), u"http://");
  // The most a 260-unit value grows: an empty hidden part becomes "***".
  const std::u16string longest = u"http://@" + std::u16string(252, u'h');
  ASSERT_EQ(longest.size(), 260u);
  EXPECT_EQ(masked(longest), u"http://***@" + std::u16string(252, u'h'));
}

}  // namespace
}  // namespace kuvo
