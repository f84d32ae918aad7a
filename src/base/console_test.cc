/*
 * Checks the printing functions against a fake platform that collects what each stream receives
 * and can be told to fail writes. The cases cover formatting, the message count, the failure count
 * and long text.
 */
#include "base/console.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace kuvo {
namespace {

class ConsoleTest : public testing_support::FakeMachineTest {};

TEST_F(ConsoleTest, WritesTextUnchangedWithoutAddingLineBreaks) {
  printOut("plain");
  printOut(u" %s|%s.\n", u"\u00fc\U0001F600");
  printTo(Stream::kErr, u"100% %d %s", u"x");
  printTo(Stream::kOut, "%s stays");
  EXPECT_EQ(fake::output(), u"plain \u00fc\U0001F600|\u00fc\U0001F600.\n%s stays");
  EXPECT_EQ(fake::errors(), u"100% %d x");
}

TEST_F(ConsoleTest, CountsMessagesToStandardErrorOnly) {
  // The counters are never reset, so the tests compare with a starting value.
  const unsigned before = errorMessageCount();
  printOut("out");
  printOut(u"%s", u"out");
  EXPECT_EQ(errorMessageCount(), before);
  printTo(Stream::kErr, "err");
  printTo(Stream::kErr, u"%s", u"err");
  EXPECT_EQ(errorMessageCount(), before + 2);
}

TEST_F(ConsoleTest, CountsFailedWritesButNotEmptyOnes) {
  const unsigned before = outputFailureCount();
  fake::failWrites(Stream::kOut);
  printOut(u"%s", u"");
  EXPECT_EQ(outputFailureCount(), before) << "nothing to write is no failure";
  printOut("lost");
  printTo(Stream::kErr, "kept");
  EXPECT_EQ(outputFailureCount(), before + 1);
  EXPECT_EQ(fake::errors(), u"kept");
}

TEST_F(ConsoleTest, LongNarrowTextIsWrittenWhole) {
  // Longer than the 128-unit widening buffer and no multiple of it: seven full pieces, then one of
  // 104.
  const std::string text(1000, 'n');
  printOut(text.c_str());
  EXPECT_EQ(fake::output(), std::u16string(1000, u'n'));
}

}  // namespace
}  // namespace kuvo
