// Least fatal halt: no crash trace or debug server yet, so name the reason
// and exit with status 1.
#include <cstdlib>

#include "base/log.h"
#include "core/core_services.h"

void psx_fatal_halt(const char* message) {
  base_logf("kestrix: FATAL: %s\n", message ? message : "(fatal)");
  std::exit(1);
}
