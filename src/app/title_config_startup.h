// The title configuration at start-up: finding game.toml, loading it and
// handing its values to every subsystem, and the game options.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace KestrixV4 {
struct GameConfig;
}
struct LaunchRequest;
struct StartupRun;
struct TitleStartup;

// The game.toml of this run, or none. Sets *exit_status (0 or more) when the
// run must end instead.
std::optional<std::filesystem::path> find_title_configuration(const LaunchRequest& req, const char* argv0,
                                                              int* exit_status);
// Loads and applies the configuration; -1 to go on, else the exit status.
int load_title_configuration(StartupRun& run, const std::filesystem::path& path);
// Hands a loaded record to every subsystem and keeps what the run needs;
// -1 to go on, else the exit status.
int apply_title_configuration(StartupRun& run, const KestrixV4::GameConfig& cfg, const std::filesystem::path& path);
// Sets the overlay region floor and the text image start from the title's
// layout, its own floor and PSX_OVERLAY_REGION_FLOOR, and prints them.
void apply_overlay_region_floor(uint32_t load_address, uint32_t text_size, bool has_floor, uint32_t floor);
// The game options of the title in use.
void configure_game_options(StartupRun& run);
// The title's main executable beside its project root; empty when the
// title names none.
std::string title_exe_path(const TitleStartup& title);
// The little-endian value of `size` (1 to 4) bytes of guest RAM for the
// guest cycle-scale gates, the address wrapping at the RAM size; 0 without
// RAM or for another width.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size);
