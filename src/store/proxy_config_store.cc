#include "store/proxy_config_store.h"

#include <string.h>

#include "base/console.h"
#include "base/text.h"
#include "base/password_mask.h"
#include "base/text_builder.h"
#include "store/registry_key.h"

namespace kuvo {
namespace {

constexpr unsigned char kVersionBytes[4] = {1, 0, 0, 0};  // ConfigVersion 1, REG_DWORD
constexpr const char* kWriteFailed = "Error: fail to write to registry key\n";
constexpr const char* kRemoveAuthSchemeFailed =
    "Error: fail to remove the authentication scheme from registry key\n";

uint32_t lengthOf(const char16_t* text) {
  return static_cast<uint32_t>(boundedLength(text, kTextCapacity));
}

// The size counts the terminator, as REG_SZ data should: a text of 3 units gives (3 + 1) * 2 = 8
// bytes. Only the pointer to the text is kept, so the settings must outlive the plan made from
// them.
PlannedValue setText(const char16_t* name, const char16_t* text, const char* failureMessage,
                     OnFailure onFailure) {
  return {name,
          true,
          false,
          platform::kRegSz,
          text,
          (lengthOf(text) + 1) * static_cast<uint32_t>(sizeof(char16_t)),
          failureMessage,
          onFailure};
}

// A removal that fails is a failed store: what the write changed goes back.
PlannedValue removal(const char16_t* name, const char* failureMessage, bool owned = true) {
  return {name, owned, true, 0, nullptr, 0, failureMessage, OnFailure::kStop};
}

// The values of the configuration, whatever its type.
constexpr const char16_t* kOwnedNames[] = {u"ConfigVersion", u"ConfigType", u"ProxyUrl",
                                           u"ProxyBypass", u"Autoscript"};

void writeConfig(const ProxySettings& settings) {
  ConfigWrite write = {};
  // A type that cannot be stored leaves the registry untouched. The result is dropped here, as
  // applyConfigWrite has already printed its messages.
  if (planConfigWrite(settings, &write)) applyConfigWrite(write);
}

// A REG_SZ value of at most 520 bytes as `text` (260 units and a
// terminator): its data up to the first null unit or the end of the data.
// With `unshown`, notes a value that this reading cuts (a null unit before
// its terminators) or cannot read (another type, too large): its type and size.
bool textOf(const ValueState& state, char16_t (&text)[kTextCapacity + 1],
            UnshownText* unshown = nullptr) {
  if (unshown != nullptr) *unshown = {};
  if (!state.present) return false;
  if (!state.hasData || state.type != platform::kRegSz) {
    if (unshown != nullptr) *unshown = {true, state.type, state.size};
    return false;
  }
  size_t units = state.size / sizeof(char16_t);
  if (units > kTextCapacity) units = kTextCapacity;
  size_t length = 0;
  while (length < units && state.data[length] != u'\0') ++length;
  memcpy(text, state.data, length * sizeof(char16_t));
  text[length] = u'\0';
  for (size_t i = length; i < units && unshown != nullptr; ++i) {
    if (state.data[i] != u'\0') *unshown = {true, state.type, state.size};
  }
  return true;
}

// ---- The comparison's report

// One value, in one query when it fits (or is absent); only one too large
// to read whole, or one whose read failed otherwise, is asked about again
// for its type and size.
void readState(RegistryKey& key, const char16_t* name, ValueState* state) {
  uint32_t type = 0;
  uint32_t size = sizeof state->data;
  const long read = key.read(name, &type, state->data, &size);
  state->hasData = read == 0;
  if (read == 0) {
    state->present = true;
    state->type = type;
    state->size = size;
    return;
  }
  state->present = read != RegistryKey::kErrorFileNotFound &&
                   key.queryInfo(name, &state->type, &state->size);
}

// The values that one open of the key reads, each read once however many
// of the readings through that open (what view shows, the values a write
// touches, the owned values' fingerprint) use it.
class KeyReader {
 public:
  static bool sameName(const char16_t* a, const char16_t* b) {
    while (*a != u'\0' && *a == *b) {
      ++a;
      ++b;
    }
    return *a == *b;
  }

