// A title's game_options.toml: variables in guest memory that hold the game's
// own option values, kept between runs by the runtime.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrixV4 {

struct GameOption {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 0;           // 1 or 2 bytes
    uint32_t init_store_pc = 0;  // 0: not given
    bool has_range = false;      // min <= max when set
    int64_t min = 0;
    int64_t max = 0;
};

struct GameOptions {
    std::vector<GameOption> options;  // in file order
};

// An empty path or a missing file gives an empty record. Otherwise reads the
// [[option]] tables; throws std::runtime_error for a bad size, range or
// address and for text that is not TOML ("TOML syntax error in {path}: ..."),
// and lets the TOML library's missing-key and type errors through unchanged.
GameOptions load_game_options(const std::filesystem::path& path);

}  // namespace KestrixV4
