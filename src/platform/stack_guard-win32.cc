// The stack protector's guard and failure handler for the Windows program.
//
// -fstack-protector-strong makes the compiler check a guard word on return
// from each function that holds an array or a local whose address is taken.
// The compiler's own runtime would fill the guard through a cryptographic
// provider (CryptAcquireContext), which loads a provider DLL into every run;
// this fills it before main runs and ends the process at once when a check
// fails, as Windows' own stack cookies do.
//
// The guard comes from the processor's own random number generator (RDRAND,
// a generator in the processor that reseeds itself from its entropy source,
// which the system's generator draws on too), which loads nothing: no DLL
// of the system offers random numbers without one (advapi32's RtlGenRandom
// goes to cryptbase.dll, BCryptGenRandom is bcrypt.dll's), and what ntdll
// offers (RtlRandomEx) is no secret. An output is taken only when the
// processor says it is valid, and two outputs that are equal (a generator
// that is stuck or broken, as some have been after a resume) are refused.
// Without such a generator (an older processor, a virtual machine that hides
// it) the guard comes from the system's generator (BCryptGenRandom) as
// before, and only then is bcrypt.dll loaded: at run time, from the system
// directory alone. It is not a known DLL, so a static import of it, or of
// advapi32's RtlGenRandom (forwarded to cryptbase.dll, not a known DLL
// either), would make the loader look for it in the exe's folder first: a
// folder a user may write. Before it, the constructor makes System32 the
// only place for every DLL loaded at run time in the process
// (SetDefaultDllDirectories).
#include <windows.h>

#include <cpuid.h>
#include <stdint.h>

#include "platform/dll_search.h"

extern "C" {

// Read by every protected function; set once, before main.
uintptr_t __stack_chk_guard = 0;  // NOLINT: the name the compiler uses

__attribute__((noreturn)) void __stack_chk_fail();  // NOLINT
__attribute__((noreturn)) void __chk_fail();         // NOLINT

}

namespace {

DWORD dllSearchFailure = 0;

// The processor's generator. Intel advises ten tries of RDRAND before
// taking it as failed; a success is an output of full entropy from its
// deterministic generator.
__attribute__((no_stack_protector, target("rdrnd"))) bool processorOutput(uint64_t* value) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    unsigned long long output = 0;
    if (__builtin_ia32_rdrand64_step(&output) != 0) {
      *value = output;
      return true;
    }
  }
  return false;
}

// True when the processor's generator filled `guard`: it has one (CPUID
// leaf 1, ECX bit 30), and it gave two valid outputs that differ and are
// neither all zeros nor all ones.
__attribute__((no_stack_protector)) bool processorRandom(uintptr_t* guard) {
  unsigned int eax = 0;
  unsigned int ebx = 0;
  unsigned int ecx = 0;
  unsigned int edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_RDRND) == 0) return false;
  uint64_t first = 0;
  uint64_t second = 0;
  if (!processorOutput(&first) || !processorOutput(&second) || first == second) return false;
  if (first == 0 || first == ~uint64_t{0} || second == 0 || second == ~uint64_t{0}) return false;
  *guard = static_cast<uintptr_t>(second);
  return true;
}

// Not protected itself: it changes the guard that a protected frame would check.
// True when the system's generator filled `guard`.
__attribute__((no_stack_protector)) bool systemRandom(uintptr_t* guard) {
  using GenRandom = LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG);
  constexpr ULONG kUseSystemPreferredRng = 2;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG
  HMODULE bcrypt = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (bcrypt == nullptr) return false;
  const auto generate = reinterpret_cast<GenRandom>(
      reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptGenRandom")));
  const bool filled = generate != nullptr &&
                      generate(nullptr, reinterpret_cast<unsigned char*>(guard), sizeof *guard,
                               kUseSystemPreferredRng) == 0;
  FreeLibrary(bcrypt);
  return filled;
}

__attribute__((constructor, no_stack_protector)) void setStackGuard() {
  // The first code of the process: from here on every DLL loaded at run
  // time, by the tool or by the system's own DLLs on its behalf (WinHTTP's
  // crypt32, the TLS provider's bcrypt), comes from System32 alone, never
  // from the exe's folder.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    dllSearchFailure = GetLastError();
    if (dllSearchFailure == 0) dllSearchFailure = ERROR_INVALID_FUNCTION;
  }
  uintptr_t guard = 0;
  if ((!processorRandom(&guard) && !systemRandom(&guard)) || guard == 0) {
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

unsigned long kuvo::platform::dllSearchError() { return dllSearchFailure; }

extern "C" {

void __stack_chk_fail() { failFast(); }  // NOLINT

// A fortified library call found its buffer too small.
void __chk_fail() { failFast(); }  // NOLINT

}
