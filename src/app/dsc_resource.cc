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
  line.appendQuoted(text, length);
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
};

struct Property {
  const char16_t* name;
  Shape shape;
};

// The read-only ones (the last three) come back from the engine as it got
// them: accepted, and ignored.
constexpr Property kProperties[] = {
    {u"configType", Shape::kText},         {u"proxyUrl", Shape::kSecretText},
    {u"proxyBypass", Shape::kSecretText},  {u"autoscript", Shape::kSecretText},
    {u"restartService", Shape::kBoolean},  {u"testUrl", Shape::kText},
    {u"serviceRunsIt", Shape::kBoolean},   {u"serviceState", Shape::kText},
    {u"_inDesiredState", Shape::kBoolean},
};

const char* shapeRule(Shape shape) {
  switch (shape) {
    case Shape::kText:
      return "must be a string";
    case Shape::kSecretText:
      return "must be a string or {\"secureString\": STRING}";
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
    case Shape::kBoolean:
      break;
  }
  return member.kind == JsonKind::kBoolean;
}

// Every member is a property of the instance, of its shape.
int checkMembers(const JsonObject& object) {
  for (size_t i = 0; i < object.count; ++i) {
    const JsonMember& member = object.members[i];
    const Property* property = nullptr;
    for (const Property& candidate : kProperties) {
      if (sameText(candidate.name, member.name)) property = &candidate;
    }
    if (property == nullptr) {
      // A name is told as the log's mask tells a value: a secret typed
      // where a name goes shows no part of itself either.
      char16_t name[kMaskedCapacity];
      maskUserInformation(member.name, name, kMaskedCapacity);
      return refuse(name, "is not a property of the resource");
    }
    if (!fitsShape(member, property->shape)) return refuse(member.name, shapeRule(property->shape));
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
  boundedCopy(out, kTextCapacity, member->text);
  return kDscExitSuccess;
}

// The desired instance as the command line's settings; refused input ends
// with its message and kDscExitRefused.
int readDesired(const JsonObject& object, ProxySettings* settings) {
  if (const int refused = checkMembers(object)) return refused;
  char16_t type[kTextCapacity];
  bool hasType = false;
  if (const int refused = takeText(object, u"configType", type, &hasType)) return refused;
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

// The read-only part: what the service runs. Null `load`: left out.
struct Actual {
  const OwnedValues* values;
  const ServiceLoad* load;
  const bool* inDesiredState;
};

// One line of JSON, ASCII alone; every text masked as the log's are.
void printInstance(const Actual& actual, bool* masked) {
  char16_t buffer[kLineUnits];
  TextBuilder line(buffer, kLineUnits);
  const OwnedValues& values = *actual.values;
  bool first = true;
  const auto name = [&line, &first](const char* property) {
    line.appendAscii(first ? "{\"" : ",\"");
    first = false;
    line.appendAscii(property);
    line.appendAscii("\":");
  };
  const auto text = [&](const char* property, const char16_t* value) {
    char16_t hidden[kMaskedCapacity];
    const size_t length = maskUserInformation(value, hidden, kMaskedCapacity);
    if (!sameText(hidden, value)) *masked = true;
    name(property);
    line.appendQuoted(hidden, length);
  };
  if (values.exact) {
    name("configType");
    const char16_t* word = proxyTypeName(values.type);
    line.appendQuoted(word, boundedLength(word, 16));
  }
  if (values.hasProxyUrl) text("proxyUrl", values.proxyUrl);
  if (values.hasProxyBypass) text("proxyBypass", values.proxyBypass);
  if (values.hasAutoscript) text("autoscript", values.autoscript);
  if (actual.load != nullptr) {
    name("serviceRunsIt");
    line.appendAscii(*actual.load == ServiceLoad::kRunsStoredConfig ? "true" : "false");
    name("serviceState");
    line.appendAscii("\"");
    line.appendAscii(serviceStateWord(*actual.load));
    line.appendAscii("\"");
  }
  if (actual.inDesiredState != nullptr) {
    name("_inDesiredState");
    line.appendAscii(*actual.inDesiredState ? "true" : "false");
  }
  if (first) line.appendAscii("{");
  line.appendAscii("}\n");
  printLine(Stream::kOut, line.text());
}

// The instance's property a stored value belongs to.
const char* propertyOf(const char16_t* value) {
  if (sameText(value, u"ConfigVersion") || sameText(value, u"ConfigType")) return "configType";
  if (sameText(value, u"ProxyUrl")) return "proxyUrl";
  if (sameText(value, u"ProxyBypass")) return "proxyBypass";
  if (sameText(value, u"Autoscript")) return "autoscript";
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
void printRunMessages(unsigned from) {
  for (unsigned i = from; i < errorMessageCount(); ++i) {
    const char16_t* text = errorMessageText(i);
    if (text == nullptr) continue;
    const bool warning = text[0] == u'W' && text[1] == u'a' && text[2] == u'r' && text[3] == u'n';
    printMessage(warning ? "warn" : "error", text);
  }
}

// ---- The operations

char inputBytes[kJsonMaxInputBytes];
JsonObject input;

int readInput(bool allowEmpty) {
  size_t length = 0;
  if (!platform::readStandardInput(inputBytes, sizeof inputBytes, &length)) {
    return refuse("the input could not be read, or is longer than 64 KiB");
  }
  const char* error = nullptr;
  if (!readJsonObject(inputBytes, length, allowEmpty, &input, &error)) return refuse(error);
  return kDscExitSuccess;
}

int finish(int status, unsigned failuresBefore) {
  if (status == kDscExitSuccess && outputFailureCount() != failuresBefore) return kDscExitStore;
  return status;
}

// get and export: the actual instance, read-only properties with get.
int show(bool withService) {
  Service service;
  if (!serviceInstalled(&service, true)) {
    printMessage("error", "QEZ HRN is not installed");
    return kDscExitNotInstalled;
  }
  OwnedValues values = {};
  if (!readOwnedValues(&values)) {
    printMessage("error", "Error: Count not find proxy information in registry");
    return kDscExitStore;
  }
  const ServiceLoad load = withService ? lookAtServiceLoad(&service) : ServiceLoad::kUnreadable;
  bool masked = false;
  printInstance({&values, withService ? &load : nullptr, nullptr}, &masked);
  if (!withService && masked) {
    printMessage("warn",
                 "a secret is shown as ***: the exported instance does not hold it; give it "
                 "anew (as a secureString parameter) before the document is applied");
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

// The command line's run of `settings`, its output for a person silenced.
int runSilenced(const ProxySettings& settings, const char16_t* via, unsigned messagesBefore) {
  report = {};
  silenceOutput(true);
  const int status = runSettings(settings, via, messagesBefore, messagesBefore, &report);
  silenceOutput(false);
  return status;
}

// A failed -check or a failed store, as the manifest's table tells it.
int failedRun(unsigned messagesBefore) {
  const int failed = reportRun(report, kDscExitStore, messagesBefore);
  return failed == kDscExitSuccess ? kDscExitStore : failed;
}

// The instance as the key holds it now, with what the service runs, then
// the array of the properties marked in `bits` (and serviceRunsIt).
int printOutcome(const ProxySettings& settings, ServiceLoad load, const bool* inDesiredState,
                 uint32_t bits, bool service) {
  OwnedValues values = {};
  if (!readOwnedValues(&values)) {
    printMessage("error", "Error: Count not find proxy information in registry");
    return kDscExitStore;
  }
  bool masked = false;
  printInstance({&values, &load, inDesiredState}, &masked);
  printNames(settings, bits, service);
  return kDscExitSuccess;
}

int test(const ProxySettings& desired) {
  ProxySettings settings = desired;
  settings.check = 1;
  settings.testUrl[0] = u'\0';  // reaching is a precondition of a change, not a state
  const unsigned messagesBefore = errorMessageCount();
  const int status = runSilenced(settings, kInterfaceCommandLine, messagesBefore);
  if (status != kExitSuccess && status != kExitDiffers) return failedRun(messagesBefore);
  const bool inDesiredState = status == kExitSuccess;
  return printOutcome(settings, report.looked ? report.load : lookAtServiceLoad(), &inDesiredState,
                      report.record.differing,
                      report.looked && report.load != ServiceLoad::kRunsStoredConfig);
}

int set(const ProxySettings& desired) {
  ProxySettings settings = desired;
  settings.ifChanged = 1;
  const unsigned messagesBefore = errorMessageCount();
  if (settings.testUrl[0] != u'\0') {
    // A URL is tried only before a change: first the comparison -check
    // makes under the configuration lock; in desired state nothing is
    // tried, written or restarted. Otherwise the run below tries it, and
    // then decides again, under the lock, what to write.
    ProxySettings check = settings;
    check.ifChanged = 0;
    check.check = 1;
    check.testUrl[0] = u'\0';
    const int status = runSilenced(check, kInterfaceDscSet, messagesBefore);
    if (status != kExitSuccess && status != kExitDiffers) return failedRun(messagesBefore);
    if (status == kExitSuccess) {
      return printOutcome(settings, report.looked ? report.load : lookAtServiceLoad(), nullptr, 0,
                          false);
    }
  }
  const int status = runSilenced(settings, kInterfaceDscSet, messagesBefore);
  const int outcome = reportRun(report, status == kExitSuccess ? kDscExitSuccess : kDscExitStore,
                                messagesBefore);
  if (outcome != kDscExitSuccess) return outcome;
  // Nothing to do: the run's own look says what the service runs; after a
  // restart it runs what was stored; else a look of its own.
  ServiceLoad load = ServiceLoad::kRunsStoredConfig;
  if (report.looked) {
    load = report.load;
  } else if (!report.restarted) {
    load = lookAtServiceLoad();
  }
  return printOutcome(settings, load, nullptr, report.record.changedValues, report.restarted);
}

}  // namespace

bool isDscCommand(int argc, const char16_t* const* argv, DscOperation* operation) {
  if (argc != 3 || !isWordIgnoringCase(argv[1], "dsc")) return false;
  const struct {
    const char* word;
    DscOperation operation;
  } operations[] = {{"get", DscOperation::kGet},
                    {"set", DscOperation::kSet},
                    {"test", DscOperation::kTest},
                    {"export", DscOperation::kExport}};
  for (const auto& candidate : operations) {
    if (isWordIgnoringCase(argv[2], candidate.word)) {
      *operation = candidate.operation;
      return true;
    }
  }
  return false;
}

int runDscOperation(DscOperation operation) {
  const unsigned failuresBefore = outputFailureCount();
  const bool looks = operation == DscOperation::kGet || operation == DscOperation::kExport;
  if (const int refused = readInput(looks)) return refused;
  if (looks) return finish(show(operation == DscOperation::kGet), failuresBefore);
  ProxySettings settings = {};
  if (const int refused = readDesired(input, &settings)) return refused;
  const int status = operation == DscOperation::kTest ? test(settings) : set(settings);
  return finish(status, failuresBefore);
}

}  // namespace kuvo
