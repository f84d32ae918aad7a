#include "app/service_control.h"

#include "base/console.h"
#include "base/text_builder.h"
#include "platform/platform.h"
#include "store/last_store.h"
#include "store/proxy_config_store.h"

namespace kuvo {
namespace {

using platform::ServiceStatus;

// Owns one process opened to read its times, and closes it exactly once.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (handle_ != nullptr) platform::closeProcess(handle_);
  }

  bool open(uint32_t processId) { return platform::openProcess(processId, &handle_) == 0; }
  bool creationTime(uint64_t* fileTime) const {
    return platform::queryProcessCreationTime(handle_, fileTime) == 0;
  }
  bool running() const {
    bool runs = false;
    return platform::queryProcessRunning(handle_, &runs) == 0 && runs;
  }

 private:
  platform::ProcessHandle handle_ = nullptr;
};

// How long one restart may still take.
class Budget {
 public:
  Budget() : started_(platform::monotonicMilliseconds()) {}
  bool spent(uint64_t now) const { return now - started_ >= kRestartBudgetMilliseconds; }

 private:
  uint64_t started_;
};

enum class Wait {
  kLeft,         // the service left the pending state
  kGaveUp,       // no progress, the budget spent, or the status could not be had
  kInterrupted,  // the console's end came and its time is up
};

// Waits while the service reports `pending` (a pending state, or the state
// in which it took a stop that it has not reported yet), as long as its checkpoint
// advances: it gives up when the checkpoint has not moved for the wait hint
// or kServiceStallMilliseconds, whichever is longer, or when the budget is
// spent, and stops at the console end's deadline. Sets `*status` to the
// last status seen.
Wait waitWhilePending(const Service& service, uint32_t pending, const Budget& budget,
                      ServiceStatus* status) {
  if (!service.status(status)) return Wait::kGaveUp;
  uint32_t checkPoint = status->checkPoint;
  const uint64_t began = platform::monotonicMilliseconds();
  uint64_t progressAt = began;
  for (;;) {
    if (status->state != pending) return Wait::kLeft;
    const uint64_t now = platform::monotonicMilliseconds();
    uint64_t deadline = 0;
    if (consoleEndAsked(&deadline) && now >= deadline) return Wait::kInterrupted;
    if (status->checkPoint != checkPoint) {
      checkPoint = status->checkPoint;
      progressAt = now;
    }
    const uint64_t stall =
        status->waitHint > kServiceStallMilliseconds ? status->waitHint : kServiceStallMilliseconds;
    if (now - progressAt >= stall || budget.spent(now)) return Wait::kGaveUp;
    unsigned pause = servicePollInterval(now - began, status->waitHint);
    if (consoleEndAsked(&deadline) && deadline - now < pause) {
      pause = static_cast<unsigned>(deadline - now);
    }
    platform::sleepMilliseconds(pause);
    if (!service.status(status)) return Wait::kGaveUp;
  }
}

constexpr const char* kEndedBeforeTheStop =
    "Error: the console was closed before kuvoservice was stopped; it was not restarted\n";
constexpr const char* kEndedWhileStopping =
    "Error: the console was closed while kuvoservice was stopping; the restart was interrupted, "
    "and the next -r starts the service\n";
constexpr const char* kEndedWhileStarting =
    "Error: the console was closed while kuvoservice was starting; the service manager carries "
    "the start on\n";

void printRefusedStop(long error) {
  char16_t buffer[128];
  TextBuilder line(buffer, sizeof buffer / sizeof buffer[0]);
  line.appendAscii("Error: kuvoservice refused to stop (error ");
  line.appendNumber(static_cast<uint32_t>(error));
  line.appendAscii("); it still runs and was not restarted\n");
  printTo(Stream::kErr, u"%s", line.text());
}

