// The title configuration at start-up: finding game.toml, loading it and
// handing its values to every subsystem, and the game options.
#pragma once
#include <filesystem>
#include <optional>

struct LaunchRequest;
struct StartupRun;

// The game.toml of this run, or none. Sets *exit_status (0 or more) when the
// run must end instead.
std::optional<std::filesystem::path> find_title_configuration(const LaunchRequest& req, const char* argv0,
                                                              int* exit_status);
// Loads and applies the configuration; -1 to go on, else the exit status.
int load_title_configuration(StartupRun& run, const std::filesystem::path& path);
// The game options of the title in use.
void configure_game_options(StartupRun& run);
