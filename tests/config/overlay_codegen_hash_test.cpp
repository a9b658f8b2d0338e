// The overlay code-generation hash: checked against an independent
// implementation of the same rules (a Python script in the fixtures), and
// for the invariances that keep overlay caches stable.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "support/game_toml_cases.h"

namespace {

using KestrixV4::GameConfig;
using KestrixV4::overlay_codegen_config_hash;
namespace fs = std::filesystem;

const std::string kScript = std::string(KX_FIXTURE_DIR) + "/config/overlay_hash_ref.py";

bool python_ready() { return std::system("python3 -c 'import tomllib' >/dev/null 2>&1") == 0; }

std::string reference_hash(const fs::path& toml) {
    std::string out;
    FILE* p = popen(fmt::format("python3 '{}' '{}'", kScript, toml.string()).c_str(), "r");
    if (!p) return out;
    char buf[64];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

uint32_t hash_of(const std::string& toml) {
    uint32_t h = 0;
    kxtest::run_toml_cases({{"hash", toml, [&](const GameConfig& c, const fs::path&) { h = overlay_codegen_config_hash(c); }}});
    return h;
}

const std::string kG = kxtest::kMinimalGame;

// Configurations that between them reach every section.
const std::vector<std::pair<const char*, std::string>> kConfigs = {
    {"all defaults", kG},
    {"didezoiler inputs",
     kxtest::kGameTable +
         "[didezoiler]\nseeds = \"s.toml\"\nmod_function_entry_funcs = [\"0x80011000\", \"0x80010000\", \"0x80011000\"]\n"
         "mod_instruction_sites = [\"0x80012000\"]\nhot_funcs = [\"0x80030000\", \"0x80020000\"]\n"
         "load_charge_batch = true\n"
         "[[didezoiler.patch]]\nid = \"b\"\naddress = \"0xA0013000\"\nexpected = \"1\"\nreplacement = \"2\"\n"
         "[[didezoiler.patch]]\nid = \"a\"\naddress = \"0x80012FF0\"\nexpected = \"3\"\nreplacement = \"4\"\n"
         "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
         "local_viewport_width_sites = [\"0x80014000\"]\n"
         "[[mod_immediate.sites]]\naddress = \"0xA0012340\"\nexpected = \"0x24020010\"\ngroup = 3\nvalues = [1, -1]\n"
         "[[mod_immediate.sites]]\naddress = \"0x80012300\"\nexpected = \"0x24020010\"\ngroup = 0\nvalues = [7]\n"},
    {"widescreen lists",
     kG + "[widescreen]\nsprite_tag_funcs = [\"0x80050000\", \"0x80040000\"]\nsprite_anchor_addr = \"0x800F0000\"\n"
          "[[widescreen.signed_x_bound]]\naddress = \"0x80016000\"\nexpected = \"0x24020140\"\n"
          "[[widescreen.signed_x_bound]]\naddress = \"0x80015000\"\nexpected = \"0x3C020001\"\n"
          "[widescreen.cull]\nbias_sites = [\"3\", \"1\", \"3\"]\nbias_lower_sites = [\"5\"]\nrange_sites = [\"6\"]\n"
          "a1_sites = [\"7\"]\nscreen_x_sites = [\"8\"]\nslti_sites = [\"9\"]\nslti_lower_sites = [\"A\"]\n"
          "bltz_sites = [\"B\"]\nnegsub_sites = [\"C\"]\nvxrange_sites = [\"D\"]\ndepth_sites = [\"E\"]\n"
          "plane_nx_sites = [\"F\"]\nxclip_load_sites = [\"10\"]\nnclip_keep_sites = [\"11\"]\n"
          "nclip_exact_sites = [\"12\"]\nbranch_keep_sites = [\"13\"]\nbgez_sites = [\"14\"]\n"
          "clip_edge_x_load_sites = [\"15\"]\nclip_edge_width = 300\nguard_pixels = 12\nactivation_guard_pixels = 7\n"
          "screen_w_imms = [\"0x141\", \"0x140\"]\nscreen_h_imms = [\"0xF0\"]\nauto_screen_x = true\n"
          "[[widescreen.cull.masked_reject]]\naddress = \"0x80017004\"\nexpected = \"0x14400002\"\nreject_mask = \"8\"\n"
          "[[widescreen.cull.masked_reject]]\naddress = \"0xA0017000\"\nexpected = \"0x04400002\"\nreject_mask = \"4\"\n"
          "[[widescreen.cull.packed_x]]\naddress = \"0x80018004\"\nexpected = \"0x0043202B\"\n"
          "[[widescreen.cull.packed_x]]\naddress = \"0x00018000\"\nexpected = \"0x0043202B\"\n"
          "[[widescreen.cull.keep]]\naddress = \"0x80019004\"\nexpected = \"0x0043202A\"\nresult = 1\n"
          "[[widescreen.cull.keep]]\naddress = \"0x80019000\"\nexpected = \"0x28620005\"\nresult = 0\n"
          "[[widescreen.cull.scale]]\naddress = \"0x8001A004\"\nexpected = \"0x0043202A\"\noperand = \"rt\"\nhalf_extent = 9\n"
          "[[widescreen.cull.scale]]\naddress = \"0x8001A000\"\nexpected = \"0x0043202B\"\noperand = \"rs\"\nhalf_extent = 1\n"
          "[[widescreen.cull.angle]]\naddress = \"0x8001B004\"\nexpected = \"0x24040005\"\n"
          "[[widescreen.cull.angle]]\naddress = \"0x8001B000\"\nexpected = \"0x20040100\"\n"
          "[widescreen.bg2d]\ninit_func = \"0x80060000\"\n"
          "[widescreen.backdrop]\nx_sites = [\"0x80070004\", \"0x80070000\"]\nunsquash_funcs = [\"0x80071000\"]\n"},
    {"sxy and aspect cone",
     kG + "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
          "fold_addresses = [\"0x80021000\", \"0x80021004\", \"0x80021008\"]\n"
          "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x004A1024\"]\n"
          "consumer_address = \"0x8002100C\"\nconsumer_expected = \"0x14400004\"\n"
          "[[widescreen.cull.sxy]]\nkind = \"quad\"\nvertex_regs = [8, 9, 10, 11]\n"
          "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\", \"0x8002000C\"]\n"
          "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x004A1024\", \"0x004B1024\"]\n"
          "consumer_address = \"0x80020010\"\nconsumer_expected = \"0x10020004\"\n"
          "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F0002\"\nforward_offsets = [0, 4, 2]\n"
          "object_type_offset = 12\nobject_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\nhysteresis_pixels = 3\n"
          "queue_reserve = 2\nqueue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\n"
          "queue_capacities = [8, 16, 32]\nqueue_type_masks = [\"0x3\", \"0xC\", \"0x30\"]\n"
          "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80022004\"\nexpected = \"0x28620005\"\n"
          "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80022000\"\nexpected = \"0x0043202A\"\n"
          "cosine_threshold = 900\nx_reg = 12\nqueue_guard = false\n"},
    {"clip edge width from the first imm", kG + "[widescreen.cull]\nclip_edge_x_load_sites = [\"1\"]\n"
                                                "screen_w_imms = [\"0x141\", \"0x140\"]\n"},
    {"clip edge width 320 fallback", kG + "[widescreen.cull]\nclip_edge_x_load_sites = [\"1\"]\nscreen_w_imms = []\n"},
};

TEST(OverlayCodegenHashTest, MatchesIndependentImplementation) {
    if (!python_ready()) GTEST_SKIP() << "python3 with tomllib is not available";
    std::set<uint32_t> distinct;
    for (const auto& [name, toml] : kConfigs) {
        SCOPED_TRACE(name);
        kxtest::run_toml_cases({{name, toml, [&](const GameConfig& c, const fs::path& root) {
                                     const uint32_t h = overlay_codegen_config_hash(c);
                                     distinct.insert(h);
                                     EXPECT_EQ(fmt::format("{:08x}", h), reference_hash(root / "title/game.toml"));
                                 }}});
    }
    EXPECT_EQ(distinct.size(), kConfigs.size());
}

TEST(OverlayCodegenHashTest, Invariances) {
    const std::string c = kG + "[widescreen.cull]\n";
    struct Pair {
        const char* name;
        std::string a, b;
        bool same;
    };
    const std::string angle = "[[widescreen.cull.angle]]\naddress = \"{}\"\nexpected = \"0x24040005\"\n";
    const std::string modimm =
        "[[mod_immediate.sites]]\naddress = \"{}\"\nexpected = \"0x24020010\"\ngroup = 1\nvalues = [5]\n";
    const std::string keep = "[[widescreen.cull.keep]]\naddress = \"{}\"\nexpected = \"0x28620005\"\nresult = 1\n";
    const std::vector<Pair> pairs = {
        {"empty bias_lower adds nothing", c + "bias_lower_sites = []\n", kG, true},
        {"empty bias hashes like absent", c + "bias_sites = []\n", kG, true},
        {"address list order and repeats", c + "bias_sites = [\"2\", \"1\", \"2\"]\n", c + "bias_sites = [\"1\", \"2\"]\n",
         true},
        {"record order", c + fmt::format(fmt::runtime(keep), "0x80010004") + fmt::format(fmt::runtime(keep), "0x80010000"),
         c + fmt::format(fmt::runtime(keep), "0x80010000") + fmt::format(fmt::runtime(keep), "0x80010004"), true},
        {"first screen_w_imms value matters with clip-edge loads",
         c + "clip_edge_x_load_sites = [\"1\"]\nscreen_w_imms = [\"0x140\", \"0x141\"]\n",
         c + "clip_edge_x_load_sites = [\"1\"]\nscreen_w_imms = [\"0x141\", \"0x140\"]\n", false},
        {"screen_w_imms order without clip-edge loads", c + "screen_w_imms = [\"0x140\", \"0x141\"]\n",
         c + "screen_w_imms = [\"0x141\", \"0x140\"]\n", true},
        {"load_charge_batch_funcs repeats count",
         kxtest::kGameTable + kxtest::kCodegenTable + "load_charge_batch_funcs = [\"1\", \"1\"]\n",
         kxtest::kGameTable + kxtest::kCodegenTable + "load_charge_batch_funcs = [\"1\"]\n", false},
        {"mod immediate KSEG1 spelling", kG + fmt::format(fmt::runtime(modimm), "0x80012340"),
         kG + fmt::format(fmt::runtime(modimm), "0xA0012340"), true},
        {"angle KSEG1 spelling", c + fmt::format(fmt::runtime(angle), "0x80012340"),
         c + fmt::format(fmt::runtime(angle), "0xA0012340"), false},
        {"default forward offsets add no tag", kG, kG, true},
        {"a setting outside the hash", kG + "[widescreen]\nnative_wide = false\nfull_2d = true\n", kG, true},
        {"guard pixels are hashed", c + "guard_pixels = 1\n", kG, false},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        if (p.same)
            EXPECT_EQ(hash_of(p.a), hash_of(p.b));
        else
            EXPECT_NE(hash_of(p.a), hash_of(p.b));
    }
}

}  // namespace
