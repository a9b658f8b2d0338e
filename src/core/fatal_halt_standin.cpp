// Least fatal halt: no crash trace, freeze dump or debug server exists yet,
// so it writes the message and ends the run with status 1, as the real halt
// does without a debug server.
#include <cstdio>
#include <cstdlib>

#include "core/core_services.h"

void psx_fatal_halt(const char* message) {
    std::fprintf(stderr, "kestrix: fatal: %s\n", message ? message : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
