// A reader for the one shape of JSON the tool takes on standard input: one
// object, from UTF-8 bytes, into fixed storage. Strings, booleans and
// {"secureString": STRING} (how a configuration document passes a secret)
// are kept; a number, null, an array or another object is noted by its kind
// alone, so that the caller can name the member that holds it. Input that
// is not such an object is refused with a message that says why.
#ifndef KUVOPROXY_BASE_JSON_READER_H_
#define KUVOPROXY_BASE_JSON_READER_H_

#include <stddef.h>

namespace kuvo {

constexpr size_t kJsonMaxMembers = 16;
constexpr size_t kJsonNameUnits = 64;
// A string longer than this many UTF-16 units is kept cut, and marked so:
// the reader's caller refuses what it cannot hold whole.
constexpr size_t kJsonTextUnits = 1024;
// The most input the tool reads.
constexpr size_t kJsonMaxInputBytes = size_t{64} * 1024;

// The most arrays and objects a value may nest.
constexpr size_t kJsonMaxDepth = 32;

enum class JsonKind { kString, kBoolean, kSecureString, kNumber, kNull, kArray, kObject };

struct JsonMember {
  // The name's units, null units included (`nameUnits` of them), then a
  // terminator.
  char16_t name[kJsonNameUnits];
  size_t nameUnits;
  bool duplicate;  // an earlier member has the same name
  JsonKind kind;
  bool boolean;
  bool cut;  // the string did not fit in `text`
  size_t units;  // the string's length in UTF-16 units, whole
  // A \u escape gave a surrogate that no other one pairs with.
  bool loneSurrogate;
  char16_t text[kJsonTextUnits + 1];
};

struct JsonObject {
  JsonMember members[kJsonMaxMembers];
  size_t count;
  bool empty;  // the input held nothing but white space
};

// Reads `bytes` (`length` of them): a UTF-8 byte order mark or not, then
// white space, one object, white space.
// With `allowEmpty`, input of white space alone is an empty object. A name
// that stands twice is kept, marked `duplicate`. False, with `*error` set to
// a message without a line break, when the input is not UTF-8, not JSON,
// not one object, holds a name longer than kJsonNameUnits - 1 units, more
// than kJsonMaxMembers members or values nested deeper than kJsonMaxDepth,
// or is longer than kJsonMaxInputBytes.
bool readJsonObject(const char* bytes, size_t length, bool allowEmpty, JsonObject* object,
                    const char** error);

// The first member named `name` exactly (no null unit in it), or null.
const JsonMember* findJsonMember(const JsonObject& object, const char16_t* name);

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_JSON_READER_H_
