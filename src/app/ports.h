#pragma once

// Fills every port through which a lower level calls a higher one (the
// interrupt check's polls, the debug, netplay, rewind and savestate hooks,
// the presenter's host services). Until it runs, each port answers with its
// neutral default. The program, the tools, the benchmarks and the test
// programs call it once, before the machine runs.
void app_install_ports();

// The host front end's exit and the launcher's in-game menu toolkit.
void install_front_end_ports();
