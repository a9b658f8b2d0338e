// No setup host yet: there is never a built product to forward to, the
// launcher gets no setup entries, and a relaunch ends the run.
#include "app/setup_forward.h"

#include <cstdio>
#include <cstdlib>

void psx_game_codegen_forward_if_built(int, char**) {}

void psx_game_codegen_setup_apply(DidezoLauncherCGameInfo*) {}

int psx_game_codegen_generate_installed() { return 0; }

void psx_game_codegen_relaunch_or_exit(const char* disc) {
    std::fprintf(stderr, "kestrix: no setup build to relaunch (disc %s); exiting.\n", disc && *disc ? disc : "none");
    std::fflush(stderr);
    std::exit(0);
}
