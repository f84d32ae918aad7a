// The in-memory machine's event log: the events written, in order, with
// their strings, and a log that refuses every event.
#include <string.h>

#include "base/text.h"
#include "fake/machine.h"
#include "fake/machine_state.h"
#include "platform/platform.h"

namespace kuvo {
namespace fake {
namespace {

struct EventLog {
  Event events[kMaxEvents];
  size_t count;
  int calls;
  bool fails;
};

EventLog eventLog;

}  // namespace

void resetEventLog() { memset(&eventLog, 0, sizeof eventLog); }

size_t eventCount() { return eventLog.count; }
const Event& event(size_t index) { return eventLog.events[index]; }
void failEvents(bool fail) { eventLog.fails = fail; }
int eventCalls() { return eventLog.calls; }

}  // namespace fake

namespace platform {

bool reportEvent(uint16_t type, uint32_t eventId, const void* sid, const char16_t* const* strings,
                 uint16_t count) {
  fake::EventLog& log = fake::eventLog;
  ++log.calls;
  if (log.fails || log.count == fake::kMaxEvents) return false;
  fake::Event& event = log.events[log.count++];
  event.type = type;
  event.id = eventId;
  event.sidGiven = sid != nullptr;
  if (sid != nullptr) memcpy(event.sid, sid, fake::kAccountSidBytes);
  event.count = count;
  for (uint16_t i = 0; i < count && i < fake::kMaxEventStrings; ++i) {
    boundedCopy(event.strings[i], 8192, strings[i]);
  }
  return true;
}

}  // namespace platform
}  // namespace kuvo
