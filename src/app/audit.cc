#include "app/audit.h"

#include "base/text.h"
#include "base/text_builder.h"

namespace kuvo {
namespace {

// A message without its line break, cut to fit.
class Message {
 public:
  explicit Message(const char16_t* text) { copy(text); }
  // Narrow messages are ASCII.
  explicit Message(const char* text) { copy(text); }
  const char16_t* text() const { return text_; }

 private:
  template <typename Unit>
  void copy(const Unit* text) {
    size_t length = 0;
    if (text != nullptr) {
      while (length + 1 < kUnits && text[length] != 0) {
        text_[length] = static_cast<char16_t>(static_cast<uint16_t>(text[length]) & 0xFFFF);
        ++length;
      }
    }
    while (length > 0 && (text_[length - 1] == u'\n' || text_[length - 1] == u'\r')) --length;
    text_[length] = u'\0';
  }

  static constexpr size_t kUnits = 512;
  char16_t text_[kUnits] = {};
};

}  // namespace

void describeAccount(const platform::ProcessAccount& account, char16_t* text, size_t capacity) {
  TextBuilder line(text, capacity);
  if (account.name[0] != u'\0') {
    line.append(account.name);
    return;
  }
  const unsigned char* sid = account.sid;
  // Revision, count, 48-bit authority, then 32-bit subauthorities.
  if (account.sidSize < 8 || account.sidSize != 8u + 4u * sid[1]) {
    line.appendAscii("unknown");
    return;
  }
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  line.appendAscii("S-");
  line.appendNumber(sid[0]);
  line.appendAscii("-");
  if (authority > 0xFFFFFFFFu) {
    // Written in hexadecimal, as Windows does for so large an authority.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char hex[15] = "0x";
    for (int i = 0; i < 12; ++i) hex[2 + i] = kDigits[(authority >> (44 - 4 * i)) & 0xF];
    hex[14] = '\0';
    line.appendAscii(hex);
  } else {
    line.appendNumber(static_cast<uint32_t>(authority));
  }
  for (unsigned i = 0; i < sid[1]; ++i) {
    const unsigned char* part = sid + 8 + 4 * static_cast<size_t>(i);
    line.appendAscii("-");
    line.appendNumber(part[0] | (part[1] << 8) | (part[2] << 16) |
                      (static_cast<uint32_t>(part[3]) << 24));
  }
}

void AuditTrail::readAccount() {
  if (accountRead_) return;
  accountRead_ = true;
  platform::queryProcessAccount(&account_);
  describeAccount(account_, accountText_, platform::kAccountNameUnits);
}

void AuditTrail::report(uint16_t type, uint32_t id, const char16_t* second,
                        const char16_t* third) {
  readAccount();
  const char16_t* strings[4] = {accountText_, second, third, via_};
  uint16_t count = 4;
  if (third == nullptr) {
    strings[2] = via_;
    count = 3;
  }
  // Best effort: the run goes on as it would have without the event log.
  (void)platform::reportEvent(type, id, account_.sidSize > 0 ? account_.sid : nullptr, strings,
                              count);
}

void AuditTrail::configChanged(const char16_t* before, const char16_t* after) {
  report(platform::kEventInformation, kEventConfigChanged, before, after);
}

void AuditTrail::restarted(const char16_t* config) {
  report(platform::kEventInformation, kEventRestarted, config, nullptr);
}

template <typename Unit>
void AuditTrail::warning(const Unit* message, const char16_t* config) {
  const Message line(message);
  report(platform::kEventWarning, kEventWarning, line.text(), config);
}
template void AuditTrail::warning(const char16_t*, const char16_t*);
template void AuditTrail::warning(const char*, const char16_t*);

template <typename Unit>
void AuditTrail::storeFailed(const Unit* message, const char16_t* config) {
  const Message line(message);
  report(platform::kEventError, kEventStoreFailed, line.text(), config);
}
template void AuditTrail::storeFailed(const char16_t*, const char16_t*);
template void AuditTrail::storeFailed(const char*, const char16_t*);

template <typename Unit>
void AuditTrail::restartFailed(const Unit* message) {
  const Message line(message);
  report(platform::kEventError, kEventRestartFailed, line.text(), nullptr);
}
template void AuditTrail::restartFailed(const char16_t*);
template void AuditTrail::restartFailed(const char*);

}  // namespace kuvo
