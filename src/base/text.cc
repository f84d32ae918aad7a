/*
 * Measures, copies, compares and converts text within sizes that the callers pass in, keeping no
 * state between calls. boundedAppend finds the end of the present text with boundedLength and
 * leaves the rest to boundedCopy. matchesWordPrefix folds ASCII case unit by unit, while
 * encodeUtf8 and widenFirstLine convert between UTF-16 and bytes.
 */
#include "base/text.h"

namespace kuvo {

size_t boundedLength(const char16_t* text, size_t bound) {
  size_t length = 0;
  while (length < bound && text[length] != u'\0') ++length;
  return length;
}

bool boundedCopy(char16_t* destination, size_t capacity, const char16_t* source) {
  if (capacity == 0) return false;
  size_t i = 0;
  // Stops one unit short to keep room for the terminator: with capacity 4, "abcd" becomes "abc",
  // and the unit left at source[3] makes the result false.
  for (; i + 1 < capacity && source[i] != u'\0'; ++i) destination[i] = source[i];
  destination[i] = u'\0';
  return source[i] == u'\0';
}

bool boundedAppend(char16_t* destination, size_t capacity, const char16_t* source) {
  const size_t used = boundedLength(destination, capacity);
  if (used == capacity) return false;  // not terminated within its buffer
  return boundedCopy(destination + used, capacity - used, source);
}

namespace {

char16_t foldAsciiCase(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

}  // namespace

bool matchesWordPrefix(const char16_t* text, const char16_t* word) {
  // The loop below would accept an empty text as a prefix of any word.
  if (text[0] == u'\0') return false;
  for (size_t i = 0; text[i] != u'\0'; ++i) {
    // The word's terminator takes part: a text that runs past the word differs there.
    if (foldAsciiCase(text[i]) != foldAsciiCase(word[i])) return false;
  }
  return true;
}

size_t encodeUtf8(const char16_t* text, size_t length, size_t* consumed, char* out,
                  size_t outCapacity) {
  size_t in = 0;
  size_t written = 0;
  while (in < length) {
    char32_t codePoint = text[in];
    size_t units = 1;
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF && in + 1 < length &&
        text[in + 1] >= 0xDC00 && text[in + 1] <= 0xDFFF) {
      // D83D DE00, for example: 0x3D << 10 is 0xF400, and with 0x200 and 0x10000 that makes
      // U+1F600.
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[in + 1] - 0xDC00);
      units = 2;
    } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
      // A high surrogate in the last unit of `length` ends here too, so a caller that passes text
      // in pieces must not cut between the halves of a pair.
      codePoint = 0xFFFD;
    }
    unsigned char bytes[4];
    size_t count = 0;
    if (codePoint < 0x80) {
      bytes[0] = static_cast<unsigned char>(codePoint);
      count = 1;
    } else if (codePoint < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      count = 2;
    } else if (codePoint < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      count = 4;
    }
    // Checked before a byte is stored and before `in` moves, so a character that does not fit
    // stays unconsumed and can begin the next call.
    if (written + count > outCapacity) break;
    for (size_t i = 0; i < count; ++i) out[written++] = static_cast<char>(bytes[i]);
    in += units;
  }
  *consumed = in;
  return written;
}

size_t widenFirstLine(const char* text, char16_t* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t length = 0;
  for (const char* at = text; *at != '\0' && *at != '\n' && length + 1 < capacity; ++at) {
    // Through unsigned char, because plain char may be signed and a byte from 0x80 up would then
    // widen to 0xFF80 or more.
    out[length++] = static_cast<unsigned char>(*at);
  }
  out[length] = u'\0';
  return length;
}

}  // namespace kuvo
