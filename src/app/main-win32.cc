// The Windows console entry point.
#include "app/run.h"
#include "platform/wchar_cast.h"

int wmain(int argc, wchar_t* argv[]) {
  return kuvo::runProgram(argc, reinterpret_cast<const char16_t* const*>(argv));
}
