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

bool separatesEntries(char16_t unit) {
  return unit == u';' || unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n';
}

// The length of a scheme at `text` followed by `after`, or 0.
size_t schemeFollowedBy(const char16_t* text, size_t end, const char16_t* after) {
  if (end == 0 || !isAsciiLetter(text[0])) return 0;
  size_t i = 1;
  while (i < end && continuesScheme(text[i])) ++i;
  size_t j = 0;
  for (; after[j] != u'\0'; ++j) {
    if (i + j >= end || text[i + j] != after[j]) return 0;
  }
  return i + j;
}

class Output {
 public:
  Output(char16_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void put(char16_t unit) {
    if (length_ + 1 < capacity_) buffer_[length_++] = unit;
  }
  void putHidden() {
    put(u'*');
    put(u'*');
    put(u'*');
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

// Calls `put` with each unit of the masked text, in order, and `hidden`
// where "***" stands.
template <typename Put, typename Hidden>
void forEachMaskedUnit(const char16_t* text, Put put, Hidden hidden) {
  if (isAmbiguousUserInformation(text)) {
    hidden();
    return;
  }
  size_t from = kNone;
  size_t at = kNone;
  findUserInformation(text, &from, &at);
  for (size_t i = 0; text[i] != u'\0'; ++i) {
    if (i == from) {
      hidden();
      i = at;  // the '@' itself is kept
    } else if (text[i] == u'?' || text[i] == u'#') {
      put(text[i]);
      hidden();
      return;  // a query or a fragment runs to the end of the value
    }
    put(text[i]);
  }
}

}  // namespace

bool readValueEntry(const char16_t* text, size_t* position, ValueEntry* entry) {
  size_t i = *position;
  while (separatesEntries(text[i])) ++i;
  if (text[i] == u'\0') {
    *position = i;
    return false;
  }
  const size_t begin = i;
  while (text[i] != u'\0' && !separatesEntries(text[i])) ++i;
  const size_t end = i;
  const char16_t* at = text + begin;
  const size_t length = end - begin;
  entry->begin = begin;
  entry->end = end;
  entry->named = schemeFollowedBy(at, length, u"=");
  size_t authority = entry->named;
  if (length - authority >= 2 && at[authority] == u'/' && at[authority + 1] == u'/') {
    authority += 2;
  } else {
    authority += schemeFollowedBy(at + authority, length - authority, u"://");
  }
  entry->authority = begin + authority;
  entry->hasUserInformation = false;
  entry->at = kNone;
  for (size_t j = entry->authority; j < end; ++j) {
    if (text[j] == u'@') {
      entry->hasUserInformation = true;
      entry->at = j;
    }
  }
  *position = end;
  return true;
}

bool isAmbiguousUserInformation(const char16_t* text) {
  size_t position = 0;
  ValueEntry entry = {};
  bool first = true;
  while (readValueEntry(text, &position, &entry)) {
    size_t ats = 0;
    for (size_t j = entry.begin; j < entry.end; ++j) {
      if (text[j] == u'@') ++ats;
    }
    if (ats > 1) return true;
    if (ats == 1 && !first) return true;
    if (entry.hasUserInformation) {
      for (size_t j = entry.authority; j < entry.at; ++j) {
        if (text[j] == u'/' || text[j] == u'?' || text[j] == u'#') return true;
      }
    }
    first = false;
  }
  return false;
}

bool findUserInformation(const char16_t* text, size_t* from, size_t* to) {
  size_t position = 0;
  ValueEntry entry = {};
  while (readValueEntry(text, &position, &entry)) {
    if (entry.hasUserInformation) {
      *from = entry.authority;
      *to = entry.at;
      return true;
    }
  }
  return false;
}

size_t maskUserInformation(const char16_t* text, char16_t* out, size_t capacity) {
  Output output(out, capacity);
  forEachMaskedUnit(
      text, [&output](char16_t unit) { output.put(unit); }, [&output]() { output.putHidden(); });
  return output.finish();
}

bool maskHides(const char16_t* text) {
  bool hides = false;
  forEachMaskedUnit(text, [](char16_t) {}, [&hides]() { hides = true; });
  return hides;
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
