#include "base/via_header.h"

#include <stddef.h>

namespace kuvo {
namespace {

// RFC 9110's tchar.
bool isTokenUnit(char16_t unit) {
  if ((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
      (unit >= u'a' && unit <= u'z')) {
    return true;
  }
  for (const char16_t* other = u"!#$%&'*+-.^_`|~"; *other != u'\0'; ++other) {
    if (unit == *other) return true;
  }
  return false;
}

bool isBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// Past a token at `*i`; false when there is none.
bool skipToken(const char16_t* text, size_t* i) {
  const size_t from = *i;
  while (isTokenUnit(text[*i])) ++*i;
  return *i > from;
}

}  // namespace

bool viaNamesAHop(const char16_t* value) {
  size_t i = 0;
  // A list may begin with empty elements and blanks.
  while (isBlank(value[i]) || value[i] == u',') ++i;
  if (!skipToken(value, &i)) return false;
  if (value[i] == u'/' && (++i, !skipToken(value, &i))) return false;
  if (!isBlank(value[i])) return false;
  while (isBlank(value[i])) ++i;
  // received-by: a host with its port, or a pseudonym.
  const size_t by = i;
  while (value[i] > u' ' && value[i] < 0x7F && value[i] != u',' && value[i] != u'(') ++i;
  if (i == by) return false;
  return value[i] == u'\0' || value[i] == u',' || isBlank(value[i]);
}

}  // namespace kuvo
