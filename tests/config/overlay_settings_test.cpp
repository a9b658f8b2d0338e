// The overlay cache and auto-compile keys of [runtime] in game.toml.
#include <gtest/gtest.h>

#include "support/game_toml_cases.h"

namespace {

using KestrixV4::GameConfig;
using kxtest::TomlFails;
namespace fs = std::filesystem;

std::string runtime(const std::string& body) { return kxtest::kMinimalGame + "[runtime]\n" + body; }

// TOML basic-string text for a persist folder.
std::string persist(const std::string& toml_text) {
    return runtime("overlay_capture_persist_dir = \"" + toml_text + "\"\n");
}

const std::string kNotRelative = "runtime.overlay_capture_persist_dir must be project-relative";
const std::string kLeaves = "runtime.overlay_capture_persist_dir must stay inside the project";
const std::string kFloor =
    "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";

kxtest::TomlCase floor_ok(const char* name, const std::string& value, uint32_t stored) {
    return {name, runtime("overlay_region_floor = " + value + "\n"), [stored](const GameConfig& c, const fs::path&) {
                EXPECT_TRUE(c.runtime.has_overlay_region_floor);
                EXPECT_EQ(c.runtime.overlay_region_floor, stored);
            }};
}

kxtest::TomlCase floor_fails(const char* name, const std::string& value, const std::string& shown) {
    return {name, runtime("overlay_region_floor = " + value + "\n"), nullptr, TomlFails::Exactly, kFloor + shown};
}

kxtest::TomlCase persist_ok(const char* name, const std::string& toml_text, const std::string& stored) {
    return {name, persist(toml_text), [stored](const GameConfig& c, const fs::path&) {
                EXPECT_EQ(c.runtime.overlay_capture_persist_dir, stored);  // stored as written, not resolved
            }};
}

TEST(OverlaySettingsTest, Cases) {
    const std::vector<kxtest::TomlCase> cases = {
        {"every key",
         runtime("overlay_cache = true\noverlay_capture_history = true\n"
                 "overlay_capture_persist_dir = \"captures/overlays\"\noverlay_autocompile_cmd = \"make -C gen\"\n"
                 "overlay_autocompile_cmd_tcc = \"tcc -shared\"\noverlay_backend = \"Auto\"\n"
                 "overlay_region_floor = \"0xA07FFFFF\"\n"
                 "overlay_native_block = [\"80010000\", \"0x80020000\", \"80010000\"]\n"),
         [](const GameConfig& c, const fs::path&) {
             const auto& r = c.runtime;
             EXPECT_TRUE(r.overlay_cache);
             EXPECT_TRUE(r.overlay_capture_history);
             EXPECT_EQ(r.overlay_capture_persist_dir, "captures/overlays");
             EXPECT_TRUE(r.overlay_autocompile);
             EXPECT_EQ(r.overlay_autocompile_cmd, "make -C gen");
             EXPECT_TRUE(r.overlay_autocompile_tcc);
             EXPECT_EQ(r.overlay_autocompile_cmd_tcc, "tcc -shared");
             EXPECT_EQ(r.overlay_backend, "Auto");  // not judged here
             EXPECT_TRUE(r.has_overlay_region_floor);
             EXPECT_EQ(r.overlay_region_floor, 0xA07FFFFFu);  // kept with its prefix
             EXPECT_EQ(r.overlay_native_block, (std::vector<uint32_t>{0x80010000, 0x80020000, 0x80010000}));
         }},
        {"nothing set", kxtest::kMinimalGame,
         [](const GameConfig& c, const fs::path&) {
             EXPECT_FALSE(c.runtime.overlay_cache);
             EXPECT_FALSE(c.runtime.has_overlay_region_floor);
             EXPECT_FALSE(c.runtime.overlay_autocompile);
             EXPECT_TRUE(c.runtime.overlay_native_block.empty());
         }},
        {"empty compile commands leave auto-compile off",
         runtime("overlay_autocompile_cmd = \"\"\noverlay_autocompile_cmd_tcc = \"\"\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_FALSE(c.runtime.overlay_autocompile);
             EXPECT_EQ(c.runtime.overlay_autocompile_cmd, "");
             EXPECT_FALSE(c.runtime.overlay_autocompile_tcc);
         }},
        persist_ok("doubled and trailing separators", "a//b/", "a//b/"),
        persist_ok("empty folder", "", ""),
        persist_ok("dots inside a name", "a/..b/c..", "a/..b/c.."),
        persist_ok("colon past the second character", "ab:c", "ab:c"),
        {"absolute folder", persist("/tmp/x"), nullptr, TomlFails::Exactly, kNotRelative},
        {"backslash root", persist("\\\\x"), nullptr, TomlFails::Exactly, kNotRelative},
        {"drive letter", persist("C:x"), nullptr, TomlFails::Exactly, kNotRelative},
        {"parent inside the text", persist("a/../b"), nullptr, TomlFails::Exactly, kLeaves},
        {"parent alone", persist(".."), nullptr, TomlFails::Exactly, kLeaves},
        {"parent after a backslash", persist("a\\\\.."), nullptr, TomlFails::Exactly, kLeaves},
        {"NUL byte is judged first", persist("/a\\u0000/../b"), nullptr, TomlFails::Exactly,
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        floor_ok("integer at the bottom", "65536", 0x10000),
        floor_ok("string at the bottom", "\"0x10000\"", 0x10000),
        floor_ok("top of RAM with the KSEG1 prefix", "\"0xA07FFFFF\"", 0xA07FFFFF),
        floor_ok("any segment bits", "\"0xE0010000\"", 0xE0010000),
        floor_ok("digits past 32 bits are dropped first", "\"0x180010000\"", 0x80010000),
        floor_fails("below the floor with the KSEG0 prefix", "\"0x8000F000\"", "0x8000F000"),
        floor_fails("past main RAM", "8388608", "0x00800000"),
        floor_fails("low 32 bits of zero", "\"0x100000000\"", "0x00000000"),
        floor_fails("integer past 32 bits", "4294967296", "4294967296"),
        floor_fails("negative integer", "-1", "-1"),
        {"floor given as a boolean", runtime("overlay_region_floor = true\n"), nullptr, TomlFails::WrongType},
        {"floor text without digits", runtime("overlay_region_floor = \"low\"\n"), nullptr, TomlFails::StartsWith,
         "config field 'runtime.overlay_region_floor': expected hex string, got 'low' ("},
        {"native block text without digits", runtime("overlay_native_block = [\"x\"]\n"), nullptr,
         TomlFails::StartsWith, "config field 'runtime.overlay_native_block': expected hex string, got 'x' ("},
        {"native block that is not a list", runtime("overlay_native_block = \"80010000\"\n"), nullptr,
         TomlFails::WrongType},
        {"cache switch as text", runtime("overlay_cache = \"yes\"\n"), nullptr, TomlFails::WrongType},
    };
    kxtest::run_toml_cases(cases);
}

}  // namespace
