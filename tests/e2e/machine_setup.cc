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
//   kuvo_machine_setup.exe log
// prints what kuvoservice logged (a line "start" or "stop" for each).
//   kuvo_machine_setup.exe writes-auth-scheme
// registers kuvoservice anew as a service that writes AuthScheme 200 ms
// after each start.
//   kuvo_machine_setup.exe squat NAME mutex|event SECONDS
// takes the kernel object name first, as another account would: a mutex
// owned by the Users group and open to everyone, which it holds, or an
// event; prints "holding" and keeps it for SECONDS.
#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <wchar.h>

#include <string>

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
  if (argc == 2 && wcscmp(argv[1], L"log") == 0) {
    // The log the registered service writes: the second quoted part of its
    // command line (each setup run has a scratch folder of its own).
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, L"kuvoservice", SERVICE_QUERY_CONFIG)
                                           : nullptr;
    alignas(8) unsigned char buffer[8192];
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    const bool read = service != nullptr && QueryServiceConfigW(service, config, sizeof buffer, &needed);
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    if (!read) return 1;
    const std::wstring command = config->lpBinaryPathName;
    const size_t open = command.find(L'"', command.find(L'"', 1) + 1);
    const size_t close = open == std::wstring::npos ? open : command.find(L'"', open + 1);
    if (close == std::wstring::npos) return 1;
    HANDLE file = CreateFileW(command.substr(open + 1, close - open - 1).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;  // nothing logged yet
    char bytes[4096];
    DWORD got = 0;
    while (ReadFile(file, bytes, sizeof bytes, &got, nullptr) && got > 0) {
      (void)fwrite(bytes, 1, got, stdout);
    }
    CloseHandle(file);
    return 0;
  }
  if (argc == 2 && wcscmp(argv[1], L"writes-auth-scheme") == 0) {
    e2e::installService(200, e2e::StartMode::kWritesAuthScheme);
    return e2e::serviceInstalled() ? 0 : 1;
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
