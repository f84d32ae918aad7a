#include "store/proxy_config_store.h"

#include <string.h>

#include "base/console.h"
#include "base/text.h"
#include "store/registry_key.h"

namespace kuvo {
namespace {

uint32_t lengthOf(const char16_t* text) {
  return static_cast<uint32_t>(boundedLength(text, kTextCapacity));
}

// Opens the key for writing and stores ConfigVersion and ConfigType. False,
// after the message, when any of it fails.
bool openAndWriteType(RegistryKey& key, ProxyType type) {
  const char16_t* word = proxyTypeName(type);
  if (!key.open(kProxyConfigKey, kKeyAccessWrite)) {
    printTo(Stream::kErr, "Error: cannot write proxy info into registry key\n");
    return false;
  }
  if (!key.setDword(u"ConfigVersion", 1) || !key.setText(u"ConfigType", word, lengthOf(word))) {
    printTo(Stream::kErr, "Error: fail to write to registry key\n");
    return false;
  }
  return true;
}

// Reads a REG_SZ value of at most 520 bytes into `text` (260 units and a
// terminator): its data up to the first null unit or the end of the data.
bool readText(RegistryKey& key, const char16_t* name, char16_t (&text)[kTextCapacity + 1]) {
  char16_t data[kTextCapacity];
  uint32_t type = 0;
  uint32_t size = sizeof data;
  if (!key.query(name, &type, data, &size) || type != platform::kRegSz) return false;
  size_t units = size / sizeof(char16_t);
  if (units > kTextCapacity) units = kTextCapacity;
  size_t length = 0;
  while (length < units && data[length] != u'\0') ++length;
  memcpy(text, data, length * sizeof(char16_t));
  text[length] = u'\0';
  return true;
}

}  // namespace

void writeTypeConfig(const ProxySettings& settings) {
  RegistryKey key;
  openAndWriteType(key, settings.type);
}

void writeManualConfig(const ProxySettings& settings) {
  RegistryKey key;
  if (!openAndWriteType(key, settings.type)) return;
  if (!key.setText(u"ProxyUrl", settings.proxyUrl, lengthOf(settings.proxyUrl))) {
    printTo(Stream::kErr, "Error: fail to write to registry key\n");
    return;
  }
  if (settings.proxyBypass[0] == u'\0') {
    key.deleteValue(u"ProxyBypass");
  } else if (!key.setText(u"ProxyBypass", settings.proxyBypass, lengthOf(settings.proxyBypass))) {
    printTo(Stream::kErr, "Warning: fail to update proxy bypass\n");
  }
  key.deleteValue(u"AuthScheme");
}

void writeAutoConfig(const ProxySettings& settings) {
  RegistryKey key;
  if (!openAndWriteType(key, settings.type)) return;
  if (settings.autoscript[0] == u'\0') {
    key.deleteValue(u"Autoscript");
  } else if (!key.setText(u"Autoscript", settings.autoscript, lengthOf(settings.autoscript))) {
    printTo(Stream::kErr, "Warning: fail to set WPAD script file");
    return;
  }
  key.deleteValue(u"AuthScheme");
}

void showConfig() {
  RegistryKey key;
  if (!key.open(kProxyConfigKey, kKeyAccessRead)) {
    printTo(Stream::kErr, "Error: Count not find proxy information in registry\n");
    return;
  }

  // A REG_DWORD shorter than 4 bytes leaves its missing high bytes zero.
  unsigned char versionBytes[4] = {};
  uint32_t versionType = 0;
  uint32_t versionSize = sizeof versionBytes;
  if (!key.query(u"ConfigVersion", &versionType, versionBytes, &versionSize)) {
    printTo(Stream::kErr, "Fail to query proxy info in registry\n");
    return;
  }
  const uint32_t version = versionBytes[0] | (versionBytes[1] << 8) | (versionBytes[2] << 16) |
                           (static_cast<uint32_t>(versionBytes[3]) << 24);
  if (versionType != platform::kRegDword || version != 1) {
    printTo(Stream::kErr, "proxy info version not supported\n");
    return;
  }

  char16_t text[kTextCapacity + 1];
  if (!readText(key, u"ConfigType", text)) {
    printTo(Stream::kErr, "Fail to get proxy type information\n");
    return;
  }
  const ProxyType type = proxyTypeFromName(text);
  if (type == kProxyTypeNoMatch || type == kProxyTypeUseIe || type == kProxyTypeView) {
    printTo(Stream::kErr, "Error: Unknown proxy type\n");
    return;
  }
  printOut(u"Proxy type: %s\n", proxyTypeName(type));

  if (type == kProxyTypeManual) {
    if (!readText(key, u"ProxyUrl", text)) {
      printTo(Stream::kErr, "Error: Proxy URL not found\n");
      return;
    }
    printOut(u"\tURL: %s\n", text);
    if (readText(key, u"ProxyBypass", text)) printOut(u"\tBypass: %s\n", text);
  } else if (type == kProxyTypeAuto) {
    if (readText(key, u"Autoscript", text)) printOut(u"\tWPAD script: %s\n", text);
  }
}

}  // namespace kuvo
