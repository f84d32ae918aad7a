#include "base/password_mask.h"

namespace kuvo {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool isAsciiLetter(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

// A URI scheme: a letter, then letters, digits, '+', '-' or '.'.
bool continuesScheme(char16_t unit) {
  return isAsciiLetter(unit) || (unit >= u'0' && unit <= u'9') || unit == u'+' || unit == u'-' ||
         unit == u'.';
}

// Where the first authority of `text` begins.
size_t authorityStart(const char16_t* text) {
  if (text[0] == u'/' && text[1] == u'/') return 2;
  if (!isAsciiLetter(text[0])) return 0;
  size_t i = 1;
  while (continuesScheme(text[i])) ++i;
  if (text[i] == u':' && text[i + 1] == u'/' && text[i + 2] == u'/') return i + 3;
  if (text[i] == u'=') return i + 1;
  return 0;
}

class Output {
 public:
  Output(char16_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void put(char16_t unit) {
    if (length_ + 1 < capacity_) buffer_[length_++] = unit;
  }
  size_t finish() {
    if (capacity_ > 0) buffer_[length_] = u'\0';
    return length_;
  }

 private:
  char16_t* buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

// Calls `put` with each unit of the masked text, in order.
template <typename Put>
void forEachMaskedUnit(const char16_t* text, Put put) {
  size_t hiddenFrom = kNone;
  size_t lastAt = kNone;
  findUserInformation(text, &hiddenFrom, &lastAt);
  for (size_t i = 0; text[i] != u'\0'; ++i) {
    if (i == hiddenFrom) {
      put(u'*');
      put(u'*');
      put(u'*');
      i = lastAt;  // the '@' itself is kept
    }
    put(text[i]);
  }
}

}  // namespace

bool findUserInformation(const char16_t* text, size_t* from, size_t* to) {
  size_t lastAt = kNone;
  for (size_t i = 0; text[i] != u'\0'; ++i) {
    if (text[i] == u'@') lastAt = i;
  }
  if (lastAt == kNone) return false;
  *from = authorityStart(text);
  *to = lastAt;
  return true;
}

size_t maskUserInformation(const char16_t* text, char16_t* out, size_t capacity) {
  Output output(out, capacity);
  forEachMaskedUnit(text, [&output](char16_t unit) { output.put(unit); });
  return output.finish();
}

bool onlyHiddenPartDiffers(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  while (a[i] != u'\0' && a[i] == b[i]) ++i;
  if (a[i] == b[i]) return false;  // the same text
  char16_t maskedA[kMaskedCapacity];
  char16_t maskedB[kMaskedCapacity];
  const size_t lengthA = maskUserInformation(a, maskedA, kMaskedCapacity);
  const size_t lengthB = maskUserInformation(b, maskedB, kMaskedCapacity);
  if (lengthA != lengthB) return false;
  for (size_t j = 0; j < lengthA; ++j) {
    if (maskedA[j] != maskedB[j]) return false;
  }
  return true;
}

}  // namespace kuvo
