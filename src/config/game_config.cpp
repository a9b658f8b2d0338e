#include "config/game_config.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <stdexcept>

#include "base/host_resolve.h"
#include "base/file_util.h"
#include "base/log.h"
#include "config/config_read.h"
#include "config/toml_file.h"
#include "config/ps1_exe.h"
#include "config/runtime_parse.h"

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

// A game.toml this large is not a configuration file.
constexpr uint64_t kMaxGameTomlBytes = 64ull << 20;

constexpr uint32_t kDefaultLoadAddress = 0x80010000u;
constexpr uint32_t kDefaultStackBase = 0x801FFFF0u;

std::runtime_error config_error(std::string message) { return std::runtime_error(std::move(message)); }

uint32_t read_hex32(const toml::value& table, const std::string& key, std::string_view field) {
    return uint32_t(parse_hex(table.at(key).as_string().str, field));
}

std::vector<std::string> read_string_array(const toml::value& v) {
    std::vector<std::string> out;
    for (const auto& e : v.as_array()) out.push_back(e.as_string().str);
    return out;
}

bool all_hex(const std::string& s) {
    for (unsigned char c : s)
        if (!std::isxdigit(c)) return false;
    return true;
}

// "required_disc_sha256" and "required_disc_fps": absent is empty; present
// must be a non-empty list of 64-digit hashes, stored lower-case.
std::vector<std::string> read_hash_list(const toml::value& identity, const std::string& key) {
    std::vector<std::string> out;
    if (!identity.contains(key)) return out;
    const toml::value& v = identity.at(key);
    if (!v.is_array() || v.as_array().empty()) throw config_error(fmt::format("game.{} must not be empty", key));
    for (const auto& e : v.as_array()) {
        const std::string& s = e.as_string().str;
        if (s.size() != 64 || !all_hex(s))
            throw config_error(fmt::format("game.{} requires 64 hexadecimal characters per hash", key));
        out.push_back(lower_ascii(s));
    }
    return out;
}

toml::value parse_document(const fs::path& config_path) {
    std::string text, err;
    if (!base_read_file(config_path, text, &err, kMaxGameTomlBytes))
        throw config_error(fmt::format("{}: {}", config_path.string(), err));
    return toml_file_parse(std::move(text), config_path);
}

void read_identity(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value& g = ctx.identity;
    if (!g.contains("name") && ctx.has_set && ctx.root.at("set").contains("title"))
        cfg.name = ctx.root.at("set").at("title").as_string().str;
    else
        cfg.name = toml::find<std::string>(g, "name");
    if (g.contains("id")) cfg.id = g.at("id").as_string().str;
    if (g.contains("region")) cfg.region = g.at("region").as_string().str;
    if (g.contains("players")) cfg.players = int32_t(uint32_t(uint64_t(g.at("players").as_integer())));

    std::string exe;
    if (g.contains("exe"))
        exe = g.at("exe").as_string().str;
    else if (g.contains("rom"))
        exe = g.at("rom").as_string().str;
    else if (!ctx.has_set)
        throw config_error(fmt::format("{}: [game] missing 'exe' or 'rom' field", ctx.config_path.string()));
    if (!exe.empty()) cfg.exe = host_resolve(ctx.project_root, exe);
}

