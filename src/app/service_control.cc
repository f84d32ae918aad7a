#include "app/service_control.h"

#include "base/console.h"
#include "platform/platform.h"

namespace kuvo {
namespace {

// Owns one open service handle and closes it exactly once.
class Service {
 public:
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() {
    if (handle_ != nullptr) platform::closeService(handle_);
  }

  bool open(uint32_t access) { return platform::openService(kServiceName, access, &handle_) == 0; }
  platform::ServiceHandle handle() const { return handle_; }

  // False when the state cannot be had; `*state` is then untouched.
  bool state(uint32_t* state) const {
    uint32_t current = 0;
    if (platform::queryServiceState(handle_, &current) != 0) return false;
    *state = current;
    return true;
  }

  // Polls until `done` holds for the state, at most `timeoutMilliseconds`.
  // Returns the last state seen, or 0 when it could not be queried.
  uint32_t waitUntil(bool (*done)(uint32_t), unsigned timeoutMilliseconds) const {
    const uint64_t started = platform::monotonicMilliseconds();
    for (;;) {
      uint32_t current = 0;
      if (!state(&current)) return 0;
      if (done(current) || platform::monotonicMilliseconds() - started >= timeoutMilliseconds) {
        return current;
      }
      platform::sleepMilliseconds(kServicePollMilliseconds);
    }
  }

 private:
  platform::ServiceHandle handle_ = nullptr;
};

// Installs the console event handler for its lifetime.
class ConsoleEventHold {
 public:
  ConsoleEventHold() : installed_(platform::setConsoleEventHandler(holdConsoleEvent, true)) {}
  ConsoleEventHold(const ConsoleEventHold&) = delete;
  ConsoleEventHold& operator=(const ConsoleEventHold&) = delete;
  ~ConsoleEventHold() {
    if (installed_) platform::setConsoleEventHandler(holdConsoleEvent, false);
  }

 private:
  bool installed_;
};

bool isStopped(uint32_t state) { return state == platform::kServiceStopped; }
bool isNotStarting(uint32_t state) { return state != platform::kServiceStartPending; }

bool stopStartAndConfirm(const Service& service) {
  const long stop = platform::requestServiceStop(service.handle());
  uint32_t state = 0;
  // Another party's stop still pending is waited for like the tool's own;
  // a service that is stopped already, or takes no stop, is started at once.
  if (stop == 0 || (stop == platform::kErrorServiceCannotAcceptControl && service.state(&state) &&
                    state == platform::kServiceStopPending)) {
    service.waitUntil(isStopped, kStopWaitMilliseconds);
  }
  if (platform::startService(service.handle()) != 0) return false;
  return service.waitUntil(isNotStarting, kStartWaitMilliseconds) == platform::kServiceRunning;
}

}  // namespace

bool holdConsoleEvent(uint32_t event) {
  return event == platform::kCtrlCEvent || event == platform::kCtrlBreakEvent;
}

bool serviceInstalled() {
  Service service;
  uint32_t state = 0;
  return service.open(platform::kServiceQueryStatus) && service.state(&state);
}

bool restartService() {
  bool running = false;
  {
    Service service;
    if (service.open(platform::kServiceStop | platform::kServiceStart |
                     platform::kServiceQueryStatus)) {
      const ConsoleEventHold hold;
      running = stopStartAndConfirm(service);
    }
  }
  if (!running) printTo(Stream::kErr, "Error: fail to start kuvoservice\n");
  return running;
}

}  // namespace kuvo
