// `view` over an in-memory registry key holding arbitrary values: any
// registry type, any size from 0 to 2,000 bytes. The output is checked
// against a model of what the stored values allow to be shown; `view -json`
// must print one valid JSON line of ASCII alone that holds the same where
// view shows a value whole, and names every other one by its kind (a manual
// URL that view cannot show too, with view's message), and a
// comparison with what `manual` and `auto` would write must write nothing and
// print one well-formed ASCII line per differing value.
//
// Input layout: byte 0 bit 0 set means the key is absent; then, for each of
// the six values in the order of kNames, a flag byte (bit 0: present), a type byte, two
// size bytes (little-endian, taken modulo 2,001) and that many data bytes
// (zeros where the input runs out).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "cli/proxy_settings.h"
#include "fake/machine.h"
#include "store/proxy_config_store.h"

namespace {

constexpr const char16_t* kNames[] = {u"ConfigVersion", u"ProxyUrl",   u"ConfigType",
                                      u"ProxyBypass",   u"Autoscript", u"AuthScheme"};
constexpr size_t kMaxSize = 2000;

struct Stored {
  bool present;
  uint32_t type;
  uint32_t size;
  unsigned char data[kMaxSize];
};

Stored stored[6];

void require(bool condition) {
  if (!condition) abort();
}

const Stored& value(const char16_t* name) {
  for (size_t i = 0; i < 6; ++i) {
    if (std::u16string_view(kNames[i]) == name) return stored[i];
  }
  abort();
}

// The text that a REG_SZ value of at most 520 bytes reads back as; false
// when it cannot be read as text.
bool readableText(const Stored& v, std::u16string* text) {
  if (!v.present || v.size > 520 || v.type != 1) return false;
  text->clear();
  for (size_t i = 0; i + 1 < v.size; i += 2) {
    const char16_t unit = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
    if (unit == u'\0') break;
    text->push_back(unit);
  }
  return true;
}

// True when the text view reads is the whole value: after its first null
// unit only null units follow.
bool readWhole(const Stored& v) {
  bool ended = false;
  for (size_t i = 0; i + 1 < v.size; i += 2) {
    const bool null = v.data[i] == 0 && v.data[i + 1] == 0;
    if (ended && !null) return false;
    ended = ended || null;
  }
  return true;
}

// How view -json names a value it does not show: "REG_SZ of 40 bytes".
std::u16string kindOf(const Stored& v) {
  static const char* const kTypes[] = {"REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY",
                                       "REG_DWORD", "REG_DWORD_BIG_ENDIAN", "REG_LINK",
                                       "REG_MULTI_SZ", "REG_RESOURCE_LIST",
                                       "REG_FULL_RESOURCE_DESCRIPTOR",
                                       "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};
  const std::string kind = (v.type < 12 ? std::string(kTypes[v.type])
                                        : "registry type " + std::to_string(v.type)) +
                           " of " + std::to_string(v.size) + (v.size == 1 ? " byte" : " bytes");
  return std::u16string(kind.begin(), kind.end());
}

// What view -json must hold of one value that view shows or leaves out:
// the text when view reads it whole, else its kind among UnshownValues.
struct JsonExpectation {
  bool member;
  std::u16string text;
  bool unshown;
  std::u16string kind;
};
JsonExpectation expectedMember(const char16_t* name) {
  const Stored& v = value(name);
  JsonExpectation expected = {};
  std::u16string text;
  if (readableText(v, &text)) {
    expected.member = readWhole(v);
    expected.text = text;
  }
  expected.unshown = v.present && !expected.member;
  if (expected.unshown) expected.kind = kindOf(v);
  return expected;
}

void expectedView(std::u16string* out, std::u16string* err) {
  const Stored& version = value(u"ConfigVersion");
  if (!version.present || version.size > 4) {
    *err = u"Fail to query proxy info in registry\n";
    return;
  }
  uint32_t number = 0;
  for (uint32_t i = 0; i < version.size; ++i) number |= static_cast<uint32_t>(version.data[i]) << (8 * i);
  if (version.type != 4 || number != 1) {
    *err = u"proxy info version not supported\n";
    return;
  }
  std::u16string text;
  if (!readableText(value(u"ConfigType"), &text)) {
    *err = u"Fail to get proxy type information\n";
    return;
  }
  const kuvo::ProxyType type = kuvo::proxyTypeFromName(text.c_str());
  // A stored word with an embedded terminator ends there, as the tool reads it.
  if (type == -1 || type == 64 || type == 128) {
    *err = u"Error: Unknown proxy type\n";
    return;
  }
  *out = u"Proxy type: " + std::u16string(kuvo::proxyTypeName(type)) + u"\n";
  if (type == 1) {
    if (!readableText(value(u"ProxyUrl"), &text)) {
      *err = u"Error: Proxy URL not found\n";
      return;
    }
    *out += u"\tURL: " + text + u"\n";
    if (readableText(value(u"ProxyBypass"), &text)) *out += u"\tBypass: " + text + u"\n";
  } else if (type == 4) {
    if (readableText(value(u"Autoscript"), &text)) *out += u"\tWPAD script: " + text + u"\n";
  }
}

// Parses the one line `view -json` prints: an object whose members are
// strings, with the escapes RFC 8259 allows, then CR-less "\n". Every unit
// must be printable ASCII. Returns false when it is not that.
bool parseJsonLine(std::u16string_view line, std::u16string* type, std::u16string* url,
                   std::u16string* bypass, std::u16string* script, bool* hasUrl,
                   bool* hasBypass, bool* hasScript,
                   std::vector<std::pair<std::u16string, std::u16string>>* unshown) {
  size_t at = 0;
  auto peek = [&]() -> char16_t { return at < line.size() ? line[at] : u'\0'; };
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] < 0x20 || line[i] > 0x7E) return false;
  }
  if (line.empty() || line.back() != u'\n') return false;
  auto string = [&](std::u16string* out) {
    if (peek() != u'"') return false;
    ++at;
    out->clear();
    for (;;) {
      const char16_t unit = peek();
      if (unit == u'\0' || unit == u'\n') return false;
      ++at;
      if (unit == u'"') return true;
      if (unit != u'\\') {
        out->push_back(unit);
        continue;
      }
      const char16_t escape = peek();
      ++at;
      switch (escape) {
        case u'"': out->push_back(u'"'); break;
        case u'\\': out->push_back(u'\\'); break;
        case u'/': out->push_back(u'/'); break;
        case u'b': out->push_back(u'\b'); break;
        case u'f': out->push_back(u'\f'); break;
        case u'n': out->push_back(u'\n'); break;
        case u'r': out->push_back(u'\r'); break;
        case u't': out->push_back(u'\t'); break;
        case u'u': {
          char16_t value = 0;
          for (int i = 0; i < 4; ++i) {
            const char16_t h = peek();
            ++at;
            const int digit = h >= u'0' && h <= u'9'   ? h - u'0'
                              : h >= u'a' && h <= u'f' ? h - u'a' + 10
                              : h >= u'A' && h <= u'F' ? h - u'A' + 10
                                                       : -1;
            if (digit < 0) return false;
            value = static_cast<char16_t>(value * 16 + digit);
          }
          out->push_back(value);
          break;
        }
        default:
          return false;
      }
    }
  };
  if (peek() != u'{') return false;
  ++at;
  bool first = true;
  bool hasType = false;
  *hasUrl = *hasBypass = *hasScript = false;
  while (peek() != u'}') {
    if (!first) {
      if (peek() != u',') return false;
      ++at;
    }
    first = false;
    std::u16string name;
    std::u16string text;
    if (!string(&name) || peek() != u':') return false;
    ++at;
    if (name == u"UnshownValues") {
      // An object of one or more texts, once.
      if (!unshown->empty() || peek() != u'{') return false;
      ++at;
      do {
        std::u16string valueName;
        std::u16string kind;
        if (!string(&valueName) || peek() != u':') return false;
        ++at;
        if (!string(&kind)) return false;
        unshown->emplace_back(valueName, kind);
      } while (peek() == u',' && ++at);
      if (peek() != u'}') return false;
      ++at;
      continue;
    }
    if (!string(&text)) return false;
    bool* seen = name == u"ConfigType"    ? &hasType
                 : name == u"ProxyUrl"    ? hasUrl
                 : name == u"ProxyBypass" ? hasBypass
                 : name == u"Autoscript"  ? hasScript
                                          : nullptr;
    if (seen == nullptr || *seen) return false;  // unknown or repeated member
    *seen = true;
    *(name == u"ConfigType" ? type : name == u"ProxyUrl" ? url : name == u"ProxyBypass" ? bypass : script) = text;
  }
  ++at;
  return hasType && at + 1 == line.size();
}

