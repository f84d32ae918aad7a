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
HeldStream held[2];

HeldStream& heldFor(Stream stream) { return held[stream == Stream::kOut ? 0 : 1]; }

void writeCounted(Stream stream, const char16_t* text, size_t length) {
  if (holding) {
    HeldStream& kept = heldFor(stream);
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

void noteStream(Stream stream) {
  if (stream == Stream::kErr) ++errorMessages;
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
  holding = false;
  const Stream streams[] = {Stream::kOut, Stream::kErr};
  for (Stream stream : streams) {
    HeldStream& kept = heldFor(stream);
    writeCounted(stream, kept.text, kept.length);
    kept.length = 0;
  }
}

unsigned errorMessageCount() { return errorMessages; }

unsigned outputFailureCount() { return outputFailures; }

}  // namespace kuvo
