// Arbitrary argument vectors through the real parse, against the in-memory
// machine. Input layout: byte 0 picks the argument count (0 to 12), byte 1
// the browser settings that `useie` meets; the rest is UTF-16 (little-endian)
// split at null units into the arguments, then the browser's script URL,
// proxy and bypass list.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "cli/command_line.h"
#include "fake/machine.h"

namespace {

constexpr size_t kMaxArguments = 12;
constexpr size_t kMaxUnits = 4096;

char16_t units[kMaxUnits + 16];

void require(bool condition) {
  if (!condition) abort();
}

bool terminatedWithin(const char16_t (&field)[kuvo::kTextCapacity]) {
  for (char16_t unit : field) {
    if (unit == u'\0') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t argumentCount = data[0] % (kMaxArguments + 1);
  const uint8_t browser = data[1];
  data += 2;
  size -= 2;

  size_t unitCount = size / 2;
  if (unitCount > kMaxUnits) unitCount = kMaxUnits;
  for (size_t i = 0; i < unitCount; ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  // Every text ends within the buffer; missing ones are empty.
  for (size_t i = unitCount; i < unitCount + 16; ++i) units[i] = u'\0';

  const char16_t* texts[kMaxArguments + 4];
  size_t at = 0;
  for (size_t i = 0; i < kMaxArguments + 4; ++i) {
    texts[i] = &units[at];
    while (at < unitCount && units[at] != u'\0') ++at;
    if (at < unitCount) ++at;
  }

  const char16_t* argv[kMaxArguments + 1];
  argv[0] = u"kuvoproxy.exe";
  for (size_t i = 0; i < argumentCount; ++i) argv[i + 1] = texts[i];

  kuvo::fake::reset();
  kuvo::fake::setBrowserConfig((browser & 1) == 0, (browser >> 1) & 1,
                               (browser & 4) ? texts[kMaxArguments] : nullptr,
                               (browser & 8) ? texts[kMaxArguments + 1] : nullptr,
                               (browser & 16) ? texts[kMaxArguments + 2] : nullptr);

  kuvo::ProxySettings settings = {};
  const int argc = argumentCount == 0 && (browser & 32) ? 0 : static_cast<int>(argumentCount + 1);
  const bool accepted = kuvo::parseCommandLine(argc, argv, settings);

  require(terminatedWithin(settings.proxyUrl));
  require(terminatedWithin(settings.autoscript));
  require(terminatedWithin(settings.proxyBypass));
  require(settings.restart == 0 || settings.restart == 1);
  if (accepted && settings.help != 0) {
    require(settings.type == 0 && kuvo::fake::output().substr(0, 7) == u"Usage: ");
  } else if (accepted) {
    const kuvo::ProxyType type = settings.type;
    require(type == 1 || type == 2 || type == 4 || type == 8 || type == 16 || type == 32 ||
            type == 128);
  } else {
    const std::u16string_view out = kuvo::fake::output();
    const std::u16string_view err = kuvo::fake::errors();
    require(!out.empty() || !err.empty());
    require((!out.empty() && out.back() == u'\n') || (!err.empty() && err.back() == u'\n'));
  }
  // The parse reads the browser settings at most, and never the registry.
  require(kuvo::fake::openCount() == 0 && kuvo::fake::valueCount() == 0);
  require(kuvo::fake::serviceOpenCount() == 0 && kuvo::fake::serviceRequests().empty());
  require(kuvo::fake::browserStringsOutstanding() == 0);
  return 0;
}
