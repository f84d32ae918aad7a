// The JSON reader against a real parser (nlohmann::json) on the same bytes:
// the reader takes exactly the inputs that parse as one object within its
// limits (members, name length, nesting), and reads each member as the
// parser does: a string, a boolean or {"secureString": STRING} whole, any
// other value by its kind, a name that stands again marked. Where the two
// differ by design (the reader keeps a lone surrogate escape, which the
// parser refuses; the parser refuses a number past a double's range, which
// the reader only reads past; the parser stops at a raw null byte as at the
// end, where the reader refuses it), the input is left out of the
// comparison. Both skip a byte order mark at the start.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_reader.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

std::u16string utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    uint32_t point = lead;
    size_t more = 0;
    if (lead >= 0xF0) {
      point = lead & 0x07u;
      more = 3;
    } else if (lead >= 0xE0) {
      point = lead & 0x0Fu;
      more = 2;
    } else if (lead >= 0xC0) {
      point = lead & 0x1Fu;
      more = 1;
    }
    for (size_t k = 1; k <= more; ++k) point = (point << 6) | (utf8[i + k] & 0x3Fu);
    i += more + 1;
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (point >> 10));
      out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      out += static_cast<char16_t>(point);
    }
  }
  return out;
}

bool hasSurrogateEscape(const std::string& text) {
  for (size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
        std::string("89abcdefABCDEF").find(text[i + 3]) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kuvo::JsonObject object = {};
  const char* error = nullptr;
  const bool read = kuvo::readJsonObject(text.data(), text.size(), false, &object, &error);
  require(read || error != nullptr);
  if (hasSurrogateEscape(text) || text.find('\0') != std::string::npos) {
    return 0;
  }

  // The parser's reading, the names at the top level as they come,
  // duplicates included (the parser keeps the last of a name), and how deep
  // a value opens an array or an object.
  std::vector<std::string> names;
  int deepest = 0;
  nlohmann::json parsed;
  bool valid = true;
  try {
    parsed = nlohmann::json::parse(
        text, [&names, &deepest](int depth, nlohmann::json::parse_event_t event,
                                 nlohmann::json& value) {
          if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
            names.push_back(value.get<std::string>());
          }
          if ((event == nlohmann::json::parse_event_t::object_start ||
               event == nlohmann::json::parse_event_t::array_start) &&
              depth > deepest) {
            deepest = depth;
          }
          return true;
        });
  } catch (const nlohmann::json::out_of_range&) {
    return 0;  // a number past a double's range: JSON's grammar has none, the parser refuses it
  } catch (const nlohmann::json::exception&) {
    valid = false;
  }
  // (cppcheck does not see the parser's callback fill `names`.)
  // cppcheck-suppress unsignedPositive
  bool expected = valid && parsed.is_object() && names.size() <= kuvo::kJsonMaxMembers &&
                  deepest < static_cast<int>(kuvo::kJsonMaxDepth);
  // cppcheck-suppress unsignedLessThanZero
  for (size_t i = 0; expected && i < names.size(); ++i) {
    expected = utf16(names[i]).size() < kuvo::kJsonNameUnits;
  }
  require(read == expected);
  if (!read) return 0;
  require(object.count == names.size());
  for (size_t i = 0; i < object.count; ++i) {
    const kuvo::JsonMember& member = object.members[i];
    require(std::u16string(member.name, member.nameUnits) == utf16(names[i]));
    bool again = false;
    size_t later = 0;
    for (size_t j = 0; j < names.size(); ++j) {
      if (j < i && names[j] == names[i]) again = true;
      if (j > i && names[j] == names[i]) ++later;
    }
    require(member.duplicate == again);
    if (later > 0) continue;  // the parser kept a later value of the name
    const nlohmann::json& value = parsed[names[i]];
    const bool secure = value.is_object() && value.size() == 1 && value.contains("secureString") &&
                        value["secureString"].is_string();
    if (value.is_boolean()) {
      require(member.kind == kuvo::JsonKind::kBoolean && member.boolean == value.get<bool>());
      continue;
    }
    if (!value.is_string() && !secure) {
      const kuvo::JsonKind kind = value.is_null()     ? kuvo::JsonKind::kNull
                                  : value.is_number() ? kuvo::JsonKind::kNumber
                                  : value.is_array()  ? kuvo::JsonKind::kArray
                                                      : kuvo::JsonKind::kObject;
      require(member.kind == kind);
      continue;
    }
    require(member.kind == (secure ? kuvo::JsonKind::kSecureString : kuvo::JsonKind::kString));
    const std::u16string expectedText =
        utf16(secure ? value["secureString"].get<std::string>() : value.get<std::string>());
    require(member.units == expectedText.size());
    require(member.cut == (expectedText.size() > kuvo::kJsonTextUnits));
    require(std::u16string(member.text, member.cut ? kuvo::kJsonTextUnits : member.units) ==
            expectedText.substr(0, kuvo::kJsonTextUnits));
  }
  return 0;
}
