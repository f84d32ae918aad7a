#include "app/proxy_route.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace kuvo {
namespace {

using testing_support::narrow;

TEST(ProxyRouteTest, TargetUrls) {
  struct Case {
    const char16_t* url;
    const char16_t* host;
    unsigned port;
    bool valid;
    bool https;
  };
  const Case cases[] = {
      {u"http://localhost:8080/x", u"localhost", 8080, true, false},
      {u"HTTPS://Kuvo.Example.net/", u"Kuvo.Example.net", 443, true, true},
      {u"http://h", u"h", 80, true, false},
      {u"http://u:p@h:81/a@b", u"h", 81, true, false},  // user information ends at the authority's last '@'
      {u"https://[::1]:8443/", u"::1", 8443, true, true},
      {u"http://h?x", u"h", 80, true, false},
      {u"ftp://h/", u"", 0, false, false},
      {u"http://", u"", 0, false, false},
      {u"http://h:/", u"", 0, false, false},
      {u"http://h:0/", u"", 0, false, false},
      {u"http://h:65536/", u"", 0, false, false},
      {u"http://h:8o/", u"", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.url));
    UrlParts parts = {};
    ASSERT_EQ(parseTargetUrl(c.url, &parts), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(parts.https, c.https);
    EXPECT_EQ(std::u16string(parts.host), c.host);
    EXPECT_EQ(parts.port, c.port);
  }
}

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
      {u"HTTP://user:S3C;RET@proxy:8080/", false, u"proxy:8080", u"user", u"S3C;RET"},
      {u" http://u:a b@proxy:1 ", true, u"proxy:1", u"u", u"a b"},
      {u"http://svc:p@ss:w@proxy:1", false, u"proxy:1", u"svc", u"p@ss:w"},
      {u"http=h1:80;https=h2:443", false, u"h1:80", u"", u""},
      {u"http=h1:80;https=h2:443", true, u"h2:443", u"", u""},
      {u"http=h1:80", true, nullptr, nullptr, nullptr},  // WinHTTP goes directly
      {u"ftp=f:21 plain:1", false, u"plain:1", u"", u""},
      {u"https=u:pw@h2:2 ; http=h1:1", true, u"h2:2", u"u", u"pw"},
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
