// One reading of a value that names proxies or a URL, for every part of the
// tool that routes by it, sends its credentials, or shows it: the mask, the
// route and the line agree on where a password is.
//
// The reading is WinHTTP's for a proxy list: entries separated by ';' or
// white space, each an optional "SCHEME=", an optional "SCHEME://" (or
// "//"), then the authority, whose user information runs to the entry's
// '@'. A URL is a list of one entry. Where a password could be read in more
// than one way (see isAmbiguousUserInformation), the whole value is hidden:
// hiding too much is the accepted side. A host, a port or a scheme is never
// hidden otherwise.
#ifndef KUVOPROXY_BASE_PASSWORD_MASK_H_
#define KUVOPROXY_BASE_PASSWORD_MASK_H_

#include <stddef.h>

namespace kuvo {

// Room for a masked text of up to 260 units: it grows by at most six, an
// empty user information becoming "***" and an empty query "?***".
constexpr size_t kMaskedCapacity = 267;

// What an ambiguous value is shown as.
constexpr const char16_t* kMaskedWhole = u"***";

// One entry of a value, as indexes into it.
struct ValueEntry {
  size_t begin;       // its first unit
  size_t end;         // one past its last unit
  size_t named;       // the length of a leading "SCHEME=", or 0
  size_t authority;   // where its authority begins, after "SCHEME=" and "SCHEME://"
  bool hasUserInformation;
  // With user information: its last '@'; the user information is [authority, at).
  size_t at;
};

// Reads the entry that begins at or after `*position` into `entry` and
// moves `*position` past it; false, `entry` untouched, after the last.
bool readValueEntry(const char16_t* text, size_t* position, ValueEntry* entry);

// True when `text` can be read so that a password in it holds what ends an
// entry or its user information: an '@' in any entry but the first, with or
// without a "SCHEME=" (the password could hold the ';' or blank before it,
// and the '@'s of the entries between), a second '@' in an entry, or user
// information that holds '/', '?' or '#' (the '@' could be in a path, a
// query or a fragment). After the one '@' of the first entry nothing can be
// a password: a later entry without one is a proxy of its own, whatever
// scheme it begins with. Such a value is masked whole, no
// given-back "***" can stand for it, and nothing can be sent by it: the
// writer percent-encodes the character (%3B, %20, %40, %2F, %3F, %23).
bool isAmbiguousUserInformation(const char16_t* text);

// Copies `text` masked into `out` (`capacity` units, the terminator
// included; what does not fit is cut) and returns the units written: each
// entry's user information as "***" (its '@' kept), everything after the
// first '?' or '#' as "***" (a query or a fragment may carry a token, and
// runs to the end of the value), and an ambiguous value as kMaskedWhole. A
// text with none of '@', '?' and '#' is copied as it is.
size_t maskUserInformation(const char16_t* text, char16_t* out, size_t capacity);

// The user information of the first entry that has one: units [*from, *to),
// `*to` the index of its '@'. False, the outputs untouched, when no entry
// has any. In a value that is not ambiguous only the first entry can.
bool findUserInformation(const char16_t* text, size_t* from, size_t* to);

// True when masking hides something of `text`.
bool maskHides(const char16_t* text);

// True when `a` and `b` differ only in what masking hides: their masked
// forms are the same, the texts are not. A log that shows both says so.
// Both texts hold at most 260 units.
bool onlyHiddenPartDiffers(const char16_t* a, const char16_t* b);

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_PASSWORD_MASK_H_
