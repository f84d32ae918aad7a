// The log masker on any text: it never crashes, its output is bounded and
// terminated, and no unit of a planted password survives.
//
// Input layout: byte 0 chooses how the value begins (a form of the first
// authority); the rest is UTF-16 units: a password, a null unit, and a
// host. The value is the form, ':' and the password, '@', and the host
// without its '@'s, cut to 260 units. The masked value must be exactly the
// form's kept part, "***@" and the host. The same units taken as a value
// of their own must come out as a kept prefix, "***" and the value from its
// last '@' on, or unchanged when they hold no '@'.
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
    {u"http://", 7}, {u"//", 2}, {u"https=", 6}, {u"", 0}, {u"http:/", 0}, {u"Sv+1.-://", 9},
};

std::u16string mask(const std::u16string& text) {
  char16_t out[kuvo::kMaskedCapacity];
  const size_t length = kuvo::maskUserInformation(text.c_str(), out, kuvo::kMaskedCapacity);
  require(length < kuvo::kMaskedCapacity && out[length] == u'\0');
  return std::u16string(out, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Form& form = kForms[data[0] % (sizeof kForms / sizeof kForms[0])];
  std::u16string units;
  for (size_t i = 1; i + 1 < size && units.size() < 260; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }

  // Any units as a value.
  std::u16string plain = units.substr(0, units.find(u'\0'));
  const std::u16string masked = mask(plain);
  require(masked.size() <= plain.size() + 3);
  const size_t lastAt = plain.rfind(u'@');
  if (lastAt == std::u16string::npos) {
    require(masked == plain);
  } else {
    const std::u16string tail = u"***" + plain.substr(lastAt);
    require(masked.size() >= tail.size());
    const size_t kept = masked.size() - tail.size();
    require(masked.compare(kept, std::u16string::npos, tail) == 0);
    require(plain.compare(0, kept, masked, 0, kept) == 0);
  }

  // A planted password.
  const size_t split = units.find(u'\0');
  std::u16string password = units.substr(0, split);
  std::u16string host = split == std::u16string::npos ? u"" : units.substr(split + 1);
  const size_t hostEnd = host.find(u'\0');
  if (hostEnd != std::u16string::npos) host.resize(hostEnd);
  std::u16string cleanHost;
  for (char16_t unit : host) {
    if (unit != u'@') cleanHost.push_back(unit);
  }
  std::u16string value = std::u16string(form.text) + u":" + password + u"@" + cleanHost;
  if (value.size() > 260) return 0;
  const std::u16string expected =
      value.substr(0, form.kept) + u"***@" + cleanHost;
  require(mask(value) == expected);
  if (form.kept > 0) {
    // Another password of the same shape: only the hidden part differs.
    std::u16string other = value;
    other[form.kept] = u';';
    require(kuvo::onlyHiddenPartDiffers(value.c_str(), other.c_str()));
  }
  return 0;
}
