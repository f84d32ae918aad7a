// The real Windows platform.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winhttp.h>

#include <string.h>

#include <atomic>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/wchar_cast.h"

namespace kuvo {
namespace platform {

// ---- Registry

long openMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle) {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, as_wcstr(subkey), 0, access, &key);
  if (status == ERROR_SUCCESS) *handle = key;
  return status;
}

long createMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle) {
  HKEY key = nullptr;
  const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, as_wcstr(subkey), 0, nullptr,
                                      REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) *handle = key;
  return status;
}

long setValue(RegistryHandle handle, const char16_t* name, uint32_t type, const void* data,
              uint32_t size) {
  return RegSetValueExW(static_cast<HKEY>(handle), as_wcstr(name), 0, type,
                        static_cast<const BYTE*>(data), size);
}

long queryValue(RegistryHandle handle, const char16_t* name, uint32_t* type, void* data,
                uint32_t* size) {
  DWORD valueType = 0;
  DWORD valueSize = *size;
  const LONG status = RegQueryValueExW(static_cast<HKEY>(handle), as_wcstr(name), nullptr,
                                       &valueType, static_cast<BYTE*>(data), &valueSize);
  if (status == ERROR_SUCCESS) {
    *type = valueType;
    *size = valueSize;
  }
  return status;
}

long queryValueInfo(RegistryHandle handle, const char16_t* name, uint32_t* type, uint32_t* size) {
  DWORD valueType = 0;
  DWORD valueSize = 0;
  const LONG status = RegQueryValueExW(static_cast<HKEY>(handle), as_wcstr(name), nullptr,
                                       &valueType, nullptr, &valueSize);
  if (status == ERROR_SUCCESS) {
    *type = valueType;
    *size = valueSize;
  }
  return status;
}

long deleteValue(RegistryHandle handle, const char16_t* name) {
  return RegDeleteValueW(static_cast<HKEY>(handle), as_wcstr(name));
}

namespace {

uint64_t fileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

long queryKeyLastWriteTime(RegistryHandle handle, uint64_t* fileTime) {
  FILETIME written = {};
  const LONG status = RegQueryInfoKeyW(static_cast<HKEY>(handle), nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, &written);
  if (status == ERROR_SUCCESS) *fileTime = fileTimeValue(written);
  return status;
}

void closeKey(RegistryHandle handle) { RegCloseKey(static_cast<HKEY>(handle)); }

// ---- Service manager

namespace {

// The connection to the service manager, made once, on first use, and kept
// for the rest of the run: each connection costs milliseconds, and a run
// opens the service up to three times (its check, the look at what it runs,
// the restart). The process's end closes it.
SC_HANDLE serviceManager(DWORD* error) {
  static SC_HANDLE manager = nullptr;
  if (manager == nullptr) {
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) *error = GetLastError();
  }
  return manager;
}

}  // namespace

long openService(const char16_t* serviceName, uint32_t access, ServiceHandle* handle) {
  DWORD error = ERROR_SUCCESS;
  SC_HANDLE manager = serviceManager(&error);
  if (manager == nullptr) return static_cast<long>(error);
  SC_HANDLE service = OpenServiceW(manager, as_wcstr(serviceName), access);
  if (service == nullptr) return static_cast<long>(GetLastError());
  *handle = service;
  return ERROR_SUCCESS;
}

long queryServiceStatus(ServiceHandle handle, ServiceStatus* status) {
  SERVICE_STATUS_PROCESS current = {};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(static_cast<SC_HANDLE>(handle), SC_STATUS_PROCESS_INFO,
                            reinterpret_cast<BYTE*>(&current), sizeof current, &needed)) {
    return static_cast<long>(GetLastError());
  }
  *status = {current.dwCurrentState, current.dwCheckPoint, current.dwWaitHint,
             current.dwServiceType, current.dwProcessId};
  return ERROR_SUCCESS;
}

long queryServiceStartType(ServiceHandle handle, uint32_t* startType) {
  // The configuration with its strings; 8 KiB is the most the call returns.
  alignas(8) unsigned char buffer[8192];
  DWORD needed = 0;
  if (!QueryServiceConfigW(static_cast<SC_HANDLE>(handle),
                           reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer), sizeof buffer,
                           &needed)) {
    return static_cast<long>(GetLastError());
  }
  *startType = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer)->dwStartType;
  return ERROR_SUCCESS;
}

