/*
 * Runs a table of URLs through parseTargetUrl and checks, row by row, whether each is accepted
 * and, if so, which host, port and scheme come out. One table serves both outcomes: a null host
 * marks a URL that must be refused, and the row's port and https columns are then not read.
 */
#include "base/target_url.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace kuvo {
namespace {

using testing_support::narrow;

TEST(TargetUrlTest, WhatARequestCanBeMadeTo) {
  struct Case {
    const char16_t* url;
    const char16_t* host;  // null: refused
    unsigned port;
    bool https;
  };
  const Case cases[] = {
      {u"http://localhost:8080/x", u"localhost", 8080, false},
      {u"HTTPS://Kuvo.Example.net/", u"Kuvo.Example.net", 443, true},
      {u"http://h", u"h", 80, false},
      {u"http://u:p@h:81/a@b", u"h", 81, false},  // user information ends at the authority's last '@'
      {u"https://[::1]:8443/", u"::1", 8443, true},
      {u"http://[::1]/", u"::1", 80, false},
      {u"http://h?x", u"h", 80, false},
      {u"http://h:65535/a b", u"h", 65535, false},  // the path is the server's business
      {u"ftp://h/", nullptr, 0, false},
      {u"http://", nullptr, 0, false},
      {u"http:///x", nullptr, 0, false},
      {u"http://:80/", nullptr, 0, false},
      {u"http://u:p@/", nullptr, 0, false},
      {u"http://h:/", nullptr, 0, false},
      {u"http://h:0/", nullptr, 0, false},
      {u"http://localhost:65536/", nullptr, 0, false},
      {u"http://localhost:99999999999/", nullptr, 0, false},
      {u"http://h:8o/", nullptr, 0, false},
      {u"http://localhost:18080 /", nullptr, 0, false},
      {u"http://local host/", nullptr, 0, false},
      {u"http://local\thost/", nullptr, 0, false},
      {u"http://lo<c>al/", nullptr, 0, false},
      {u"http://h%41/", nullptr, 0, false},
      {u"http://[::1/", nullptr, 0, false},
      {u"http://[::1]x/", nullptr, 0, false},
      {u"http://[fe80::1 ]/", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.url));
    UrlParts parts = {};
    parts.port = 7;
    // A wrong verdict ends the whole test here, since the checks below would read parts that do
    // not belong to the row.
    ASSERT_EQ(parseTargetUrl(c.url, &parts), c.host != nullptr);
    if (c.host == nullptr) {
      EXPECT_EQ(parts.port, 7u) << "a refused URL leaves the parts alone";
      continue;
    }
    EXPECT_EQ(parts.https, c.https);
    // Wrapped in a string so that the units are compared, not two addresses.
    EXPECT_EQ(std::u16string(parts.host), c.host);
    EXPECT_EQ(parts.port, c.port);
  }
}

}  // namespace
}  // namespace kuvo
