// Owns one open registry key and closes it exactly once.
#ifndef KUVOPROXY_STORE_REGISTRY_KEY_H_
#define KUVOPROXY_STORE_REGISTRY_KEY_H_

#include <stdint.h>

#include "platform/platform.h"

namespace kuvo {

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (handle_ != nullptr) platform::closeKey(handle_);
  }

  // Opens an existing subkey of HKEY_LOCAL_MACHINE; true on success.
  bool open(const char16_t* subkey, uint32_t access) {
    return platform::openMachineKey(subkey, access, &handle_) == 0;
  }

  // Opens the subkey, creating it when it is missing; true on success.
  bool create(const char16_t* subkey, uint32_t access) {
    return platform::createMachineKey(subkey, access, &handle_) == 0;
  }

  bool set(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
    return platform::setValue(handle_, name, type, data, size) == 0;
  }

  // True when the value is gone: removed now, or absent already.
  bool deleteValue(const char16_t* name) {
    const long status = platform::deleteValue(handle_, name);
    return status == 0 || status == kErrorFileNotFound;
  }

  // On success sets `*type` and `*size` (in: the buffer's size in bytes).
  bool query(const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
    return read(name, type, data, size) == 0;
  }
  // The same, with the call's status: kErrorFileNotFound for an absent value.
  static constexpr long kErrorFileNotFound = 2;
  long read(const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
    return platform::queryValue(handle_, name, type, data, size);
  }

  // The key's last write time (a FILETIME); false when it cannot be read.
  bool lastWriteTime(uint64_t* fileTime) {
    return platform::queryKeyLastWriteTime(handle_, fileTime) == 0;
  }

  // The value's registry type and size in bytes, whatever its size; false
  // when it is absent.
  bool queryInfo(const char16_t* name, uint32_t* type, uint32_t* size) {
    return platform::queryValueInfo(handle_, name, type, size) == 0;
  }

 private:
  platform::RegistryHandle handle_ = nullptr;
};

}  // namespace kuvo

#endif  // KUVOPROXY_STORE_REGISTRY_KEY_H_
