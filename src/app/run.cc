#include "app/run.h"

#include <string.h>

#include "app/audit.h"
#include "app/dsc_resource.h"
#include "app/reachability.h"
#include "app/service_control.h"
#include "base/console.h"
#include "base/text.h"
#include "base/text_builder.h"
#include "cli/command_line.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "store/last_store.h"
#include "store/proxy_config_store.h"

namespace kuvo {
namespace {

// Owns a machine-wide lock while it is held and releases it exactly once.
// From the take until endHold(), Ctrl+C and Ctrl+Break are held back (a
// store or a restart is never cut short), and so are the console's close, a
// shutdown and a logoff in a visible window station, which end the process
// only once the run's output and its event are written
// (platform::holdConsoleEvents); a logoff in a service's station is no end. (What the run
// prints is held by runSettings for the whole run.)
class HeldLock {
 public:
  HeldLock() = default;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { endHold(); }

  platform::LockResult take(const char16_t* name, unsigned timeoutMilliseconds,
                            platform::LockFinding* finding) {
    const platform::LockResult result =
        platform::takeMachineLock(name, timeoutMilliseconds, &handle_, finding);
    if (result == platform::LockResult::kTaken || result == platform::LockResult::kAbandoned) {
      if (!eventsHeld_) eventsHeld_ = platform::holdConsoleEvents();
    }
    return result;
  }
  void release() {
    if (handle_ == nullptr) return;
    platform::releaseMachineLock(handle_);
    handle_ = nullptr;
  }
  // The run's events are written: the console's events are handled as
  // without the tool again.
  void endHold() {
    release();
    if (eventsHeld_) platform::releaseConsoleEvents();
    eventsHeld_ = false;
  }

 private:
  platform::LockHandle handle_ = nullptr;
  bool eventsHeld_ = false;
};

// While a -test is tried and told: Ctrl+C ends the test, not the process;
// a close, logoff or shutdown ends the test at once and the process once
// the run's output and event are written (as under a lock), without the
// DLLs' detach code (as after a test given up at its bound).
class TestInterruption {
 public:
  TestInterruption() : installed_(platform::holdConsoleEvents(platform::interruptNetworkCalls)) {}
  TestInterruption(const TestInterruption&) = delete;
  TestInterruption& operator=(const TestInterruption&) = delete;
  ~TestInterruption() {
    if (installed_) platform::releaseConsoleEvents();
  }

