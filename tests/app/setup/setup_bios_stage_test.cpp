// Disc and BIOS staging of the setup host, with synthetic BIOS images whose
// last four bytes give them the CRC-32 under test.
#include <gtest/gtest.h>

#include <cstring>

#include "app/setup/setup_fixture.h"
#include "app/setup/setup_host.h"
#include "support/synthetic_bios.h"

namespace {

using namespace setuptest;

std::string image(uint32_t crc) {
    std::vector<uint8_t> bytes = kx_synthetic_bios(7);
    kx_forge_crc32(bytes, crc);
    return std::string(bytes.begin(), bytes.end());
}

// A scratch project, a working folder "here" and a private shared folder.
struct StagingProject : ScratchProject {
    ScopedEnv env;
    CwdGuard cwd;
    fs::path here, shared;

    StagingProject() {
        here = temp.mkdir("here");
        shared = fs::canonical(temp.path()) / "shared";
        env.set("BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT", root.c_str());
        env.set("BRAKMOR_VELLOSIC_REACH_BUILD_DIR", nullptr);
        env.set("KESTRIX_BIOS_DIR", shared.c_str());
        fs::current_path(here);
        setup_host_reset(nullptr);
    }

    std::vector<fs::path> places() const { return {root, here, product.parent_path()}; }
};

TEST(SetupBiosStage, AcceptanceNeedsSizeAndCrc) {
    kxtest::TempDir temp;
    const std::string good = image(kRetailCrc);
    struct Case {
        const char* name;
        std::string bytes;
        int ok;
    } cases[] = {
        {"the retail image", good, 1},
        {"same size, another CRC", image(0x12345678u), 0},
        {"one byte longer", good + "x", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        const fs::path p = temp.write(c.name, c.bytes);
        EXPECT_EQ(retail_bios_file_ok_c(p.c_str()), c.ok) << c.name;
    }
    EXPECT_EQ(retail_bios_file_ok_c(temp.path().c_str()), 0) << "a folder";
    EXPECT_EQ(retail_bios_file_ok_c((temp.path() / "missing").c_str()), 0);
    EXPECT_EQ(host_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(host_crc32("", 0), 0u);
}

TEST(SetupBiosStage, KnownFileNames) {
    char names[4][32];
    ASSERT_EQ(psx_known_bios_filenames(&psx_known_bios_images[3], names), 4);
    EXPECT_STREQ(names[0], "SCPH5552.BIN");
    EXPECT_STREQ(names[1], "scph5552.bin");
    EXPECT_STREQ(names[2], "SCPH-5552.BIN");
    EXPECT_STREQ(names[3], "scph-5552.bin");
    // 23 + 4 characters fit a slot; 24 + 4 do not.
    const PsxKnownBiosImage longish = {"ABCDEFGHIJKLMNOPQRSTUVW", "ABCDEFGHIJKLMNOPQRSTUVWX", 1, 1};
    ASSERT_EQ(psx_known_bios_filenames(&longish, names), 2);
    EXPECT_STREQ(names[1], "abcdefghijklmnopqrstuvw.bin");
    const PsxKnownBiosImage blank = {"", "ID", 1, 1};
    EXPECT_EQ(psx_known_bios_filenames(&blank, names), 2);
}

TEST(SetupBiosStage, TitleRequiresRetailBios) {
    struct Case {
        const char* text;
        int requires_retail;
    } cases[] = {
        {"[runtime]\nopenbios = false\n", 1},
        {"  openbios\t=\tfalse\n", 1},
        {"openbios=false", 1},
        {"openbios = true\n", 0},
        {"openbios = false\nopenbios = true\n", 0},
        {"openbios = true\nopenbios = false\n", 1},
        {"openbios_x = false\n", 0},
        {"# openbios = false\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        StagingProject p;
        p.temp.write("proj/game.toml", c.text);
        EXPECT_EQ(host_title_requires_retail_bios(), c.requires_retail) << c.text;
    }
}

TEST(SetupBiosStage, ChoiceIsRememberedAndKeptInTheSharedFolder) {
    StagingProject p;
    const fs::path bios = p.temp.write("dumps/mine.bin", image(kRetailCrc));
    const fs::path log = p.temp.path() / "stderr.txt";
    ASSERT_EQ(run_in_child([&] { host_persist_setup(nullptr, "/discs/a.cue", bios.c_str()); }, log), kReturned);
    for (const fs::path& dir : p.places()) {
        EXPECT_EQ(read_text(dir / "bios.cfg"), fs::canonical(bios).string() + "\n") << dir;
        EXPECT_EQ(read_text(dir / "disc.cfg"), "/discs/a.cue\n") << dir;
    }
    EXPECT_EQ(read_text(p.shared / "SCPH5552.BIN"), read_text(bios));
    EXPECT_FALSE(fs::exists(p.shared / "SCPH5552.BIN.part"));
    EXPECT_NE(read_text(log).find("kestrix-codegen: BIOS kept for every port in " + p.shared.string() + "\n"),
              std::string::npos)
        << read_text(log);
}

TEST(SetupBiosStage, SharedCopyOnlyOfAnAcceptedBiosNotYetThere) {
    struct Case {
        const char* name;
        uint32_t crc;
        const char* already;  // an accepted image already in the shared folder, or null
        bool blocked;         // the shared folder cannot be created
        const char* message;
    } cases[] = {
        {"another CRC is never copied", 0x12345678u, nullptr, false, nullptr},
        {"already kept under another name", kRetailCrc, "old.rom", false, nullptr},
        {"an unwritable folder", kRetailCrc, nullptr, true, "kestrix-codegen: could not write the shared BIOS folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StagingProject p;
        if (c.already) p.temp.write(fs::path("shared") / c.already, image(kRetailCrc));
        if (c.blocked) {
            p.temp.write("blocker", "");
            p.shared = fs::canonical(p.temp.path()) / "blocker" / "bios";
            p.env.set("KESTRIX_BIOS_DIR", p.shared.c_str());
        }
        const fs::path bios = p.temp.write("dumps/mine.bin", image(c.crc));
        const fs::path log = p.temp.path() / "stderr.txt";
        ASSERT_EQ(run_in_child([&] { host_persist_setup(nullptr, nullptr, bios.c_str()); }, log), kReturned);
        EXPECT_FALSE(fs::exists(p.shared / "SCPH5552.BIN"));
        if (c.message) {
            EXPECT_NE(read_text(log).find(c.message), std::string::npos) << read_text(log);
        }
    }
}

TEST(SetupBiosStage, OpenBiosChoiceRemovesBiosCfgAndStopsAdoption) {
    StagingProject p;
    p.temp.write("proj/bios/SCPH5552.BIN", image(kRetailCrc));
    for (const fs::path& dir : p.places()) p.temp.write(fs::relative(dir / "bios.cfg", p.temp.path()), "/x.bin\n");
    host_persist_setup(nullptr, nullptr, "");
    for (const fs::path& dir : p.places()) EXPECT_FALSE(fs::exists(dir / "bios.cfg")) << dir;
    char out[1100];
    EXPECT_EQ(resolve_bios_arg(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(SetupBiosStage, DiscWithoutAProjectGoesToTheCurrentFolderOnly) {
    StagingProject p;
    p.env.set("BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT", nullptr);
    fs::remove(p.root / "game.toml");
    setup_host_reset(nullptr);
    host_persist_setup(nullptr, "/discs/a.cue", nullptr);
    EXPECT_EQ(read_text(p.here / "disc.cfg"), "/discs/a.cue\n");
    EXPECT_FALSE(fs::exists(p.root / "disc.cfg"));
    EXPECT_FALSE(g_setup_host.bios_choice_made) << "no BIOS argument, no BIOS choice";
}

TEST(SetupBiosStage, DiscSets) {
    const std::string long_path(5000, 'd');
    struct Case {
        const char* name;
        std::vector<std::string> discs;
        const char* expected;  // disc.cfg text, null: none written
        int wizard_count;
    } cases[] = {
        {"an empty entry keeps its line", {"/a.cue", "", "/c.cue"}, "/a.cue\n\n/c.cue\n", 3},
        {"count ends at the last disc", {"/a.cue", "/b.cue", ""}, "/a.cue\n/b.cue\n\n", 2},
        {"nothing chosen", {"", ""}, nullptr, 0},
        {"too long a text", {long_path, long_path}, nullptr, 2},
        {"at most eight", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "1\n2\n3\n4\n5\n6\n7\n8\n", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StagingProject p;
        std::vector<const char*> list;
        for (const std::string& d : c.discs) list.push_back(d.c_str());
        EXPECT_EQ(host_persist_setup_discs(nullptr, list.data(), int(list.size()), nullptr), 0);
        EXPECT_EQ(g_setup_host.wizard_disc_count, c.wizard_count);
        for (const fs::path& dir : p.places()) {
            if (c.expected) {
                EXPECT_EQ(read_text(dir / "disc.cfg"), c.expected) << dir;
            } else {
                EXPECT_FALSE(fs::exists(dir / "disc.cfg")) << dir;
            }
        }
    }
}

TEST(SetupBiosStage, AdoptsARetailBiosNearTheProject) {
    struct Case {
        const char* name;
        const char* bios;  // relative to the scratch folder
        uint32_t crc;
        bool adopted;
    } cases[] = {
        {"a bios sub-folder of the root", "a/b/c/d/e/proj/bios/scph-5552.bin", kRetailCrc, true},
        {"firmware five parents up", "a/firmware/SCPH5552.BIN", kRetailCrc, true},
        {"six parents up is too far", "SCPH5552.BIN", kRetailCrc, false},
        {"another CRC", "a/b/c/d/e/proj/bios/SCPH5552.BIN", 0x12345678u, false},
        {"beside the product", "a/b/c/d/e/proj/build-release/system/SCPH-5552.BIN", kRetailCrc, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir temp;
        const fs::path base = fs::canonical(temp.path());
        const fs::path root = base / "a/b/c/d/e/proj";
        temp.write("a/b/c/d/e/proj/game.toml", "");
        temp.write("a/b/c/d/e/proj/kestrix/kestrix_cli.py", "");
        temp.write("a/b/c/d/e/proj/build-release/brakmor_vellosic_reach", "");
        temp.write(c.bios, image(c.crc));
        const fs::path here = temp.mkdir("here");
        ScopedEnv env{{"BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT", root.c_str()},
                      {"BRAKMOR_VELLOSIC_REACH_BUILD_DIR", nullptr},
                      {"KESTRIX_BIOS_DIR", (base / "shared").c_str()}};
        CwdGuard cwd;
        fs::current_path(here);
        const fs::path log = base / "stderr.txt";
        const int status = run_in_child(
            [&] {
                setup_host_reset(nullptr);
                char out[1100];
                const bool found = resolve_bios_arg(out, sizeof out) && std::string(out) == (base / c.bios).string();
                std::fflush(stderr);
                std::_Exit(found ? 7 : 8);
            },
            log);
        EXPECT_EQ(status, c.adopted ? 7 : 8) << read_text(log);
        for (const fs::path& dir : {root, here, root / "build-release"}) {
            if (c.adopted) {
                EXPECT_EQ(read_text(dir / "bios.cfg"), (base / c.bios).string() + "\n") << dir;
            } else {
                EXPECT_FALSE(fs::exists(dir / "bios.cfg")) << dir;
            }
        }
        if (c.adopted) {
            EXPECT_NE(read_text(log).find("kestrix-codegen: setup adopted retail BIOS " + (base / c.bios).string()),
                      std::string::npos);
        }
    }
}

TEST(SetupBiosStage, RememberedChoiceComesBeforeAnySearch) {
    StagingProject p;
    p.temp.write("proj/bios/SCPH5552.BIN", image(kRetailCrc));
    char out[1100];

    p.temp.write("proj/bios.cfg", "/no/such/bios.bin\n");
    EXPECT_EQ(resolve_bios_arg(out, sizeof out), 0) << "a missing file is still the user's choice";
    EXPECT_FALSE(fs::exists(p.here / "bios.cfg")) << "nothing adopted";

    const fs::path chosen = p.temp.write("dumps/any.bin", "not even a BIOS");
    p.temp.write("proj/build-release/bios.cfg", chosen.string() + " \r\n");
    setup_host_reset(nullptr);
    ASSERT_EQ(resolve_bios_arg(out, sizeof out), 1);
    EXPECT_EQ(fs::path(out), fs::canonical(chosen)) << "the product's bios.cfg after the root's failed";

    std::strcpy(g_setup_host.staged_bios, (p.root / "bios" / "SCPH5552.BIN").c_str());
    ASSERT_EQ(resolve_bios_arg(out, sizeof out), 1);
    EXPECT_EQ(fs::path(out), p.root / "bios" / "SCPH5552.BIN") << "the staged BIOS first";
}

TEST(SetupBiosStage, SharedFolderSearch) {
    StagingProject p;
    const std::string good = image(kRetailCrc);
    char out[1100];
    p.temp.write("shared/SCPH5552.BIN.part", good);
    p.temp.write("shared/.hidden", good);
    p.temp.write("shared/wrong.bin", image(0x12345678u));
    EXPECT_EQ(shared_bios_find(out, sizeof out), 0) << "partial, hidden and wrong files are never taken";
    EXPECT_EQ(resolve_bios_arg(out, sizeof out), 0);

    p.temp.write("shared/console.rom", good);
    ASSERT_EQ(shared_bios_find(out, sizeof out), 1);
    EXPECT_EQ(fs::path(out), p.shared / "console.rom");
    p.temp.write("shared/scph5552.bin", good);
    ASSERT_EQ(shared_bios_find(out, sizeof out), 1);
    EXPECT_EQ(fs::path(out), p.shared / "scph5552.bin") << "the known names first";

    ScopedEnv env{{"KESTRIX_BIOS_DIR", nullptr}, {"XDG_DATA_HOME", "/xdg"}};
    ASSERT_EQ(psx_shared_bios_dir(out, sizeof out), 1);
    EXPECT_STREQ(out, "/xdg/kestrix/bios");
    env.set("XDG_DATA_HOME", nullptr);
    env.set("HOME", "");
    EXPECT_EQ(psx_shared_bios_dir(out, sizeof out), 0);
}

}  // namespace
