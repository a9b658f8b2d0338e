// Shared by the readers of game.toml's tables; not for other areas.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <toml.hpp>

#include "config/game_config.h"

namespace KestrixV4 {

// Hexadecimal text as the external overlay compiler reads it: leading blanks,
// a sign and "0x" are accepted and reading stops at the first non-digit.
// Throws "config field '...': expected hex string ..." when no number is
// there; warns on standard error when non-blank text after the digits was
// ignored, since that is usually a typo ("0x8001O000").
uint64_t parse_hex(const std::string& text, std::string_view field);

std::string lower_ascii(std::string s);

// What every table reader of game.toml sees.
struct GameTomlContext {
    const toml::value& root;      // the whole document
    const toml::value& identity;  // [game], or [program] when there is no [game]
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    bool has_set = false;  // a top-level `set` relaxes some requirements
};

// Readers of the tables that follow the identity table, called by the loader
// in this order; each fills its own fields of the record.
void read_netplay_table(const GameTomlContext& ctx, GameConfig& cfg);
void read_didezoiler_table(const GameTomlContext& ctx, GameConfig& cfg);  // paths, modes, patches
void read_didezoiler_lists(const GameTomlContext& ctx, GameConfig& cfg);  // offer_vulkan, shards, site lists
void read_load_accel_table(const GameTomlContext& ctx, GameConfig& cfg);
void read_widescreen_tables(const GameTomlContext& ctx, GameConfig& cfg);
void read_draw_distance_table(const GameTomlContext& ctx, GameConfig& cfg);
void read_mod_immediate_table(const GameTomlContext& ctx, GameConfig& cfg);

// Readers of the runtime-family tables, called by parse_runtime_block at
// their places in the key order.
void read_runtime_overlay_cache_keys(const toml::value& runtime, const std::filesystem::path& project_root,
                                     RuntimeConfig& rc);
void read_runtime_overlay_compile_keys(const toml::value& runtime, const std::filesystem::path& project_root,
                                       RuntimeConfig& rc);
void read_video_table(const toml::value& video, const std::filesystem::path& project_root, RuntimeConfig& rc);
void read_launcher_table(const toml::value& launcher, RuntimeConfig& rc);
void read_audio_table(const toml::value& audio, RuntimeConfig& rc);
void read_controller_table(const toml::value& controller, RuntimeConfig& rc);

}  // namespace KestrixV4