 private:
  bool installed_;
};

constexpr size_t kLockMessageUnits = 640;

// "Error: NAME exists but is not kuvoproxy's lock: WHAT; CONSEQUENCE\n".
void describeForeignLock(const char16_t* name, const platform::LockFinding& finding,
                         const char* consequence, char16_t* text) {
  TextBuilder line(text, kLockMessageUnits);
  line.appendAscii("Error: ");
  line.append(name);
  line.appendAscii(" exists but is not kuvoproxy's lock: ");
  if (finding.notAMutex) {
    line.appendAscii("an object of another kind");
  } else if (finding.owner[0] == u'\0') {
    line.appendAscii("a mutex whose owner cannot be read");
  } else {
    line.appendAscii("a mutex owned by ");
    line.append(finding.owner);
  }
  line.appendAscii("; ");
  line.appendAscii(consequence);
  line.appendAscii("\n");
}

// What taking one of the two locks came to: taken (perhaps abandoned by a
// run that ended holding it), or the message that says why not.
struct LockTaking {
  bool taken;
  bool abandoned;
  const char* failure;                  // the narrow message, or null ...
  char16_t foreign[kLockMessageUnits];  // ... or the one for a lock another account made
};

void takeLock(HeldLock& lock, const char16_t* name, unsigned timeoutMilliseconds,
              const char* timedOut, const char* failed, const char* consequence,
              LockTaking* taking) {
  platform::LockFinding finding = {};
  *taking = {};
  switch (lock.take(name, timeoutMilliseconds, &finding)) {
    case platform::LockResult::kTaken:
      taking->taken = true;
      break;
    case platform::LockResult::kAbandoned:
      taking->taken = taking->abandoned = true;
      break;
    case platform::LockResult::kTimedOut:
      taking->failure = timedOut;
      break;
    case platform::LockResult::kFailed:
      taking->failure = failed;
      break;
    case platform::LockResult::kForeign:
      describeForeignLock(name, finding, consequence, taking->foreign);
      break;
  }
}

// Prints why the lock was not had, on standard error.
void printLockFailure(const LockTaking& taking) {
  if (taking.foreign[0] != u'\0') {
    printTo(Stream::kErr, u"%s", taking.foreign);
  } else {
    printTo(Stream::kErr, taking.failure);
  }
}

constexpr const char* kForeignConfigLock =
    "Error: the configuration lock is not kuvoproxy's; nothing was stored\n";
constexpr const char* kAbandonedConfigLock =
    "Warning: the configuration lock was abandoned by a kuvoproxy run that ended while it held "
    "it; that run's store may not have finished or been put back";
constexpr const char* kAbandonedRestartLock =
    "Warning: the restart lock was abandoned by a kuvoproxy run that ended while it held it; "
    "that run's restart may not have finished";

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
int finishCheck(const ProxySettings& settings, StoreOutcome outcome, const Service& service,
                RunReport* report) {
  bool differs = outcome == StoreOutcome::kDiffers;
  if (settings.restart != 0) {
    const ServiceLoad load = lookAtServiceLoad(&service);
    report->looked = true;
    report->load = load;
    if (load != ServiceLoad::kRunsStoredConfig) {
      reportServiceLoad(load);
      differs = true;
    }
  }
  return differs ? kExitDiffers : kExitSuccess;
}

// The configuration for the event log, masked: view -json's line or
// {"Error":"..."}; with `before`, naming what changed only where it is hidden.
void describeConfig(const StoredConfig& config, char16_t* text,
                    const StoredConfig* before = nullptr) {
  TextBuilder line(text, kConfigJsonCapacity);
  formatConfigJson(config, true, line, before);
}

// {"Error":"MESSAGE"} for a configuration that could not be read at all.
void describeFailure(const char* message, char16_t* text) {
  StoredConfig config = {};
  config.failure = message;
  describeConfig(config, text);
}

// Restarts under the restart lock; `record` is what the store step found.
// `service` is the run's own, open since its check; it is closed before
// the restart opens the service for control.
int restart(const ProxySettings& settings, const StoreRecord& record, Service& service,
            AuditTrail& audit, RunReport* report) {
  const bool ifChanged = settings.ifChanged != 0 && (record.outcome == StoreOutcome::kStored ||
                                                     record.outcome == StoreOutcome::kUnchanged);
  if (ifChanged && record.outcome == StoreOutcome::kUnchanged) {
    report->load = lookAtServiceLoad(&service);
    report->looked = true;
    if (report->load == ServiceLoad::kRunsStoredConfig) return kExitSuccess;
    report->looked = false;  // what it found is changed by what follows
  }
  service.close();
  HeldLock lock;
  LockTaking taking = {};
  takeLock(lock, kRestartLockName, kRestartLockWaitMilliseconds,
           "Error: another kuvoproxy run is still restarting kuvoservice; it was not restarted\n",
           "Error: cannot take the restart lock; kuvoservice was not restarted\n",
           "kuvoservice was not restarted", &taking);
  if (!taking.taken) {
    printLockFailure(taking);
    if (taking.foreign[0] != u'\0') {
      audit.restartFailed(taking.foreign);
    } else {
      audit.restartFailed(taking.failure);
    }
    report->restartFailed = true;
    return kExitFailure;
  }
  const bool abandoned = taking.abandoned;
  // What the service starts with: the key as it is now, whichever run stored it.
  char16_t starts[kConfigJsonCapacity];
  {
    StoredConfig config = {};
    readStoredConfig(&config, true);
    describeConfig(config, starts);
  }
  // Another run may have restarted it while this one waited for the lock.
  if (ifChanged && lookAtServiceLoad() == ServiceLoad::kRunsStoredConfig) {
    lock.release();
    if (abandoned) audit.warning(kAbandonedRestartLock, starts);
    return kExitSuccess;
  }
  const unsigned messageBefore = errorMessageCount();
  const bool restarted = restartService();
  lock.release();
  if (abandoned) audit.warning(kAbandonedRestartLock, starts);
  report->restarted = restarted;
  report->restartFailed = !restarted;
  if (restarted) {
    audit.restarted(starts);
    return kExitSuccess;
  }
  // The restart's own message says in which state it left the service.
  audit.restartFailed(errorMessageCount() != messageBefore
                          ? errorMessageText(errorMessageCount() - 1)
                          : u"");
  return kExitFailure;
}

// What a storing run leaves in the event log once the configuration lock is
// released: a change, each warning printed on the way, a write that stopped.
void auditStore(const StoreRecord& record, unsigned parseMessages, unsigned parseMessagesEnd,
                AuditTrail& audit) {
  if (record.changed) audit.configChanged(record.before, record.now);
  for (unsigned i = parseMessages; i < parseMessagesEnd; ++i) {
    audit.warning(errorMessageText(i), record.now);
  }
  if (record.result.warning != nullptr) audit.warning(record.result.warning, record.now);
  if (record.result.failure == nullptr) return;
  if (!record.result.restoreFailed) {
    audit.storeFailed(record.result.failure, record.now);
    return;
  }
  // Both messages, in one event.
  char16_t failure[256];
  widenFirstLine(record.result.failure, failure, 256);
  char16_t buffer[512];
  TextBuilder message(buffer, sizeof buffer / sizeof buffer[0]);
  message.append(failure);
  message.appendAscii("; ");
  message.appendAscii(kRestoreFailedNote);
  audit.storeFailed(message.text(), record.now);
}

// What one run shares from its first step to its last: what was asked,
// the service's handle, the warnings the parse printed (`parseMessages` to
// `parseMessagesEnd`), the event log it writes to, and what it found.
struct RunSteps {
  const ProxySettings& settings;
  Service& service;
  unsigned parseMessages;
  unsigned parseMessagesEnd;
  AuditTrail& audit;
  RunReport* report;
  const LockedStep* step;

