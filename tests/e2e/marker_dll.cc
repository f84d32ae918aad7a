// A DLL that leaves a trace when it is loaded: FILE.dll.loaded beside
// itself. Copied under the names of the DLLs a program loads, into the
// program's folder, it shows whether the loader took one from there.
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  const std::wstring trace = std::wstring(path, length) + L".loaded";
  HANDLE file = CreateFileW(trace.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // Refused, so that nothing of it runs further in the process that found it.
  return FALSE;
}
