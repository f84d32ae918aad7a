// The in-memory machine's console: the two streams as captured text, writes
// that fail, and control events that arrive at a time on the clock and that
// a handler takes or holds back.
#include <string.h>

#include "fake/machine.h"
#include "fake/machine_state.h"
#include "platform/platform.h"

namespace kuvo {
namespace fake {
namespace {

constexpr size_t kStreamUnits = 1 << 15;
constexpr size_t kMaxConsoleEvents = 4;

struct ConsoleEvent {
  uint64_t at;
  uint32_t event;
  bool delivered;
};

struct Console {
  char16_t out[kStreamUnits];
  size_t outLength;
  char16_t err[kStreamUnits];
  size_t errLength;
  bool outFails;
  bool errFails;
  int writesUnderLock;
  ConsoleEvent events[kMaxConsoleEvents];
  size_t eventCount;
  void (*onHeldEvent)();
  bool holding;
  bool serviceStation;  // the window station is not visible
  int passedOn;         // events the handler left to the default handler
  bool endedByEvent;
  // A close, logoff or shutdown was held: the process ends when the hold is
  // over, or at this time on the clock at the latest (the first one's).
  // cppcheck-suppress unusedStructMember
  uint64_t endAt;
  // cppcheck-suppress unusedStructMember
  bool endPending;
  bool endedDuringHold;  // that time came while a lock was still held
  size_t eventsWhenEnded;  // the events written by then
  char input[80 * 1024];
  size_t inputLength;
  bool inputFails;
  bool stalled;            // a reader that does not read: the first write never returns
  bool stalledWrite;       // ... and it was made
  size_t eventsBeforeStall;  // the events written by then
  bool inputStaysOpen;
  bool readBlockedForever;
  // cppcheck-suppress unusedStructMember
  bool inputReadOutstanding;
};

Console console;

}  // namespace

void resetConsole() { memset(&console, 0, sizeof console); }

void deliverDueConsoleEvents() {
  const uint64_t clock = clockNow();
  for (size_t i = 0; i < console.eventCount; ++i) {
    ConsoleEvent& due = console.events[i];
    if (due.delivered || due.at > clock) continue;
    due.delivered = true;
    const platform::HeldEvent held =
        console.holding ? platform::heldEventOf(due.event, console.serviceStation)
                        : platform::HeldEvent::kPassedOn;
    if (held == platform::HeldEvent::kPassedOn) {
      ++console.passedOn;
      // The default handler of a service's process lets it run on at a
      // logoff; every other default ends the process.
      if (!(console.serviceStation && due.event == platform::kCtrlLogoffEvent)) {
        console.endedByEvent = true;
      }
      continue;
    }
    if (console.onHeldEvent != nullptr) console.onHeldEvent();
    if (held == platform::HeldEvent::kEnd && !console.endPending) {
      console.endPending = true;
      console.endAt = clock + platform::kConsoleEndHoldMilliseconds;
    }
  }
  if (console.endPending && clock >= console.endAt && !console.endedByEvent) {
    console.endedByEvent = true;
    console.endedDuringHold = lockHeld();
    console.eventsWhenEnded = eventCount();
  }
}

void sendConsoleEventAt(uint64_t atMilliseconds, uint32_t event) {
  if (console.eventCount == kMaxConsoleEvents) return;
  console.events[console.eventCount++] = {atMilliseconds, event, false};
}
bool endedByConsoleEvent() { return console.endedByEvent; }
bool endedDuringHold() { return console.endedDuringHold; }
size_t eventsWhenEnded() { return console.eventsWhenEnded; }
bool consoleHandlerInstalled() { return console.holding; }
void runInServiceStation() { console.serviceStation = true; }
int consoleEventsPassedOn() { return console.passedOn; }
int writesUnderLockCount() { return console.writesUnderLock; }

void setStandardInput(std::string_view bytes) {
  console.inputLength = bytes.size() < sizeof console.input ? bytes.size() : sizeof console.input;
  memcpy(console.input, bytes.data(), console.inputLength);
}
void failStandardInput() { console.inputFails = true; }
void keepStandardInputOpen() { console.inputStaysOpen = true; }
void stallWrites() { console.stalled = true; }
bool aWriteStalled() { return console.stalledWrite; }
size_t eventsBeforeStall() { return console.eventsBeforeStall; }
bool readWaitedForever() { return console.readBlockedForever; }

std::u16string_view output() { return {console.out, console.outLength}; }
std::u16string_view errors() { return {console.err, console.errLength}; }
void failWrites(platform::Stream stream) {
  (stream == platform::Stream::kOut ? console.outFails : console.errFails) = true;
}

}  // namespace fake

namespace platform {

using fake::console;

bool holdConsoleEvents(void (*onEvent)()) {
  if (console.holding) return true;  // an end's hold, still on
  console.holding = true;
  console.onHeldEvent = onEvent;
  return true;
}

// Once an end came the hold stays on until the run's end
// (finishConsoleEvents), as the Windows body keeps the end's handler waiting.
void releaseConsoleEvents() {
  if (console.endPending) return;
  finishConsoleEvents();
}

void finishConsoleEvents() {
  if (!console.holding) return;
  console.holding = false;
  console.onHeldEvent = nullptr;
  if (console.endPending && !console.endedByEvent) {  // the hold is over
    console.endedByEvent = true;
    console.eventsWhenEnded = fake::eventCount();
  }
}

bool consoleEndDeadline(uint64_t* deadline) {
  if (!console.endPending) return false;
  *deadline = console.endAt;
  return true;
}

void resetConsoleEnd() {
  console.endPending = false;
  console.endAt = 0;
}

bool readStandardInput(char* buffer, size_t capacity, size_t* length,
                       unsigned waitMilliseconds, bool* tooLong) {
  *length = 0;
  if (console.inputFails) return false;
  if (console.inputLength > capacity) {
    if (tooLong != nullptr) *tooLong = true;
    return false;
  }
  if (console.inputStaysOpen) {
    // What the writer wrote arrives; its end never does.
    if (waitMilliseconds == kWaitForEnd) {
      console.readBlockedForever = true;
      return false;
    }
    sleepMilliseconds(waitMilliseconds);
    console.inputReadOutstanding = true;
  }
  memcpy(buffer, console.input, console.inputLength);
  *length = console.inputLength;
  return true;
}

bool standardInputReadOutstanding() { return console.inputReadOutstanding; }

bool writeText(Stream stream, const char16_t* text, size_t length) {
  if (length == 0) return true;
  // The process has ended: nothing it writes arrives.
  if (console.endedByEvent) return true;
  if (console.stalled) {
    // The write would never come back: nothing after it happens.
    if (!console.stalledWrite) console.eventsBeforeStall = fake::eventCount();
    console.stalledWrite = true;
    return true;
  }
  if (fake::lockHeld()) ++console.writesUnderLock;
  if (stream == Stream::kOut ? console.outFails : console.errFails) return false;
  char16_t* buffer = stream == Stream::kOut ? console.out : console.err;
  size_t& used = stream == Stream::kOut ? console.outLength : console.errLength;
  for (size_t i = 0; i < length && used < fake::kStreamUnits; ++i) buffer[used++] = text[i];
  return true;
}

}  // namespace platform
}  // namespace kuvo
