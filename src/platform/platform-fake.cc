// An in-memory machine for unit tests: one registry key, a scripted command
// interpreter and service manager, captured console streams and a scripted
// browser query.
#include <string.h>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/platform_fake.h"

namespace kuvo {
namespace fake {
namespace {

constexpr size_t kMaxValues = 16;
constexpr size_t kMaxCommands = 8;
constexpr size_t kCommandUnits = 1100;
constexpr size_t kStreamUnits = 1 << 15;
constexpr size_t kMaxStates = 16;
constexpr size_t kBrowserUnits = 600;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorMoreData = 234;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorWriteFault = 29;

struct CommandRule {
  char16_t containing[64];
  int status;
};

struct Machine {
  bool keyPresent;
  char16_t keyPath[128];
  RegistryValue values[kMaxValues];
  size_t valueCount;
  long openStatus;
  char16_t failingValue[64];
  uint32_t lastAccess;
  int opens;
  int closes;
  int invalidUses;
  bool handleOpen;

  CommandRule rules[8];
  size_t ruleCount;
  char16_t commands[kMaxCommands][kCommandUnits];
  int commandCount;
  bool systemDirectoryFails;

  int states[kMaxStates];
  size_t stateCount;
  int stateQueries;
  unsigned slept;

  char16_t out[kStreamUnits];
  size_t outLength;
  char16_t err[kStreamUnits];
  size_t errLength;

