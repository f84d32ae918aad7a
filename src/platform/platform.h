// The narrow seam between the tool and the operating system. This folder
// holds the seam (this header and network.h) and its Windows bodies alone
// (platform-win32.cc, network-win32.cc, stack_guard-win32.cc), which the
// program links. The unit tests link the in-memory machine of src/fake/ in
// their place.
#ifndef KUVOPROXY_PLATFORM_PLATFORM_H_
#define KUVOPROXY_PLATFORM_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

namespace kuvo {
namespace platform {

// ---- Registry: the local-machine hive. Status codes are Win32 error codes;
// zero is success and callers test nothing else.
using RegistryHandle = void*;

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

// Opens an existing subkey of HKEY_LOCAL_MACHINE; never creates one. On
// failure `*handle` is left untouched.
long openMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle);
// Opens the subkey of HKEY_LOCAL_MACHINE, creating it when it is missing
// (used for the tool's own key alone). On failure `*handle` is left untouched.
long createMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle);
long setValue(RegistryHandle handle, const char16_t* name, uint32_t type, const void* data,
              uint32_t size);
// `*size` holds the buffer's size in bytes on entry and the data's size on
// success.
long queryValue(RegistryHandle handle, const char16_t* name, uint32_t* type, void* data,
                uint32_t* size);
// The value's registry type and data size, without its data. On failure
// (absent, or any other cause) the out-parameters are left untouched.
long queryValueInfo(RegistryHandle handle, const char16_t* name, uint32_t* type, uint32_t* size);
long deleteValue(RegistryHandle handle, const char16_t* name);
// The key's last write time (a FILETIME: 100 ns units since 1601, UTC). On
// failure `*fileTime` is left untouched.
long queryKeyLastWriteTime(RegistryHandle handle, uint64_t* fileTime);
void closeKey(RegistryHandle handle);

// ---- Service manager. Status codes are Win32 error codes; zero is success.
using ServiceHandle = void*;

// Service states (SERVICE_STATUS.dwCurrentState).
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceContinuePending = 5;
constexpr uint32_t kServicePausePending = 6;
constexpr uint32_t kServicePaused = 7;

// Service types (SERVICE_STATUS_PROCESS.dwServiceType): the two bits that
// tell a program of its own from one shared with other services.
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceWin32 = 0x30;

// Start types (QUERY_SERVICE_CONFIG.dwStartType).
constexpr uint32_t kServiceDisabled = 4;

// Access rights on one service.
constexpr uint32_t kServiceQueryConfig = 0x0001;
constexpr uint32_t kServiceQueryStatus = 0x0004;
constexpr uint32_t kServiceStart = 0x0010;
constexpr uint32_t kServiceStop = 0x0020;

// Answers of the service manager that the restart tells apart.
constexpr long kErrorServiceAlreadyRunning = 1056;
// A stop refused because the service accepts no stop now (it may be
// starting or stopping already).
constexpr long kErrorServiceCannotAcceptControl = 1061;
constexpr long kErrorServiceNotActive = 1062;

struct ServiceStatus {
  uint32_t state;
  uint32_t checkPoint;  // advanced by the service while it reports progress
  uint32_t waitHint;    // milliseconds until its next progress, as it estimates
  uint32_t serviceType;
  uint32_t processId;   // 0 while it has no process
};

// Connects to the local service manager (SC_MANAGER_CONNECT only) and opens
// the service with `access`. On failure `*handle` is left untouched.
long openService(const char16_t* serviceName, uint32_t access, ServiceHandle* handle);
// On success sets `*status` (QueryServiceStatusEx, SC_STATUS_PROCESS_INFO).
long queryServiceStatus(ServiceHandle handle, ServiceStatus* status);
// On success sets `*startType` (needs kServiceQueryConfig).
long queryServiceStartType(ServiceHandle handle, uint32_t* startType);
// Asks the service to stop (SERVICE_CONTROL_STOP); zero when the request was accepted.
long requestServiceStop(ServiceHandle handle);
// Starts the service without arguments; zero when the start was accepted.
long startService(ServiceHandle handle);
// Both calls can block (a service whose handler does not return, a start
// that waits for the service's first status). After the console's close, a
// logoff or a shutdown that a hold took, each is waited for only until
// kConsoleEndMarginMilliseconds before the hold's deadline, so that the run
// can still write its message and event before Windows ends the process; a
// call still under way then returns this (ERROR_TIMEOUT) and goes on by
// itself, and serviceCallsOutstanding() tells so.
constexpr long kErrorCallOutlasted = 1460;
bool serviceCallsOutstanding();
void closeService(ServiceHandle handle);
// A handle that a run keeps until it ends: left to the process's end, which
// closes it (the service manager frees it when the process's connection to
// it ends, as it does the connection itself), so that the run's last step is
// no round trip to the service manager. The in-memory machine closes it.
void leaveServiceToProcessEnd(ServiceHandle handle);