namespace {

// When the console's close, a logoff or a shutdown came under a hold (a
// tick count), 0 before; and an event set then, which a call's wait wakes on.
std::atomic<ULONGLONG> consoleEndArrived{0};
std::atomic<HANDLE> consoleEndEvent{nullptr};
volatile LONG outlastedCalls = 0;

// One stop or start request on a thread of its own, in storage it owns:
// the main thread may stop waiting for it and end the process.
struct ServiceCall {
  SC_HANDLE handle;
  bool start;
  long result;
  volatile LONG done;
};
ServiceCall serviceCalls[4];
size_t serviceCallsUsed = 0;

long callNow(SC_HANDLE handle, bool start) {
  if (start) return StartServiceW(handle, 0, nullptr) ? ERROR_SUCCESS : static_cast<long>(GetLastError());
  SERVICE_STATUS status = {};
  return ControlService(handle, SERVICE_CONTROL_STOP, &status) ? ERROR_SUCCESS
                                                               : static_cast<long>(GetLastError());
}

DWORD WINAPI serviceCallThread(void* parameter) {
  ServiceCall* call = static_cast<ServiceCall*>(parameter);
  call->result = callNow(call->handle, call->start);
  InterlockedExchange(&call->done, 1);
  return 0;
}

long boundedServiceCall(SC_HANDLE handle, bool start) {
  HANDLE end = consoleEndEvent.load();
  if (end == nullptr || serviceCallsUsed == sizeof serviceCalls / sizeof serviceCalls[0]) {
    return callNow(handle, start);  // no console handler: nothing to bound it by
  }
  ServiceCall* call = &serviceCalls[serviceCallsUsed++];
  *call = {handle, start, ERROR_SUCCESS, 0};
  HANDLE thread = CreateThread(nullptr, size_t{64} * 1024, serviceCallThread, call,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return callNow(handle, start);
  for (;;) {
    uint64_t endsAt = 0;
    const bool ending = consoleEndDeadline(&endsAt);
    DWORD wait = INFINITE;
    if (ending) {
      const ULONGLONG deadline = endsAt - kConsoleEndMarginMilliseconds;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) {
        CloseHandle(thread);
        InterlockedIncrement(&outlastedCalls);
        return kErrorCallOutlasted;
      }
      wait = static_cast<DWORD>(deadline - now);
    }
    const HANDLE both[] = {thread, end};
    const DWORD woke = WaitForMultipleObjects(ending ? 1 : 2, both, FALSE, wait);
    if (woke == WAIT_OBJECT_0) {
      CloseHandle(thread);
      return call->result;
    }
    if (woke == WAIT_FAILED) Sleep(1);
  }
}

}  // namespace

long requestServiceStop(ServiceHandle handle) {
  return boundedServiceCall(static_cast<SC_HANDLE>(handle), false);
}

long startService(ServiceHandle handle) {
  return boundedServiceCall(static_cast<SC_HANDLE>(handle), true);
}

bool serviceCallsOutstanding() { return InterlockedCompareExchange(&outlastedCalls, 0, 0) > 0; }

void leaveServiceToProcessEnd(ServiceHandle) {}

void closeService(ServiceHandle handle) {
  // A request that outlasted the console's end still uses its handle on its
  // own thread: the handle stays open until the process ends, soon after.
  for (size_t i = 0; i < serviceCallsUsed; ++i) {
    if (serviceCalls[i].handle == static_cast<SC_HANDLE>(handle) &&
        InterlockedCompareExchange(&serviceCalls[i].done, 0, 0) == 0) {
      return;
    }
  }
  CloseServiceHandle(static_cast<SC_HANDLE>(handle));
}

// ---- Processes

long openProcess(uint32_t processId, ProcessHandle* handle) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return static_cast<long>(GetLastError());
  *handle = process;
  return ERROR_SUCCESS;
}

long queryProcessCreationTime(ProcessHandle handle, uint64_t* fileTime) {
  FILETIME created = {};
  FILETIME exited = {};
  FILETIME kernel = {};
  FILETIME user = {};
  if (!GetProcessTimes(static_cast<HANDLE>(handle), &created, &exited, &kernel, &user)) {
    return static_cast<long>(GetLastError());
  }
  *fileTime = fileTimeValue(created);
  return ERROR_SUCCESS;
}

