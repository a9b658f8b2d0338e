// The launcher model's media half: image selection and its size line, the
// disc check and its notes, disc sets in a temporary folder, cartridge
// identification and the BIOS status line.
#include "launcher/launcher_model_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/rom_patch.h"
#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<LauncherModel> disc_model() {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    return m;
}

std::unique_ptr<LauncherModel> cart_model() {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfileSnes;
    m->title = "Cart";
    return m;
}

std::string str(const fs::path& p) { return p.string(); }

// What the game's disc check answers, and how often it ran.
struct DiscCheck {
    static inline DidezoLauncherCDiscVerify answer{};
    static inline int calls = 0;
    static int32_t verify(const char*, DidezoLauncherCDiscVerify* out) {
        ++calls;
        *out = answer;
        return 1;
    }
};

TEST(LauncherModelMedia, SizeLineAndDiscImagesAreNotRead) {
    kxtest::TempDir dir;
    const std::string image = str(dir.write("game.bin", std::string(3 * 1048576 + 524288, 'x')));
    auto m = disc_model();
    launcher_model_set_rom(m.get(), image.c_str());
    EXPECT_STREQ(m->size_text, "3.50 MB (28 Mbit)");
    EXPECT_STREQ(m->image_name, "game.bin");
    EXPECT_STREQ(m->sha1_hex, "");  // disc images are never hashed
    EXPECT_EQ(m->rom_verdict, 0);
    // The fallback check accepts a selected disc without a callback.
    EXPECT_EQ(m->disc_verdict, 1);
    EXPECT_STREQ(m->disc_region, "NTSC-U");

    launcher_model_set_rom(m.get(), str(dir.path() / "missing.bin").c_str());
    EXPECT_STREQ(m->size_text, "--");
    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_STREQ(m->image_name, "(none)");
    EXPECT_FALSE(m->image_selected);
    EXPECT_EQ(m->disc_verdict, 0);
}