  bool browserSucceeds;
  int32_t autoDetect;
  char16_t browserText[3][kBrowserUnits];
  bool browserNull[3];
  int browserQueries;
  int browserOutstanding;
};

Machine machine;
char handleToken;  // the address handed out as the open key's handle

bool sameText(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  for (; a[i] != u'\0' && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

bool contains(const char16_t* text, const char16_t* part) {
  for (size_t start = 0;; ++start) {
    size_t i = 0;
    while (part[i] != u'\0' && text[start + i] == part[i]) ++i;
    if (part[i] == u'\0') return true;
    if (text[start] == u'\0') return false;
  }
}

bool validHandle(platform::RegistryHandle handle) {
  if (handle == &handleToken && machine.handleOpen) return true;
  ++machine.invalidUses;
  return false;
}

RegistryValue* lookUp(const char16_t* name) {
  for (size_t i = 0; i < machine.valueCount; ++i) {
    if (sameText(machine.values[i].name, name)) return &machine.values[i];
  }
  return nullptr;
}

long store(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  if (size > kMaxValueBytes) return kErrorWriteFault;
  RegistryValue* value = lookUp(name);
  if (value == nullptr) {
    if (machine.valueCount == kMaxValues) return kErrorWriteFault;
    value = &machine.values[machine.valueCount++];
    boundedCopy(value->name, 64, name);
  }
  value->type = type;
  value->size = size;
  if (size > 0) memcpy(value->data, data, size);
  return 0;
}

}  // namespace

void reset() {
  memset(&machine, 0, sizeof machine);
  machine.keyPresent = true;
  boundedCopy(machine.keyPath, 128, u"SOFTWARE\\Obrin\\QEZ_HRN\\KUVOProxyConfig");
  machine.states[0] = platform::kServiceStopped;
  machine.stateCount = 1;
  machine.browserSucceeds = true;
  for (bool& isNull : machine.browserNull) isNull = true;
}

void setKeyPresent(bool present) { machine.keyPresent = present; }
void setKeyPath(const char16_t* subkey) { boundedCopy(machine.keyPath, 128, subkey); }

void plantValue(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  store(name, type, data, size);
}

const RegistryValue* findValue(const char16_t* name) { return lookUp(name); }
size_t valueCount() { return machine.valueCount; }
void failOpen(long status) { machine.openStatus = status; }
void failSetValue(const char16_t* name) {
  boundedCopy(machine.failingValue, 64, name == nullptr ? u"" : name);
}
uint32_t lastOpenAccess() { return machine.lastAccess; }
int openCount() { return machine.opens; }
int closeCount() { return machine.closes; }
int invalidHandleUses() { return machine.invalidUses; }

void setCommandStatus(const char16_t* containing, int status) {
  if (machine.ruleCount == 8) return;
  CommandRule& rule = machine.rules[machine.ruleCount++];
  boundedCopy(rule.containing, 64, containing);
  rule.status = status;
}
int commandCount() { return machine.commandCount; }
std::u16string_view command(int index) {
  if (index < 0 || index >= machine.commandCount || index >= static_cast<int>(kMaxCommands)) {
    return {};
  }
  return machine.commands[index];
}
void failSystemDirectory(bool fail) { machine.systemDirectoryFails = fail; }

void setServiceStates(const int* states, size_t count) {
  machine.stateCount = count < kMaxStates ? count : kMaxStates;
  for (size_t i = 0; i < machine.stateCount; ++i) machine.states[i] = states[i];
}
int serviceStateQueries() { return machine.stateQueries; }
unsigned sleptMilliseconds() { return machine.slept; }

std::u16string_view output() { return {machine.out, machine.outLength}; }
std::u16string_view errors() { return {machine.err, machine.errLength}; }

void setBrowserConfig(bool succeeds, int32_t autoDetect, const char16_t* autoConfigUrl,
                      const char16_t* proxy, const char16_t* proxyBypass) {
  machine.browserSucceeds = succeeds;
  machine.autoDetect = autoDetect;
  const char16_t* texts[3] = {autoConfigUrl, proxy, proxyBypass};
  for (int i = 0; i < 3; ++i) {
    machine.browserNull[i] = texts[i] == nullptr;
    boundedCopy(machine.browserText[i], kBrowserUnits, texts[i] == nullptr ? u"" : texts[i]);
  }
}
int browserQueries() { return machine.browserQueries; }
int browserStringsOutstanding() { return machine.browserOutstanding; }

}  // namespace fake

namespace platform {

using fake::machine;

long openMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle) {
  machine.lastAccess = access;
  if (machine.openStatus != 0) return machine.openStatus;
  if (!machine.keyPresent || !fake::sameText(subkey, machine.keyPath)) {
    return fake::kErrorFileNotFound;
  }
  if (machine.handleOpen) return fake::kErrorInvalidHandle;  // one key open at a time
  machine.handleOpen = true;
  ++machine.opens;
  *handle = &fake::handleToken;
  return 0;
}

long setValue(RegistryHandle handle, const char16_t* name, uint32_t type, const void* data,
              uint32_t size) {
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  if (machine.failingValue[0] != u'\0' && fake::sameText(machine.failingValue, name)) {
    return fake::kErrorWriteFault;
  }
  return fake::store(name, type, data, size);
}

long queryValue(RegistryHandle handle, const char16_t* name, uint32_t* type, void* data,
                uint32_t* size) {
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  const fake::RegistryValue* value = fake::lookUp(name);
  if (value == nullptr) return fake::kErrorFileNotFound;
  if (value->size > *size) return fake::kErrorMoreData;
  if (value->size > 0) memcpy(data, value->data, value->size);
  *type = value->type;
  *size = value->size;
  return 0;
}

long deleteValue(RegistryHandle handle, const char16_t* name) {
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  fake::RegistryValue* value = fake::lookUp(name);
  if (value == nullptr) return fake::kErrorFileNotFound;
  fake::RegistryValue* last = &machine.values[machine.valueCount - 1];
  if (value != last) memcpy(value, last, sizeof *value);
  --machine.valueCount;
  return 0;
}

void closeKey(RegistryHandle handle) {
  if (!fake::validHandle(handle)) return;
  machine.handleOpen = false;
  ++machine.closes;
}

int runThroughInterpreter(const char16_t* commandLine) {
  const int index = machine.commandCount++;
  if (index < static_cast<int>(fake::kMaxCommands)) {
    boundedCopy(machine.commands[index], fake::kCommandUnits, commandLine);
  }
  for (size_t i = 0; i < machine.ruleCount; ++i) {
    if (fake::contains(commandLine, machine.rules[i].containing)) return machine.rules[i].status;
  }
  return 0;
}

bool systemDirectory(char16_t* buffer, size_t capacity) {
  if (machine.systemDirectoryFails) return false;
  return boundedCopy(buffer, capacity, u"C:\\Windows\\system32");
}

int serviceState(const char16_t*) {
  const size_t index = static_cast<size_t>(machine.stateQueries++);
  return machine.states[index < machine.stateCount ? index : machine.stateCount - 1];
}

void sleepMilliseconds(unsigned milliseconds) { machine.slept += milliseconds; }

void writeText(Stream stream, const char16_t* text, size_t length) {
  char16_t* buffer = stream == Stream::kOut ? machine.out : machine.err;
  size_t& used = stream == Stream::kOut ? machine.outLength : machine.errLength;
  for (size_t i = 0; i < length && used < fake::kStreamUnits; ++i) buffer[used++] = text[i];
}

bool queryBrowserProxyConfig(BrowserProxyConfig* config) {
  ++machine.browserQueries;
  if (!machine.browserSucceeds) return false;
  char16_t** fields[3] = {&config->autoConfigUrl, &config->proxy, &config->proxyBypass};
  for (int i = 0; i < 3; ++i) {
    *fields[i] = machine.browserNull[i] ? nullptr : machine.browserText[i];
    if (!machine.browserNull[i]) ++machine.browserOutstanding;
  }
  config->autoDetect = machine.autoDetect;
  return true;
}

void releaseBrowserProxyConfig(BrowserProxyConfig* config) {
  char16_t** fields[3] = {&config->autoConfigUrl, &config->proxy, &config->proxyBypass};
  for (char16_t** field : fields) {
    if (*field != nullptr) --machine.browserOutstanding;
    *field = nullptr;
  }
}

}  // namespace platform
}  // namespace kuvo
