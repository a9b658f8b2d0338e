// The setup host's entry points for this title: a program run from a project
// folder hands the run to the built product, and relaunches it after the
// launcher's wizard has rebuilt it.
#pragma once

// Returns only when this process goes on as a normal run.
void psx_game_codegen_forward_if_built(int argc, char** argv);
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc);
