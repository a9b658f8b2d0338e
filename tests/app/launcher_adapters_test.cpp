// The PS1 game's launcher adapters: the game info, the disc, BIOS and
// memory-card checks, BIOS preparation, dump conversion and device words.
#include "app/launcher_adapters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/bios_resolve.h"
#include "exec/bios_interp.h"
#include "app/disc_roster.h"
#include "app/disc_validation.h"
#include "app/launch_resolve.h"
#include "net/start_refusal.h"
#include "app/regional.h"
#include "app/setup/setup_host.h"
#include "app/setup_forward.h"
#include "app/startup_state.h"
#include "cdrom/disc_requirements.h"
#include "cdrom/file_digest.h"
#include "core/checksum.h"
#include "devices/memcard.h"
#include "exec/abi/psx_abi.h"
#include "host/host_settings.h"
#include "launcher/launcher_mod_runtime_provider.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/launcher_model.h"
#include "launcher/menu_host.h"
#include "launcher/player_settings_runtime.h"
#include "mods/mod_runtime.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;
using namespace KestrixV4;

namespace {

// Four bytes appended to `data` that make its whole CRC-32 `target`.
void forge_crc(std::vector<uint8_t>& data, uint32_t target) {
    uint32_t table[256];
    uint8_t top_index[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
        top_index[c >> 24] = uint8_t(i);
    }
    uint8_t k[4];
    uint32_t reg = ~target;
    for (int i = 3; i >= 0; --i) {
        k[i] = top_index[reg >> 24];
        reg = (reg ^ table[k[i]]) << 8;
    }
    uint32_t r = ~crc32_compute(data.data(), data.size());
    for (int i = 0; i < 4; ++i) {
        data.push_back(uint8_t((r ^ k[i]) & 0xFF));
        r = (r >> 8) ^ table[k[i]];
    }
}

std::vector<uint8_t> bios_image(uint32_t crc) {
    std::vector<uint8_t> data(524288 - 4, 0x5A);
    forge_crc(data, crc);
    return data;
}

class LauncherAdaptersTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "prog");
        program = (dir / "prog" / "game").string();
        g_data_dir.clear();
        saved_chords = g_host_settings.default_chords;
        saved_openbios = g_title_prefers_openbios;
        saved_count = psx_bios_registry_count;
        g_disc_roster.clear();
        g_disc_roster_serials.clear();
        g_disc_program_subset.clear();
        required_disc_sha256.clear();
        required_disc_fps.clear();
        regional::profiles.clear();
        saved_self = regional::self;
        ae_disc_verify_set_title("SLUS-01234", 0, false, program);
        ae_launcher_set_direct_shortcut(-1, 0);
    }
    void TearDown() override {
        g_host_settings.default_chords = saved_chords;
        g_title_prefers_openbios = saved_openbios;
        psx_bios_registry_count = saved_count;
        g_disc_roster.clear();
        g_disc_roster_serials.clear();
        required_disc_sha256.clear();
        regional::profiles.clear();
        regional::self = saved_self;
        g_data_dir.clear();
        ae_launcher_set_direct_shortcut(-1, 0);
    }

    fs::path disc(const std::string& rel, const std::string& boot = "SLUS_012.34") const {
        const kxtest::IsoImage image = kxtest::IsoBuilder("KX ADAPT")
                                           .add_text("SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\n")
                                           .add_file(boot, kxtest::psx_exe(3000, 7))
                                           .pad_to(40)
                                           .build();
        const fs::path p = dir / rel;
        fs::create_directories(p.parent_path());
        kxtest::write_raw_image(p, image.user);
        return p;
    }

    DidezoLauncherCGameInfo fill(int players, int vulkan = 0) {
        DidezoLauncherCGameInfo info{};
        static const char* const langs[] = {"en", "fr"};
        ae_fill_psx_launcher_game_info(&info, "Demo", "NTSC-U", players, vulkan, 0, 0, 1, langs, 2, 0);
        return info;
    }

    kxtest::TempDir dir;
    std::string program;
    bool saved_chords = true, saved_openbios = true;
    uint32_t saved_count = 0;
    fs::path saved_self;
};

}  // namespace

