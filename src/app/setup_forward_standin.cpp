// No setup host yet: there is never a built product to forward to.
#include "app/setup_forward.h"

void psx_game_codegen_forward_if_built(int, char**) {}