long queryProcessRunning(ProcessHandle handle, bool* running) {
  // A process that ended with STILL_ACTIVE (259) as its exit code reads as
  // running: no service manager's process ends so.
  DWORD code = 0;
  if (!GetExitCodeProcess(static_cast<HANDLE>(handle), &code)) {
    return static_cast<long>(GetLastError());
  }
  *running = code == STILL_ACTIVE;
  return ERROR_SUCCESS;
}

void closeProcess(ProcessHandle handle) { CloseHandle(static_cast<HANDLE>(handle)); }

// ---- Time

uint64_t monotonicMilliseconds() { return GetTickCount64(); }

uint64_t systemFileTime() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return fileTimeValue(now);
}

void sleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

// ---- The machine-wide lock

namespace {

// "DOMAIN\name" of `sid`, else the SID as a string (S-1-5-...).
void nameAccount(PSID sid, char16_t* out, size_t capacity) {
  out[0] = u'\0';
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameUnits = 256;
  DWORD domainUnits = 256;
  SID_NAME_USE use = SidTypeUnknown;
  if (LookupAccountSidW(nullptr, sid, name, &nameUnits, domain, &domainUnits, &use)) {
    if (domain[0] != L'\0') {
      boundedCopy(out, capacity, as_u16cstr(domain));
      boundedAppend(out, capacity, u"\\");
    }
    boundedAppend(out, capacity, as_u16cstr(name));
    return;
  }
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(sid, &text)) {
    boundedCopy(out, capacity, as_u16cstr(text));
    LocalFree(text);
  }
}

// A security descriptor owned by the Administrators group (or, for a run as
// the system account, by SYSTEM) that gives those two, and nobody else, full
// access: a run as either can then open the lock the other created, and the
// owner tells a lock of the tool's from one that another account made
// first. Built in the caller's buffers.
struct LockSecurity {
  alignas(8) unsigned char system[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char administrators[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char acl[256];
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
};

bool buildLockSecurity(LockSecurity* security, bool withOwner) {
  DWORD systemSize = sizeof security->system;
  DWORD administratorsSize = sizeof security->administrators;
  ACL* acl = reinterpret_cast<ACL*>(security->acl);
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, security->system, &systemSize) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, security->administrators,
                          &administratorsSize) ||
      !InitializeAcl(acl, sizeof security->acl, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, security->system) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, security->administrators) ||
      !InitializeSecurityDescriptor(&security->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&security->descriptor, TRUE, acl, FALSE)) {
    return false;
  }
  if (withOwner &&
      !SetSecurityDescriptorOwner(&security->descriptor,
                                  runsAsLocalSystem() ? security->system : security->administrators,
                                  FALSE)) {
    return false;
  }
  security->attributes = {sizeof security->attributes, &security->descriptor, FALSE};
  return true;
}

// Whether the existing mutex is the tool's: owned by SYSTEM or the
// Administrators group, which no other account can make an owner.
bool ownedByTheTool(HANDLE mutex, LockFinding* finding) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    finding->owner[0] = u'\0';
    return false;
  }
  const bool ours = owner != nullptr && IsValidSid(owner) &&
                    (IsWellKnownSid(owner, WinLocalSystemSid) ||
                     IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  if (!ours && owner != nullptr && IsValidSid(owner)) {
    nameAccount(owner, finding->owner, kAccountNameUnits);
  } else {
    finding->owner[0] = u'\0';
  }
  LocalFree(descriptor);
  return ours;
}

}  // namespace

LockResult takeMachineLock(const char16_t* name, unsigned timeoutMilliseconds,
                           LockHandle* handle, LockFinding* finding) {
  LockSecurity security = {};
  if (!buildLockSecurity(&security, true)) return LockResult::kFailed;
  HANDLE mutex = CreateMutexW(&security.attributes, FALSE, as_wcstr(name));
  DWORD error = GetLastError();
  if (mutex == nullptr && error == ERROR_INVALID_OWNER) {
    // A token that may not name that owner: its default owner, then.
    if (!buildLockSecurity(&security, false)) return LockResult::kFailed;
    mutex = CreateMutexW(&security.attributes, FALSE, as_wcstr(name));
    error = GetLastError();
  }
  LockFinding found = {};
  if (mutex == nullptr && error == ERROR_INVALID_HANDLE) {
    // The name is taken by an object of another kind.
    found.notAMutex = true;
    *finding = found;
    return LockResult::kForeign;
  }
  bool existed = mutex != nullptr && error == ERROR_ALREADY_EXISTS;
  if (mutex == nullptr && error == ERROR_ACCESS_DENIED) {
    // It exists already; ask only for what waiting, releasing and reading
    // its owner need. The tool's own lock grants all of it to both accounts.
    mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE, as_wcstr(name));
    if (mutex == nullptr) {
      *finding = found;  // a mutex that denies the Administrators: not the tool's
      return LockResult::kForeign;
    }
    existed = true;
  }
  if (mutex == nullptr) return LockResult::kFailed;
  if (existed && !ownedByTheTool(mutex, &found)) {
    CloseHandle(mutex);
    *finding = found;
    return LockResult::kForeign;
  }
  const DWORD waited = WaitForSingleObject(mutex, timeoutMilliseconds);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    *handle = mutex;
    return waited == WAIT_ABANDONED ? LockResult::kAbandoned : LockResult::kTaken;
  }
  CloseHandle(mutex);
  return waited == WAIT_TIMEOUT ? LockResult::kTimedOut : LockResult::kFailed;
}

