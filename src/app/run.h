// One run of the tool: parse, check that the service is installed, store or
// show the configuration under one machine-wide lock, then restart the
// service when asked under another.
#ifndef KUVOPROXY_APP_RUN_H_
#define KUVOPROXY_APP_RUN_H_

#include "app/service_control.h"
#include "cli/proxy_settings.h"
#include "store/proxy_config_store.h"

namespace kuvo {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;   // a warning or error was printed, or output failed
constexpr int kExitDiffers = 2;   // -check: the stored configuration is not the one asked for
constexpr int kExitRefused = -1;  // arguments refused, or the service is not installed

// The lock that keeps two runs from mixing their configurations, held only
// while the key is read or written, and how long a run waits for it.
constexpr const char16_t* kConfigLockName = u"Global\\KUVOProxyConfig";
constexpr unsigned kConfigLockWaitMilliseconds = 60000;
// The lock that keeps two restarts apart, held for the whole restart; a run
// waits for it as long as the run holding it may still be restarting. A run
// never holds both.
constexpr const char16_t* kRestartLockName = u"Global\\KUVOProxyRestart";
constexpr unsigned kRestartLockWaitMilliseconds = 660000;

// The program entry: `argv` holds the program path and the arguments.
int runProgram(int argc, const char16_t* const* argv);

// The store step, under the configuration lock: `view` shows; a storing
// type is written, or with -check or -ifchanged compared first.
enum class StoreOutcome {
  kShown,      // shown, or the type has no store operation (after its message)
  kStored,     // written, whatever the write printed
  kUnchanged,  // -ifchanged found it stored already: nothing written
  kMatches,    // -check: stored as asked
  kDiffers,    // -check: a write would change it
  kFailed,     // -check could not read the key
};
// What the store step found, for what follows it.
struct StoreRecord {
  StoreOutcome outcome;
  bool storing;        // a write was asked for (not view, nor -check)
  bool changed;        // the write changed a value it touches
  WriteResult result;  // what the write printed
  // For the event log: the configuration before a write that changed it,
  // and as the key holds it now (as shown, for view).
  char16_t before[kConfigJsonCapacity];
  char16_t now[kConfigJsonCapacity];
  StoredConfig shown;  // view: what it printed
  // Bit i for the write's value i (planConfigWrite's order): an owned value
  // that is not as the write would leave it (-check, -ifchanged, or before
  // a write), and a value the write changed.
  uint32_t differing;
  uint32_t changedValues;
};
// `service`, open since the run's check, names the service's process in the
// record of a write. With `after`, the owned values as the step leaves the
// key, from the step's own last reading of it (`*afterRead`: it was read).
StoreOutcome storeOrCompare(const ProxySettings& settings, StoreRecord* record,
                            const Service* service = nullptr, OwnedValues* after = nullptr,
                            bool* afterRead = nullptr);

// What an interface does under the configuration lock, around the store
// step of a run that compares or stores: `prepare` checks and completes
// what was asked from the key as it is then (null `stored`: the key could
// not be read), false to refuse the run, which then compares, writes and
// logs nothing; `after` receives the key as the step left it, from the
// step's last reading of it before the lock is let go.
struct LockedStep {
  bool (*prepare)(ProxySettings* settings, const OwnedValues* stored);
  bool readsStored;    // prepare needs the key's owned values
  OwnedValues* after;  // null: not read
};

// What a run did, for an interface that tells it in words of its own.
struct RunReport {
  StoreRecord record;
  bool notInstalled;
  bool notReached;   // -test: the URL was not reached through the configuration
  bool looked;       // -r -check, or -r -ifchanged with nothing to do, looked at the service ...
  ServiceLoad load;  // ... and found this
  bool restarted;    // the run restarted (or started) the service
  bool restartFailed;
  bool refused;      // the locked step's prepare refused it
  bool afterRead;    // the locked step's `after` holds the key
};
// A run after its parse: the service check, the store (or show, or
// comparison) under the configuration lock, and the restart under the
// restart lock, with its output and its events; each event names
// `via`; `step`, when given, runs under the configuration lock with the
// store step. Returns the command line's exit status.
int runSettings(const ProxySettings& settings, const char16_t* via, unsigned messagesBefore,
                unsigned parseMessagesEnd, RunReport* report, const LockedStep* step = nullptr);

}  // namespace kuvo

#endif  // KUVOPROXY_APP_RUN_H_
