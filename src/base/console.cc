/*
 * Sends each message down one path: a print call opens the message with noteStream, then passes
 * its pieces to writeCounted, which records standard-error text and hands the piece to emit. There
 * it is dropped, appended to the stream's held buffer or written at once, depending on the
 * silenced and holding flags. The flags, buffers and counters are file-wide, so a hold or a
 * silence affects every later print call. printLine stands apart: it goes straight to the platform
 * and shares only the failure count.
 */
#include "base/console.h"

#include <string.h>

#include "base/text.h"

namespace kuvo {
namespace {

unsigned errorMessages = 0;
unsigned outputFailures = 0;

// Enough for the most a held run prints: five lines of -check, each with
// two 259-unit texts escaped.
constexpr size_t kHeldUnits = 1 << 15;

struct HeldStream {
  char16_t text[kHeldUnits];
  size_t length;
};

bool holding = false;
bool silenced = false;
HeldStream held[2];

// The last few messages printed on standard error, each cut to fit.
constexpr unsigned kKeptMessages = 4;
constexpr size_t kMessageUnits = 512;
struct KeptMessage {
  char16_t text[kMessageUnits];
  size_t length;
};
KeptMessage keptMessages[kKeptMessages];

// The slots form a ring. errorMessages already counts the current message, hence the minus one:
// the fifth message has index 4 and reuses slot 0. At least one message must have been noted.
KeptMessage& currentMessage() { return keptMessages[(errorMessages - 1) % kKeptMessages]; }

void keepMessageText(const char16_t* text, size_t length) {
  if (errorMessages == 0) return;
  KeptMessage& message = currentMessage();
  // One message arrives in several pieces, so each is appended. One unit stays free for the
  // terminator, which leaves 511 for text.
  for (size_t i = 0; i < length && message.length + 1 < kMessageUnits; ++i) {
    message.text[message.length++] = text[i];
  }
  message.text[message.length] = u'\0';
}

HeldStream& heldFor(Stream stream) { return held[stream == Stream::kOut ? 0 : 1]; }

// Writes, or keeps while output is held; drops it while silenced.
void emit(Stream stream, const char16_t* text, size_t length) {
  // Tested before the hold, so silenced text never takes up room in the held buffer.
  if (silenced) return;
  if (holding) {
    HeldStream& kept = heldFor(stream);
    // Compared with the room left, so that no sum can overflow. A piece that does not fit is
    // dropped whole, yet a shorter later one may still be kept.
    if (length > kHeldUnits - kept.length) {
      ++outputFailures;
      return;
    }
    memcpy(kept.text + kept.length, text, length * sizeof(char16_t));
    kept.length += length;
    return;
  }
  if (!platform::writeText(stream, text, length)) ++outputFailures;
}

void writeCounted(Stream stream, const char16_t* text, size_t length) {
  if (stream == Stream::kErr) keepMessageText(text, length);
  emit(stream, text, length);
}

// Must run once per message, before its first piece; an empty message is counted too.
void noteStream(Stream stream) {
  if (stream != Stream::kErr) return;
  ++errorMessages;
  currentMessage().length = 0;
  currentMessage().text[0] = u'\0';
}

void writeWide(Stream stream, const char16_t* text) {
  writeCounted(stream, text, boundedLength(text, static_cast<size_t>(-1)));
}

}  // namespace

void printOut(const char* text) { printTo(Stream::kOut, text); }

void printOut(const char16_t* format, const char16_t* argument) {
  printTo(Stream::kOut, format, argument);
}

void printTo(Stream stream, const char* text) {
  noteStream(stream);
  // Narrow messages are ASCII: widen them unit by unit.
  char16_t buffer[128];
  size_t length = strlen(text);
  while (length > 0) {
    // 300 characters go out as pieces of 128, 128 and 44.
    const size_t chunk = length < 128 ? length : 128;
    // cppcheck-suppress knownConditionTrueFalse
    for (size_t i = 0; i < chunk; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
    writeCounted(stream, buffer, chunk);
    text += chunk;
    length -= chunk;
  }
}

void printTo(Stream stream, const char16_t* format, const char16_t* argument) {
  noteStream(stream);
  const char16_t* run = format;
  const char16_t* at = format;
  while (*at != u'\0') {
    // Only `%s` is special: any other `%` stays in the run and is written with it. Each `%s` gets
    // the same argument.
    if (at[0] == u'%' && at[1] == u's') {
      writeCounted(stream, run, static_cast<size_t>(at - run));
      writeWide(stream, argument);
      at += 2;
      run = at;
    } else {
      ++at;
    }
  }
  writeCounted(stream, run, static_cast<size_t>(at - run));
}

void holdOutput() { holding = true; }

void releaseOutput() {
  // Cleared first, or emit would append the kept text to the buffer it comes from.
  holding = false;
  const Stream streams[] = {Stream::kOut, Stream::kErr};
  for (Stream stream : streams) {
    HeldStream& kept = heldFor(stream);
    emit(stream, kept.text, kept.length);
    kept.length = 0;
  }
}

void silenceOutput(bool silence) { silenced = silence; }

void printLine(Stream stream, const char16_t* text) {
  if (!platform::writeText(stream, text, boundedLength(text, static_cast<size_t>(-1)))) {
    ++outputFailures;
  }
}

unsigned errorMessageCount() { return errorMessages; }

const char16_t* errorMessageText(unsigned index) {
  // The first test keeps the subtraction from wrapping. After six messages, index 1 gives 6 - 1 =
  // 5 and is gone, while index 2 gives 4 and is still in its slot.
  if (index >= errorMessages || errorMessages - index > kKeptMessages) return nullptr;
  return keptMessages[index % kKeptMessages].text;
}

unsigned outputFailureCount() { return outputFailures; }

}  // namespace kuvo
