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

TEST(PasswordMaskTest, HidesEachEntrysUserInformationAndTheQuery) {
  struct Case {
    const char16_t* text;
    const char16_t* masked;
    bool ambiguous;
  };
  const Case cases[] = {
      // One entry: its user information, whatever it holds but an entry's end.
      {u"http://user:S3C,RET@host:8080", u"http://***@host:8080", false},
      {u"http://user:pw@proxy:8080", u"http://***@proxy:8080", false},
      {u"user:pw@proxy:3128", u"***@proxy:3128", false},
      {u"//user:S3CRET@host", u"//***@host", false},
      {u"HTTPS+x.y-z://u:p@host/path", u"HTTPS+x.y-z://***@host/path", false},
      {u"http=http://u:p@host:1", u"http=http://***@host:1", false},
      {u"http://user:@host", u"http://***@host", false},
      {u"http://user@proxy:8080", u"http://***@proxy:8080", false},
      {u"http://@host", u"http://***@host", false},
      {u"p\u00e4ss:w\u00f6rd@h\u00f6st", u"***@h\u00f6st", false},
      {u"1http://u:p@h", u"***", true},  // not a scheme: "1http:" and "//" user information
      // A list: the hosts, ports and schemes of the other entries show.
      {u"http=u:pw@a.example:80;https=b.example:443", u"http=***@a.example:80;https=b.example:443",
       false},
      {u"u:pw@h1:80 h2:80", u"***@h1:80 h2:80", false},
      // A query, wherever it is, to the end of the value.
      {u"https://pac.example/p.pac?key=T0K3N", u"https://pac.example/p.pac?***", false},
      {u"https://u:pw@pac.example/p.pac?key=T0K;EN x", u"https://***@pac.example/p.pac?***", false},
      {u"http://host/?", u"http://host/?***", false},
      // A fragment, which a token may be put in too, as a query is.
      {u"http://host/a#access_token=T0K3N", u"http://host/a#***", false},
      {u"https://u:pw@pac.example/p.pac#T0K3N", u"https://***@pac.example/p.pac#***", false},
      {u"http://host/a#frag?b=c", u"http://host/a#***", false},
      // Read more than one way: hidden whole.
      {u"http://user:S3C;RET@host:8080", u"***", true},   // "RET@host:8080" an entry of its own
      {u"http://user:S3C RET@host:8080", u"***", true},
      {u"http://user:S3C\tRET@host:8080", u"***", true},
      {u"u:S3c@r9t;w4x@127.0.0.1:8080", u"***", true},   // "r9t" a host, or the password
      {u"u:S3c;http=r9t@127.0.0.1:8080", u"***", true},
      {u"http=A;https=u:S3c4r9t@h:1", u"***", true},     // "A" a host, or the user
      {u"http=u:pw@a:80;https=u:pw@b:443", u"***", true},
      {u"u:pw@a:80;https=b:443", u"***@a:80;https=b:443", false},
      {u"http://us:er:p@ss@host", u"***", true},
      {u"http://user:S3C#RET@host", u"***", true},
      {u"http://user:S3C/RET@host", u"***", true},
      {u"http://user:S3C?RET@host", u"***", true},
      {u"https://pac.example/p.pac?mail=a@b", u"***", true},
      {u"http://proxy/a@b:c", u"***", true},
      {u"http:/user:S3CRET@host", u"***", true},
      {u"a:b@h1 c:d@h2,e:f@h3", u"***", true},
      // Neither '@' nor '?': nothing is hidden.
      {u"http://proxy:8080", u"http://proxy:8080", false},
      {u"*.corp;<local>", u"*.corp;<local>", false},
      {u"http=h1:80;https=h2:443", u"http=h1:80;https=h2:443", false},
      {u"", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    EXPECT_EQ(masked(c.text), c.masked);
    EXPECT_EQ(isAmbiguousUserInformation(c.text), c.ambiguous);
    EXPECT_EQ(maskHides(c.text), masked(c.text) != c.text);
  }
}

TEST(PasswordMaskTest, ReadsEntriesAsTheRouteDoes) {
  const char16_t* text = u" http=u:p@a:1;; https=//b:2\tc:3 ";
  struct Expected {
    const char16_t* entry;
    size_t named;
    const char16_t* authority;
    const char16_t* userInformation;  // null: none
  };
  const Expected expected[] = {
      {u"http=u:p@a:1", 5, u"u:p@a:1", u"u:p"},
      {u"https=//b:2", 6, u"b:2", nullptr},
      {u"c:3", 0, u"c:3", nullptr},
  };
  size_t position = 0;
  for (const Expected& e : expected) {
    SCOPED_TRACE(narrow(e.entry));
    ValueEntry entry = {};
    ASSERT_TRUE(readValueEntry(text, &position, &entry));
    const std::u16string all(text);
    EXPECT_EQ(all.substr(entry.begin, entry.end - entry.begin), e.entry);
    EXPECT_EQ(entry.named, e.named);
    EXPECT_EQ(all.substr(entry.authority, entry.end - entry.authority), e.authority);
    EXPECT_EQ(entry.hasUserInformation, e.userInformation != nullptr);
    if (e.userInformation != nullptr) {
      EXPECT_EQ(all.substr(entry.authority, entry.at - entry.authority), e.userInformation);
    }
  }
  ValueEntry untouched = {};
  untouched.begin = 99;
  EXPECT_FALSE(readValueEntry(text, &position, &untouched));
  EXPECT_EQ(untouched.begin, 99u);

  size_t from = 0;
  size_t to = 0;
  ASSERT_TRUE(findUserInformation(u"h0:8 u:p@h1", &from, &to));
  EXPECT_EQ(from, 5u);
  EXPECT_EQ(to, 8u);
  from = to = 7;
  EXPECT_FALSE(findUserInformation(u"http://h:1?a", &from, &to));
  EXPECT_EQ(from, 7u);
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
      {u"http://h/?a=1", u"http://h/?a=2", true},
      {u"u:a;b@h", u"u:c d@h", true},  // both hidden whole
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
  // The most a 260-unit value grows: an empty user information and an
  // empty query each become "***".
  const std::u16string longest = u"http://@" + std::u16string(251, u'h') + u"?";
  ASSERT_EQ(longest.size(), 260u);
  EXPECT_EQ(masked(longest), u"http://***@" + std::u16string(251, u'h') + u"?***");
  EXPECT_EQ(masked(longest).size() + 1, kMaskedCapacity);
}

}  // namespace
}  // namespace kuvo
