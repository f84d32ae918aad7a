// What an administrator checks of the released kuvoproxy.exe: its version
// resource, its manifest, and in its PE header that it keeps ASLR (high
// entropy) and DEP, carries no link time stamp, and imports only Windows' own
// DLLs; and that its stack protector works.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// Checks the built kuvoproxy.exe in the folder of the test binaries, as a file and without
// starting it, in three independent tests. Two go through Windows' resource functions: one
// compares the version resource with the KUVO_VERSION_ macros of the build, the other searches the
// manifest's text. The header test goes through PeFile instead, which reads the raw bytes and
// follows the headers itself; valid() has to hold before nt() or at() is used. The last test runs
// a helper program, kuvo_stack_smash.exe, and judges it by exit status and output.
std::wstring toolPath() { return binaryDirectory() + L"\\kuvoproxy.exe"; }

// Widens each char by itself, with no code page, so it suits only ASCII such as the digits and
// dots of a version.
std::wstring widen(const char* text) { return std::wstring(text, text + strlen(text)); }

TEST(ReleaseTest, VersionResource) {
  const std::wstring path = toolPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u);
  std::vector<unsigned char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueW hands back a pointer into `data`, not a copy, so `data` must outlive `fixed`
  // and each `value` below.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const DWORD major = KUVO_VERSION_MAJOR;
  const DWORD minor = KUVO_VERSION_MINOR;
  const DWORD patch = KUVO_VERSION_PATCH;
  // Each DWORD packs two 16-bit parts, the earlier one high: version 2.5.3 gives 0x00020005 here
  // and 0x00030000 in the LS field, whose low half, the fourth part, must be 0.
  EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwFileType, 1u);  // VFT_APP, an application

  const std::wstring version = widen(KUVO_VERSION_TEXT);
  const std::pair<const wchar_t*, std::wstring> strings[] = {
      {L"CompanyName", L"Obrin"},
      {L"ProductName", L"QEZ HRN"},
      {L"FileDescription", L"KUVO service proxy configuration tool"},
      {L"FileVersion", version},
      {L"ProductVersion", version},
      {L"InternalName", L"kuvoproxy"},
      {L"OriginalFilename", L"kuvoproxy.exe"},
      {L"LegalCopyright", L"Copyright (C) 2026 Obrin"},
  };
  for (const auto& [name, expected] : strings) {
    SCOPED_TRACE(utf8(name));
    wchar_t* value = nullptr;
    // Strings are looked up in this one table only. A missing name ends the whole test at the
    // ASSERT, while a wrong value is noted and the loop goes on.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), expected);
  }
}

TEST(ReleaseTest, ManifestAsksForAdministratorRightsAndNamesTheSupportedSystems) {
  // Mapped as data, the exe runs no code and its imports are not resolved.
  HMODULE module = LoadLibraryExW(toolPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr);
  // Copied with an explicit size, since a resource need not end in a null, and before FreeLibrary
  // unmaps the memory it points into.
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, resource))),
                             SizeofResource(module, resource));
  FreeLibrary(module);
  // Windows 8, 8.1, 10 and 11; not Windows 7 (and older), whose loader may lack
  // SetDefaultDllDirectories, which the exe imports.
  for (const char* id : {"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                         "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    // This is a plain text search, so the manifest must match in quoting, spacing and letter case
    // too.
    EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos) << id;
  }
  EXPECT_EQ(manifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), std::string::npos) << "Windows 7";
  EXPECT_EQ(manifest.find("{e2011457-1546-43c5-a5fe-008deee3d3f0}"), std::string::npos) << "Vista";
  EXPECT_NE(manifest.find("version=\"" KUVO_VERSION_TEXT ".0\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"),
            std::string::npos)
      << manifest;
}

