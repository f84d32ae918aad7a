// The log masker on any text: it never crashes, its output is bounded and
// terminated, and no unit of a planted password or query survives.
//
// Input layout: byte 0 chooses how the value begins (a form of the first
// authority); the rest is UTF-16 units: a password, a null unit, and a
// host. The value is the form, ':' and the password, '@', and the host
// without its '@'s, cut to 260 units. Masked, it is the form's kept part,
// "***@" and the host up to a '?' or '#' (then "?***" or "#***"), or "***" whole when the
// password could be read another way. The same units taken as a value of
// their own come out whole as "***", or as the value with what the mask
// reads as user information and query or fragment replaced, no longer than
// 6 units more.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "base/password_mask.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

struct Form {
  const char16_t* text;
  size_t kept;  // how much of it stays before "***"
};
constexpr Form kForms[] = {
    {u"http://", 7},        {u"//", 2},        {u"https=", 6},
    {u"", 0},               {u"http=https://", 13}, {u"Sv+1.-://", 9},
};

std::u16string mask(const std::u16string& text) {
  char16_t out[kuvo::kMaskedCapacity];
  const size_t length = kuvo::maskUserInformation(text.c_str(), out, kuvo::kMaskedCapacity);
  require(length < kuvo::kMaskedCapacity && out[length] == u'\0');
  return std::u16string(out, length);
}

bool endsEntryOrAuthority(char16_t unit) {
  return unit == u';' || unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n' ||
         unit == u'@' || unit == u'/' || unit == u'?' || unit == u'#';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Form& form = kForms[data[0] % (sizeof kForms / sizeof kForms[0])];
  std::u16string units;
  for (size_t i = 1; i + 1 < size && units.size() < 260; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }

  // Any units as a value: hidden whole, or the same where nothing is hidden.
  const std::u16string plain = units.substr(0, units.find(u'\0'));
  const std::u16string masked = mask(plain);
  require(masked.size() <= plain.size() + 6);
  require(kuvo::maskHides(plain.c_str()) == (masked != plain));
  if (kuvo::isAmbiguousUserInformation(plain.c_str())) {
    require(masked == kuvo::kMaskedWhole);
  } else if (plain.find_first_of(u"@?#") == std::u16string::npos) {
    require(masked == plain);
  } else {
    // Nothing after a '?' or a '#' shows.
    const size_t query = masked.find_first_of(u"?#");
    if (query != std::u16string::npos) {
      require(masked.compare(query + 1, std::u16string::npos, u"***") == 0);
    }
  }

  // A planted password.
  const size_t split = units.find(u'\0');
  const std::u16string password = units.substr(0, split);
  std::u16string host = split == std::u16string::npos ? u"" : units.substr(split + 1);
  const size_t hostEnd = host.find(u'\0');
  if (hostEnd != std::u16string::npos) host.resize(hostEnd);
  std::u16string cleanHost;
  for (char16_t unit : host) {
    if (unit != u'@') cleanHost.push_back(unit);
  }
  const std::u16string value = std::u16string(form.text) + u":" + password + u"@" + cleanHost;
  if (value.size() > 260) return 0;
  const std::u16string got = mask(value);
  bool plainPassword = true;
  for (char16_t unit : password) plainPassword = plainPassword && !endsEntryOrAuthority(unit);
  for (char16_t unit : cleanHost) {
    if (unit == u'?' || unit == u'#') break;  // a query or a fragment hides the rest
    plainPassword = plainPassword && unit != u';' && unit != u' ' && unit != u'\t' &&
                    unit != u'\r' && unit != u'\n';
  }
  if (!plainPassword) {
    // Whatever the reading, no unit of the password shows.
    require(got == kuvo::kMaskedWhole ||
            got.compare(0, form.kept + 4, value.substr(0, form.kept) + u"***@") == 0);
    return 0;
  }
  const size_t query = cleanHost.find_first_of(u"?#");
  const std::u16string expected =
      value.substr(0, form.kept) + u"***@" +
      (query == std::u16string::npos ? cleanHost
                                     : cleanHost.substr(0, query + 1) + u"***");
  require(got == expected);
  if (form.kept > 0) {
    // Another password of the same shape: only the hidden part differs.
    std::u16string other = value;
    other[form.kept] = u',';
    require(kuvo::onlyHiddenPartDiffers(value.c_str(), other.c_str()));
  }
  return 0;
}
