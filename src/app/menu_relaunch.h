// The in-game menu's relaunch into the game, reached by the host through
// its exit port (host/host_exit.h).
#pragma once

// Re-executes the program into the game (no launcher, the mounted disc);
// returns only on failure with errno set.
void ovl_relaunch_into_game();
