#include "app/dsc_resource.h"

#include "app/audit.h"
#include "app/run.h"
#include "app/service_control.h"
#include "base/console.h"
#include "base/json_reader.h"
#include "base/password_mask.h"
#include "base/target_url.h"
#include "base/text.h"
#include "base/text_builder.h"
#include "cli/proxy_settings.h"
#include "platform/platform.h"
#include "store/proxy_config_store.h"

namespace kuvo {
namespace {

constexpr size_t kLineUnits = 8192;

// The whole of `text` is `word`, ASCII letters compared without regard to case.
bool isWordIgnoringCase(const char16_t* text, const char* word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    char16_t unit = text[i];
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    if (unit != static_cast<char16_t>(word[i])) return false;
  }
  return text[i] == u'\0';
}

bool sameText(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  while (a[i] != u'\0' && a[i] == b[i]) ++i;
  return a[i] == b[i];
}

// {"LEVEL":"TEXT"} on standard error, TEXT without its line break.
void printMessage(const char* level, const char16_t* text) {
  size_t length = boundedLength(text, kLineUnits);
  while (length > 0 && (text[length - 1] == u'\n' || text[length - 1] == u'\r')) --length;
  char16_t buffer[kLineUnits];
  TextBuilder line(buffer, kLineUnits);
  line.appendAscii("{\"");
  line.appendAscii(level);
  line.appendAscii("\":");
  line.appendQuotedWellFormed(text, length);
  line.appendAscii("}\n");
  printLine(Stream::kErr, line.text());
}

void printMessage(const char* level, const char* text) {
  char16_t wide[512];
  widenFirstLine(text, wide, 512);
  printMessage(level, wide);
}

// Refused input: the property and the rule.
int refuse(const char16_t* property, const char* rule) {
  char16_t buffer[512];
  TextBuilder message(buffer, 512);
  message.append(property);
  message.appendAscii(" ");
  message.appendAscii(rule);
  printMessage("error", message.text());
  return kDscExitRefused;
}

int refuse(const char* message) {
  printMessage("error", message);
  return kDscExitRefused;
}

// ---- The instance's properties

enum class Shape {
  kText,        // a string
  kSecretText,  // a string, or {"secureString": STRING}
  kBoolean,
  kObject,      // any object (a read-only part handed back)
  kArray,       // any array (the same)
};

struct Property {
  const char16_t* name;
  Shape shape;
};

// The read-only ones (the last five) come back from the engine as it got
// them: accepted, and ignored.
constexpr Property kProperties[] = {
    {u"configType", Shape::kText},        {u"proxyUrl", Shape::kSecretText},
    {u"proxyBypass", Shape::kSecretText}, {u"autoscript", Shape::kSecretText},
    {u"restartService", Shape::kBoolean}, {u"testUrl", Shape::kSecretText},
    {u"otherValues", Shape::kObject},     {u"unshownValues", Shape::kArray},
    {u"serviceRunsIt", Shape::kBoolean},  {u"serviceState", Shape::kText},
    {u"_inDesiredState", Shape::kBoolean},
    // What a configuration document's resource metadata holds, which the
    // engine passes on whenever the schema admits it: ignored.
    {u"_metadata", Shape::kObject},
};

const char* shapeRule(Shape shape) {
  switch (shape) {
    case Shape::kText:
      return "must be a string";
    case Shape::kSecretText:
      return "must be a string or {\"secureString\": STRING}";
    case Shape::kObject:
      return "must be an object";
    case Shape::kArray:
      return "must be an array";
    case Shape::kBoolean:
      break;
  }
  return "must be a boolean";
}

bool fitsShape(const JsonMember& member, Shape shape) {
  switch (shape) {
    case Shape::kText:
      return member.kind == JsonKind::kString;
    case Shape::kSecretText:
      return member.kind == JsonKind::kString || member.kind == JsonKind::kSecureString;
    case Shape::kObject:
      return member.kind == JsonKind::kObject || member.kind == JsonKind::kSecureString;
    case Shape::kArray:
      return member.kind == JsonKind::kArray;
    case Shape::kBoolean:
      break;
  }
  return member.kind == JsonKind::kBoolean;
}

// A member's name as an error may show it: every unit of it (a null unit
// as U+FFFD), masked as the log masks a value, so that a secret typed where
// a name goes shows no part of itself.
void maskedName(const JsonMember& member, char16_t* out) {
  char16_t whole[kJsonNameUnits];
  size_t units = member.nameUnits < kJsonNameUnits ? member.nameUnits : kJsonNameUnits - 1;
  for (size_t i = 0; i < units; ++i) whole[i] = member.name[i] == u'\0' ? u'\xFFFD' : member.name[i];
  whole[units] = u'\0';
  maskUserInformation(whole, out, kMaskedCapacity);
}

// Every member is a property of the instance, of its shape, given once.
int checkMembers(const JsonObject& object) {
  for (size_t i = 0; i < object.count; ++i) {
    const JsonMember& member = object.members[i];
    const Property* property = nullptr;
    for (const Property& candidate : kProperties) {
      if (boundedLength(candidate.name, kJsonNameUnits) == member.nameUnits &&
          sameText(candidate.name, member.name)) {
        property = &candidate;
      }
    }
    if (member.duplicate) {
      if (property != nullptr) return refuse(property->name, "is given twice");
      char16_t name[kMaskedCapacity];
      maskedName(member, name);
      return refuse(name, "is given twice, and is not a property of the resource");
    }
    if (property == nullptr) {
      char16_t name[kMaskedCapacity];
      maskedName(member, name);
      return refuse(name, "is not a property of the resource");
    }
    if (fitsShape(member, property->shape)) continue;
    if (member.kind == JsonKind::kSecureString) {
      // The schema admits a secret everywhere, so that the engine never
      // prints one in its own refusal: refused here, the value masked.
      char16_t buffer[512];
      TextBuilder message(buffer, 512);
      message.append(property->name);
      message.appendAscii(" ");
      message.appendAscii(shapeRule(property->shape));
      message.appendAscii(", not {\"secureString\": \"***\"}");
      printMessage("error", message.text());
      return kDscExitRefused;
    }
    return refuse(property->name, shapeRule(property->shape));
  }
  return kDscExitSuccess;
}

// A text property into `out` (kTextCapacity units): present, and shorter
// than 260 UTF-16 units, as the command line takes it.
int takeText(const JsonObject& object, const char16_t* name, char16_t* out, bool* present) {
  const JsonMember* member = findJsonMember(object, name);
  *present = member != nullptr;
  out[0] = u'\0';
  if (member == nullptr) return kDscExitSuccess;
  if (member->cut || member->units >= kTextCapacity) {
    return refuse(name, "must be shorter than 260 UTF-16 units");
  }
  for (size_t i = 0; i < member->units; ++i) {
    if (member->text[i] == u'\0') return refuse(name, "must not hold a null character");
  }
  if (member->loneSurrogate) return refuse(name, "must not hold an unpaired surrogate");
  boundedCopy(out, kTextCapacity, member->text);
  return kDscExitSuccess;
}

// A text as get and export print a value with a secret: "***" whole (a
// value that can be read more than one way), or one whose user
// information, query or fragment is "***", which masking leaves as it is.
bool standsForMaskedSecret(const char16_t* text) {
  if (sameText(text, kMaskedWhole)) return true;
  char16_t masked[kMaskedCapacity];
  maskUserInformation(text, masked, kMaskedCapacity);
  if (!sameText(masked, text)) return false;
  size_t from = 0;
  size_t to = 0;
  if (findUserInformation(text, &from, &to) && to - from == 3 && text[from] == u'*' &&
      text[from + 1] == u'*' && text[from + 2] == u'*') {
    return true;
  }
  size_t query = 0;  // a query's or a fragment's "?***" or "#***"
  while (text[query] != u'\0' && text[query] != u'?' && text[query] != u'#') ++query;
  return text[query] != u'\0' && sameText(text + query + 1, kMaskedWhole);
}

// What the desired instance leaves to the key, settled under the
// configuration lock from the key as it is then (see settleUnderLock).
struct GivenBack {
  // proxyUrl, proxyBypass, autoscript: "***" where get or export hid a
  // secret, as given.
  bool secret[3];
  char16_t text[3][kTextCapacity];
  // What an earlier look of this operation (set's first comparison, before
  // its testUrl request) took them for.
  bool resolvedBefore;
  char16_t resolved[3][kTextCapacity];
  bool unshownListed;  // the instance holds unshownValues: get's or export's
  bool named[3];       // the instance names proxyUrl, proxyBypass, autoscript
  // test: a "***" that stands for no stored secret is a difference, which
  // the comparison then finds; set and what-if refuse it.
  bool mismatchIsDrift;
  char16_t refusal[512];  // why the step refused, as refuse() prints it
};
GivenBack givenBack;

constexpr const char16_t* kTextProperties[] = {u"proxyUrl", u"proxyBypass", u"autoscript"};

bool refuseUnderLock(const char16_t* property, const char* rule) {
  TextBuilder message(givenBack.refusal, 512);
  message.append(property);
  message.appendAscii(" ");
  message.appendAscii(rule);
  return false;
}

// Whether `given` is `stored` as an instance shows it: each unpaired
// surrogate as U+FFFD.
bool isShownForm(const char16_t* given, const char16_t* stored) {
  size_t i = 0;
  for (; stored[i] != u'\0'; ++i) {
    char16_t unit = stored[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && stored[i + 1] >= 0xDC00 && stored[i + 1] <= 0xDFFF) {
      if (given[i] != unit || given[i + 1] != stored[i + 1]) return false;
      ++i;
      continue;
    }
    if (high || low) unit = u'\xFFFD';
    if (given[i] != unit) return false;
  }
  return given[i] == u'\0';
}

// Under the configuration lock, before the comparison or the write, from
// the key as it is then: a value the instance could not show and does not
// name, which the write would replace, refuses the instance; "***" stands
// for the secret the key holds when everything else the text shows is the
// stored value's, so that an older secret is never written back and a
// changed host is never taken for the stored one.
bool settleUnderLock(ProxySettings* settings, const OwnedValues* stored) {
  const bool manual = settings->type == kProxyTypeManual;
  const bool automatic = settings->type == kProxyTypeAuto || settings->type == kProxyTypeAutoScript;
  const bool uses[] = {manual, manual, automatic};
  if (givenBack.unshownListed && stored != nullptr) {
    const char16_t* const storedShown[] = {stored->proxyUrl, stored->proxyBypass,
                                           stored->autoscript};
    for (size_t i = 0; i < 3; ++i) {
      const Unshown why = stored->unshown[kOwnedProxyUrl + i];
      if (!uses[i] || why == Unshown::kNone) continue;
      // Named, it replaces the stored value, unless it is the text the
      // instance showed for it (an unpaired surrogate as U+FFFD).
      if (givenBack.named[i] &&
          (why != Unshown::kLoneSurrogate || !isShownForm(givenBack.text[i], storedShown[i]))) {
        continue;
      }
      return refuseUnderLock(kTextProperties[i],
                             "is listed in unshownValues: the key holds a value the instance "
                             "cannot show, which set would remove; name it to replace it, or "
                             "leave the key to the tool that wrote it");
    }
  }
  char16_t* const texts[] = {settings->proxyUrl, settings->proxyBypass, settings->autoscript};
  const char16_t* const storedTexts[] = {stored != nullptr ? stored->proxyUrl : u"",
                                         stored != nullptr ? stored->proxyBypass : u"",
                                         stored != nullptr ? stored->autoscript : u""};
  const bool has[] = {stored != nullptr && stored->hasProxyUrl,
                      stored != nullptr && stored->hasProxyBypass,
                      stored != nullptr && stored->hasAutoscript};
  for (size_t i = 0; i < 3; ++i) {
    if (!givenBack.secret[i]) continue;
    if (has[i] && isAmbiguousUserInformation(storedTexts[i])) {
      return refuseUnderLock(kTextProperties[i],
                             "holds *** for a stored value that can be read more than one way, "
                             "which is shown as *** whole: no *** stands for it; give the secret "
                             "itself (as a secureString parameter)");
    }
    char16_t masked[kMaskedCapacity];
    if (has[i]) maskUserInformation(storedTexts[i], masked, kMaskedCapacity);
    if (!has[i] || !sameText(masked, givenBack.text[i])) {
      if (givenBack.mismatchIsDrift) {
        boundedCopy(texts[i], kTextCapacity, givenBack.text[i]);
        continue;
      }
      return refuseUnderLock(kTextProperties[i],
                             "holds *** where a secret was hidden, and the key holds no value it "
                             "stands for (everything else it shows must be the stored value's): "
                             "give the secret itself (as a secureString parameter)");
    }
    if (givenBack.resolvedBefore && !sameText(givenBack.resolved[i], storedTexts[i])) {
      return refuseUnderLock(kTextProperties[i],
                             "holds *** for a secret that another run changed while this one ran: "
                             "nothing was stored; apply the instance again");
    }
    boundedCopy(texts[i], kTextCapacity, storedTexts[i]);
  }
  if (!givenBack.resolvedBefore) {
    for (size_t i = 0; i < 3; ++i) boundedCopy(givenBack.resolved[i], kTextCapacity, texts[i]);
    givenBack.resolvedBefore = true;
  }
  return true;
}

// Notes what the instance leaves to the key: "***" given back, and whether
// it is an instance that get or export printed.
void noteGivenBack(const JsonObject& object, const ProxySettings& settings) {
  givenBack = {};
  const char16_t* const texts[] = {settings.proxyUrl, settings.proxyBypass, settings.autoscript};
  for (size_t i = 0; i < 3; ++i) {
    givenBack.named[i] = findJsonMember(object, kTextProperties[i]) != nullptr;
    givenBack.secret[i] = standsForMaskedSecret(texts[i]);
    boundedCopy(givenBack.text[i], kTextCapacity, texts[i]);
  }
  givenBack.unshownListed = findJsonMember(object, u"unshownValues") != nullptr;
}

// The desired instance as the command line's settings; refused input ends
// with its message and kDscExitRefused.
int readDesired(const JsonObject& object, ProxySettings* settings) {
  if (const int refused = checkMembers(object)) return refused;
  char16_t type[kTextCapacity];
  bool hasType = false;
  if (const int refused = takeText(object, u"configType", type, &hasType)) return refused;
  const bool givenBackInstance = findJsonMember(object, u"unshownValues") != nullptr;
  if (!hasType && object.count == 0) {
    return refuse(u"configType",
                  "is required: an instance without it (as export prints a key that holds no "
                  "configuration) cannot be applied");
  }
  if (!hasType && givenBackInstance) {
    return refuse(u"configType",
                  "is required: the key holds a configuration the instance cannot show (listed "
                  "in unshownValues); name configType to replace it");
  }
  if (!hasType) return refuse(u"configType", "is required");
  const ProxyType types[] = {kProxyTypeDirect, kProxyTypeDefault, kProxyTypeManual, kProxyTypeAuto,
                             kProxyTypeNone};
  settings->type = 0;
  for (ProxyType candidate : types) {
    if (sameText(type, proxyTypeName(candidate))) settings->type = candidate;
  }
  if (settings->type == 0) {
    return refuse(u"configType", "must be one of direct, default, manual, auto and none");
  }
  bool hasUrl = false;
  bool hasBypass = false;
  bool hasScript = false;
  bool hasTest = false;
  if (const int refused = takeText(object, u"proxyUrl", settings->proxyUrl, &hasUrl)) return refused;
  if (const int refused = takeText(object, u"proxyBypass", settings->proxyBypass, &hasBypass)) {
    return refused;
  }
  if (const int refused = takeText(object, u"autoscript", settings->autoscript, &hasScript)) {
    return refused;
  }
  if (const int refused = takeText(object, u"testUrl", settings->testUrl, &hasTest)) return refused;
  const bool manual = settings->type == kProxyTypeManual;
  const bool automatic = settings->type == kProxyTypeAuto;
  if (manual && !hasUrl && givenBackInstance) {
    return refuse(u"proxyUrl",
                  "is required with configType manual: the key holds a value the instance cannot "
                  "show (listed in unshownValues); give proxyUrl anew to replace it");
  }
  if (manual && !hasUrl) return refuse(u"proxyUrl", "is required with configType manual");
  if (hasUrl && !manual) return refuse(u"proxyUrl", "goes with configType manual alone");
  if (hasBypass && !manual) return refuse(u"proxyBypass", "goes with configType manual alone");
  if (hasScript && !automatic) return refuse(u"autoscript", "goes with configType auto alone");
  if (hasUrl && settings->proxyUrl[0] == u'\0') return refuse(u"proxyUrl", "must not be empty");
  if (hasScript && settings->autoscript[0] == u'\0') {
    return refuse(u"autoscript", "must not be empty");
  }
  if (hasScript && settings->autoscript[0] == u'-') {
    return refuse(u"autoscript", "must not begin with '-'");
  }
  if (hasScript) settings->type = kProxyTypeAutoScript;
  noteGivenBack(object, *settings);
  if (hasTest) {
    UrlParts parts = {};
    if (!parseTargetUrl(settings->testUrl, &parts)) {
      return refuse(u"testUrl",
                    "must be an http:// or https:// URL with a host (and a port from 1 to 65535 "
                    "if one is given)");
    }
    if (settings->type == kProxyTypeNone) {
      return refuse(u"testUrl",
                    "does not go with configType none: the service finds that proxy through "
                    "another service");
    }
  }
  const JsonMember* restart = findJsonMember(object, u"restartService");
  settings->restart = restart == nullptr || restart->boolean ? 1 : 0;
  return kDscExitSuccess;
}

// ---- The instance as the resource prints it

const char* serviceStateWord(ServiceLoad load) {
  switch (load) {
    case ServiceLoad::kRunsStoredConfig:
    case ServiceLoad::kOlderConfig:
    case ServiceLoad::kSharedProcess:
      return "running";
    case ServiceLoad::kStopped:
      return "stopped";
    case ServiceLoad::kStoppedAndDisabled:
      return "disabled";
    case ServiceLoad::kStarting:
      return "starting";
    case ServiceLoad::kStopping:
      return "stopping";
    case ServiceLoad::kPaused:
      return "paused";
    case ServiceLoad::kUnreadable:
      break;
  }
  return "unknown";
}

// The instance's property each owned value belongs to (kOwnedValueNames' order).
constexpr const char* kOwnedProperties[kOwnedValueCount] = {"configType", "configType", "proxyUrl",
                                                            "proxyBypass", "autoscript"};

// The read-only part: what the service runs. Null `load`: left out.
struct Actual {
  const OwnedValues* values;
  const ServiceLoad* load;
  const bool* inDesiredState;
  bool shown;  // get's or export's, which may be given back
};

// Whether configType `type` uses the owned text `owned`.
bool typeUses(ProxyType type, size_t owned) {
  if (owned == kOwnedProxyUrl || owned == kOwnedProxyBypass) return type == kProxyTypeManual;
  if (owned == kOwnedAutoscript) return type == kProxyTypeAuto || type == kProxyTypeAutoScript;
  return false;
}

const char* registryTypeName(uint32_t type) {
  constexpr const char* kNames[] = {"REG_NONE",     "REG_SZ",   "REG_EXPAND_SZ",
                                    "REG_BINARY",   "REG_DWORD", "REG_DWORD_BIG_ENDIAN",
                                    "REG_LINK",     "REG_MULTI_SZ"};
  if (type < sizeof kNames / sizeof kNames[0]) return kNames[type];
  return type == 11 ? "REG_QWORD" : nullptr;
}

// {"warn":...} for each owned value the instance cannot show as stored.
void warnUnshown(const OwnedValues& values, bool shown) {
  for (size_t i = 0; i < kOwnedValueCount; ++i) {
    const Unshown why = values.unshown[i];
    if (why == Unshown::kNone) continue;
    char16_t buffer[256];
    TextBuilder text(buffer, 256);
    const char16_t* name = kOwnedValueNames[i];
    switch (why) {
      case Unshown::kMissing:
        text.appendAscii("the key holds ");
        text.append(i == kOwnedVersion ? u"ConfigType" : u"ConfigVersion");
        text.appendAscii(" without ");
        text.append(name);
        break;
      case Unshown::kNotText: {
        text.appendAscii("the stored ");
        text.append(name);
        text.appendAscii(" is not text but ");
        const char* type = registryTypeName(values.registryType[i]);
        if (type != nullptr) {
          text.appendAscii(type);
        } else {
          text.appendAscii("registry type ");
          text.appendNumber(values.registryType[i]);
        }
        break;
      }
      default:
        text.appendAscii("the stored ");
        text.append(name);
        text.appendAscii(why == Unshown::kTooLong        ? " is 260 UTF-16 units or longer"
                         : why == Unshown::kNullInside   ? " holds a null character before its end"
                         : why == Unshown::kLoneSurrogate ? " holds an unpaired surrogate"
                         : why == Unshown::kNotAVersion
                             ? " is not a 4-byte REG_DWORD of 1"
                         : why == Unshown::kUnknownWord
                             ? " is not one of direct, default, manual, auto and none"
                             : " cannot be read");
        break;
    }
    text.appendAscii(": ");
    text.appendAscii(kOwnedProperties[i]);
    text.appendAscii(why == Unshown::kLoneSurrogate ? " shows it as U+FFFD, and is listed in "
                                                      "unshownValues"
                                                    : " is not shown, and is listed in "
                                                      "unshownValues");
    // Given back, the instance cannot stand for what the key holds where
    // the write would replace it: set refuses it, for this reason.
    const ProxyType type = values.exact ? values.type : 0;
    const bool typeUnshown = i == kOwnedType || values.unshown[kOwnedType] == Unshown::kNone;
    if (shown && i <= kOwnedType && typeUnshown) {
      text.appendAscii("; set refuses this instance unless it names configType");
    } else if (shown && i > kOwnedType && typeUses(type, i)) {
      text.appendAscii("; set refuses this instance unless it gives ");
      text.appendAscii(kOwnedProperties[i]);
      text.appendAscii(" anew");
    }
    printMessage("warn", text.text());
  }
}

// One line of JSON, ASCII alone and well-formed; every text masked as the
// log's are. The texts configType uses stand at the top; the others the key
// holds (left by earlier stores) in otherValues; the properties whose
// stored values cannot be shown as they are in unshownValues, each told in
// a {"warn":...} line first. Returns what it hid: `masked`, whether a
// secret was shown as "***" that stands for it when given back;
// `maskedWhole` (kOwnedValueCount when none), a text configType uses that
// was shown as "***" whole, for which no "***" given back stands.
struct Hidden {
  bool masked;
  size_t maskedWhole;
  uint32_t maskedOther;  // bit i: owned value i, under otherValues, was masked
};
Hidden printInstance(const Actual& actual) {
  Hidden hiddenSecrets = {false, kOwnedValueCount, 0};
  bool* const masked = &hiddenSecrets.masked;
  size_t* const maskedWhole = &hiddenSecrets.maskedWhole;
  const OwnedValues& values = *actual.values;
  warnUnshown(values, actual.shown);
  char16_t buffer[kLineUnits];
  TextBuilder line(buffer, kLineUnits);
  bool first = true;
  const auto name = [&line](const char* property, bool* firstHere) {
    line.appendAscii(*firstHere ? "\"" : ",\"");
    *firstHere = false;
    line.appendAscii(property);
    line.appendAscii("\":");
  };
  const auto text = [&](size_t owned, const char16_t* value, bool used, bool* firstHere) {
    const char* property = kOwnedProperties[owned];
    char16_t hidden[kMaskedCapacity];
    const size_t length = maskUserInformation(value, hidden, kMaskedCapacity);
    if (!sameText(hidden, value)) {
      if (!used) {
        hiddenSecrets.maskedOther |= 1u << owned;
      } else if (sameText(hidden, kMaskedWhole)) {
        if (*maskedWhole == kOwnedValueCount) *maskedWhole = owned;
      } else {
        *masked = true;
      }
    }
    name(property, firstHere);
    line.appendQuotedWellFormed(hidden, length);
  };
  line.appendAscii("{");
  if (values.exact) {
    name("configType", &first);
    const char16_t* word = proxyTypeName(values.type);
    line.appendQuotedWellFormed(word, boundedLength(word, 16));
  }
  const bool has[] = {values.hasProxyUrl, values.hasProxyBypass, values.hasAutoscript};
  const char16_t* const texts[] = {values.proxyUrl, values.proxyBypass, values.autoscript};
  const ProxyType type = values.exact ? values.type : 0;
  for (size_t i = 0; i < 3; ++i) {
    if (has[i] && typeUses(type, kOwnedProxyUrl + i)) {
      text(kOwnedProxyUrl + i, texts[i], true, &first);
    }
  }
  bool firstOther = true;
  for (size_t i = 0; i < 3; ++i) {
    if (!has[i] || typeUses(type, kOwnedProxyUrl + i)) continue;
    if (firstOther) {
      name("otherValues", &first);
      line.appendAscii("{");
    }
    text(kOwnedProxyUrl + i, texts[i], false, &firstOther);
  }
  if (!firstOther) line.appendAscii("}");
  bool firstUnshown = true;
  for (size_t i = 0; i < kOwnedValueCount; ++i) {
    if (values.unshown[i] == Unshown::kNone || (i == kOwnedType && values.unshown[0] != Unshown::kNone)) {
      continue;
    }
    if (firstUnshown) {
      name("unshownValues", &first);
      line.appendAscii("[");
    }
    line.appendAscii(firstUnshown ? "\"" : ",\"");
    firstUnshown = false;
    line.appendAscii(kOwnedProperties[i]);
    line.appendAscii("\"");
  }
  if (!firstUnshown) line.appendAscii("]");
  if (actual.load != nullptr) {
    name("serviceRunsIt", &first);
    line.appendAscii(*actual.load == ServiceLoad::kRunsStoredConfig ? "true" : "false");
    name("serviceState", &first);
    line.appendAscii("\"");
    line.appendAscii(serviceStateWord(*actual.load));
    line.appendAscii("\"");
  }
  if (actual.inDesiredState != nullptr) {
    name("_inDesiredState", &first);
    line.appendAscii(*actual.inDesiredState ? "true" : "false");
  }
  line.appendAscii("}\n");
  printLine(Stream::kOut, line.text());
  return hiddenSecrets;
}

// The instance's property a stored value belongs to.
const char* propertyOf(const char16_t* value) {
  for (size_t i = 0; i < kOwnedValueCount; ++i) {
    if (sameText(value, kOwnedValueNames[i])) return kOwnedProperties[i];
  }
  return nullptr;  // AuthScheme: the service's
}

// A JSON array of the properties whose values are marked in `bits` (by the
// write's order), each once, and serviceRunsIt last when `service`.
void printNames(const ProxySettings& settings, uint32_t bits, bool service) {
  ConfigWrite write = {};
  planConfigWrite(settings, &write);
  char16_t buffer[512];
  TextBuilder line(buffer, 512);
  line.appendAscii("[");
  const char* named[kMaxPlannedValues + 1] = {};
  size_t count = 0;
  for (size_t i = 0; i < write.count; ++i) {
    const char* property = (bits & (1u << i)) != 0 ? propertyOf(write.values[i].name) : nullptr;
    bool seen = property == nullptr;
    for (size_t j = 0; j < count && !seen; ++j) seen = named[j] == property;
    if (seen) continue;
    named[count++] = property;
  }
  if (service) named[count++] = "serviceRunsIt";
  for (size_t i = 0; i < count; ++i) {
    line.appendAscii(i == 0 ? "\"" : ",\"");
    line.appendAscii(named[i]);
    line.appendAscii("\"");
  }
  line.appendAscii("]\n");
  printLine(Stream::kOut, line.text());
}

// What the run printed for a person, from message `from` on, as JSON lines.
// Each is an error here, whatever its first word: under DSC every message a
// run prints ends it with a failure (a value the write could not set, the
// command line's warning, fails the set and restarts nothing).
void printRunMessages(unsigned from) {
  for (unsigned i = from; i < errorMessageCount(); ++i) {
    const char16_t* text = errorMessageText(i);
    if (text != nullptr) printMessage("error", text);
  }
}

// ---- The operations

char inputBytes[kJsonMaxInputBytes];
JsonObject input;

// How long get and export wait for an input that is still open and holds
// nothing more: they use none of it, and an engine or a runner that leaves
// a pipe open must not hold them up.
constexpr unsigned kLookInputWaitMilliseconds = 1000;

int readInput(bool looks) {
  size_t length = 0;
  bool tooLong = false;
  if (!platform::readStandardInput(inputBytes, sizeof inputBytes, &length,
                                   looks ? kLookInputWaitMilliseconds : platform::kWaitForEnd,
                                   &tooLong)) {
    return refuse(tooLong ? "the input is longer than 64 KiB" : "the input could not be read");
  }
  const char* error = nullptr;
  if (!readJsonObject(inputBytes, length, looks, &input, &error)) return refuse(error);
  return kDscExitSuccess;
}

int finish(int status, unsigned failuresBefore) {
  if (status == kDscExitSuccess && outputFailureCount() != failuresBefore) return kDscExitStore;
  return status;
}

constexpr const char* kKeyUnreadable = "Error: Count not find proxy information in registry";

// get and export: the actual instance, read-only properties with get.
int show(bool withService) {
  Service service;
  if (!serviceInstalled(&service, true)) {
    printMessage("error", "QEZ HRN is not installed");
    return kDscExitNotInstalled;
  }
  static OwnedValues values;
  values = {};
  if (!readOwnedValues(&values)) {
    printMessage("error", kKeyUnreadable);
    return kDscExitStore;
  }
  const ServiceLoad load = withService ? lookAtServiceLoad(&service) : ServiceLoad::kUnreadable;
  const Hidden hidden = printInstance({&values, withService ? &load : nullptr, nullptr, true});
  const bool masked = hidden.masked;
  const size_t maskedWhole = hidden.maskedWhole;
  if (!withService && !values.exact && values.unshown[kOwnedType] == Unshown::kNone &&
      values.unshown[kOwnedVersion] == Unshown::kNone) {
    printMessage("warn",
                 "the key holds no configuration: the exported instance names no configType, and "
                 "set refuses it");
  }
  if (!withService && masked) {
    printMessage("warn",
                 "a secret is shown as ***: the exported instance does not hold it; applied to "
                 "this machine as it is, *** stands for the secret stored here; elsewhere give it "
                 "anew (as a secureString parameter)");
  }
  for (size_t i = 0; i < kOwnedValueCount && !withService; ++i) {
    if ((hidden.maskedOther & (1u << i)) == 0) continue;
    // otherValues is never applied: no secret given there is stored.
    char16_t buffer[kLineUnits];
    TextBuilder text(buffer, kLineUnits);
    text.appendAscii("otherValues.");
    text.appendAscii(kOwnedProperties[i]);
    text.appendAscii(" is a value the key still holds from an earlier store, which configType "
                     "does not use, its secret shown as ***; otherValues is not applied: set "
                     "neither stores nor removes it");
    printMessage("warn", text.text());
  }
  if (!withService && maskedWhole != kOwnedValueCount) {
    char16_t buffer[kLineUnits];
    TextBuilder text(buffer, kLineUnits);
    text.appendAscii("the stored ");
    text.appendAscii(kOwnedProperties[maskedWhole]);
    text.appendAscii(" can be read more than one way and is shown as *** whole, which stands for "
                     "no secret: set refuses this instance unless it gives ");
    text.appendAscii(kOwnedProperties[maskedWhole]);
    text.appendAscii(" anew (as a secureString parameter)");
    printMessage("warn", text.text());
  }
  return kDscExitSuccess;
}

// The run's own messages as JSON lines, and its exit status as the
// manifest's table tells it.
int reportRun(const RunReport& report, int status, unsigned messagesBefore) {
  printRunMessages(messagesBefore);
  if (report.notInstalled) return kDscExitNotInstalled;
  if (report.notReached) return kDscExitNotReached;
  if (report.restartFailed) return kDscExitRestartFailed;
  return status;
}

RunReport report;
// The key as the run's store step left it, read under the configuration lock.
OwnedValues afterValues;

// The command line's run of `settings`, its output for a person silenced,
// with what the instance leaves to the key settled under the lock, and the
// key read there once the step is done.
int runSilenced(const ProxySettings& settings, const char16_t* via, unsigned messagesBefore) {
  report = {};
  const bool anySecret = givenBack.secret[0] || givenBack.secret[1] || givenBack.secret[2];
  const LockedStep step = {settleUnderLock, anySecret || givenBack.unshownListed, &afterValues};
  silenceOutput(true);
  const int status = runSettings(settings, via, messagesBefore, messagesBefore, &report, &step);
  silenceOutput(false);
  return status;
}

// A failed -check or a failed store, as the manifest's table tells it.
int failedRun(unsigned messagesBefore) {
  if (report.refused) {
    printMessage("error", givenBack.refusal);
    return kDscExitRefused;
  }
  const int failed = reportRun(report, kDscExitStore, messagesBefore);
  return failed == kDscExitSuccess ? kDscExitStore : failed;
}

// The instance as the run's step left the key, with what the service runs,
// then the array of the properties marked in `bits` (and serviceRunsIt).
int printOutcome(const ProxySettings& settings, ServiceLoad load, const bool* inDesiredState,
                 uint32_t bits, bool service) {
  if (!report.afterRead) {
    printMessage("error", kKeyUnreadable);
    return kDscExitStore;
  }
  printInstance({&afterValues, &load, inDesiredState, false});
  printNames(settings, bits, service);
  return kDscExitSuccess;
}

// -check (with -r unless restartService is false): 0 or 2, the run's
// report filled; any other status is a failure already told.
int check(const ProxySettings& desired, const char16_t* via, unsigned messagesBefore) {
  ProxySettings settings = desired;
  settings.check = 1;
  settings.ifChanged = 0;
  settings.testUrl[0] = u'\0';  // reaching is a precondition of a change, not a state
  return runSilenced(settings, via, messagesBefore);
}

int test(const ProxySettings& desired) {
  givenBack.mismatchIsDrift = true;
  const unsigned messagesBefore = errorMessageCount();
  const int status = check(desired, kInterfaceCommandLine, messagesBefore);
  if (status != kExitSuccess && status != kExitDiffers) return failedRun(messagesBefore);
  const bool inDesiredState = status == kExitSuccess;
  return printOutcome(desired, report.looked ? report.load : lookAtServiceLoad(), &inDesiredState,
                      report.record.differing,
                      report.looked && report.load != ServiceLoad::kRunsStoredConfig);
}

// Whether kuvoservice's start type is Disabled, which set's restart refuses.
bool startTypeDisabled() {
  Service service;
  uint32_t startType = 0;
  return service.open(platform::kServiceQueryConfig) == 0 &&
         platform::queryServiceStartType(service.handle(), &startType) == 0 &&
         startType == platform::kServiceDisabled;
}

// What a look finds once the service has been restarted from `before`: one
// in a process it shares with others never runs the stored configuration
// as a look can tell it.
ServiceLoad afterRestart(ServiceLoad before) {
  return before == ServiceLoad::kSharedProcess ? ServiceLoad::kSharedProcess
                                               : ServiceLoad::kRunsStoredConfig;
}

// What set would do, from what -check finds: the instance as set would
// leave it and the properties it would change. Nothing is stored,
// restarted, requested or logged.
int whatIf(const ProxySettings& desired) {
  const unsigned messagesBefore = errorMessageCount();
  const int status = check(desired, kInterfaceCommandLine, messagesBefore);
  if (status != kExitSuccess && status != kExitDiffers) return failedRun(messagesBefore);
  if (!report.afterRead) {
    printMessage("error", kKeyUnreadable);
    return kDscExitStore;
  }
  static OwnedValues values;
  values = afterValues;
  const bool keyChanges = report.record.differing != 0;
  ServiceLoad load = report.looked ? report.load : lookAtServiceLoad();
  bool restarts = false;
  if (desired.restart != 0 && status == kExitDiffers) {
    // set's restart refuses a disabled service in whatever state it is; a
    // paused one is asked to stop, which it may refuse (and then runs on).
    if (startTypeDisabled()) {
      printMessage("warn",
                   keyChanges ? "kuvoservice is disabled: set would store the configuration, "
                                "leave the service as it is and end with 5"
                              : "kuvoservice is disabled: set would leave the key and the service "
                                "as they are and end with 5");
    } else if (load == ServiceLoad::kPaused) {
      printMessage("warn",
                   keyChanges ? "kuvoservice is paused: set would store the configuration and ask "
                                "the service to stop, which a paused service may refuse: then it "
                                "stays as it is and set ends with 5"
                              : "kuvoservice is paused: set would ask the service to stop, which a "
                                "paused service may refuse: then it stays as it is and set ends "
                                "with 5");
    } else {
      restarts = true;
      load = afterRestart(load);
    }
  }
  if (!restarts && keyChanges && load == ServiceLoad::kRunsStoredConfig) {
    load = ServiceLoad::kOlderConfig;  // stored anew, not restarted into
  }
  if (keyChanges) {
    // The key as the write would leave it: its type and that type's texts;
    // the others stay as they are.
    values.exact = true;
    values.type = desired.type == kProxyTypeAutoScript ? kProxyTypeAuto : desired.type;
    values.unshown[kOwnedVersion] = values.unshown[kOwnedType] = Unshown::kNone;
    const bool manual = desired.type == kProxyTypeManual;
    const bool automatic = desired.type == kProxyTypeAuto || desired.type == kProxyTypeAutoScript;
    if (manual) {
      boundedCopy(values.proxyUrl, kTextCapacity, desired.proxyUrl);
      boundedCopy(values.proxyBypass, kTextCapacity, desired.proxyBypass);
      values.hasProxyUrl = true;
      values.hasProxyBypass = desired.proxyBypass[0] != u'\0';
      values.unshown[kOwnedProxyUrl] = values.unshown[kOwnedProxyBypass] = Unshown::kNone;
    }
    if (automatic) {
      boundedCopy(values.autoscript, kTextCapacity, desired.autoscript);
      values.hasAutoscript = desired.autoscript[0] != u'\0';
      values.unshown[kOwnedAutoscript] = Unshown::kNone;
    }
  }
  printInstance({&values, &load, nullptr, false});
  printNames(desired, report.record.differing, restarts);
  return kDscExitSuccess;
}

int set(const ProxySettings& desired) {
  ProxySettings settings = desired;
  settings.ifChanged = 1;
  settings.keepServiceOnFailedStore = 1;
  const unsigned messagesBefore = errorMessageCount();
  if (settings.testUrl[0] != u'\0') {
    // A URL is tried only before a change: first the comparison -check
    // makes under the configuration lock; in desired state nothing is
    // tried, written or restarted. Otherwise the run below tries it, and
    // then decides again, under the lock, what to write.
    const int status = check(settings, kInterfaceDscSet, messagesBefore);
    if (status != kExitSuccess && status != kExitDiffers) return failedRun(messagesBefore);
    if (status == kExitSuccess) {
      return printOutcome(settings, report.looked ? report.load : lookAtServiceLoad(), nullptr, 0,
                          false);
    }
    // The URL is tried with the secrets that look took "***" for; the run's
    // own step refuses the store if the key holds others by then.
    boundedCopy(settings.proxyUrl, kTextCapacity, givenBack.resolved[0]);
    boundedCopy(settings.proxyBypass, kTextCapacity, givenBack.resolved[1]);
    boundedCopy(settings.autoscript, kTextCapacity, givenBack.resolved[2]);
  }
  const int status = runSilenced(settings, kInterfaceDscSet, messagesBefore);
  if (report.refused) return failedRun(messagesBefore);
  const int outcome = reportRun(report, status == kExitSuccess ? kDscExitSuccess : kDscExitStore,
                                messagesBefore);
  if (outcome == kDscExitRestartFailed && report.record.outcome == StoreOutcome::kStored &&
      report.record.changed) {
    printMessage("error",
                 "the configuration was stored in the key, but kuvoservice was not restarted "
                 "into it: it does not run it");
  }
  if (outcome != kDscExitSuccess) return outcome;
  // Nothing to do: the run's own look says what the service runs; else
  // (after a restart too) a look of its own.
  const ServiceLoad load = report.looked ? report.load : lookAtServiceLoad();
  return printOutcome(settings, load, nullptr, report.record.changedValues, report.restarted);
}

// Whole, in any ASCII case.
bool isOperationWord(const char16_t* text, DscOperation* operation) {
  const struct {
    const char* word;
    DscOperation operation;
  } operations[] = {{"get", DscOperation::kGet},
                    {"set", DscOperation::kSet},
                    {"test", DscOperation::kTest},
                    {"export", DscOperation::kExport}};
  for (const auto& candidate : operations) {
    if (isWordIgnoringCase(text, candidate.word)) {
      *operation = candidate.operation;
      return true;
    }
  }
  return false;
}

}  // namespace

bool isDscCommand(int argc, const char16_t* const* argv, DscOperation* operation) {
  if ((argc != 3 && argc != 4) || !isWordIgnoringCase(argv[1], "dsc")) return false;
  DscOperation word = DscOperation::kGet;
  if (!isOperationWord(argv[2], &word)) return false;
  if (argc == 4) {
    if (word != DscOperation::kSet || !isWordIgnoringCase(argv[3], "-whatif")) return false;
    word = DscOperation::kWhatIf;
  }
  *operation = word;
  return true;
}

int runDscOperation(DscOperation operation) {
  const unsigned failuresBefore = outputFailureCount();
  const bool looks = operation == DscOperation::kGet || operation == DscOperation::kExport;
  if (const int refused = readInput(looks)) return refused;
  if (looks) return finish(show(operation == DscOperation::kGet), failuresBefore);
  ProxySettings settings = {};
  if (const int refused = readDesired(input, &settings)) return refused;
  int status = kDscExitSuccess;
  switch (operation) {
    case DscOperation::kTest:
      status = test(settings);
      break;
    case DscOperation::kWhatIf:
      status = whatIf(settings);
      break;
    default:
      status = set(settings);
      break;
  }
  return finish(status, failuresBefore);
}

}  // namespace kuvo
