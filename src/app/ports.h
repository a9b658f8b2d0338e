#pragma once

// Fills every port through which a lower level calls a higher one (the
// interrupt check's polls, the debug, netplay, rewind and savestate hooks,
// the presenter's host services). Until it runs, each port answers with its
// neutral default. The program, the tools, the benchmarks and the test
// programs call it once, before the machine runs.
void app_install_ports();

// The netplay, savestate, rewind and start-report hooks and the interrupt
// check's polls (app/ports_net_state.cpp).
void install_net_state_ports();
