// The KUVO service, through the service manager: whether it is installed,
// and its restart. No program is started for either.
#ifndef KUVOPROXY_APP_SERVICE_CONTROL_H_
#define KUVOPROXY_APP_SERVICE_CONTROL_H_

#include <stdint.h>

namespace kuvo {

constexpr const char16_t* kServiceName = u"kuvoservice";
constexpr unsigned kStopWaitMilliseconds = 30000;
constexpr unsigned kStartWaitMilliseconds = 30000;
constexpr unsigned kServicePollMilliseconds = 5;

// True when the service manager knows the service, in whatever state.
bool serviceInstalled();

// Stops the service, waits until it has stopped, starts it and waits until it
// runs. Ctrl+C and Ctrl+Break do not end the process from the stop request
// until the start has been confirmed or has failed. False, after
// "Error: fail to start kuvoservice", when the service does not run at the end.
bool restartService();

// The console events the restart holds back: Ctrl+C and Ctrl+Break.
bool holdConsoleEvent(uint32_t event);

}  // namespace kuvo

#endif  // KUVOPROXY_APP_SERVICE_CONTROL_H_
