#include "config/user_settings.h"

#include "settings_test_util.h"

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

using namespace KestrixV4;
using settings_test::read_text;
using settings_test::SettingsDir;
using settings_test::write_text;
namespace fs = std::filesystem;

namespace {

const std::string kHead =
    "# kestrix user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "\n"
    "settings_format = 2\n"
    "\n"
    "[video]\n";

// The record behind tests/fixtures/settings/full.toml; `root` holds data/.
UserSettings full_record(const fs::path& root) {
    UserSettings s;
    s.settings_format = 7;  // always written as 2
    s.has_renderer = true, s.renderer = 2;
    s.has_window_width = true, s.window_width = 1920;
    s.has_fov_scale = true, s.fov_scale = 1.25;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
    s.has_turbo_loads = true, s.turbo_loads = true;
    s.has_fast_boot = true, s.fast_boot = true;
    s.has_bios_hle = true, s.bios_hle = false;
    s.has_fullscreen = true, s.fullscreen = 1;
    s.has_low_latency_input = true, s.low_latency_input = false;
    s.has_render_thread = true, s.render_thread = true;
    s.has_present_thread = true, s.present_thread = false;
    s.has_frame_generation = true, s.frame_generation = true;
    s.has_vsync = true, s.vsync = 2;
    s.has_frame_interpolation = true, s.frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
    s.has_aspect_ratio = true, s.aspect_w = 16, s.aspect_h = 9;
    s.has_adaptive_view = true, s.adaptive_view = true;
    s.extra_player_settings = {
        {"video.bloom", "1.5"},
        {"video.dithering", "fine"},
        {"video.post_shader", "shaders/crt \"x\".pfx"},
        {"video.dynamic_resolution_min", "1080p"},
        {"video.anisotropic_filtering", "16"},
        {"video.pgxp_position_fallback", "false"},
        {"video.texture_lod", "bogus"},  // refused by the page's check: not written
        {"runtime.gpu_draw_timing", "true"},
        {"audio.buffer_ms", "64"},
        {"controller.anti_deadzone", "1200"},
        {"controller.select_shortcuts", "false"},
    };
    s.has_volume = true, s.volume = 150;
    s.has_rewind_pad = true, s.rewind_pad = 1272;
    s.has_save_state_menu_pad = true, s.save_state_menu_pad = 2040;
    s.has_fast_forward_speed = true, s.fast_forward_speed = 2.25;
    s.has_fast_forward_mode = true, s.fast_forward_toggle = true;
    s.has_fast_forward_pad = true, s.fast_forward_pad = 1528;
    s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = 0;
    s.has_skip_launcher = true, s.skip_launcher = true;
    s.has_player_name = true, s.player_name = "Ann \"the\" \\ one";
    s.has_lobby_url = true, s.lobby_url = "wss://lobby.example/ws";
    s.has_bios_path = true, s.bios_path = root / "data" / "bios" / "scph1001.bin";
    s.has_disc_path = true, s.disc_path = "/elsewhere/game.cue";
    s.has_disc_selected = true, s.disc_selected = 2;
    s.has_memcard_dir = true, s.memcard_dir = root / "data" / "cards";
    s.has_card1 = true, s.card1 = root / "saves" / "a.mcd";
    s.has_card2 = true, s.card2 = "/other/b.mcd";
    s.has_enable1 = true, s.enable1 = false;
    s.has_enable2 = true, s.enable2 = true;
    s.has_port_device[0] = true, s.port_device[0] = "keyboard";
    s.has_port_mode[0] = true, s.port_mode[0] = 1;
    s.has_port_deadzone[0] = true, s.port_deadzone[0] = 4000;
    s.has_port_device[1] = true, s.port_device[1] = "dualshock";
    s.has_port_mode[1] = true, s.port_mode[1] = 3;
    s.has_port_mode[2] = true, s.port_mode[2] = 2;
    s.has_port_deadzone[4] = true, s.port_deadzone[4] = 100;
    s.has_multitap = true, s.multitap = false;
    s.has_multitap_analog = true, s.multitap_analog = true;
    s.has_jogcon_force_feedback = true, s.jogcon_force_feedback = true;
    s.has_mouse_sensitivity = true, s.mouse_sensitivity = 1.0;
    s.has_mouse_capture = true, s.mouse_capture = false;
    s.has_language = true, s.language = "ja";
    s.has_timing_mode = true, s.timing_mode = "medium";
    s.has_extra_early = true, s.extra_early = 5;
    s.has_extra_late = true, s.extra_late = 0;
    return s;
}

}  // namespace