  // The run asks for a write (not view, nor -check), which a refusal logs.
  bool storing() const {
    ConfigWrite write = {};
    return settings.check == 0 && settings.type != kProxyTypeView &&
           planConfigWrite(settings, &write);
  }
};

// Event 300 for a store that never began: `failure` the message, with the
// configuration that stays stored.
void logRefusedStore(RunSteps& run, const char16_t* failure) {
  char16_t stored[kConfigJsonCapacity];
  StoredConfig now = {};
  readStoredConfig(&now, true);
  describeConfig(now, stored);
  run.audit.storeFailed(failure, stored);
}

// Try: a configuration that does not reach -test's URL is never stored.
// Outside both locks, before anything else; false when not reached (told).
bool reachesAskedConfiguration(RunSteps& run) {
  const ProxySettings& settings = run.settings;
  if (settings.testUrl[0] == u'\0' || settings.type == kProxyTypeView) return true;
  const ReachConfig config = {settings.type, settings.proxyUrl, settings.proxyBypass,
                              settings.autoscript};
  const TestInterruption interruption;
  ReachResult reach = {};
  testReach(config, settings.testUrl, &reach);
  if (reach.reached) return true;
  run.report->notReached = true;
  if (run.storing()) logRefusedStore(run, reach.line);  // the refused change
  return false;
}

// Under the configuration lock: the interface's step around the store step.
void storeWithStep(RunSteps& run) {
  StoreRecord& record = run.report->record;
  const LockedStep* step = run.step;
  if (step == nullptr) {
    storeOrCompare(run.settings, &record, &run.service);
    return;
  }
  static ProxySettings settings;
  settings = run.settings;
  if (step->prepare != nullptr) {
    static OwnedValues stored;
    stored = {};
    const bool read = step->readsStored && readOwnedValues(&stored);
    if (!step->prepare(&settings, read ? &stored : nullptr)) {
      run.report->refused = true;
      return;
    }
  }
  if (step->after != nullptr) *step->after = {};
  storeOrCompare(settings, &record, &run.service, step->after, &run.report->afterRead);
}

// Take the configuration lock, store (or show, or compare), let it go and
// log what the store did. False when the lock could not be had (told, and
// for a store, logged).
bool storeUnderLock(RunSteps& run) {
  StoreRecord& record = run.report->record;
  HeldLock lock;
  LockTaking taking = {};
  // A run that stores nothing (view, -check) says what it could not do.
  const bool asksToStore = run.settings.check == 0 && run.settings.type != kProxyTypeView;
  takeLock(lock, kConfigLockName, kConfigLockWaitMilliseconds,
           "Error: another kuvoproxy run is still in progress\n",
           "Error: cannot take the configuration lock\n",
           asksToStore ? "nothing was stored" : "the configuration was not read", &taking);
  if (taking.taken) storeWithStep(run);
  lock.release();
  if (!taking.taken) {
    printLockFailure(taking);
    if (run.storing() && taking.foreign[0] != u'\0') {
      describeFailure(kForeignConfigLock, record.now);
      run.audit.storeFailed(taking.foreign, record.now);
    } else if (run.storing()) {
      describeFailure(taking.failure, record.now);
      run.audit.storeFailed(taking.failure, record.now);
    }
    return false;
  }
  // The run that left the lock ended before it could finish or put back its
  // store: the key may hold part of it, which only this event tells.
  if (taking.abandoned) {
    if (record.now[0] == u'\0') {  // -check: nothing was described
      StoredConfig config = {};
      readStoredConfig(&config, true);
      describeConfig(config, record.now);
    }
    run.audit.warning(kAbandonedConfigLock, record.now);
  }
  if (run.report->refused) return false;  // nothing compared, written or logged
  if (record.storing) auditStore(record, run.parseMessages, run.parseMessagesEnd, run.audit);
  lock.endHold();
  return true;
}

// view -test: the stored configuration, as view printed it, is tried; one
// that does not reach the URL is not restarted into. False when not (told).
bool reachesStoredConfiguration(const RunSteps& run) {
  const StoreRecord& record = run.report->record;
  if (run.settings.testUrl[0] == u'\0' || run.settings.type != kProxyTypeView) return true;
  if (record.shown.failure != nullptr) return false;
  if (record.shown.type == kProxyTypeNone) {
    printTo(Stream::kErr, kNoneCannotBeTried);
    return false;
  }
  const ReachConfig config = {record.shown.type, record.shown.proxyUrl,
                              record.shown.hasProxyBypass ? record.shown.proxyBypass : u"",
                              record.shown.hasAutoscript ? record.shown.autoscript : u""};
  const TestInterruption interruption;
  ReachResult reach = {};
  testReach(config, run.settings.testUrl, &reach);
  if (reach.reached) return true;
  run.report->notReached = true;
  return false;
}

// Tell -check's verdict, or restart when asked and the store allows it.
int checkOrRestart(RunSteps& run) {
  const StoreRecord& record = run.report->record;
  switch (record.outcome) {
    case StoreOutcome::kShown:
    case StoreOutcome::kStored:
    case StoreOutcome::kUnchanged:
      break;
    case StoreOutcome::kMatches:
    case StoreOutcome::kDiffers:
      return finishCheck(run.settings, record.outcome, run.service, run.report);
    case StoreOutcome::kFailed:
      return kExitFailure;
  }
  if (run.settings.restart == 0) return kExitSuccess;
  // A store that did not finish as asked, whichever message told it,
  // restarts nothing when the interface asks so.
  if (run.settings.keepServiceOnFailedStore != 0 &&
      (record.result.failure != nullptr || record.result.warning != nullptr)) {
    return kExitFailure;
  }
  return restart(run.settings, record, run.service, run.audit, run.report);
}

// One run's steps: try the asked configuration, store it under the
// configuration lock, try the stored one (view -test), then -check's
// verdict or the restart under the restart lock. -ifchanged skips only the
// steps whose result is in place already: the write when the key holds what
// is asked, the restart when the service runs what the key holds.
int storeAndRestart(RunSteps& run) {
  if (!reachesAskedConfiguration(run)) return kExitFailure;
  if (!storeUnderLock(run)) return kExitFailure;
  if (!reachesStoredConfiguration(run)) return kExitFailure;
  return checkOrRestart(run);
}

}  // namespace

namespace {

// view: the key as one reading finds it, printed and described.
StoreOutcome showStored(const ProxySettings& settings, StoreRecord* record) {
  StoredConfig config = {};
  readStoredConfig(&config);
  if (settings.json != 0) {
    printStoredConfigJson(config);
  } else {
    printStoredConfig(config);
  }
  describeConfig(config, record->now);
  record->shown = config;
  return StoreOutcome::kShown;
}

// -check: one reading of the values the write touches, compared with it
// (and with `owned`, the owned values through the same reading).
StoreOutcome compareStored(const ConfigWrite& write, StoreRecord* record, OwnedValues* owned,
                           bool* ownedRead) {
  TouchedValues stored = {};
  if (!readTouchedValues(write, &stored, nullptr, nullptr, nullptr, owned)) {
    printTo(Stream::kErr, "Error: Count not find proxy information in registry\n");
    return StoreOutcome::kFailed;
  }
  if (ownedRead != nullptr) *ownedRead = owned != nullptr;
  record->differing = differingTouchedValues(write, stored);
  return compareTouchedValues(write, stored, true) == Comparison::kMatches ? StoreOutcome::kMatches
                                                                          : StoreOutcome::kDiffers;
}

// What one reading of the key before a write finds: the values it touches,
// what view shows and the owned state.
struct KeyReading {
  TouchedValues values;
  StoredConfig config;
  OwnedState owned;
  bool readable;
  bool ownedRead;
};

void readKey(const ConfigWrite& write, KeyReading* reading, OwnedValues* ownedValues) {
  reading->readable = readTouchedValues(write, &reading->values, &reading->config,
                                        &reading->owned, &reading->ownedRead, ownedValues);
}

// A store: the reading before it describes the key, tells -ifchanged that
// nothing is to do, and is what an error puts back; the reading after it
// tells what the write changed, for the event and the record of the store.
// With `owned`, the owned values as the step leaves the key come from the
// same readings: the one before, when nothing is written.
StoreOutcome storeConfig(const ProxySettings& settings, const ConfigWrite& write,
                         StoreRecord* record, const Service* service, OwnedValues* owned,
                         bool* ownedRead) {
  record->storing = true;
  static KeyReading before;
  before = {};
  readKey(write, &before, owned);
  describeConfig(before.config, record->now);
  if (before.readable) record->differing = differingTouchedValues(write, before.values);
  if (settings.ifChanged != 0 && before.readable &&
      compareTouchedValues(write, before.values, false) == Comparison::kMatches) {
    printOut("Proxy configuration unchanged\n");
    if (before.ownedRead) settleLastStore(before.owned);
    if (ownedRead != nullptr) *ownedRead = owned != nullptr;
    return StoreOutcome::kUnchanged;
  }
  record->result = applyConfigWrite(write, before.readable ? &before.values : nullptr);
  if (record->result.failure != nullptr && !before.readable) {
    return StoreOutcome::kStored;  // nothing could be opened: nothing changed
  }
  static KeyReading after;
  after = {};
  if (owned != nullptr) *owned = {};
  readKey(write, &after, owned);
  if (ownedRead != nullptr) *ownedRead = owned != nullptr && after.readable;
  const bool compared = before.readable && after.readable;
  record->changed = compared && !sameTouchedValues(before.values, after.values);
  record->changedValues = compared ? changedTouchedValues(before.values, after.values) : 0;
  // What the tool wrote, for the look at what the service runs; nothing for a
  // mix that could not be put back.
  if (!record->result.restoreFailed && after.readable && after.ownedRead) {
    if (record->changed) {
      recordLastStore(after.owned, runningServiceProcess(service));
    } else {
      settleLastStore(after.owned);
    }
  }
  if (record->changed) memcpy(record->before, record->now, sizeof record->before);
  describeConfig(after.config, record->now, record->changed ? &before.config : nullptr);
  return StoreOutcome::kStored;
}

}  // namespace

StoreOutcome storeOrCompare(const ProxySettings& settings, StoreRecord* record,
                            const Service* service, OwnedValues* after, bool* afterRead) {
  record->outcome = StoreOutcome::kShown;
  if (settings.type == kProxyTypeView) return record->outcome = showStored(settings, record);
  ConfigWrite write = {};
  if (!planConfigWrite(settings, &write)) {
    printTo(Stream::kErr, "Invalid proxy type to set\n");
    return record->outcome;
  }
  record->outcome = settings.check != 0
                        ? compareStored(write, record, after, afterRead)
                        : storeConfig(settings, write, record, service, after, afterRead);
  return record->outcome;
}

int runSettings(const ProxySettings& settings, const char16_t* via, unsigned messagesBefore,
                unsigned parseMessagesEnd, RunReport* report, const LockedStep* step) {
  const unsigned writeFailuresBefore = outputFailureCount();
  // The run's handle to the service: its check, and the look at what it
  // runs that -r -check and -r -ifchanged make.
  Service service;
  const bool looks = settings.restart != 0 && (settings.check != 0 || settings.ifChanged != 0);
  if (!serviceInstalled(&service, looks)) {
    printTo(Stream::kErr, "QEZ HRN is not installed\n");
    report->notInstalled = true;
    return kExitRefused;
  }

  // What the run prints is kept until its end: written after the locks are
  // released (a console that does not read holds up no other run) and after
  // every event of the run (a reader that does not read holds back no
  // event, and no store or restart waits for the console).
  holdOutput();
  AuditTrail audit(via);
  RunSteps run = {settings, service, messagesBefore, parseMessagesEnd, audit, report, step};
  const int status = storeAndRestart(run);
  releaseOutput();
  // A close or a shutdown held during the run ends the process here, once
  // what the run prints is written too.
  platform::finishConsoleEvents();
  // Every message on standard error is an error or a warning, the parse's
  // and the browser import's included, and output that did not arrive is a
  // failure too: 1 then wins over 0 and over -check's 2.
  if (errorMessageCount() != messagesBefore || outputFailureCount() != writeFailuresBefore) {
    return kExitFailure;
  }
  return status;
}

int runProgram(int argc, const char16_t* const* argv) {
  const unsigned messagesBefore = errorMessageCount();
  const unsigned writeFailuresBefore = outputFailureCount();

  platform::resetConsoleEnd();
  silenceOutput(false);
  DscOperation operation = DscOperation::kGet;
  if (isDscCommand(argc, argv, &operation)) return runDscOperation(operation);
  ProxySettings settings = {};
  if (!parseCommandLine(argc, argv, settings)) return kExitRefused;
  // Help asked for and printed: that is all, and nothing of the machine counts.
  if (settings.help != 0) {
    return outputFailureCount() != writeFailuresBefore ? kExitFailure : kExitSuccess;
  }
  // Whatever the parse printed and went on from is a warning.
  const unsigned parseMessagesEnd = errorMessageCount();
  static RunReport report;
  report = {};
  const int status = runSettings(settings, kInterfaceCommandLine, messagesBefore,
                                 parseMessagesEnd, &report);
  return outputFailureCount() != writeFailuresBefore ? kExitFailure : status;
}

}  // namespace kuvo