TEST_F(LauncherAdaptersTest, GameInfoOfThePs1Title) {
    ae_rui_set_sidecar_paths(program.c_str());
    KestrixV4::mod_runtime_set_launcher_netplay_context(true);
    DidezoLauncherCGameInfo info = fill(2, 1);
    EXPECT_STREQ(info.platform_name, "PLAYSTATION");
    EXPECT_STREQ(info.platform_id, "psx");
    EXPECT_STREQ(info.media_word, "Disc");
    EXPECT_STREQ(info.title, "Demo");
    EXPECT_EQ(info.aspect_mask, 7);
    EXPECT_EQ(info.memcard_slots, 2);
    EXPECT_EQ(info.pad_mode_selectable, 1);
    EXPECT_EQ(info.language_count, 2);
    ASSERT_EQ(info.renderer_count, 3);
    EXPECT_STREQ(info.renderer_labels[0], "Software");
    EXPECT_STREQ(info.renderer_labels[1], "OpenGL (Recommended)");
    EXPECT_STREQ(info.renderer_labels[2], "Vulkan");
    ASSERT_EQ(info.assist_action_count, 4);
    const char* const shortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(info.shortcut_labels[i], shortcuts[i]);
    EXPECT_EQ(info.fast_forward_min, 10);
    EXPECT_EQ(info.fast_forward_max, 50);
    EXPECT_EQ(info.fast_forward_scale, 10);
    EXPECT_EQ(info.disc_verify, ae_disc_verify);
    EXPECT_EQ(info.bios_verify, ae_bios_verify);
    EXPECT_EQ(info.memcard_inspect, ae_memcard_inspect);
    ASSERT_NE(info.mods, nullptr);
    EXPECT_EQ(info.mods, KestrixV4::combined_mod_provider());
    EXPECT_EQ(info.mods->install, mod_runtime_launcher_provider()->install) << "packages go to the mod runtime";
    EXPECT_EQ(std::string(info.keybinds_path), (dir / "prog" / "keybinds.ini").string());
    EXPECT_EQ(std::string(info.config_path), (dir / "prog" / "config.ini").string());
    EXPECT_EQ(info.netplay_offered, 1);
    EXPECT_NE(info.netplay, nullptr);
    EXPECT_EQ(ae_launcher_player_count(), 2);
    EXPECT_EQ(ae_launcher_netplay_offered(), 1);
    // The in-game menu's pages get the same netplay offer and disc check.
    DidezoLauncherCGameInfo menu{};
    menu_host_table()->launcher_game_info(&menu);
    EXPECT_EQ(menu.netplay_offered, 1);
    EXPECT_EQ(menu.netplay, info.netplay);
    EXPECT_EQ(menu.disc_verify, info.disc_verify);
    EXPECT_EQ(menu.mods, info.mods);
    // The fill switches the launcher-netplay context off; the notifier turns it on.
    EXPECT_FALSE(KestrixV4::mod_runtime_launcher_netplay_context());
    info.netplay_view_changed(1);
    EXPECT_TRUE(KestrixV4::mod_runtime_launcher_netplay_context());
    info.netplay_view_changed(0);

    // Netplay only for exactly two players; Vulkan only when offered.
    for (int players : {1, 3}) {
        const DidezoLauncherCGameInfo other = fill(players);
        EXPECT_EQ(other.netplay_offered, 0) << players;
        EXPECT_EQ(other.netplay, nullptr) << players;
        EXPECT_EQ(other.renderer_count, 2) << players;
        EXPECT_EQ(ae_launcher_netplay_offered(), 0);
        DidezoLauncherCGameInfo menu_other{};
        menu_host_table()->launcher_game_info(&menu_other);
        EXPECT_EQ(menu_other.netplay_offered, 0) << players;
        EXPECT_EQ(menu_other.netplay, nullptr) << players;
    }
    // A data folder holds the sidecar files.
    g_data_dir = dir / "data";
    ae_rui_set_sidecar_paths(program.c_str());
    EXPECT_EQ(ae_rui_config_path(), (dir / "data" / "config.ini").string());

    DidezoLauncherCGameInfo none{};
    ae_fill_psx_launcher_game_info(nullptr, "x", "y", 1, 0, 0, 0, 1, nullptr, 0, 0);  // no crash
    ae_fill_psx_launcher_game_info(&none, "x", "y", 1, 0, 1, 0, 1, nullptr, 0, 0);
    EXPECT_EQ(none.pad_mode_selectable, 0);
    EXPECT_EQ(none.languages, nullptr);
}

