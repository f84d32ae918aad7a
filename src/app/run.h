// One run of the tool: parse, check that the service is installed, store or
// show the configuration, restart the service when asked.
#ifndef KUVOPROXY_APP_RUN_H_
#define KUVOPROXY_APP_RUN_H_

#include "cli/proxy_settings.h"

namespace kuvo {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;   // something was not stored, shown or restarted
constexpr int kExitRefused = -1;  // arguments refused, or the service is not installed

// The program entry: `argv` holds the program path and the arguments.
int runProgram(int argc, const char16_t* const* argv);

// Hands `settings.type` to its store operation; false when the type has none.
bool dispatchStoreOperation(const ProxySettings& settings);

// Runs the system's sc.exe with `arguments` (such as u"query kuvoservice")
// through the command interpreter, its standard output discarded. Returns the
// interpreter's exit status; non-zero for every failure.
int runServiceCommand(const char16_t* arguments);

// Stops the service, waits until it has stopped, and starts it again. False,
// after the message, when the start fails.
bool restartService();

}  // namespace kuvo

#endif  // KUVOPROXY_APP_RUN_H_
