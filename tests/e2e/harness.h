// What the end-to-end tests need of the Windows machine they run on: the real
// kuvoproxy.exe run as a child process with its output captured, and the
// registry and the service manager read and changed directly, without the
// code under test.
#ifndef KUVOPROXY_TESTS_E2E_HARNESS_H_
#define KUVOPROXY_TESTS_E2E_HARNESS_H_

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<unsigned char>;

extern const wchar_t* const kToolKey;

// The folder that holds the test programs and kuvoproxy.exe.
std::wstring binaryDirectory();
// A new, empty scratch folder of this test process's own.
std::wstring scratchDirectory();

struct RunOptions {
  std::wstring workingDirectory;  // empty: the scratch folder
  bool setComspec = false;        // replace COMSPEC by `comspec`, or remove it when empty
  std::wstring comspec;
  bool noStandardOutput = false;  // start it with a NULL standard output handle
  std::wstring desktop;           // "station\\desktop" to start it in; empty: this process's
};

struct RunResult {
  int exitStatus = 0;
  std::string out;  // the bytes written to standard output
  std::string err;  // the bytes written to standard error
};

// Starts `program` with the whole `commandLine`, the three standard handles
// (which must be inheritable) and, when given, an environment block, a
// working directory and a desktop. Ends the test program when it cannot. The
// caller closes the returned process handle; the thread handle is closed
// already.
HANDLE startProcess(const std::wstring& program, const std::wstring& commandLine, HANDLE in,
                    HANDLE out, HANDLE err, wchar_t* environment = nullptr,
                    const wchar_t* directory = nullptr, const wchar_t* desktop = nullptr);

// kuvoproxy.exe started, its standard output and standard error on pipes.
struct ToolProcess {
  HANDLE process;
  HANDLE out;
  HANDLE err;
};
ToolProcess startTool(const std::vector<std::wstring>& arguments, const RunOptions& options = {});
// The same for another program of the build, by its file name.
ToolProcess startProgram(const wchar_t* fileName, const std::vector<std::wstring>& arguments,
                         const RunOptions& options = {});
// Reads its output to the end and waits for it.
RunResult finishTool(const ToolProcess& tool);
// Runs kuvoproxy.exe with `arguments`: startTool, then finishTool.
RunResult runTool(const std::vector<std::wstring>& arguments, const RunOptions& options = {});

// HKEY_CURRENT_USER\Environment, which reaches every process started later;
// an empty value removes the variable.
void setUserEnvironment(const wchar_t* name, const std::wstring& value);

// ---- Registry (64-bit view of HKEY_LOCAL_MACHINE).
struct Value {
  DWORD type;
  Bytes data;
  bool operator==(const Value& other) const { return type == other.type && data == other.data; }
};
void createToolKey();
void deleteToolKey();
// The tool's record of its last store, in HKLM\SOFTWARE\Obrin\kuvoproxy.
void deleteStoreRecord();
std::optional<Value> readStoreRecord();
bool toolKeyExists();
std::optional<Value> readValue(const wchar_t* name);
void plantValue(const wchar_t* name, DWORD type, const Bytes& data);
void removeValue(const wchar_t* name);  // absent already is fine
Value textValue(const std::wstring& text, DWORD type = REG_SZ);  // REG_SZ bytes with terminator
Value dwordValue(DWORD number);

// The current user's browser proxy settings, as WinHTTP reads them.
void plantBrowserSettings(const Bytes& defaultConnectionSettings);
// DefaultConnectionSettings with version 0x46, the flags and the three strings.
Bytes browserSettings(DWORD flags, const std::string& proxy, const std::string& bypass,
                      const std::string& script);

// ---- The kuvoservice test service.
// The modes of test_service.cc; `delayMilliseconds` is how long its stop
// (for kSlowStart its start) takes.
enum class StartMode {
  kNormal,
  kRefuse,            // every start fails at once
  kStopAfterPending,  // the start is accepted, then the service stops again
  kNoStop,            // it runs and accepts no stop
  kSlowStart,         // a start that reports progress
  kStopProgress,      // a stop that reports progress
  kStopHang,          // a stop without progress
  kStopLate,          // a stop taken at once and reported (pending) only after the delay
  kWritesAuthScheme,  // it sets AuthScheme in the key the delay after it runs
};
void installService(DWORD delayMilliseconds = 0, StartMode mode = StartMode::kNormal);
void removeService();
bool serviceInstalled();
DWORD serviceState();  // 0 when it cannot be queried
// Waits until the service is in `state`, at most `timeoutMilliseconds`.
bool waitForServiceState(DWORD state, DWORD timeoutMilliseconds);
void startService(bool wait = true);  // and, by default, wait until it runs
void setStartType(DWORD startType);
void requestStop();    // as another party would, without waiting
std::string serviceLog();  // "start\n" and "stop\n" as the service started and stopped
// The ProxyUrl the service read at each start ("absent" when it had none), a line each.
std::string serviceConfigLog();

// UTF-8 of a wide text, to compare with captured output.
std::string utf8(const std::wstring& text);

}  // namespace e2e

#endif  // KUVOPROXY_TESTS_E2E_HARNESS_H_