TEST_F(LauncherAdaptersTest, ShortcutPadDefaults) {
    struct Case {
        const char* name;
        bool chords;
        int slot, button;
        bool given;
        int32_t pads[4];
        int direct;
    };
    const Case cases[] = {
        {"chords, none named", true, -1, 0, false, {}, 0},
        {"no chords, fast forward on button 4", false, 2, 4, true, {0, 0, 1016, 0}, 3},
        {"chords, none named replaced", true, 1, 9, true, {1272, 1000 + 512, 1528, 0}, 2},
        {"no chords, none named", false, -1, 0, true, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        g_host_settings.default_chords = c.chords;
        ae_launcher_set_direct_shortcut(c.slot, c.button);
        const DidezoLauncherCGameInfo info = fill(1);
        if (!c.given) {
            EXPECT_EQ(info.default_shortcut_pads, nullptr) << c.name;
            EXPECT_EQ(info.default_shortcut_keys, nullptr) << c.name;
            EXPECT_EQ(info.direct_shortcut, 0) << c.name;
            continue;
        }
        ASSERT_NE(info.default_shortcut_pads, nullptr) << c.name;
        ASSERT_NE(info.default_shortcut_keys, nullptr) << c.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(info.default_shortcut_pads[i], c.pads[i]) << c.name << " slot " << i;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(info.default_shortcut_keys[i], 0);
        EXPECT_EQ(info.direct_shortcut, c.direct) << c.name;
    }
}

TEST_F(LauncherAdaptersTest, BiosCheck) {
    DidezoLauncherCBiosVerify v{};
    EXPECT_EQ(ae_bios_verify("x", nullptr), 0);

    // A file of the wrong size says what it is and what a BIOS is.
    const struct {
        const char* name;
        size_t size;
        const char* status;
    } sizes[] = {
        {"short.bin", 524287, "BIOS must be exactly 524288 bytes (got 524287). Use SCPH5552.BIN."},
        {"empty.bin", 0,
         "That file is empty (0 bytes), so it is not a BIOS image: a PlayStation BIOS is exactly 524288 bytes."},
    };
    for (const auto& c : sizes) {
        kxtest::write_bytes(dir / c.name, std::vector<uint8_t>(c.size, 1));
        ASSERT_EQ(ae_bios_verify((dir / c.name).c_str(), &v), 1) << c.name;
        EXPECT_STREQ(v.status, c.status);
        EXPECT_EQ(v.ok, 0) << c.name;
        EXPECT_EQ(v.needs_prepare, 0) << c.name;
        EXPECT_EQ(psx_start_launcher_note("bios"), v.status);
    }

    ae_bios_verify((dir / "missing.bin").c_str(), &v);
    EXPECT_STREQ(v.status, "BIOS file not found.");

    // With no compiled backend registered the interpreter runs any whole
    // image: another CRC is no mismatch.
    psx_bios_registry_count = 0;
    kxtest::write_bytes(dir / "wrong.bin", bios_image(0x12345678u));
    ae_bios_verify((dir / "wrong.bin").c_str(), &v);
    EXPECT_EQ(v.crc_mismatch, 0);
    EXPECT_STREQ(v.status, "CRC32 12345678 (any 512 KB BIOS image runs in this build).");
    EXPECT_EQ(v.ok, 1);
    // Beside compiled backends the interpreting module takes that image too:
    // still no mismatch and no model "expected".
    psx_bios_catchall_set_enabled(1);
    char error[256] = {};
    if (psx_bios_catchall_backend(error, sizeof error)) {
        psx_bios_registry_count = 1;
        ae_bios_verify((dir / "wrong.bin").c_str(), &v);
        EXPECT_EQ(v.crc_mismatch, 0);
        EXPECT_STREQ(v.status, "CRC32 12345678 (any 512 KB BIOS image runs in this build).");
        EXPECT_EQ(v.ok, 1);
        psx_bios_registry_count = 0;
    }
    kxtest::write_bytes(dir / "SCPH5552.BIN", bios_image(0xD786F0B9u));
    ae_bios_verify((dir / "SCPH5552.BIN").c_str(), &v);
    EXPECT_EQ(v.crc_mismatch, 0);
    EXPECT_STREQ(v.status, "SCPH5552.BIN (CRC OK).");
    EXPECT_EQ(v.ok, 1);

    // An empty path: OpenBIOS when the title allows it and there is one to
    // run; nothing here generates one (a setup test before may have found a
    // code generator).
    g_title_prefers_openbios = true;
    const bool had_codegen = g_setup_host.codegen_available;
    g_setup_host.codegen_available = false;
    ASSERT_EQ(psx_game_codegen_generate_installed(), 0);
    const std::string saved_default = g_default_bios_path;
    g_default_bios_path = (dir / "prog" / "bios" / "openbios.bin").string();
    ae_bios_verify("", &v);
    EXPECT_STREQ(v.status, "PlayStation BIOS required (SCPH5552.BIN).");
    EXPECT_EQ(v.ok, 0) << "no OpenBIOS image at the default path";
    fs::create_directories(dir / "prog" / "bios");
    kxtest::write_bytes(g_default_bios_path, bios_image(0x0BE0B105u));
    ae_bios_verify("", &v);
    EXPECT_STREQ(v.status, "Using bundled OpenBIOS.");
    EXPECT_EQ(v.ok, 1);
    g_default_bios_path = saved_default;
    psx_bios_registry_count = saved_count;
    ae_bios_verify(nullptr, &v);
    if (psx_bios_bundled()) {
        EXPECT_STREQ(v.status, "Using bundled OpenBIOS.");
        EXPECT_EQ(v.ok, 1);
    }
    g_title_prefers_openbios = false;
    ae_bios_verify("", &v);
    EXPECT_STREQ(v.status, "PlayStation BIOS required (SCPH5552.BIN).");
    EXPECT_EQ(v.ok, 0);
    EXPECT_EQ(psx_start_launcher_note("bios"), "PlayStation BIOS required (SCPH5552.BIN).");
    g_setup_host.codegen_available = had_codegen;
}

// The wizard's choices are remembered in the data folder alone, and a disc
// remembered by an earlier run in the current or the program folder is not
// offered to a fresh data folder.
TEST_F(LauncherAdaptersTest, WizardChoicesStayInTheDataFolder) {
    const fs::path data = dir / "data", cwd = fs::current_path(), prog = dir / "prog";
    fs::create_directories(data);
    g_data_dir = data;
    psx_bios_registry_count = 0;  // any whole image plays
    // The working folder is the program's for all tests; the setup tests leave choices there.
    for (const char* name : {"bios.cfg", "rom.cfg"}) fs::remove(cwd / name);
    const fs::path earlier = disc("old/earlier.bin");
    for (const fs::path& folder : {cwd, prog}) kxtest::write_text(folder / "disc.cfg", earlier.string() + "\n");
    lm_test_set_executable_dir(prog.string());
    DidezoLauncherCGameInfo info = fill(1);
    info.bios_choice_offered = 1;  // as start-up offers it
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, "");
    EXPECT_FALSE(m->image_selected) << m->image_path;

    const fs::path game = disc("games/game.bin"), bios = dir / "bios" / "mine.bin";
    fs::create_directories(bios.parent_path());
    kxtest::write_bytes(bios, bios_image(0x12345678u));
    launcher_model_set_rom(m.get(), game.c_str());
    launcher_model_request_bios_path(m.get(), bios.c_str());
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(m->settings.bios_path, bios, ec)) << m->bios_status;
    EXPECT_TRUE(fs::equivalent(read_cached_path(program.c_str(), "disc.cfg"), game, ec));
    EXPECT_TRUE(fs::equivalent(read_cached_path(program.c_str(), "bios.cfg"), bios, ec));
    for (const fs::path& folder : {cwd, prog}) {
        EXPECT_FALSE(fs::exists(folder / "bios.cfg")) << folder;
        EXPECT_FALSE(fs::exists(folder / "rom.cfg")) << folder;
        EXPECT_EQ(kxtest::read_bytes(folder / "disc.cfg").size(), earlier.string().size() + 1) << folder;
    }
    // The next run finds the choice in the data folder.
    auto next = std::make_unique<LauncherModel>();
    launcher_model_init(next.get(), nullptr, &info, "");
    EXPECT_TRUE(fs::equivalent(next->image_path, game, ec)) << next->image_path;

    fs::remove(cwd / "disc.cfg");
    lm_test_set_executable_dir("");
}

