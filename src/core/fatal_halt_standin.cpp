// Least fatal halt: no crash trace, freeze dump or debug server exists yet,
// so it prints the reason (in place of the crash trace) and ends the run with
// status 1 as the real halt does without a debug server.
#include <cstdlib>

#include "base/log.h"
#include "core/core_services.h"

void psx_fatal_halt(const char* message) {
  base_logf("FATAL: %s", message ? message : "(fatal)");
  std::exit(1);
}
