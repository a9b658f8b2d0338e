#pragma once

// Fills every port through which a lower level calls a higher one (the
// interrupt check's polls, the debug, netplay, rewind and savestate hooks,
// the presenter's host services). Until it runs, each port answers with its
// neutral default. The program, the tools, the benchmarks and the test
// programs call it once, before the machine runs.
void app_install_ports();

// The host services of the presenters, the crash trace, the save-state store
// and the mods (src/app/ports_host_services.cpp).
void install_host_services_ports();
// The GPU's renderers and the render passes' device-read refusal
// (app/ports_render.cpp).
void install_render_ports();
// The netplay, savestate, rewind and start-report hooks and the interrupt
// check's polls (app/ports_net_state.cpp).
void install_net_state_ports();
// Each scope's share, one file each (src/app/ports_<scope>.cpp).
void install_mods_ports();
void install_hdtex_ports();
// The hooks the machine, state, mods and host report to the debug server
// through (core/debug_hooks.h).
void install_debug_ports();
// The host front end's exit and the launcher's in-game menu toolkit.
void install_front_end_ports();
