// Shows the stack protector of the Windows build at work, with the tool's own
// guard (src/platform/stack_guard-win32.cc):
//   kuvo_stack_smash.exe guard   prints the guard word in hex
//   kuvo_stack_smash.exe smash   writes past a local array; the check on
//                                return must end the process with
//                                STATUS_STACK_BUFFER_OVERRUN (0xC0000409)
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

extern "C" uintptr_t __stack_chk_guard;  // NOLINT: the compiler's name

namespace {

__attribute__((noinline)) int overrun(size_t count) {
  char buffer[16] = {};
  volatile char* at = buffer;
  for (size_t i = 0; i < count; ++i) at[i] = 'x';
  return at[0];
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc == 2 && wcscmp(argv[1], L"guard") == 0) {
    printf("%llx\n", static_cast<unsigned long long>(__stack_chk_guard));
    return 0;
  }
  if (argc == 2 && wcscmp(argv[1], L"smash") == 0) {
    overrun(64);
    printf("the overrun went unnoticed\n");
    return 0;
  }
  return 2;
}
