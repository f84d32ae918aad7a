// UTF-16 text helpers over fixed, caller-owned buffers. Nothing here allocates.
#ifndef KUVOPROXY_BASE_TEXT_H_
#define KUVOPROXY_BASE_TEXT_H_

#include <stddef.h>

namespace kuvo {

// Number of units before the terminator, at most `bound`: a result of `bound`
// stands for a text of `bound` units or more.
size_t boundedLength(const char16_t* text, size_t bound);

// Copies `source` into `destination`, which holds `capacity` units, always
// terminating it. Returns false when `source` did not fit and was cut short.
bool boundedCopy(char16_t* destination, size_t capacity, const char16_t* source);

// Appends `source` to the terminated text in `destination` (capacity in units
// for the whole buffer). Returns false when the result was cut short.
bool boundedAppend(char16_t* destination, size_t capacity, const char16_t* source);

// True when `text` is a non-empty prefix of `word` (the whole word included),
// comparing only the ASCII letters A-Z without regard to case; every other
// unit is compared by value. No locale takes part.
bool matchesWordPrefix(const char16_t* text, const char16_t* word);

// Copies the narrow (ASCII) `text` up to its first line break into `out`,
// which holds `capacity` units, as UTF-16, cut to fit and always terminated.
// Returns the units written. A message keeps its words and loses its "\n"
// where it goes into a log or a JSON member.
size_t widenFirstLine(const char* text, char16_t* out, size_t capacity);

// Encodes UTF-16 as UTF-8 into `out` (capacity `outCapacity` bytes, which
// must be at least 4) as far as it fits, never splitting a character.
// An unpaired surrogate becomes U+FFFD. Sets `*consumed` to the number of
// input units taken and returns the number of bytes written.
size_t encodeUtf8(const char16_t* text, size_t length, size_t* consumed, char* out,
                  size_t outCapacity);

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_TEXT_H_
