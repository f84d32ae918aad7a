// The real kuvoproxy.exe on a real (Wine) Windows: registry, service manager
// and a registered kuvoservice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "machine_test.h"

namespace e2e {
namespace {

// Runs the built tool as a separate process and judges it from outside, by its exit status, its
// two output streams, the registry values it leaves and the start and stop lines the test service
// logs. Tests first bring the key or the service into a known state, then call runTool, then
// compare what was printed byte for byte and read the registry back through expectValue. The key
// and the service belong to the whole machine and outlive a run. Loops that need a fresh state
// therefore recreate the key or reinstall the service in each pass, while others build on what the
// previous run left.
constexpr int kRefused = -1;
// Told apart from kRefused: -1 is expected when the arguments are rejected or the service is not
// installed, and ConfigType then stays as it was. 1 is expected once the tool has gone to work and
// something went wrong, so values may have been stored all the same.
constexpr int kFailed = 1;

// The line ends in \r\n, as do nearly all the texts expected here, because the tests compare the
// bytes the process wrote. The warning in ParseWarningEndsWithOne is the exception and has no line
// end.
const std::string kNotInstalled = "QEZ HRN is not installed\r\n";

// Built at run time because the tool prints its own full path, which depends on where the binaries
// lie. The path goes through utf8 since the captured output is compared as UTF-8 bytes.
std::string usage() {
  const std::string path = utf8(binaryDirectory() + L"\\kuvoproxy.exe");
  return "Usage: " + path + " option [extra parameter]\r\n"
         "\twhere option could be direct, default, auto, manual, none or view. Short cut could be "
         "used for option\r\n"
         "\twhere none is used to remove the settting by the configure tool so that KUVO will try "
         "to get proxy via tnb_service\r\n"
         "\tand view is used to display the current proxy configuration used\r\n"
         "\t-r extra parameter could be used to restart kuvoSuch as\r\n"
         "\t" + path + " di\r\n"
         "\t" + path + " m http://proxy.example.com:8080\r\n"
         "\t" + path + " manual http://proxy.example.com:80 -bypass *.example.com\r\n"
         "\t" + path + " def\r\n"
         "\t" + path + " a\r\n"
         "\t" + path + " au http://proxy.example.com/proxy-script.pac\r\n"
         "\t" + path + " none -r\r\n"
         "\t" + path + " view\r\n";
}

class ToolTest : public MachineTest {
 protected:
  // Compares the registry type as well as the raw bytes, so a text with the right letters but a
  // missing terminator or another type fails. The ASSERT on presence comes first because the lines
  // after it dereference both optionals. It returns from this helper alone, and the calling test
  // runs on.
  static void expectValue(const wchar_t* name, const std::optional<Value>& expected) {
    SCOPED_TRACE(testing::Message() << "value " << utf8(name));
    const std::optional<Value> actual = readValue(name);
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected) return;
    EXPECT_EQ(actual->type, expected->type);
    EXPECT_EQ(actual->data, expected->data);
  }
};

// Passed as the expected value, it demands that the value does not exist at all. That differs from
// textValue(L""), which demands a stored REG_SZ holding just its terminator.
const std::optional<Value> kAbsent = std::nullopt;

TEST_F(ToolTest, NoArgumentPrintsTheUsageText) {
  const RunResult run = runTool({});
  EXPECT_EQ(run.exitStatus, kRefused);
  EXPECT_EQ(run.out, usage());
  EXPECT_EQ(run.err, "");
}

TEST_F(ToolTest, RefusedArguments) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::string out;
    std::string err;
  };
  // The URL of 260 units is the shortest one refused for length, as 259 units are stored in
  // StoresEachKindOfConfiguration. The last row passes nine arguments and gets the usage text, not
  // a complaint about "1". The literal is split before "cher" because c is a hex digit and would
  // otherwise be read as part of the \xbc escape.
  const Case cases[] = {
      {{L"manual"}, usage(), "proxy url required for manual proxy type\r\n"},
      {{L"manual", textOfLength<std::wstring>(260)}, "", "Too long proxy url not support\r\n"},
      {{L"viewx"}, usage(), ""},
      {{L"direct", L"-bypass"}, "", "Missing argument for parameter -bypass\r\n"},
      {{L"direct", L"b\u00fccher\u20ac"}, "", "Unknown extra argument b\xc3\xbc" "cher\xe2\x82\xac\r\n"},
      {{L"d", L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}, usage(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.arguments[0]));
    const RunResult run = runTool(c.arguments);
    EXPECT_EQ(run.exitStatus, kRefused);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    // Checked after each case without resetting the key, so a refused run that stored its type
    // would show up in the very case that did it.
    expectValue(L"ConfigType", kAbsent);
  }
}

