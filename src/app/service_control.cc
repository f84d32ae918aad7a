#include "app/service_control.h"

#include "base/console.h"
#include "base/text_builder.h"
#include "platform/platform.h"

namespace kuvo {
namespace {

using platform::ServiceStatus;

// Owns one open service handle and closes it exactly once.
class Service {
 public:
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() {
    if (handle_ != nullptr) platform::closeService(handle_);
  }

  long open(uint32_t access) { return platform::openService(kServiceName, access, &handle_); }
  platform::ServiceHandle handle() const { return handle_; }

  // False when the status cannot be had; `*status` is then untouched.
  bool status(ServiceStatus* status) const {
    ServiceStatus current = {};
    if (platform::queryServiceStatus(handle_, &current) != 0) return false;
    *status = current;
    return true;
  }

 private:
  platform::ServiceHandle handle_ = nullptr;
};

// How long one restart may still take.
class Budget {
 public:
  Budget() : started_(platform::monotonicMilliseconds()) {}
  bool spent(uint64_t now) const { return now - started_ >= kRestartBudgetMilliseconds; }

 private:
  uint64_t started_;
};

// Waits while the service reports `pending`, as long as its checkpoint
// advances: it gives up when the checkpoint has not moved for the wait hint
// or kServiceStallMilliseconds, whichever is longer, or when the budget is
// spent. Sets `*status` to the last status seen; false when it gave up or
// the status could not be had.
bool waitWhilePending(const Service& service, uint32_t pending, const Budget& budget,
                      ServiceStatus* status) {
  if (!service.status(status)) return false;
  uint32_t checkPoint = status->checkPoint;
  uint64_t progressAt = platform::monotonicMilliseconds();
  for (;;) {
    if (status->state != pending) return true;
    const uint64_t now = platform::monotonicMilliseconds();
    if (status->checkPoint != checkPoint) {
      checkPoint = status->checkPoint;
      progressAt = now;
    }
    const uint64_t stall =
        status->waitHint > kServiceStallMilliseconds ? status->waitHint : kServiceStallMilliseconds;
    if (now - progressAt >= stall || budget.spent(now)) return false;
    platform::sleepMilliseconds(kServicePollMilliseconds);
    if (!service.status(status)) return false;
  }
}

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
      case platform::kServiceStartPending:
        // Another party's start (a service starting at boot): let it finish first.
        if (!waitWhilePending(service, platform::kServiceStartPending, budget, &status)) {
          printTo(Stream::kErr, "Error: kuvoservice is still starting; it was not restarted\n");
          return false;
        }
        continue;
      case platform::kServiceStopPending:
        if (!waitWhilePending(service, platform::kServiceStopPending, budget, &status)) {
          printTo(Stream::kErr,
                  "Error: kuvoservice did not stop in time; it was not started again\n");
          return false;
        }
        continue;
      default:
        break;
    }
    // It runs (or is paused). A stop of ours that was accepted, or one it
    // could not take, is not asked for again.
    if (stopAccepted) {
      printTo(Stream::kErr, "Error: kuvoservice did not stop; it still runs and was not restarted\n");
      return false;
    }
    if (refusal != 0) {
      printRefusedStop(refusal);
      return false;
    }
    const long stop = platform::requestServiceStop(service.handle());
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

bool startAndConfirm(const Service& service, const Budget& budget) {
  const long start = platform::startService(service.handle());
  // Started by another party since it stopped: it runs what was stored.
  if (start != 0 && start != platform::kErrorServiceAlreadyRunning) return false;
  ServiceStatus status = {};
  return waitWhilePending(service, platform::kServiceStartPending, budget, &status) &&
         status.state == platform::kServiceRunning;
}

}  // namespace

bool holdConsoleEvent(uint32_t event) {
  return event == platform::kCtrlCEvent || event == platform::kCtrlBreakEvent;
}

bool serviceInstalled() {
  Service service;
  ServiceStatus status = {};
  return service.open(platform::kServiceQueryStatus) == 0 && service.status(&status);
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
  if (!startAndConfirm(service, budget)) {
    printTo(Stream::kErr, "Error: fail to start kuvoservice\n");
    return false;
  }
  return true;
}

}  // namespace kuvo
