// The Windows console entry point.
#include <windows.h>

#include "app/audit.h"
#include "app/run.h"
#include "kuvoproxy_events.h"
#include "platform/wchar_cast.h"

// The identifiers the tool reports are the message table's.
static_assert(kuvo::kEventConfigChanged == KUVO_EVENT_CONFIG_CHANGED, "event 100");
static_assert(kuvo::kEventRestarted == KUVO_EVENT_RESTARTED, "event 101");
static_assert(kuvo::kEventWarning == KUVO_EVENT_WARNING, "event 200");
static_assert(kuvo::kEventStoreFailed == KUVO_EVENT_STORE_FAILED, "event 300");
static_assert(kuvo::kEventRestartFailed == KUVO_EVENT_RESTART_FAILED, "event 301");

int wmain(int argc, wchar_t* argv[]) {
  return kuvo::runProgram(argc, reinterpret_cast<const char16_t* const*>(argv));
}
