// The in-memory machine's two machine-wide locks, the configuration lock and
// the restart lock, which another run may hold for a while (and, holding the
// restart lock, restart the service before it lets go).
#include <string.h>

#include "fake/machine.h"
#include "fake/machine_state.h"
#include "platform/platform.h"

namespace kuvo {
namespace fake {
namespace {

struct Lock {
  const char16_t* name;
  bool held;
  bool fails;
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
                           LockHandle* handle) {
  fake::Lock* lock = nullptr;
  for (fake::Lock* candidate : {&locks.config, &locks.restart}) {
    if (fake::sameText(name, candidate->name)) lock = candidate;
  }
  if (lock == nullptr) return LockResult::kFailed;
  lock->timeout = timeoutMilliseconds;
  if (lock->fails) return LockResult::kFailed;
  if (lock->busyFor > timeoutMilliseconds) {
    sleepMilliseconds(timeoutMilliseconds);
    return LockResult::kTimedOut;
  }
  if (lock->busyFor > 0) sleepMilliseconds(lock->busyFor);
  if (lock->busyFor > 0 && lock->restartsService) {
    fake::setServiceState(kServiceStopped);
    fake::setServiceState(kServiceRunning);
  }
  lock->busyFor = 0;
  lock->held = true;
  ++lock->takes;
  if (locks.config.held && locks.restart.held) ++locks.bothHeld;
  *handle = lock;
  return LockResult::kTaken;
}

// cppcheck-suppress constParameter
void releaseMachineLock(LockHandle handle) {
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
