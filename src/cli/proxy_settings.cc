/*
 * Translates between proxy type words and their codes through one table, scanned from the top in
 * both directions; a row's position decides only lookups by prefix.
 */
#include "cli/proxy_settings.h"

#include "base/text.h"

namespace kuvo {
namespace {

struct ProxyTypeRow {
  ProxyType type;
  const char16_t* word;
};

// The order is the tie-break of matching: "d" is `direct`, not `default`.
constexpr ProxyTypeRow kProxyTypes[] = {
    {kProxyTypeDirect, u"direct"}, {kProxyTypeDefault, u"default"}, {kProxyTypeManual, u"manual"},
    {kProxyTypeAuto, u"auto"},     {kProxyTypeNone, u"none"},       {kProxyTypeUseIe, u"useie"},
    {kProxyTypeView, u"view"},
};

}  // namespace

ProxyType proxyTypeFromName(const char16_t* name) {
  for (const ProxyTypeRow& row : kProxyTypes) {
    if (matchesWordPrefix(name, row.word)) return row.type;
  }
  return kProxyTypeNoMatch;
}

const char16_t* proxyTypeName(ProxyType type) {
  // No row carries code 2, so it borrows the row of 4; otherwise it would reach the fallback text.
  if (type == kProxyTypeAutoScript) type = kProxyTypeAuto;
  for (const ProxyTypeRow& row : kProxyTypes) {
    if (row.type == type) return row.word;
  }
  return u"UNKOWN PROXY TYPE";
}

}  // namespace kuvo