TEST_F(LauncherAdaptersTest, BiosPreparation) {
    char err[64] = "stale";
    std::vector<std::pair<float, std::string>> calls;
    auto progress = [](void* user, float f, const char* t) {
        static_cast<std::vector<std::pair<float, std::string>>*>(user)->emplace_back(f, t ? t : "");
    };
    EXPECT_EQ(ae_bios_prepare("", err, sizeof err, progress, &calls), 0);
    EXPECT_STREQ(err, "No BIOS selected.");
    kxtest::write_bytes(dir / "SCPH5552.BIN", bios_image(0xD786F0B9u));
    EXPECT_EQ(ae_bios_prepare((dir / "SCPH5552.BIN").c_str(), err, sizeof err, progress, &calls), 0);
    EXPECT_STRNE(err, "");  // the loader's reason
    EXPECT_TRUE(calls.empty());
}

TEST_F(LauncherAdaptersTest, MemoryCardSummary) {
    DidezoLauncherCMemcard card{};
    EXPECT_EQ(ae_memcard_inspect("", &card), 0);
    EXPECT_EQ(ae_memcard_inspect("x", nullptr), 0);
    const fs::path path = dir / "card1.mcd";
    ASSERT_EQ(memcard_format_file(path.c_str()), 0);
    // Mark directory block 3 in use (state 0x51).
    std::vector<uint8_t> image = kxtest::read_bytes(path);
    image[128 * 4] = 0x51;
    kxtest::write_bytes(path, image);
    ASSERT_EQ(ae_memcard_inspect(path.c_str(), &card), 1);
    EXPECT_EQ(card.formatted, 1);
    EXPECT_EQ(card.used_blocks, 1);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(card.block_used[i], i == 3 ? 1 : 0) << i;
    kxtest::write_bytes(dir / "junk.mcd", std::vector<uint8_t>(100, 7));
    card = {};
    const int r = ae_memcard_inspect((dir / "junk.mcd").c_str(), &card);
    if (r) { EXPECT_EQ(card.formatted, 0); }
}

