#include "app/proxy_route.h"

#include <stdint.h>

#include "base/password_mask.h"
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

// Writes UTF-16 units into a kRouteUnits buffer, cut to fit.
class Units {
 public:
  explicit Units(char16_t* out) : out_(out) { out_[0] = u'\0'; }
  void put(char16_t unit) {
    if (length_ + 1 < kRouteUnits) out_[length_++] = unit;
    out_[length_] = u'\0';
  }

 private:
  char16_t* out_;
  size_t length_ = 0;
};

// Reads the percent-encoded bytes at `text[*i]` on ("%XX%XX..." of one
// UTF-8 sequence) into `out`, moving `*i` past them. False when they are
// not one whole UTF-8 character other than U+0000.
bool decodeSequence(const char16_t* text, size_t* i, size_t to, Units* out) {
  unsigned char bytes[4];
  size_t count = 0;
  size_t need = 1;
  size_t at = *i;
  while (count < need) {
    if (at + 3 > to || text[at] != u'%' || hexValue(text[at + 1]) < 0 ||
        hexValue(text[at + 2]) < 0) {
      return false;
    }
    const unsigned char byte =
        static_cast<unsigned char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
    if (count == 0) {
      if (byte < 0x80) {
        need = 1;
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        need = 2;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        need = 3;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        need = 4;
      } else {
        return false;
      }
    } else if ((byte & 0xC0) != 0x80) {
      return false;
    }
    bytes[count++] = byte;
    at += 3;
  }
  uint32_t code = 0;
  switch (need) {
    case 1:
      code = bytes[0];
      break;
    case 2:
      code = ((bytes[0] & 0x1Fu) << 6) | (bytes[1] & 0x3Fu);
      break;
    case 3:
      code = ((bytes[0] & 0x0Fu) << 12) | ((bytes[1] & 0x3Fu) << 6) | (bytes[2] & 0x3Fu);
      if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) return false;
      break;
    default:
      code = ((bytes[0] & 0x07u) << 18) | ((bytes[1] & 0x3Fu) << 12) | ((bytes[2] & 0x3Fu) << 6) |
             (bytes[3] & 0x3Fu);
      if (code < 0x10000 || code > 0x10FFFF) return false;
      break;
  }
  if (code == 0) return false;  // a null would end the text WinHTTP is given
  if (code >= 0x10000) {
    out->put(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
    out->put(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
  } else {
    out->put(static_cast<char16_t>(code));
  }
  *i = at;
  return true;
}

// Copies [from, to) of `text` into `out` (kRouteUnits), each run of "%XX"
// decoded as bytes and read as UTF-8, cut to fit. A '%' that two hex digits
// do not follow is itself. False when the bytes are not UTF-8 (or decode
// to U+0000).
bool copyDecoded(const char16_t* text, size_t from, size_t to, char16_t* out) {
  Units units(out);
  size_t i = from;
  while (i < to) {
    const bool escape = text[i] == u'%' && i + 3 <= to && hexValue(text[i + 1]) >= 0 &&
                        hexValue(text[i + 2]) >= 0;
    if (!escape) {
      units.put(text[i++]);
    } else if (!decodeSequence(text, &i, to, &units)) {
      return false;
    }
  }
  return true;
}

bool isHttpScheme(const char16_t* text, size_t length) {
  return length == 7 ? startsWith(text, u"http://") == 7 : startsWith(text, u"https://") == 8;
}

// Takes the proxy of `item` of `list` into `entry`: its user information
// as the mask reads it, split at its first ':' and percent-decoded.
void takeEntry(const char16_t* list, const ValueEntry& item, ProxyEntry* entry) {
  size_t begin = item.begin + item.named;
  size_t end = item.end;
  while (end > begin && list[end - 1] == u'/') --end;
  const size_t scheme = item.authority - begin;
  if (scheme > 0 && isHttpScheme(list + begin, scheme)) begin = item.authority;
  entry->hasCredentials = item.hasUserInformation;
  entry->credentialsReadable = true;
  entry->user[0] = entry->password[0] = u'\0';
  if (item.hasUserInformation) {
    size_t colon = item.at;
    for (size_t i = item.authority; i < item.at; ++i) {
      if (list[i] == u':') {
        colon = i;
        break;
      }
    }
    const bool user = copyDecoded(list, item.authority, colon, entry->user);
    const bool password =
        copyDecoded(list, colon < item.at ? colon + 1 : item.at, item.at, entry->password);
    entry->credentialsReadable = user && password;
    // "@host" alone names no credentials; an empty user with a password is
    // sent as WinHTTP sends what it is given.
    entry->hasCredentials = entry->user[0] != u'\0' || entry->password[0] != u'\0';
    begin = item.at + 1;
  }
  copyRange(list, begin, end, entry->hostPort);
}

}  // namespace

bool chooseProxyEntry(const char16_t* list, bool https, ProxyEntry* entry) {
  const char16_t* wanted = https ? u"https=" : u"http=";
  ValueEntry plain = {};
  bool plainFound = false;
  size_t position = 0;
  ValueEntry item = {};
  while (readValueEntry(list, &position, &item)) {
    if (item.named != 0 && startsWith(list + item.begin, wanted) == item.named) {
      takeEntry(list, item, entry);
      return entry->hostPort[0] != u'\0';
    }
    // An entry for another scheme ("ftp=...", "socks=...") serves no other.
    if (item.named == 0 && !plainFound) {
      plainFound = true;
      plain = item;
    }
  }
  if (!plainFound) return false;
  takeEntry(list, plain, entry);
  return entry->hostPort[0] != u'\0';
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