// Brings the service to STOPPED: waits for a pending start or stop, asks
// for the stop when it runs. False, after the message, when it does not get
// there; the service has then not been stopped by the tool, or is still
// stopping.
bool stopService(const Service& service, const Budget& budget) {
  bool stopAccepted = false;
  bool stopAwaited = false;
  long refusal = 0;
  for (;;) {
    ServiceStatus status = {};
    if (!service.status(&status)) {
      printTo(Stream::kErr, "Error: fail to start kuvoservice\n");
      return false;
    }
    switch (status.state) {
      case platform::kServiceStopped:
        return true;
      case platform::kServiceStartPending: {
        // Another party's start (a service starting at boot): let it finish
        // first; after the console's end no stop follows.
        uint64_t deadline = 0;
        const Wait wait = consoleEndAsked(&deadline)
                              ? Wait::kInterrupted
                              : waitWhilePending(service, platform::kServiceStartPending,
                                                 budget, &status);
        if (wait == Wait::kInterrupted) {
          printTo(Stream::kErr, kEndedBeforeTheStop);
          return false;
        }
        if (wait == Wait::kGaveUp) {
          printTo(Stream::kErr, "Error: kuvoservice is still starting; it was not restarted\n");
          return false;
        }
        continue;
      }
      case platform::kServiceStopPending:
        switch (waitWhilePending(service, platform::kServiceStopPending, budget, &status)) {
          case Wait::kLeft:
            break;
          case Wait::kGaveUp:
            printTo(Stream::kErr,
                    "Error: kuvoservice did not stop in time; it was not started again\n");
            return false;
          case Wait::kInterrupted:
            printTo(Stream::kErr, kEndedWhileStopping);
            return false;
        }
        continue;
      default:
        break;
    }
    // It runs (or is paused). A stop of ours that was accepted, or one it
    // could not take, is not asked for again. A service may take the stop in
    // its handler and report STOP_PENDING (or STOPPED) a moment later from
    // another thread: it gets the stall time to leave the state it was in.
    if (stopAccepted) {
      const Wait wait =
          stopAwaited ? Wait::kGaveUp : waitWhilePending(service, status.state, budget, &status);
      if (wait == Wait::kLeft) {
        stopAwaited = true;
        continue;
      }
      printTo(Stream::kErr, wait == Wait::kInterrupted ? kEndedWhileStopping : kStopGivenUpMessage);
      return false;
    }
    if (refusal != 0) {
      printRefusedStop(refusal);
      return false;
    }
    uint64_t deadline = 0;
    if (consoleEndAsked(&deadline)) {
      // No stop now: the process ends soon, and the service would stay down.
      printTo(Stream::kErr, kEndedBeforeTheStop);
      return false;
    }
    const long stop = platform::requestServiceStop(service.handle());
    if (stop == platform::kErrorCallOutlasted) {
      // The console's end came while the request was still with the service.
      printTo(Stream::kErr, kEndedWhileStopping);
      return false;
    }
    if (stop == 0) {
      stopAccepted = true;
    } else if (stop == platform::kErrorServiceCannotAcceptControl) {
      refusal = stop;  // pending again by now, or it takes no stop: the next look tells
    } else if (stop != platform::kErrorServiceNotActive) {
      printRefusedStop(stop);
      return false;
    }
  }
}

// Asks for the start and waits until the service runs. False after its
// message when it does not.
bool startAndConfirm(const Service& service, const Budget& budget) {
  const long start = platform::startService(service.handle());
  if (start == platform::kErrorCallOutlasted) {
    // Asked for, and still under way when the console's end left no more time.
    printTo(Stream::kErr, kEndedWhileStarting);
    return false;
  }
  // Started by another party since it stopped: it runs what was stored.
  if (start != 0 && start != platform::kErrorServiceAlreadyRunning) {
    printTo(Stream::kErr, "Error: fail to start kuvoservice\n");
    return false;
  }
  ServiceStatus status = {};
  switch (waitWhilePending(service, platform::kServiceStartPending, budget, &status)) {
    case Wait::kLeft:
      if (status.state == platform::kServiceRunning) return true;
      break;
    case Wait::kGaveUp:
      break;
    case Wait::kInterrupted:
      printTo(Stream::kErr, kEndedWhileStarting);
      return false;
  }
  printTo(Stream::kErr, "Error: fail to start kuvoservice\n");
  return false;
}

