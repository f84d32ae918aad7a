// Text that goes to a log keeps no password: the password of each URL's
// user information is written as ***.
#ifndef KUVOPROXY_BASE_PASSWORD_MASK_H_
#define KUVOPROXY_BASE_PASSWORD_MASK_H_

#include <stddef.h>

namespace kuvo {

// Room for a masked text of up to 260 units: each "***" replaces at least
// one unit of a password that stands between ':' and '@'.
constexpr size_t kMaskedCapacity = 1024;

// Copies `text` into `out` (`capacity` units, the terminator included;
// what does not fit is cut) and returns the units written. `text` holds
// URLs or host lists, separated by ';', ',' or white space. In each, the
// authority begins after "://" (at the start when there is no scheme) and
// ends at the first '/', '?' or '#'; its user information ends at the last
// '@' in it; the password is what follows the first ':' there.
size_t maskUrlPasswords(const char16_t* text, char16_t* out, size_t capacity);

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_PASSWORD_MASK_H_