TEST_F(LauncherAdaptersTest, DiscVerdicts) {
    DidezoLauncherCDiscVerify v{};
    EXPECT_EQ(ae_disc_verify("", &v), 0);
    EXPECT_EQ(ae_disc_verify("x", nullptr), 0);

    const fs::path good = disc("good.bin");
    ASSERT_EQ(ae_disc_verify(good.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_STREQ(v.serial, "SLUS-01234");
    EXPECT_EQ(v.iso, 1);
    EXPECT_EQ(v.expected_kind, 1);
    EXPECT_EQ(v.netplay_ready, 1);
    EXPECT_EQ(ae_disc_last_checked(), good.string());
    EXPECT_EQ(psx_start_launcher_note("disc"), "verdict=ok serial=SLUS-01234 expected=SLUS-01234 tracks=0");

    // A wrong content CRC that the title requires is a warning.
    ae_disc_verify_set_title("SLUS-01234", 0x1234u, true, program);
    ae_disc_verify(good.c_str(), &v);
    EXPECT_EQ(v.verdict, 2);
    EXPECT_EQ(psx_start_launcher_note("disc").rfind("verdict=warning serial=SLUS-01234", 0), 0u);

    // Another game's disc is refused.
    ae_disc_verify_set_title("SLES-00002", 0, false, program);
    ae_disc_verify(good.c_str(), &v);
    EXPECT_EQ(v.verdict, 3);
    EXPECT_EQ(v.expected_kind, 2);
    EXPECT_STREQ(v.expected, "SLES-00002");
    EXPECT_EQ(psx_start_launcher_note("disc"),
              "verdict=refused serial=SLUS-01234 expected=SLES-00002 tracks=0; the disc does not carry the "
              "expected serial");

    // Unreadable images are refused with the reason the command line gives:
    // no header, a cue whose bin is missing, and a CHD cut short (a copy or
    // download that stopped).
    kxtest::write_bytes(dir / "blank.bin", std::vector<uint8_t>(2352 * 30, 0));
    kxtest::write_text(dir / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    std::vector<std::string> unreadable = {"blank.bin", "lost.cue"};
    if (!kxtest::find_chdman().empty()) {
        // chdman writes CHDs it cannot read back for some very short discs.
        const kxtest::IsoImage image = kxtest::IsoBuilder("KX ADAPT")
                                           .add_text("SYSTEM.CNF", "BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\n")
                                           .add_file("SLUS_012.34", kxtest::psx_exe(3000, 7))
                                           .pad_to(120)
                                           .build();
        kxtest::write_raw_image(dir / "whole.bin", image.user);
        kxtest::write_text(dir / "whole.cue",
                           "FILE \"whole.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        const fs::path chd = dir / "whole.chd";
        ASSERT_TRUE(kxtest::run_chdman({"createcd", "-i", (dir / "whole.cue").string(), "-o", chd.string(), "-f"}));
        ae_disc_verify_set_title("SLUS-01234", 0, false, program);
        ae_disc_verify(chd.c_str(), &v);
        EXPECT_EQ(v.verdict, 1) << "the whole CHD reads";
        ae_disc_verify_set_title("SLES-00002", 0, false, program);
        std::vector<uint8_t> bytes = kxtest::read_bytes(chd);
        bytes.resize(bytes.size() / 2);
        kxtest::write_bytes(dir / "cut.chd", bytes);
        unreadable.push_back("cut.chd");
    }
    for (const std::string& name : unreadable) {
        const std::string path = (dir / name).string();
        ae_disc_verify(path.c_str(), &v);
        EXPECT_EQ(v.verdict, 3) << name;
        EXPECT_EQ(v.iso, 0) << name;
        const std::string why = validate_disc_image(path, "SLES-00002").message;
        EXPECT_FALSE(why.empty()) << name;
        EXPECT_EQ(std::string(v.detail), why.substr(0, sizeof v.detail - 1)) << name;
    }

    // A stray disc the roster's serial list does not hold.
    ae_disc_verify_set_title("", 0, false, program);
    g_disc_roster = {disc("set/d1.bin", "SLES_000.01"), disc("set/d2.bin", "SLES_000.02")};
    g_disc_roster_serials = {"SLES-00001", "SLES-00002"};
    ae_disc_verify(good.c_str(), &v);
    EXPECT_EQ(v.verdict, 3);
    EXPECT_EQ(v.expected_kind, 2);
    EXPECT_EQ(psx_start_launcher_note("disc"),
              "verdict=refused serial=SLUS-01234 expected=SLES-00001, SLES-00002 tracks=0; the disc does not carry "
              "the expected serial");
    ae_disc_verify(disc("copy.bin", "SLES_000.02").c_str(), &v);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_EQ(v.expected_kind, 1);
    g_disc_roster.clear();
    g_disc_roster_serials.clear();

    // Required original content that does not match refuses the disc.
    ae_disc_verify_set_title("SLUS-01234", 0, false, program);
    required_disc_sha256 = {std::string(64, 'b')};
    ae_disc_verify(good.c_str(), &v);
    EXPECT_EQ(v.verdict, 3);
    EXPECT_EQ(v.netplay_ready, 0);
    EXPECT_EQ(std::string(v.detail).rfind("Unsupported disc image.", 0), 0u) << v.detail;
}

TEST_F(LauncherAdaptersTest, DiscNetplayFieldsAndRegionalHandOff) {
    fill(2);  // netplay offered
    const fs::path good = disc("good.bin");
    DidezoLauncherCDiscVerify v{};
    ae_disc_verify(good.c_str(), &v);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_EQ(v.tracks, 1);
    EXPECT_EQ(std::strlen(v.fingerprint), 64u);
    bool ok = false;
    EXPECT_EQ(ae_disc_netplay_fingerprint(&ok), v.fingerprint);
    EXPECT_TRUE(ok);
    fill(1);
    ae_disc_verify(good.c_str(), &v);
    EXPECT_EQ(v.netplay_ready, 1);
    EXPECT_EQ(v.fingerprint[0], '\0');
    EXPECT_EQ(ae_disc_netplay_fingerprint(&ok), "");
    EXPECT_FALSE(ok);

    // Regional profiles: another edition's disc hands the run over, an
    // unknown disc is refused.
    const fs::path other_backend = dir / "pkg" / "eu" / "game";
    fs::create_directories(other_backend.parent_path());
    kxtest::write_text(other_backend, "#!/bin/sh\n");
    const std::vector<uint8_t> bytes = kxtest::read_bytes(good);
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    regional::self = dir / "prog" / "game";
    regional::profiles = {regional::Profile{"SLUS-01234", psx_sha256_hex(digest), bytes.size(), other_backend}};
    ae_disc_verify(good.c_str(), &v);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_EQ(v.handoff, 1);
    ae_disc_verify(disc("other.bin", "SLES_000.09").c_str(), &v);
    EXPECT_EQ(v.verdict, 3);
    EXPECT_EQ(v.handoff, 0);
}

TEST_F(LauncherAdaptersTest, DeviceWords) {
    struct Case {
        const char* word;
        int mouse, gun, source;
    };
    const Case cases[] = {
        {"", 1, 1, 0},           {"none", 1, 1, 0},        {" NONE\t", 1, 1, 0},   {"Keyboard", 0, 0, 1},
        {" Mouse ", 0, 1, 0},    {" Mouse ", 1, 0, 3},     {"guncon", 1, 0, 0},    {"GunCon", 0, 1, 4},
        {"gamepad", 0, 0, 2},    {"Xbox Controller", 0, 0, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_source_from_device(c.word, c.mouse, c.gun), c.source) << c.word;
    EXPECT_EQ(trim_launcher_device(" \t\n pad one \v\f\r"), "pad one");
    EXPECT_EQ(trim_launcher_device("   "), "");
}

TEST_F(LauncherAdaptersTest, DumpConversionRunsThePythonScriptWithoutAShell) {
    char out[512] = "stale", err[256] = "stale";
    EXPECT_EQ(ae_prepare_disc(nullptr, out, sizeof out, err, sizeof err), 0);
    EXPECT_EQ(ae_prepare_disc("", out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "stale");  // no message for an empty source
    EXPECT_EQ(ae_prepare_disc((dir / "none.img").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "Source dump not found.");

    // A dump whose name would run commands through a shell.
    const fs::path dump = dir / "dump \"$(touch pwned)\" `touch pwned2`.img";
    kxtest::write_bytes(dump, std::vector<uint8_t>(2448 * 4, 1));
    EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");

    // A stand-in python3 that fails and a python that writes the image.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    kxtest::write_text(bin / "python3", "#!/bin/sh\nexit 3\n");
    kxtest::write_text(bin / "python",
                       "#!/bin/sh\n[ \"$3\" = --out-dir ] || exit 9\n[ -f \"$2\" ] || exit 8\n"
                       "printf x > \"$4/Vexa Duel (USA).cue\"\n");
    fs::create_directories(dir / "tools");
    kxtest::write_text(dir / "tools" / "prepare_disc.py", "# stand-in\n");
    for (const char* p : {"python3", "python"}) ::chmod((bin / p).c_str(), 0755);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const int converted = ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err);
    const std::string converted_path = out;
    // Both fail: the status is the second program's.
    kxtest::write_text(bin / "python", "#!/bin/sh\nexit 5\n");
    const int failed = ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err);
    const std::string failed_err = err;
    ::setenv("PATH", old_path.c_str(), 1);

    EXPECT_EQ(converted, 1) << err;
    EXPECT_NE(converted_path.find("vexa"), std::string::npos) << converted_path;
    EXPECT_NE(converted_path.find("Vexa Duel (USA).cue"), std::string::npos) << converted_path;
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(failed_err, "prepare_disc.py failed (exit 5). Check the dump is 2448 bytes/sector.");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}
