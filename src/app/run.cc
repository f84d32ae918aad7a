#include "app/run.h"

#include "base/console.h"
#include "base/text.h"
#include "cli/command_line.h"
#include "platform/platform.h"
#include "store/proxy_config_store.h"

namespace kuvo {
namespace {

constexpr size_t kCommandCapacity = 1024;
constexpr unsigned kStopPollMilliseconds = 100;
constexpr unsigned kStopWaitMilliseconds = 30000;
constexpr const char16_t* kServiceName = u"kuvoservice";

// Waits until the service manager reports the service stopped, at most
// kStopWaitMilliseconds; gives up early when the service cannot be queried.
void waitForServiceStopped() {
  for (unsigned waited = 0;; waited += kStopPollMilliseconds) {
    const int state = platform::serviceState(kServiceName);
    if (state == platform::kServiceStopped || state < 0 || waited >= kStopWaitMilliseconds) return;
    platform::sleepMilliseconds(kStopPollMilliseconds);
  }
}

}  // namespace

int runServiceCommand(const char16_t* arguments) {
  // The utility is named by its full path: the interpreter would otherwise run
  // an sc.bat or sc.exe from the current directory, with administrator rights.
  char16_t line[kCommandCapacity] = u"\"";
  const size_t directoryCapacity = kCommandCapacity - 1;
  if (!platform::systemDirectory(line + 1, directoryCapacity) ||
      !boundedAppend(line, kCommandCapacity, u"\\sc.exe\" ") ||
      !boundedAppend(line, kCommandCapacity, arguments) ||
      !boundedAppend(line, kCommandCapacity, u" >nul")) {
    return -1;
  }
  return platform::runThroughInterpreter(line);
}

bool restartService() {
  if (runServiceCommand(u"stop kuvoservice") == 0) waitForServiceStopped();
  if (runServiceCommand(u"start kuvoservice") != 0) {
    printTo(Stream::kErr, "Error: fail to start kuvoservice\n");
    return false;
  }
  return true;
}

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
  ProxySettings settings = {};
  if (!parseCommandLine(argc, argv, settings)) return kExitRefused;

  if (runServiceCommand(u"query kuvoservice") != 0) {
    printTo(Stream::kErr, "QEZ HRN is not installed\n");
    return kExitRefused;
  }

  // Every message a store operation prints is an error or a warning.
  const unsigned messagesBefore = errorMessageCount();
  bool complete = dispatchStoreOperation(settings) && errorMessageCount() == messagesBefore;

  if (settings.restart != 0 && !restartService()) complete = false;
  return complete ? kExitSuccess : kExitFailure;
}

}  // namespace kuvo
