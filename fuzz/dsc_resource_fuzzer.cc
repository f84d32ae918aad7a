// The DSC resource from its input to what it prints, on the in-memory
// machine: any operation, on a key that is empty or holds a secret, with an
// instance of any members. It never crashes; it ends with a status of the
// manifest's table; both streams are ASCII JSON lines; and no unit of a
// planted password reaches either stream or an event, wherever the input
// put it: in a URL's user information, query or fragment, plain or as
// {"secureString": ...}, in a member's name, or as a secureString given
// where none is taken (configType, the read-only properties, otherValues).
//
// Input layout: byte 0: bits 0-2 the operation (get, export, test, set,
// set -whatif), bits 3-4 the machine (an empty key; a manual proxy with the
// password; auto with the password in the script's query; the same manual
// proxy with the service running), bit 7 the rest as the input's raw bytes
// (no password in them). Otherwise members follow, at most 16, each a name
// byte (a property, by its index; past them, a name of its own), a kind byte
// and a text: a length byte (taken modulo 48) and that many bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "fake/machine.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

// Units no text of the input holds otherwise (the input's own bytes give
// U+0000 to U+00FF and a lone surrogate alone), and no message either.
constexpr char16_t kPasswordFirst = u'\u4E00';
const std::u16string kPassword = u"\u4E00\u4E01\u4E03\u4E07\u4E08\u4E09";
bool isPasswordUnit(char16_t unit) { return unit >= kPasswordFirst && unit <= u'\u4E0F'; }

constexpr const char* kNames[] = {"configType",    "proxyUrl",       "proxyBypass",
                                  "autoscript",    "restartService", "testUrl",
                                  "otherValues",   "unshownValues",  "serviceRunsIt",
                                  "serviceState",  "_inDesiredState", "_metadata"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
constexpr const char* kWords[] = {"direct", "default", "manual", "auto", "none"};

// The texts the resource takes and prints masked; elsewhere a secret given
// as a secureString is never printed at all.
bool takesSecret(size_t name) { return name == 1 || name == 2 || name == 3 || name == 5; }

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool more() const { return at < size; }
};

// A JSON string's body from UTF-16 units, every unit outside ASCII's
// printable range escaped.
std::string quoted(const std::u16string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char16_t unit : text) {
    if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
    }
  }
  return out + "\"";
}

// A text from the input: each byte a unit from U+0000 to U+00FF, but 0xFF,
// a lone high surrogate.
std::u16string text(Reader& in) {
  const size_t length = in.next() % 48;
  std::u16string out;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = in.next();
    out.push_back(byte == 0xFF ? u'\xD800' : static_cast<char16_t>(byte));
  }
  return out;
}

std::string secure(const std::u16string& value) {
  return "{\"secureString\":" + quoted(value) + "}";
}

// One member's value: the password only where the mask hides it (user
// information, a query, a fragment), or whole where no text takes a secret.
std::string value(Reader& in, size_t name) {
  const uint8_t kind = in.next();
  const std::u16string rest = text(in);
  const std::u16string schemes[] = {u"http://", u"", u"https=", u"//"};
  const std::u16string withUser = schemes[(kind >> 4) & 3] + u"svc:" + kPassword + u"@" + rest;
  const std::u16string withQuery = u"http://h/" + rest + ((kind & 0x40) ? u"#" : u"?") + kPassword;
  switch (kind % 12) {
    case 0:
      return quoted(rest);
    case 1:
      return quoted(withUser);
    case 2:
      return secure(withUser);
    case 3:
      return quoted(withQuery);
    case 4:
      return secure(withQuery);
    case 5:
      // The password whole, where no text takes a secret.
      return takesSecret(name) ? secure(withUser) : secure(kPassword);
    case 6:
      return (kind & 0x80) ? "true" : "false";
    case 7:
      return "[" + secure(kPassword) + "," + quoted(rest) + "]";
    case 8:
      return "{\"proxyUrl\":" + secure(withUser) + ",\"autoscript\":" + quoted(withQuery) + "}";
    case 9:
      return (kind & 0x80) ? "null" : "42";
    default: {
      std::u16string word;
      for (const char* c = kWords[kind % 5]; *c != '\0'; ++c) {
        word.push_back(static_cast<char16_t>(*c));
      }
      return quoted(word);
    }
  }
}

