#include "app/run.h"

#include "app/service_control.h"
#include "base/console.h"
#include "base/text_builder.h"
#include "cli/command_line.h"
#include "platform/platform.h"
#include "store/proxy_config_store.h"

namespace kuvo {
namespace {

// Owns a machine-wide lock while it is held and releases it exactly once.
// While it is held, Ctrl+C and Ctrl+Break are held back (a store or a
// restart is never cut short) and what the run prints is kept, to be written
// once the lock is released.
class HeldLock {
 public:
  HeldLock() = default;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { release(); }

  platform::LockResult take(const char16_t* name, unsigned timeoutMilliseconds) {
    const platform::LockResult result =
        platform::takeMachineLock(name, timeoutMilliseconds, &handle_);
    if (result == platform::LockResult::kTaken) {
      holdOutput();
      eventsHeld_ = platform::setConsoleEventHandler(holdConsoleEvent, true);
    }
    return result;
  }
  void release() {
    if (handle_ == nullptr) return;
    platform::releaseMachineLock(handle_);
    handle_ = nullptr;
    if (eventsHeld_) platform::setConsoleEventHandler(holdConsoleEvent, false);
    eventsHeld_ = false;
    releaseOutput();
  }

 private:
  platform::LockHandle handle_ = nullptr;
  bool eventsHeld_ = false;
};

// Prints -check's line for a service that does not run what the key holds.
void reportServiceLoad(ServiceLoad load) {
  char16_t buffer[128];
  TextBuilder line(buffer, sizeof buffer / sizeof buffer[0]);
  line.appendAscii("kuvoservice: is ");
  line.appendAscii(serviceLoadText(load));
  line.appendAscii(", would be running the stored configuration\n");
  printOut(u"%s", line.text());
}

// -check: 0 when a run with -ifchanged and the same switches would do
// nothing; with -restart that includes a service running what the key holds.
int finishCheck(const ProxySettings& settings, StoreOutcome outcome) {
  bool differs = outcome == StoreOutcome::kDiffers;
  if (settings.restart != 0) {
    const ServiceLoad load = lookAtServiceLoad();
    if (load != ServiceLoad::kRunsStoredConfig) {
      reportServiceLoad(load);
      differs = true;
    }
  }
  return differs ? kExitDiffers : kExitSuccess;
}

// Store (or show, or compare) under the configuration lock, then restart
// when asked under the restart lock. -ifchanged skips only the steps whose
// result is in place already: the write when the key holds what is asked,
// the restart when the service runs what the key holds.
int storeAndRestart(const ProxySettings& settings) {
  StoreOutcome outcome = StoreOutcome::kFailed;
  {
    HeldLock lock;
    switch (lock.take(kConfigLockName, kConfigLockWaitMilliseconds)) {
      case platform::LockResult::kTaken:
        break;
      case platform::LockResult::kTimedOut:
        printTo(Stream::kErr, "Error: another kuvoproxy run is still in progress\n");
        return kExitFailure;
      case platform::LockResult::kFailed:
        printTo(Stream::kErr, "Error: cannot take the configuration lock\n");
        return kExitFailure;
    }
    outcome = storeOrCompare(settings);
  }
  switch (outcome) {
    case StoreOutcome::kShown:
    case StoreOutcome::kStored:
    case StoreOutcome::kUnchanged:
      break;
    case StoreOutcome::kMatches:
    case StoreOutcome::kDiffers:
      return finishCheck(settings, outcome);
    case StoreOutcome::kFailed:
      return kExitFailure;
  }
  if (settings.restart == 0) return kExitSuccess;
  const bool ifChanged = settings.ifChanged != 0 && (outcome == StoreOutcome::kStored ||
                                                     outcome == StoreOutcome::kUnchanged);
  if (ifChanged && outcome == StoreOutcome::kUnchanged &&
      lookAtServiceLoad() == ServiceLoad::kRunsStoredConfig) {
    return kExitSuccess;
  }

  HeldLock lock;
  switch (lock.take(kRestartLockName, kRestartLockWaitMilliseconds)) {
    case platform::LockResult::kTaken:
      break;
    case platform::LockResult::kTimedOut:
      printTo(Stream::kErr,
              "Error: another kuvoproxy run is still restarting kuvoservice; it was not "
              "restarted\n");
      return kExitFailure;
    case platform::LockResult::kFailed:
      printTo(Stream::kErr, "Error: cannot take the restart lock; kuvoservice was not restarted\n");
      return kExitFailure;
  }
  // Another run may have restarted it while this one waited for the lock.
  if (ifChanged && lookAtServiceLoad() == ServiceLoad::kRunsStoredConfig) return kExitSuccess;
  return restartService() ? kExitSuccess : kExitFailure;
}

}  // namespace

StoreOutcome storeOrCompare(const ProxySettings& settings) {
  if (settings.type == kProxyTypeView) {
    if (settings.json != 0) {
      showConfigJson();
    } else {
      showConfig();
    }
    return StoreOutcome::kShown;
  }
  ConfigWrite write = {};
  if (!planConfigWrite(settings, &write)) {
    printTo(Stream::kErr, "Invalid proxy type to set\n");
    return StoreOutcome::kShown;
  }
  if (settings.check != 0) {
    switch (compareStoredConfig(write, true)) {
      case Comparison::kMatches:
        return StoreOutcome::kMatches;
      case Comparison::kDiffers:
        return StoreOutcome::kDiffers;
      case Comparison::kUnreadable:
        printTo(Stream::kErr, "Error: Count not find proxy information in registry\n");
        return StoreOutcome::kFailed;
    }
  }
  if (settings.ifChanged != 0 && compareStoredConfig(write, false) == Comparison::kMatches) {
    printOut("Proxy configuration unchanged\n");
    return StoreOutcome::kUnchanged;
  }
  applyConfigWrite(write);
  return StoreOutcome::kStored;
}

int runProgram(int argc, const char16_t* const* argv) {
  const unsigned messagesBefore = errorMessageCount();
  const unsigned writeFailuresBefore = outputFailureCount();

  ProxySettings settings = {};
  if (!parseCommandLine(argc, argv, settings)) return kExitRefused;

  if (!serviceInstalled()) {
    printTo(Stream::kErr, "QEZ HRN is not installed\n");
    return kExitRefused;
  }

  // Every message on standard error is an error or a warning, the parse's
  // and the browser import's included, and output that did not arrive is a
  // failure too: 1 then wins over 0 and over -check's 2.
  const int status = storeAndRestart(settings);
  if (errorMessageCount() != messagesBefore || outputFailureCount() != writeFailuresBefore) {
    return kExitFailure;
  }
  return status;
}

}  // namespace kuvo
