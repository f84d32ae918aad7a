// An in-memory machine for unit tests: one registry key, a service manager
// with one service whose state changes over a simulated clock, a named lock,
// console control events, captured console streams and a scripted browser
// query.
#include <string.h>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/platform_fake.h"

namespace kuvo {
namespace fake {
namespace {

// Implements the platform functions over one global Machine, which the helpers of namespace fake
// arrange before a run and inspect after it. Time moves only in sleepMilliseconds, which advances
// the clock and then carries out the registry writes and console events that have come due. The
// service's transitions are not driven by that clock directly: currentState works them out when
// something asks for the state. Handles are the addresses of static tokens or of a lock, each
// paired with a flag that tells whether it is open. reset() has to run first, because several
// members need a starting value other than zero.
constexpr size_t kMaxValues = 16;
// 32768 UTF-16 units for each captured stream; writeText drops what goes beyond that.
constexpr size_t kStreamUnits = 1 << 15;
constexpr size_t kBrowserUnits = 600;
constexpr size_t kRequestUnits = 256;
constexpr size_t kMaxConsoleEvents = 4;
// These are Win32 error numbers, so the code under test sees the same values that the real calls
// would give it.
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorMoreData = 234;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorWriteFault = 29;
constexpr long kErrorServiceDisabled = 1058;
constexpr long kErrorServiceDoesNotExist = 1060;
constexpr long kErrorInvalidParameter = 87;
// The machine's wall clock (a FILETIME) when the simulated clock stands at 0.
constexpr uint64_t kBootFileTime = 134000000000000000ull;
constexpr uint32_t kKeyAccessQueryInfo = 0x0101;  // KEY_QUERY_VALUE | KEY_WOW64_64KEY

// A state that lasts until `until` on the clock and then becomes `next`;
// while it lasts, the checkpoint advances every `progressEvery` ms (never
// when 0) and the wait hint is `waitHint`.
struct Transition {
  // The checkpoint is counted from this time, so it starts again at 1 with each transition that
  // reports progress.
  uint64_t from;
  uint64_t until;
  uint32_t next;
  bool active;
  unsigned progressEvery;
  unsigned waitHint;
};

// cppcheck reads the members' uses in the platform functions below as none.
struct Behaviour {
  // cppcheck-suppress unusedStructMember
  long refusal;
  // cppcheck-suppress unusedStructMember
  unsigned milliseconds;
  // cppcheck-suppress unusedStructMember
  uint32_t endState;
  // cppcheck-suppress unusedStructMember
  unsigned waitHint;
  // cppcheck-suppress unusedStructMember
  unsigned progressEvery;
};

// One of the two named locks.
struct Lock {
  const char16_t* name;
  bool held;
  // takeMachineLock answers kFailed at once, whatever busyFor says.
  bool fails;
  // How long another holder keeps the lock, counted from the call that tries to take it and not
  // from a time on the clock. A successful take clears it; a timeout leaves it as it was.
  unsigned busyFor;
  // The timeout of the latest attempt, recorded for failed and timed-out attempts too.
  unsigned timeout;
  int takes;
  bool restartsService;  // the other run restarts the service before it lets go
};

// An event is delivered by the first sleep that ends at or after `at`, so it can arrive later than
// planned but not in the middle of a sleep.
struct ConsoleEvent {
  uint64_t at;
  uint32_t event;
  bool delivered;
};

// The service's process, and a process of another program that took over
// its id.
struct ServiceProcess {
  uint64_t created;
  // cppcheck-suppress unusedStructMember
  uint64_t strangerCreated;
  // When not 0, openProcess returns this before it looks at the id.
  long openStatus;
  uint32_t id;  // 0 while the service has no process
  // The id for the next process. It starts at 1000 and grows by 4 for each one, so a restart is
  // always visible as a changed id.
  uint32_t nextId;
  // cppcheck-suppress unusedStructMember
  uint32_t strangerId;
  // cppcheck-suppress unusedStructMember
  uint32_t opened;  // the id of the process open now
  int opens;
  int closes;
  // Good for one status query, which clears it when the service has a process.
  bool reuseId;
  // cppcheck-suppress unusedStructMember
  bool handleOpen;
};

// The tool's own key, HKLM\SOFTWARE\Obrin\kuvoproxy: a few values.
constexpr size_t kMaxOwnValues = 4;
struct OwnKey {
  RegistryValue values[kMaxOwnValues];
  size_t valueCount;
  int writes;  // values set, failed ones included
  // Whether the key exists. Opening it for creation sets this; a plain open of an absent key fails
  // with kErrorFileNotFound.
  bool present;
  bool handleOpen;
  bool failCreate;
  bool failWrites;
};

// A value the service writes into the configuration key once it has run
// for a while after each start.
struct ServiceWrite {
  // Set anew for each service process from its start time; for the outside write it is given
  // directly.
  uint64_t at;
  unsigned afterMilliseconds;
  uint32_t processId;  // the process that will write it
  char16_t name[64];
  char16_t text[64];
  // `active` asks for a write after each start, while `pending` marks one that is still due. The
  // outside write uses `pending` alone, since it happens once.
  bool active;
  bool pending;
};

// reset() clears the whole struct with memset, so its members must stay plain data without
// constructors or owned memory. A new member starts as zero, false or null unless reset() sets it
// afterwards.
struct Machine {
  bool keyPresent;
  char16_t keyPath[128];
  RegistryValue values[kMaxValues];
  size_t valueCount;
  long openStatus;
  long keyTimeStatus;
  uint64_t keyWriteTime;
  uint64_t stamps;  // wall clock readings so far
  char16_t failingValue[64];
  // The access asked for by the latest open of a key other than the tool's own, kept even when
  // that open fails.
  uint32_t lastAccess;
  int opens;
  int closes;
  int invalidUses;
  int changes;
  // Clock time that each setValue on the configuration key takes, so that events and other writes
  // can fall due in the middle of a series.
  unsigned writeMilliseconds;
  bool handleOpen;

