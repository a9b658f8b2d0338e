// Phase 2: disc and BIOS resolution, machine, window and audio bring-up, the
// guest scheduler and the shutdown.
#pragma once
#include <cstdint>
#include <string>

struct StartupRun;

// The game window's title: "--window-title", else the title configuration's
// window_title, else the title's name, else the built-in default.
std::string game_window_title(const StartupRun& run);

// Returns the exit status of the run.
int boot_and_run(StartupRun& run);
// Hands the host's replay step what the command line and the title give:
// the replay to play, its verdict path, fast replay, recording from
// power-on and the game's names.
void boot_replay_startup(const StartupRun& run);

// Advanced at the start of every boot, never 0 once a boot began.
extern uint64_t g_boot_generation;
// Boots begun in this process (1 or more on a rematch).
extern int g_boot_count;
