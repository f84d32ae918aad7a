// The in-memory machine's registry: the configuration key (its values, its
// write time, planted values and failures, what other parties write into
// it) and the tool's own key.
#include <string.h>

#include "base/text.h"
#include "fake/machine.h"
#include "fake/machine_state.h"
#include "platform/platform.h"

namespace kuvo {
namespace fake {
namespace {

// Bounds the configuration key's table; store() refuses a new name once all sixteen slots are
// taken, while a name already there can still be overwritten.
constexpr size_t kMaxValues = 16;
constexpr uint32_t kKeyAccessQueryInfo = 0x0101;  // KEY_QUERY_VALUE | KEY_WOW64_64KEY
constexpr const char16_t* kOwnKeyPath = u"SOFTWARE\\Obrin\\kuvoproxy";

// The tool's own key, HKLM\SOFTWARE\Obrin\kuvoproxy: a few values.
constexpr size_t kMaxOwnValues = 4;
// Kept apart from the configuration key's table, so that writes here touch neither keyWriteTime
// nor the counts of opens, closes and changes.
struct OwnKey {
  RegistryValue values[kMaxOwnValues];
  size_t valueCount;
  int writes;  // values set, failed ones included
  bool present;
  bool handleOpen;
  bool failCreate;
  bool failWrites;
};

// The settings of a test and the records of what the tool did sit in one object, which the fake::
// controls and the platform:: functions below share. resetRegistry() clears it with memset, so its
// members must stay plain data.
struct Registry {
  bool keyPresent;
  char16_t keyPath[128];
  RegistryValue values[kMaxValues];
  size_t valueCount;
  long openStatus;
  long keyTimeStatus;
  uint64_t keyWriteTime;
  char16_t failingValue[64];
  char16_t failingRemoval[64];
  uint32_t lastAccess;
  int opens;
  int closes;
  int changes;
  int reads;  // queries of a value, its data or only its type and size
  unsigned writeMilliseconds;
  bool handleOpen;
  int setsBeforeFailing;  // -1: none fails
  OwnKey own;
  TimedWrite outsideWrite;  // another party's, at a time on the clock
};

Registry registry;
// Only the addresses of these two matter, never their contents: being distinct, they let
// isOwnKey() and validHandle() tell which key a handle stands for.
char handleToken;   // the address handed out as the open key's handle
char ownKeyToken;   // ... and as the tool's own key's

RegistryValue* lookUp(RegistryValue* values, size_t count, const char16_t* name) {
  for (size_t i = 0; i < count; ++i) {
    if (sameText(values[i].name, name)) return &values[i];
  }
  return nullptr;
}
RegistryValue* lookUp(const char16_t* name) {
  return lookUp(registry.values, registry.valueCount, name);
}
RegistryValue* lookUpOwn(const char16_t* name) {
  return lookUp(registry.own.values, registry.own.valueCount, name);
}

// Notes no misuse when the answer is no, so callers ask this first. A handle of the own key used
// after its close gets false here and is then noted by validHandle().
bool isOwnKey(platform::RegistryHandle handle) {
  return handle == &ownKeyToken && registry.own.handleOpen;
}

// Has a side effect: a handle that is not the open configuration key's is recorded as misuse.
// Functions that accept both keys must therefore rule out the own key before they call this.
bool validHandle(platform::RegistryHandle handle) {
  if (handle == &handleToken && registry.handleOpen) return true;
  noteInvalidHandleUse();
  return false;
}

// The one place where configuration values are written, whoever writes them: the tool through
// setValue(), a test's planting, or another party. Planned failures and counts belong to
// setValue(), so the other writers bypass them.
long store(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  if (size > kMaxValueBytes) return kErrorWriteFault;
  RegistryValue* value = lookUp(name);
  if (value == nullptr) {
    if (registry.valueCount == kMaxValues) return kErrorWriteFault;
    value = &registry.values[registry.valueCount++];
    boundedCopy(value->name, 64, name);
  } else if (value->type == type && value->size == size &&
             (size == 0 || memcmp(value->data, data, size) == 0)) {
    return 0;  // the same bytes again: the key's write time stays
  }
  value->type = type;
  value->size = size;
  if (size > 0) memcpy(value->data, data, size);
  registry.keyWriteTime = wallClock();
  return 0;
}

// The size is in bytes and includes the terminator: u"abc" has 3 units, so (3 + 1) * 2 = 8 bytes
// are stored.
long storeString(const char16_t* name, const char16_t* text, size_t bound) {
  return store(name, platform::kRegSz, text,
               static_cast<uint32_t>((boundedLength(text, bound) + 1) * 2));
}

long openOwnKey(bool create, platform::RegistryHandle* handle) {
  OwnKey& own = registry.own;
  if (!own.present) {
    if (!create) return kErrorFileNotFound;
    // Consulted only while the key is absent; a create call on a key that exists just opens it,
    // even with failCreate set.
    if (own.failCreate) return kErrorAccessDenied;
    own.present = true;
  }
  if (own.handleOpen) return kErrorInvalidHandle;  // one at a time
  own.handleOpen = true;
  *handle = &ownKeyToken;
  return 0;
}

long setOwnValue(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  OwnKey& own = registry.own;
  // Counted before the checks, so that refused writes show in ownKeyWriteCount() too.
  ++own.writes;
  if (own.failWrites || size > kMaxValueBytes) return kErrorWriteFault;
  RegistryValue* value = lookUpOwn(name);
  if (value == nullptr) {
    if (own.valueCount == kMaxOwnValues) return kErrorWriteFault;
    value = &own.values[own.valueCount++];
    boundedCopy(value->name, 64, name);
  }
  value->type = type;
  value->size = size;
  if (size > 0) memcpy(value->data, data, size);
  return 0;
}

}  // namespace

void resetRegistry() {
  memset(&registry, 0, sizeof registry);
  registry.keyPresent = true;
  boundedCopy(registry.keyPath, 128, u"SOFTWARE\\Obrin\\QEZ_HRN\\KUVOProxyConfig");
  registry.keyWriteTime = kBootFileTime;
  // Must follow the memset: a 0 left here would make every setValue() on the configuration key
  // fail.
  registry.setsBeforeFailing = -1;
}

// Clearing `pending` makes a write happen once at most. It is due from its time on: with `at` 500,
// a call at 499 gets false and one at 500 gets true. The service manager uses this for the
// service's own write as well.
bool takeIfDue(TimedWrite& write) {
  if (!write.pending || clockNow() < write.at) return false;
  write.pending = false;
  return true;
}

void storeText(const TimedWrite& write) { storeString(write.name, write.text, 64); }

void runDueOutsideWrites() {
  if (takeIfDue(registry.outsideWrite)) storeText(registry.outsideWrite);
}

// The values stay in the table when the key goes absent: findValue() still sees them, though
// openMachineKey() reports the key as not found.
void setKeyPresent(bool present) { registry.keyPresent = present; }
void setKeyPath(const char16_t* subkey) { boundedCopy(registry.keyPath, 128, subkey); }
void plantValue(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  store(name, type, data, size);
}
const RegistryValue* findValue(const char16_t* name) { return lookUp(name); }
size_t valueCount() { return registry.valueCount; }

void setOwnKeyPresent(bool present) {
  registry.own.present = present;
  // The values are dropped in both cases, so a key made present this way starts empty. The count
  // of writes goes on.
  registry.own.valueCount = 0;
}
bool ownKeyPresent() { return registry.own.present; }
void failOwnKey(bool failCreate, bool failWrites) {
  registry.own.failCreate = failCreate;
  registry.own.failWrites = failWrites;
}
const RegistryValue* findOwnKeyValue(const char16_t* name) { return lookUpOwn(name); }
int ownKeyWriteCount() { return registry.own.writes; }

// There is a single slot: a second call replaces a write that is still pending.
void writeValueAt(uint64_t atMilliseconds, const char16_t* name, const char16_t* text) {
  TimedWrite& write = registry.outsideWrite;
  write.pending = true;
  write.at = atMilliseconds;
  boundedCopy(write.name, 64, name);
  boundedCopy(write.text, 64, text);
}
void writeValueAsAnotherParty(const char16_t* name, const char16_t* text) {
  storeString(name, text, 4096);
}

void failOpen(long status) { registry.openStatus = status; }
void failSetValue(const char16_t* name) {
  boundedCopy(registry.failingValue, 64, name == nullptr ? u"" : name);
}
void failDeleteValue(const char16_t* name) {
  boundedCopy(registry.failingRemoval, 64, name == nullptr ? u"" : name);
}
void failSetsAfter(int successfulSets) { registry.setsBeforeFailing = successfulSets; }
uint32_t lastOpenAccess() { return registry.lastAccess; }
int openCount() { return registry.opens; }
int valueReadCount() { return registry.reads; }
int closeCount() { return registry.closes; }
int valueChangeCount() { return registry.changes; }
void setRegistryWriteMilliseconds(unsigned milliseconds) {
  registry.writeMilliseconds = milliseconds;
}
uint64_t keyWriteTime() { return registry.keyWriteTime; }
void failKeyWriteTime(long status) { registry.keyTimeStatus = status; }

}  // namespace fake

namespace platform {

using fake::registry;

long createMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle) {
  // Only the tool's own key is ever created.
  if (!fake::sameText(subkey, fake::kOwnKeyPath)) return fake::kErrorAccessDenied;
  (void)access;
  return fake::openOwnKey(true, handle);
}

long openMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle) {
  // The own key leaves here first, so opening it changes neither lastOpenAccess() nor openCount(),
  // and needs no configuration lock.
  if (fake::sameText(subkey, fake::kOwnKeyPath)) return fake::openOwnKey(false, handle);
  registry.lastAccess = access;
  // Reading the key's write time alone needs no lock.
  if (!fake::configLockHeld() && access != fake::kKeyAccessQueryInfo) fake::noteCallWithoutLock();
  // A planned failure comes before the check for the key, so it is returned even when the key is
  // absent.
  if (registry.openStatus != 0) return registry.openStatus;
  if (!registry.keyPresent || !fake::sameText(subkey, registry.keyPath)) {
    return fake::kErrorFileNotFound;
  }
  if (registry.handleOpen) return fake::kErrorInvalidHandle;  // one key open at a time
  registry.handleOpen = true;
  ++registry.opens;
  *handle = &fake::handleToken;
  return 0;
}