void releaseMachineLock(LockHandle handle) {
  ReleaseMutex(static_cast<HANDLE>(handle));
  CloseHandle(static_cast<HANDLE>(handle));
}

// ---- Console control events: the hold

namespace {

std::atomic<bool> holding{false};
std::atomic<void (*)()> onHeldEvent{nullptr};
// Set while no hold is on: a close, logoff or shutdown that came during a
// hold waits for it. Made once, never closed.
std::atomic<HANDLE> holdOver{nullptr};

// Whether the process's window station is known not to be visible (a
// service's: the system account's, a scheduled task's, a deployment tool's
// child), asked only when a logoff comes. user32 is loaded for it then, from
// the system directory alone, so that no other run loads it. A station that
// cannot be read counts as visible: the logoff is then held as a close is.
bool inServiceStation() {
  using GetStation = HWINSTA(WINAPI*)();
  using GetInformation = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == nullptr) return false;
  const auto getStation = reinterpret_cast<GetStation>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetProcessWindowStation")));
  const auto getInformation = reinterpret_cast<GetInformation>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetUserObjectInformationW")));
  if (getStation == nullptr || getInformation == nullptr) return false;
  HWINSTA station = getStation();  // not to be closed
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (station == nullptr || !getInformation(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) == 0;
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (!holding.load()) return FALSE;
  const HeldEvent held = heldEventOf(event, event == CTRL_LOGOFF_EVENT && inServiceStation());
  if (held == HeldEvent::kPassedOn) return FALSE;
  void (*const also)() = onHeldEvent.load();
  if (also != nullptr) also();
  if (held == HeldEvent::kEnd) {
    // The process ends when this returns (TRUE or not): the hold is let go
    // first, or its deadline, set by the first such event, comes.
    ULONGLONG none = 0;
    consoleEndArrived.compare_exchange_strong(none, GetTickCount64());
    HANDLE end = consoleEndEvent.load();
    if (end != nullptr) SetEvent(end);
    HANDLE over = holdOver.load();
    uint64_t deadline = 0;
    if (over != nullptr && consoleEndDeadline(&deadline)) {
      const ULONGLONG now = GetTickCount64();
      WaitForSingleObject(over, deadline > now ? static_cast<DWORD>(deadline - now) : 0);
    }
  }
  return TRUE;
}

}  // namespace

bool holdConsoleEvents(void (*onEvent)()) {
  if (holding.load()) return true;  // an end's hold, still on
  if (holdOver.load() == nullptr) holdOver.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (consoleEndEvent.load() == nullptr) {
    consoleEndEvent.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  HANDLE over = holdOver.load();
  if (over != nullptr) ResetEvent(over);
  onHeldEvent.store(onEvent);
  holding.store(true);
  if (SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0) return true;
  holding.store(false);
  onHeldEvent.store(nullptr);
  return false;
}

// A handler that waits for the hold's end is let go before the handler is
// removed: the removal may wait for a handler that is running (Wine's holds
// the console's lock for it), and the other order would then keep both
// waiting until the hold's deadline.
void finishConsoleEvents() {
  if (!holding.load()) return;
  holding.store(false);
  onHeldEvent.store(nullptr);
  HANDLE over = holdOver.load();
  if (over != nullptr) SetEvent(over);
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

// After a close or a shutdown, Windows ends the process as soon as the
// handler returns: the handler waits on until the run's output is written
// (finishConsoleEvents) or its deadline comes.
void releaseConsoleEvents() {
  if (consoleEndArrived.load() != 0) return;
  finishConsoleEvents();
}

bool consoleEndDeadline(uint64_t* deadline) {
  const ULONGLONG arrived = consoleEndArrived.load();
  if (arrived == 0) return false;
  *deadline = arrived + kConsoleEndHoldMilliseconds;
  return true;
}

void resetConsoleEnd() {
  consoleEndArrived.store(0);
  HANDLE end = consoleEndEvent.load();
  if (end != nullptr) ResetEvent(end);
}

// ---- Identity

bool runsAsLocalSystem() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  return read && IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid,
                                WinLocalSystemSid);
}