  explicit KeyReader(RegistryKey& key) : key_(key) {}
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  RegistryKey& key() { return key_; }
  const ValueState& value(const char16_t* name) {
    for (size_t i = 0; i < count_; ++i) {
      if (sameName(names_[i], name)) return states_[i];
    }
    if (count_ == kCapacity) {  // never with the names the tool reads
      readState(key_, name, &spare_);
      return spare_;
    }
    names_[count_] = name;
    readState(key_, name, &states_[count_]);
    return states_[count_++];
  }

 private:
  static constexpr size_t kCapacity = 8;
  RegistryKey& key_;
  const char16_t* names_[kCapacity] = {};
  ValueState states_[kCapacity] = {};
  ValueState spare_ = {};
  size_t count_ = 0;
};

void plannedState(const PlannedValue& value, ValueState* state) {
  state->present = !value.remove;
  state->type = value.type;
  state->size = value.size;
  state->hasData = !value.remove && value.size <= sizeof state->data;
  // The size check keeps memcpy away from a null data pointer.
  if (state->hasData && value.size > 0) memcpy(state->data, value.data, value.size);
}

// Two absent values are equal, which is how a planned removal matches a value that is not there. A
// value whose data could not be read equals nothing, not even another reading of itself;
// sameReading makes the exception for that case.
bool sameValue(const ValueState& stored, const ValueState& planned) {
  if (!stored.present || !planned.present) return stored.present == planned.present;
  return stored.type == planned.type && stored.size == planned.size && stored.hasData &&
         planned.hasData && memcmp(stored.data, planned.data, stored.size) == 0;
}

// A value too large to hold was not replaced by a write, whose values all fit.
bool sameReading(const ValueState& before, const ValueState& after) {
  if (before.present && after.present && !before.hasData && !after.hasData) {
    return before.type == after.type && before.size == after.size;
  }
  return sameValue(before, after);
}

void appendJsonText(TextBuilder& line, const char16_t* text, bool maskPasswords) {
  if (!maskPasswords) {
    line.appendQuoted(text, boundedLength(text, kTextCapacity));
    return;
  }
  // The masked copy is made in a local buffer, so the caller's text keeps its password.
  char16_t masked[kMaskedCapacity];
  line.appendQuoted(masked, maskUserInformation(text, masked, kMaskedCapacity));
}

const char* typeName(uint32_t type) {
  // The index is the registry's own type number, from REG_NONE at 0 to REG_QWORD at 11, so the
  // order must not change. A number past the end gives null, and the caller prints the number
  // itself.
  static constexpr const char* kNames[] = {
      "REG_NONE",      "REG_SZ",        "REG_EXPAND_SZ",
      "REG_BINARY",    "REG_DWORD",     "REG_DWORD_BIG_ENDIAN",
      "REG_LINK",      "REG_MULTI_SZ",  "REG_RESOURCE_LIST",
      "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : nullptr;
}

// The text of a REG_SZ value whose only null unit is its terminator, or null.
const char16_t* plainText(const ValueState& state) {
  if (!state.present || !state.hasData || state.type != platform::kRegSz || state.size % 2 != 0 ||
      state.size < 2) {
    return nullptr;
  }
  // The expected length leaves out the terminator, and the first null unit must stand exactly
  // there. For 6 bytes the length is 2: "ab" with its terminator passes, while "abc" without one
  // (first null at 3) and "a", null, "b" (first null at 1) do not.
  const size_t length = state.size / 2 - 1;
  return boundedLength(state.data, length + 1) == length ? state.data : nullptr;
}

// "REG_SZ of 40 bytes", "registry type 99 of 1 byte".
void describeKind(TextBuilder& line, uint32_t type, uint32_t size) {
  const char* name = typeName(type);
  if (name != nullptr) {
    line.appendAscii(name);
  } else {
    line.appendAscii("registry type ");
    line.appendNumber(type);
  }
  line.appendAscii(" of ");
  line.appendNumber(size);
  line.appendAscii(size == 1 ? " byte" : " bytes");
}

// "absent", a number, a quoted text (a plain REG_SZ, its user information
// hidden), or the registry type and size of anything else.
void describeState(TextBuilder& line, const ValueState& state) {
  if (!state.present) {
    line.appendAscii("absent");
    return;
  }
  if (state.hasData && state.type == platform::kRegDword && state.size == 4) {
    unsigned char bytes[4];
    memcpy(bytes, state.data, 4);
    line.appendNumber(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                      (static_cast<uint32_t>(bytes[3]) << 24));
    return;
  }
  const char16_t* text = plainText(state);
  if (text != nullptr) {
    char16_t masked[kMaskedCapacity];
    line.appendQuoted(masked, maskUserInformation(text, masked, kMaskedCapacity));
    return;
  }
  describeKind(line, state.type, state.size);
}

void reportDifference(const PlannedValue& value, const ValueState& stored,
                      const ValueState& planned) {
  char16_t buffer[2048];
  TextBuilder line(buffer, sizeof buffer / sizeof buffer[0]);
  line.append(value.name);
  line.appendAscii(": is ");
  describeState(line, stored);
  line.appendAscii(", would be ");
  describeState(line, planned);
  const char16_t* storedText = plainText(stored);
  const char16_t* plannedText = plainText(planned);
  // Both texts are printed masked, so two that differ only in the hidden part would look the same
  // on the line. The note tells the reader why it is reported at all.
  if (storedText != nullptr && plannedText != nullptr &&
      onlyHiddenPartDiffers(storedText, plannedText)) {
    line.appendAscii(" (the hidden user information differs)");
  }
  line.appendAscii("\n");
  printOut(u"%s", line.text());
}

// Sets the first `count` values of `write` back to what `before` read, the
// last touched first; a value the write left as it was is not touched. False
// when one could not be put back (or was too large to have been read whole).
bool restoreValues(RegistryKey& key, const ConfigWrite& write, const TouchedValues& before,
                   size_t count) {
  bool restored = true;
  // The test comes before the decrement takes effect in the body, so a count of 3 visits 2, 1 and
  // 0, and a count of 0 visits nothing, without the unsigned index running below zero inside the
  // loop.
  for (size_t i = count; i-- > 0;) {
    const PlannedValue& value = write.values[i];
    const ValueState& was = before.values[i];
    ValueState planned = {};
    plannedState(value, &planned);
    if (sameValue(was, planned)) continue;
    if (!was.present) {
      // The registry call stands left of `&&` so that it still runs after an earlier value failed;
      // the other order would give up on the remaining values.
      restored = key.deleteValue(value.name) && restored;
    } else if (was.hasData) {
      restored = key.set(value.name, was.type, was.data, was.size) && restored;
    } else {
      restored = false;
    }
  }
  return restored;
}

// Reads what `view` shows through `reader`, whose key `opened` says is open.
void readConfigFrom(KeyReader& reader, bool opened, StoredConfig* config) {
  config->type = 0;
  config->hasProxyUrl = config->hasProxyBypass = config->hasAutoscript = false;
  config->proxyUrl[0] = config->proxyBypass[0] = config->autoscript[0] = u'\0';
  config->unshownProxyUrl = config->unshownProxyBypass = config->unshownAutoscript = {};
  config->failure = nullptr;
  if (!opened) {
    config->failure = "Error: Count not find proxy information in registry\n";
    return;
  }
  // A REG_DWORD shorter than 4 bytes leaves its missing high bytes zero;
  // one of more than 4 bytes cannot be read as a version.
  const ValueState& versionState = reader.value(u"ConfigVersion");
  unsigned char versionBytes[4] = {};
  if (!versionState.present || !versionState.hasData || versionState.size > sizeof versionBytes) {
    config->failure = "Fail to query proxy info in registry\n";
    return;
  }
  memcpy(versionBytes, versionState.data, versionState.size);
  const uint32_t versionType = versionState.type;
  const uint32_t version = versionBytes[0] | (versionBytes[1] << 8) | (versionBytes[2] << 16) |
                           (static_cast<uint32_t>(versionBytes[3]) << 24);
  if (versionType != platform::kRegDword || version != 1) {
    config->failure = "proxy info version not supported\n";
    return;
  }
  char16_t word[kTextCapacity + 1];
  if (!textOf(reader.value(u"ConfigType"), word)) {
    config->failure = "Fail to get proxy type information\n";
    return;
  }
  const ProxyType type = proxyTypeFromName(word);
  if (type == kProxyTypeNoMatch || type == kProxyTypeUseIe || type == kProxyTypeView) {
    config->failure = "Error: Unknown proxy type\n";
    return;
  }
  config->type = type;
  if (type == kProxyTypeManual) {
    // Without a URL that reads as text, `view` fails; the rest is still read
    // for a machine interface, which names a URL of another kind.
    config->hasProxyUrl =
        textOf(reader.value(u"ProxyUrl"), config->proxyUrl, &config->unshownProxyUrl);
    if (!config->hasProxyUrl) config->failure = "Error: Proxy URL not found\n";
    config->hasProxyBypass =
        textOf(reader.value(u"ProxyBypass"), config->proxyBypass, &config->unshownProxyBypass);
  } else if (type == kProxyTypeAuto) {
    config->hasAutoscript =
        textOf(reader.value(u"Autoscript"), config->autoscript, &config->unshownAutoscript);
  }
}

}  // namespace

bool planConfigWrite(const ProxySettings& settings, ConfigWrite* write) {
  switch (settings.type) {
    case kProxyTypeManual:
    case kProxyTypeAutoScript:
    case kProxyTypeAuto:
    case kProxyTypeDefault:
    case kProxyTypeDirect:
    case kProxyTypeNone:
      break;
    default:
      return false;
  }
  size_t count = 0;
  PlannedValue* values = write->values;
  values[count++] = {u"ConfigVersion", true, false, platform::kRegDword, kVersionBytes, 4,
                     kWriteFailed, OnFailure::kStop};
  values[count++] = setText(u"ConfigType", proxyTypeName(settings.type), kWriteFailed,
                            OnFailure::kStop);
  if (settings.type == kProxyTypeManual) {
    values[count++] = setText(u"ProxyUrl", settings.proxyUrl, kWriteFailed, OnFailure::kStop);
    values[count++] = settings.proxyBypass[0] == u'\0'
                          ? removal(u"ProxyBypass",
                                    "Error: fail to remove the proxy bypass from registry key\n")
                          : setText(u"ProxyBypass", settings.proxyBypass,
                                    "Warning: fail to update proxy bypass\n", OnFailure::kContinue);
    values[count++] = removal(u"AuthScheme", kRemoveAuthSchemeFailed, false);
  } else if (settings.type == kProxyTypeAuto || settings.type == kProxyTypeAutoScript) {
    // A failed script write leaves AuthScheme in place.
    values[count++] = settings.autoscript[0] == u'\0'
                          ? removal(u"Autoscript",
                                    "Error: fail to remove the WPAD script file from registry key\n")
                          : setText(u"Autoscript", settings.autoscript,
                                    "Warning: fail to set WPAD script file", OnFailure::kStopKeep);
    values[count++] = removal(u"AuthScheme", kRemoveAuthSchemeFailed, false);
  }
  write->count = count;
  return true;
}

WriteResult applyConfigWrite(const ConfigWrite& write, const TouchedValues* before) {
  WriteResult result = {nullptr, nullptr, false};
  RegistryKey key;
  // Without the values from before, they are read through the same open.
  if (!key.open(kProxyConfigKey, before != nullptr ? kKeyAccessWrite : kKeyAccessWriteAndQuery)) {
    result.failure = "Error: cannot write proxy info into registry key\n";
    printTo(Stream::kErr, result.failure);
    return result;
  }
  TouchedValues own = {};
  if (before == nullptr) {
    for (size_t i = 0; i < write.count; ++i) readState(key, write.values[i].name, &own.values[i]);
    own.count = write.count;
    before = &own;
  }
  for (size_t i = 0; i < write.count; ++i) {
    const PlannedValue& value = write.values[i];
    const bool done = value.remove ? key.deleteValue(value.name)
                                   : key.set(value.name, value.type, value.data, value.size);
    if (!done) {
      printTo(Stream::kErr, value.failureMessage);
      if (value.onFailure == OnFailure::kContinue) {
        result.warning = value.failureMessage;
        continue;
      }
      result.failure = value.failureMessage;
      // An error never leaves a new type over the old values: what the write
      // changed goes back. The script URL's warning keeps its end state.
      if (value.onFailure == OnFailure::kStop && !restoreValues(key, write, *before, i)) {
        result.restoreFailed = true;
        printTo(Stream::kErr, kRestoreFailedMessage);
      }
      return result;
    }
  }
  return result;
}

namespace {

// The owned values' fingerprint and the key's time, through an open `key`.
bool readOwnedStateFrom(KeyReader& reader, OwnedState* state) {
  // FNV-1a over each value's presence, type, size and bytes.
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto mix = [&hash](const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  };
  for (const char16_t* name : kOwnedNames) {
    const ValueState& value = reader.value(name);
    const unsigned char present = value.present ? 1 : 0;
    mix(&present, 1);
    if (!value.present) continue;
    mix(&value.type, sizeof value.type);
    mix(&value.size, sizeof value.size);
    const unsigned char readable = value.hasData ? 1 : 0;
    mix(&readable, 1);
    if (value.hasData) mix(value.data, value.size);
  }
  uint64_t written = 0;
  if (!reader.key().lastWriteTime(&written)) return false;
  state->fingerprint = hash;
  state->writeTime = written;
  return true;
}

}  // namespace

bool readOwnedState(OwnedState* state) {
  RegistryKey key;
  KeyReader reader(key);
  return key.open(kProxyConfigKey, kKeyAccessQueryInfo) && readOwnedStateFrom(reader, state);
}

void writeTypeConfig(const ProxySettings& settings) { writeConfig(settings); }
void writeManualConfig(const ProxySettings& settings) { writeConfig(settings); }
void writeAutoConfig(const ProxySettings& settings) { writeConfig(settings); }

namespace {
void readOwnedValuesFrom(KeyReader& reader, OwnedValues* values);
}  // namespace

bool readTouchedValues(const ConfigWrite& write, TouchedValues* touched, StoredConfig* config,
                       OwnedState* owned, bool* ownedRead, OwnedValues* ownedValues) {
  RegistryKey key;
  KeyReader reader(key);
  const bool opened = key.open(kProxyConfigKey, kKeyAccessRead);
  if (config != nullptr) readConfigFrom(reader, opened, config);
  if (ownedRead != nullptr) *ownedRead = false;
  if (!opened) return false;
  for (size_t i = 0; i < write.count; ++i) touched->values[i] = reader.value(write.values[i].name);
  touched->count = write.count;
  if (owned != nullptr && ownedRead != nullptr) *ownedRead = readOwnedStateFrom(reader, owned);
  if (ownedValues != nullptr) readOwnedValuesFrom(reader, ownedValues);
  return true;
}

// Bit i stands for entry i of the plan: if only ProxyUrl at index 2 changed, the result is 1 << 2
// = 4. Entries beyond the shorter of the two lists are not looked at.
uint32_t changedTouchedValues(const TouchedValues& before, const TouchedValues& after) {
  uint32_t changed = 0;
  for (size_t i = 0; i < before.count && i < after.count; ++i) {
    if (!sameReading(before.values[i], after.values[i])) changed |= 1u << i;
  }
  return changed;
}

uint32_t differingTouchedValues(const ConfigWrite& write, const TouchedValues& stored) {
  uint32_t differing = 0;
  for (size_t i = 0; i < write.count; ++i) {
    // An entry that is not owned never sets its bit, but it still takes up its index, so the bits
    // line up with the plan.
    if (!write.values[i].owned) continue;
    ValueState planned = {};
    plannedState(write.values[i], &planned);
    if (!sameValue(stored.values[i], planned)) differing |= 1u << i;
  }
  return differing;
}

// Indexed by the kOwned constants. readOwnedValues reaches the three texts as kOwnedProxyUrl + 0,
// 1 and 2, so ProxyUrl, ProxyBypass and Autoscript must stay next to each other in this order.
const char16_t* const kOwnedValueNames[kOwnedValueCount] = {
    u"ConfigVersion", u"ConfigType", u"ProxyUrl", u"ProxyBypass", u"Autoscript"};

namespace {

bool holdsLoneSurrogate(const char16_t* text, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high unit followed by a low one is a pair, and both are skipped: D83D DE00 passes. D83D
      // 0041 has a high unit alone, and a DE00 without a high unit before it is caught below.
      if (i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
  }
  return false;
}

// One owned text: read into `text` when it is a REG_SZ of at most 259 units
// up to its terminator (then true), and why not, or why it reads changed.
bool readOwnedText(const ValueState& state, char16_t (&text)[kTextCapacity + 1],
                   Unshown* unshown, uint32_t* registryType) {
  if (!state.present) return false;
  *registryType = state.type;
  if (!state.hasData) {
    // A REG_SZ is read whole when it fits; another type is only noted.
    *unshown = state.type != platform::kRegSz                 ? Unshown::kNotText
               : state.size > kTextCapacity * sizeof(char16_t) ? Unshown::kTooLong
                                                                : Unshown::kUnreadable;
    return false;
  }
  if (state.type != platform::kRegSz) {
    *unshown = Unshown::kNotText;
    return false;
  }
  const char16_t* data = state.data;
  size_t units = state.size / sizeof(char16_t);
  while (units > 0 && data[units - 1] == u'\0') --units;  // its terminator
  size_t length = 0;
  while (length < units && data[length] != u'\0') ++length;
  if (length < units) {
    *unshown = Unshown::kNullInside;
    return false;
  }
  if (length >= kTextCapacity) {
    *unshown = Unshown::kTooLong;
    return false;
  }
  memcpy(text, data, length * sizeof(char16_t));
  text[length] = u'\0';
  if (holdsLoneSurrogate(text, length)) *unshown = Unshown::kLoneSurrogate;
  return true;
}

void readOwnedValuesFrom(KeyReader& reader, OwnedValues* values) {
  OwnedValues read = {};
  char16_t(*const texts[])[kTextCapacity + 1] = {&read.proxyUrl, &read.proxyBypass,
                                                  &read.autoscript};
  bool* const has[] = {&read.hasProxyUrl, &read.hasProxyBypass, &read.hasAutoscript};
  for (size_t i = 0; i < 3; ++i) {
    const size_t owned = kOwnedProxyUrl + i;
    *has[i] = readOwnedText(reader.value(kOwnedValueNames[owned]), *texts[i],
                            &read.unshown[owned], &read.registryType[owned]);
  }
  const ValueState& versionState = reader.value(u"ConfigVersion");
  const bool hasVersion = versionState.present;
  const uint32_t versionType = versionState.type;
  const unsigned char* version = reinterpret_cast<const unsigned char*>(versionState.data);
  const bool versionExact = hasVersion && versionState.hasData &&
                            versionType == platform::kRegDword && versionState.size == 4 &&
                            version[0] == 1 && version[1] == 0 && version[2] == 0 &&
                            version[3] == 0;
  char16_t word[kTextCapacity + 1];
  Unshown wordUnshown = Unshown::kNone;
  const bool hasWord = readOwnedText(reader.value(u"ConfigType"), word, &wordUnshown,
                                     &read.registryType[kOwnedType]);
  const bool wordPresent = hasWord || wordUnshown != Unshown::kNone;
  if (hasWord && wordUnshown == Unshown::kNone) {
    const ProxyType types[] = {kProxyTypeDirect, kProxyTypeDefault, kProxyTypeManual,
                               kProxyTypeAuto, kProxyTypeNone};
    for (ProxyType type : types) {
      const char16_t* name = proxyTypeName(type);
      size_t i = 0;
      while (name[i] != u'\0' && word[i] == name[i]) ++i;
      if (name[i] == u'\0' && word[i] == u'\0') read.type = type;
    }
  }
  if (hasVersion && !versionExact) {
    read.unshown[kOwnedVersion] = Unshown::kNotAVersion;
    read.registryType[kOwnedVersion] = versionType;
  } else if (!hasVersion && wordPresent) {
    read.unshown[kOwnedVersion] = Unshown::kMissing;
  }
  if (wordPresent) {
    read.unshown[kOwnedType] = read.type != 0 ? Unshown::kNone
                               : hasWord      ? Unshown::kUnknownWord
                                              : wordUnshown;
  } else if (hasVersion) {
    read.unshown[kOwnedType] = Unshown::kMissing;
  }
  read.exact = versionExact && read.type != 0;
  if (!read.exact) read.type = 0;
  *values = read;
}

}  // namespace

bool readOwnedValues(OwnedValues* values) {
  RegistryKey key;
  if (!key.open(kProxyConfigKey, kKeyAccessQueryInfo)) return false;
  KeyReader reader(key);
  readOwnedValuesFrom(reader, values);
  return true;
}

bool sameTouchedValues(const TouchedValues& before, const TouchedValues& after) {
  if (before.count != after.count) return false;
  for (size_t i = 0; i < before.count; ++i) {
    if (!sameReading(before.values[i], after.values[i])) return false;
  }
  return true;
}

Comparison compareTouchedValues(const ConfigWrite& write, const TouchedValues& stored,
                                bool report) {
  bool differs = false;
  for (size_t i = 0; i < write.count; ++i) {
    if (!write.values[i].owned) continue;
    ValueState planned = {};
    plannedState(write.values[i], &planned);
    if (sameValue(stored.values[i], planned)) continue;
    differs = true;
    // The loop does not stop at the first difference, so a report has one line for each owned
    // value that differs.
    if (report) reportDifference(write.values[i], stored.values[i], planned);
  }
  return differs ? Comparison::kDiffers : Comparison::kMatches;
}

Comparison compareStoredConfig(const ConfigWrite& write, bool report) {
  TouchedValues stored = {};
  if (!readTouchedValues(write, &stored)) return Comparison::kUnreadable;
  return compareTouchedValues(write, stored, report);
}

bool readConfigKeyWriteTime(uint64_t* fileTime) {
  RegistryKey key;
  return key.open(kProxyConfigKey, kKeyAccessQueryInfo) && key.lastWriteTime(fileTime);
}

void readStoredConfig(StoredConfig* config, bool queryOnly) {
  RegistryKey key;
  KeyReader reader(key);
  readConfigFrom(reader,
                 key.open(kProxyConfigKey, queryOnly ? kKeyAccessQueryInfo : kKeyAccessRead),
                 config);
}

void showConfig() {
  StoredConfig config = {};
  readStoredConfig(&config);
  printStoredConfig(config);
}

void showConfigJson() {
  StoredConfig config = {};
  readStoredConfig(&config);
  printStoredConfigJson(config);
}

namespace {
// A reading that failed before its type was known holds no configuration.
bool holdsConfiguration(const StoredConfig& config) {
  return config.failure == nullptr || config.type != 0;
}
}  // namespace

void printStoredConfig(const StoredConfig& config) {
  if (config.type != 0) printOut(u"Proxy type: %s\n", proxyTypeName(config.type));
  if (config.failure == nullptr) {
    if (config.hasProxyUrl) printOut(u"\tURL: %s\n", config.proxyUrl);
    if (config.hasProxyBypass) printOut(u"\tBypass: %s\n", config.proxyBypass);
    if (config.hasAutoscript) printOut(u"\tWPAD script: %s\n", config.autoscript);
  }
  if (config.failure != nullptr) printTo(Stream::kErr, config.failure);
}

void printStoredConfigJson(const StoredConfig& config) {
  if (holdsConfiguration(config)) {
    char16_t buffer[kConfigJsonCapacity];
    TextBuilder line(buffer, kConfigJsonCapacity);
    formatConfigJson(config, false, line);
    line.appendAscii("\n");
    printOut(u"%s", line.text());
  }
  if (config.failure != nullptr) printTo(Stream::kErr, config.failure);
}

void formatConfigJson(const StoredConfig& config, bool maskPasswords, TextBuilder& line,
                      const StoredConfig* before) {
  if (!holdsConfiguration(config)) {
    char16_t message[128];
    const size_t length = widenFirstLine(config.failure, message, 128);
    line.appendAscii("{\"Error\":");
    line.appendQuoted(message, length);
    line.appendAscii("}");
    return;
  }
  const auto member = [&line, maskPasswords](const char* name, const char16_t* text) {
    line.appendAscii(",\"");
    line.appendAscii(name);
    line.appendAscii("\":");
    appendJsonText(line, text, maskPasswords);
  };
  struct Text {
    const char* name;
    bool has;
    const char16_t* text;
    const UnshownText& unshown;
  };
  const Text texts[] = {
      {"ProxyUrl", config.hasProxyUrl, config.proxyUrl, config.unshownProxyUrl},
      {"ProxyBypass", config.hasProxyBypass, config.proxyBypass, config.unshownProxyBypass},
      {"Autoscript", config.hasAutoscript, config.autoscript, config.unshownAutoscript},
  };
  line.appendAscii("{\"ConfigType\":");
  appendJsonText(line, proxyTypeName(config.type), false);
  for (const Text& t : texts) {
    if (t.has && !t.unshown.unshown) member(t.name, t.text);
  }
  // A text shown cut, or not at all, is never passed off as the value: named
  // by its type and size alone.
  bool anyUnshown = false;
  for (const Text& t : texts) {
    if (!t.unshown.unshown) continue;
    line.appendAscii(anyUnshown ? ",\"" : ",\"UnshownValues\":{\"");
    line.appendAscii(t.name);
    line.appendAscii("\":\"");
    describeKind(line, t.unshown.type, t.unshown.size);
    line.appendAscii("\"");
    anyUnshown = true;
  }
  if (anyUnshown) line.appendAscii("}");
  if (maskPasswords && before != nullptr && holdsConfiguration(*before)) {
    // The members that changed where the masking hides it.
    // (A text shown by its kind alone on either side is no text to compare.)
    struct Member {
      const char* name;
      bool had;
      bool has;
      const char16_t* was;
      const char16_t* is;
    };
    const Member members[] = {
        {"ProxyUrl", before->hasProxyUrl && !before->unshownProxyUrl.unshown,
         config.hasProxyUrl && !config.unshownProxyUrl.unshown, before->proxyUrl,
         config.proxyUrl},
        {"ProxyBypass", before->hasProxyBypass && !before->unshownProxyBypass.unshown,
         config.hasProxyBypass && !config.unshownProxyBypass.unshown, before->proxyBypass,
         config.proxyBypass},
        {"Autoscript", before->hasAutoscript && !before->unshownAutoscript.unshown,
         config.hasAutoscript && !config.unshownAutoscript.unshown, before->autoscript,
         config.autoscript},
    };
    bool listed = false;
    for (const Member& m : members) {
      if (!m.had || !m.has || !onlyHiddenPartDiffers(m.was, m.is)) continue;
      line.appendAscii(listed ? ",\"" : ",\"HiddenDiffers\":[\"");
      line.appendAscii(m.name);
      line.appendAscii("\"");
      listed = true;
    }
    if (listed) line.appendAscii("]");
  }
  line.appendAscii("}");
}

}  // namespace kuvo
