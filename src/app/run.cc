#include "app/run.h"

#include "app/service_control.h"
#include "base/console.h"
#include "cli/command_line.h"
#include "platform/platform.h"
#include "store/proxy_config_store.h"

namespace kuvo {
namespace {

// Owns the machine-wide lock while it is held and releases it exactly once.
class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() { release(); }

  platform::LockResult take() {
    return platform::takeMachineLock(kRunLockName, kRunLockWaitMilliseconds, &handle_);
  }
  void release() {
    if (handle_ != nullptr) platform::releaseMachineLock(handle_);
    handle_ = nullptr;
  }

 private:
  platform::LockHandle handle_ = nullptr;
};

// Store (or show), then restart when asked, under the lock. False when the
// lock could not be had or the restart failed.
bool storeAndRestart(const ProxySettings& settings) {
  RunLock lock;
  switch (lock.take()) {
    case platform::LockResult::kTaken:
      break;
    case platform::LockResult::kTimedOut:
      printTo(Stream::kErr, "Error: another kuvoproxy run is still in progress\n");
      return false;
    case platform::LockResult::kFailed:
      printTo(Stream::kErr, "Error: cannot take the configuration lock\n");
      return false;
  }
  bool complete = dispatchStoreOperation(settings);
  if (settings.restart != 0 && !restartService()) complete = false;
  return complete;
}

}  // namespace

bool dispatchStoreOperation(const ProxySettings& settings) {
  switch (settings.type) {
    case kProxyTypeManual:
      writeManualConfig(settings);
      return true;
    case kProxyTypeAutoScript:
    case kProxyTypeAuto:
      writeAutoConfig(settings);
      return true;
    case kProxyTypeDefault:
    case kProxyTypeDirect:
    case kProxyTypeNone:
      writeTypeConfig(settings);
      return true;
    case kProxyTypeView:
      showConfig();
      return true;
    default:
      printTo(Stream::kErr, "Invalid proxy type to set\n");
      return false;
  }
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
  // failure too.
  const bool complete = storeAndRestart(settings);
  return complete && errorMessageCount() == messagesBefore &&
                 outputFailureCount() == writeFailuresBefore
             ? kExitSuccess
             : kExitFailure;
}

}  // namespace kuvo