TEST_F(ToolTest, StoresEachKindOfConfiguration) {
  struct Case {
    std::vector<std::wstring> arguments;
    Value configType;
    std::optional<Value> proxyUrl;
    std::optional<Value> proxyBypass;
    std::optional<Value> autoscript;
  };
  const std::wstring url259 = textOfLength<std::wstring>(259);
  // The rows cover shortened and upper-case options: "de" is stored as default, "NONE" as none,
  // "m" as manual. The stored type is the full lower-case word, whatever was typed. An empty URL
  // is stored as an empty text instead of being dropped, and a bypass list given to auto is
  // accepted without a warning but not stored.
  const Case cases[] = {
      {{L"direct"}, textValue(L"direct"), kAbsent, kAbsent, kAbsent},
      {{L"de"}, textValue(L"default"), kAbsent, kAbsent, kAbsent},
      {{L"NONE"}, textValue(L"none"), kAbsent, kAbsent, kAbsent},
      {{L"m", L"http://proxy.corp:8080", L"-b", L"*.corp;<local>"}, textValue(L"manual"),
       textValue(L"http://proxy.corp:8080"), textValue(L"*.corp;<local>"), kAbsent},
      {{L"manual", url259}, textValue(L"manual"), textValue(url259), kAbsent, kAbsent},
      {{L"manual", L""}, textValue(L"manual"), textValue(L""), kAbsent, kAbsent},
      {{L"au", L"http://proxy.corp/proxy-script.pac"}, textValue(L"auto"), kAbsent, kAbsent,
       textValue(L"http://proxy.corp/proxy-script.pac")},
      {{L"auto", L"-b", L"ignored"}, textValue(L"auto"), kAbsent, kAbsent, kAbsent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.arguments[0]));
    // A fresh key per case is needed because runs can leave earlier values in place: a ProxyUrl
    // from a manual row would still be there for the auto rows, which expect it absent.
    deleteToolKey();
    createToolKey();
    const RunResult run = runTool(c.arguments);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    expectValue(L"ConfigVersion", dwordValue(1));
    expectValue(L"ConfigType", c.configType);
    expectValue(L"ProxyUrl", c.proxyUrl);
    expectValue(L"ProxyBypass", c.proxyBypass);
    expectValue(L"Autoscript", c.autoscript);
  }
  // Checks the size by a plain number, independent of textValue. The last row stored "auto", so
  // four letters and the terminator make 5 units, or 10 bytes. A new last row with a type of
  // another length changes this number.
  EXPECT_EQ(readValue(L"ConfigType")->data.size(), 10u);
  EXPECT_EQ(serviceLog(), "") << "nothing restarts without -r";
}

// A warning is a failure for a calling script, though what the warning says
// is stored: here the configuration, without the ignored bypass list.
TEST_F(ToolTest, ParseWarningEndsWithOne) {
  const RunResult run = runTool({L"manual", L"http://p:1", L"-b", textOfLength<std::wstring>(260)});
  EXPECT_EQ(run.exitStatus, kFailed);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Too long proxy bypass, ignored!");
  expectValue(L"ConfigType", textValue(L"manual"));
  expectValue(L"ProxyUrl", textValue(L"http://p:1"));
  expectValue(L"ProxyBypass", kAbsent);
}

// The steps form one chain on the same key, so their order matters. A run replaces or removes the
// values that belong to its own type and leaves those of other types: manual keeps Autoscript,
// direct keeps ProxyUrl, but manual without -bypass removes an old ProxyBypass and auto without a
// script removes an old Autoscript.
TEST_F(ToolTest, LaterWritesKeepOrDropEarlierValues) {
  // A value that none of the commands here sets. It is planted before the first run and looked up
  // after the second, so the test shows that it is gone by then, not which of the two runs removed
  // it.
  plantValue(L"AuthScheme", REG_SZ, textValue(L"ntlm").data);
  ASSERT_EQ(runTool({L"auto", L"http://h/w.pac"}).exitStatus, 0);
  ASSERT_EQ(runTool({L"manual", L"http://p:1", L"-bypass", L"*.b"}).exitStatus, 0);
  expectValue(L"Autoscript", textValue(L"http://h/w.pac"));
  expectValue(L"AuthScheme", kAbsent);
  ASSERT_EQ(runTool({L"manual", L"http://p:2"}).exitStatus, 0);
  expectValue(L"ProxyBypass", kAbsent);
  ASSERT_EQ(runTool({L"direct"}).exitStatus, 0);
  expectValue(L"ConfigType", textValue(L"direct"));
  expectValue(L"ProxyUrl", textValue(L"http://p:2"));
  // The old ProxyUrl is still stored at this point. The output shows that view goes by ConfigType
  // and does not print a URL left over from a manual configuration.
  const RunResult view = runTool({L"view"});
  EXPECT_EQ(view.out, "Proxy type: direct\r\n");
  ASSERT_EQ(runTool({L"auto"}).exitStatus, 0);
  expectValue(L"Autoscript", kAbsent);
}