// ---- Processes, opened only to read their times.
using ProcessHandle = void*;
// PROCESS_QUERY_LIMITED_INFORMATION. On failure `*handle` is left untouched.
long openProcess(uint32_t processId, ProcessHandle* handle);
// The process's creation time (a FILETIME, as the key's write time). On
// failure `*fileTime` is left untouched.
long queryProcessCreationTime(ProcessHandle handle, uint64_t* fileTime);
// Whether the process still runs (it has not ended). On failure `*running`
// is left untouched.
long queryProcessRunning(ProcessHandle handle, bool* running);
void closeProcess(ProcessHandle handle);

// ---- Time.
uint64_t monotonicMilliseconds();
// The system time (a FILETIME), as a process's creation time is taken.
uint64_t systemFileTime();
void sleepMilliseconds(unsigned milliseconds);

// An account's name as DOMAIN\name, with its terminator.
constexpr size_t kAccountNameUnits = 2 * 256 + 2;

// ---- The machine-wide locks that keep runs of the tool apart.
using LockHandle = void*;
enum class LockResult {
  kTaken,
  kAbandoned,  // taken; the run that held it ended without letting go
  kTimedOut,
  kFailed,
  kForeign,  // the name is another's: not a mutex, or not owned by SYSTEM or Administrators
};
// What stands under the lock's name when it is kForeign.
struct LockFinding {
  bool notAMutex;
  char16_t owner[kAccountNameUnits];  // DOMAIN\name or a SID; empty when it cannot be read
};
// Creates the named mutex (owned by the Administrators group, or by SYSTEM
// for a run as the system account, and open to those two alone) or opens
// the one that exists, and waits up to `timeoutMilliseconds` to own it. A
// name that another account took first (an object of another kind, or a
// mutex whose owner is neither) is refused at once, without waiting.
// `*handle` is set only when the result is kTaken or kAbandoned; `*finding`
// only when it is kForeign.
LockResult takeMachineLock(const char16_t* name, unsigned timeoutMilliseconds,
                           LockHandle* handle, LockFinding* finding);
void releaseMachineLock(LockHandle handle);

// ---- Console control events (Ctrl+C, Ctrl+Break, ...).
constexpr uint32_t kCtrlCEvent = 0;
constexpr uint32_t kCtrlBreakEvent = 1;
constexpr uint32_t kCtrlCloseEvent = 2;
constexpr uint32_t kCtrlLogoffEvent = 5;
constexpr uint32_t kCtrlShutdownEvent = 6;
// The hold, from holdConsoleEvents() to releaseConsoleEvents() (it does not
// nest): Ctrl+C and Ctrl+Break end nothing, and the console's close, a
// shutdown, or a logoff in a visible window station, which Windows follows
// with the process's end once the handler returns (whatever it returns), end
// it only when the hold is released, or at the hold's one deadline,
// kConsoleEndHoldMilliseconds after the first of them (within the time
// Windows gives). A logoff in a window station that is not visible (a
// service's) is not the process's end: Windows' default handler for a
// service's process lets it run on, and the hold passes it on to that
// handler. `onEvent`, when given, runs first for each event the hold takes,
// on the event's thread. Outside a hold every event is handled as without
// the tool. False when the hold could not be had.
//
// Once an end has come, releaseConsoleEvents() lets nothing go: the end's
// handler is kept waiting (the process ends the moment it returns) until
// finishConsoleEvents(), which the run calls once its held output is
// written too, or until the deadline. A hold asked for then is the one
// still on.
enum class HeldEvent {
  kPassedOn,  // left to the next handler, as without the tool
  kTaken,     // ends nothing
  kEnd,       // taken; the process ends when the hold is over
};
// What the hold does with `event`; `serviceStation`: the process's window
// station is known not to be visible.
constexpr HeldEvent heldEventOf(uint32_t event, bool serviceStation) {
  switch (event) {
    case kCtrlCEvent:
    case kCtrlBreakEvent:
      return HeldEvent::kTaken;
    case kCtrlCloseEvent:
    case kCtrlShutdownEvent:
      return HeldEvent::kEnd;
    case kCtrlLogoffEvent:
      return serviceStation ? HeldEvent::kPassedOn : HeldEvent::kEnd;
    default:
      return HeldEvent::kPassedOn;
  }
}
constexpr unsigned kConsoleEndHoldMilliseconds = 4500;
// The end of the hold kept for writing the run's message and event: a call
// of the run is waited for until this long before the deadline.
constexpr unsigned kConsoleEndMarginMilliseconds = 1000;
bool holdConsoleEvents(void (*onEvent)() = nullptr);
void releaseConsoleEvents();
// The run's end: the hold is let go, an end's handler included.
void finishConsoleEvents();
// After an event that a hold took as the process's end: true, with the
// hold's deadline on monotonicMilliseconds()'s clock. False before.
bool consoleEndDeadline(uint64_t* deadline);
// A new run in the same process (as the unit tests make): no end came.
void resetConsoleEnd();