// Whether the process opened by the id that `status` gave, created at
// `created`, is still the service's: the times read are then its own. A
// process created before the status was asked for (`asked`, read just before
// that) is: the service manager holds its service's process open until it
// has seen it end, so no other process has had its id since before the
// answer, and while the tool holds it open none can have it. One that looks
// newer (another program's that took the id, or a clock set back meanwhile:
// `asked` later than the time now) is asked about again: if the service
// still names it, it is the service's. With `running`, the service must
// still run too.
bool stillTheService(const Service& service, const ServiceStatus& status, uint64_t asked,
                     uint64_t created, bool running) {
  if (created < asked && asked <= platform::systemFileTime()) return true;
  ServiceStatus again = {};
  return service.status(&again) && again.processId == status.processId &&
         (!running || again.state == platform::kServiceRunning);
}

}  // namespace

unsigned servicePollInterval(uint64_t waited, uint32_t waitHint) {
  if (waited < kServiceFastPollingMilliseconds) return kServicePollMilliseconds;
  const uint32_t tenth = waitHint / 10;
  if (tenth < kServiceSlowPollMinMilliseconds) return kServiceSlowPollMinMilliseconds;
  return tenth > kServiceSlowPollMaxMilliseconds ? kServiceSlowPollMaxMilliseconds : tenth;
}

bool consoleEndAsked(uint64_t* deadline) {
  uint64_t end = 0;
  if (!platform::consoleEndDeadline(&end)) return false;
  *deadline = end - platform::kConsoleEndMarginMilliseconds;
  return true;
}

Service::~Service() {
  if (kept_ && handle_ != nullptr) {
    platform::leaveServiceToProcessEnd(handle_);
    handle_ = nullptr;
  }
  close();
}

void Service::close() {
  if (handle_ != nullptr) platform::closeService(handle_);
  handle_ = nullptr;
  hasChecked_ = false;
  kept_ = false;
}

bool Service::check() {
  const uint64_t asked = platform::systemFileTime();
  ServiceStatus read = {};
  if (!status(&read)) return false;
  checked_ = read;
  checkedAsked_ = asked;
  hasChecked_ = true;
  return true;
}

bool Service::checked(ServiceStatus* status, uint64_t* asked) const {
  if (!hasChecked_) return false;
  *status = checked_;
  *asked = checkedAsked_;
  return true;
}

bool Service::status(ServiceStatus* current) const {
  ServiceStatus read = {};
  if (handle_ == nullptr || platform::queryServiceStatus(handle_, &read) != 0) return false;
  *current = read;
  return true;
}

bool serviceInstalled(Service* service, bool forLook) {
  // Opened for the look, the service manager knows it: its state is asked
  // for once, by the look that follows.
  constexpr uint32_t kLook = platform::kServiceQueryConfig | platform::kServiceQueryStatus;
  service->keepUntilRunEnds();
  if (forLook && service->open(kLook) == 0) return true;
  return service->open(platform::kServiceQueryStatus) == 0 && service->check();
}

