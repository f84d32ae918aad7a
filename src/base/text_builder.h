// A line of UTF-16 text built in a caller's fixed buffer. An append that does
// not fit is dropped whole, and so is every later one: a line is cut short
// only at the end of a piece, never in the middle of it.
#ifndef KUVOPROXY_BASE_TEXT_BUILDER_H_
#define KUVOPROXY_BASE_TEXT_BUILDER_H_

#include <stddef.h>
#include <stdint.h>

namespace kuvo {

class TextBuilder {
 public:
  // `buffer` holds `capacity` units, the terminator included.
  TextBuilder(char16_t* buffer, size_t capacity);
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  void append(const char16_t* text);
  void appendAscii(const char* text);
  void appendNumber(uint32_t number);
  // `units` units of `text` between double quotes, as ASCII alone: quote
  // and backslash escaped, every unit outside 0x20-0x7E (a lone surrogate
  // too) written as \uXXXX. What it writes is a JSON string (RFC 8259).
  void appendQuoted(const char16_t* text, size_t units);
  // The same, with every lone surrogate written as \ufffd: a JSON string that
  // a parser that takes only well-formed Unicode reads too.
  void appendQuotedWellFormed(const char16_t* text, size_t units);

  const char16_t* text() const { return buffer_; }

 private:
  bool reserve(size_t units);
  void quote(const char16_t* text, size_t units, bool wellFormed);
  void put(char16_t unit) { buffer_[length_++] = unit; }

  char16_t* buffer_;
  size_t capacity_;
  size_t length_ = 0;
  bool complete_ = true;
};

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_TEXT_BUILDER_H_