TEST(LauncherModelMedia, DiscCheckNotesAndHandoff) {
    kxtest::TempDir dir;
    const std::string image = str(dir.write("game.cue", std::string("FILE")));
    auto m = disc_model();
    m->disc_verify = DiscCheck::verify;
    struct Case {
        const char* serial;
        const char* expected;
        const char* note;
    };
    const Case cases[] = {
        {"SLES-01234", "SCUS-94900", "This disc is SLES-01234. This build needs SCUS-94900."},
        {"SLES-01234", "", "This disc is SLES-01234. This build is made for another disc."},
        {"", "SCUS-94900", "No serial was found on this disc. This build needs SCUS-94900."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        DiscCheck::answer = {};
        std::strcpy(DiscCheck::answer.serial, c.serial);
        std::strcpy(DiscCheck::answer.expected, c.expected);
        DiscCheck::answer.expected_kind = 2;
        DiscCheck::answer.verdict = 3;
        launcher_model_set_rom(m.get(), image.c_str());
        EXPECT_EQ(m->disc_verdict, 3);
        EXPECT_TRUE(launcher_model_disc_serial_refused(m.get()));
        char note[256];
        bool reveal = false;
        EXPECT_STREQ(launcher_model_disc_note(m.get(), note, sizeof note, &reveal), c.note);
        EXPECT_TRUE(reveal);
        EXPECT_TRUE(launcher_model_disc_note_reveal(m.get()));
        EXPECT_TRUE(launcher_model_disc_note_reveal(m.get()));
        EXPECT_FALSE(launcher_model_disc_note_reveal(m.get()));
    }

    // A disc that cannot be read shows the reason the check gave.
    DiscCheck::answer = {};
    std::strcpy(DiscCheck::answer.detail, "game.cue: its track file lost.bin is missing");
    DiscCheck::answer.verdict = 3;
    launcher_model_set_rom(m.get(), image.c_str());
    {
        char note[256];
        bool reveal = false;
        EXPECT_STREQ(launcher_model_disc_note(m.get(), note, sizeof note, &reveal),
                     "game.cue: its track file lost.bin is missing");
        EXPECT_TRUE(reveal);
    }

    DiscCheck::answer = {};
    std::strcpy(DiscCheck::answer.serial, "SCES-00001");
    std::strcpy(DiscCheck::answer.detail, "Audio tracks differ");
    DiscCheck::answer.verdict = 1;
    DiscCheck::answer.iso = 1;
    DiscCheck::answer.tracks = 3;
    DiscCheck::answer.handoff = 1;
    m->netplay_offered = true;
    launcher_model_set_rom(m.get(), image.c_str());
    EXPECT_STREQ(m->disc_serial, "SCES-00001");
    EXPECT_TRUE(m->disc_recognised);
    EXPECT_EQ(m->disc_tracks, 3);
    EXPECT_TRUE(m->regional_switch_armed);
    EXPECT_EQ(m->exit_request, 2);
    EXPECT_TRUE(launcher_model_disc_serial_ok(m.get()));
    char note[256];
    bool reveal = true;
    EXPECT_STREQ(launcher_model_disc_note(m.get(), note, sizeof note, &reveal), "Audio tracks differ");
    EXPECT_FALSE(reveal);
}

TEST(LauncherModelMedia, RefusedDiscStaysRefusedOnlyForTheSameImage) {
    kxtest::TempDir dir;
    const std::string a = str(dir.write("a.cue", std::string("A"))), b = str(dir.write("b.cue", std::string("B")));
    auto m = disc_model();
    m->disc_verify = DiscCheck::verify;
    DiscCheck::answer = {};
    DiscCheck::answer.verdict = 3;
    launcher_model_set_rom(m.get(), a.c_str());
    m->setup_disc_refused = true;
    launcher_model_set_rom(m.get(), a.c_str());
    EXPECT_TRUE(m->setup_disc_refused);
    launcher_model_set_rom(m.get(), b.c_str());
    EXPECT_FALSE(m->setup_disc_refused);
}

TEST(LauncherModelMedia, DiscSetBinding) {
    kxtest::TempDir dir;
    const std::string one = str(dir.path() / "x/game.cue"), two = str(dir.path() / "y/game.cue"),
                      three = str(dir.path() / "z/Other.cue");
    const DidezoLauncherCDisc discs[] = {{1, nullptr, one.c_str()}, {2, "Second", two.c_str()}, {3, nullptr, three.c_str()}};
    auto m = disc_model();
    m->discs = discs;
    m->disc_count = 3;
    m->disc_selected = 0;
    struct Case {
        std::string image;
        int selected;
    };
    const Case cases[] = {
        {str(dir.path() / "y/game.bin"), 1},          // first pass: same path without extension
        {str(dir.path() / "elsewhere/OTHER.bin"), 2},  // second pass: unique stem, any case
        {str(dir.path() / "elsewhere/GAME.bin"), 2},   // two equal stems: the selection stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        launcher_model_set_rom(m.get(), c.image.c_str());
        EXPECT_EQ(m->disc_selected, c.selected);
        EXPECT_EQ(m->settings.selected_disc, c.selected + 1);
    }
    // The ambiguous image became the selected disc's path.
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 2), cases[2].image.c_str());
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1");
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Second");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 2), "Other.cue");
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 7), "");
    EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);

    launcher_model_select_disc(m.get(), 0);
    EXPECT_STREQ(m->image_path, one.c_str());
    EXPECT_EQ(m->settings.selected_disc, 1);
}

TEST(LauncherModelMedia, SiblingDiscs) {
    kxtest::TempDir dir;
    const std::string d1 = str(dir.write("Game (Disc 1).cue", std::string("1")));
    const std::string d2 = str(dir.write("Game (Disc 2).cue", std::string("2")));
    const DidezoLauncherCDisc discs[] = {{1, nullptr, "/nowhere/a.cue"}, {2, nullptr, "/nowhere/b.cue"}};
    auto m = disc_model();
    m->discs = discs;
    m->disc_count = 2;
    launcher_model_set_disc_path(m.get(), 0, d1.c_str());
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), d2.c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);

    // "Disc 10" does not stand for disc 1: no candidate.
    const std::string d10 = str(dir.write("Game (Disc 10).cue", std::string("10")));
    auto n = disc_model();
    n->discs = discs;
    n->disc_count = 2;
    launcher_model_set_disc_path(n.get(), 0, d10.c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(n.get()), 0);
}

