// The tool's formatted output: narrow or wide text, to standard output or to
// a stream named by the caller. Text is written unchanged and no line break
// is added. A wide format may hold `%s`, replaced by the one text argument.
#ifndef KUVOPROXY_BASE_CONSOLE_H_
#define KUVOPROXY_BASE_CONSOLE_H_

#include "platform/platform.h"

namespace kuvo {

using platform::Stream;

void printOut(const char* text);
void printOut(const char16_t* format, const char16_t* argument);
void printTo(Stream stream, const char* text);
void printTo(Stream stream, const char16_t* format, const char16_t* argument);

// From holdOutput() on, what is printed is kept, in order and per stream, in
// a fixed buffer instead of being written; releaseOutput() writes what was
// kept, standard output's first, and ends the hold. A run holds its output
// from its service check to its end, so that a reader that does not read
// holds up only its own run, and only once its events are written. Text
// that does not fit in the buffer counts as a failed write.
void holdOutput();
void releaseOutput();

// While silenced, what the tool prints for a person is counted and kept as
// ever (errorMessageCount, errorMessageText) but written nowhere: a machine
// interface writes lines of its own with printLine instead.
void silenceOutput(bool silenced);
// Writes `text` (with its line break) to `stream`, silenced or not; a write
// that fails counts in outputFailureCount.
void printLine(Stream stream, const char16_t* text);

// How many messages have been printed to standard error so far; the run
// sequence compares it around the run to learn whether anything complained.
unsigned errorMessageCount();
// The text of message `index` (0 is the first of the process), as printed
// and cut to 511 units; null once four later ones have been printed.
const char16_t* errorMessageText(unsigned index);

// How many writes to standard output or standard error have failed so far
// (no handle, a full disk, a closed stream).
unsigned outputFailureCount();

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_CONSOLE_H_
