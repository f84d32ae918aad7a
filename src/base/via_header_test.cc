/*
 * Runs a table of Via values through viaNamesAHop: the first rows name a hop in the different
 * forms the parser accepts, and the others leave out or spoil one part.
 */
#include "base/via_header.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace kuvo {
namespace {

TEST(ViaHeaderTest, OnlyAnElementThatNamesAHopShowsForwarding) {
  struct Case {
    const char16_t* value;
    bool hop;
  };
  const Case cases[] = {
      {u"1.1 kuvotest (tinyproxy/1.11.1)", true},
      {u"HTTP/1.1 proxy.corp:3128", true},
      {u"1.0 fred, 1.1 p.example.net", true},
      {u" , 1.1 [::1]:3128", true},
      {u"1.1\tgw", true},
      {u"", false},
      {u"   ", false},
      {u"1.1", false},           // nobody it was received by
      {u"1.1 ", false},
      {u"1.1 (a comment alone)", false},
      {u"HTTP/ proxy", false},   // no version
      {u"/1.1 proxy", false},
      {u"1.1,proxy", false},
      {u"1.1 pr\u00f6xy", false},  // not a host or a token
      {u"\u202e1.1 proxy", false},
  };
  for (const Case& c : cases) {
    // Puts the value into a failure's message, which would otherwise show just two booleans; the
    // loop goes on after a mismatch.
    SCOPED_TRACE(testing_support::narrow(c.value));
    EXPECT_EQ(viaNamesAHop(c.value), c.hop);
  }
}

}  // namespace
}  // namespace kuvo