// The file's bytes, and a view of them by relative virtual address.
class PeFile {
 public:
  // A file that can't be opened leaves bytes_ empty, which valid() then reports as false.
  explicit PeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    bytes_.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes_.data(), static_cast<DWORD>(bytes_.size()), &read, nullptr);
    CloseHandle(file);
    // Keeps only what was really read, so the bounds checks don't count bytes that never came from
    // the file.
    bytes_.resize(read);
  }
  bool valid() const {
    if (bytes_.size() < sizeof(IMAGE_DOS_HEADER)) return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes_.data());
    // The order matters: nt() follows e_lfanew unchecked, so the headers must be shown to fit in
    // the file first. The Magic test turns away a 32-bit exe, whose optional header is laid out
    // differently.
    return dos->e_magic == IMAGE_DOS_SIGNATURE &&
           static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) <= bytes_.size() &&
           nt()->Signature == IMAGE_NT_SIGNATURE &&
           nt()->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  }
  const IMAGE_NT_HEADERS64* nt() const {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes_.data());
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes_.data() + dos->e_lfanew);
  }
  // Null when the address lies in no section of the file.
  const unsigned char* at(DWORD rva) const {
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt());
    for (WORD i = 0; i < nt()->FileHeader.NumberOfSections; ++i, ++section) {
      // Bounded by the raw size because an address past it has no bytes in the file. With
      // VirtualAddress 0x1000, raw size 0x200 and raw data at 0x400, address 0x1010 maps to offset
      // 0x410, and 0x1200 is outside.
      if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->SizeOfRawData) {
        const size_t offset = section->PointerToRawData + (rva - section->VirtualAddress);
        return offset < bytes_.size() ? bytes_.data() + offset : nullptr;
      }
    }
    return nullptr;
  }

 private:
  std::vector<unsigned char> bytes_;
};

TEST(ReleaseTest, HardenedPeHeader) {
  const PeFile pe(toolPath());
  ASSERT_TRUE(pe.valid());
  const IMAGE_OPTIONAL_HEADER64& optional = pe.nt()->OptionalHeader;
  EXPECT_TRUE(optional.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  EXPECT_TRUE(optional.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA);
  EXPECT_TRUE(optional.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  EXPECT_FALSE(pe.nt()->FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED)
      << "ASLR needs the relocations";
  // The flag above only says that relocations were not stripped; this asks for a table that isn't
  // empty.
  EXPECT_NE(optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
  EXPECT_EQ(pe.nt()->FileHeader.TimeDateStamp, 0u) << "no link time stamp";

  std::set<std::string> imported;
  const DWORD importsAt = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  const auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pe.at(importsAt));
  ASSERT_NE(descriptor, nullptr);
  // The import table stores no count; an entry with a zero Name ends it.
  for (; descriptor->Name != 0; ++descriptor) {
    const char* name = reinterpret_cast<const char*>(pe.at(descriptor->Name));
    ASSERT_NE(name, nullptr);
    std::string lower(name);
    // Windows ignores case in DLL names, so KERNEL32.dll and kernel32.dll must compare equal.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(tolower(c)); });
    imported.insert(lower);
  }
  // Equality works both ways: an added DLL fails the test, and so does one no longer imported. The
  // order of the imports doesn't matter.
  EXPECT_EQ(imported, (std::set<std::string>{"advapi32.dll", "kernel32.dll", "msvcrt.dll"}));
}

// The tool's own stack guard (the same source file is linked into the test
// program): random in every run, and a failed check ends the process as
// Windows' own stack cookies do, before anything more of the program runs.
TEST(ReleaseTest, StackProtectorStopsAnOverrun) {
  // Two separate processes are needed, as the guard is compared between runs.
  const RunResult first = finishTool(startProgram(L"kuvo_stack_smash.exe", {L"guard"}));
  const RunResult second = finishTool(startProgram(L"kuvo_stack_smash.exe", {L"guard"}));
  ASSERT_EQ(first.exitStatus, 0);
  // The helper prints the guard in hex, so an unset guard would show as a lone 0.
  EXPECT_NE(first.out, "0\r\n");
  EXPECT_NE(first.out, second.out) << "the guard is the same in two runs";

  const RunResult smash = finishTool(startProgram(L"kuvo_stack_smash.exe", {L"smash"}));
  // The cast compares the status as unsigned; as a signed 32-bit number it would be negative.
  EXPECT_EQ(static_cast<DWORD>(smash.exitStatus), 0xC0000409u) << "STATUS_STACK_BUFFER_OVERRUN";
  // The helper prints a line if overrun() returns, so empty output shows that the process ended
  // before that.
  EXPECT_EQ(smash.out, "");
}

}  // namespace
}  // namespace e2e
