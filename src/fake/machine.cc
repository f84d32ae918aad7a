// The in-memory machine as a whole: its reset, the simulated clock that
// moves only when the tool sleeps, and the account that runs the tool.
#include "fake/machine.h"

#include <string.h>

#include "base/text.h"
#include "fake/machine_state.h"
#include "fake/network.h"
#include "platform/platform.h"

namespace kuvo {
namespace fake {
namespace {

// Simulated time, advanced by sleepMilliseconds alone, so a run takes no real time and repeats
// exactly. `stamps` counts wall clock readings so that two of them without a sleep in between
// still differ.
struct Clock {
  uint64_t now;
  uint64_t stamps;  // wall clock readings so far
  int sleeps;
};

struct Identity {
  bool localSystem;
  bool accountNamed;
  bool tokenReadable;
  char16_t accountName[platform::kAccountNameUnits];
};

Clock clock;
Identity identity;
int invalidUses;

// S-1-5-21-1-2-3-1001: revision, count, authority (big-endian), then the
// subauthorities (little-endian).
constexpr unsigned char kAccountSid[kAccountSidBytes] = {
    1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0};

}  // namespace

uint64_t clockNow() { return clock.now; }
// One simulated millisecond is 10000 FILETIME units of 100 ns. The first reading at clock 0 gives
// kBootFileTime + 1, and a third one at 5 ms gives kBootFileTime + 50003.
uint64_t wallClock() { return kBootFileTime + clock.now * 10000 + ++clock.stamps; }

bool sameText(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  for (; a[i] != u'\0' && a[i] == b[i]; ++i) {
  }
  // The loop stopped at a difference or at the end of `a`: for "ab" and "abc" this compares the
  // terminator with 'c' and gives false.
  return a[i] == b[i];
}

void noteInvalidHandleUse() { ++invalidUses; }

void reset() {
  resetNetwork();
  clock = {};
  invalidUses = 0;
  resetRegistry();
  resetServiceManager();
  resetLocks();
  resetConsole();
  resetEventLog();
  resetBrowser();
  memset(&identity, 0, sizeof identity);
  // This must follow the memset, which would wipe the account again.
  setAccount(u"MACHINE\\admin", true);
}

int invalidHandleUses() { return invalidUses; }
uint64_t now() { return clock.now; }
int sleepCount() { return clock.sleeps; }

void setLocalSystem(bool localSystem) { identity.localSystem = localSystem; }
void setAccount(const char16_t* name, bool tokenReadable) {
  identity.accountNamed = name != nullptr;
  identity.tokenReadable = tokenReadable;
  boundedCopy(identity.accountName, platform::kAccountNameUnits, name == nullptr ? u"" : name);
}

}  // namespace fake

namespace platform {

uint64_t monotonicMilliseconds() { return fake::clock.now; }
uint64_t systemFileTime() { return fake::wallClock(); }

void sleepMilliseconds(unsigned milliseconds) {
  ++fake::clock.sleeps;
  // The clock moves before the due work runs, because each part compares its times with the new
  // value. One long sleep is a single jump: an event due at 10 is delivered at 100 when the sleep
  // goes from 0 to 100.
  fake::clock.now += milliseconds;
  fake::runDueServiceWrites();
  fake::runDueOutsideWrites();
  fake::deliverDueConsoleEvents();
}

bool runsAsLocalSystem() { return fake::identity.localSystem; }

void queryProcessAccount(ProcessAccount* account) {
  account->sidSize = 0;
  account->name[0] = u'\0';
  // Without a readable token the name stays empty too, even if one was set.
  if (!fake::identity.tokenReadable) return;
  memcpy(account->sid, fake::kAccountSid, sizeof fake::kAccountSid);
  account->sidSize = sizeof fake::kAccountSid;
  if (fake::identity.accountNamed) {
    boundedCopy(account->name, kAccountNameUnits, fake::identity.accountName);
  }
}

}  // namespace platform
}  // namespace kuvo
