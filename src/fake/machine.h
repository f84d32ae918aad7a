// Controls of the in-memory machine that the unit tests link in place of the
// Windows bodies of the platform seam: src/fake/, one file for each part
// (registry.cc, service_manager.cc, locks.cc, console.cc, event_log.cc,
// browser.cc, and network.cc with its own controls in fake/network.h),
// over the clock and state of machine.cc. Everything lives in fixed
// storage, so a run against it allocates nothing on the heap.
#ifndef KUVOPROXY_FAKE_MACHINE_H_
#define KUVOPROXY_FAKE_MACHINE_H_

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "platform/platform.h"

namespace kuvo {
namespace fake {

constexpr size_t kMaxValueBytes = 4096;

struct RegistryValue {
  char16_t name[64];
  uint32_t type;
  uint32_t size;
  unsigned char data[kMaxValueBytes];
};

// A fresh machine: the tool's key exists and is empty, every call succeeds,
// kuvoservice is installed and stopped, stops and starts at once, no other
// run holds the lock, the process is not the system account, and the browser
// query succeeds with everything off. The clock stands at 0.
void reset();

// ---- Registry
void setKeyPresent(bool present);
// The subkey path the key answers to; every other path is absent.
void setKeyPath(const char16_t* subkey);
void plantValue(const char16_t* name, uint32_t type, const void* data, uint32_t size);
// Null when the value is absent.
const RegistryValue* findValue(const char16_t* name);
size_t valueCount();
// The tool's own key, HKLM\SOFTWARE\Obrin\kuvoproxy: absent after reset();
// createMachineKey makes it. With `failCreate` it cannot be made, with
// `failWrites` no value can be set in it.
void setOwnKeyPresent(bool present);
bool ownKeyPresent();
void failOwnKey(bool failCreate, bool failWrites);
const RegistryValue* findOwnKeyValue(const char16_t* name);
int ownKeyWriteCount();
// After each start, once its process has run for `afterMilliseconds`, the
// service sets the REG_SZ value `name` to `text` in the configuration key
// (null `name`: it writes nothing, the default).
void setServiceWriteAfterStart(const char16_t* name, const char16_t* text,
                               unsigned afterMilliseconds);
// Another party sets a REG_SZ value in the configuration key when the clock
// passes `atMilliseconds`.
void writeValueAt(uint64_t atMilliseconds, const char16_t* name, const char16_t* text);
// Someone other than the tool sets a REG_SZ value in the configuration key.
void writeValueAsAnotherParty(const char16_t* name, const char16_t* text);
// Makes openMachineKey fail with `status` (0: succeed again).
void failOpen(long status);
// After `successfulSets` more values set in the configuration key, every
// setValue there fails (-1: none fails, the default).
void failSetsAfter(int successfulSets);
// Makes setValue of this value fail (null: none fails).
void failSetValue(const char16_t* name);
// Makes deleteValue of this value fail while it is present (null: none fails).
void failDeleteValue(const char16_t* name);
uint32_t lastOpenAccess();
int openCount();
int closeCount();
// Queries of a value (its data, or its type and size alone), in either key.
int valueReadCount();
// Handles passed to set/query/delete/close that were never opened or are already closed.
int invalidHandleUses();
// Calls that set or remove a value (failed ones included) since reset().
int valueChangeCount();
// Each value set takes this long on the clock (0, the default: no time).
void setRegistryWriteMilliseconds(unsigned milliseconds);
// The key's last write time: it moves, to the wall clock's time, when a value
// is set to other bytes or an existing value is removed (planted ones too).
uint64_t keyWriteTime();
// Makes reading the key's write time fail with `status` (0: succeed again).
void failKeyWriteTime(long status);

// ---- Service manager: one service, kuvoservice, whose state changes over
// the machine's clock. The clock moves only when the tool sleeps.
void setServiceMissing();
// Makes every openService whose access includes one of `accessBits` fail
// with `status`.
void failServiceOpen(uint32_t accessBits, long status);
void setServiceState(uint32_t state);
// Another party asked for a stop: STOP_PENDING for `milliseconds`, then STOPPED.
void beginOutsideStop(unsigned milliseconds);
// Another party started it: START_PENDING for `milliseconds`, then RUNNING.
void beginOutsideStart(unsigned milliseconds);
// How the service answers a stop request when it runs: `refusal` (0: accept),
// then STOP_PENDING for `milliseconds`, then `endState`.
void setStopBehaviour(long refusal, unsigned milliseconds, uint32_t endState);
// How it answers a start when it is stopped: `refusal` (0: accept), then
// START_PENDING for `milliseconds`, then `endState`.
void setStartBehaviour(long refusal, unsigned milliseconds, uint32_t endState);
// While its stop (start) is pending it reports `waitHint` and advances its
// checkpoint every `progressEvery` ms (never when 0, the default).
void setStopProgress(unsigned waitHint, unsigned progressEvery);
// It takes a stop in its handler and reports STOP_PENDING only `milliseconds`
// later, from its own thread: until then it still reports what it was in.
void setStopLag(unsigned milliseconds);
// How long a stop request and a start request take to return (0, the
// default: at once); the request itself takes effect at once.
void setRequestCallTimes(unsigned stopMilliseconds, unsigned startMilliseconds);
void setStartProgress(unsigned waitHint, unsigned progressEvery);
// SERVICE_DEMAND_START (3) unless set; a disabled one (4) refuses starts.
void setStartType(uint32_t startType);
// SERVICE_WIN32_OWN_PROCESS unless set.
void setServiceType(uint32_t serviceType);
// The service's process: it starts (with a new id, created at the wall
// clock's time) when the service leaves STOPPED and ends when it stops.
uint32_t serviceProcessId();
uint64_t serviceProcessCreationTime();
void setServiceProcessCreationTime(uint64_t fileTime);
// Makes openProcess fail with `status` (0: succeed again).
void failProcessOpen(long status);
// Right after the next status query that gives its process id, the service
// stops and another program's new process takes that id.
void reuseProcessIdAfterNextQuery();
int processOpenCount();
int processCloseCount();
uint32_t serviceState();
// Every stop and start request with its answer, as "stop=0 start=1056 ".
std::u16string_view serviceRequests();
uint32_t lastServiceAccess();
int serviceOpenCount();
int serviceCloseCount();
int serviceStatusQueryCount();
// Stop and start requests made while no console event handler was installed.
int serviceRequestsWithoutHandler();

// ---- Clock
uint64_t now();
// The number of sleeps so far.
int sleepCount();

// ---- Console control events: `event` arrives when the clock passes
// `atMilliseconds`. Without a handler that takes it, it ends the process,
// except a logoff in a service's window station (Windows' default handler
// for a service's process lets it run on).
void sendConsoleEventAt(uint64_t atMilliseconds, uint32_t event);
// A close, logoff or shutdown that a handler holds back ends the process
// when the handler is removed, or kConsoleEndHoldMilliseconds after it came.
bool endedByConsoleEvent();
// The second: it ended while a lock was still held.
bool endedDuringHold();
// How many events had been written when a held close, logoff or shutdown
// ended the process.
size_t eventsWhenEnded();
bool consoleHandlerInstalled();
// The process runs in a window station that is not visible (a service's);
// until then, in a visible one.
void runInServiceStation();
// The events that reached the default handler: no handler was installed,
// or the installed one returned FALSE.
int consoleEventsPassedOn();

// ---- The machine-wide locks: the configuration lock and the restart lock.
// Another run holds it for `milliseconds` from now (0: nobody holds it).
void holdLockElsewhere(unsigned milliseconds);
// With `restartsService`, that run restarts the service before it lets go.
void holdRestartLockElsewhere(unsigned milliseconds, bool restartsService = false);
void failLock(bool fail);
// The next take of the lock finds it abandoned by a run that ended holding it.
void abandonLock(bool restartLock);
// Another account made the lock's name first: an object of another kind, or
// a mutex owned by `owner` (null or empty: its owner cannot be read).
void squatLock(bool restartLock, bool notAMutex, const char16_t* owner);
void failRestartLock(bool fail);
// Either lock.
bool lockHeld();
unsigned lastLockTimeout();
unsigned lastRestartLockTimeout();
// Registry opens made without the configuration lock, stop and start
// requests made without the restart lock.
int callsWithoutLock();
// How often each lock was taken.
int lockTakeCount();
int restartLockTakeCount();
// How often a lock was taken while the other was held.
int bothLocksHeldCount();
// Console writes that reached a stream while a lock was held.
int writesUnderLockCount();

// ---- Identity
void setLocalSystem(bool localSystem);
// The account that runs the tool: "MACHINE\\admin" with the SID
// S-1-5-21-1-2-3-1001 unless set. With `name` null its name cannot be looked
// up; with `tokenReadable` false neither can its SID.
void setAccount(const char16_t* name, bool tokenReadable);

// ---- Event log: the events written, in order.
constexpr size_t kMaxEvents = 8;
constexpr size_t kMaxEventStrings = 4;
struct Event {
  uint16_t type;
  uint32_t id;
  bool sidGiven;
  unsigned char sid[platform::kMaxSidBytes];
  uint16_t count;
  char16_t strings[kMaxEventStrings][8192];
};
size_t eventCount();
const Event& event(size_t index);
// Makes every event fail to be written (and not be kept).
void failEvents(bool fail);
// Event calls made, failed ones included.
int eventCalls();

// ---- Console
std::u16string_view output();
// Makes every write to `stream` fail from now on.
void failWrites(platform::Stream stream);
std::u16string_view errors();
// What standard input holds (empty after reset()), and an input that cannot be read.
void setStandardInput(std::string_view bytes);
void failStandardInput();
// The writer keeps standard input open after what it wrote: a read to its
// end would never come back (it is failed, and readWaitedForever says so);
// a read with a wait takes that long on the clock.
void keepStandardInputOpen();
bool readWaitedForever();
// A reader that does not read (a full pipe, a console in selection mode):
// the first write to either stream never returns, so that what the run
// does after it never happens. eventsBeforeStall() tells the events
// written before that write.
void stallWrites();
bool aWriteStalled();
size_t eventsBeforeStall();

// ---- Browser query. Null strings stay null.
void setBrowserConfig(bool succeeds, int32_t autoDetect, const char16_t* autoConfigUrl,
                      const char16_t* proxy, const char16_t* proxyBypass);
int browserQueries();
// Strings handed out and not yet released.
int browserStringsOutstanding();

}  // namespace fake
}  // namespace kuvo

#endif  // KUVOPROXY_FAKE_MACHINE_H_
