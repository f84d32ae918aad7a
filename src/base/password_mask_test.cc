#include "base/password_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace kuvo {
namespace {

TEST(PasswordMaskTest, PasswordsOfUserInformationAreMasked) {
  struct Case {
    const char16_t* text;
    const char16_t* masked;
  };
  const Case cases[] = {
      {u"http://user:pw@proxy:8080", u"http://user:***@proxy:8080"},
      {u"user:pw@proxy:3128", u"user:***@proxy:3128"},
      {u"http://user@proxy:8080", u"http://user@proxy:8080"},  // no password
      {u"http://proxy:8080", u"http://proxy:8080"},
      {u"http://proxy/a@b:c", u"http://proxy/a@b:c"},  // '@' in the path
      {u"http://proxy?u=a:b@c", u"http://proxy?u=a:b@c"},
      {u"http://proxy#a:b@c", u"http://proxy#a:b@c"},
      {u"http://us:er:p@ss@host", u"http://us:***@host"},  // the last '@', the first ':'
      {u"http://user:@host", u"http://user:***@host"},
      {u"https://u:p@h/p?q=1:2@x", u"https://u:***@h/p?q=1:2@x"},
      {u"http=u:p@h1:80;https=h2:443", u"http=u:***@h1:80;https=h2:443"},
      {u"a:b@h1 c:d@h2,e:f@h3", u"a:***@h1 c:***@h2,e:***@h3"},
      {u"*.corp;<local>", u"*.corp;<local>"},
      {u"", u""},
      {u"p\u00e4ss:w\u00f6rd@h\u00f6st", u"p\u00e4ss:***@h\u00f6st"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    char16_t out[kMaskedCapacity];
    const size_t length = maskUrlPasswords(c.text, out, kMaskedCapacity);
    EXPECT_EQ(std::u16string(out), c.masked);
    EXPECT_EQ(length, std::char_traits<char16_t>::length(c.masked));
  }
}

TEST(PasswordMaskTest, CutsToTheBuffer) {
  char16_t out[8];
  EXPECT_EQ(maskUrlPasswords(u"http://u:p@host", out, 8), 7u);
  EXPECT_EQ(std::u16string(out), u"http://");
  // The longest input grows by two units for each one-unit password.
  std::u16string text;
  while (text.size() + 6 <= 260) text += u"a:b@h;";
  char16_t big[kMaskedCapacity];
  EXPECT_EQ(maskUrlPasswords(text.c_str(), big, kMaskedCapacity), text.size() / 6 * 8);
}

}  // namespace
}  // namespace kuvo