void queryProcessAccount(ProcessAccount* account) {
  account->sidSize = 0;
  account->name[0] = u'\0';
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  if (!read) return;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  const DWORD sidSize = GetLengthSid(sid);
  if (!IsValidSid(sid) || sidSize > sizeof account->sid) return;
  memcpy(account->sid, sid, sidSize);
  account->sidSize = sidSize;
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameUnits = 256;
  DWORD domainUnits = 256;
  SID_NAME_USE use = SidTypeUnknown;
  if (!LookupAccountSidW(nullptr, sid, name, &nameUnits, domain, &domainUnits, &use)) return;
  char16_t* out = account->name;
  if (domain[0] != L'\0') {
    boundedCopy(out, kAccountNameUnits, as_u16cstr(domain));
    boundedAppend(out, kAccountNameUnits, u"\\");
  }
  boundedAppend(out, kAccountNameUnits, as_u16cstr(name));
}

// ---- Event log

bool reportEvent(uint16_t type, uint32_t eventId, const void* sid, const char16_t* const* strings,
                 uint16_t count) {
  HANDLE source = RegisterEventSourceW(nullptr, L"kuvoproxy");
  if (source == nullptr) return false;
  const wchar_t* texts[8] = {};
  for (uint16_t i = 0; i < count && i < 8; ++i) texts[i] = as_wcstr(strings[i]);
  const BOOL reported = ReportEventW(source, type, 0, eventId, const_cast<void*>(sid),
                                     count < 8 ? count : 8, 0, texts, nullptr);
  DeregisterEventSource(source);
  return reported != 0;
}

// ---- Standard input

namespace {

// Reads a handle to its end into a caller's buffer, on a thread of its own
// when the caller waits only so long. `state`: 0 reading, 1 ended, 2 failed,
// 3 too long; `used` grows as the bytes arrive.
struct InputRead {
  HANDLE input;
  bool file;  // a file, which ends where a read returns nothing
  char* buffer;
  size_t capacity;
  volatile LONG used;
  volatile LONG state;
};
InputRead inputRead;
volatile LONG inputReadOutstanding = 0;

// A pipe's writer may write nothing again and again: past this many empty
// reads in a row of a pipe that is still open the input is taken as
// unreadable rather than read on.
constexpr unsigned kMaxEmptyPipeReads = 1024;

// After a read of no bytes: true when the input goes on. A file has ended.
// A pipe whose writer wrote zero bytes is still open (PeekNamedPipe says so);
// one that cannot be asked (a socket; Wine's reading of a Unix pipe, which
// gives its end as a read of no bytes) has ended.
bool goesOnAfterEmptyRead(const InputRead& read) {
  if (read.file) return false;
  DWORD available = 0;
  return PeekNamedPipe(read.input, nullptr, 0, nullptr, &available, nullptr) != 0;
}

LONG readToEnd(InputRead* read) {
  unsigned emptyReads = 0;
  for (;;) {
    char chunk[4096];
    DWORD count = 0;
    if (!ReadFile(read->input, chunk, sizeof chunk, &count, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? 1 : 2;  // broken: the writer closed its end
    }
    if (count == 0) {
      // A file's end; on a pipe, a write of zero bytes (its end is the
      // broken pipe above).
      if (!goesOnAfterEmptyRead(*read)) return 1;
      if (++emptyReads == kMaxEmptyPipeReads) return 2;
      continue;
    }
    emptyReads = 0;
    const size_t used = static_cast<size_t>(read->used);
    if (count > read->capacity - used) return 3;
    memcpy(read->buffer + used, chunk, count);
    InterlockedExchange(&read->used, static_cast<LONG>(used + count));
  }
}

DWORD WINAPI readInputThread(void* parameter) {
  InputRead* read = static_cast<InputRead*>(parameter);
  InterlockedExchange(&read->state, readToEnd(read));
  return 0;
}

}  // namespace

bool readStandardInput(char* buffer, size_t capacity, size_t* length, unsigned waitMilliseconds,
                       bool* tooLong) {
  *length = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Nobody typing into a console is asked for JSON: it reads as nothing.
  if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) == FILE_TYPE_CHAR) {
    return true;
  }
  inputRead.input = input;
  inputRead.file = GetFileType(input) == FILE_TYPE_DISK;
  inputRead.buffer = buffer;
  inputRead.capacity = capacity;
  inputRead.used = 0;
  inputRead.state = 0;
  // A file ends; a pipe ends when its writer closes it, which the caller
  // may not wait for.
  if (waitMilliseconds == kWaitForEnd || inputRead.file) {
    const LONG ended = readToEnd(&inputRead);
    if (ended != 1) {
      if (ended == 3 && tooLong != nullptr) *tooLong = true;
      return false;
    }
    *length = static_cast<size_t>(inputRead.used);
    return true;
  }
  HANDLE thread = CreateThread(nullptr, size_t{64} * 1024, readInputThread, &inputRead,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  const DWORD waited = WaitForSingleObject(thread, waitMilliseconds);
  CloseHandle(thread);
  const LONG state = InterlockedCompareExchange(&inputRead.state, 0, 0);
  if (waited == WAIT_OBJECT_0 && state >= 2) {
    if (state == 3 && tooLong != nullptr) *tooLong = true;
    return false;
  }
  if (waited != WAIT_OBJECT_0) {
    // Still open: what arrived is the input. The thread reads on past the
    // bytes taken here, until the process ends.
    InterlockedExchange(&inputReadOutstanding, 1);
  }
  *length = static_cast<size_t>(InterlockedCompareExchange(&inputRead.used, 0, 0));
  return true;
}