class SettingsWriter : public SettingsDir {
protected:
    fs::path settings() const { return dir / "settings.toml"; }

    std::string save_text(const UserSettings& s) {
        EXPECT_TRUE(save_user_settings(settings(), s));
        return read_text(settings());
    }
};

TEST_F(SettingsWriter, DefaultRecordWritesOnlyTheHeader) {
    EXPECT_EQ(save_text(UserSettings{}), kHead);
}

TEST_F(SettingsWriter, FullRecordMatchesGolden) {
    fs::create_directories(dir / "data");
    set_user_settings_install_root(dir);
    fs::path path = dir / "data" / "settings.toml";
    ASSERT_TRUE(save_user_settings(path, full_record(dir)));
    std::string got = read_text(path);
    fs::path golden = fs::path(KX_FIXTURE_DIR) / "settings" / "full.toml";
    std::string want = read_text(golden);
    if (got != want) write_text(golden.string() + ".got", got);
    EXPECT_EQ(got, want);
}

// Single settings whose written line the rules fix, each on its own record.
TEST_F(SettingsWriter, ValueForms) {
    struct Case {
        const char* name;
        std::function<void(UserSettings&)> set;
        std::string body;  // what follows the [video] header
    };
    const std::vector<Case> cases = {
        {"volume clamped", [](UserSettings& s) { s.has_volume = true, s.volume = 150; },
         "\n[audio]\nvolume = 100\n"},
        {"speed rounded", [](UserSettings& s) { s.has_fast_forward_speed = true, s.fast_forward_speed = 2.25; },
         "\n[hotkeys]\nfast_forward_speed = 2.3\n"},
        {"infinite speed",
         [](UserSettings& s) {
             s.has_fast_forward_speed = true, s.fast_forward_speed = std::numeric_limits<double>::infinity();
         },
         "\n[hotkeys]\nfast_forward_speed = 4\n"},
        {"speed clamped", [](UserSettings& s) { s.has_fast_forward_speed = true, s.fast_forward_speed = 9; },
         "\n[hotkeys]\nfast_forward_speed = 5\n"},
        {"vsync adaptive", [](UserSettings& s) { s.has_vsync = true, s.vsync = -1; },
         "vsync             = \"adaptive\"\n"},
        {"vsync immediate", [](UserSettings& s) { s.has_vsync = true, s.vsync = 0; },
         "vsync             = \"immediate\"\n"},
        {"vsync other", [](UserSettings& s) { s.has_vsync = true, s.vsync = 3; }, "vsync             = \"on\"\n"},
        {"renderer other", [](UserSettings& s) { s.has_renderer = true, s.renderer = 7; },
         "renderer          = \"software\"\n"},
        {"fov default notation", [](UserSettings& s) { s.has_fov_scale = true, s.fov_scale = 1.0; },
         "fov_scale         = 1\n"},
        {"turbo loads never written", [](UserSettings& s) { s.has_turbo_loads = true, s.turbo_loads = true; }, ""},
        {"mouse sensitivity",
         [](UserSettings& s) { s.has_mouse_sensitivity = true, s.mouse_sensitivity = 1; },
         "\n[controller]\nmouse_sensitivity = 1.000\n"},
        {"port 2 dead zone alone",
         [](UserSettings& s) { s.has_port_deadzone[1] = true, s.port_deadzone[1] = 900; },
         "\n[controller]\np2_deadzone = 900\n"},
        {"port 1 dead zone also table-wide",
         [](UserSettings& s) { s.has_port_deadzone[0] = true, s.port_deadzone[0] = 4000; },
         "\n[controller]\np1_deadzone = 4000\ndeadzone  = 4000\n"},
        {"table-wide dead zone",
         [](UserSettings& s) { s.has_deadzone = true, s.deadzone = 5000; },
         "\n[controller]\ndeadzone  = 5000\n"},
        {"empty flagged name not written", [](UserSettings& s) { s.has_player_name = true; }, ""},
        {"runtime header only with its rows",
         [](UserSettings& s) { s.extra_player_settings["runtime.bios_hle_keep_intro"] = "true"; },
         "\n[runtime]\nbios_hle_keep_intro = true\n"},
        {"number text made TOML",
         [](UserSettings& s) {
             s.extra_player_settings["video.bloom"] = ".5";
             s.extra_player_settings["video.anisotropic_filtering"] = " 4.";
         },
         "bloom = 0.5\nanisotropic_filtering = 4\n"},
        {"control characters escaped",
         [](UserSettings& s) { s.has_language = true, s.language = "a\nb\tc\x01\x7f\\"; },
         "\n[localization]\nlanguage = \"a\\nb\\tc\\u0001\\u007F\\\\\"\n"},
        {"invalid UTF-8 left out",
         [](UserSettings& s) {
             s.has_player_name = true, s.player_name = "bad\xff";
             s.has_lobby_url = true, s.lobby_url = "ok";
         },
         "\n[netplay]\nlobby_url = \"ok\"\n"},
        {"timing keys", [](UserSettings& s) { s.has_extra_late = true, s.extra_late = 7; },
         "\n[vimmeth_timing]\nextra_late = 7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserSettings s;
        c.set(s);
        std::string text = save_text(s);
        EXPECT_EQ(text, kHead + c.body);
        // Whatever is written must stay a readable file.
        EXPECT_FALSE(load_user_settings(settings()).parse_failed);
    }
}

TEST_F(SettingsWriter, QuotedTextsReadBackUnchanged) {
    UserSettings s;
    s.has_player_name = true, s.player_name = "Ann \"A\" \\ \n\t\r\x1f \xc3\xa9 [video]\nrenderer = \"x\"";
    s.has_lobby_url = true, s.lobby_url = "wss://x";
    UserSettings back = load_user_settings((save_text(s), settings()));
    EXPECT_EQ(back.player_name, s.player_name);
    EXPECT_FALSE(back.has_renderer);
}

TEST_F(SettingsWriter, RelativeToFolder) {
    fs::path root = dir;
    fs::path data = root / "data";
    fs::create_directories(data / "cards");
    fs::create_directories(root / "saves");
    struct Case {
        fs::path path, folder, second;
        fs::path want;
    };
    const std::vector<Case> cases = {
        {data / "cards" / "a.mcd", data, root, "cards/a.mcd"},
        {data / "cards" / "new" / "b.mcd", data, root, "cards/new/b.mcd"},  // not there yet
        {root / "saves" / "a.mcd", data, root, "../saves/a.mcd"},
        {root / "saves" / "a.mcd", data, {}, root / "saves" / "a.mcd"},  // no second root
        {root / "saves" / "a.mcd", data, "/", root / "saves" / "a.mcd"},  // not the folder's parent
        {"/elsewhere/a.mcd", data, root, "/elsewhere/a.mcd"},
        {data, data, root, "."},
        {data / ".." / "data" / "x.bin", data, {}, "x.bin"},
        {"relative/x.bin", data, root, "relative/x.bin"},
        {data / "x.bin", fs::path(), root, data / "x.bin"},
        {fs::path(), data, root, fs::path()},
        {data / "x.bin", data.string() + "/", {}, "x.bin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relative_to_folder(c.path, c.folder, c.second), c.want) << c.path << " in " << c.folder;

    // Through a link: the folder's real place counts.
    fs::create_directory_symlink(data, root / "link");
    EXPECT_EQ(relative_to_folder(data / "cards" / "a.mcd", root / "link", {}), fs::path("cards/a.mcd"));
}

// Records already in the reader's canonical form come back unchanged.
TEST_F(SettingsWriter, RoundTrip) {
    auto base = [] {
        UserSettings s;
        s.settings_format = 2;
        return s;
    };
    std::vector<std::pair<const char*, UserSettings>> records;
    records.push_back({"default", base()});
    {
        UserSettings s = full_record(dir);
        s.has_turbo_loads = false, s.turbo_loads = false;
        s.volume = 100;
        s.fast_forward_speed = 2.3;
        s.bios_path = "bios/scph1001.bin";
        s.memcard_dir = "cards";
        s.card1 = "../saves/a.mcd";
        s.extra_player_settings.erase("video.texture_lod");
        s.has_deadzone = true, s.deadzone = 4000;
        for (int p = 0; p < 5; ++p) s.has_port_deadzone[p] = true;
        s.port_deadzone = {4000, 4000, 4000, 4000, 100};
        s.settings_format = 2;
        records.push_back({"full", s});
    }
    {
        UserSettings s = base();
        s.has_renderer = true, s.renderer = 0;
        s.has_fov_scale = true, s.fov_scale = 0.333333;
        s.has_fullscreen = true, s.fullscreen = 0;
        s.has_vsync = true, s.vsync = -1;
        s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 0;
        s.has_aspect_ratio = true, s.aspect_w = 32, s.aspect_h = 9;
        s.has_fast_forward_speed = true, s.fast_forward_speed = 5;
        s.has_fast_forward_mode = true, s.fast_forward_toggle = false;
        s.has_mouse_sensitivity = true, s.mouse_sensitivity = 0.05;
        s.has_timing_mode = true, s.timing_mode = "permissive";
        records.push_back({"edges", s});
    }
    {
        UserSettings s = base();
        s.has_player_name = true, s.player_name = "\xe3\x83\x97\xe3\x83\xac\xe3\x82\xa4\"\\\n\t\x01\x7f";
        s.has_lobby_url = true, s.lobby_url = "wss://lobby/?a=\"b\"";
        s.has_language = true, s.language = "pt-BR";
        s.has_disc_path = true, s.disc_path = "/discs/My \"Game\" (Disc 1).cue";
        s.has_card2 = true, s.card2 = "cards/two.mcd";
        for (int p = 0; p < 5; ++p) {
            s.has_port_device[p] = true, s.port_device[p] = "pad \"" + std::to_string(p) + "\"";
            s.has_port_mode[p] = true, s.port_mode[p] = 1 + p % 3;
        }
        records.push_back({"texts and ports", s});
    }
    {
        UserSettings s = base();
        s.extra_player_settings = {
            {"video.antialiasing_mode", "fxaa_hq"}, {"video.bloom", "0.10000000000000001"},
            {"video.supersample", "4"},             {"video.pgxp_tolerance", "-1"},
            {"video.post_shader", "a \"b\".pfx"},   {"video.dynamic_resolution_min", "4X"},
            {"video.match_display_max_lines", "240"}, {"video.frame_generation_method", "reprojection"},
            {"audio.buffer_ms", "500"},             {"controller.experimental_jogcon_force_feedback_invert", "true"},
            {"runtime.bios_hle_keep_intro", "false"},
        };
        records.push_back({"extra settings", s});
    }
    for (const auto& [name, s] : records) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(save_user_settings(settings(), s));
        UserSettings back = load_user_settings(settings());
        EXPECT_EQ(back, s) << read_text(settings());
    }
}

TEST_F(SettingsWriter, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
    fs::path path = dir / "a" / "b" / "settings.toml";
    UserSettings s;
    s.has_volume = true, s.volume = 5;
    ASSERT_TRUE(save_user_settings(path, s));
    ASSERT_TRUE(save_user_settings(path, s));
    EXPECT_EQ(load_user_settings(path).volume, 5);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(path.parent_path())) entries += e.exists();
    EXPECT_EQ(entries, 1);
}

TEST_F(SettingsWriter, KeepsModeAndWritesThroughLinks) {
    write_text(settings(), "old\n");
    fs::permissions(settings(), fs::perms(0640), fs::perm_options::replace);
    ASSERT_TRUE(save_user_settings(settings(), UserSettings{}));
    EXPECT_EQ(fs::status(settings()).permissions() & fs::perms::mask, fs::perms(0640));
    EXPECT_EQ(read_text(settings()), kHead);

    // A new file gets the usual mode for new files.
    fs::path fresh = dir / "fresh.toml";
    write_text(dir / "probe", "");
    ASSERT_TRUE(save_user_settings(fresh, UserSettings{}));
    EXPECT_EQ(fs::status(fresh).permissions(), fs::status(dir / "probe").permissions());

    // A link is written through; it stays a link.
    fs::create_directories(dir / "real");
    write_text(dir / "real" / "settings.toml", "old\n");
    fs::create_directories(dir / "data");
    fs::create_symlink("../real/settings.toml", dir / "data" / "settings.toml");
    UserSettings s;
    s.has_volume = true, s.volume = 9;
    ASSERT_TRUE(save_user_settings(dir / "data" / "settings.toml", s));
    EXPECT_TRUE(fs::is_symlink(dir / "data" / "settings.toml"));
    EXPECT_EQ(load_user_settings(dir / "real" / "settings.toml").volume, 9);
}

TEST_F(SettingsWriter, FailuresReturnFalse) {
    fs::create_directories(dir / "folder.toml");
    EXPECT_FALSE(save_user_settings(dir / "folder.toml", UserSettings{}));
    write_text(dir / "plain", "x");
    EXPECT_FALSE(save_user_settings(dir / "plain" / "settings.toml", UserSettings{}));
    EXPECT_FALSE(save_user_settings(fs::path(), UserSettings{}));
    // Not a regular file behind the link: refused, nothing replaced.
    fs::create_symlink("/dev/full", dir / "full.toml");
    EXPECT_FALSE(save_user_settings(dir / "full.toml", UserSettings{}));
    EXPECT_TRUE(fs::is_symlink(dir / "full.toml"));
    // A loop of links is not replaced by a file.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    EXPECT_FALSE(save_user_settings(dir / "loop-a", UserSettings{}));
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
}

namespace {

// Locks a folder or file against writes. Permission bits do not bind the
// superuser, so it gets the immutable attribute instead (where the file
// system has it).
bool lock_path(const fs::path& p, bool on) {
    if (::geteuid() != 0) {
        bool folder = fs::is_directory(p);
        std::error_code ec;
        fs::permissions(p, on ? fs::perms(folder ? 0555 : 0444) : fs::perms(folder ? 0755 : 0644),
                        fs::perm_options::replace, ec);
        return !ec;
    }
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

TEST_F(SettingsWriter, FallsBackToWritingInPlaceWhenOnlyTheFileIsWritable) {
    fs::path locked = dir / "locked";
    fs::path file = locked / "settings.toml";
    fs::create_directories(locked);
    write_text(file, "old\n");
    if (!lock_path(locked, true)) GTEST_SKIP() << "cannot make a folder read-only here";
    struct Unlock {
        fs::path folder, file;
        ~Unlock() {
            lock_path(file, false);
            lock_path(folder, false);
        }
    } unlock{locked, file};
    if (write_text(locked / "probe", "x"), fs::exists(locked / "probe"))
        GTEST_SKIP() << "the locked folder still takes new files";

    UserSettings s;
    s.has_volume = true, s.volume = 12;
    EXPECT_TRUE(save_user_settings(file, s));
    EXPECT_EQ(load_user_settings(file).volume, 12);

    // Neither folder nor file writable: false, and the old text stays.
    ASSERT_TRUE(lock_path(file, true));
    s.volume = 13;
    EXPECT_FALSE(save_user_settings(file, s));
    EXPECT_EQ(load_user_settings(file).volume, 12);
}
