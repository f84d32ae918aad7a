// The Windows console entry point.
#include <windows.h>

#include "app/audit.h"
#include "app/run.h"
#include "base/console.h"
#include "base/text_builder.h"
#include "kuvoproxy_events.h"
#include "platform/dll_search.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "platform/wchar_cast.h"

// The identifiers the tool reports are the message table's.
static_assert(kuvo::kEventConfigChanged == KUVO_EVENT_CONFIG_CHANGED, "event 100");
static_assert(kuvo::kEventRestarted == KUVO_EVENT_RESTARTED, "event 101");
static_assert(kuvo::kEventWarning == KUVO_EVENT_WARNING, "event 200");
static_assert(kuvo::kEventStoreFailed == KUVO_EVENT_STORE_FAILED, "event 300");
static_assert(kuvo::kEventRestartFailed == KUVO_EVENT_RESTART_FAILED, "event 301");

int wmain(int argc, wchar_t* argv[]) {
  if (const unsigned long error = kuvo::platform::dllSearchError()) {
    char16_t buffer[160];
    kuvo::TextBuilder line(buffer, sizeof buffer / sizeof buffer[0]);
    line.appendAscii("Error: the DLLs loaded at run time cannot be limited to System32 (error ");
    line.appendNumber(static_cast<uint32_t>(error));
    line.appendAscii("); kuvoproxy does not run without that\n");
    kuvo::printTo(kuvo::Stream::kErr, u"%s", line.text());
    return kuvo::kExitFailure;
  }
  const int status = kuvo::runProgram(argc, reinterpret_cast<const char16_t* const*>(argv));
  // A -test call given up at its bound may still be inside WinHTTP, a read
  // of an input that stays open still waits, and a service request may
  // still be with the service manager after the console's close: end
  // without the DLLs' detach code, which could wait on a lock such a call
  // holds. Everything
  // the run writes is written already (no buffered output).
  if (kuvo::platform::networkCallsOutstanding() ||
      kuvo::platform::standardInputReadOutstanding() ||
      kuvo::platform::serviceCallsOutstanding()) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  }
  return status;
}
