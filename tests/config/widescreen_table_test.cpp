// [widescreen] keys, [widescreen.bg2d], [widescreen.backdrop] and [widescreen.dome].
#include <gtest/gtest.h>

#include "support/game_toml_cases.h"

namespace {

using KestrixV4::GameConfig;
using kxtest::TomlFails;
namespace fs = std::filesystem;
using V = std::vector<uint32_t>;

std::string ws(const std::string& body) { return kxtest::kMinimalGame + "[widescreen]\n" + body; }

TEST(WidescreenTableTest, TopLevelKeys) {
    const std::vector<kxtest::TomlCase> cases = {
        {"no table: every default", kxtest::kMinimalGame,
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.native_wide);
             EXPECT_TRUE(c.widescreen_offer);
             EXPECT_EQ(c.cull_w_imms, (V{320, 321}));
             EXPECT_EQ(c.cull_h_imms, (V{224, 241}));
             EXPECT_EQ(c.aspect_cone.forward_offsets[0], 0u);
             EXPECT_EQ(c.aspect_cone.forward_offsets[1], 2u);
             EXPECT_EQ(c.aspect_cone.forward_offsets[2], 4u);
             EXPECT_TRUE(c.aspect_cone.sites.empty());
             EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
             EXPECT_EQ(c.bg2d_ring_cols, 64u);
             EXPECT_TRUE(c.sprite_tag_funcs.empty());
             EXPECT_EQ(c.sprite_anchor_addr, 0u);
             EXPECT_FALSE(c.auto_ui_in_place || c.auto_ui_proportional || c.hud_sprt_squash || c.full_2d ||
                          c.nw_full_mirror || c.offer_ultrawide || c.adaptive_view || c.auto_screen_x);
             EXPECT_EQ(c.nw_textured_edge_scale, 0);
             EXPECT_EQ(c.clip_edge_width, 0);
             EXPECT_TRUE(c.signed_x_bound_sites.empty() && c.cull_keep_sites.empty() && c.packed_x_sites.empty());
         }},
        {"empty table keeps native-wide on", ws(""),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.native_wide);
             EXPECT_TRUE(c.widescreen_offer);
         }},
        {"every key",
         ws("sprite_tag_funcs = [\"0x80010000\", \"80010000\"]\nsprite_anchor_addr = \"0x800F0000\"\n"
            "hud_sprt_squash = true\nauto_ui_squash = true\nauto_ui_anchor = \"in_place\"\n"
            "auto_ui_size = \"proportional\"\nfull_2d = true\ngte_game_mode = true\nprecise_nclip = true\n"
            "gameplay_state_addr = \"0x800A0000\"\ngameplay_state_values = [\"3\", \"1\"]\nnative_wide = false\n"
            "nw_hud_corners = true\nnw_left_hud_packet_lo = \"0x800B0000\"\nnw_left_hud_packet_hi = \"0x800B0100\"\n"
            "nw_backdrop = true\nclear_reveal = true\nnw_flat_backdrop = true\nnw_phase_backdrop = true\n"
            "nw_textured_edges = true\nnw_textured_edge_scale = 400\nnw_full_mirror = true\noffer = false\n"
            "offer_ultrawide = true\nadaptive_view = true\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.sprite_tag_funcs, (V{0x80010000, 0x80010000}));
             EXPECT_EQ(c.sprite_anchor_addr, 0x800F0000u);
             EXPECT_TRUE(c.hud_sprt_squash && c.auto_ui_squash && c.auto_ui_in_place && c.auto_ui_proportional);
             EXPECT_TRUE(c.full_2d && c.gte_game_mode && c.precise_nclip);
             EXPECT_EQ(c.gameplay_state_addr, 0x800A0000u);
             EXPECT_EQ(c.gameplay_state_values, (V{3, 1}));
             EXPECT_FALSE(c.native_wide);
             EXPECT_TRUE(c.nw_hud_corners);
             EXPECT_EQ(c.nw_left_hud_packet_lo, 0x800B0000u);
             EXPECT_EQ(c.nw_left_hud_packet_hi, 0x800B0100u);
             EXPECT_TRUE(c.nw_backdrop && c.clear_reveal && c.nw_flat_backdrop && c.nw_phase_backdrop &&
                         c.nw_textured_edges && c.nw_full_mirror);
             EXPECT_EQ(c.nw_textured_edge_scale, 400);
             EXPECT_FALSE(c.widescreen_offer);
             EXPECT_TRUE(c.offer_ultrawide && c.adaptive_view);
         }},
        {"empty sprite list needs no anchor", ws("sprite_tag_funcs = []\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.sprite_tag_funcs.empty()); }},
        {"sprite list with zero anchor", ws("sprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0\"\n"),
         nullptr, TomlFails::Exactly, "{cfg}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"anchor spelled in another case", ws("auto_ui_anchor = \"Edges\"\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
        {"size original", ws("auto_ui_size = \"original\"\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_FALSE(c.auto_ui_proportional); }},
        {"unknown size", ws("auto_ui_size = \"big\"\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"flag of the wrong kind", ws("full_2d = 1\n"), nullptr, TomlFails::WrongType},
        {"state address alone", ws("gameplay_state_addr = \"0x800A0000\"\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"state values alone", ws("gameplay_state_values = [\"1\"]\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"empty state values", ws("gameplay_state_addr = \"0x800A0000\"\ngameplay_state_values = []\n"), nullptr,
         TomlFails::Exactly, "{cfg}: [widescreen] gameplay_state_values must not be empty"},
        {"hud lo alone", ws("nw_left_hud_packet_lo = \"0x10\"\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"hud range empty", ws("nw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x10\"\n"), nullptr,
         TomlFails::Exactly, "{cfg}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"hud range KSEG0 lo above KUSEG hi",
         ws("nw_left_hud_packet_lo = \"0x80010000\"\nnw_left_hud_packet_hi = \"0x00020000\"\n"), nullptr,
         TomlFails::Exactly, "{cfg}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"bad hex names the field", ws("sprite_anchor_addr = \"zz\"\n"), nullptr, TomlFails::StartsWith,
         "config field 'widescreen.sprite_anchor_addr': expected hex string, got 'zz'"},
    };
    kxtest::run_toml_cases(cases);

    std::vector<kxtest::TomlCase> scales;
    for (int s : {0, 100, 400})
        scales.push_back({"edge scale loads", ws("nw_textured_edge_scale = " + std::to_string(s) + "\n"),
                          [s](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.nw_textured_edge_scale, s); }});
    for (int s : {99, 401, -1})
        scales.push_back({"edge scale fails", ws("nw_textured_edge_scale = " + std::to_string(s) + "\n"), nullptr,
                          TomlFails::Exactly, "{cfg}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"});
    kxtest::run_toml_cases(scales);
}

TEST(WidescreenTableTest, Background2dBackdropAndDome) {
    const std::vector<kxtest::TomlCase> cases = {
        {"bg2d defaults", ws("[widescreen.bg2d]\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
             EXPECT_EQ(c.bg2d_ring_base, 0x800A21B8u);
             EXPECT_EQ(c.bg2d_map_size_addr, 0x800CD338u);
             EXPECT_EQ(c.bg2d_layer_stride_addr, 0x8008EC10u);
             EXPECT_EQ(c.bg2d_ring_cols, 64u);
             EXPECT_EQ(c.bg2d_layer_count, 3u);
             EXPECT_EQ(c.bg2d_layer_struct_stride, 84u);
             EXPECT_EQ(c.bg2d_packet_cap, 1000u);
             EXPECT_EQ(c.bg2d_count_site | c.bg2d_startcol_site | c.bg2d_startx_site | c.bg2d_stream_left_site |
                           c.bg2d_stream_right_site | c.bg2d_bufbase_site | c.bg2d_cap_site | c.bg2d_init_func,
                       0u);
         }},
        {"bg2d every key",
         ws("[widescreen.bg2d]\ncount_site = \"1\"\nstartcol_site = \"2\"\nstartx_site = \"3\"\n"
            "stream_left_site = \"4\"\nstream_right_site = \"5\"\nbufbase_site = \"6\"\ncap_site = \"7\"\n"
            "layer_base = \"0x80100000\"\nring_base = \"0x80110000\"\nmap_size_addr = \"0x80120000\"\n"
            "layer_stride_addr = \"0x80130000\"\nring_cols = 1\nlayer_count = 5\nlayer_struct_stride = 96\n"
            "packet_cap = 4294967295\ninit_func = \"0x80140000\"\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ((V{c.bg2d_count_site, c.bg2d_startcol_site, c.bg2d_startx_site, c.bg2d_stream_left_site,
                          c.bg2d_stream_right_site, c.bg2d_bufbase_site, c.bg2d_cap_site}),
                       (V{1, 2, 3, 4, 5, 6, 7}));
             EXPECT_EQ((V{c.bg2d_layer_base, c.bg2d_ring_base, c.bg2d_map_size_addr, c.bg2d_layer_stride_addr}),
                       (V{0x80100000, 0x80110000, 0x80120000, 0x80130000}));
             EXPECT_EQ((V{c.bg2d_ring_cols, c.bg2d_layer_count, c.bg2d_layer_struct_stride, c.bg2d_packet_cap}),
                       (V{1, 5, 96, 4294967295u}));
             EXPECT_EQ(c.bg2d_init_func, 0x80140000u);
         }},
        {"ring columns not a power of two", ws("[widescreen.bg2d]\nring_cols = 48\n"), nullptr, TomlFails::Exactly,
         "widescreen.bg2d.ring_cols must be a power of two"},
        {"ring columns zero", ws("[widescreen.bg2d]\nring_cols = 0\n"), nullptr, TomlFails::Exactly,
         "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"packet cap beyond 32 bits", ws("[widescreen.bg2d]\npacket_cap = 4294967296\n"), nullptr,
         TomlFails::Exactly, "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"packet cap negative", ws("[widescreen.bg2d]\npacket_cap = -1\n"), nullptr, TomlFails::Exactly,
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"backdrop unsquash only",
         ws("[widescreen.backdrop]\nunsquash_funcs = [\"0x80020000\"]\n[widescreen.dome]\n"
            "call_sites = [\"0x80030000\", \"0x80030000\"]\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.backdrop_x_sites.empty());
             EXPECT_EQ(c.backdrop_unsquash_funcs, (V{0x80020000}));
             EXPECT_EQ(c.dome_call_sites, (V{0x80030000, 0x80030000}));
         }},
        {"seventeen backdrop sites are all kept",
         ws("[widescreen.backdrop]\nx_sites = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"A\",\"B\",\"C\","
            "\"D\",\"E\",\"F\",\"10\",\"11\"]\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.backdrop_x_sites.size(), 17u); }},
        {"bad backdrop hex", ws("[widescreen.backdrop]\nx_sites = [\"q\"]\n"), nullptr, TomlFails::StartsWith,
         "config field 'widescreen.backdrop.x_sites'"},
    };
    kxtest::run_toml_cases(cases);
}

}  // namespace
