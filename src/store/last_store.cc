/*
 * Keeps a 28-byte record of the tool's last write in its own registry key and answers from it
 * since when a service process runs the stored configuration. The other functions go through
 * readLastStore and writeLastStore, which must agree on one byte layout, and compare the record
 * with a state the caller has just read. Nothing is cached, so each call opens the key again.
 */
#include "store/last_store.h"

#include "store/registry_key.h"

namespace kuvo {
namespace {

constexpr uint32_t kToolKeyRead = 0x0101;    // KEY_QUERY_VALUE | KEY_WOW64_64KEY
constexpr uint32_t kToolKeyWrite = 0x0102;   // KEY_SET_VALUE | KEY_WOW64_64KEY
constexpr uint32_t kRecordBytes = 28;
constexpr uint32_t kOlderRecordBytes = 16;  // without the process

void putLittleEndian(uint64_t number, unsigned char* bytes) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
}

uint64_t takeLittleEndian(const unsigned char* bytes) {
  uint64_t number = 0;
  for (int i = 7; i >= 0; --i) number = (number << 8) | bytes[i];
  return number;
}

}  // namespace

bool readLastStore(OwnedState* record, ServiceProcessIdentity* running) {
  RegistryKey key;
  if (!key.open(kToolKey, kToolKeyRead)) return false;
  // One byte more than a full record, so a value of 29 bytes still comes back with its own size
  // and is refused. The zeroes matter for a 16-byte record: bytes 16 to 27 stay 0, and its process
  // reads as id 0.
  unsigned char bytes[kRecordBytes + 1] = {};
  uint32_t type = 0;
  uint32_t size = sizeof bytes;
  if (!key.query(kLastStoreValue, &type, bytes, &size) || type != platform::kRegBinary ||
      (size != kRecordBytes && size != kOlderRecordBytes)) {
    return false;
  }
  record->fingerprint = takeLittleEndian(bytes);
  record->writeTime = takeLittleEndian(bytes + 8);
  if (running != nullptr) {
    running->processId = static_cast<uint32_t>(takeLittleEndian(bytes + 16) & 0xFFFFFFFFu);
    running->created = takeLittleEndian(bytes + 20);
  }
  return true;
}

bool writeLastStore(const OwnedState& record, const ServiceProcessIdentity& running) {
  RegistryKey key;
  if (!key.create(kToolKey, kToolKeyWrite)) return false;
  unsigned char bytes[kRecordBytes + 4] = {};
  putLittleEndian(record.fingerprint, bytes);
  putLittleEndian(record.writeTime, bytes + 8);
  putLittleEndian(running.processId, bytes + 16);  // 4 bytes, the next 8 overwrite the rest
  putLittleEndian(running.processId != 0 ? running.created : 0, bytes + 20);
  return key.set(kLastStoreValue, platform::kRegBinary, bytes, kRecordBytes);
}

void recordLastStore(const OwnedState& now, const ServiceProcessIdentity& running) {
  OwnedState recorded = {};
  ServiceProcessIdentity named = {};
  if (readLastStore(&recorded, &named) && recorded.fingerprint == now.fingerprint &&
      recorded.writeTime == now.writeTime && named.processId == running.processId &&
      named.created == running.created) {
    return;
  }
  // Best effort: without a record the look falls back to the key's time.
  (void)writeLastStore(now, running);
}

void settleLastStore(const OwnedState& now) {
  OwnedState recorded = {};
  if (readLastStore(&recorded) && recorded.fingerprint == now.fingerprint) return;
  // The process that runs now may well run these values: none is named.
  (void)writeLastStore(now, ServiceProcessIdentity{});
}

bool ranBeforeLastStore(const ServiceProcessIdentity& process) {
  OwnedState recorded = {};
  ServiceProcessIdentity named = {};
  // Id 0 is ruled out first, since a record that names no process also reads as 0 and would match.
  // The creation time is compared too because Windows reuses process ids.
  return process.processId != 0 && readLastStore(&recorded, &named) &&
         named.processId == process.processId && named.created == process.created;
}

uint64_t storedConfigSince(const OwnedState& now) {
  OwnedState recorded = {};
  // With a recorded time of 100 and a key time of 250, the answer is 100 while the fingerprints
  // match and 250 once they differ.
  return readLastStore(&recorded) && recorded.fingerprint == now.fingerprint ? recorded.writeTime
                                                                             : now.writeTime;
}

}  // namespace kuvo
