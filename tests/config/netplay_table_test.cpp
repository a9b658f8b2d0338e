// [netplay] of game.toml: disc expectation and the local viewport.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/game_toml_cases.h"

namespace {

using KestrixV4::GameConfig;
using kxtest::TomlFails;
namespace fs = std::filesystem;

std::string netplay(const std::string& body) { return kxtest::kMinimalGame + "[netplay]\n" + body; }

std::string width_sites(int n, uint32_t first, uint32_t step) {
    std::string s = "local_viewport_width_sites = [";
    for (int i = 0; i < n; ++i) s += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", first + uint32_t(i) * step);
    return s + "]\n";
}

const std::string kProjection = "local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n";

TEST(NetplayTableTest, Cases) {
    const std::vector<kxtest::TomlCase> cases = {
        {"no table keeps every default", kxtest::kMinimalGame,
         [](const GameConfig& c, const fs::path&) {
             EXPECT_FALSE(c.netplay_require_cue);
             EXPECT_EQ(c.netplay_required_tracks, 0);
             EXPECT_FALSE(c.netplay_has_leadout_lba);
             EXPECT_EQ(c.netplay_required_leadout_lba, 0);
             EXPECT_TRUE(c.netplay_required_disc_fp.empty());
             EXPECT_TRUE(c.netplay_required_disc_fps.empty());
             EXPECT_TRUE(c.local_viewport.empty());
             EXPECT_TRUE(c.local_viewport_aspect.empty());
             EXPECT_TRUE(c.local_viewport_renderer.empty());
             EXPECT_TRUE(c.local_viewport_width_sites.empty());
             EXPECT_EQ(c.local_viewport_state_addr, 0u);
             EXPECT_TRUE(c.local_viewport_state_values.empty());
             EXPECT_FALSE(c.netplay_content_negotiation);
         }},
        {"every key, lower-cased where it matters",
         netplay("content_negotiation = true\nrequire_cue = true\nrequired_tracks = 4294967299\n"
                 "required_leadout_lba = -2\nrequired_disc_fp = \"ABCdef\"\nrequired_disc_fps = [\"AA\", \"Bb\"]\n"
                 "local_viewport = \"Vertical_Split\"\nlocal_viewport_aspect = \"ADAPTIVE\"\n"
                 "local_viewport_renderer = \"Projection\"\n"
                 "local_viewport_width_sites = [\"0x80012340\", \"80012344\", \"0xC0012348\"]\n"
                 "local_viewport_state_addr = \"0x800A0000\"\nlocal_viewport_state_values = [\"1\", \"0x2\", \"1\"]\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.netplay_content_negotiation);
             EXPECT_TRUE(c.netplay_require_cue);
             EXPECT_EQ(c.netplay_required_tracks, 3);  // low 32 bits
             EXPECT_TRUE(c.netplay_has_leadout_lba);
             EXPECT_EQ(c.netplay_required_leadout_lba, -2);
             EXPECT_EQ(c.netplay_required_disc_fp, "abcdef");
             EXPECT_EQ(c.netplay_required_disc_fps, (std::vector<std::string>{"aa", "bb"}));
             EXPECT_EQ(c.local_viewport, "vertical_split");
             EXPECT_EQ(c.local_viewport_aspect, "adaptive");
             EXPECT_EQ(c.local_viewport_renderer, "projection");
             // Kept as written; the segment bits are not judged.
             EXPECT_EQ(c.local_viewport_width_sites, (std::vector<uint32_t>{0x80012340, 0x80012344, 0xC0012348}));
             EXPECT_EQ(c.local_viewport_state_addr, 0x800A0000u);
             EXPECT_EQ(c.local_viewport_state_values, (std::vector<uint32_t>{1, 2, 1}));
         }},
        {"lead-out of zero still counts as given", netplay("required_leadout_lba = 0\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.netplay_has_leadout_lba); }},
        {"native-wide viewport without sites",
         netplay("local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"native_wide\"\n"
                 "local_viewport_aspect = \"21:9\"\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.local_viewport_renderer, "native_wide");
             EXPECT_EQ(c.local_viewport_aspect, "21:9");
         }},
        {"other viewport word", netplay("local_viewport = \"Horizontal\"\n"), nullptr, TomlFails::Exactly,
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"other aspect", netplay("local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n"), nullptr,
         TomlFails::Exactly,
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"valid aspect without viewport", netplay("local_viewport_aspect = \"16:9\"\n"), nullptr, TomlFails::Exactly,
         "[netplay] local_viewport_aspect requires local_viewport"},
        {"bad aspect without viewport names the value first", netplay("local_viewport_aspect = \"Wide\"\n"), nullptr,
         TomlFails::Exactly,
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got 'wide'"},
        {"other renderer", netplay("local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"GL\"\n"),
         nullptr, TomlFails::Exactly,
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got 'gl'"},
        {"renderer without viewport", netplay("local_viewport_renderer = \"projection\"\n"), nullptr,
         TomlFails::Exactly, "[netplay] local_viewport_renderer requires local_viewport"},
        {"16 width sites", netplay(kProjection + width_sites(16, 0x80012340, 4)),
         [](const GameConfig& c, const fs::path&) {
             ASSERT_EQ(c.local_viewport_width_sites.size(), 16u);
             EXPECT_EQ(c.local_viewport_width_sites[15], 0x8001237Cu);
         }},
        {"17 width sites fail before any address is judged", netplay(kProjection + width_sites(17, 0x80012341, 4)),
         nullptr, TomlFails::Exactly, "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"width sites with the native-wide renderer",
         netplay("local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"native_wide\"\n" +
                 width_sites(1, 0x80012340, 4)),
         nullptr, TomlFails::Exactly, "[netplay] local_viewport_width_sites requires projection renderer"},
        {"width sites without a renderer",
         netplay("local_viewport = \"vertical_split\"\n" + width_sites(1, 0x80012340, 4)), nullptr,
         TomlFails::Exactly, "[netplay] local_viewport_width_sites requires projection renderer"},
        {"width sites that alias one word",
         netplay(kProjection + "local_viewport_width_sites = [\"0x80012340\", \"0x00012340\"]\n"), nullptr,
         TomlFails::Exactly, "[netplay] duplicate local_viewport_width_sites address"},
        {"unaligned width site", netplay(kProjection + "local_viewport_width_sites = [\"0x80012342\"]\n"), nullptr,
         TomlFails::Exactly, "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"width site past main RAM", netplay(kProjection + "local_viewport_width_sites = [\"0x80800000\"]\n"), nullptr,
         TomlFails::Exactly, "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"width site that is not hex", netplay(kProjection + "local_viewport_width_sites = [\"zz\"]\n"), nullptr,
         TomlFails::StartsWith, "config field 'netplay.local_viewport_width_sites': expected hex string, got 'zz' ("},
        {"width site that is not a string", netplay(kProjection + "local_viewport_width_sites = [5]\n"), nullptr,
         TomlFails::WrongType},
        {"empty state values",
         netplay("local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"0x800A0000\"\n"
                 "local_viewport_state_values = []\n"),
         nullptr, TomlFails::Exactly, "[netplay] local_viewport_state_values must not be empty"},
        {"state address alone",
         netplay("local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"0x800A0000\"\n"), nullptr,
         TomlFails::Exactly,
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"state values alone", netplay("local_viewport = \"vertical_split\"\nlocal_viewport_state_values = [\"1\"]\n"),
         nullptr, TomlFails::Exactly,
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"state gate without viewport",
         netplay("local_viewport_state_addr = \"0x800A0000\"\nlocal_viewport_state_values = [\"1\"]\n"), nullptr,
         TomlFails::Exactly, "[netplay] local_viewport_state_addr requires local_viewport"},
        {"state address that is not hex",
         netplay("local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"x\"\n"
                 "local_viewport_state_values = [\"1\"]\n"),
         nullptr, TomlFails::StartsWith, "config field 'netplay.local_viewport_state_addr': expected hex string"},
        {"netplay that is not a table", "netplay = 5\n" + kxtest::kMinimalGame, nullptr, TomlFails::WrongType},
        {"track count as text", netplay("required_tracks = \"2\"\n"), nullptr, TomlFails::WrongType},
    };
    kxtest::run_toml_cases(cases);
}

}  // namespace
