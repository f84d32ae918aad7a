// Text that goes to a log keeps no password. Whatever a user may have typed
// as user information is hidden, whatever characters it holds: in a text
// that holds an '@', everything from where its first authority begins to its
// last '@' is written as ***. Hiding too much is the accepted side: in a
// list, the entries before the last '@' are hidden with it.
#ifndef KUVOPROXY_BASE_PASSWORD_MASK_H_
#define KUVOPROXY_BASE_PASSWORD_MASK_H_

#include <stddef.h>

namespace kuvo {

// Room for a masked text of up to 260 units: masking replaces at least one
// unit (the hidden part and its '@' stay as "***@") by three.
constexpr size_t kMaskedCapacity = 264;

// Copies `text` into `out` (`capacity` units, the terminator included; what
// does not fit is cut) and returns the units written. The first authority
// begins after the "//" of a leading "SCHEME://" or "//"; otherwise after a
// leading "SCHEME=" (a per-scheme proxy list), or at the start. A text
// without '@' is copied as it is.
size_t maskUserInformation(const char16_t* text, char16_t* out, size_t capacity);

// The part of `text` that masking hides: units [*from, *to), where `*to` is
// the index of its last '@'. False, the outputs untouched, when `text` holds
// no '@'. Whatever reads a value for a proxy or a list takes its user
// information from here, so that what it routes and prints and what the
// mask hides are one reading.
bool findUserInformation(const char16_t* text, size_t* from, size_t* to);

// True when `a` and `b` differ only in what masking hides: their masked
// forms are the same, the texts are not. A log that shows both says so.
// Both texts hold at most 260 units.
bool onlyHiddenPartDiffers(const char16_t* a, const char16_t* b);

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_PASSWORD_MASK_H_