  bool serviceInstalled;
  bool serviceHandleOpen;
  bool endedByEvent;
  bool localSystem;
  bool outFails;
  bool errFails;

  // An openService that asks for any of these bits gets serviceOpenStatus; 0 refuses nothing.
  uint32_t failingAccess;
  uint32_t state;
  uint32_t startType;
  uint32_t serviceType;
  ServiceProcess process;
  // The access of the latest openService call. queryServiceStartType checks it, so it acts as the
  // open handle's rights.
  uint32_t serviceAccess;
  int serviceOpens;
  int serviceCloses;
  int requestsWithoutHandler;
  int sleeps;
  Lock locks[2];  // the configuration lock, the restart lock
  int bothLocksHeld;
  int writesUnderLock;
  // Counts two kinds of slip: opening the configuration key without the configuration lock (unless
  // only its write time is read) and asking the service to stop or start without the restart lock.
  int callsWithoutLock;
  // A log of the stop and start requests with their results, such as "stop=0 start=1058 ".
  char16_t requests[kRequestUnits];

  long serviceOpenStatus;
  Transition transition;
  Behaviour stop;
  unsigned stopLag;
  bool stopLagging;  // a stop was taken and is not reported yet
  Behaviour start;
  uint64_t clock;
  ConsoleEvent consoleEvents[kMaxConsoleEvents];
  size_t consoleEventCount;
  platform::ConsoleEventHandler handler;

  char16_t out[kStreamUnits];
  size_t outLength;
  char16_t err[kStreamUnits];
  size_t errLength;

  Event events[kMaxEvents];
  size_t eventCount;
  int eventCalls;
  bool eventsFail;
  bool accountNamed;
  bool tokenReadable;
  char16_t accountName[platform::kAccountNameUnits];

  bool browserSucceeds;
  int32_t autoDetect;
  char16_t browserText[3][kBrowserUnits];
  bool browserNull[3];
  int browserQueries;
  // Strings handed out by queryBrowserProxyConfig and not yet released; 0 at the end means that
  // each was given back.
  int browserOutstanding;

