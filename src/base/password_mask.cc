#include "base/password_mask.h"

namespace kuvo {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool separates(char16_t unit) {
  return unit == u';' || unit == u',' || unit == u' ' || unit == u'\t' || unit == u'\r' ||
         unit == u'\n';
}

bool endsAuthority(char16_t unit) { return unit == u'/' || unit == u'?' || unit == u'#'; }

class Output {
 public:
  Output(char16_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void put(char16_t unit) {
    if (length_ + 1 < capacity_) buffer_[length_++] = unit;
  }
  void copy(const char16_t* text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) put(text[i]);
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

// Where the password of the URL in [begin, end) begins and ends ('@'), or
// kNone when it has none.
void findPassword(const char16_t* text, size_t begin, size_t end, size_t* colon, size_t* at) {
  *colon = kNone;
  *at = kNone;
  size_t authority = begin;
  for (size_t i = begin; i < end && !endsAuthority(text[i]); ++i) {
    if (text[i] == u':' && i + 2 < end && text[i + 1] == u'/' && text[i + 2] == u'/') {
      authority = i + 3;
      break;
    }
  }
  size_t authorityEnd = authority;
  while (authorityEnd < end && !endsAuthority(text[authorityEnd])) ++authorityEnd;
  for (size_t i = authority; i < authorityEnd; ++i) {
    if (text[i] == u'@') *at = i;
  }
  if (*at == kNone) return;
  for (size_t i = authority; i < *at; ++i) {
    if (text[i] == u':') {
      *colon = i;
      return;
    }
  }
  *at = kNone;
}

}  // namespace

size_t maskUrlPasswords(const char16_t* text, char16_t* out, size_t capacity) {
  Output output(out, capacity);
  size_t begin = 0;
  while (text[begin] != u'\0') {
    if (separates(text[begin])) {
      output.put(text[begin++]);
      continue;
    }
    size_t end = begin;
    while (text[end] != u'\0' && !separates(text[end])) ++end;
    size_t colon = kNone;
    size_t at = kNone;
    findPassword(text, begin, end, &colon, &at);
    if (colon == kNone) {
      output.copy(text, begin, end);
    } else {
      output.copy(text, begin, colon + 1);
      output.put(u'*');
      output.put(u'*');
      output.put(u'*');
      output.copy(text, at, end);
    }
    begin = end;
  }
  return output.finish();
}

}  // namespace kuvo
