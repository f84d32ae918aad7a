// Stands in for a program planted where the tool must not look: when it runs
// it leaves comspec-ran.txt beside itself and exits 0.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  std::wstring marker(path, length);
  marker.resize(marker.find_last_of(L'\\'));
  marker += L"\\comspec-ran.txt";
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return 0;
}
