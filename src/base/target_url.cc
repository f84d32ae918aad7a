#include "base/target_url.h"

namespace kuvo {
namespace {

char16_t lower(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// `text` begins with `prefix`, ASCII letters compared without regard to case.
size_t startsWith(const char16_t* text, const char16_t* prefix) {
  size_t i = 0;
  for (; prefix[i] != u'\0'; ++i) {
    if (lower(text[i]) != lower(prefix[i])) return 0;
  }
  return i;
}

bool fitsHostName(char16_t unit) {
  if (unit <= u' ' || unit == 0x7F) return false;
  for (const char16_t* refused = u"#%<>[\\]^`{|}\"/?@:"; *refused != u'\0'; ++refused) {
    if (unit == *refused) return false;
  }
  return true;
}

bool fitsAddressLiteral(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || (lower(unit) >= u'a' && lower(unit) <= u'f') ||
         unit == u':' || unit == u'.';
}

}  // namespace

bool parseTargetUrl(const char16_t* url, UrlParts* parts) {
  const size_t http = startsWith(url, u"http://");
  const size_t https = http != 0 ? 0 : startsWith(url, u"https://");
  if (http == 0 && https == 0) return false;
  size_t begin = http != 0 ? http : https;
  size_t end = begin;
  while (url[end] != u'\0' && url[end] != u'/' && url[end] != u'?' && url[end] != u'#') ++end;
  for (size_t i = begin; i < end; ++i) {
    if (url[i] == u'@') begin = i + 1;  // user information ends at the last '@'
  }
  size_t hostBegin = begin;
  size_t hostEnd = begin;
  size_t portAt = end;
  if (url[begin] == u'[') {  // an IPv6 literal
    size_t close = begin + 1;
    while (close < end && url[close] != u']') {
      if (!fitsAddressLiteral(url[close])) return false;
      ++close;
    }
    if (close == end) return false;
    hostBegin = begin + 1;
    hostEnd = close;
    if (close + 1 < end) {
      if (url[close + 1] != u':') return false;
      portAt = close + 1;
    }
  } else {
    while (hostEnd < end && url[hostEnd] != u':') {
      if (!fitsHostName(url[hostEnd])) return false;
      ++hostEnd;
    }
    portAt = hostEnd;
  }
  if (hostEnd == hostBegin || hostEnd - hostBegin >= kHostUnits) return false;
  unsigned port = https != 0 ? 443 : 80;
  if (portAt < end) {
    port = 0;
    if (portAt + 1 == end) return false;
    for (size_t i = portAt + 1; i < end; ++i) {
      if (url[i] < u'0' || url[i] > u'9' || port > 6553) return false;
      port = port * 10 + static_cast<unsigned>(url[i] - u'0');
    }
    if (port == 0 || port > 65535) return false;
  }
  size_t length = 0;
  for (size_t i = hostBegin; i < hostEnd; ++i) parts->host[length++] = url[i];
  parts->host[length] = u'\0';
  parts->https = https != 0;
  parts->port = port;
  return true;
}

}  // namespace kuvo
