/*
 * Parses one flat JSON object into a fixed array of members without allocating. readJsonObject
 * first checks the size and the UTF-8 of the whole input, then moves a single cursor, the Reader,
 * over the text and fills one member slot at a time. Strings, booleans and secure strings are
 * kept; numbers, nulls, arrays and other objects are checked for syntax and leave only their kind.
 * The first error ends the read, with a fixed message passed out through `error`. findJsonMember
 * then looks up members in the filled object by exact name.
 */
#include "base/json_reader.h"

#include <stdint.h>

namespace kuvo {
namespace {

// The code point of the UTF-8 sequence at `bytes` (`length` bytes left),
// whose length it sets in `*size`; false when it is not one (overlong, a
// surrogate, past U+10FFFF, cut short, a stray continuation byte).
bool decodeSequence(const unsigned char* bytes, size_t length, uint32_t* point, size_t* size) {
  const unsigned char lead = bytes[0];
  size_t more = 0;
  uint32_t value = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    *point = lead;
    *size = 1;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    value = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    value = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    value = lead & 0x07u;
    least = 0x10000;
  } else {
    return false;
  }
  // `length` counts the lead byte too, so a sequence with `more` continuation bytes needs at least
  // more + 1 bytes. E2 82 AC has more = 2 and gives 2, then 0x82, then 0x20AC.
  if (more >= length) return false;
  for (size_t i = 1; i <= more; ++i) {
    if ((bytes[i] & 0xC0u) != 0x80u) return false;
    value = (value << 6) | (bytes[i] & 0x3Fu);
  }
  // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below its `least`
  // of 0x800, and ED A0 80 decodes to the surrogate 0xD800.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *point = value;
  *size = more + 1;
  return true;
}

// A cursor over bytes it does not own, which must outlive it. take and takeWord leave the cursor
// in place on a mismatch, so alternatives can be tried in turn; string and number may stop midway,
// so after their failure a caller has to give up or rewind.
class Reader {
 public:
  Reader(const char* bytes, size_t length) : bytes_(bytes), length_(length) {}

