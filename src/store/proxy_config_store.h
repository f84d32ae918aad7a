// The stored proxy configuration of the KUVO service: values under one
// existing registry key of the local-machine hive (64-bit view). Each
// operation opens the key, uses it and closes it; each prints its own outcome.
#ifndef KUVOPROXY_STORE_PROXY_CONFIG_STORE_H_
#define KUVOPROXY_STORE_PROXY_CONFIG_STORE_H_

#include <stddef.h>
#include <stdint.h>

#include "base/text_builder.h"
#include "cli/proxy_settings.h"

namespace kuvo {

constexpr const char16_t* kProxyConfigKey = u"SOFTWARE\\Obrin\\QEZ_HRN\\KUVOProxyConfig";
constexpr uint32_t kKeyAccessWrite = 0x20106;  // KEY_WRITE | KEY_WOW64_64KEY
constexpr uint32_t kKeyAccessWriteAndQuery = 0x20107;  // ... | KEY_QUERY_VALUE
constexpr uint32_t kKeyAccessRead = 0x20119;   // KEY_READ | KEY_WOW64_64KEY
constexpr uint32_t kKeyAccessQueryInfo = 0x0101;  // KEY_QUERY_VALUE | KEY_WOW64_64KEY

// ---- Writing. Every configuration is described once, as the values its
// write sets and removes in the order it touches them; the writer, the
// comparison and the check all work from that description.

enum class OnFailure {
  kStop,      // an error: print the message, touch nothing more, and put
              // back what the write had changed
  kStopKeep,  // a warning that stops the write where it is (the script URL's)
  kContinue,  // a warning: print the message and go on with the next value
};

struct PlannedValue {
  const char16_t* name;
  // The configuration is what the tool writes: ConfigVersion, ConfigType
  // and the values of that type. AuthScheme is the service's: a write
  // removes it, but it is no part of what -check and -ifchanged compare.
  bool owned;
  bool remove;        // removed rather than set
  uint32_t type;      // what is set: registry type, data and size in bytes
  const void* data;
  uint32_t size;
  const char* failureMessage;  // printed when setting (or removing) it fails
  OnFailure onFailure;
};

constexpr size_t kMaxPlannedValues = 5;

struct ConfigWrite {
  PlannedValue values[kMaxPlannedValues];
  size_t count;
};

// Describes the write for `settings`; it points into `settings`, which must
// outlive it. False when the type has no writer.
bool planConfigWrite(const ProxySettings& settings, ConfigWrite* write);

// What a write printed: a message after which it went on, and one that
// stopped it or kept it from beginning (the key could not be opened). Each
// null when there was none. `restoreFailed`: an error stopped the write and
// what it had changed could not all be put back (its message was printed).
struct WriteResult {
  const char* warning;
  const char* failure;
  bool restoreFailed;
};
constexpr const char* kRestoreFailedMessage =
    "Error: the configuration from before the write could not be put back; the key may hold "
    "parts of both\n";
// The same, as event 300 adds it to the write's message.
constexpr const char* kRestoreFailedNote =
    "the configuration from before the write could not be put back; the key may hold parts of "
    "both";
struct TouchedValues;
// Opens the key for writing and carries the write out, value by value. When
// an error stops it, the values it had changed are set back to `before`
// (what the key held before the write, read through readTouchedValues), or
// without `before` to what this open read before it wrote.
WriteResult applyConfigWrite(const ConfigWrite& write, const TouchedValues* before = nullptr);

// `default`, `direct`, `none`: the layout version and the type word.
void writeTypeConfig(const ProxySettings& settings);
// `manual`: version, type word, proxy URL and bypass list; drops AuthScheme.
void writeManualConfig(const ProxySettings& settings);
// `auto` with or without a script URL; drops AuthScheme.
void writeAutoConfig(const ProxySettings& settings);

// ---- The owned values as the key holds them: a fingerprint of ConfigVersion,
// ConfigType, ProxyUrl, ProxyBypass and Autoscript (each absent or its type
// and bytes), and the key's last write time, read through one open that
// needs no lock (KEY_QUERY_VALUE). Writes of other values, such as the
// service's AuthScheme, leave the fingerprint as it is.
struct OwnedState {
  uint64_t fingerprint;
  uint64_t writeTime;
};
// False when the key cannot be opened or its time read.
bool readOwnedState(OwnedState* state);

// ---- Comparing.

// A value as stored, or as a write would store it. `data` holds the first
// `size` bytes when `hasData`.
struct ValueState {
  bool present;
  uint32_t type;
  uint32_t size;
  bool hasData;
  char16_t data[kTextCapacity];
};
// The values a write touches, as the key holds them, in the write's order.
struct TouchedValues {
  ValueState values[kMaxPlannedValues];
  size_t count;
};
// False when the key cannot be opened for reading. With `config`, reads
// what `view` shows through the same open too; with `owned`, the owned
// state (`*ownedRead` says whether it could be read); with `ownedValues`,
// the owned values as readOwnedValues finds them. Each value is read once.
struct StoredConfig;
struct OwnedState;
struct OwnedValues;
bool readTouchedValues(const ConfigWrite& write, TouchedValues* touched,
                       StoredConfig* config = nullptr, OwnedState* owned = nullptr,
                       bool* ownedRead = nullptr, OwnedValues* ownedValues = nullptr);
// True when no value differs between the two readings of one write's values.
bool sameTouchedValues(const TouchedValues& before, const TouchedValues& after);
// The same, value by value: bit i set when the write's value i differs.
uint32_t changedTouchedValues(const TouchedValues& before, const TouchedValues& after);
// Bit i set when the write's owned value i is not as the write would leave it.
uint32_t differingTouchedValues(const ConfigWrite& write, const TouchedValues& stored);

enum class Comparison {
  kMatches,     // the write would leave the key exactly as it is
  kDiffers,
  kUnreadable,  // the key cannot be opened for reading
};
// Compares the key with what `write` would leave in it: every owned value it
// sets must exist with the same registry type and bytes, every owned value it
// removes must be absent. With `report`, prints one line on standard output for
// each value that differs, in the order of the write. Prints no message.
Comparison compareStoredConfig(const ConfigWrite& write, bool report);
// The same on values read already.
Comparison compareTouchedValues(const ConfigWrite& write, const TouchedValues& stored, bool report);

// The key's last write time (a FILETIME), read on its own: one attribute,
// so it needs no lock. False when the key cannot be opened or the time read.
bool readConfigKeyWriteTime(uint64_t* fileTime);

// ---- Showing.
// A stored text that `view` shows other than as it is stored (cut at a null
// unit before its end) or not at all (another registry type, too large to
// read): its registry type and size in bytes, as -check names them.
struct UnshownText {
  bool unshown;
  uint32_t type;
  uint32_t size;
};
struct StoredConfig {
  ProxyType type;  // 0 until a known type word has been read
  bool hasProxyUrl;
  bool hasProxyBypass;
  bool hasAutoscript;
  // Each: the value's text up to its first null unit, at most 260 units.
  char16_t proxyUrl[kTextCapacity + 1];
  char16_t proxyBypass[kTextCapacity + 1];
  char16_t autoscript[kTextCapacity + 1];
  // For the values of the type that `view` shows.
  UnshownText unshownProxyUrl;
  UnshownText unshownProxyBypass;
  UnshownText unshownAutoscript;
  const char* failure;  // the message of the step that failed, or null
};
// Reads what `view` shows: the type and the values that belong to it. With
// `queryOnly`, through an open for querying values alone, which needs no lock.
void readStoredConfig(StoredConfig* config, bool queryOnly = false);

// Room for view -json's line: three 260-unit texts, each unit escaped as
// \uXXXX at worst.
constexpr size_t kConfigJsonCapacity = 8192;

// The owned values as a machine interface shows them, through one open that
// needs no lock. `exact`: ConfigVersion is a 4-byte REG_DWORD of 1 and
// ConfigType a REG_SZ that is one of the five storing types' words itself,
// in lower case, which `type` then names. Each owned text that is a REG_SZ
// of at most 259 units is read whatever the type; one that cannot be shown
// as it is stored says why in `unshown`. False when the key cannot be opened.
enum class Unshown {
  kNone,
  kNotText,        // another registry type than REG_SZ (`registryType` says which)
  kTooLong,        // 260 UTF-16 units or more
  kNullInside,     // a null unit before its end
  kLoneSurrogate,  // an unpaired surrogate: read, and shown as U+FFFD
  kUnreadable,     // it is there, but could not be read
  kMissing,        // ConfigVersion or ConfigType, where the other is there
  kNotAVersion,    // ConfigVersion other than a 4-byte REG_DWORD of 1
  kUnknownWord,    // ConfigType other than one of the five words exactly
};
// The owned values, in this order, as `unshown` and `registryType` index them.
enum OwnedValue { kOwnedVersion, kOwnedType, kOwnedProxyUrl, kOwnedProxyBypass, kOwnedAutoscript };
constexpr size_t kOwnedValueCount = 5;
extern const char16_t* const kOwnedValueNames[kOwnedValueCount];
struct OwnedValues {
  bool exact;
  ProxyType type;  // kProxyTypeAuto for auto, with or without a script
  bool hasProxyUrl;  // read: the text below is the value's (a lone surrogate kept)
  bool hasProxyBypass;
  bool hasAutoscript;
  char16_t proxyUrl[kTextCapacity + 1];
  char16_t proxyBypass[kTextCapacity + 1];
  char16_t autoscript[kTextCapacity + 1];
  Unshown unshown[kOwnedValueCount];
  uint32_t registryType[kOwnedValueCount];  // with kNotText
};
bool readOwnedValues(OwnedValues* values);

// `view`: prints the stored configuration on standard output.
void showConfig();
// `view -json`: the same as one line holding a JSON object of ASCII alone,
// whenever the type was read (a manual key whose ProxyUrl `view` cannot show
// too, with `view`'s message on standard error as well).
void showConfigJson();
// The same for a configuration read already.
void printStoredConfig(const StoredConfig& config);
void printStoredConfigJson(const StoredConfig& config);
// That line without its line break, or, when the reading failed before the
// type was known, {"Error":"MESSAGE"} with the message `view` would print
// (without its line break). A text that `view` shows cut
// or not at all stands in a last member "UnshownValues" instead, named with
// its registry type and size ({"ProxyUrl":"REG_SZ of 40 bytes"}), never as
// a text, masked or not. With `maskPasswords`, what a
// user may have typed as user information is written as *** (for logs), and
// with `before` too, a last member "HiddenDiffers" lists the values (such as
// "ProxyUrl") whose change from `before` lies wholly in the hidden part.
void formatConfigJson(const StoredConfig& config, bool maskPasswords, TextBuilder& line,
                      const StoredConfig* before = nullptr);

}  // namespace kuvo

#endif  // KUVOPROXY_STORE_PROXY_CONFIG_STORE_H_
