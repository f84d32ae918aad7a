// Controls of the in-memory platform (platform-fake.cc) that unit tests link
// instead of the Windows one. Everything lives in fixed storage, so a run
// against it allocates nothing on the heap.
#ifndef KUVOPROXY_PLATFORM_PLATFORM_FAKE_H_
#define KUVOPROXY_PLATFORM_PLATFORM_FAKE_H_

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "platform/platform.h"

namespace kuvo {
namespace fake {

constexpr size_t kMaxValueBytes = 4096;

struct RegistryValue {
  char16_t name[64];
  uint32_t type;
  uint32_t size;
  unsigned char data[kMaxValueBytes];
};

// A fresh machine: the tool's key exists and is empty, every call succeeds,
// every command ends with 0, the service reports itself stopped, the browser
// query succeeds with everything off.
void reset();

// ---- Registry
void setKeyPresent(bool present);
// The subkey path the key answers to; every other path is absent.
void setKeyPath(const char16_t* subkey);
void plantValue(const char16_t* name, uint32_t type, const void* data, uint32_t size);
// Null when the value is absent.
const RegistryValue* findValue(const char16_t* name);
size_t valueCount();
// Makes openMachineKey fail with `status` (0: succeed again).
void failOpen(long status);
// Makes setValue of this value fail (null: none fails).
void failSetValue(const char16_t* name);
uint32_t lastOpenAccess();
int openCount();
int closeCount();
// Handles passed to set/query/delete/close that were never opened or are already closed.
int invalidHandleUses();

// ---- Command interpreter
void setCommandStatus(const char16_t* containing, int status);  // first match of up to 8
int commandCount();
std::u16string_view command(int index);
void failSystemDirectory(bool fail);

// ---- Service manager: the states that successive queries report; past the
// end, the last one is repeated.
void setServiceStates(const int* states, size_t count);
int serviceStateQueries();
unsigned sleptMilliseconds();

// ---- Console
std::u16string_view output();
std::u16string_view errors();

// ---- Browser query. Null strings stay null.
void setBrowserConfig(bool succeeds, int32_t autoDetect, const char16_t* autoConfigUrl,
                      const char16_t* proxy, const char16_t* proxyBypass);
int browserQueries();
// Strings handed out and not yet released.
int browserStringsOutstanding();

}  // namespace fake
}  // namespace kuvo

#endif  // KUVOPROXY_PLATFORM_PLATFORM_FAKE_H_