void read_layout(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value& g = ctx.identity;
    const bool has_load = g.contains("load_address");
    const bool has_entry = g.contains("entry_pc");
    const bool has_size = g.contains("text_size");
    const bool has_stack = g.contains("stack_base");

    // The executable is only opened when the file leaves something to detect;
    // a missing or unreadable one just means nothing was detected.
    std::optional<Kestrix::PS1Executable> parsed;
    if (!(has_load && has_entry && has_size && has_stack) && !cfg.exe.empty()) {
        std::string ignored;
        parsed = Kestrix::PS1ExeParser::parse_file(cfg.exe, ignored);
    }

    if (has_load)
        cfg.load_address = read_hex32(g, "load_address", "game.load_address");
    else if (parsed)
        cfg.load_address = parsed->header.load_address();
    else if (ctx.has_set)
        cfg.load_address = kDefaultLoadAddress;
    else
        throw config_error("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    if (has_entry)
        cfg.entry_pc = read_hex32(g, "entry_pc", "game.entry_pc");
    else if (parsed)
        cfg.entry_pc = parsed->header.entry_pc();
    else
        cfg.entry_pc = cfg.load_address;

    if (has_size)
        cfg.text_size = read_hex32(g, "text_size", "game.text_size");
    else if (parsed)
        cfg.text_size = (parsed->header.text_size() + 0xFFFu) & ~0xFFFu;
    else if (ctx.has_set)
        cfg.text_size = 0;
    else
        throw config_error("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");

    if (has_stack)
        cfg.stack_base = read_hex32(g, "stack_base", "game.stack_base");
    else if (parsed && parsed->header.stack_base() != 0)
        cfg.stack_base = parsed->header.stack_base();
    else
        cfg.stack_base = kDefaultStackBase;
}

void read_discs(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value& g = ctx.identity;
    if (g.contains("discs")) {
        for (const auto& d : g.at("discs").as_array()) cfg.discs.push_back(host_resolve(ctx.project_root, d.as_string().str));
    } else if (g.contains("disc")) {
        cfg.discs.push_back(host_resolve(ctx.project_root, g.at("disc").as_string().str));
    }
    if (g.contains("disc_serials")) cfg.disc_serials = read_string_array(g.at("disc_serials"));
    if (g.contains("program_discs")) {
        // Checked on the full 64-bit value so that a huge entry cannot wrap
        // into a valid position.
        std::vector<int64_t> seen;
        const int64_t count = int64_t(cfg.discs.size());
        for (const auto& e : g.at("program_discs").as_array()) {
            const int64_t pos = e.as_integer();
            bool dup = false;
            for (int64_t s : seen) dup = dup || s == pos;
            if (pos < 1 || pos > count || dup)
                throw config_error(fmt::format(
                    "[game] program_discs must list distinct 1-based positions in [game] discs; got {} with {} disc(s)",
                    pos, count));
            seen.push_back(pos);
            cfg.program_discs.push_back(int32_t(pos));
        }
    }
    if (g.contains("disc_crc")) {
        cfg.has_disc_crc = true;
        cfg.disc_crc = read_hex32(g, "disc_crc", "game.disc_crc");
    }
    if (g.contains("disc_sha1")) cfg.disc_sha1 = lower_ascii(g.at("disc_sha1").as_string().str);
    cfg.required_disc_sha256 = read_hash_list(g, "required_disc_sha256");
    cfg.required_disc_fps = read_hash_list(g, "required_disc_fps");
}

}  // namespace

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

uint64_t parse_hex(const std::string& text, std::string_view field) {
    size_t used = 0;
    uint64_t value = 0;
    try {
        value = std::stoull(text, &used, 16);
    } catch (const std::exception& e) {
        throw config_error(fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, e.what()));
    }
    // Text after a blank is accepted on purpose (a trailing remark); text
    // glued to the digits is almost always a typo that changed the value.
    if (used < text.size() && !std::isspace(static_cast<unsigned char>(text[used]))) {
        base_logf("kestrix: warning: config field '%.*s': ignored '%s' after the hex digits in '%s'\n",
                  int(field.size()), field.data(), text.c_str() + used, text.c_str());
    }
    return value;
}

fs::path find_project_root(const fs::path& config_path) {
    const fs::path home = config_path.parent_path();
    if (fs::exists(home / "licenses" / "kestrix-LICENSE")) return home;
    fs::path dir = home;
    for (int checked = 0; checked < 8; ++checked) {
        for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"})
            if (fs::exists(dir / marker)) return dir;
        fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = parent;
    }
    return home;
}

GameConfig load_game_config(const fs::path& path) {
    GameConfig cfg;
    cfg.config_path = path.has_root_directory() ? path : fs::absolute(path);
    if (!fs::exists(cfg.config_path))
        throw config_error(fmt::format("game config not found: {}", cfg.config_path.string()));
    cfg.project_root = find_project_root(cfg.config_path);

    const toml::value root = parse_document(cfg.config_path);
    const char* identity_key = root.contains("game") ? "game" : root.contains("program") ? "program" : nullptr;
    if (!identity_key)
        throw config_error(fmt::format("{}: missing [game] (or [program]) block", cfg.config_path.string()));
    const GameTomlContext ctx{root, root.at(identity_key), cfg.config_path, cfg.project_root, root.contains("set")};

    read_identity(ctx, cfg);
    read_layout(ctx, cfg);
    read_discs(ctx, cfg);
    read_netplay_table(ctx, cfg);
    read_didezoiler_table(ctx, cfg);
    read_didezoiler_lists(ctx, cfg);
    read_load_accel_table(ctx, cfg);
    read_widescreen_tables(ctx, cfg);
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    read_draw_distance_table(ctx, cfg);
    if (root.contains("quality"))
        throw config_error(fmt::format(
            "{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's "
            "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image "
            "Filtering mods, docs/config_schema.md)",
            cfg.config_path.string()));
    read_mod_immediate_table(ctx, cfg);
    return cfg;
}

}  // namespace KestrixV4
