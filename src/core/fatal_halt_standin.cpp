// Least fatal halt: no crash trace, freeze dump or debug server exists yet,
// so it ends the run with status 1 as the real halt does without a debug server.
#include <cstdlib>

#include "core/core_services.h"

void psx_fatal_halt(const char*) { std::exit(1); }