bool standardInputReadOutstanding() {
  return InterlockedCompareExchange(&inputReadOutstanding, 0, 0) != 0;
}

// ---- Console

namespace {

bool writeBytes(HANDLE handle, const char* bytes, size_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr) || written == 0) {
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

// A file or a pipe gets UTF-8, with each line feed written as CR LF as the
// C runtime's text mode does.
bool writeUtf8(HANDLE handle, const char16_t* text, size_t length) {
  char buffer[512];
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != u'\n') ++end;
    size_t done = start;
    while (done < end) {
      size_t consumed = 0;
      const size_t bytes = encodeUtf8(text + done, end - done, &consumed, buffer, sizeof buffer);
      if (!writeBytes(handle, buffer, bytes)) return false;
      done += consumed;
    }
    if (end < length && !writeBytes(handle, "\r\n", 2)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool writeText(Stream stream, const char16_t* text, size_t length) {
  if (length == 0) return true;
  HANDLE handle = GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return writeUtf8(handle, text, length);
  while (length > 0) {
    DWORD chunk = length > 4096 ? 4096 : static_cast<DWORD>(length);
    // A character made of a surrogate pair is written in one piece.
    if (chunk < length && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(handle, as_wcstr(text), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    text += written;
    length -= written;
  }
  return true;
}

// ---- Browser proxy settings

// WinHTTP is loaded, from the system directory only, when `useie` needs it:
// every other run starts without it.
bool queryBrowserProxyConfig(BrowserProxyConfig* config) {
  using Query = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
  HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winhttp == nullptr) return false;
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetIEProxyConfigForCurrentUser")));
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
  // The module stays loaded: the strings it hands out are released later.
  if (query == nullptr || !query(&ie)) return false;
  config->autoDetect = ie.fAutoDetect ? 1 : 0;
  config->autoConfigUrl = as_writable_u16cstr(ie.lpszAutoConfigUrl);
  config->proxy = as_writable_u16cstr(ie.lpszProxy);
  config->proxyBypass = as_writable_u16cstr(ie.lpszProxyBypass);
  return true;
}

void releaseBrowserProxyConfig(BrowserProxyConfig* config) {
  char16_t** strings[] = {&config->autoConfigUrl, &config->proxy, &config->proxyBypass};
  for (char16_t** text : strings) {
    if (*text != nullptr) GlobalFree(*text);
    *text = nullptr;
  }
}

}  // namespace platform
}  // namespace kuvo
