// The run's trace in the Application event log, source "kuvoproxy": what a
// store changed, what a restart made the service run, the warnings and the
// failures. The identifiers and the order of each event's strings are kept
// as they are: rules are written against them. Events are best effort: one
// that cannot be written changes nothing the run prints or returns.
#ifndef KUVOPROXY_APP_AUDIT_H_
#define KUVOPROXY_APP_AUDIT_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

namespace kuvo {

// The message table's full identifiers (severity in the top two bits); the
// low 16 bits are the numbers the README lists.
constexpr uint32_t kEventConfigChanged = 0x40000064;  // 100
constexpr uint32_t kEventRestarted = 0x40000065;      // 101
constexpr uint32_t kEventWarning = 0x800000C8;        // 200
constexpr uint32_t kEventStoreFailed = 0xC000012C;    // 300
constexpr uint32_t kEventRestartFailed = 0xC000012D;  // 301

// Which interface ran the tool: every event's last string names it.
constexpr const char16_t* kInterfaceCommandLine = u"the command line";
constexpr const char16_t* kInterfaceDscSet = u"DSC set";

// Configurations are view -json's line (passwords masked), or
// {"Error":"MESSAGE"}; messages are as printed, without their line break.
// Every event's first string is the account that runs the tool, and its
// last (after the ones it always had) the interface that ran it.
class AuditTrail {
 public:
  explicit AuditTrail(const char16_t* via = kInterfaceCommandLine)
      : via_(via) {}
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;

  void configChanged(const char16_t* before, const char16_t* after);
  void restarted(const char16_t* config);
  // `message` wide or narrow (ASCII) text.
  template <typename Unit>
  void warning(const Unit* message, const char16_t* config);
  template <typename Unit>
  void storeFailed(const Unit* message, const char16_t* config);
  template <typename Unit>
  void restartFailed(const Unit* message);

 private:
  void report(uint16_t type, uint32_t id, const char16_t* second, const char16_t* third);
  void readAccount();

  const char16_t* via_;
  bool accountRead_ = false;
  platform::ProcessAccount account_ = {};
  char16_t accountText_[platform::kAccountNameUnits] = {};
};

// "DOMAIN\name"; the SID as a string (S-1-5-...) when there is no name; or
// "unknown" when the token could not be read.
void describeAccount(const platform::ProcessAccount& account, char16_t* text, size_t capacity);

}  // namespace kuvo

#endif  // KUVOPROXY_APP_AUDIT_H_
