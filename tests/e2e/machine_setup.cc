// Prepares a Wine prefix for trying the tool by hand: creates the
// configuration key and registers the test service as kuvoservice.
#include <stdio.h>

#include "harness.h"

int wmain() {
  e2e::createToolKey();
  e2e::installService();
  printf("kuvoservice registered, configuration key created\n");
  return e2e::serviceInstalled() && e2e::toolKeyExists() ? 0 : 1;
}
