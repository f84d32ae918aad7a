#include "app/proxy_route.h"

#include "base/text.h"
#include "base/text_builder.h"

namespace kuvo {
namespace {

char16_t lower(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

bool separatesEntries(char16_t unit) {
  return unit == u';' || unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n';
}

// `text` begins with `prefix`, ASCII letters compared without regard to case.
size_t startsWith(const char16_t* text, const char16_t* prefix) {
  size_t i = 0;
  for (; prefix[i] != u'\0'; ++i) {
    if (lower(text[i]) != lower(prefix[i])) return 0;
  }
  return i;
}

size_t schemeLength(const char16_t* text) {
  const size_t http = startsWith(text, u"http://");
  return http != 0 ? http : startsWith(text, u"https://");
}

// Copies [from, to) of `text` into `out` (kRouteUnits), cut to fit.
void copyRange(const char16_t* text, size_t from, size_t to, char16_t* out) {
  size_t length = 0;
  for (size_t i = from; i < to && length + 1 < kRouteUnits; ++i) out[length++] = text[i];
  out[length] = u'\0';
}

// '*' matches any run of units; the rest one to one, letters without case.
bool globMatches(const char16_t* pattern, size_t patternLength, const char16_t* text,
                 size_t textLength) {
  size_t p = 0;
  size_t t = 0;
  size_t starAt = static_cast<size_t>(-1);
  size_t resumeAt = 0;
  while (t < textLength) {
    if (p < patternLength && pattern[p] == u'*') {
      starAt = p++;
      resumeAt = t;
    } else if (p < patternLength && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (starAt != static_cast<size_t>(-1)) {
      p = starAt + 1;
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == u'*') ++p;
  return p == patternLength;
}

int hexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

// Copies [from, to) of `text` into `out` (kRouteUnits), each "%XX" of a
// printable ASCII character decoded, cut to fit.
void copyDecoded(const char16_t* text, size_t from, size_t to, char16_t* out) {
  size_t length = 0;
  for (size_t i = from; i < to && length + 1 < kRouteUnits; ++i) {
    const int high = i + 2 < to ? hexValue(text[i + 1]) : -1;
    const int low = i + 2 < to ? hexValue(text[i + 2]) : -1;
    const int value = high * 16 + low;
    if (text[i] == u'%' && high >= 0 && low >= 0 && value >= 0x20 && value <= 0x7E) {
      out[length++] = static_cast<char16_t>(value);
      i += 2;
    } else {
      out[length++] = text[i];
    }
  }
  out[length] = u'\0';
}

// Takes the proxy of entry [begin, end) of `list` into `entry`.
void takeEntry(const char16_t* list, size_t begin, size_t end, ProxyEntry* entry) {
  begin += schemeLength(list + begin);
  while (end > begin && list[end - 1] == u'/') --end;
  size_t at = static_cast<size_t>(-1);
  for (size_t i = begin; i < end; ++i) {
    if (list[i] == u'@') at = i;
  }
  entry->hasCredentials = at != static_cast<size_t>(-1);
  entry->user[0] = entry->password[0] = u'\0';
  if (entry->hasCredentials) {
    size_t colon = at;
    for (size_t i = begin; i < at; ++i) {
      if (list[i] == u':') {
        colon = i;
        break;
      }
    }
    copyDecoded(list, begin, colon, entry->user);
    copyDecoded(list, colon < at ? colon + 1 : at, at, entry->password);
    begin = at + 1;
  }
  copyRange(list, begin, end, entry->hostPort);
}

// The length of a leading "SCHEME=" (letters, digits, '+', '-', '.'), or 0.
size_t namedSchemeLength(const char16_t* text) {
  size_t i = 0;
  while ((text[i] >= u'a' && text[i] <= u'z') || (text[i] >= u'A' && text[i] <= u'Z') ||
         (text[i] >= u'0' && text[i] <= u'9') || text[i] == u'+' || text[i] == u'-' ||
         text[i] == u'.') {
    ++i;
  }
  return i > 0 && text[i] == u'=' ? i + 1 : 0;
}

// The entries of a list one after the other, as WinHTTP splits it.
class Entries {
 public:
  explicit Entries(const char16_t* list) : list_(list) {}
  // The next entry as [*begin, *end); false after the last.
  bool next(size_t* begin, size_t* end) {
    while (separatesEntries(list_[at_])) ++at_;
    *begin = at_;
    while (list_[at_] != u'\0' && !separatesEntries(list_[at_])) ++at_;
    *end = at_;
    return *end > *begin;
  }

 private:
  const char16_t* list_;
  size_t at_ = 0;
};

bool holdsAt(const char16_t* list, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (list[i] == u'@') return true;
  }
  return false;
}

}  // namespace

bool chooseProxyEntry(const char16_t* list, bool https, ProxyEntry* entry) {
  const char16_t* wanted = https ? u"https=" : u"http=";
  size_t plainBegin = 0;
  size_t plainEnd = 0;
  bool plainFound = false;
  Entries entries(list);
  size_t begin = 0;
  size_t end = 0;
  while (entries.next(&begin, &end)) {
    const size_t named = startsWith(list + begin, wanted);
    if (named != 0) {
      takeEntry(list, begin + named, end, entry);
      return entry->hostPort[0] != u'\0';
    }
    // An entry for another scheme ("ftp=...", "socks=...") serves no other.
    if (namedSchemeLength(list + begin) == 0 && !plainFound) {
      plainFound = true;
      plainBegin = begin;
      plainEnd = end;
    }
  }
  if (!plainFound) return false;
  takeEntry(list, plainBegin, plainEnd, entry);
  return entry->hostPort[0] != u'\0';
}

bool splitsUserInformation(const char16_t* list) {
  Entries entries(list);
  size_t begin = 0;
  size_t end = 0;
  bool first = true;
  bool previousHoldsAt = false;
  while (entries.next(&begin, &end)) {
    const bool holds = holdsAt(list, begin, end);
    const bool ownEntry = namedSchemeLength(list + begin) != 0 || schemeLength(list + begin) != 0;
    if (!first && holds && !ownEntry && !previousHoldsAt) return true;
    first = false;
    previousHoldsAt = holds;
  }
  return false;
}

bool bypassesProxy(const char16_t* bypassList, const UrlParts& url) {
  char16_t hostPort[kRouteUnits + 8];
  TextBuilder withPort(hostPort, sizeof hostPort / sizeof hostPort[0]);
  withPort.append(url.host);
  withPort.appendAscii(":");
  withPort.appendNumber(url.port);
  const size_t hostLength = boundedLength(url.host, kHostUnits);
  const size_t hostPortLength = boundedLength(hostPort, kRouteUnits + 8);
  bool dotted = false;
  for (size_t i = 0; i < hostLength; ++i) dotted = dotted || url.host[i] == u'.';
  size_t i = 0;
  while (bypassList[i] != u'\0') {
    while (separatesEntries(bypassList[i])) ++i;
    size_t begin = i;
    while (bypassList[i] != u'\0' && !separatesEntries(bypassList[i])) ++i;
    if (i == begin) break;
    begin += schemeLength(bypassList + begin);
    const size_t length = i - begin;
    if (length == 7 && startsWith(bypassList + begin, u"<local>") == 7) {
      if (!dotted) return true;
      continue;
    }
    bool withColon = false;
    for (size_t j = begin; j < i; ++j) withColon = withColon || bypassList[j] == u':';
    if (withColon ? globMatches(bypassList + begin, length, hostPort, hostPortLength)
                  : globMatches(bypassList + begin, length, url.host, hostLength)) {
      return true;
    }
  }
  return false;
}

}  // namespace kuvo
