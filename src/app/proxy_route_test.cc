#include "app/proxy_route.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace kuvo {
namespace {

using testing_support::narrow;

TEST(ProxyRouteTest, TheEntryForTheScheme) {
  struct Case {
    const char16_t* list;
    bool https;
    const char16_t* hostPort;  // null: no entry serves it
    const char16_t* user;
    const char16_t* password;
  };
  const Case cases[] = {
      {u"http://proxy:8080", false, u"proxy:8080", u"", u""},
      {u"http://proxy:8080/", true, u"proxy:8080", u"", u""},  // one proxy for every scheme
      {u"proxy:3128", true, u"proxy:3128", u"", u""},
      {u"HTTP://user:S3C%3BRET@proxy:8080/", false, u"proxy:8080", u"user", u"S3C;RET"},
      {u" http://u:a%20b@proxy:1 ", true, u"proxy:1", u"u", u"a b"},
      {u"http://u:100%25%zz%00@proxy:1", true, u"proxy:1", u"u", u"100%%zz%00"},
      {u"http://svc:p@ss:w@proxy:1", false, u"proxy:1", u"svc", u"p@ss:w"},
      {u"http=h1:80;https=h2:443", false, u"h1:80", u"", u""},
      {u"http=h1:80;https=h2:443", true, u"h2:443", u"", u""},
      {u"http=h1:80", true, nullptr, nullptr, nullptr},  // WinHTTP goes directly
      {u"ftp=f:21 plain:1", false, u"plain:1", u"", u""},
      {u"https=u:pw@h2:2 ; http=h1:1", true, u"h2:2", u"u", u"pw"},
      // WinHTTP's reading: every ';' and blank ends an entry, and each
      // entry's user information is its own.
      {u"https=127.0.0.1:1;http=svc:PW@127.0.0.1:2", false, u"127.0.0.1:2", u"svc", u"PW"},
      {u"https=127.0.0.1:1;http=svc:PW@127.0.0.1:2", true, u"127.0.0.1:1", u"", u""},
      {u"h1:1;https=u:p@h2:2", false, u"h1:1", u"", u""},
      {u"u:S3C;RET@127.0.0.1:18084", false, u"u:S3C", u"", u""},
      {u"socks=s:1080", false, nullptr, nullptr, nullptr},
      {u"", false, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.list) + (c.https ? " https" : " http"));
    ProxyEntry entry = {};
    ASSERT_EQ(chooseProxyEntry(c.list, c.https, &entry), c.hostPort != nullptr);
    if (c.hostPort == nullptr) continue;
    EXPECT_EQ(std::u16string(entry.hostPort), c.hostPort);
    EXPECT_EQ(std::u16string(entry.user), c.user);
    EXPECT_EQ(std::u16string(entry.password), c.password);
    EXPECT_EQ(entry.hasCredentials, c.user[0] != u'\0');
  }
}

// A value whose user information WinHTTP's reading would cut cannot say
// what the service does.
TEST(ProxyRouteTest, UserInformationThatWinHttpWouldCut) {
  struct Case {
    const char16_t* list;
    bool splits;
  };
  const Case cases[] = {
      {u"u:S3C;RET@127.0.0.1:18084", true},
      {u"u:S3C RET@h:1", true},
      {u"u:S3C\tRET@h:1", true},
      {u"http://u:S3C;RET@h:1", true},
      {u"http=u:S3C;RET@h:1", true},
      {u"u:8461;5923@127.0.0.1:1", true},  // digits alone, still cut
      {u"u:a;b;c@h", true},
      {u"https=127.0.0.1:1;http=svc:PW@127.0.0.1:2", false},
      {u"http=u:p@h:1 https=u:q@h:2", false},
      {u"http://u:S3C%3BRET@h:1", false},
      {u"http://svc:p@ss@proxy:1", false},
      {u"p1:80;p2:81", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.list));
    EXPECT_EQ(splitsUserInformation(c.list), c.splits);
  }
}

TEST(ProxyRouteTest, BypassRules) {
  struct Case {
    const char16_t* list;
    const char16_t* url;
    bool bypassed;
  };
  const Case cases[] = {
      {u"<local>", u"http://localhost:1/", true},
      {u"<local>", u"http://kuvo.example.net/", false},
      {u"*.corp;<local>", u"http://a.b.CORP/", true},
      {u"*.corp", u"http://corp/", false},
      {u"localhost", u"http://LocalHost:8080/", true},
      {u"local*", u"http://localhost/", true},
      {u"*calhost", u"http://localhost/", true},
      {u"l*h*t", u"http://localhost/", true},
      {u"localhost:8080", u"http://localhost:8080/", true},
      {u"localhost:8080", u"http://localhost:8081/", false},
      {u"http://localhost", u"http://localhost/", true},
      {u"10.*", u"http://10.1.2.3/", true},
      {u"a b\tc", u"http://c/", true},
      {u"", u"http://localhost/", false},
      {u"*", u"https://anything.example/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.list) + " " + narrow(c.url));
    UrlParts url = {};
    ASSERT_TRUE(parseTargetUrl(c.url, &url));
    EXPECT_EQ(bypassesProxy(c.list, url), c.bypassed);
  }
}

}  // namespace
}  // namespace kuvo