// A round trip: the text goes in as UTF-16 on the command line, through the registry, and comes
// out as UTF-8. The letter U+00F6, for example, must arrive as the two bytes C3 B6, not as a
// question mark or a code page's single byte.
TEST_F(ToolTest, ViewShowsNonAsciiTextExactly) {
  ASSERT_EQ(runTool({L"manual", L"http://pr\u00f6xy:8080", L"-b", L"*.b\u00fccher.example"}).exitStatus, 0);
  const RunResult run = runTool({L"view"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out,
            "Proxy type: manual\r\n\tURL: http://pr\xc3\xb6xy:8080\r\n\tBypass: *.b\xc3\xbc" "cher.example\r\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(ToolTest, ViewOfValuesPlantedByAnotherParty) {
  struct Case {
    const char* name;
    std::vector<std::pair<const wchar_t*, Value>> values;
    int exitStatus;
    std::string out;
    std::string err;
  };
  const std::wstring text260 = textOfLength<std::wstring>(260);
  Value unterminated260 = textValue(text260);
  // textValue gives 260 units and a terminator, 522 bytes. Cutting to 520 drops just the
  // terminator, so the reader must end the text by itself. The oversized text has 261 units and a
  // terminator, 524 bytes, and is reported as not found.
  unterminated260.data.resize(520);
  Value oversized = textValue(textOfLength<std::wstring>(261));
  // Each row plants one irregular value among otherwise valid ones. A one-byte version 1 is
  // accepted while eight bytes are not, and a stored "MAN" or "d" is understood like the same
  // short form on the command line. The script of 5 bytes holds two whole units, so "hi" is shown
  // and the odd last byte is dropped. Where the type was already printed before the failure, it
  // stays on standard output.
  const Case cases[] = {
      {"520 bytes without a terminator",
       {{L"ConfigVersion", dwordValue(1)}, {L"ConfigType", textValue(L"MAN")}, {L"ProxyUrl", unterminated260}},
       0, "Proxy type: manual\r\n\tURL: " + utf8(text260) + "\r\n", ""},
      {"oversized URL",
       {{L"ConfigVersion", dwordValue(1)}, {L"ConfigType", textValue(L"manual")}, {L"ProxyUrl", oversized}},
       kFailed, "Proxy type: manual\r\n", "Error: Proxy URL not found\r\n"},
      {"one-byte version", {{L"ConfigVersion", Value{REG_DWORD, {1}}}, {L"ConfigType", textValue(L"d")}},
       0, "Proxy type: direct\r\n", ""},
      {"eight-byte version", {{L"ConfigVersion", Value{REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}}},
                              {L"ConfigType", textValue(L"direct")}},
       kFailed, "", "Fail to query proxy info in registry\r\n"},
      {"version 2", {{L"ConfigVersion", dwordValue(2)}, {L"ConfigType", textValue(L"direct")}},
       kFailed, "", "proxy info version not supported\r\n"},
      {"type as REG_EXPAND_SZ",
       {{L"ConfigVersion", dwordValue(1)}, {L"ConfigType", textValue(L"direct", REG_EXPAND_SZ)}},
       kFailed, "", "Fail to get proxy type information\r\n"},
      {"zero-byte type", {{L"ConfigVersion", dwordValue(1)}, {L"ConfigType", Value{REG_SZ, {}}}},
       kFailed, "", "Error: Unknown proxy type\r\n"},
      {"odd-sized script",
       {{L"ConfigVersion", dwordValue(1)}, {L"ConfigType", textValue(L"auto")},
        {L"Autoscript", Value{REG_SZ, {'h', 0, 'i', 0, '!'}}}},
       0, "Proxy type: auto\r\n\tWPAD script: hi\r\n", ""},
      {"nothing stored", {}, kFailed, "", "Fail to query proxy info in registry\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deleteToolKey();
    createToolKey();
    for (const auto& [name, value] : c.values) plantValue(name, value.type, value.data);
    const RunResult run = runTool({L"view"});
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// A ProxyUrl that another tool wrote as another type, or too long: view
// fails as it always has, and view -json still prints the configuration,
// naming that value by its type and size.
TEST_F(ToolTest, ViewJsonNamesAUrlItCannotShow) {
  Value multi = textValue(L"http://proxy.corp:80", REG_MULTI_SZ);
  // A REG_MULTI_SZ list ends with an extra null unit. The URL has 20 units, its own terminator
  // makes 21, or 42 bytes, and these two bytes bring it to the 44 that the JSON text names.
  multi.data.insert(multi.data.end(), {0, 0});
  const struct {
    const char* name;
    Value url;
    std::string json;
  } cases[] = {
      {"REG_MULTI_SZ", multi,
       "{\"ConfigType\":\"manual\",\"UnshownValues\":{\"ProxyUrl\":\"REG_MULTI_SZ of 44 "
       "bytes\"}}\r\n"},
      {"REG_DWORD", dwordValue(8080),
       "{\"ConfigType\":\"manual\",\"UnshownValues\":{\"ProxyUrl\":\"REG_DWORD of 4 "
       "bytes\"}}\r\n"},
      {"REG_SZ of 32,000 units", textValue(textOfLength<std::wstring>(32000)),
       "{\"ConfigType\":\"manual\",\"UnshownValues\":{\"ProxyUrl\":\"REG_SZ of 64002 "
       "bytes\"}}\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is not recreated between the cases. Planting the same three values again overwrites
    // the earlier ones, type included, so nothing of the previous case remains.
    plantValue(L"ConfigVersion", REG_DWORD, dwordValue(1).data);
    plantValue(L"ConfigType", REG_SZ, textValue(L"manual").data);
    plantValue(L"ProxyUrl", c.url.type, c.url.data);
    const RunResult json = runTool({L"view", L"-json"});
    // The JSON is complete and printed, yet the exit status and the error line are the same as for
    // plain view, so a script still learns that the URL could not be shown.
    EXPECT_EQ(json.exitStatus, kFailed);
    EXPECT_EQ(json.out, c.json);
    EXPECT_EQ(json.err, "Error: Proxy URL not found\r\n");
    const RunResult view = runTool({L"view"});
    EXPECT_EQ(view.exitStatus, kFailed);
    EXPECT_EQ(view.out, "Proxy type: manual\r\n");
    EXPECT_EQ(view.err, "Error: Proxy URL not found\r\n");
  }
}

TEST_F(ToolTest, AbsentKeyIsReportedAndNotCreated) {
  deleteToolKey();
  struct Case {
    std::vector<std::wstring> arguments;
    std::string err;
  };
  const Case cases[] = {
      {{L"direct"}, "Error: cannot write proxy info into registry key\r\n"},
      {{L"manual", L"http://p"}, "Error: cannot write proxy info into registry key\r\n"},
      {{L"auto", L"http://p/w.pac"}, "Error: cannot write proxy info into registry key\r\n"},
      {{L"view"}, "Error: Count not find proxy information in registry\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.arguments[0]));
    const RunResult run = runTool(c.arguments);
    EXPECT_EQ(run.exitStatus, kFailed);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // Also keeps the loop honest: the key is deleted once before it, so a run that created the key
    // would give the following cases a different starting point.
    EXPECT_FALSE(toolKeyExists());
  }
}

TEST_F(ToolTest, ServiceNotInstalled) {
  removeService();
  // One command that would write and restart, and one that only reads. Both must be refused alike,
  // which shows that the service is looked up before any work is done, and ConfigType must still
  // be absent after the write command.
  for (const std::vector<std::wstring>& arguments :
       {std::vector<std::wstring>{L"direct", L"-r"}, std::vector<std::wstring>{L"view"}}) {
    SCOPED_TRACE(utf8(arguments[0]));
    const RunResult run = runTool(arguments);
    EXPECT_EQ(run.exitStatus, kRefused);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kNotInstalled);
    expectValue(L"ConfigType", kAbsent);
  }
  EXPECT_FALSE(serviceInstalled()) << "no start was attempted";
}

// Relies on the fixture leaving the service installed but not running. The log must hold a single
// "start": with nothing to stop, the restart goes straight to starting.
TEST_F(ToolTest, StoppedServiceCountsAsInstalledAndRestartStartsIt) {
  const RunResult run = runTool({L"direct", L"-r"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(serviceLog(), "start\n");
  EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ToolTest, RestartStopsAndStartsTheRunningService) {
  // The delays, in milliseconds, make the service linger in its stop, so the tool has to wait for
  // the stop to finish before it starts the service again. Reinstalling in each pass applies the
  // new delay, and the expected log begins anew with the start made by the test.
  for (DWORD stopDelay : {0u, 300u, 1500u}) {
    SCOPED_TRACE(stopDelay);
    installService(stopDelay);
    startService();
    const RunResult run = runTool({L"view", L"-r"});
    // The restart is independent of the outcome of view: the command fails because the key holds
    // no configuration, and the log below still shows a full stop and start.
    EXPECT_EQ(run.exitStatus, kFailed) << "nothing is stored yet";
    EXPECT_EQ(run.err, "Fail to query proxy info in registry\r\n");
    EXPECT_EQ(serviceLog(), "start\nstop\nstart\n");
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
  }
}

TEST_F(ToolTest, FailedStartIsReported) {
  // In the second mode the start request itself succeeds and the service stops afterwards. A tool
  // that trusted the accepted request would report success, so it has to follow the state until
  // the service runs or has stopped.
  for (StartMode mode : {StartMode::kRefuse, StartMode::kStopAfterPending}) {
    SCOPED_TRACE(mode == StartMode::kRefuse ? "start refused" : "start accepted, then stopped");
    installService(0, mode);
    const RunResult run = runTool({L"none", L"-r"});
    EXPECT_EQ(run.exitStatus, kFailed);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: fail to start kuvoservice\r\n");
    // The configuration is written even though the restart fails, so exit status 1 does not mean
    // that nothing was stored.
    expectValue(L"ConfigType", textValue(L"none"));
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOPPED));
  }
}

// The tool runs elevated: an sc.bat, sc.cmd or sc.exe in the current directory
// must never run. The scripts leave a marker; the planted sc.exe (the test
// service, which fails when run by hand) would make a query through it fail.
TEST_F(ToolTest, UtilityInTheCurrentDirectoryIsNotRun) {
  const std::wstring marker = scratchDirectory() + L"\\planted-ran.txt";
  // The script ends with 0, so a tool that ran it would see success and the exit status would give
  // nothing away. The marker file is what betrays it.
  const std::string script = "@echo ran>\"" + utf8(marker) + "\"\r\n@exit /b 0\r\n";
  for (const wchar_t* planted : {L"sc.bat", L"sc.cmd", L"sc.exe"}) {
    SCOPED_TRACE(utf8(planted));
    const std::wstring directory = scratchDirectory() + L"\\" + planted + L"-dir";
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::wstring path = directory + L"\\" + planted;
    if (std::wstring(planted) == L"sc.exe") {
      ASSERT_TRUE(CopyFileW((binaryDirectory() + L"\\kuvo_test_service.exe").c_str(), path.c_str(), FALSE));
    } else {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile(file, script.data(), static_cast<DWORD>(script.size()), &written, nullptr);
      CloseHandle(file);
    }
    RunOptions options;
    options.workingDirectory = directory;
    const RunResult run = runTool({L"none", L"-r"}, options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // The three runs share one service that is stopped at first. The first run adds a start alone,
  // the other two a stop and a start each, five lines in all. This also proves that the restarts
  // really took place while the planted files were ignored.
  EXPECT_EQ(serviceLog(), "start\nstop\nstart\nstop\nstart\n");
}

// COMSPEC can be set from the user's own session (HKCU\\Environment) without
// elevation: the tool must start no program at all, whatever it names.
TEST_F(ToolTest, ComspecIsNeverRun) {
  const std::wstring marker = scratchDirectory() + L"\\comspec-ran.txt";
  const std::wstring planted = scratchDirectory() + L"\\planted-comspec.exe";
  ASSERT_TRUE(CopyFileW((binaryDirectory() + L"\\kuvo_marker.exe").c_str(), planted.c_str(), FALSE));
  // The planted path is set in both places a COMSPEC can come from: the user's stored environment
  // here, and the environment handed to the tool's process through the options below.
  setUserEnvironment(L"COMSPEC", planted);
  RunOptions options;
  options.setComspec = true;
  options.comspec = planted;
  const RunResult run = runTool({L"none", L"-r"}, options);
  // With the service gone, the second run covers the lookup alone. A tool that asked through the
  // planted program would take its exit status 0 for an installed service and go on to store
  // "direct".
  removeService();
  const RunResult notInstalled = runTool({L"direct"}, options);
  setUserEnvironment(L"COMSPEC", L"");

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  // Holds after both runs: the first stored none, and the refused second one must not have
  // replaced it with direct.
  expectValue(L"ConfigType", textValue(L"none"));
  EXPECT_EQ(notInstalled.exitStatus, kRefused) << "a program that exits 0 proves nothing";
  EXPECT_EQ(notInstalled.err, kNotInstalled);
  EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES) << "the planted program ran";
}

}  // namespace
}  // namespace e2e
