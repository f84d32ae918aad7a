// Loads the DLL named by its argument the way a plain LoadLibraryW does, the
// application's folder first: the planting test's proof that a DLL planted
// there would be taken. Exit 0 when the load succeeded.
#include <windows.h>

int wmain(int argc, wchar_t* argv[]) {
  if (argc != 2) return 2;
  HMODULE module = LoadLibraryW(argv[1]);
  if (module == nullptr) return 1;
  FreeLibrary(module);
  return 0;
}
