// [widescreen]: sprite, HUD and native-wide keys, signed X bound sites, and
// the order in which the sub-tables are read; [widescreen.bg2d],
// [widescreen.backdrop] and [widescreen.dome].
#include <fmt/format.h>

#include "config/widescreen_read.h"

namespace KestrixV4 {
namespace {

using namespace ws_read;

// One of two exact spellings; true for the second.
bool read_choice(const toml::value& ws, const char* key, const char* first, const char* second,
                 const std::string& path) {
    const std::string& v = ws.at(key).as_string().str;
    if (v == first) return false;
    if (v == second) return true;
    fail(fmt::format("{}: [widescreen] {} must be \"{}\" or \"{}\", got \"{}\"", path, key, first, second, v));
}

void read_signed_x_bounds(const toml::value& ws, const std::string& path, GameConfig& cfg) {
    if (!ws.contains("signed_x_bound")) return;
    std::set<uint32_t> seen;
    for (const auto& e : table_array(ws, "signed_x_bound")) {
        WidescreenSignedBoundSite site;
        site.address = read_hex32_key(e, "address", "widescreen.signed_x_bound.address");
        site.expected = read_hex32_key(e, "expected", "widescreen.signed_x_bound.expected");
        const uint32_t op = opcode(site.expected);
        if (op != 0x0F && op != 0x09 && op != 0x0D)
            fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", path));
        if (op != 0x0F) {
            if (rs(site.expected) != 0)
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", path));
            if (rt(site.expected) == 0)
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", path));
            if (imm16(site.expected) == 0)
                fail(fmt::format(
                    "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                    path));
        }
        if (!seen.insert(phys(site.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", path, site.address));
        cfg.signed_x_bound_sites.push_back(site);
    }
}

void read_top_keys(const toml::value& ws, const std::string& path, GameConfig& cfg) {
    append_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.sprite_tag_funcs);
    if (ws.contains("sprite_anchor_addr"))
        cfg.sprite_anchor_addr = read_hex32_key(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path));

    cfg.hud_sprt_squash = read_flag(ws, "hud_sprt_squash");
    cfg.auto_ui_squash = read_flag(ws, "auto_ui_squash");
    if (ws.contains("auto_ui_anchor")) cfg.auto_ui_in_place = read_choice(ws, "auto_ui_anchor", "edges", "in_place", path);
    if (ws.contains("auto_ui_size"))
        cfg.auto_ui_proportional = read_choice(ws, "auto_ui_size", "original", "proportional", path);

    cfg.full_2d = read_flag(ws, "full_2d");
    cfg.gte_game_mode = read_flag(ws, "gte_game_mode");
    cfg.precise_nclip = read_flag(ws, "precise_nclip");

    const bool has_state_addr = ws.contains("gameplay_state_addr");
    if (has_state_addr != ws.contains("gameplay_state_values"))
        fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path));
    if (has_state_addr) {
        cfg.gameplay_state_addr = read_hex32_key(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        cfg.gameplay_state_values =
            read_hex32_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
        if (cfg.gameplay_state_values.empty())
            fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", path));
    }

    cfg.native_wide = read_flag(ws, "native_wide", true);
    cfg.nw_hud_corners = read_flag(ws, "nw_hud_corners");

    const bool has_lo = ws.contains("nw_left_hud_packet_lo");
    if (has_lo != ws.contains("nw_left_hud_packet_hi"))
        fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
                         path));
    if (has_lo) {
        cfg.nw_left_hud_packet_lo = read_hex32_key(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.nw_left_hud_packet_hi = read_hex32_key(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
            fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path));
    }

    cfg.nw_backdrop = read_flag(ws, "nw_backdrop");
    cfg.clear_reveal = read_flag(ws, "clear_reveal");
    cfg.nw_flat_backdrop = read_flag(ws, "nw_flat_backdrop");
    cfg.nw_phase_backdrop = read_flag(ws, "nw_phase_backdrop");
    cfg.nw_textured_edges = read_flag(ws, "nw_textured_edges");
    if (ws.contains("nw_textured_edge_scale")) {
        const int64_t scale = ws.at("nw_textured_edge_scale").as_integer();
        if (scale != 0 && (scale < 100 || scale > 400))
            fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path));
        cfg.nw_textured_edge_scale = int32_t(scale);
    }
    cfg.nw_full_mirror = read_flag(ws, "nw_full_mirror");

    read_signed_x_bounds(ws, path, cfg);

    cfg.widescreen_offer = read_flag(ws, "offer", true);
    cfg.offer_ultrawide = read_flag(ws, "offer_ultrawide");
    cfg.adaptive_view = read_flag(ws, "adaptive_view");
}

void read_bg2d(const toml::value& bg, GameConfig& cfg) {
    const auto hex = [&](const char* key, uint32_t& field) {
        if (bg.contains(key)) field = read_hex32_key(bg, key, std::string("widescreen.bg2d.") + key);
    };
    // Read as 64-bit so that a value beyond 32 bits fails instead of wrapping.
    const auto count = [&](const char* key, uint32_t& field) {
        if (!bg.contains(key)) return;
        const int64_t v = bg.at(key).as_integer();
        if (v < 1 || v > int64_t(UINT32_MAX)) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
        field = uint32_t(v);
    };
    hex("count_site", cfg.bg2d_count_site);
    hex("startcol_site", cfg.bg2d_startcol_site);
    hex("startx_site", cfg.bg2d_startx_site);
    hex("stream_left_site", cfg.bg2d_stream_left_site);
    hex("stream_right_site", cfg.bg2d_stream_right_site);
    hex("bufbase_site", cfg.bg2d_bufbase_site);
    hex("cap_site", cfg.bg2d_cap_site);
    hex("layer_base", cfg.bg2d_layer_base);
    hex("ring_base", cfg.bg2d_ring_base);
    hex("map_size_addr", cfg.bg2d_map_size_addr);
    hex("layer_stride_addr", cfg.bg2d_layer_stride_addr);
    count("ring_cols", cfg.bg2d_ring_cols);
    count("layer_count", cfg.bg2d_layer_count);
    count("layer_struct_stride", cfg.bg2d_layer_struct_stride);
    count("packet_cap", cfg.bg2d_packet_cap);
    if ((cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    hex("init_func", cfg.bg2d_init_func);
}

}  // namespace

void read_widescreen_tables(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value* ws = find_table(ctx.root, "widescreen");
    if (!ws) return;  // the record's defaults are the table's defaults
    const std::string path = ctx.config_path.string();

    read_top_keys(*ws, path, cfg);
    if (const toml::value* cull = find_table(*ws, "cull")) read_cull_table(*cull, path, cfg);
    if (const toml::value* bg = find_table(*ws, "bg2d")) read_bg2d(*bg, cfg);
    if (const toml::value* bd = find_table(*ws, "backdrop")) {
        append_hex_list(*bd, "x_sites", "widescreen.backdrop.x_sites", cfg.backdrop_x_sites);
        append_hex_list(*bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", cfg.backdrop_unsquash_funcs);
    }
    if (const toml::value* dome = find_table(*ws, "dome"))
        append_hex_list(*dome, "call_sites", "widescreen.dome.call_sites", cfg.dome_call_sites);
}

}  // namespace KestrixV4
