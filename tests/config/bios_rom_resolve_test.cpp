#include "config/bios_rom_resolve.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/config_fixtures.h"

namespace fs = std::filesystem;

TEST(BiosRomResolveTest, ModelTokenAndNameMatch) {
    struct TokenCase {
        const char* path;
        const char* token;
    };
    const TokenCase tokens[] = {
        {"scph-5552.bin", "5552"},  {"SCPH5552.BIN", "SCPH5552"}, {"dir/a-b-scph1001.rom", "SCPH1001"},
        {"bios/x-5552.rom", "5552"}, {"noext", "NOEXT"},          {"trailing-.bin", ""},
    };
    for (const auto& c : tokens) EXPECT_EQ(KestrixV4::bios_model_token(c.path), c.token) << c.path;

    struct MatchCase {
        const char* path;
        const char* token;
        bool matches;
    };
    const MatchCase matches[] = {
        {"x-5552.ROM", "5552", true},    {"scph5552.bin", "SCPH5552", true}, {"scph5552.img", "SCPH5552", false},
        {"scph5552.rom", "5552", false}, {"trailing-.bin", "", false},       {"SCPH5552", "SCPH5552", false},
    };
    for (const auto& c : matches)
        EXPECT_EQ(KestrixV4::bios_name_matches(c.path, c.token), c.matches) << c.path << " vs " << c.token;
}

TEST(BiosRomResolveTest, SameModelSearch) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // created under a fresh folder; a trailing "/" makes a folder
        const char* input;               // relative to the folder
        const char* expected;            // relative to the folder; "" means the input itself
    };
    const Case cases[] = {
        {"existing file unchanged", {"SCPH1001.BIN", "x-SCPH1001.rom"}, "SCPH1001.BIN", ""},
        {"same folder, other scheme", {"dumps/us-scph1001.bin"}, "dumps/SCPH1001.BIN", "dumps/us-scph1001.bin"},
        {"bios folder beside it", {"bios/scph5552.rom"}, "SCPH5552.BIN", "bios/scph5552.rom"},
        {"dash token differs from plain stem", {"bios/scph5552.rom"}, "bios/SCPH-5552.BIN", ""},
        {"dash token matches dash token", {"bios/x-5552.rom"}, "bios/SCPH-5552.BIN", "bios/x-5552.rom"},
        {"folder of the model name is skipped", {"bios/SCPH1001.bin/"}, "SCPH1001.BIN", ""},
        {"wrong extension is skipped", {"scph1001.img"}, "SCPH1001.BIN", ""},
        {"nothing there", {}, "missing/SCPH1001.BIN", ""},
        {"a folder as input searches beside it", {"SCPH7000/", "b-scph7000.bin"}, "SCPH7000", "b-scph7000.bin"},
    };
    for (const auto& c : cases) {
        kxtest::TempDir tmp;
        for (const char* f : c.files) {
            const std::string rel = f;
            if (rel.back() == '/')
                tmp.mkdir(rel.substr(0, rel.size() - 1));
            else
                tmp.write(rel, "rom");
        }
        const fs::path input = tmp.path() / c.input;
        const fs::path expected = *c.expected ? tmp.path() / c.expected : input;
        EXPECT_EQ(KestrixV4::resolve_bios_rom(input), expected) << c.name;
    }
    EXPECT_EQ(KestrixV4::resolve_bios_rom(fs::path()), fs::path());
}

TEST(BiosRomResolveTest, SymbolicLinkToFileCounts) {
    kxtest::TempDir tmp;
    const fs::path real = tmp.write("store/image.dat", "rom");
    tmp.mkdir("bios");
    fs::create_symlink(real, tmp.path() / "bios" / "my-scph1001.bin");
    fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling-scph1001.bin");
    EXPECT_EQ(KestrixV4::resolve_bios_rom(tmp.path() / "SCPH1001.BIN"), tmp.path() / "bios" / "my-scph1001.bin");
}
