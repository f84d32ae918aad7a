// Renders an event's message from an exe's message table, as Event Viewer
// does: the exe loaded as a data file, FormatMessageW with the inserts.
//   kuvo_render_event.exe EXE EVENT_ID [INSERT]...
// EVENT_ID is the full identifier, in hexadecimal. Prints the text as UTF-8;
// exit status 1 when there is no such message.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <string>
#include <vector>

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 3) return 2;
  HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return 2;
  const DWORD id = static_cast<DWORD>(wcstoul(argv[2], nullptr, 16));
  std::vector<DWORD_PTR> inserts;
  for (int i = 3; i < argc; ++i) inserts.push_back(reinterpret_cast<DWORD_PTR>(argv[i]));
  wchar_t text[8192];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, 0,
                     text, 8192, reinterpret_cast<va_list*>(inserts.data()));
  if (length == 0) return 1;
  char bytes[32768];
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), bytes,
                                       sizeof bytes, nullptr, nullptr);
  return fwrite(bytes, 1, static_cast<size_t>(size), stdout) == static_cast<size_t>(size) ? 0 : 2;
}
