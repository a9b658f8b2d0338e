// [didezoiler], [[didezoiler.patch]], [data_shards] and [video] "offer_vulkan"
// of game.toml.
#include <gtest/gtest.h>

#include "config/config_read.h"
#include "support/game_toml_cases.h"

namespace {

using KestrixV4::GameConfig;
using kxtest::kGameTable;
using kxtest::TomlFails;
namespace fs = std::filesystem;

std::string codegen(const std::string& body) { return kGameTable + "[didezoiler]\nseeds = \"seeds.toml\"\n" + body; }

std::string patch(const std::string& id, const std::string& address) {
    return "[[didezoiler.patch]]\nid = \"" + id + "\"\naddress = \"" + address +
           "\"\nexpected = \"0x24020001\"\nreplacement = \"0x24020002\"\n";
}

// A [game] table without executable keys, for the stem and `set` cases.
std::string game_with(const std::string& keys) {
    return "[game]\nname = \"T\"\n" + keys + "load_address = \"0x80010000\"\ntext_size = \"0x1000\"\n";
}

TEST(DidezoilerTableTest, Cases) {
    const std::vector<kxtest::TomlCase> cases = {
        {"every path and mode key",
         codegen("bios_thunks = \"gen/thunks.toml\"\nbios_config = \"/abs/bios.toml\"\nout_dir = \"out\"\n"
                 "strict = false\ndiscovery = \"reachable\"\nout_stem = \"main\"\n") +
             "[[didezoiler.patch]]\nid = \"skip-intro\"\naddress = \"0x80012340\"\nexpected = \"0x0C004000\"\n"
             "replacement = \"0x00000000\"\nnote = \"no logo\"\n" +
             patch("second", "00012344"),
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.seeds, root / "seeds.toml");
             EXPECT_EQ(c.bios_thunks, root / "gen/thunks.toml");
             EXPECT_EQ(c.bios_config, fs::path("/abs/bios.toml"));
             EXPECT_EQ(c.out_dir, root / "out");
             EXPECT_FALSE(c.strict);
             EXPECT_EQ(c.discovery, "reachable");
             EXPECT_EQ(c.out_stem, "main");
             ASSERT_EQ(c.patches.size(), 2u);
             EXPECT_EQ(c.patches[0].id, "skip-intro");
             EXPECT_EQ(c.patches[0].address, 0x80012340u);
             EXPECT_EQ(c.patches[0].expected, 0x0C004000u);
             EXPECT_EQ(c.patches[0].replacement, 0u);
             EXPECT_EQ(c.patches[0].note, "no logo");
             EXPECT_EQ(c.patches[1].address, 0x00012344u);
             EXPECT_EQ(c.patches[1].note, "");
         }},
        {"defaults beside the seeds", kxtest::kMinimalGame,
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_TRUE(c.bios_thunks.empty());
             EXPECT_TRUE(c.bios_config.empty());
             EXPECT_EQ(c.out_dir, root / "generated");
             EXPECT_TRUE(c.strict);
             EXPECT_EQ(c.discovery, "whole-image");
             EXPECT_EQ(c.out_stem, "SLUS_000.01");  // nothing to drop
             EXPECT_TRUE(c.patches.empty());
             EXPECT_FALSE(c.offer_vulkan);
             EXPECT_TRUE(c.data_shard_funcs.empty());
             EXPECT_FALSE(c.load_charge_batch);
         }},
        {"no block", kGameTable, nullptr, TomlFails::Exactly, "{cfg}: missing [didezoiler] block"},
        {"no block with a set table", game_with("exe = \"bin/SLUS.BIN\"\n") + "[set]\n",
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_TRUE(c.seeds.empty());
             EXPECT_EQ(c.out_dir, root / "generated");
             EXPECT_TRUE(c.strict);
             EXPECT_EQ(c.discovery, "whole-image");
             EXPECT_EQ(c.out_stem, "SLUS");
         }},
        {"no seeds", kGameTable + "[didezoiler]\nstrict = true\n", nullptr, TomlFails::Exactly,
         "{cfg}: [didezoiler] missing 'seeds' field"},
        {"no seeds with a set table", game_with("") + "[didezoiler]\nout_dir = \"/abs/out\"\n[set]\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.seeds.empty());
             EXPECT_EQ(c.out_dir, fs::path("/abs/out"));
             EXPECT_EQ(c.out_stem, "");  // neither exe nor rom
         }},
        {"block that is not a table", "didezoiler = 1\n" + kGameTable, nullptr, TomlFails::WrongType},
        {"seeds that is not a string", kGameTable + "[didezoiler]\nseeds = 1\n", nullptr, TomlFails::WrongType},
        {"discovery is case-sensitive", codegen("discovery = \"Reachable\"\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [didezoiler].discovery must be 'whole-image' or 'reachable'"},
        {"discovery is not trimmed", codegen("discovery = \"reachable \"\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [didezoiler].discovery must be 'whole-image' or 'reachable'"},
        {"stem from rom drops only the last suffix",
         game_with("rom = \"disc/GAME.exe.BIN\"\n") + "[didezoiler]\nseeds = \"s\"\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.out_stem, "GAME.exe"); }},
        {"patches aliasing one physical word", codegen(patch("a", "0x80012340") + patch("b", "0x00012340")), nullptr,
         TomlFails::Exactly,
         "{cfg}: duplicate [[didezoiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
        {"KSEG0 and KSEG1 patches are one site", codegen(patch("a", "0x80012340") + patch("b", "0xA0012340")),
         nullptr, TomlFails::Exactly,
         "{cfg}: duplicate [[didezoiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
        {"empty id is reported before alignment", codegen(patch("", "0x80012342")), nullptr, TomlFails::Exactly,
         "didezoiler.patch.id must not be empty"},
        {"unaligned patch", codegen(patch("p", "0x80012342")), nullptr, TomlFails::Exactly,
         "{cfg}: didezoiler patch 'p' address 0x80012342 is not instruction-aligned"},
        {"repeated id", codegen(patch("p", "0x80012340") + patch("p", "0x80012344")), nullptr, TomlFails::Exactly,
         "{cfg}: duplicate [[didezoiler.patch]] id 'p'"},
        {"patch without replacement",
         codegen("[[didezoiler.patch]]\nid = \"p\"\naddress = \"0x80012340\"\nexpected = \"0\"\n"), nullptr,
         TomlFails::MissingKey},
        {"patch with a bad expected word",
         codegen("[[didezoiler.patch]]\nid = \"p\"\naddress = \"0x80012340\"\nexpected = \"nop\"\n"
                 "replacement = \"0\"\n"),
         nullptr, TomlFails::StartsWith, "config field 'didezoiler.patch.expected': expected hex string, got 'nop' ("},
        {"patch that is not a list of tables", codegen("patch = [1]\n"), nullptr, TomlFails::WrongType},
        {"lists, shards and the Vulkan offer",
         codegen("mod_function_entry_funcs = [\"80020000\", \"80020000\"]\nhot_funcs = [\"0x80030000\"]\n"
                 "mod_instruction_sites = [\"0x807FFFFC\", \"0x00000000\", \"0xA0012340\", \"0x207FFFFC\"]\n") +
             "[data_shards]\nfuncs = [\"0x80040000\", \"80040004\"]\n[video]\noffer_vulkan = true\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.mod_function_entry_funcs, (std::vector<uint32_t>{0x80020000, 0x80020000}));
             EXPECT_EQ(c.hot_funcs, (std::vector<uint32_t>{0x80030000}));
             EXPECT_EQ(c.mod_instruction_sites,
                       (std::vector<uint32_t>{0x807FFFFC, 0x00000000, 0xA0012340, 0x207FFFFC}));
             EXPECT_EQ(c.data_shard_funcs, (std::vector<uint32_t>{0x80040000, 0x80040004}));
             EXPECT_TRUE(c.offer_vulkan);
             EXPECT_FALSE(c.load_charge_batch);
             EXPECT_TRUE(c.load_charge_batch_funcs.empty());  // no batching: no copy
         }},
        {"mod site past 8 MiB", codegen("mod_instruction_sites = [\"0x80800000\"]\n"), nullptr, TomlFails::Exactly,
         "mod instruction site must be aligned main RAM"},
        {"unaligned mod site", codegen("mod_instruction_sites = [\"0x80012342\"]\n"), nullptr, TomlFails::Exactly,
         "mod instruction site must be aligned main RAM"},
        {"mod site in KSEG2", codegen("mod_instruction_sites = [\"0xC0000000\"]\n"), nullptr, TomlFails::Exactly,
         "mod instruction site must be aligned main RAM"},
        {"bad hot function", codegen("hot_funcs = [\"\"]\n"), nullptr, TomlFails::StartsWith,
         "config field 'didezoiler.hot_funcs': expected hex string, got '' ("},
        {"bad shard function", kxtest::kMinimalGame + "[data_shards]\nfuncs = [\"q\"]\n", nullptr,
         TomlFails::StartsWith, "config field 'data_shards.funcs': expected hex string, got 'q' ("},
        {"batching copies the hot functions",
         codegen("hot_funcs = [\"0x80030000\", \"0x80030100\"]\nload_charge_batch = true\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.load_charge_batch);
             EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<uint32_t>{0x80030000, 0x80030100}));
         }},
        {"an empty batch list is also filled",
         codegen("hot_funcs = [\"0x80030000\"]\nload_charge_batch = true\nload_charge_batch_funcs = []\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<uint32_t>{0x80030000}));
         }},
        {"a given batch list wins",
         codegen("hot_funcs = [\"0x80030000\"]\nload_charge_batch = true\nload_charge_batch_funcs = [\"0x80050000\"]\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<uint32_t>{0x80050000}));
         }},
    };
    kxtest::run_toml_cases(cases);
}

TEST(DidezoilerTableTest, OutStemFromTheExecutableName) {
    const std::pair<const char*, const char*> cases[] = {
        {"bin/SLUS.BIN", "SLUS"},       {"SCES_123.45.exe", "SCES_123.45"}, {"a/b/GAME.exe.BIN", "GAME.exe"},
        {"main.elf", "main.elf"},       {"/abs/Prog.Exe", "Prog"},          {"", ""},
        {".bin", ""},                   {"bin", "bin"},                     {"dir/", ""},
    };
    for (const auto& [exe, stem] : cases) EXPECT_EQ(KestrixV4::derive_out_stem(exe), stem) << exe;
}

}  // namespace
