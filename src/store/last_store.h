// What the tool last wrote into the configuration key, recorded in its own
// key (HKLM\SOFTWARE\Obrin\kuvoproxy, value LastStore): the fingerprint of
// the owned values and the key's last write time read right after the
// write. While the owned values still match the fingerprint, a service
// process created after that time runs what the tool stored, whatever was
// written into the key since (the service's own AuthScheme, say).
#ifndef KUVOPROXY_STORE_LAST_STORE_H_
#define KUVOPROXY_STORE_LAST_STORE_H_

#include <stdint.h>

#include "store/proxy_config_store.h"

namespace kuvo {

constexpr const char16_t* kToolKey = u"SOFTWARE\\Obrin\\kuvoproxy";
constexpr const char16_t* kLastStoreValue = u"LastStore";

// False when there is no record (no key or value, or not a 16-byte REG_BINARY).
bool readLastStore(OwnedState* record);
// Creates the tool's key when it is missing. False when it could not.
bool writeLastStore(const OwnedState& record);

// Under the configuration lock. After a write that changed the key: records
// `now`, unless the record holds it already.
void recordLastStore(const OwnedState& now);
// When a run finds the key as asked (or its write changed nothing): records
// `now` only when there is no record of these owned values, so a machine set
// up by an older version settles after one restart, and a record whose
// values still match keeps its time whatever else moved the key's.
void settleLastStore(const OwnedState& now);

// From when on a service process runs what the key holds: the recorded time
// when the owned values still match the record, else the key's last write
// time (no record, or someone else changed an owned value: the safe side).
uint64_t storedConfigSince(const OwnedState& now);

}  // namespace kuvo

#endif  // KUVOPROXY_STORE_LAST_STORE_H_
