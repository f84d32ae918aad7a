// What the parts of the in-memory machine share: the simulated clock and the
// wall clock it drives, the errors they answer with, and the few calls one
// part makes into another. For src/fake/*.cc alone; tests use fake/machine.h
// and fake/network.h.
#ifndef KUVOPROXY_FAKE_MACHINE_STATE_H_
#define KUVOPROXY_FAKE_MACHINE_STATE_H_

#include <stddef.h>
#include <stdint.h>

namespace kuvo {
namespace fake {

constexpr long kErrorFileNotFound = 2;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorWriteFault = 29;
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorMoreData = 234;
constexpr long kErrorServiceDisabled = 1058;
constexpr long kErrorServiceDoesNotExist = 1060;

// ---- The clock (machine.cc): milliseconds since reset(); it moves only when
// the tool sleeps, and then every part does what was due by then.
uint64_t clockNow();
// The wall clock now, a FILETIME: each reading is later than the one before.
uint64_t wallClock();
// The wall clock when the simulated clock stood at 0.
constexpr uint64_t kBootFileTime = 134000000000000000ull;

// The SID of the account that runs the tool, which events carry.
constexpr size_t kAccountSidBytes = 28;

bool sameText(const char16_t* a, const char16_t* b);

// A handle passed that was never opened or is closed already (machine.cc).
void noteInvalidHandleUse();

// Each part's reset, which reset() calls (and resetNetwork() of
// fake/network.h).
void resetRegistry();
void resetServiceManager();
void resetLocks();
void resetConsole();
void resetEventLog();
void resetBrowser();

// ---- Calls between the parts

// A REG_SZ value that someone sets in the configuration key once the clock
// reaches `at`.
struct TimedWrite {
  uint64_t at;
  char16_t name[64];
  char16_t text[64];
  bool pending;
};
// registry.cc: true, and no longer pending, when its time has come.
bool takeIfDue(TimedWrite& write);
// registry.cc: sets it as any writer would; the key's write time moves when
// the bytes change.
void storeText(const TimedWrite& write);
// registry.cc: another party's write, once its time has come.
void runDueOutsideWrites();
// service_manager.cc: the service's own write, once its time has come.
void runDueServiceWrites();
// console.cc: the control events whose time has come.
void deliverDueConsoleEvents();
// locks.cc: whether the configuration lock and the restart lock are held,
// and a registry open or a service request made without its lock.
bool configLockHeld();
bool restartLockHeld();
void noteCallWithoutLock();

}  // namespace fake
}  // namespace kuvo

#endif  // KUVOPROXY_FAKE_MACHINE_STATE_H_