// What `view -json` must print for the model's view: the same type, each
// text view reads whole, and every other value of the type named by its kind.
// A manual key without a URL view can show fails view, and still gives the
// line, the URL named among UnshownValues when it is there, with view's message.
void checkJson(const std::u16string& out, const std::u16string& err) {
  const bool urlNotShown = err == u"Error: Proxy URL not found\n";
  if (!err.empty() && !urlNotShown) {
    require(kuvo::fake::output().empty());
    require(kuvo::fake::errors() == err);
    return;
  }
  std::u16string type, url, bypass, script;
  bool hasUrl = false, hasBypass = false, hasScript = false;
  std::vector<std::pair<std::u16string, std::u16string>> unshown;
  require(parseJsonLine(kuvo::fake::output(), &type, &url, &bypass, &script, &hasUrl, &hasBypass,
                        &hasScript, &unshown));
  require(kuvo::fake::errors() == err);
  std::u16string shown = u"Proxy type: " + type + u"\n";
  std::vector<std::pair<std::u16string, std::u16string>> expectedUnshown;
  struct Text {
    const char16_t* name;
    const char16_t* label;
    bool ofType;  // a value that view shows for the stored type
    bool has;
    const std::u16string& text;
  };
  const bool manual = type == u"manual";
  const Text texts[] = {{u"ProxyUrl", u"\tURL: ", manual, hasUrl, url},
                        {u"ProxyBypass", u"\tBypass: ", manual, hasBypass, bypass},
                        {u"Autoscript", u"\tWPAD script: ", type == u"auto", hasScript, script}};
  for (const Text& t : texts) {
    const bool ofType = t.ofType;
    const JsonExpectation expected = expectedMember(t.name);
    require(t.has == (ofType && expected.member));
    if (t.has) require(t.text == expected.text);
    if (ofType && expected.unshown) expectedUnshown.emplace_back(t.name, expected.kind);
    // view's line, whole or cut.
    std::u16string text;
    if (ofType && readableText(value(t.name), &text)) shown += t.label + text + u"\n";
  }
  require(unshown == expectedUnshown);
  require(urlNotShown ? type == u"manual" && u"Proxy type: manual\n" == out : shown == out);
}