ServiceLoad lookAtServiceLoad(const Service* opened) {
  Service own;
  if (opened == nullptr || !opened->canLook()) {
    if (own.open(platform::kServiceQueryConfig | platform::kServiceQueryStatus) != 0) {
      return ServiceLoad::kUnreadable;
    }
    opened = &own;
  }
  const Service& service = *opened;
  ServiceStatus status = {};
  const uint64_t asked = platform::systemFileTime();
  if (!service.status(&status)) return ServiceLoad::kUnreadable;
  switch (status.state) {
    case platform::kServiceStopped: {
      uint32_t startType = 0;
      if (platform::queryServiceStartType(service.handle(), &startType) != 0) {
        return ServiceLoad::kUnreadable;
      }
      return startType == platform::kServiceDisabled ? ServiceLoad::kStoppedAndDisabled
                                                     : ServiceLoad::kStopped;
    }
    case platform::kServiceStartPending:
      return ServiceLoad::kStarting;
    case platform::kServiceStopPending:
      return ServiceLoad::kStopping;
    case platform::kServicePaused:
    case platform::kServicePausePending:
    case platform::kServiceContinuePending:
      return ServiceLoad::kPaused;
    case platform::kServiceRunning:
      break;
    default:
      return ServiceLoad::kUnreadable;
  }
  if ((status.serviceType & platform::kServiceWin32) != platform::kServiceWin32OwnProcess) {
    return ServiceLoad::kSharedProcess;
  }
  Process process;
  uint64_t created = 0;
  if (status.processId == 0 || !process.open(status.processId) ||
      !process.creationTime(&created)) {
    return ServiceLoad::kUnreadable;
  }
  if (!stillTheService(service, status, asked, created, true)) return ServiceLoad::kUnreadable;
  // The process that ran when the tool last wrote started before that write,
  // whatever the clocks say.
  if (ranBeforeLastStore({status.processId, created})) return ServiceLoad::kOlderConfig;
  // The key is read last, so that every write before this moment counts. A
  // process newer than the key's last write runs what it holds, whatever the
  // record's time says (it is never later); only when the key was written
  // since the process began does the record tell who wrote it.
  uint64_t written = 0;
  if (!readConfigKeyWriteTime(&written)) return ServiceLoad::kUnreadable;
  if (created > written) return ServiceLoad::kRunsStoredConfig;
  OwnedState owned = {};
  if (!readOwnedState(&owned)) return ServiceLoad::kUnreadable;
  return created > storedConfigSince(owned) ? ServiceLoad::kRunsStoredConfig
                                            : ServiceLoad::kOlderConfig;
}

ServiceProcessIdentity runningServiceProcess(const Service* opened) {
  Service own;
  if (opened == nullptr || opened->handle() == nullptr) {
    if (own.open(platform::kServiceQueryStatus) != 0) return {};
    opened = &own;
  }
  const Service& service = *opened;
  ServiceStatus status = {};
  uint64_t asked = 0;
  // The process the installed check named, when it still runs: it ran when
  // the tool wrote, which came between.
  if (service.checked(&status, &asked) && status.state != platform::kServiceStopped &&
      status.processId != 0) {
    Process process;
    uint64_t created = 0;
    if (process.open(status.processId) && process.creationTime(&created) && created < asked &&
        asked <= platform::systemFileTime() && process.running()) {
      return {status.processId, created};
    }
  }
  asked = platform::systemFileTime();
  if (!service.status(&status) || status.state == platform::kServiceStopped ||
      status.processId == 0) {
    return {};
  }
  Process process;
  uint64_t created = 0;
  if (!process.open(status.processId) || !process.creationTime(&created)) return {};
  if (!stillTheService(service, status, asked, created, false)) return {};
  return {status.processId, created};
}

const char* serviceLoadText(ServiceLoad load) {
  switch (load) {
    case ServiceLoad::kRunsStoredConfig:
      return "running the stored configuration";
    case ServiceLoad::kStopped:
      return "stopped";
    case ServiceLoad::kStoppedAndDisabled:
      return "stopped and disabled";
    case ServiceLoad::kStarting:
      return "starting";
    case ServiceLoad::kStopping:
      return "stopping";
    case ServiceLoad::kPaused:
      return "paused";
    case ServiceLoad::kSharedProcess:
      return "running in a shared process";
    case ServiceLoad::kOlderConfig:
      return "running a configuration older than the key";
    case ServiceLoad::kUnreadable:
      break;
  }
  return "in a state that cannot be read";
}

bool restartService() {
  const Budget budget;
  Service service;
  if (service.open(platform::kServiceQueryConfig | platform::kServiceQueryStatus |
                   platform::kServiceStop | platform::kServiceStart) != 0) {
    printTo(Stream::kErr, "Error: cannot control kuvoservice; it was not restarted\n");
    return false;
  }
  uint32_t startType = 0;
  if (platform::queryServiceStartType(service.handle(), &startType) != 0) {
    printTo(Stream::kErr,
            "Error: cannot read the start type of kuvoservice; it was not restarted\n");
    return false;
  }
  if (startType == platform::kServiceDisabled) {
    printTo(Stream::kErr, "Error: kuvoservice is disabled; it was not restarted\n");
    return false;
  }
  if (!stopService(service, budget)) return false;
  return startAndConfirm(service, budget);
}

}  // namespace kuvo