std::string instance(Reader& in) {
  std::string out = "{";
  for (size_t count = 0; in.more() && count < 16; ++count) {
    if (count > 0) out += ",";
    const size_t name = in.next();
    if (name < kNameCount) {
      out += std::string("\"") + kNames[name] + "\"";
    } else if (name < 0xF0) {
      out += quoted(text(in));
    } else {
      out += quoted(u"http://u:" + kPassword + u"@" + text(in));  // a name masked as a value is
    }
    out += ":" + value(in, name);
  }
  return out + "}";
}

void store(std::initializer_list<std::u16string> words) {
  std::vector<std::u16string> owned(words);
  std::vector<const char16_t*> argv = {u"kuvoproxy.exe"};
  for (const std::u16string& word : owned) argv.push_back(word.c_str());
  require(kuvo::runProgram(static_cast<int>(argv.size()), argv.data()) == 0);
}

void prepareMachine(unsigned machine) {
  kuvo::fake::reset();
  if (machine == 1 || machine == 3) {
    store({u"manual", u"http://svc:" + kPassword + u"@proxy:8080", u"-b", u"*.corp"});
  } else if (machine == 2) {
    store({u"auto", u"https://pac/p.pac?key=" + kPassword});
  }
  if (machine == 3) kuvo::fake::setServiceState(kuvo::platform::kServiceRunning);
}

// No unit of the password, raw or escaped (the lines are ASCII).
void requireNoPassword(std::u16string_view printed) {
  for (size_t i = 0; i < printed.size(); ++i) {
    require(!isPasswordUnit(printed[i]));
    if (printed[i] == u'\\' && i + 5 < printed.size() && printed[i + 1] == u'u' &&
        printed[i + 2] == u'4' && (printed[i + 3] == u'e' || printed[i + 3] == u'E') &&
        printed[i + 4] == u'0') {
      abort();
    }
  }
}

// JSON lines of ASCII alone, each an object, and the last one ended.
void requireAsciiLines(std::u16string_view printed) {
  for (char16_t unit : printed) require(unit == u'\n' || (unit >= 0x20 && unit < 0x7F));
  if (printed.empty()) return;
  require(printed.back() == u'\n');
  require(printed.front() == u'{' || printed.front() == u'[');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned operation = data[0] & 7u;
  const unsigned machine = (data[0] >> 3) & 3u;
  const bool raw = (data[0] & 0x80u) != 0;
  if (operation > 4) return 0;
  prepareMachine(machine);
  Reader in = {data, size, 1};
  const std::string input = raw ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                : instance(in);
  const size_t outBefore = kuvo::fake::output().size();
  const size_t errBefore = kuvo::fake::errors().size();
  const size_t eventsBefore = kuvo::fake::eventCount();
  kuvo::fake::setStandardInput(input);
  const char16_t* const operations[] = {u"get", u"export", u"test", u"set", u"set"};
  const char16_t* argv[] = {u"kuvoproxy.exe", u"dsc", operations[operation], u"-whatif"};
  const int status = kuvo::runProgram(operation == 4 ? 4 : 3, argv);
  require(status >= 0 && status <= 5);

  const std::u16string_view out = kuvo::fake::output().substr(outBefore);
  const std::u16string_view err = kuvo::fake::errors().substr(errBefore);
  requireAsciiLines(out);
  requireAsciiLines(err);
  // Raw bytes may spell the password's units themselves (as a name, say).
  bool spelled = false;
  for (char byte : input) spelled = spelled || byte == '\\' || (byte & 0x80) != 0;
  if (raw && spelled) return 0;
  requireNoPassword(out);
  requireNoPassword(err);
  for (size_t i = eventsBefore; i < kuvo::fake::eventCount(); ++i) {
    const kuvo::fake::Event& event = kuvo::fake::event(i);
    for (size_t s = 0; s < event.count; ++s) requireNoPassword(event.strings[s]);
  }
  return 0;
}