TEST(LauncherModelMedia, CartridgeIdentification) {
    kxtest::TempDir dir;
    std::vector<uint8_t> body(1048576);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7);
    std::vector<uint8_t> copier(512, 0xEE);
    copier.insert(copier.end(), body.begin(), body.end());
    std::vector<uint8_t> nes = {'N', 'E', 'S', 0x1A};
    nes.resize(16, 0);
    nes.insert(nes.end(), body.begin(), body.begin() + 4096);
    std::vector<uint8_t> zip = {'P', 'K', 3, 4};
    zip.resize(100, 0);
    const uint32_t body_crc = didezoui_crc32_compute(body.data(), body.size());
    const uint32_t nes_crc = didezoui_crc32_compute(body.data(), 4096);
    const DidezoLauncherCKnownRom known[] = {
        {"Cart (Europe)", nullptr, nullptr, "12345678", 0, "Use the US one."},
        {"Cart (USA)", nullptr, nullptr, "0BADF00D", 1, nullptr},
    };
    char body_hex[9];
    std::snprintf(body_hex, sizeof body_hex, "%08x", body_crc);
    const DidezoLauncherCKnownRom wrong_row[] = {{"Cart (Beta)", nullptr, nullptr, body_hex, 0, "Beta build."},
                                                 {"Cart (USA)", nullptr, nullptr, "0BADF00D", 1, nullptr}};
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t crc;  // expected CRC-32 of the game; 0 for none
        const DidezoLauncherCKnownRom* rows;
        int verdict;
        const char* message;  // prefix of image_message; null when empty
    };
    const Case cases[] = {
        {"copier header skipped", copier, body_crc, nullptr, 1, nullptr},
        {"iNES header skipped", nes, nes_crc, nullptr, 1, nullptr},
        {"no fingerprint at all", body, 0, nullptr, 2, nullptr},
        {"zip archive", zip, body_crc, nullptr, 5,
         "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside."},
        {"matches no known dump", body, 0, known, 4,
         "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
         "dump. Cart needs Cart (USA) (CRC32 0BADF00D)."},
        {"a known but refused row", body, 0, wrong_row, 3,
         "This is Cart (Beta). Cart needs Cart (USA) (CRC32 0BADF00D). Beta build."},
        {"empty file", {}, 0, nullptr, 6, "This file is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = str(dir.write("rom.sfc", c.data));
        auto m = cart_model();
        m->rom_crc32 = c.crc;
        m->has_rom_crc32 = c.crc != 0;
        m->known_roms = c.rows;
        m->known_rom_count = c.rows ? 2 : 0;
        launcher_model_set_rom(m.get(), path.c_str());
        EXPECT_EQ(m->rom_verdict, c.verdict);
        EXPECT_STREQ(m->image_message, c.message ? c.message : "");
    }

    auto m = cart_model();
    launcher_model_set_rom(m.get(), str(dir.path() / "gone.sfc").c_str());
    EXPECT_EQ(m->rom_verdict, 6);
    EXPECT_STREQ(m->image_message, "This file could not be opened. It may have been moved or deleted.");
    char headline[64];
    launcher_model_rom_headline(m.get(), headline, sizeof headline);
    EXPECT_STREQ(headline, "ROM unreadable");
}

