// The tool as a DSC v3 command resource (kuvoproxy.dsc.resource.json):
// `kuvoproxy dsc get|set|test|export`, and `dsc set -whatif` for what a set
// would do, the instance as one JSON object on standard input, JSON lines
// alone on both streams. `test` and `set` are
// the command line's `-check` and `-ifchanged` (with `-r` unless
// restartService is false), run through the same code, locks and events.
#ifndef KUVOPROXY_APP_DSC_RESOURCE_H_
#define KUVOPROXY_APP_DSC_RESOURCE_H_

namespace kuvo {

enum class DscOperation { kGet, kSet, kTest, kExport, kWhatIf };

// The resource's exit statuses, as its manifest tells them.
constexpr int kDscExitSuccess = 0;
constexpr int kDscExitStore = 1;          // the key could not be read or written, or output failed
constexpr int kDscExitNotInstalled = 2;   // QEZ HRN or kuvoservice is not installed
constexpr int kDscExitRefused = 3;        // the input was refused
constexpr int kDscExitNotReached = 4;     // testUrl was not reached
constexpr int kDscExitRestartFailed = 5;  // the restart failed

// True when the arguments are exactly "dsc OPERATION", or "dsc set -whatif",
// each word whole, in any ASCII case; then `*operation` is set.
bool isDscCommand(int argc, const char16_t* const* argv, DscOperation* operation);

// Reads the instance from standard input and carries the operation out.
int runDscOperation(DscOperation operation);

}  // namespace kuvo

#endif  // KUVOPROXY_APP_DSC_RESOURCE_H_
