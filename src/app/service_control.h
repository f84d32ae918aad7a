// The KUVO service, through the service manager: whether it is installed,
// and its restart. No program is started for either.
#ifndef KUVOPROXY_APP_SERVICE_CONTROL_H_
#define KUVOPROXY_APP_SERVICE_CONTROL_H_

#include <stdint.h>

#include "platform/platform.h"
#include "store/last_store.h"

namespace kuvo {

constexpr const char16_t* kServiceName = u"kuvoservice";
// A pending stop or start is waited for as long as the service's checkpoint
// advances; it is given up when the checkpoint has not moved for the
// service's wait hint or this long, whichever is longer ...
constexpr unsigned kServiceStallMilliseconds = 30000;
// ... or when the whole restart has taken this long.
constexpr unsigned kRestartBudgetMilliseconds = 600000;
// A pending state is polled every kServicePollMilliseconds for its first
// kServiceFastPollingMilliseconds, so that a quick service costs next to
// nothing on top of its own time; then every tenth of its wait hint, within
// kServiceSlowPoll{Min,Max}Milliseconds: the documentation's tenth, kept
// shorter than the one to ten seconds it advises so that a restart ends soon
// after the service's.
constexpr unsigned kServicePollMilliseconds = 5;
constexpr unsigned kServiceFastPollingMilliseconds = 500;
constexpr unsigned kServiceSlowPollMinMilliseconds = 50;
constexpr unsigned kServiceSlowPollMaxMilliseconds = 1000;
// How long to wait before the next look at a state pending for `waited` ms.
unsigned servicePollInterval(uint64_t waited, uint32_t waitHint);

// Owns one open handle to kuvoservice and closes it exactly once.
class Service {
 public:
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service();

  long open(uint32_t access) {
    const long opened = platform::openService(kServiceName, access, &handle_);
    if (opened == 0) access_ = access;
    return opened;
  }
  void close();
  platform::ServiceHandle handle() const { return handle_; }
  // Open with what a look at the service needs.
  bool canLook() const {
    return handle_ != nullptr && (access_ & platform::kServiceQueryConfig) != 0;
  }
  // False when the status cannot be had; `*current` is then untouched.
  bool status(platform::ServiceStatus* current) const;
  // The same, kept with the system time just before it was asked for: the
  // installed check's, which the record of a store reuses.
  bool check();
  // False when no check read a status.
  bool checked(platform::ServiceStatus* status, uint64_t* asked) const;
  // Kept until the run ends: not closed by the destructor but left to the
  // process's end (platform::leaveServiceToProcessEnd). close() still closes.
  void keepUntilRunEnds() { kept_ = true; }

 private:
  platform::ServiceHandle handle_ = nullptr;
  uint32_t access_ = 0;
  platform::ServiceStatus checked_ = {};
  uint64_t checkedAsked_ = 0;
  bool hasChecked_ = false;
  bool kept_ = false;
};

// True when the service manager knows the service, in whatever state; it
// leaves `*service` open, as the run's own handle: kept until the run ends.
// With `forLook` it opens it with what a look needs too, when it may (else
// with the right to query the state alone).
bool serviceInstalled(Service* service, bool forLook);

// Restarts the service: a disabled one is left alone; a start or stop
// already pending is waited for; the stop is requested and waited for, then
// the start, and the tool waits until the service runs. True when it runs
// at the end, restarted; otherwise false after a message that says in which
// state the service was left. Dependent services are never stopped.
bool restartService();

// Whether the service runs what the configuration key holds: it runs, in a
// process of its own, created after the key was last written. Every other
// case names what stands in the way; a look that cannot read the service,
// its process or the key's write time is kUnreadable.
enum class ServiceLoad {
  kRunsStoredConfig,
  kStopped,
  kStoppedAndDisabled,
  kStarting,
  kStopping,
  kPaused,  // paused, or pausing or continuing
  kSharedProcess,
  kOlderConfig,  // its process is no newer than the key's last write
  kUnreadable,
};
// `opened`, when open with what a look needs, is used; else it opens its own.
ServiceLoad lookAtServiceLoad(const Service* opened = nullptr);
// The service's process (none: id 0), for the record of a store: one that
// the installed check of `opened` named, when it still runs, else the one
// the service manager names now; through `opened` when it is open, else
// through a handle of its own.
ServiceProcessIdentity runningServiceProcess(const Service* opened = nullptr);
// How -check names it: "stopped", "running in a shared process", ...
const char* serviceLoadText(ServiceLoad load);

// After the console's close, a logoff or a shutdown that the run's hold
// took (platform::holdConsoleEvents): true, with the time by which the run
// must have written its output and its event, kConsoleEndMarginMilliseconds
// before the hold's deadline. A restart then asks for no stop, asks for the
// start as soon as the service has stopped, and gives up its waits at that
// time.
bool consoleEndAsked(uint64_t* deadline);

// A service that took the stop and goes on running may still stop later.
constexpr const char* kStopGivenUpMessage =
    "Error: kuvoservice took the stop but still runs; it was not restarted, it may yet stop "
    "by itself, and the next -r or -r -ifchanged starts it\n";

}  // namespace kuvo

#endif  // KUVOPROXY_APP_SERVICE_CONTROL_H_
