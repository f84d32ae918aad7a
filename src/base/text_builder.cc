/*
 * Builds one terminated line piece by piece. Each append first works out how many units its piece
 * takes, asks reserve for them, and only then writes, without further checks, and renews the
 * terminator. The first refusal clears complete_, which nothing sets again, so later pieces are
 * dropped even if they would fit.
 */
#include "base/text_builder.h"

#include <string.h>

#include "base/text.h"

namespace kuvo {

TextBuilder::TextBuilder(char16_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
  if (capacity_ > 0) buffer_[0] = u'\0';
}

bool TextBuilder::reserve(size_t units) {
  // Zero capacity is ruled out first because capacity_ - 1 would wrap around. The 1 is the
  // terminator: with capacity 8 and length 5, two more units fit and three do not.
  if (complete_ && capacity_ > 0 && units <= capacity_ - 1 - length_) return true;
  complete_ = false;
  return false;
}

void TextBuilder::append(const char16_t* text) {
  const size_t count = boundedLength(text, static_cast<size_t>(-1));
  if (!reserve(count)) return;
  memcpy(buffer_ + length_, text, count * sizeof(char16_t));
  length_ += count;
  buffer_[length_] = u'\0';
}

void TextBuilder::appendAscii(const char* text) {
  const size_t count = strlen(text);
  if (!reserve(count)) return;
  for (size_t i = 0; i < count; ++i) put(static_cast<unsigned char>(text[i]));
  buffer_[length_] = u'\0';
}

void TextBuilder::appendNumber(uint32_t number) {
  char digits[11];
  size_t count = 0;
  // Runs at least once, so 0 gives "0". The digits come out lowest first, 405 as 5, 0, 4, and are
  // written backwards; the largest number has ten.
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  if (!reserve(count)) return;
  while (count > 0) put(static_cast<unsigned char>(digits[--count]));
  buffer_[length_] = u'\0';
}

namespace {

// Whether unit `i` of `text` is a surrogate that no neighbour pairs with.
bool loneSurrogateAt(const char16_t* text, size_t units, size_t i) {
  const auto high = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto low = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  if (high(text[i])) return i + 1 >= units || !low(text[i + 1]);
  if (low(text[i])) return i == 0 || !high(text[i - 1]);
  return false;
}

}  // namespace

void TextBuilder::appendQuoted(const char16_t* text, size_t units) { quote(text, units, false); }

void TextBuilder::appendQuotedWellFormed(const char16_t* text, size_t units) {
  quote(text, units, true);
}

void TextBuilder::quote(const char16_t* text, size_t units, bool wellFormed) {
  size_t needed = 2;
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit = text[i];
    // Must agree with the writing loop below, which relies on this count. The three units a, " and
    // U+00F6 need 1 + 2 + 6, and 11 with the outer quotes.
    needed += unit == u'"' || unit == u'\\' ? 2 : (unit >= 0x20 && unit <= 0x7E) ? 1 : 6;
  }
  if (!reserve(needed)) return;
  static constexpr char kHex[] = "0123456789abcdef";
  put(u'"');
  for (size_t i = 0; i < units; ++i) {
    char16_t unit = text[i];
    if (unit == u'"' || unit == u'\\') {
      put(u'\\');
      put(unit);
    } else if (unit >= 0x20 && unit <= 0x7E) {
      put(unit);
    } else {
      // The replacement is written in six units too, so the count above holds. Neighbours are
      // looked up in `text`, which stays unchanged.
      if (wellFormed && loneSurrogateAt(text, units, i)) unit = 0xFFFD;
      put(u'\\');
      put(u'u');
      for (int shift = 12; shift >= 0; shift -= 4) put(static_cast<char16_t>(kHex[(unit >> shift) & 0xF]));
    }
  }
  put(u'"');
  buffer_[length_] = u'\0';
}

}  // namespace kuvo