TEST(LauncherModelMedia, Report) {
    kxtest::TempDir dir;
    auto m = cart_model();
    m->has_rom_crc32 = 1;
    m->rom_crc32 = 0xCAFEBABE;
    const std::string path = str(dir.write("r.sfc", std::string("abc")));
    launcher_model_set_rom(m.get(), path.c_str());
    char report[2048];
    const int n = launcher_model_rom_report(m.get(), report, sizeof report);
    EXPECT_EQ(n, int(std::strlen(report)));
    const std::string text = report;
    EXPECT_EQ(text.rfind("Cart: ROM not recognized\nFile: " + path + "\nSHA-256: ", 0), 0u) << text;
    EXPECT_NE(text.find("SHA-1: a9993e364706816aba3e25717850c26c9cd0d89d\nCRC32: 352441C2\n"), std::string::npos);
    EXPECT_NE(text.find("Required: the ROM it was built from (CRC32 CAFEBABE)\n"), std::string::npos);
    char tiny[8];
    launcher_model_rom_report(m.get(), tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Cart: R");
}

// BIOS checks: what the game's callback answers.
struct BiosCheck {
    static inline int32_t answer = 1;
    static inline int32_t ok = 1;
    static int32_t verify(const char*, DidezoLauncherCBiosVerify* out) {
        out->ok = ok;
        std::strcpy(out->status, ok ? "" : "Bad checksum.");
        return answer;
    }
};

TEST(LauncherModelMedia, BiosStatusLines) {
    kxtest::TempDir dir;
    const std::string bios = str(dir.write("scph1001.bin", std::string(512, 'b')));
    struct Case {
        const char* name;
        bool callback;
        const char* path;
        int32_t answer, ok;
        bool bios_ok;
        const char* status;
    };
    const Case cases[] = {
        {"no check, no path", false, "", 1, 1, true, "Using OpenBIOS."},
        {"no check, missing file", false, "/nowhere/bios.bin", 1, 1, false, "BIOS file not found."},
        {"no check, present file", false, bios.c_str(), 1, 1, true, ""},
        {"check fails", true, bios.c_str(), 0, 1, false, "BIOS verification failed."},
        {"check rejects", true, bios.c_str(), 1, 0, false, "Bad checksum."},
        {"default probe usable", true, "", 1, 1, true, "Using OpenBIOS."},
        {"default probe fails", true, "", 0, 1, false, "BIOS verification failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = disc_model();
        m->bios_applies = true;
        if (c.callback) m->bios_verify = BiosCheck::verify;
        BiosCheck::answer = c.answer;
        BiosCheck::ok = c.ok;
        std::strcpy(m->settings.bios_path, c.path);
        launcher_model_refresh_bios_status(m.get());
        EXPECT_EQ(m->bios_ok, c.bios_ok);
        EXPECT_STREQ(m->bios_status, c.status);
    }
    auto none = disc_model();
    launcher_model_refresh_bios_status(none.get());
    EXPECT_TRUE(none->bios_ok);
}

TEST(LauncherModelMedia, RememberedImage) {
    // The remembered-path files live in the working folder (the test's own).
    kxtest::TempDir dir;
    const std::string a = str(dir.write("a.cue", std::string("a"))), b = str(dir.write("b.cue", std::string("b")));
    struct Cleanup {
        ~Cleanup() {
            for (const char* f : {"game.cfg", "rom.cfg", "disc.cfg"}) std::remove(f);
        }
    } cleanup;
    auto write = [](const char* name, const std::string& line) {
        std::FILE* f = std::fopen(name, "wb");
        ASSERT_TRUE(f);
        std::fprintf(f, "%s\r\n", line.c_str());
        std::fclose(f);
    };
    DidezoLauncherCGameInfo gi{};
    gi.game_sidecar_name = "game.cfg";
    char out[512];
    EXPECT_EQ(lm_load_cached_rom_path(&gi, a.c_str(), out), 0);  // the given path opens
    EXPECT_EQ(lm_load_cached_rom_path(&gi, "/nowhere.cue", out), 0);
    write("disc.cfg", b);
    ASSERT_EQ(lm_load_cached_rom_path(&gi, "/nowhere.cue", out), 1);
    EXPECT_STREQ(out, b.c_str());
    write("rom.cfg", a);
    ASSERT_EQ(lm_load_cached_rom_path(&gi, "", out), 1);
    EXPECT_STREQ(out, a.c_str());
    write("game.cfg", b);
    ASSERT_EQ(lm_load_cached_rom_path(&gi, "", out), 1);
    EXPECT_STREQ(out, b.c_str());
    write("game.cfg", "/gone.cue");  // a remembered path that no longer opens is passed over
    ASSERT_EQ(lm_load_cached_rom_path(&gi, "", out), 1);
    EXPECT_STREQ(out, a.c_str());
}

TEST(LauncherModelMedia, ScrollIntoView) {
    struct Case {
        float top, bottom, view_top, view_bottom, margin, want;
    };
    const Case cases[] = {
        {10, 20, 0, 100, 0, 0},      // visible
        {110, 130, 0, 100, 5, 35},   // below: bring the bottom in
        {-30, -10, 0, 100, 0, -30},  // above
        {50, 300, 0, 100, 0, 50},    // taller than the view: the top stops at the view's top
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(c.top, c.bottom, c.view_top, c.view_bottom, c.margin), c.want);
}

}  // namespace
