/*
 * Checks the bounded UTF-16 helpers and the UTF-8 conversions at the edges of their buffers: text
 * that just fits, text one unit too long, and characters that may not be split. The utf8 helper
 * joins the chunks that encodeUtf8 hands out, so that its tests can compare whole strings.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kuvo {
namespace {

TEST(BoundedLengthTest, StopsAtTheBound) {
  EXPECT_EQ(boundedLength(u"", 260), 0u);
  EXPECT_EQ(boundedLength(u"abc", 260), 3u);
  EXPECT_EQ(boundedLength(u"abcdef", 4), 4u);
}

TEST(BoundedCopyTest, TerminatesAndReportsTruncation) {
  // Filled with x so that the terminator after abc can only come from the copy: three units and
  // the terminator take all four places.
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_TRUE(boundedCopy(buffer, 4, u"abc"));
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_FALSE(boundedCopy(buffer, 4, u"abcd"));
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_FALSE(boundedCopy(buffer, 0, u"a"));
}

TEST(BoundedAppendTest, AppendsWithinTheBuffer) {
  char16_t buffer[8] = u"ab";
  EXPECT_TRUE(boundedAppend(buffer, 8, u"cd"));
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  // abcd leaves room for three units before the terminator, so efg goes in and h is dropped.
  EXPECT_FALSE(boundedAppend(buffer, 8, u"efgh"));
  EXPECT_EQ(std::u16string(buffer), u"abcdefg");
  char16_t unterminated[2] = {u'a', u'b'};
  EXPECT_FALSE(boundedAppend(unterminated, 2, u"c"));
}

TEST(MatchesWordPrefixTest, AsciiCaseOnly) {
  struct Case {
    const char16_t* text;
    const char16_t* word;
    bool matches;
  };
  // 0x40 and 0x60 are 0x20 apart, as A and a are, so a fold that merely flips that bit would match
  // them.
  const Case cases[] = {
      {u"-b", u"-bypass", true},        {u"-BYPASS", u"-bypass", true},
      {u"-bypassx", u"-bypass", false}, {u"", u"-bypass", false},
      {u"b", u"-bypass", false},        {u"\u00c9", u"\u00e9", false},  // no case beyond ASCII
      {u"@", u"`", false},              {u"[", u"{", false},  // neighbours of A-Z fold to nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(matchesWordPrefix(c.text, c.word), c.matches);
  }
}

std::string utf8(const std::u16string& text, size_t capacity = 64) {
  std::string out;
  size_t done = 0;
  while (done < text.size()) {
    char buffer[64];
    size_t consumed = 0;
    // The loop ends only if each call consumes at least one unit, so capacity must hold the
    // longest character in the text; it may not exceed the 64 bytes of buffer.
    const size_t bytes = encodeUtf8(text.data() + done, text.size() - done, &consumed, buffer,
                                    capacity);
    out.append(buffer, bytes);
    done += consumed;
  }
  return out;
}

TEST(EncodeUtf8Test, EncodesEveryRange) {
  EXPECT_EQ(utf8(u"a\u00fc\u20ac\U0001F600"), "a\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80");
  // Unpaired surrogates, alone, reversed or at the end, become U+FFFD.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xDE00, 0xD83D};
  // The literal is cut before b because b is a hex digit and would otherwise be read into the
  // escape ahead of it.
  EXPECT_EQ(utf8(std::u16string(lone, 6)),
            "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(EncodeUtf8Test, NeverSplitsACharacterAcrossChunks) {
  // With room for 5 bytes, "a" and the 4-byte character do fit; the next one waits.
  EXPECT_EQ(utf8(u"a\U0001F600\U0001F600", 5), "a\xf0\x9f\x98\x80\xf0\x9f\x98\x80");
  char buffer[4];
  size_t consumed = 99;
  // The second euro sign needs three more bytes and only one is left, so one unit is consumed and
  // that byte stays unused.
  EXPECT_EQ(encodeUtf8(u"\u20ac\u20ac", 2, &consumed, buffer, 4), 3u);
  EXPECT_EQ(consumed, 1u);
}

TEST(WidenFirstLineTest, StopsAtTheLineBreakOrTheBuffer) {
  char16_t out[6];
  EXPECT_EQ(widenFirstLine("Error: x\nmore", out, 6), 5u);  // cut to fit, terminated
  EXPECT_EQ(std::u16string(out), u"Error");
  EXPECT_EQ(widenFirstLine("ab\n", out, 6), 2u);
  EXPECT_EQ(std::u16string(out), u"ab");
  EXPECT_EQ(widenFirstLine("", out, 6), 0u);
  EXPECT_EQ(out[0], u'\0');
}

}  // namespace
}  // namespace kuvo
