// The narrow seam between the tool and the operating system. One
// implementation is linked per build: platform-win32.cc calls the real
// Windows functions, platform-fake.cc is an in-memory machine for unit tests.
#ifndef KUVOPROXY_PLATFORM_PLATFORM_H_
#define KUVOPROXY_PLATFORM_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

namespace kuvo {
namespace platform {

// ---- Registry: the local-machine hive. Status codes are Win32 error codes;
// zero is success and callers test nothing else.
using RegistryHandle = void*;

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

// Opens an existing subkey of HKEY_LOCAL_MACHINE; never creates one. On
// failure `*handle` is left untouched.
long openMachineKey(const char16_t* subkey, uint32_t access, RegistryHandle* handle);
long setValue(RegistryHandle handle, const char16_t* name, uint32_t type, const void* data,
              uint32_t size);
// `*size` holds the buffer's size in bytes on entry and the data's size on
// success.
long queryValue(RegistryHandle handle, const char16_t* name, uint32_t* type, void* data,
                uint32_t* size);
long deleteValue(RegistryHandle handle, const char16_t* name);
void closeKey(RegistryHandle handle);

// ---- Command interpreter.
// Runs `commandLine` through the command interpreter (COMSPEC, or the system
// directory's cmd.exe when COMSPEC is unset or names a program that cannot be
// started) with /c and waits for it. Returns its exit status, or -1 when no
// interpreter could be started.
int runThroughInterpreter(const char16_t* commandLine);

// Copies the Windows system directory into `buffer` (capacity in units).
// Returns false when it cannot be had or does not fit.
bool systemDirectory(char16_t* buffer, size_t capacity);

// ---- Service manager.
constexpr int kServiceStopped = 1;  // SERVICE_STOPPED
// The current state of a service (SERVICE_STOPPED, SERVICE_RUNNING, ...), or
// -1 when it cannot be queried.
int serviceState(const char16_t* serviceName);
void sleepMilliseconds(unsigned milliseconds);

// ---- Console.
enum class Stream { kOut, kErr };
// Writes UTF-16 text unchanged to standard output or standard error.
void writeText(Stream stream, const char16_t* text, size_t length);

// ---- The current user's browser proxy settings.
struct BrowserProxyConfig {
  int32_t autoDetect;
  char16_t* autoConfigUrl;  // each string: null when absent
  char16_t* proxy;
  char16_t* proxyBypass;
};
// On success fills `*config`, whose strings then belong to the caller until
// releaseBrowserProxyConfig. On failure `*config` is left untouched.
bool queryBrowserProxyConfig(BrowserProxyConfig* config);
void releaseBrowserProxyConfig(BrowserProxyConfig* config);

}  // namespace platform
}  // namespace kuvo

#endif  // KUVOPROXY_PLATFORM_PLATFORM_H_