void plantAll() {
  for (size_t i = 0; i < 6; ++i) {
    if (stored[i].present) kuvo::fake::plantValue(kNames[i], stored[i].type, stored[i].data, stored[i].size);
  }
}

// Compares the key with what `manual` (with a bypass list) and `auto` (with
// a script) would write: nothing is written, and each line is ASCII, names a
// value of the write and ends in a line feed.
void checkComparison(bool keyAbsent) {
  kuvo::ProxySettings settings = {};
  kuvo::boundedCopy(settings.proxyUrl, kuvo::kTextCapacity, u"http://p:8080");
  kuvo::boundedCopy(settings.proxyBypass, kuvo::kTextCapacity, u"*.corp");
  kuvo::boundedCopy(settings.autoscript, kuvo::kTextCapacity, u"http://h/w.pac");
  for (kuvo::ProxyType type : {kuvo::kProxyTypeManual, kuvo::kProxyTypeAutoScript}) {
    settings.type = type;
    kuvo::fake::reset();
    kuvo::fake::setKeyPresent(!keyAbsent);
    plantAll();
    kuvo::ConfigWrite write = {};
    require(kuvo::planConfigWrite(settings, &write));
    const kuvo::Comparison result = kuvo::compareStoredConfig(write, true);
    require(kuvo::fake::valueChangeCount() == 0);
    require(kuvo::fake::errors().empty());
    require((result == kuvo::Comparison::kUnreadable) == keyAbsent);
    const std::u16string_view out = kuvo::fake::output();
    require((result == kuvo::Comparison::kDiffers) == !out.empty());
    size_t lines = 0;
    size_t start = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == u'\n') {
        const std::u16string_view line = out.substr(start, i - start);
        bool named = false;
        for (size_t v = 0; v < write.count; ++v) {
          const std::u16string_view name = write.values[v].name;
          named = named || (line.substr(0, name.size()) == name && line.substr(name.size(), 5) == u": is ");
        }
        require(named);
        start = i + 1;
        ++lines;
      } else {
        require(out[i] >= 0x20 && out[i] <= 0x7E);
      }
    }
    require(start == out.size() && lines <= write.count);
    require(kuvo::fake::openCount() == kuvo::fake::closeCount());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool keyAbsent = data[0] & 1;
  size_t at = 1;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  kuvo::fake::reset();
  kuvo::fake::setKeyPresent(!keyAbsent);
  for (size_t i = 0; i < 6; ++i) {
    Stored& v = stored[i];
    v.present = next() & 1;
    v.type = next();
    const uint32_t low = next();
    v.size = ((next() << 8) | low) % (kMaxSize + 1);
    for (uint32_t b = 0; b < v.size; ++b) v.data[b] = next();
  }
  plantAll();

  kuvo::showConfig();

  std::u16string out;
  std::u16string err;
  if (keyAbsent) {
    err = u"Error: Count not find proxy information in registry\n";
  } else {
    expectedView(&out, &err);
  }
  require(kuvo::fake::output() == out);
  require(kuvo::fake::errors() == err);
  require(kuvo::fake::openCount() == kuvo::fake::closeCount());
  require(kuvo::fake::invalidHandleUses() == 0);

  kuvo::fake::reset();
  kuvo::fake::setKeyPresent(!keyAbsent);
  plantAll();
  kuvo::showConfigJson();
  checkJson(out, err);
  require(kuvo::fake::openCount() == kuvo::fake::closeCount());

  checkComparison(keyAbsent);
  return 0;
}
