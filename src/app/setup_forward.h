// The setup host's entry points for this title: a program run from a project
// folder hands the run to the built product, and relaunches it after the
// launcher's wizard has rebuilt it.
#pragma once

// Returns only when this process goes on as a normal run.
void psx_game_codegen_forward_if_built(int argc, char** argv);

struct DidezoLauncherCGameInfo;

// Adds the setup host's entries (the setup wizard and its generate step) to
// the launcher's game info.
void psx_game_codegen_setup_apply(DidezoLauncherCGameInfo* info);
// 1 when the setup host installed a generate step.
int psx_game_codegen_generate_installed();
// Starts the program again after a setup build, on `disc`; does not return.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc);
