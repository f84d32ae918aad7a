// Whether the process limited the DLLs it loads at run time to System32,
// which its first code does (stack_guard-win32.cc). A run must not go on
// without it: a DLL a user planted beside the exe could be loaded.
#ifndef KUVOPROXY_PLATFORM_DLL_SEARCH_H_
#define KUVOPROXY_PLATFORM_DLL_SEARCH_H_

namespace kuvo {
namespace platform {

// 0 when SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) succeeded;
// else the error it gave.
unsigned long dllSearchError();

}  // namespace platform
}  // namespace kuvo

#endif  // KUVOPROXY_PLATFORM_DLL_SEARCH_H_
