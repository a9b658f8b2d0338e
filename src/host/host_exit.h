// How the host front end ends the process when the player closes the window,
// quits from the in-game menu or asks for a relaunch into the game. The
// runtime's shutdown and the command line a relaunch repeats belong to
// start-up, which installs its functions here.
#pragma once

struct HostExitPort {
    // End of the program's runtime before the process exits.
    void (*shutdown_runtime)();
    // Re-executes the program into the game; returns only on failure, with
    // errno set.
    void (*relaunch_into_game)();
};

// The table in use (never null). Until start-up installs its own, a shutdown
// does nothing and a relaunch fails with ENOSYS.
const HostExitPort* host_exit_port();
// Null restores the defaults.
void host_exit_port_set(const HostExitPort* port);