long setValue(RegistryHandle handle, const char16_t* name, uint32_t type, const void* data,
              uint32_t size) {
  if (fake::isOwnKey(handle)) return fake::setOwnValue(name, type, data, size);
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  ++registry.changes;
  // The delay comes before the store, so the key's write time is read from the clock after it has
  // passed.
  if (registry.writeMilliseconds > 0) sleepMilliseconds(registry.writeMilliseconds);
  // After a reset the name is all zeros and stands for no failure; the first test keeps it from
  // being compared with the value's name.
  if (registry.failingValue[0] != u'\0' && fake::sameText(registry.failingValue, name)) {
    return fake::kErrorWriteFault;
  }
  if (registry.setsBeforeFailing == 0) return fake::kErrorWriteFault;
  // With 2 set, two calls get through to store() and the third fails; the count then stays 0, so
  // later ones fail too. A call refused by name above uses up none of them.
  if (registry.setsBeforeFailing > 0) --registry.setsBeforeFailing;
  return fake::store(name, type, data, size);
}

long queryValue(RegistryHandle handle, const char16_t* name, uint32_t* type, void* data,
                uint32_t* size) {
  const bool own = fake::isOwnKey(handle);
  if (!own && !fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  ++registry.reads;
  const fake::RegistryValue* value = own ? fake::lookUpOwn(name) : fake::lookUp(name);
  if (value == nullptr) return fake::kErrorFileNotFound;
  // `*size` holds the buffer's capacity on entry and the value's size on success. When the buffer
  // is too small, nothing is written to the outputs; queryValueInfo() tells the size needed.
  if (value->size > *size) return fake::kErrorMoreData;
  if (value->size > 0) memcpy(data, value->data, value->size);
  *type = value->type;
  *size = value->size;
  return 0;
}

long queryValueInfo(RegistryHandle handle, const char16_t* name, uint32_t* type, uint32_t* size) {
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  ++registry.reads;
  const fake::RegistryValue* value = fake::lookUp(name);
  if (value == nullptr) return fake::kErrorFileNotFound;
  *type = value->type;
  *size = value->size;
  return 0;
}

long deleteValue(RegistryHandle handle, const char16_t* name) {
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  // Counts the attempt, so removing a missing value or one planned to fail also raises
  // valueChangeCount().
  ++registry.changes;
  fake::RegistryValue* value = fake::lookUp(name);
  if (value == nullptr) return fake::kErrorFileNotFound;
  if (registry.failingRemoval[0] != u'\0' && fake::sameText(registry.failingRemoval, name)) {
    return fake::kErrorAccessDenied;
  }
  // The last value fills the gap, so order is not kept: removing A from A, B, C leaves C, B. A
  // pointer from findValue() may afterwards show another value.
  fake::RegistryValue* last = &registry.values[registry.valueCount - 1];
  // The last value needs no move, and memcpy must not be given the same object as source and
  // target.
  if (value != last) memcpy(value, last, sizeof *value);
  --registry.valueCount;
  registry.keyWriteTime = fake::wallClock();
  return 0;
}

long queryKeyLastWriteTime(RegistryHandle handle, uint64_t* fileTime) {
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  if (registry.keyTimeStatus != 0) return registry.keyTimeStatus;
  *fileTime = registry.keyWriteTime;
  return 0;
}

void closeKey(RegistryHandle handle) {
  // Closing the own key is not counted, just as opening it is not, so openCount() and closeCount()
  // can be compared for the configuration key alone.
  if (fake::isOwnKey(handle)) {
    registry.own.handleOpen = false;
    return;
  }
  if (!fake::validHandle(handle)) return;
  registry.handleOpen = false;
  ++registry.closes;
}

}  // namespace platform
}  // namespace kuvo
