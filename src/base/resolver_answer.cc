#include "base/resolver_answer.h"

#include "base/text_builder.h"

namespace kuvo {

void readResolverAnswer(const ResolverEntry* entries, size_t count, char16_t* proxy,
                        size_t capacity, bool* direct) {
  if (capacity > 0) proxy[0] = u'\0';
  *direct = true;
  for (size_t i = 0; i < count; ++i) {
    const ResolverEntry& entry = entries[i];
    if (!entry.proxy || entry.bypass) return;  // directly
    if (entry.scheme != kResolverSchemeHttp || entry.host == nullptr || entry.host[0] == u'\0') {
      continue;
    }
    bool colon = false;
    for (size_t j = 0; entry.host[j] != u'\0'; ++j) colon = colon || entry.host[j] == u':';
    TextBuilder line(proxy, capacity);
    const bool bracket = colon && entry.host[0] != u'[';
    if (bracket) line.appendAscii("[");
    line.append(entry.host);
    if (bracket) line.appendAscii("]");
    if (entry.port != 0) {
      line.appendAscii(":");
      line.appendNumber(entry.port);
    }
    *direct = false;
    return;
  }
}

}  // namespace kuvo
