// Shared by the readers of game.toml's tables; not for other areas.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// A table of `parent` by key: null when the key is absent; the TOML library's
// type error when the value is not a table.
inline const toml::value* find_table(const toml::value& parent, const std::string& key) {
    if (!parent.contains(key)) return nullptr;
    const toml::value& v = parent.at(key);
    (void)v.as_table();
    return &v;
}

// An array of hexadecimal strings, each cut to its low 32 bits, in file order.
inline std::vector<uint32_t> read_hex32_list(const toml::value& table, const std::string& key,
                                             std::string_view field) {
    std::vector<uint32_t> out;
    for (const auto& e : table.at(key).as_array()) out.push_back(uint32_t(parse_hex(e.as_string().str, field)));
    return out;
}

inline uint32_t read_hex32_key(const toml::value& table, const std::string& key, std::string_view field) {
    return uint32_t(parse_hex(table.at(key).as_string().str, field));
}

// The output stem code generation uses when [didezoiler] names none: the
// executable's file name as written, without a final ".bin" or ".exe".
std::string derive_out_stem(const std::string& exe_text);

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