  OwnKey own;
  ServiceWrite serviceWrite;
  ServiceWrite outsideWrite;  // another party's, at a time on the clock
  // A close, logoff or shutdown was held: the process ends when the hold is
  // over, or at this time on the clock at the latest.
  // cppcheck-suppress unusedStructMember
  uint64_t endAt;
  int setsBeforeFailing;  // -1: none fails
  // cppcheck-suppress unusedStructMember
  bool endPending;
  bool endedDuringHold;  // that time came while a lock was still held
};

Machine machine;
char handleToken;   // the address handed out as the open key's handle
char ownKeyToken;   // ... as the tool's own key's
char serviceToken;  // ... and as the open service's
char processToken;  // ... and as an open process's

// The wall clock now: each reading is later than the one before.
uint64_t wallClock() { return kBootFileTime + machine.clock * 10000 + ++machine.stamps; }

// Declared here because the timed writes below need it before its definition.
long store(const char16_t* name, uint32_t type, const void* data, uint32_t size);

// The service's own write, once its time has come.
void serviceWrites() {
  ServiceWrite& write = machine.serviceWrite;
  // `at` itself counts as due: a write planned for 500 happens when the clock reads 500.
  if (!write.pending || machine.clock < write.at) return;
  write.pending = false;
  if (machine.process.id != write.processId) return;  // it stopped before
  // Registry sizes are in bytes and include the terminating zero: "ab" gives (2 + 1) * 2 = 6.
  const uint32_t size = static_cast<uint32_t>((boundedLength(write.text, 64) + 1) * 2);
  store(write.name, platform::kRegSz, write.text, size);
}

// Unlike the service's own write, this one does not depend on any process still running.
void outsideWrites() {
  ServiceWrite& write = machine.outsideWrite;
  if (!write.pending || machine.clock < write.at) return;
  write.pending = false;
  const uint32_t size = static_cast<uint32_t>((boundedLength(write.text, 64) + 1) * 2);
  store(write.name, platform::kRegSz, write.text, size);
}

void newServiceProcess() {
  machine.process.id = machine.process.nextId;
  machine.process.nextId += 4;
  // The creation time is read before a write that is due at once can happen, so the key's write
  // time comes out later than the start of the process that wrote it.
  machine.process.created = wallClock();
  ServiceWrite& write = machine.serviceWrite;
  if (write.active) {
    write.pending = true;
    write.at = machine.clock + write.afterMilliseconds;
    write.processId = machine.process.id;
    // Makes a write with a delay of 0 happen at the start itself, without waiting for the next
    // sleep.
    serviceWrites();
  }
}

// The service enters `state`: a process starts with it, and ends when it stops.
void enterState(uint32_t state) {
  machine.state = state;
  if (state == platform::kServiceStopped) {
    // Only the id is cleared; the creation time of the ended process stays readable until the next
    // process replaces it.
    machine.process.id = 0;
  } else if (machine.process.id == 0) {
    // Only a service without a process gets a new one, so going from start-pending to running, or
    // from running to stop-pending, keeps the id and creation time.
    newServiceProcess();
  }
}

// Compares exactly, upper and lower case included. The loop stops at the end of `a` or at the
// first difference, so "ab" against "abc" compares the terminator with 'c' and gives false.
bool sameText(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  for (; a[i] != u'\0' && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

constexpr const char16_t* kOwnKeyPath = u"SOFTWARE\\Obrin\\kuvoproxy";

RegistryValue* lookUpOwn(const char16_t* name) {
  for (size_t i = 0; i < machine.own.valueCount; ++i) {
    if (sameText(machine.own.values[i].name, name)) return &machine.own.values[i];
  }
  return nullptr;
}

// Counts nothing when the answer is no, because callers use it to choose between the two keys and
// then let validHandle judge the rest.
bool isOwnKey(platform::RegistryHandle handle) {
  return handle == &ownKeyToken && machine.own.handleOpen;
}

// Each refusal is counted in invalidUses, so call it once per operation on the configuration key
// and not as a mere question.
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

// Every write to the configuration key ends here, whoever makes it, so the limits and the write
// time follow one rule. The size is checked first, which keeps the copy below inside the value's
// buffer. A value not yet present takes the next free slot, and a full table answers with a write
// fault.
long store(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  if (size > kMaxValueBytes) return kErrorWriteFault;
  RegistryValue* value = lookUp(name);
  if (value == nullptr) {
    if (machine.valueCount == kMaxValues) return kErrorWriteFault;
    value = &machine.values[machine.valueCount++];
    boundedCopy(value->name, 64, name);
  } else if (value->type == type && value->size == size &&
           (size == 0 || memcmp(value->data, data, size) == 0)) {
    return 0;  // the same bytes again: the key's write time stays
  }
  value->type = type;
  value->size = size;
  if (size > 0) memcpy(value->data, data, size);
  // wallClock never gives the same reading twice, so two changes at the same simulated millisecond
  // still leave different write times.
  machine.keyWriteTime = wallClock();
  return 0;
}

Lock& configLock() { return machine.locks[0]; }
Lock& restartLock() { return machine.locks[1]; }
bool anyLockHeld() { return configLock().held || restartLock().held; }

// The service enters `pending`, which lasts `milliseconds` and then becomes `next`.
void beginTransition(uint32_t pending, unsigned milliseconds, uint32_t next, unsigned waitHint,
                     unsigned progressEvery) {
  // The state is entered before the transition is recorded, so a service without a process has one
  // for the whole pending phase. With 0 milliseconds `until` equals the present clock, and the
  // next currentState call completes the transition.
  enterState(pending);
  machine.transition = {machine.clock, machine.clock + milliseconds, next, true, progressEvery,
                        waitHint};
}

void beginStopPending() {
  beginTransition(platform::kServiceStopPending, machine.stop.milliseconds, machine.stop.endState,
                  machine.stop.waitHint, machine.stop.progressEvery);
}

// Brings the state up to date before returning it; code that needs the present state must call
// this and not read machine.state. It loops because the end of a stop's lag begins a second
// transition, which may be over already: with a lag of 500 and a stop of 0 ms, a call at 500 goes
// through stop-pending to the end state.
uint32_t currentState() {
  while (machine.transition.active && machine.clock >= machine.transition.until) {
    // Cleared before the next step, because beginStopPending sets it again for the transition it
    // starts.
    machine.transition.active = false;
    if (machine.stopLagging) {
      machine.stopLagging = false;
      // Stop-pending is counted from the present clock and not from the end of the lag: with a lag
      // of 500, a stop of 1000 and a first look at 700, it lasts until 1700.
      beginStopPending();
    } else {
      enterState(machine.transition.next);
    }
  }
  return machine.state;
}

void enterFor(uint32_t pending, unsigned milliseconds, uint32_t next, unsigned waitHint = 0,
              unsigned progressEvery = 0) {
  beginTransition(pending, milliseconds, next, waitHint, progressEvery);
  // Completes a transition of 0 milliseconds right away, so the pending state is then not seen by
  // anyone.
  currentState();
}

// Appends one request and its status to the log, and counts it when no console handler is
// installed or the restart lock is not held. Refused requests are logged and counted as well.
void noteRequest(const char16_t* what, long status) {
  char16_t number[16];
  size_t length = 0;
  unsigned long rest = static_cast<unsigned long>(status);
  // The digits come out last first, 1058 as 8, 5, 0, 1, and are copied back in reverse below.
  // Testing after the first round lets a status of 0 still give one digit.
  do {
    number[length++] = static_cast<char16_t>(u'0' + rest % 10);
    rest /= 10;
  } while (rest != 0 && length < 15);
  char16_t entry[48];
  boundedCopy(entry, 48, what);
  size_t at = boundedLength(entry, 48);
  while (length > 0 && at < 46) entry[at++] = number[--length];
  // The copy above stops at 46 of the entry's 48 units, which leaves room for this space and the
  // terminator.
  entry[at++] = u' ';
  entry[at] = u'\0';
  boundedAppend(machine.requests, kRequestUnits, entry);
  if (machine.handler == nullptr) ++machine.requestsWithoutHandler;
  if (!restartLock().held) ++machine.callsWithoutLock;
}

bool validService(platform::ServiceHandle handle) {
  return handle == &serviceToken && machine.serviceHandleOpen;
}

}  // namespace

void resetNetwork();  // network-fake.cc

void reset() {
  resetNetwork();
  // Everything set below must come after this, or it would be wiped. Open handles, held locks and
  // the installed console handler are forgotten here too.
  memset(&machine, 0, sizeof machine);
  machine.keyPresent = true;
  boundedCopy(machine.keyPath, 128, u"SOFTWARE\\Obrin\\QEZ_HRN\\KUVOProxyConfig");
  machine.serviceInstalled = true;
  machine.state = platform::kServiceStopped;
  machine.startType = 3;  // SERVICE_DEMAND_START
  machine.serviceType = platform::kServiceWin32OwnProcess;
  machine.process.nextId = 1000;
  machine.keyWriteTime = kBootFileTime;
  // The 0 left by memset would make every setValue on the configuration key fail.
  machine.setsBeforeFailing = -1;
  machine.stop = {0, 0, platform::kServiceStopped, 0, 0};
  machine.start = {0, 0, platform::kServiceRunning, 0, 0};
  configLock().name = u"Global\\KUVOProxyConfig";
  restartLock().name = u"Global\\KUVOProxyRestart";
  machine.browserSucceeds = true;
  // Without this the browser query would hand out three empty strings in place of null pointers.
  for (bool& isNull : machine.browserNull) isNull = true;
  setAccount(u"MACHINE\\admin", true);
}

void setKeyPresent(bool present) { machine.keyPresent = present; }
// Drops the key's values in both cases, so a key made present starts out empty.
void setOwnKeyPresent(bool present) {
  machine.own.present = present;
  machine.own.valueCount = 0;
}
bool ownKeyPresent() { return machine.own.present; }
void failOwnKey(bool failCreate, bool failWrites) {
  machine.own.failCreate = failCreate;
  machine.own.failWrites = failWrites;
}
const RegistryValue* findOwnKeyValue(const char16_t* name) { return lookUpOwn(name); }
int ownKeyWriteCount() { return machine.own.writes; }
// Takes effect from the next process start; a process already running is not given a write. A null
// name turns later writes off but leaves one that is already pending.
void setServiceWriteAfterStart(const char16_t* name, const char16_t* text,
                               unsigned afterMilliseconds) {
  ServiceWrite& write = machine.serviceWrite;
  write.active = name != nullptr;
  if (!write.active) return;
  write.afterMilliseconds = afterMilliseconds;
  boundedCopy(write.name, 64, name);
  boundedCopy(write.text, 64, text);
}
// There is one slot, so a second call replaces a write that has not happened yet. Even a time
// already past waits for the next sleep.
void writeValueAt(uint64_t atMilliseconds, const char16_t* name, const char16_t* text) {
  ServiceWrite& write = machine.outsideWrite;
  write.pending = true;
  write.at = atMilliseconds;
  boundedCopy(write.name, 64, name);
  boundedCopy(write.text, 64, text);
}
// Goes straight to store, so it needs no handle or lock, takes no clock time and is not counted
// among the tool's changes. The key's write time moves if the bytes differ.
void writeValueAsAnotherParty(const char16_t* name, const char16_t* text) {
  store(name, platform::kRegSz, text, static_cast<uint32_t>((boundedLength(text, 4096) + 1) * 2));
}
void setKeyPath(const char16_t* subkey) { boundedCopy(machine.keyPath, 128, subkey); }

void plantValue(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  store(name, type, data, size);
}

// The pointer leads into the live table: a later write changes what it shows, and a deletion can
// move another value into its slot. Look the value up again after either.
const RegistryValue* findValue(const char16_t* name) { return lookUp(name); }
size_t valueCount() { return machine.valueCount; }
void failOpen(long status) { machine.openStatus = status; }
void failSetValue(const char16_t* name) {
  boundedCopy(machine.failingValue, 64, name == nullptr ? u"" : name);
}
// With 2, two sets succeed and every later one fails until this is called again; -1 lets all
// succeed.
void failSetsAfter(int successfulSets) { machine.setsBeforeFailing = successfulSets; }
uint32_t lastOpenAccess() { return machine.lastAccess; }
int openCount() { return machine.opens; }
int closeCount() { return machine.closes; }
int invalidHandleUses() { return machine.invalidUses; }
int valueChangeCount() { return machine.changes; }
void setRegistryWriteMilliseconds(unsigned milliseconds) { machine.writeMilliseconds = milliseconds; }

void setServiceMissing() { machine.serviceInstalled = false; }
void failServiceOpen(uint32_t accessBits, long status) {
  machine.failingAccess = accessBits;
  machine.serviceOpenStatus = status;
}
// Jumps to the state at once and drops any transition or lagging stop, which would otherwise
// change the state again later.
void setServiceState(uint32_t state) {
  enterState(state);
  machine.transition.active = false;
  machine.stopLagging = false;
}
void beginOutsideStop(unsigned milliseconds) {
  enterFor(platform::kServiceStopPending, milliseconds, platform::kServiceStopped);
}
void beginOutsideStart(unsigned milliseconds) {
  enterFor(platform::kServiceStartPending, milliseconds, platform::kServiceRunning);
}
// Keeps the wait hint and progress set by setStopProgress, so the two can be called in either
// order.
void setStopBehaviour(long refusal, unsigned milliseconds, uint32_t endState) {
  machine.stop = {refusal, milliseconds, endState, machine.stop.waitHint,
                  machine.stop.progressEvery};
}
void setStartBehaviour(long refusal, unsigned milliseconds, uint32_t endState) {
  machine.start = {refusal, milliseconds, endState, machine.start.waitHint,
                   machine.start.progressEvery};
}
void setStopProgress(unsigned waitHint, unsigned progressEvery) {
  machine.stop.waitHint = waitHint;
  machine.stop.progressEvery = progressEvery;
}
void setStopLag(unsigned milliseconds) { machine.stopLag = milliseconds; }
void setStartProgress(unsigned waitHint, unsigned progressEvery) {
  machine.start.waitHint = waitHint;
  machine.start.progressEvery = progressEvery;
}
void setStartType(uint32_t startType) { machine.startType = startType; }
void setServiceType(uint32_t serviceType) { machine.serviceType = serviceType; }
uint64_t keyWriteTime() { return machine.keyWriteTime; }
void failKeyWriteTime(long status) { machine.keyTimeStatus = status; }
uint32_t serviceProcessId() { return machine.process.id; }
uint64_t serviceProcessCreationTime() { return machine.process.created; }
void setServiceProcessCreationTime(uint64_t fileTime) { machine.process.created = fileTime; }
void failProcessOpen(long status) { machine.process.openStatus = status; }
void reuseProcessIdAfterNextQuery() { machine.process.reuseId = true; }
int processOpenCount() { return machine.process.opens; }
int processCloseCount() { return machine.process.closes; }
// Asking can itself complete a transition that is due, and so end or start the service's process.
uint32_t serviceState() { return currentState(); }
std::u16string_view serviceRequests() { return machine.requests; }
uint32_t lastServiceAccess() { return machine.serviceAccess; }
int serviceOpenCount() { return machine.serviceOpens; }
int serviceCloseCount() { return machine.serviceCloses; }
int serviceRequestsWithoutHandler() { return machine.requestsWithoutHandler; }

uint64_t now() { return machine.clock; }
int sleepCount() { return machine.sleeps; }

// Events beyond kMaxConsoleEvents are dropped without notice.
void sendConsoleEventAt(uint64_t atMilliseconds, uint32_t event) {
  if (machine.consoleEventCount == kMaxConsoleEvents) return;
  machine.consoleEvents[machine.consoleEventCount++] = {atMilliseconds, event, false};
}
bool endedByConsoleEvent() { return machine.endedByEvent; }
bool endedDuringHold() { return machine.endedDuringHold; }
bool consoleHandlerInstalled() { return machine.handler != nullptr; }

void holdLockElsewhere(unsigned milliseconds) { configLock().busyFor = milliseconds; }
void holdRestartLockElsewhere(unsigned milliseconds, bool restartsService) {
  restartLock().busyFor = milliseconds;
  restartLock().restartsService = restartsService;
}
void failLock(bool fail) { configLock().fails = fail; }
void failRestartLock(bool fail) { restartLock().fails = fail; }
bool lockHeld() { return anyLockHeld(); }
unsigned lastLockTimeout() { return configLock().timeout; }
unsigned lastRestartLockTimeout() { return restartLock().timeout; }
int callsWithoutLock() { return machine.callsWithoutLock; }
int lockTakeCount() { return configLock().takes; }
int restartLockTakeCount() { return restartLock().takes; }
int bothLocksHeldCount() { return machine.bothLocksHeld; }
int writesUnderLockCount() { return machine.writesUnderLock; }

void setLocalSystem(bool localSystem) { machine.localSystem = localSystem; }
// A null name with a readable token stands for an account whose SID is known but whose name is
// not.
void setAccount(const char16_t* name, bool tokenReadable) {
  machine.accountNamed = name != nullptr;
  machine.tokenReadable = tokenReadable;
  boundedCopy(machine.accountName, platform::kAccountNameUnits, name == nullptr ? u"" : name);
}

size_t eventCount() { return machine.eventCount; }
const Event& event(size_t index) { return machine.events[index]; }
void failEvents(bool fail) { machine.eventsFail = fail; }
int eventCalls() { return machine.eventCalls; }

// A view of the capture buffer, not a copy: its length is fixed when it is taken, so text written
// later needs a new call.
std::u16string_view output() { return {machine.out, machine.outLength}; }
std::u16string_view errors() { return {machine.err, machine.errLength}; }
// Stays in force until reset(); there is no call that makes the stream work again.
void failWrites(platform::Stream stream) {
  (stream == platform::Stream::kOut ? machine.outFails : machine.errFails) = true;
}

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

namespace {

// Opens the tool's own key, creating it first when `create` is set and it is absent. failCreate
// matters only in that case: a key that already exists still opens.
long openOwnKey(bool create, RegistryHandle* handle) {
  fake::OwnKey& own = machine.own;
  if (!own.present) {
    if (!create) return fake::kErrorFileNotFound;
    if (own.failCreate) return 5;  // access denied
    own.present = true;
  }
  if (own.handleOpen) return fake::kErrorInvalidHandle;  // one at a time
  own.handleOpen = true;
  *handle = &fake::ownKeyToken;
  return 0;
}

}  // namespace

long createMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle) {
  // Only the tool's own key is ever created.
  if (!fake::sameText(subkey, fake::kOwnKeyPath)) return 5;
  (void)access;
  return openOwnKey(true, handle);
}

long openMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle) {
  // The tool's own key is handled first, so opening it needs no configuration lock and leaves the
  // access and open counts of the configuration key alone.
  if (fake::sameText(subkey, fake::kOwnKeyPath)) return openOwnKey(false, handle);
  machine.lastAccess = access;
  // Reading the key's write time alone needs no lock.
  if (!fake::configLock().held && access != fake::kKeyAccessQueryInfo) ++machine.callsWithoutLock;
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

// Writes to the tool's own key succeed or fail by their own switches and take no clock time.
// Writes to the configuration key are counted before they can fail, so `changes` holds attempts
// and not successes.
long setValue(RegistryHandle handle, const char16_t* name, uint32_t type, const void* data,
              uint32_t size) {
  if (fake::isOwnKey(handle)) {
    fake::OwnKey& own = machine.own;
    ++own.writes;
    if (own.failWrites || size > fake::kMaxValueBytes) return fake::kErrorWriteFault;
    fake::RegistryValue* value = fake::lookUpOwn(name);
    if (value == nullptr) {
      if (own.valueCount == fake::kMaxOwnValues) return fake::kErrorWriteFault;
      value = &own.values[own.valueCount++];
      boundedCopy(value->name, 64, name);
    }
    value->type = type;
    value->size = size;
    if (size > 0) memcpy(value->data, data, size);
    return 0;
  }
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  ++machine.changes;
  // The time passes before the value is stored, so another party's write or a console event that
  // falls due meanwhile comes first.
  if (machine.writeMilliseconds > 0) sleepMilliseconds(machine.writeMilliseconds);
  if (machine.failingValue[0] != u'\0' && fake::sameText(machine.failingValue, name)) {
    return fake::kErrorWriteFault;
  }
  if (machine.setsBeforeFailing == 0) return fake::kErrorWriteFault;
  // Counts down only from positive numbers: 2 becomes 1, then 0, where the line above refuses,
  // while -1 is never touched. A set refused for its name does not use one up.
  if (machine.setsBeforeFailing > 0) --machine.setsBeforeFailing;
  return fake::store(name, type, data, size);
}

// `size` holds the buffer's capacity on entry and the value's size on success. When the buffer is
// too small, the data, type and size are all left as they were.
long queryValue(RegistryHandle handle, const char16_t* name, uint32_t* type, void* data,
                uint32_t* size) {
  const bool own = fake::isOwnKey(handle);
  if (!own && !fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  const fake::RegistryValue* value = own ? fake::lookUpOwn(name) : fake::lookUp(name);
  if (value == nullptr) return fake::kErrorFileNotFound;
  if (value->size > *size) return fake::kErrorMoreData;
  if (value->size > 0) memcpy(data, value->data, value->size);
  *type = value->type;
  *size = value->size;
  return 0;
}

long queryValueInfo(RegistryHandle handle, const char16_t* name, uint32_t* type, uint32_t* size) {
  // Only the configuration key is served here; the tool's own handle is refused and counted as an
  // invalid use.
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  const fake::RegistryValue* value = fake::lookUp(name);
  if (value == nullptr) return fake::kErrorFileNotFound;
  *type = value->type;
  *size = value->size;
  return 0;
}

long deleteValue(RegistryHandle handle, const char16_t* name) {
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  ++machine.changes;
  fake::RegistryValue* value = fake::lookUp(name);
  if (value == nullptr) return fake::kErrorFileNotFound;
  fake::RegistryValue* last = &machine.values[machine.valueCount - 1];
  // The last value fills the gap, so order is not kept: deleting A from A, B, C leaves C, B.
  if (value != last) memcpy(value, last, sizeof *value);
  --machine.valueCount;
  machine.keyWriteTime = fake::wallClock();
  return 0;
}

long queryKeyLastWriteTime(RegistryHandle handle, uint64_t* fileTime) {
  if (!fake::validHandle(handle)) return fake::kErrorInvalidHandle;
  if (machine.keyTimeStatus != 0) return machine.keyTimeStatus;
  *fileTime = machine.keyWriteTime;
  return 0;
}

void closeKey(RegistryHandle handle) {
  // Closes of the tool's own key are not counted, so `opens` and `closes` can be compared for the
  // configuration key alone.
  if (fake::isOwnKey(handle)) {
    machine.own.handleOpen = false;
    return;
  }
  if (!fake::validHandle(handle)) return;
  machine.handleOpen = false;
  ++machine.closes;
}

long openService(const char16_t* serviceName, uint32_t access, ServiceHandle* handle) {
  // Recorded before any check, so a test can see what was asked for even when the open is refused.
  machine.serviceAccess = access;
  if (!machine.serviceInstalled || !fake::sameText(serviceName, u"kuvoservice")) {
    return fake::kErrorServiceDoesNotExist;
  }
  if ((access & machine.failingAccess) != 0) return machine.serviceOpenStatus;
  if (machine.serviceHandleOpen) return fake::kErrorInvalidHandle;  // one at a time
  machine.serviceHandleOpen = true;
  ++machine.serviceOpens;
  *handle = &fake::serviceToken;
  return 0;
}

long queryServiceStatus(ServiceHandle handle, ServiceStatus* status) {
  if (!fake::validService(handle)) return fake::kErrorInvalidHandle;
  // Must come before the transition is looked at, because it may end that transition or begin
  // another, and the checkpoint and hint have to belong to the state reported.
  const uint32_t state = fake::currentState();
  const fake::Transition& transition = machine.transition;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  if (transition.active) {
    waitHint = transition.waitHint;
    if (transition.progressEvery > 0) {
      // Starts at 1 and grows by one per full interval: begun at 1000 with progress every 500, a
      // query at 2200 gives 1200 / 500 + 1 = 3. Without progress it stays 0.
      checkPoint = static_cast<uint32_t>((machine.clock - transition.from) / transition.progressEvery) + 1;
    }
  }
  *status = {state, checkPoint, waitHint, machine.serviceType, machine.process.id};
  if (machine.process.reuseId && machine.process.id != 0) {
    // Its process ends right after this answer, and another program's new
    // process gets the same id.
    machine.process.reuseId = false;
    // The id is saved before the service is stopped, since stopping sets it to 0. The caller's
    // answer was filled in above and still names the old process; opening that id afterwards leads
    // to the stranger.
    machine.process.strangerId = machine.process.id;
    fake::setServiceState(kServiceStopped);
    // Later than the old process's own reading from the wall clock, so comparing creation times
    // tells the two apart.
    machine.process.strangerCreated = fake::wallClock();
  }
  return 0;
}

long queryServiceStartType(ServiceHandle handle, uint32_t* startType) {
  if (!fake::validService(handle)) return fake::kErrorInvalidHandle;
  if ((machine.serviceAccess & kServiceQueryConfig) == 0) return 5;  // access denied
  *startType = machine.startType;
  return 0;
}

// The first refusal wins: the one set by the test, then a stopped service, then any state other
// than running. An accepted stop shows as stop-pending at once, or after the lag when one is set.
long requestServiceStop(ServiceHandle handle) {
  if (!fake::validService(handle)) return fake::kErrorInvalidHandle;
  long status = machine.stop.refusal;
  const uint32_t state = fake::currentState();
  if (status == 0 && state == kServiceStopped) status = kErrorServiceNotActive;
  if (status == 0 && state != kServiceRunning) status = kErrorServiceCannotAcceptControl;
  if (status == 0 && machine.stopLag > 0) {
    machine.stopLagging = true;
    // The service goes from its state to the same state, so queries still say running, with no
    // hint or checkpoint, until the lag is over and currentState begins the real stop.
    fake::enterFor(state, machine.stopLag, state);
  } else if (status == 0) {
    fake::beginStopPending();
    fake::currentState();
  }
  fake::noteRequest(u"stop=", status);
  return status;
}

long startService(ServiceHandle handle) {
  if (!fake::validService(handle)) return fake::kErrorInvalidHandle;
  long status = machine.start.refusal;
  // Checked before the state, so a disabled service that is running answers disabled and not
  // already running.
  if (status == 0 && machine.startType == kServiceDisabled) status = fake::kErrorServiceDisabled;
  if (status == 0 && fake::currentState() != kServiceStopped) status = kErrorServiceAlreadyRunning;
  if (status == 0) {
    // The process exists from start-pending on. A start set to end in the stopped state therefore
    // has an id for a while and then loses it.
    fake::enterFor(kServiceStartPending, machine.start.milliseconds, machine.start.endState,
                   machine.start.waitHint, machine.start.progressEvery);
  }
  fake::noteRequest(u"start=", status);
  return status;
}

void closeService(ServiceHandle handle) {
  if (!fake::validService(handle)) {
    // Only a wrong close is counted; the other service calls just return an error for a bad
    // handle.
    ++machine.invalidUses;
    return;
  }
  machine.serviceHandleOpen = false;
  ++machine.serviceCloses;
}

long openProcess(uint32_t processId, ProcessHandle* handle) {
  if (machine.process.openStatus != 0) return machine.process.openStatus;
  const fake::ServiceProcess& process = machine.process;
  // Id 0 is refused by itself, because both ids are 0 when there is no such process and would
  // otherwise match.
  if (processId == 0 || (processId != process.id && processId != process.strangerId)) {
    return fake::kErrorInvalidParameter;
  }
  if (machine.process.handleOpen) return fake::kErrorInvalidHandle;  // one at a time
  machine.process.handleOpen = true;
  // Kept because the handle is the same token for every process; the creation time is chosen by
  // this id.
  machine.process.opened = processId;
  ++machine.process.opens;
  *handle = &fake::processToken;
  return 0;
}

// cppcheck-suppress constParameter
long queryProcessCreationTime(ProcessHandle handle, uint64_t* fileTime) {
  if (handle != &fake::processToken || !machine.process.handleOpen) {
    return fake::kErrorInvalidHandle;
  }
  const fake::ServiceProcess& process = machine.process;
  *fileTime = process.opened == process.strangerId ? process.strangerCreated : process.created;
  return 0;
}

// cppcheck-suppress constParameter
void closeProcess(ProcessHandle handle) {
  if (handle != &fake::processToken || !machine.process.handleOpen) {
    ++machine.invalidUses;
    return;
  }
  machine.process.handleOpen = false;
  ++machine.process.closes;
}

uint64_t monotonicMilliseconds() { return machine.clock; }

// The due writes come before the events, so a console handler finds them already in the registry.
// Events are delivered in the order they were added, even when their times are the other way
// round. Nothing stops the calling code when the process would end: the flags only record it.
void sleepMilliseconds(unsigned milliseconds) {
  ++machine.sleeps;
  machine.clock += milliseconds;
  fake::serviceWrites();
  fake::outsideWrites();
  for (size_t i = 0; i < machine.consoleEventCount; ++i) {
    fake::ConsoleEvent& event = machine.consoleEvents[i];
    if (event.delivered || event.at > machine.clock) continue;
    // Marked before the handler runs, so a handler that sleeps does not receive the same event
    // again.
    event.delivered = true;
    // An event that no handler takes ends the process, as the console's default handling does.
    if (machine.handler == nullptr || !machine.handler(event.event)) {
      machine.endedByEvent = true;
    } else if (event.event == kCtrlCloseEvent || event.event == kCtrlLogoffEvent ||
               event.event == kCtrlShutdownEvent) {
      // The process is doomed even though the handler took the event: it ends when the handler is
      // removed, or at endAt if that comes first. Other events that were handled let it go on.
      machine.endPending = true;
      machine.endAt = machine.clock + kConsoleEndHoldMilliseconds;
    }
  }
  if (machine.endPending && machine.clock >= machine.endAt && !machine.endedByEvent) {
    machine.endedByEvent = true;
    // A lock still held now means that the work did not finish within the hold.
    machine.endedDuringHold = fake::anyLockHeld();
  }
}

LockResult takeMachineLock(const char16_t* name, unsigned timeoutMilliseconds,
                           LockHandle* handle) {
  fake::Lock* lock = nullptr;
  for (fake::Lock& candidate : machine.locks) {
    if (fake::sameText(name, candidate.name)) lock = &candidate;
  }
  if (lock == nullptr) return LockResult::kFailed;
  lock->timeout = timeoutMilliseconds;
  if (lock->fails) return LockResult::kFailed;
  // A wait exactly as long as the timeout still succeeds: busy for 3000 with a timeout of 3000
  // takes the lock, while 3001 sleeps 3000 and times out. A second attempt then faces the full
  // 3001 again.
  if (lock->busyFor > timeoutMilliseconds) {
    sleepMilliseconds(timeoutMilliseconds);
    return LockResult::kTimedOut;
  }
  if (lock->busyFor > 0) sleepMilliseconds(lock->busyFor);
  if (lock->busyFor > 0 && lock->restartsService) {
    // Passing through stopped gives the service a new process id and creation time, which is how
    // the waiting run can notice the restart.
    fake::setServiceState(kServiceStopped);
    fake::setServiceState(kServiceRunning);
  }
  lock->busyFor = 0;
  lock->held = true;
  ++lock->takes;
  // Checked after the lock is marked as held, so it counts each take that leaves both held, in
  // whichever order they were taken.
  if (fake::configLock().held && fake::restartLock().held) ++machine.bothLocksHeld;
  *handle = lock;
  return LockResult::kTaken;
}

// cppcheck-suppress constParameter
void releaseMachineLock(LockHandle handle) {
  for (fake::Lock& lock : machine.locks) {
    if (handle == &lock && lock.held) {
      lock.held = false;
      return;
    }
  }
  // Reached for a handle that is no lock here and for a lock already released.
  ++machine.invalidUses;
}

bool setConsoleEventHandler(ConsoleEventHandler handler, bool add) {
  if (add) {
    machine.handler = handler;
  } else if (machine.handler == handler) {
    machine.handler = nullptr;
    if (machine.endPending) machine.endedByEvent = true;  // the hold is over
  }
  return true;
}

bool runsAsLocalSystem() { return machine.localSystem; }

// S-1-5-21-1-2-3-1001: revision, count, authority (big-endian), then the
// subauthorities (little-endian).
constexpr unsigned char kAccountSid[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0,
                                         2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0};

void queryProcessAccount(ProcessAccount* account) {
  // Emptied first, so an unreadable token leaves a size of 0 and no name, not whatever the caller
  // had there.
  account->sidSize = 0;
  account->name[0] = u'\0';
  if (!machine.tokenReadable) return;
  memcpy(account->sid, kAccountSid, sizeof kAccountSid);
  account->sidSize = sizeof kAccountSid;
  if (machine.accountNamed) boundedCopy(account->name, kAccountNameUnits, machine.accountName);
}

bool reportEvent(uint16_t type, uint32_t eventId, const void* sid, const char16_t* const* strings,
                 uint16_t count) {
  // Counts attempts, including those that fail or find the table full.
  ++machine.eventCalls;
  if (machine.eventsFail || machine.eventCount == fake::kMaxEvents) return false;
  fake::Event& event = machine.events[machine.eventCount++];
  event.type = type;
  event.id = eventId;
  event.sidGiven = sid != nullptr;
  // Copies 28 bytes, the size of the account SID above, so `sid` must point to at least that many.
  if (sid != nullptr) memcpy(event.sid, sid, sizeof kAccountSid);
  // The full count is kept even when there are more strings than the loop below stores.
  event.count = count;
  for (uint16_t i = 0; i < count && i < fake::kMaxEventStrings; ++i) {
    boundedCopy(event.strings[i], 8192, strings[i]);
  }
  return true;
}

bool writeText(Stream stream, const char16_t* text, size_t length) {
  if (length == 0) return true;
  // Counted even if the stream then fails, because a real write could block while the lock is
  // held. Empty text returns earlier and is not counted.
  if (fake::anyLockHeld()) ++machine.writesUnderLock;
  if (stream == Stream::kOut ? machine.outFails : machine.errFails) return false;
  char16_t* buffer = stream == Stream::kOut ? machine.out : machine.err;
  size_t& used = stream == Stream::kOut ? machine.outLength : machine.errLength;
  // Text past the end of the buffer is dropped and the write still counts as a success.
  for (size_t i = 0; i < length && used < fake::kStreamUnits; ++i) buffer[used++] = text[i];
  return true;
}

bool queryBrowserProxyConfig(BrowserProxyConfig* config) {
  ++machine.browserQueries;
  if (!machine.browserSucceeds) return false;
  // The order matches the one in setBrowserConfig: configuration URL, proxy, bypass. The caller
  // gets pointers into the machine's own buffers and must hand them back with
  // releaseBrowserProxyConfig. A failed query leaves the struct untouched, so there is nothing
  // from it to release.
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
    // Null fields were not counted when handed out and are skipped here. Each pointer is set to
    // null afterwards, so releasing the same struct twice does not upset the balance.
    if (*field != nullptr) --machine.browserOutstanding;
    *field = nullptr;
  }
}

}  // namespace platform
}  // namespace kuvo
