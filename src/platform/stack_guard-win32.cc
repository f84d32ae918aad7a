// The stack protector's guard and failure handler for the Windows program.
//
// -fstack-protector-strong makes the compiler check a guard word on return
// from each function that holds an array or a local whose address is taken.
// The compiler's own runtime would fill the guard through a cryptographic
// provider (CryptAcquireContext), which loads a provider DLL into every run;
// this fills it from RtlGenRandom in advapi32, which the tool imports anyway,
// before main runs, and ends the process at once when a check fails, as
// Windows' own stack cookies do.
#include <windows.h>
#include <ntsecapi.h>

#include <stdint.h>

extern "C" {

// Read by every protected function; set once, before main.
uintptr_t __stack_chk_guard = 0;  // NOLINT: the name the compiler uses

__attribute__((noreturn)) void __stack_chk_fail();  // NOLINT
__attribute__((noreturn)) void __chk_fail();         // NOLINT

}

namespace {

// Not protected itself: it changes the guard that a protected frame would check.
__attribute__((constructor, no_stack_protector)) void setStackGuard() {
  uintptr_t guard = 0;
  if (!RtlGenRandom(&guard, sizeof guard) || guard == 0) {
    // As Windows' own cookie does without a random source: the counter, the
    // ids and the time, and the address the image was loaded at.
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    guard = static_cast<uintptr_t>(counter.QuadPart) ^ GetCurrentProcessId() ^
            (static_cast<uintptr_t>(GetCurrentThreadId()) << 16) ^ GetTickCount64() ^
            reinterpret_cast<uintptr_t>(&guard);
  }
  __stack_chk_guard = guard;
}

// Ends the process without unwinding or running anything of the program:
// STATUS_STACK_BUFFER_OVERRUN, as a failed stack cookie check does.
__attribute__((noreturn)) void failFast() {
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
  __builtin_trap();
}

}  // namespace

extern "C" {

void __stack_chk_fail() { failFast(); }  // NOLINT

// A fortified library call found its buffer too small.
void __chk_fail() { failFast(); }  // NOLINT

}
