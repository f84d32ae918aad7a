// Turns the argument vector into the run settings.
#ifndef KUVOPROXY_CLI_COMMAND_LINE_H_
#define KUVOPROXY_CLI_COMMAND_LINE_H_

#include "cli/proxy_settings.h"

namespace kuvo {

// Fills `settings` (all zero on entry) from `argv`: the program path, then one
// to eight arguments. Returns false, after printing why, when the arguments
// are refused. For `useie` the parse ends with the browser import.
bool parseCommandLine(int argc, const char16_t* const* argv, ProxySettings& settings);

// What -test with `none`, and `view -test` on a stored `none`, print.
constexpr const char* kNoneCannotBeTried =
    "Error: -test cannot try none: the service finds that proxy through another service\n";

// Prints the usage text to standard output; `programPath` is argv[0].
void printUsage(const char16_t* programPath);

// True for the spellings that ask for help, in any letter case: /? -? -h
// -help --help help. Given alone, they print the usage text and then the
// reference (printReference), and the run ends with 0.
bool asksForHelp(const char16_t* argument);
// Every option word and switch, the exit statuses, where the events go and
// where the README is: ASCII, on standard output.
void printReference();

// The switches, whole ("-bypass", ...), in the order the parse tries them;
// null past the last. The help's tests and the documents' check read them
// from here, so that no list of switches can miss one.
const char16_t* switchWord(size_t index);

}  // namespace kuvo

#endif  // KUVOPROXY_CLI_COMMAND_LINE_H_
