// The in-memory machine's two machine-wide locks, the configuration lock and
// the restart lock, which another run may hold for a while (and, holding the
// restart lock, restart the service before it lets go).
#include <string.h>

#include "base/text.h"
#include "fake/machine.h"
#include "fake/machine_state.h"
#include "platform/platform.h"

namespace kuvo {
namespace fake {
namespace {

// One simulated lock: what a test arranged for it and what takes of it recorded. Its address
// serves as the handle given out.
struct Lock {
  const char16_t* name;
  bool held;
  bool fails;
  bool abandoned;  // the next take finds it abandoned
  bool foreign;    // another account's object stands under the name
  platform::LockFinding finding;
  unsigned busyFor;
  unsigned timeout;
  int takes;
  bool restartsService;  // the other run restarts the service before it lets go
};

struct Locks {
  Lock config;
  Lock restart;
  int bothHeld;
  int callsWithoutLock;
};

Locks locks;

}  // namespace

void resetLocks() {
  // This clears the names too, and takeMachineLock finds a lock by its name, so both are set again
  // afterwards.
  memset(&locks, 0, sizeof locks);
  locks.config.name = u"Global\\KUVOProxyConfig";
  locks.restart.name = u"Global\\KUVOProxyRestart";
}

bool configLockHeld() { return locks.config.held; }
bool restartLockHeld() { return locks.restart.held; }
void noteCallWithoutLock() { ++locks.callsWithoutLock; }

void holdLockElsewhere(unsigned milliseconds) { locks.config.busyFor = milliseconds; }
void holdRestartLockElsewhere(unsigned milliseconds, bool restartsService) {
  locks.restart.busyFor = milliseconds;
  locks.restart.restartsService = restartsService;
}
void failLock(bool fail) { locks.config.fails = fail; }
void abandonLock(bool restartLock) { (restartLock ? locks.restart : locks.config).abandoned = true; }
// The lock stays foreign until resetLocks, and each take meanwhile hands out this finding. An
// owner that cannot be read is kept as empty text.
void squatLock(bool restartLock, bool notAMutex, const char16_t* owner) {
  Lock& lock = restartLock ? locks.restart : locks.config;
  lock.foreign = true;
  lock.finding.notAMutex = notAMutex;
  boundedCopy(lock.finding.owner, platform::kAccountNameUnits, owner == nullptr ? u"" : owner);
}
void failRestartLock(bool fail) { locks.restart.fails = fail; }
bool lockHeld() { return locks.config.held || locks.restart.held; }
unsigned lastLockTimeout() { return locks.config.timeout; }
unsigned lastRestartLockTimeout() { return locks.restart.timeout; }
int callsWithoutLock() { return locks.callsWithoutLock; }
int lockTakeCount() { return locks.config.takes; }
int restartLockTakeCount() { return locks.restart.takes; }
int bothLocksHeldCount() { return locks.bothHeld; }

}  // namespace fake

namespace platform {

using fake::locks;

LockResult takeMachineLock(const char16_t* name, unsigned timeoutMilliseconds,
                           LockHandle* handle, LockFinding* finding) {
  fake::Lock* lock = nullptr;
  for (fake::Lock* candidate : {&locks.config, &locks.restart}) {
    if (fake::sameText(name, candidate->name)) lock = candidate;
  }
  if (lock == nullptr) return LockResult::kFailed;
  // Recorded before the outcome is decided, so a test can read the timeout asked for even when the
  // take fails.
  lock->timeout = timeoutMilliseconds;
  if (lock->fails) return LockResult::kFailed;
  if (lock->foreign) {
    *finding = lock->finding;
    return LockResult::kForeign;
  }
  // With busyFor 500, a timeout of 200 sleeps 200 and gives up; a timeout of 500 waits the full
  // 500 and gets the lock.
  if (lock->busyFor > timeoutMilliseconds) {
    sleepMilliseconds(timeoutMilliseconds);
    return LockResult::kTimedOut;
  }
  // The sleep delivers due console events while `held` is still false, so a process that ends
  // during this wait does not count as holding this lock.
  if (lock->busyFor > 0) sleepMilliseconds(lock->busyFor);
  // The restart happens after the wait and before the take returns, so the caller finds it already
  // done once it has the lock.
  if (lock->busyFor > 0 && lock->restartsService) {
    fake::setServiceState(kServiceStopped);
    fake::setServiceState(kServiceRunning);
  }
  lock->busyFor = 0;
  lock->held = true;
  ++lock->takes;
  // Checked after `held` is set, so the take that completes the pair counts, whichever lock came
  // first.
  if (locks.config.held && locks.restart.held) ++locks.bothHeld;
  *handle = lock;
  // An abandoned lock is taken all the same: it is held and its handle must be released. Clearing
  // the flag makes one take report it, not the later ones.
  if (lock->abandoned) {
    lock->abandoned = false;
    return LockResult::kAbandoned;
  }
  return LockResult::kTaken;
}

// cppcheck-suppress constParameter
void releaseMachineLock(LockHandle handle) {
  // The handle is only compared with the two addresses, never followed. A second release finds
  // `held` false and is counted as an invalid use.
  for (fake::Lock* lock : {&locks.config, &locks.restart}) {
    if (handle == lock && lock->held) {
      lock->held = false;
      return;
    }
  }
  fake::noteInvalidHandleUse();
}

}  // namespace platform
}  // namespace kuvo
