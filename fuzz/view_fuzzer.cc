// `view` over an in-memory registry key holding arbitrary values: any
// registry type, any size from 0 to 2,000 bytes. The output is checked
// against a model of what the stored values allow to be shown.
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

#include "cli/proxy_settings.h"
#include "platform/platform_fake.h"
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
    if (v.present) kuvo::fake::plantValue(kNames[i], v.type, v.data, v.size);
  }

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
  return 0;
}
