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
    EXPECT_TRUE(entry.credentialsReadable);
  }
}

// Percent-encoded credentials are bytes, read as UTF-8; what is not UTF-8
// cannot be sent as the writer meant.
TEST(ProxyRouteTest, CredentialsDecodedAsUtf8) {
  struct Case {
    const char16_t* list;
    const char16_t* user;
    const char16_t* password;  // null: not readable
  };
  const Case cases[] = {
      {u"http://u:p%C3%A4ss@h:1", u"u", u"p\u00e4ss"},
      {u"http://u:%e2%82%ac%F0%9F%98%80@h:1", u"u", u"\u20ac\U0001F600"},
      {u"http://u:a%09b%7e@h:1", u"u", u"a\tb~"},
      {u"http://%C3%A4:p@h:1", u"\u00e4", u"p"},
      {u"http://u:p\u00e4ss@h:1", u"u", u"p\u00e4ss"},  // typed as it is
      {u"http://u:100%25%zz%@h:1", u"u", u"100%%zz%"},
      {u"http://:pw@h:1", u"", u"pw"},
      {u"http://u:%C3@h:1", u"u", nullptr},      // a sequence cut short
      {u"http://u:%C3%28@h:1", u"u", nullptr},   // not a continuation
      {u"http://u:%C0%80@h:1", u"u", nullptr},   // an overlong form
      {u"http://u:%ED%A0%80@h:1", u"u", nullptr},  // a surrogate
      {u"http://u:%FF@h:1", u"u", nullptr},
      {u"http://u:a%00b@h:1", u"u", nullptr},    // a null would end it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.list));
    ProxyEntry entry = {};
    ASSERT_TRUE(chooseProxyEntry(c.list, false, &entry));
    EXPECT_EQ(std::u16string(entry.hostPort), u"h:1");
    EXPECT_TRUE(entry.hasCredentials);
    EXPECT_EQ(entry.credentialsReadable, c.password != nullptr);
    if (c.password == nullptr) continue;
    EXPECT_EQ(std::u16string(entry.user), c.user);
    EXPECT_EQ(std::u16string(entry.password), c.password);
  }
  ProxyEntry entry = {};
  ASSERT_TRUE(chooseProxyEntry(u"http://@h:1", false, &entry));
  EXPECT_FALSE(entry.hasCredentials) << "neither a user nor a password";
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
