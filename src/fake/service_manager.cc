// The in-memory machine's service manager: one service, kuvoservice, whose
// state changes over the simulated clock; its process, which starts and
// ends with it; stops and starts asked by the tool or by others; and the
// value the service writes into the configuration key after a start.
#include <string.h>

#include "base/text.h"
#include "fake/machine.h"
#include "fake/machine_state.h"
#include "platform/platform.h"

namespace kuvo {
namespace fake {
namespace {

constexpr size_t kRequestUnits = 256;

// A state that lasts until `until` on the clock and then becomes `next`;
// while it lasts, the checkpoint advances every `progressEvery` ms (never
// when 0) and the wait hint is `waitHint`.
struct Transition {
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

// The service's process, and a process of another program that took over
// its id.
struct ServiceProcess {
  uint64_t created;
  // cppcheck-suppress unusedStructMember
  uint64_t strangerCreated;
  long openStatus;
  uint32_t id;  // 0 while the service has no process
  uint32_t nextId;
  // cppcheck-suppress unusedStructMember
  uint32_t strangerId;
  // cppcheck-suppress unusedStructMember
  uint32_t opened;  // the id of the process open now
  int opens;
  int closes;
  bool reuseId;
  // cppcheck-suppress unusedStructMember
  bool handleOpen;
};

// The value the service writes once it has run for a while after each start.
struct ServiceWrite {
  TimedWrite write;
  unsigned afterMilliseconds;
  uint32_t processId;  // the process that will write it
  bool active;
};

struct ServiceManager {
  // How long a stop and a start request take to return (a handler that
  // does not return at once, a start that waits for the first status).
  unsigned stopCallMilliseconds;
  unsigned startCallMilliseconds;
  // cppcheck-suppress unusedStructMember
  bool callOutlasted;
  bool installed;
  bool handleOpen;
  uint32_t failingAccess;
  long openStatus;
  uint32_t state;
  uint32_t startType;
  uint32_t serviceType;
  ServiceProcess process;
  uint32_t access;
  int opens;
  int closes;
  int statusQueries;
  int requestsWithoutHandler;
  char16_t requests[kRequestUnits];
  Transition transition;
  Behaviour stop;
  unsigned stopLag;
  bool stopLagging;  // a stop was taken and is not reported yet
  Behaviour start;
  ServiceWrite serviceWrite;
};

ServiceManager services;
char serviceToken;  // the address handed out as the open service's handle
char processToken;  // ... and as an open process's

void newServiceProcess() {
  services.process.id = services.process.nextId;
  services.process.nextId += 4;
  services.process.created = wallClock();
  ServiceWrite& own = services.serviceWrite;
  if (own.active) {
    own.write.pending = true;
    own.write.at = clockNow() + own.afterMilliseconds;
    own.processId = services.process.id;
    runDueServiceWrites();
  }
}

// The service enters `state`: a process starts with it, and ends when it stops.
void enterState(uint32_t state) {
  services.state = state;
  if (state == platform::kServiceStopped) {
    services.process.id = 0;
  } else if (services.process.id == 0) {
    newServiceProcess();
  }
}

// The service enters `pending`, which lasts `milliseconds` and then becomes `next`.
void beginTransition(uint32_t pending, unsigned milliseconds, uint32_t next, unsigned waitHint,
                     unsigned progressEvery) {
  enterState(pending);
  services.transition = {clockNow(), clockNow() + milliseconds, next, true, progressEvery,
                         waitHint};
}

void beginStopPending() {
  beginTransition(platform::kServiceStopPending, services.stop.milliseconds,
                  services.stop.endState, services.stop.waitHint, services.stop.progressEvery);
}

uint32_t currentState() {
  while (services.transition.active && clockNow() >= services.transition.until) {
    services.transition.active = false;
    if (services.stopLagging) {
      services.stopLagging = false;
      beginStopPending();
    } else {
      enterState(services.transition.next);
    }
  }
  return services.state;
}

void enterFor(uint32_t pending, unsigned milliseconds, uint32_t next, unsigned waitHint = 0,
              unsigned progressEvery = 0) {
  beginTransition(pending, milliseconds, next, waitHint, progressEvery);
  currentState();
}

void noteRequest(const char16_t* what, long status) {
  char16_t number[16];
  size_t length = 0;
  unsigned long rest = static_cast<unsigned long>(status);
  do {
    number[length++] = static_cast<char16_t>(u'0' + rest % 10);
    rest /= 10;
  } while (rest != 0 && length < 15);
  char16_t entry[48];
  boundedCopy(entry, 48, what);
  size_t at = boundedLength(entry, 48);
  while (length > 0 && at < 46) entry[at++] = number[--length];
  entry[at++] = u' ';
  entry[at] = u'\0';
  boundedAppend(services.requests, kRequestUnits, entry);
  if (!consoleHandlerInstalled()) ++services.requestsWithoutHandler;
  if (!restartLockHeld()) noteCallWithoutLock();
}

bool validService(platform::ServiceHandle handle) {
  return handle == &serviceToken && services.handleOpen;
}

}  // namespace

void resetServiceManager() {
  memset(&services, 0, sizeof services);
  services.installed = true;
  services.state = platform::kServiceStopped;
  services.startType = 3;  // SERVICE_DEMAND_START
  services.serviceType = platform::kServiceWin32OwnProcess;
  services.process.nextId = 1000;
  services.stop = {0, 0, platform::kServiceStopped, 0, 0};
  services.start = {0, 0, platform::kServiceRunning, 0, 0};
}

void runDueServiceWrites() {
  ServiceWrite& own = services.serviceWrite;
  if (!takeIfDue(own.write)) return;
  if (services.process.id != own.processId) return;  // it stopped before
  storeText(own.write);
}

void setServiceWriteAfterStart(const char16_t* name, const char16_t* text,
                               unsigned afterMilliseconds) {
  ServiceWrite& own = services.serviceWrite;
  own.active = name != nullptr;
  if (!own.active) return;
  own.afterMilliseconds = afterMilliseconds;
  boundedCopy(own.write.name, 64, name);
  boundedCopy(own.write.text, 64, text);
}

void setServiceMissing() { services.installed = false; }
void failServiceOpen(uint32_t accessBits, long status) {
  services.failingAccess = accessBits;
  services.openStatus = status;
}
void setServiceState(uint32_t state) {
  enterState(state);
  services.transition.active = false;
  services.stopLagging = false;
}
void beginOutsideStop(unsigned milliseconds) {
  enterFor(platform::kServiceStopPending, milliseconds, platform::kServiceStopped);
}
void beginOutsideStart(unsigned milliseconds) {
  enterFor(platform::kServiceStartPending, milliseconds, platform::kServiceRunning);
}
void setStopBehaviour(long refusal, unsigned milliseconds, uint32_t endState) {
  services.stop = {refusal, milliseconds, endState, services.stop.waitHint,
                   services.stop.progressEvery};
}
void setStartBehaviour(long refusal, unsigned milliseconds, uint32_t endState) {
  services.start = {refusal, milliseconds, endState, services.start.waitHint,
                    services.start.progressEvery};
}
void setStopProgress(unsigned waitHint, unsigned progressEvery) {
  services.stop.waitHint = waitHint;
  services.stop.progressEvery = progressEvery;
}
void setStopLag(unsigned milliseconds) { services.stopLag = milliseconds; }
void setRequestCallTimes(unsigned stopMilliseconds, unsigned startMilliseconds) {
  services.stopCallMilliseconds = stopMilliseconds;
  services.startCallMilliseconds = startMilliseconds;
}
void setStartProgress(unsigned waitHint, unsigned progressEvery) {
  services.start.waitHint = waitHint;
  services.start.progressEvery = progressEvery;
}
void setStartType(uint32_t startType) { services.startType = startType; }
void setServiceType(uint32_t serviceType) { services.serviceType = serviceType; }
uint32_t serviceProcessId() { return services.process.id; }
uint64_t serviceProcessCreationTime() { return services.process.created; }
void setServiceProcessCreationTime(uint64_t fileTime) { services.process.created = fileTime; }
void failProcessOpen(long status) { services.process.openStatus = status; }
void reuseProcessIdAfterNextQuery() { services.process.reuseId = true; }
int processOpenCount() { return services.process.opens; }
int processCloseCount() { return services.process.closes; }
uint32_t serviceState() { return currentState(); }
std::u16string_view serviceRequests() { return services.requests; }
uint32_t lastServiceAccess() { return services.access; }
int serviceOpenCount() { return services.opens; }
int serviceStatusQueryCount() { return services.statusQueries; }
int serviceCloseCount() { return services.closes; }
int serviceRequestsWithoutHandler() { return services.requestsWithoutHandler; }

}  // namespace fake

namespace platform {

using fake::services;

long openService(const char16_t* serviceName, uint32_t access, ServiceHandle* handle) {
  services.access = access;
  if (!services.installed || !fake::sameText(serviceName, u"kuvoservice")) {
    return fake::kErrorServiceDoesNotExist;
  }
  if ((access & services.failingAccess) != 0) return services.openStatus;
  if (services.handleOpen) return fake::kErrorInvalidHandle;  // one at a time
  services.handleOpen = true;
  ++services.opens;
  *handle = &fake::serviceToken;
  return 0;
}

long queryServiceStatus(ServiceHandle handle, ServiceStatus* status) {
  if (!fake::validService(handle)) return fake::kErrorInvalidHandle;
  ++services.statusQueries;
  const uint32_t state = fake::currentState();
  const fake::Transition& transition = services.transition;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  if (transition.active) {
    waitHint = transition.waitHint;
    if (transition.progressEvery > 0) {
      checkPoint =
          static_cast<uint32_t>((fake::clockNow() - transition.from) / transition.progressEvery) + 1;
    }
  }
  *status = {state, checkPoint, waitHint, services.serviceType, services.process.id};
  if (services.process.reuseId && services.process.id != 0) {
    // Its process ends right after this answer, and another program's new
    // process gets the same id.
    services.process.reuseId = false;
    services.process.strangerId = services.process.id;
    fake::setServiceState(kServiceStopped);
    services.process.strangerCreated = fake::wallClock();
  }
  return 0;
}

long queryServiceStartType(ServiceHandle handle, uint32_t* startType) {
  if (!fake::validService(handle)) return fake::kErrorInvalidHandle;
  if ((services.access & kServiceQueryConfig) == 0) return fake::kErrorAccessDenied;
  *startType = services.startType;
  return 0;
}

namespace {

// A request that takes `milliseconds` to return, on the clock; after the
// console's close it is waited for only until the last-call time. False
// when it was still under way then.
bool requestReturns(unsigned milliseconds) {
  const uint64_t until = fake::clockNow() + milliseconds;
  while (fake::clockNow() < until) {
    uint64_t endAt = 0;
    uint64_t stop = until;
    if (consoleEndDeadline(&endAt)) {
      const uint64_t last = endAt - kConsoleEndMarginMilliseconds;
      if (fake::clockNow() >= last) {
        services.callOutlasted = true;
        return false;
      }
      if (last < stop) stop = last;
    }
    const uint64_t step = stop - fake::clockNow();
    sleepMilliseconds(static_cast<unsigned>(step < 50 ? step : 50));
  }
  return true;
}

}  // namespace

bool serviceCallsOutstanding() { return services.callOutlasted; }

long requestServiceStop(ServiceHandle handle) {
  if (!fake::validService(handle)) return fake::kErrorInvalidHandle;
  long status = services.stop.refusal;
  const uint32_t state = fake::currentState();
  if (status == 0 && state == kServiceStopped) status = kErrorServiceNotActive;
  if (status == 0 && state != kServiceRunning) status = kErrorServiceCannotAcceptControl;
  if (status == 0 && services.stopLag > 0) {
    services.stopLagging = true;
    fake::enterFor(state, services.stopLag, state);
  } else if (status == 0) {
    fake::beginStopPending();
    fake::currentState();
  }
  fake::noteRequest(u"stop=", status);
  if (!requestReturns(services.stopCallMilliseconds)) return kErrorCallOutlasted;
  return status;
}

long startService(ServiceHandle handle) {
  if (!fake::validService(handle)) return fake::kErrorInvalidHandle;
  long status = services.start.refusal;
  if (status == 0 && services.startType == kServiceDisabled) status = fake::kErrorServiceDisabled;
  if (status == 0 && fake::currentState() != kServiceStopped) status = kErrorServiceAlreadyRunning;
  if (status == 0) {
    fake::enterFor(kServiceStartPending, services.start.milliseconds, services.start.endState,
                   services.start.waitHint, services.start.progressEvery);
  }
  fake::noteRequest(u"start=", status);
  if (!requestReturns(services.startCallMilliseconds)) return kErrorCallOutlasted;
  return status;
}

void closeService(ServiceHandle handle) {
  if (!fake::validService(handle)) {
    fake::noteInvalidHandleUse();
    return;
  }
  services.handleOpen = false;
  ++services.closes;
}

void leaveServiceToProcessEnd(ServiceHandle handle) { closeService(handle); }

long openProcess(uint32_t processId, ProcessHandle* handle) {
  if (services.process.openStatus != 0) return services.process.openStatus;
  const fake::ServiceProcess& process = services.process;
  if (processId == 0 || (processId != process.id && processId != process.strangerId)) {
    return fake::kErrorInvalidParameter;
  }
  if (services.process.handleOpen) return fake::kErrorInvalidHandle;  // one at a time
  services.process.handleOpen = true;
  services.process.opened = processId;
  ++services.process.opens;
  *handle = &fake::processToken;
  return 0;
}

// cppcheck-suppress constParameter
long queryProcessCreationTime(ProcessHandle handle, uint64_t* fileTime) {
  if (handle != &fake::processToken || !services.process.handleOpen) {
    return fake::kErrorInvalidHandle;
  }
  const fake::ServiceProcess& process = services.process;
  *fileTime = process.opened == process.strangerId ? process.strangerCreated : process.created;
  return 0;
}

// cppcheck-suppress constParameter
long queryProcessRunning(ProcessHandle handle, bool* running) {
  if (handle != &fake::processToken || !services.process.handleOpen) {
    return fake::kErrorInvalidHandle;
  }
  const fake::ServiceProcess& process = services.process;
  *running = process.opened == process.id || process.opened == process.strangerId;
  return 0;
}

// cppcheck-suppress constParameter
void closeProcess(ProcessHandle handle) {
  if (handle != &fake::processToken || !services.process.handleOpen) {
    fake::noteInvalidHandleUse();
    return;
  }
  services.process.handleOpen = false;
  ++services.process.closes;
}

}  // namespace platform
}  // namespace kuvo