  bool atEnd() const { return at_ == length_; }
  char peek() const { return at_ < length_ ? bytes_[at_] : '\0'; }
  void skipSpace() {
    while (at_ < length_ && (bytes_[at_] == ' ' || bytes_[at_] == '\t' || bytes_[at_] == '\n' ||
                             bytes_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char expected) {
    // peek gives '\0' both at the end and for a real NUL byte; atEnd tells the two apart.
    if (peek() != expected || atEnd()) return false;
    ++at_;
    return true;
  }
  // After takeWord("true") or takeWord("false"): which one it was.
  bool tookTrue() const { return at_ >= 4 && bytes_[at_ - 1] == 'e' && bytes_[at_ - 4] == 't'; }
  // Does not check what follows the word: in `truex` it takes `true`, and the caller fails on the
  // `x` when it looks for a ',' or a closer.
  bool takeWord(const char* word) {
    size_t i = 0;
    while (word[i] != '\0') {
      if (at_ + i >= length_ || bytes_[at_ + i] != word[i]) return false;
      ++i;
    }
    at_ += i;
    return true;
  }

  // A string after its opening quote, decoded to UTF-16 into `out`
  // (`capacity` units, the terminator included); `*units` is its whole
  // length, `*cut` whether it did not fit.
  // `*lone`, when given, tells whether a surrogate stands unpaired.
  bool string(char16_t* out, size_t capacity, size_t* units, bool* cut, const char** error,
              bool* lone = nullptr) {
    size_t used = 0;
    *units = 0;
    *cut = false;
    bool high = false;  // the unit before was a high surrogate
    bool unpaired = false;
    // Takes each decoded unit, from raw bytes and escapes alike. One place stays reserved for the
    // terminator, so a capacity of 1 stores nothing and only checks the syntax. Units that do not
    // fit still count in `*units` and in the surrogate pairing, which therefore describe the whole
    // string and not just the kept part.
    const auto put = [&](char16_t unit) {
      if (used + 1 < capacity) {
        out[used++] = unit;
      } else {
        *cut = true;
      }
      ++*units;
      const bool isHigh = unit >= 0xD800 && unit <= 0xDBFF;
      const bool isLow = unit >= 0xDC00 && unit <= 0xDFFF;
      if ((high && !isLow) || (!high && isLow)) unpaired = true;
      high = isHigh;
    };
    for (;;) {
      if (atEnd()) {
        *error = "a string is not closed";
        return false;
      }
      const unsigned char byte = static_cast<unsigned char>(bytes_[at_++]);
      if (byte == '"') break;
      if (byte < 0x20) {
        *error = "a string holds a control character";
        return false;
      }
      if (byte == '\\') {
        if (!escape(put, error)) return false;
        continue;
      }
      if (byte < 0x80) {
        put(byte);
        continue;
      }
      uint32_t point = 0;
      size_t size = 0;
      // Back to the lead byte, which decodeSequence needs to see.
      --at_;
      if (!decodeSequence(reinterpret_cast<const unsigned char*>(bytes_ + at_), length_ - at_,
                          &point, &size)) {
        *error = "the input is not UTF-8";
        return false;
      }
      at_ += size;
      if (point >= 0x10000) {
        // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
        // 0x200, give 0xDE00.
        point -= 0x10000;
        put(static_cast<char16_t>(0xD800 + (point >> 10)));
        put(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
      } else {
        put(static_cast<char16_t>(point));
      }
    }
    // put notices an unpaired high surrogate only when the next unit comes; one at the very end
    // has none.
    if (high) unpaired = true;
    if (lone != nullptr) *lone = unpaired;
    // Only a successful read ends the text with a terminator; after a false return `out` must not
    // be used as a string.
    if (capacity > 0) out[used] = u'\0';
    return true;
  }

  size_t position() const { return at_; }
  void rewind(size_t position) { at_ = position; }

  // A number as JSON writes it.
  bool number() {
    const size_t start = at_;
    take('-');
    // A leading zero stands alone: of `012` only the `0` is taken, and the caller then fails on
    // the `1`.
    if (!take('0')) {
      if (!digits()) return false;
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return at_ > start;
  }

 private:
  bool digits() {
    const size_t start = at_;
    while (at_ < length_ && bytes_[at_] >= '0' && bytes_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // Four digits give at most 0xFFFF, so the caller's cast to one UTF-16 unit loses nothing.
  bool hex4(uint32_t* value) {
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      if (atEnd()) return false;
      const char c = bytes_[at_++];
      uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      *value = *value * 16 + digit;
    }
    return true;
  }

  template <typename Put>
  bool escape(Put& put, const char** error) {
    if (atEnd()) {
      *error = "a string is not closed";
      return false;
    }
    const char c = bytes_[at_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        put(static_cast<char16_t>(c));
        return true;
      case 'b':
        put(u'\b');
        return true;
      case 'f':
        put(u'\f');
        return true;
      case 'n':
        put(u'\n');
        return true;
      case 'r':
        put(u'\r');
        return true;
      case 't':
        put(u'\t');
        return true;
      case 'u': {
        uint32_t unit = 0;
        if (!hex4(&unit)) {
          *error = "a \\u escape is not four hex digits";
          return false;
        }
        // A lone surrogate is kept as it is: the text is UTF-16.
        put(static_cast<char16_t>(unit));
        return true;
      }
      default:
        *error = "a string holds an unknown escape";
        return false;
    }
  }

  const char* bytes_;
  size_t length_;
  size_t at_ = 0;
};

// Compares up to the first terminator, so callers whose text may hold an escaped NUL must check
// the length as well.
bool sameName(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  while (a[i] != u'\0' && a[i] == b[i]) ++i;
  return a[i] == b[i];
}

// Compares by length, so an embedded NUL is a unit like any other. Both names must be uncut, or
// the loop would read past what was stored; readJsonObject refuses a cut name before it calls
// this.
bool sameMemberName(const JsonMember& a, const JsonMember& b) {
  if (a.nameUnits != b.nameUnits) return false;
  for (size_t i = 0; i < a.nameUnits; ++i) {
    if (a.name[i] != b.name[i]) return false;
  }
  return true;
}

// A member's name and its ':' inside an object that is read past.
bool skipMemberName(Reader& reader, const char** error) {
  // Room for the terminator alone: the name is checked but dropped, so names in nested objects
  // have no length limit and their duplicates go unnoticed.
  char16_t scratch[1];
  size_t units = 0;
  bool cut = false;
  if (!reader.take('"')) {
    *error = "a member's name is not a string";
    return false;
  }
  if (!reader.string(scratch, 1, &units, &cut, error)) return false;
  reader.skipSpace();
  if (!reader.take(':')) {
    *error = "a ':' is missing";
    return false;
  }
  reader.skipSpace();
  return true;
}

// Any value, read past and not kept; `depth` arrays and objects are open
// around it already. The arrays and objects it opens are tracked on a
// stack of their own, kJsonMaxDepth deep at most.
bool skipValue(Reader& reader, size_t depth, const char** error) {
  char16_t scratch[1];
  size_t units = 0;
  bool cut = false;
  char closers[kJsonMaxDepth];
  size_t open = 0;
  for (;;) {
    // A value.
    if (reader.take('"')) {
      if (!reader.string(scratch, 1, &units, &cut, error)) return false;
    } else if (reader.takeWord("true") || reader.takeWord("false") || reader.takeWord("null")) {
    } else if (reader.peek() == '[' || reader.peek() == '{') {
      // Also keeps `closers` within bounds: `open` is below kJsonMaxDepth whenever a closer is
      // pushed.
      if (depth + open >= kJsonMaxDepth) {
        *error = "the input nests arrays and objects too deeply";
        return false;
      }
      const bool array = reader.peek() == '[';
      reader.take(reader.peek());
      closers[open++] = array ? ']' : '}';
      reader.skipSpace();
      // An empty array or object is complete at once and counts as a value that was read.
      if (reader.take(closers[open - 1])) {
        --open;
      } else {
        if (!array && !skipMemberName(reader, error)) return false;
        continue;  // its first value
      }
    } else if (!reader.number()) {
      *error = "a value is not JSON";
      return false;
    }
    // After a value: the next one of the array or object it stands in, or
    // the end of one or more of them.
    for (;;) {
      if (open == 0) return true;
      reader.skipSpace();
      if (reader.take(',')) {
        reader.skipSpace();
        if (closers[open - 1] == '}' && !skipMemberName(reader, error)) return false;
        // Back to reading a value, which must follow a comma: `[1,]` fails there because ']'
        // starts none.
        break;
      }
      if (reader.take(closers[open - 1])) {
        --open;
        continue;
      }
      *error = closers[open - 1] == ']' ? "a ',' or ']' is missing" : "a ',' or '}' is missing";
      return false;
    }
  }
}

// {"secureString": STRING} into `member`; false, the reader where it was,
// for any other object.
bool readSecureString(Reader& reader, JsonMember* member) {
  const size_t start = reader.position();
  const char* error = nullptr;
  char16_t name[kJsonNameUnits];
  size_t units = 0;
  bool cut = false;
  reader.skipSpace();
  bool read = reader.take('"') && reader.string(name, kJsonNameUnits, &units, &cut, &error) &&
              !cut && units == 12 && sameName(name, u"secureString");
  if (read) {
    reader.skipSpace();
    read = reader.take(':');
  }
  if (read) {
    reader.skipSpace();
    read = reader.take('"') && reader.string(member->text, kJsonTextUnits + 1, &member->units,
                                             &member->cut, &error, &member->loneSurrogate);
  }
  if (read) {
    reader.skipSpace();
    // A second member makes it an ordinary object, so the '}' must follow directly.
    read = reader.take('}');
  }
  if (!read) {
    // The text and its flags may be filled already when the '}' turns out to be missing, so they
    // are reset along with the cursor.
    reader.rewind(start);
    member->text[0] = u'\0';
    member->units = 0;
    member->cut = false;
    member->loneSurrogate = false;
    return false;
  }
  member->kind = JsonKind::kSecureString;
  return true;
}

// A value: a string, a boolean or {"secureString": STRING}, kept; any
// other, its kind alone.
bool readValue(Reader& reader, JsonMember* member, const char** error) {
  if (reader.take('"')) {
    member->kind = JsonKind::kString;
    return reader.string(member->text, kJsonTextUnits + 1, &member->units, &member->cut, error,
                         &member->loneSurrogate);
  }
  if (reader.takeWord("true") || reader.takeWord("false")) {
    member->kind = JsonKind::kBoolean;
    // Must come before the cursor moves again: tookTrue looks four bytes back, at the 't' of
    // `true` or the 'a' of `false`.
    member->boolean = reader.tookTrue();
    return true;
  }
  if (reader.takeWord("null")) {
    member->kind = JsonKind::kNull;
    return true;
  }
  if (reader.take('{')) {
    if (readSecureString(reader, member)) return true;
    member->kind = JsonKind::kObject;
    // Back onto the '{', which skipValue has to see to push its closer.
    reader.rewind(reader.position() - 1);
    return skipValue(reader, 1, error);
  }
  // Anything but '[' is set down as a number before it is checked; strings, words and objects were
  // handled above, so skipValue accepts only a real number here. The depth of 1 stands for the
  // outer object.
  member->kind = reader.peek() == '[' ? JsonKind::kArray : JsonKind::kNumber;
  return skipValue(reader, 1, error);
}

}  // namespace

// On success `*error` is null. On failure `object` may already hold the members read before the
// error, so the result has to be checked first.
bool readJsonObject(const char* bytes, size_t length, bool allowEmpty, JsonObject* object,
                    const char** error) {
  *error = nullptr;
  object->count = 0;
  object->empty = false;
  if (length > kJsonMaxInputBytes) {
    *error = "the input is longer than 64 KiB";
    return false;
  }
  // Every byte is UTF-8 or the input is refused, strings or not.
  for (size_t i = 0; i < length;) {
    uint32_t point = 0;
    size_t size = 0;
    if (!decodeSequence(reinterpret_cast<const unsigned char*>(bytes + i), length - i, &point,
                        &size)) {
      *error = "the input is not UTF-8";
      return false;
    }
    i += size;
  }
  // A byte order mark before the text is no part of it (RFC 8259 lets a
  // reader ignore it): skipped, once, at the very start.
  if (length >= 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF') {
    bytes += 3;
    length -= 3;
  }
  Reader reader(bytes, length);
  reader.skipSpace();
  if (reader.atEnd() && allowEmpty) {
    object->empty = true;
    return true;
  }
  if (!reader.take('{')) {
    *error = "the input is not a JSON object";
    return false;
  }
  reader.skipSpace();
  if (!reader.take('}')) {
    for (;;) {
      reader.skipSpace();
      if (!reader.take('"')) {
        *error = "a member's name is not a string";
        return false;
      }
      // Checked before the slot is addressed, so a member too many never touches memory past the
      // array.
      if (object->count == kJsonMaxMembers) {
        *error = "the object has more than 16 members";
        return false;
      }
      JsonMember* member = &object->members[object->count];
      *member = {};
      bool cut = false;
      if (!reader.string(member->name, kJsonNameUnits, &member->nameUnits, &cut, error)) {
        return false;
      }
      if (cut) {
        *error = "a member's name is too long";
        return false;
      }
      // Only the later of two equal names is marked: in `{"a":1,"a":2}` the second is the
      // duplicate, while findJsonMember returns the unmarked first. Both stay in the list.
      for (size_t m = 0; m < object->count; ++m) {
        if (sameMemberName(object->members[m], *member)) member->duplicate = true;
      }
      reader.skipSpace();
      if (!reader.take(':')) {
        *error = "a ':' is missing";
        return false;
      }
      reader.skipSpace();
      if (!readValue(reader, member, error)) return false;
      // Counted only once its value is read, so a member that failed halfway stays outside
      // `count`.
      ++object->count;
      reader.skipSpace();
      if (reader.take(',')) continue;
      if (reader.take('}')) break;
      *error = "a ',' or '}' is missing";
      return false;
    }
  }
  reader.skipSpace();
  if (!reader.atEnd()) {
    *error = "something follows the object";
    return false;
  }
  return true;
}

// Returns a pointer into `object`, valid only as long as that is unchanged, or null when no member
// has the name.
const JsonMember* findJsonMember(const JsonObject& object, const char16_t* name) {
  for (size_t i = 0; i < object.count; ++i) {
    const JsonMember& member = object.members[i];
    size_t units = 0;
    while (units < member.nameUnits && member.name[units] != u'\0') ++units;
    if (units == member.nameUnits && sameName(member.name, name)) return &member;
  }
  return nullptr;
}

}  // namespace kuvo