// ---- Identity.
// True when the process runs as the system account (LocalSystem, S-1-5-18).
// False when it does not, or when its token cannot be read.
bool runsAsLocalSystem();

// The account whose token runs the process.
constexpr size_t kMaxSidBytes = 68;  // SECURITY_MAX_SID_SIZE
struct ProcessAccount {
  unsigned char sid[kMaxSidBytes];
  uint32_t sidSize;                    // 0 when the token cannot be read
  char16_t name[kAccountNameUnits];  // DOMAIN\name, empty when it cannot be looked up
};
void queryProcessAccount(ProcessAccount* account);

// ---- The Application event log, source "kuvoproxy".
constexpr uint16_t kEventError = 1;        // EVENTLOG_ERROR_TYPE
constexpr uint16_t kEventWarning = 2;      // EVENTLOG_WARNING_TYPE
constexpr uint16_t kEventInformation = 4;  // EVENTLOG_INFORMATION_TYPE
// Writes one event: `eventId` is the message table's full identifier,
// `sid` (null for none) the user it names. False when it could not.
bool reportEvent(uint16_t type, uint32_t eventId, const void* sid, const char16_t* const* strings,
                 uint16_t count);

// ---- Console.
enum class Stream { kOut, kErr };
// Writes UTF-16 text unchanged to standard output or standard error. False
// when not all of it was written (no handle, a full disk, a closed stream).
// Nothing to write is no failure.
bool writeText(Stream stream, const char16_t* text, size_t length);

// Reads standard input to its end into `buffer` (`capacity` bytes) and sets
// `*length`. A console, or no standard input at all, reads as empty. A pipe
// ends when its writer closes it, not where a read returns no bytes while it
// is still open (the writer wrote none). With a wait other than kWaitForEnd, an input that has
// not ended by then (a pipe whose writer keeps it open) reads as what
// arrived so far, and the read goes on outside the caller's way until the
// process ends. False when it cannot be read (a pipe that gives an empty
// read 1,024 times in a row too), or holds more than `capacity` bytes (then
// `*tooLong`, when given, is set).
constexpr unsigned kWaitForEnd = 0xFFFFFFFFu;
bool readStandardInput(char* buffer, size_t capacity, size_t* length,
                       unsigned waitMilliseconds = kWaitForEnd, bool* tooLong = nullptr);
// True while such a read is still going on.
bool standardInputReadOutstanding();

// ---- The current user's browser proxy settings.
struct BrowserProxyConfig {
  int32_t autoDetect;
  char16_t* autoConfigUrl;  // each string: null when absent
  char16_t* proxy;
  char16_t* proxyBypass;
};
// On success fills `*config`, whose strings then belong to the caller until
// releaseBrowserProxyConfig. On failure `*config` is left untouched.
bool queryBrowserProxyConfig(BrowserProxyConfig* config);
void releaseBrowserProxyConfig(BrowserProxyConfig* config);

}  // namespace platform
}  // namespace kuvo

#endif  // KUVOPROXY_PLATFORM_PLATFORM_H_
