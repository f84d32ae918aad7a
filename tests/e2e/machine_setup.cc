// Prepares a Wine prefix for trying the tool by hand: creates the
// configuration key and registers the test service as kuvoservice. Each
// further triple of arguments plants one value with exact bytes:
//   kuvo_machine_setup.exe [NAME TYPE HEXBYTES]...
// TYPE is the registry type as a number, HEXBYTES the data ("-" for none);
// a TYPE of "-" removes the value.
//   kuvo_machine_setup.exe dump NAME...
// changes nothing and prints "NAME TYPE HEXBYTES" (or "NAME absent") for each.
//   kuvo_machine_setup.exe disable
// changes nothing else and makes kuvoservice's start type Disabled.
//   kuvo_machine_setup.exe squat NAME mutex|event SECONDS
// takes the kernel object name first, as another account would: a mutex
// owned by the Users group and open to everyone, which it holds, or an
// event; prints "holding" and keeps it for SECONDS.
#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <wchar.h>

#include "harness.h"

namespace {

bool parseHex(const wchar_t* text, e2e::Bytes* bytes) {
  if (wcscmp(text, L"-") == 0) return true;
  const size_t length = wcslen(text);
  if (length % 2 != 0) return false;
  for (size_t i = 0; i < length; i += 2) {
    const wchar_t pair[3] = {text[i], text[i + 1], L'\0'};
    wchar_t* end = nullptr;
    const unsigned long byte = wcstoul(pair, &end, 16);
    if (end != pair + 2) return false;
    bytes->push_back(static_cast<unsigned char>(byte));
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc > 1 && wcscmp(argv[1], L"dump") == 0) {
    for (int i = 2; i < argc; ++i) {
      const std::optional<e2e::Value> value = e2e::readValue(argv[i]);
      printf("%ls", argv[i]);
      if (!value) {
        printf(" absent\n");
        continue;
      }
      printf(" %lu ", value->type);
      for (unsigned char octet : value->data) printf("%02x", octet);
      printf("%s\n", value->data.empty() ? "-" : "");
    }
    return 0;
  }
  if (argc == 5 && wcscmp(argv[1], L"squat") == 0) {
    HANDLE object = nullptr;
    if (wcscmp(argv[3], L"event") == 0) {
      object = CreateEventW(nullptr, TRUE, FALSE, argv[2]);
    } else {
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BUG:BUD:(A;;GA;;;WD)",
                                                                SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return 1;
      }
      SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
      object = CreateMutexW(&attributes, TRUE, argv[2]);
    }
    if (object == nullptr) return 1;
    printf("holding\n");
    (void)fflush(stdout);
    Sleep(static_cast<DWORD>(wcstoul(argv[4], nullptr, 10)) * 1000);
    return 0;
  }
  if (argc == 2 && wcscmp(argv[1], L"disable") == 0) {
    e2e::setStartType(SERVICE_DISABLED);
    return 0;
  }
  if ((argc - 1) % 3 != 0) {
    (void)fprintf(stderr, "usage: kuvo_machine_setup.exe [NAME TYPE HEXBYTES]...\n");
    return 2;
  }
  e2e::createToolKey();
  e2e::installService();
  for (int i = 1; i + 2 < argc; i += 3) {
    if (wcscmp(argv[i + 1], L"-") == 0) {
      e2e::removeValue(argv[i]);
      continue;
    }
    e2e::Bytes bytes;
    if (!parseHex(argv[i + 2], &bytes)) {
      (void)fprintf(stderr, "not hex bytes: %ls\n", argv[i + 2]);
      return 2;
    }
    e2e::plantValue(argv[i], static_cast<DWORD>(wcstoul(argv[i + 1], nullptr, 10)), bytes);
  }
  printf("kuvoservice registered, configuration key created\n");
  return e2e::serviceInstalled() && e2e::toolKeyExists() ? 0 : 1;
}
