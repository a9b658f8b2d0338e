// Least game-options saving: nothing changes the options during a run yet, so
// there is nothing to write.
#include "config/game_options.h"

void game_options_save_now() {}
