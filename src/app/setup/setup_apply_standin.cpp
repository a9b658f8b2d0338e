// The launcher's setup entries are not built yet: the game info gets none and
// no generate step is installed.
#include "app/setup_forward.h"

void psx_game_codegen_setup_apply(DidezoLauncherCGameInfo*) {}

int psx_game_codegen_generate_installed() { return 0; }
