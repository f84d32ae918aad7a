// What the tool last wrote into the configuration key, recorded in its own
// key (HKLM\SOFTWARE\Obrin\kuvoproxy, value LastStore): the fingerprint of
// the owned values and the key's last write time read right after the
// write. While the owned values still match the fingerprint, a service
// process created after that time runs what the tool stored, whatever was
// written into the key since (the service's own AuthScheme, say). The record
// also names the service process that ran when the tool wrote (its id and
// creation time): that process started before the write, so while it runs
// it does not run what was written, whatever the clocks say (a clock set
// back between its start and the write makes its creation look later).
#ifndef KUVOPROXY_STORE_LAST_STORE_H_
#define KUVOPROXY_STORE_LAST_STORE_H_

#include <stdint.h>

#include "store/proxy_config_store.h"

namespace kuvo {

constexpr const char16_t* kToolKey = u"SOFTWARE\\Obrin\\kuvoproxy";
constexpr const char16_t* kLastStoreValue = u"LastStore";

// A service process: its id (0: none ran) and creation time (a FILETIME).
struct ServiceProcessIdentity {
  uint32_t processId;
  uint64_t created;
};

// The record is a REG_BINARY of 28 bytes: the fingerprint, the key's write
// time, the process id and its creation time, each little-endian. A record
// of 16 bytes (an older version's) names no process.
// False when there is no record (no key or value, or not such a REG_BINARY);
// `running`, when given, is the process the record names.
bool readLastStore(OwnedState* record, ServiceProcessIdentity* running = nullptr);
// Creates the tool's key when it is missing. False when it could not.
bool writeLastStore(const OwnedState& record, const ServiceProcessIdentity& running);

// Under the configuration lock. After a write that changed the key: records
// `now` and the service process `running` then, unless the record holds
// them already.
void recordLastStore(const OwnedState& now, const ServiceProcessIdentity& running);
// When a run finds the key as asked (or its write changed nothing): records
// `now` only when there is no record of these owned values, so a machine set
// up by an older version settles after one restart, and a record whose
// values still match keeps its time whatever else moved the key's.
void settleLastStore(const OwnedState& now);

// From when on a service process runs what the key holds: the recorded time
// when the owned values still match the record, else the key's last write
// time (no record, or someone else changed an owned value: the safe side).
uint64_t storedConfigSince(const OwnedState& now);

// True when the record names this process as the one that ran when the tool
// last wrote: it runs an older configuration, whatever the times say.
bool ranBeforeLastStore(const ServiceProcessIdentity& process);

}  // namespace kuvo

#endif  // KUVOPROXY_STORE_LAST_STORE_H_
