// The launcher hand-off: the settings record's encodings both ways, and each
// window result as a scripted launcher returns it.
#include "app/launcher_handoff.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/bios_resolve.h"
#include "app/start_notice.h"
#include "app/startup.h"
#include "app/startup_state.h"
#include "net/lobby/match_caps.h"
#include "net/start_refusal.h"
#include "host/host_settings.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "app/launcher_adapters.h"
#include "launcher/lobby.h"
#include "mods/mod_session.h"
#include "support/synthetic_bios.h"
#include "support/config_fixtures.h"
#include "app/program_test_helpers.h"

namespace fs = std::filesystem;

namespace {

using kxtest::read_text;
using kxtest::has_line;
using kxtest::no_box;

TEST(LauncherSettingsCodec, HandedInAndReadBack) {
    struct Width {
        int32_t width;
        int scale;
    };
    for (const Width& c : {Width{960, 3}, {1279, 3}, {1280, 4}, {2560, 4}, {639, 1}, {320, 1}, {0, 1}, {-5, 1}})
        EXPECT_EQ(launcher_window_scale(c.width), c.scale) << c.width;

    EXPECT_EQ(launcher_deadzone_percent(8000), 24);
    EXPECT_EQ(launcher_deadzone_stored(24), 7864);
    EXPECT_EQ(launcher_deadzone_percent(0), 0);
    EXPECT_EQ(launcher_deadzone_percent(32767), 100);

    EXPECT_EQ(launcher_fast_forward_tenths(2.46), 25);
    struct Tenths {
        int tenths;
        double speed;
    };
    for (const Tenths& c : {Tenths{25, 2.5}, {73, 5.0}, {4, 1.0}, {10, 1.0}, {50, 5.0}, {0, 1.0}, {-3, 1.0}})
        EXPECT_DOUBLE_EQ(launcher_fast_forward_speed(c.tenths), c.speed) << c.tenths;

    struct Renderer {
        int32_t code;
        bool named, vulkan;
        int handed;
    };
    for (const Renderer& c : {Renderer{0, false, false, 1}, {0, true, false, 0}, {1, false, false, 1},
                              {2, true, false, 1}, {2, true, true, 2}, {3, true, true, 1}, {-1, true, true, 1}})
        EXPECT_EQ(launcher_renderer_code(c.code, c.named, c.vulkan), c.handed) << c.code << c.named << c.vulkan;

    struct Vsync {
        int32_t swap;
        int code;
    };
    for (const Vsync& c : {Vsync{0, 2}, {-1, 3}, {2, 4}, {1, 1}, {7, 1}}) {
        EXPECT_EQ(launcher_vsync_code(c.swap), c.code) << c.swap;
        int32_t back = 99;
        ASSERT_TRUE(launcher_vsync_swap(c.code, &back));
        EXPECT_EQ(back, c.swap == 7 ? 1 : c.swap);
    }
    int32_t untouched = 42;
    EXPECT_FALSE(launcher_vsync_swap(0, &untouched));
    EXPECT_FALSE(launcher_vsync_swap(5, &untouched));
    EXPECT_EQ(untouched, 42);

    struct Aspect {
        int32_t w, h;
        int code;
    };
    for (const Aspect& c : {Aspect{21, 9, 2}, {42, 18, 2}, {64, 27, 0}, {16, 9, 1}, {4, 3, 0}, {5, 4, 0}})
        EXPECT_EQ(launcher_aspect_code(c.w, c.h), c.code) << c.w << ":" << c.h;
    int32_t w = 0, h = 0;
    for (const Aspect& c : {Aspect{21, 9, 2}, {16, 9, 1}, {4, 3, 0}, {4, 3, 7}}) {
        launcher_aspect_from_code(c.code, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST(LauncherSettingsCodec, InvalidHotkeysTakeTheTitleDefault) {
    TitleStartup t;
    const bool chords = g_host_settings.default_chords;
    for (int32_t kept : {0, 26, 111, 1001, 1272}) EXPECT_EQ(launcher_hotkey_code(t, 1, kept), kept) << kept;

    struct Case {
        int shortcut_action, shortcut_button;
        bool chords;
        int32_t rewind, menu, fast_forward;
    };
    const Case cases[] = {
        {0, 0, true, 1272, 2040, 1528},
        {0, 0, false, 0, 0, 0},
        {2, 3, true, 1272, 1008, 1528},   // the title's single button takes the menu
        {1, 0, false, 1001, 0, 0},
    };
    for (const Case& c : cases) {
        t.shortcut_action = c.shortcut_action;
        t.shortcut_button = c.shortcut_button;
        g_host_settings.default_chords = c.chords;
        for (int32_t bad : {27, 1000, -1, 99, 112}) {
            EXPECT_EQ(launcher_hotkey_code(t, 1, bad), c.rewind) << bad;
            EXPECT_EQ(launcher_hotkey_code(t, 2, bad), c.menu) << bad;
            EXPECT_EQ(launcher_hotkey_code(t, 3, bad), c.fast_forward) << bad;
        }
    }
    g_host_settings.default_chords = chords;
}

TEST(LauncherSettingsCodec, MatchSlotCount) {
    struct Case {
        int plan, launch, title, local_slot;
        bool host_spectates;
        int slots;
    };
    const Case cases[] = {
        {0, 2, 1, 3, false, 2},  // a slot past the seats never opens a third one
        {0, 2, 1, 3, true, 3},
        {0, 3, 1, 0, true, 3},
        {0, 0, 3, 0, true, 3},
        {0, 0, 4, 0, false, 2},
        {0, 0, 1, 0, false, 2},
        {0, 1, 2, 0, false, 2},
        {0, 0, 1, 1, true, 2},
        {0, 0, 1, 2, true, 3},
        {3, 2, 1, 0, true, 3},  // the plan's count comes first
        {3, 2, 1, 0, false, 2},
        {1, 3, 1, 0, true, 3},  // a plan below 2 does not count
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_slot_count(c.plan, c.launch, c.title, c.local_slot, c.host_spectates), c.slots)
            << c.plan << " " << c.launch << " " << c.title << " " << c.local_slot << " " << c.host_spectates;
}

// The program's own path set for one test (the program folder follows it).
class ProgramAt {
public:
    explicit ProgramAt(const std::string& path) {
        if (const char* old = std::getenv("APPIMAGE")) old_ = old;
        ::setenv("APPIMAGE", path.c_str(), 1);
    }
    ~ProgramAt() {
        if (old_) ::setenv("APPIMAGE", old_->c_str(), 1);
        else ::unsetenv("APPIMAGE");
    }

private:
    std::optional<std::string> old_;
};

// Stands for the player: a window opens (none for entry result 2), `edit`
// changes the model, and the frame loop ends so that the launcher returns
// `entry_result`.
void script(int entry_result, std::function<void(LauncherModel&)> edit = {}) {
    launcher_platform_test_set_window({entry_result != 2, 0, 0});
    launcher_backend_test_set_loop([=](LauncherModel* m, const LauncherTheme*) {
        if (edit) edit(*m);
        if (entry_result == 4) m->regional_switch_armed = true;
        return entry_result == 0 ? 1 : entry_result == 3 ? 3 : 0;
    });
}

class LauncherHandoffTest : public testing::Test {
protected:
    void SetUp() override {
        data = tmp.path() / "data";
        fs::create_directories(data);
        fs::create_directories(tmp.path() / "prog");
        argv0 = (tmp.path() / "prog" / "game").string();
        g_data_dir = data;
        g_headless = true;
        startup_set_message_box_hook(no_box);
        psx_start_refusal_reset();
        lobby_test_reset();
        run.argv0 = argv0.c_str();
        run.title.name = "Demo";
        run.title.languages = {"en", "fr"};
        const HostSettings& h = g_host_settings;
        saved = {h.window_width, h.vsync, h.aspect_w, h.aspect_h, h.rewind_pad, h.fast_forward_speed, h.renderer};
        g_host_settings.window_width = 960;
        bios = tmp.write("bios/SCPH1001.BIN", kx_synthetic_bios());
        disc = tmp.write("disc/game.bin", std::string(2352 * 20, '\0'));
    }
    void TearDown() override {
        launcher_backend_test_set_loop(nullptr);
        launcher_platform_test_set_window({});
        startup_set_message_box_hook(nullptr);
        psx_start_refusal_reset();
        lobby_test_reset();
        g_data_dir.clear();
        g_headless = false;
        HostSettings& h = g_host_settings;
        h.window_width = saved.window_width;
        h.vsync = saved.vsync;
        h.aspect_w = saved.aspect_w;
        h.aspect_h = saved.aspect_h;
        h.rewind_pad = saved.rewind_pad;
        h.fast_forward_speed = saved.fast_forward_speed;
        h.renderer = saved.renderer;
    }
    LauncherOutcome handoff(std::string* err) {
        testing::internal::CaptureStderr();
        const LauncherOutcome o = run_launcher_handoff(run);
        *err = testing::internal::GetCapturedStderr();
        return o;
    }

    // The player picks this BIOS and a netplay match whose session BIOS is
    // `session_bios`; returns the match caps it set, for a test to change.
    PsxLobbyMatchCaps netplay_match_on(const char* session_bios, int player_count) {
        DidezoLauncherCNetplayLaunch launch{};
        launch.active = 1;
        launch.player_count = player_count;
        std::snprintf(launch.bind, sizeof launch.bind, "0.0.0.0:7000");
        if (player_count) std::snprintf(launch.peer, sizeof launch.peer, "10.0.0.2:7000");
        script(0, [this, launch](LauncherModel& m) {
            std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", bios.c_str());
            m.settings.netplay_launch = launch;
        });
        PsxLobbyMatchCaps caps = psx_lobby_default_match_caps();
        caps.valid = 1;
        std::snprintf(caps.session_bios, sizeof caps.session_bios, "%s", session_bios);
        psx_lobby_set_local_match_caps(&caps);
        return caps;
    }

    kxtest::TempDir tmp;
    fs::path data, bios, disc;
    std::string argv0;
    StartupRun run;
    struct {
        int32_t window_width, vsync, aspect_w, aspect_h, rewind_pad;
        double fast_forward_speed;
        int32_t renderer;
    } saved{};
};

TEST_F(LauncherHandoffTest, ClosedSavesSettingsAndEndsWithoutTouchingTheRememberedPaths) {
    DidezoLauncherCSettings seen{};
    script(1, [&](LauncherModel& m) {
        seen = m.settings;
        std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", bios.c_str());
        launcher_model_set_rom(&m, disc.c_str());
        std::snprintf(m.settings.netplay_name, sizeof m.settings.netplay_name, "Ana");
    });
    std::string err;
    EXPECT_EQ(handoff(&err), LauncherOutcome::Exit);
    EXPECT_EQ(run.req.exit_status, 0);
    EXPECT_TRUE(has_line(err, "kestrix: launcher closed; exiting.")) << err;
    EXPECT_STREQ(launcher_platform_test_last_open().title, "Demo - Launcher");
    EXPECT_EQ(seen.window_scale, 3);
    EXPECT_EQ(seen.audio_rate, 44100);
    EXPECT_EQ(std::string(seen.memcard_path[0]), (run.user.memcard_dir / "card1.mcd").string());
    EXPECT_TRUE(fs::exists(data / "settings.toml"));
    EXPECT_NE(read_text(data / "settings.toml").find("Ana"), std::string::npos);
    EXPECT_FALSE(fs::exists(data / "bios.cfg"));
    EXPECT_FALSE(fs::exists(data / "disc.cfg"));
}

// The saved player name is the one rooms seat the player under, and
// "--window-title" names the launcher's window as it names the game's.
TEST_F(LauncherHandoffTest, SavedNameAndWindowTitleReachTheLauncher) {
    psx_lobby_set_display_name("");
    run.user.player_name = "Ann";
    run.req.window_title = "Left seat";
    std::string shown;
    script(1, [&](LauncherModel&) { shown = psx_lobby_display_name(); });
    std::string err;
    EXPECT_EQ(handoff(&err), LauncherOutcome::Exit) << err;
    EXPECT_EQ(shown, "Ann");
    EXPECT_STREQ(launcher_platform_test_last_open().title, "Left seat");
    run.req.window_title.reset();
    psx_lobby_set_display_name("");
}

TEST_F(LauncherHandoffTest, ResultsWithoutAPlayRequest) {
    struct Case {
        int result;
        LauncherOutcome outcome;
        int status;
    };
    for (const Case& c : {Case{2, LauncherOutcome::Unavailable, 0}, Case{4, LauncherOutcome::Exit, 1}}) {
        script(c.result, [&](LauncherModel& m) {
            std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", bios.c_str());
            m.settings.window_width = 640;
        });
        run.req.exit_status = 0;
        run.req.launcher_forced = true;
        std::string err;
        EXPECT_EQ(handoff(&err), c.outcome) << c.result;
        EXPECT_EQ(run.req.exit_status, c.status) << c.result;
        EXPECT_FALSE(run.req.launcher_forced);
        EXPECT_FALSE(fs::exists(data / "settings.toml")) << c.result;
        EXPECT_FALSE(fs::exists(data / "bios.cfg")) << c.result;
        EXPECT_EQ(g_host_settings.window_width, 960) << c.result;
    }
}

TEST_F(LauncherHandoffTest, GameInfoListsTheDiscsOfAMultiDiscTitle) {
    struct Seen {
        std::vector<std::string> discs;
        std::vector<int> numbers;
    } seen;
    script(1, [&](LauncherModel& m) {
        seen = Seen{};
        for (int i = 0; i < m.disc_count; ++i) {
            seen.discs.push_back(m.discs[i].path);
            seen.numbers.push_back(m.discs[i].number);
        }
    });
    std::string err;
    run.title.roster = {disc};
    handoff(&err);
    EXPECT_TRUE(seen.discs.empty());  // one disc: no list

    const fs::path second = tmp.write("disc/second.bin", std::string(2352, '\0'));
    run.title.roster = {disc, second};
    handoff(&err);
    EXPECT_EQ(seen.discs, (std::vector<std::string>{disc.string(), second.string()}));
    EXPECT_EQ(seen.numbers, (std::vector<int>{1, 2}));
}

TEST_F(LauncherHandoffTest, RelaunchAfterASetupBuild) {
    script(3, [&](LauncherModel& m) { launcher_model_set_rom(&m, disc.c_str()); });
    // No wizard recorded a product here, so the setup host's relaunch refuses.
    EXPECT_EXIT(run_launcher_handoff(run), testing::ExitedWithCode(1),
                "kestrix: relaunch after generate/rebuild\nkestrix-codegen: relaunch requested but no path");
}

TEST_F(LauncherHandoffTest, PlayAppliesRemembersAndSaves) {
    script(0, [&](LauncherModel& m) {
        const DidezoLauncherCGameInfo* info = launcher_entry_test_game_info();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->setup_required, 1);
        EXPECT_EQ(info->negcon_offered, 1);
        DidezoLauncherCSettings& s = m.settings;
        std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
        launcher_model_set_rom(&m, disc.c_str());
        s.deadzone_pct[0] = 24;
        s.fast_forward_speed = 73;
        s.vsync = 3;
        s.aspect = 1;
        s.assist_pad[0] = 27;
        s.input_source[1] = 2;
        s.language = 1;
    });
    std::string err;
    ASSERT_EQ(handoff(&err), LauncherOutcome::Boot) << err;
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), fs::weakly_canonical(bios).string());
    EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), disc.string());
    EXPECT_EQ(run.req.bios_path, fs::weakly_canonical(bios).string());
    EXPECT_EQ(run.req.disc_path.value_or(""), disc.string());
    EXPECT_EQ(run.user.deadzone[0], 7864);
    EXPECT_EQ(run.user.device[1], "gamepad");
    EXPECT_EQ(run.user.language, "fr");
    EXPECT_DOUBLE_EQ(g_host_settings.fast_forward_speed, 5.0);
    EXPECT_EQ(g_host_settings.vsync, -1);
    EXPECT_EQ(g_host_settings.aspect_w, 16);
    EXPECT_EQ(g_host_settings.rewind_pad, g_host_settings.default_chords ? 1272 : 0);
    EXPECT_FALSE(run.req.launcher_match);
    const std::string saved = read_text(data / "settings.toml");
    EXPECT_NE(saved.find("7864"), std::string::npos) << saved;
}

// The launcher hands a removed card back as 0; it stays removed.
TEST_F(LauncherHandoffTest, RemovedCardStaysRemoved) {
    run.user.enable2 = false;
    int32_t seen = -5;
    script(0, [&](LauncherModel& m) {
        seen = m.settings.memcard_enabled[1];
        std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", bios.c_str());
        launcher_model_set_rom(&m, disc.c_str());
    });
    std::string err;
    ASSERT_EQ(handoff(&err), LauncherOutcome::Boot) << err;
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(run.user.enable1);
    EXPECT_FALSE(run.user.enable2);
}

uint32_t crc_of(const std::string& bytes) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

TEST_F(LauncherHandoffTest, NegotiatedMatch) {
    DidezoLauncherCNetplayLaunch launch{};
    launch.active = 1;
    launch.player_count = 2;
    launch.slot = 3;
    launch.session_id = 77;
    std::snprintf(launch.bind, sizeof launch.bind, "0.0.0.0:7000");
    std::snprintf(launch.peer, sizeof launch.peer, "10.0.0.2:7000");
    script(0, [&](LauncherModel& m) {
        std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", bios.c_str());
        m.settings.netplay_launch = launch;
    });

    // Without a session BIOS the match takes the launch as negotiated.
    std::string err;
    ASSERT_EQ(handoff(&err), LauncherOutcome::Boot) << err;
    EXPECT_TRUE(has_line(err, "kestrix: launcher netplay slot=3 slots=2 mask=0x0 bind=0.0.0.0:7000 "
                              "peer=10.0.0.2:7000 session=77"))
        << err;
    EXPECT_TRUE(run.req.launcher_match);
    EXPECT_EQ(run.req.netplay.enabled, 1);
    EXPECT_EQ(run.req.netplay.slot_count, 2);

    // A retail session BIOS found among the choices: match only.
    PsxLobbyMatchCaps caps = psx_lobby_default_match_caps();
    caps.valid = 1;
    std::snprintf(caps.session_bios, sizeof caps.session_bios, "scph1001");
    caps.session_bios_crc = crc_of(read_text(bios));
    psx_lobby_set_local_match_caps(&caps);
    psx_lobby_test_set_handoff_active(1);
    ASSERT_EQ(handoff(&err), LauncherOutcome::Boot) << err;
    EXPECT_TRUE(has_line(err, "kestrix: netplay session BIOS = scph1001 (" + fs::weakly_canonical(bios).string() +
                              "; match only; preference unchanged)"))
        << err;
    EXPECT_FALSE(run.req.launcher_match);  // an external hand-off owns the match

    // Required but not on this computer: refused.
    caps.session_bios_crc ^= 1;
    psx_lobby_set_local_match_caps(&caps);
    ASSERT_EQ(handoff(&err), LauncherOutcome::Exit) << err;
    EXPECT_EQ(run.req.exit_status, 1);
    char line[200];
    std::snprintf(line, sizeof line,
                  "kestrix: session BIOS scph1001 (crc %08x) required but no validated dump found — aborting launch "
                  "(mixed BIOS images would desync)",
                  caps.session_bios_crc);
    EXPECT_TRUE(has_line(err, line)) << err;
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "netplay_session_bios");
    EXPECT_STREQ(psx_start_refusal_title(), "Match could not start");
    EXPECT_EQ(run.req.netplay.enabled, 0);
    EXPECT_TRUE(ae_np_session_bios_token().empty());
}

// A match on OpenBIOS whose image this computer does not have is refused
// before the game starts, naming the image, rather than booting another BIOS.
TEST_F(LauncherHandoffTest, OpenBiosMatchWithoutItsImageIsRefused) {
    netplay_match_on("openbios", 2);
    std::string err;
    ASSERT_EQ(handoff(&err), LauncherOutcome::Exit) << err;
    EXPECT_EQ(run.req.exit_status, 1);
    EXPECT_TRUE(has_line(err, "kestrix: session BIOS openbios required but bios/openbios.bin was not found — "
                              "aborting launch"))
        << err;
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "netplay_session_bios");
    EXPECT_EQ(run.req.netplay.enabled, 0);
    EXPECT_EQ(err.find("BIOS Not Found"), std::string::npos) << err;
}

// Returns to the lobby after a match: the launcher again, and what each of
// its results does.
TEST_F(LauncherHandoffTest, LobbyReturnOpensTheLobbyScreenOrEnds) {
    struct Case {
        bool automatch_left, suppressed;
        int result;
        int lobby_screen;
    };
    const Case cases[] = {
        {false, false, 1, 1},
        {true, false, 1, 0},
        {false, true, 1, 0},
        {false, false, 2, -1},
        {false, false, 4, 1},
    };
    for (const Case& c : cases) {
        int lobby_screen = -1;
        std::string seen_disc;
        script(c.result, [&](LauncherModel&) { lobby_screen = launcher_entry_test_game_info()->open_lobby_at_start; });
        psx_lobby_test_set_automatch_room(c.automatch_left ? 1 : 0);
        run.req.lobby_screen_suppressed = c.suppressed;
        RematchPlan plan;
        EXPECT_EQ(run_lobby_rematch(run, disc.string(), &plan), 0) << c.result;
        EXPECT_EQ(lobby_screen, c.lobby_screen) << c.automatch_left << c.suppressed;
        EXPECT_FALSE(run.req.lobby_screen_suppressed);
    }
    EXPECT_FALSE(fs::exists(data / "settings.toml"));
}

TEST_F(LauncherHandoffTest, RematchSavesTheChoicesAndBootsAgain) {
    tmp.write("data/settings.toml", "[video]\nfov_scale = 1.5\n");
    script(0, [&](LauncherModel& m) {
        std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", bios.c_str());
        m.settings.deadzone_pct[0] = 24;
        m.settings.window_width = 0;
        m.settings.aspect = 2;
    });
    RematchPlan plan;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_lobby_rematch(run, disc.string(), &plan), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has_line(out, "kestrix: rematch from lobby (netplay=0)")) << out;
    EXPECT_EQ(plan.disc, disc.string());  // one disc: no new choice needed
    EXPECT_EQ(plan.bios, bios.string());
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), bios.string());
    const std::string saved = read_text(data / "settings.toml");
    EXPECT_NE(saved.find("7864"), std::string::npos) << saved;
    EXPECT_NE(saved.find("1.5"), std::string::npos) << saved;  // kept from the file
    EXPECT_EQ(g_host_settings.window_width, 960);              // no width in the record: the run's
    EXPECT_EQ(g_host_settings.aspect_w, 21);
    EXPECT_FALSE(run.req.launcher_match);

    // A file broken during the match stays for the player to repair; the
    // new choices still reach the next session.
    script(0, [&](LauncherModel& m) { m.settings.aspect = 1; });
    tmp.write("data/settings.toml", "[video\nbroken");
    EXPECT_EQ(run_lobby_rematch(run, disc.string(), &plan), -1);
    EXPECT_EQ(read_text(data / "settings.toml"), "[video\nbroken");
    EXPECT_EQ(g_host_settings.aspect_w, 16);
}

TEST_F(LauncherHandoffTest, RematchSessionBios) {
    PsxLobbyMatchCaps caps = netplay_match_on("openbios", 0);
    RematchPlan plan;
    std::string err;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int st = run_lobby_rematch(run, disc.string(), &plan);
    const std::string out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    // This computer has no OpenBIOS image: the rematch ends rather than boot another BIOS.
    EXPECT_TRUE(has_line(err, "kestrix: rematch session BIOS openbios required but bios/openbios.bin was not found "
                              "— aborting"))
        << err;
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), bios.string());  // the user's choice stays
    EXPECT_EQ(st, 1);
    EXPECT_FALSE(has_line(out, "kestrix: rematch from lobby (netplay=1)")) << out;

    std::snprintf(caps.session_bios, sizeof caps.session_bios, "scph1001");
    caps.session_bios_crc = crc_of(read_text(bios)) ^ 1;
    psx_lobby_set_local_match_caps(&caps);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_lobby_rematch(run, disc.string(), &plan), 1);
    err = testing::internal::GetCapturedStderr();
    char line[160];
    std::snprintf(line, sizeof line,
                  "kestrix: rematch session BIOS scph1001 (crc %08x) required but no validated dump — aborting",
                  caps.session_bios_crc);
    EXPECT_TRUE(has_line(err, line)) << err;
}

// A mod plan that cannot be committed ends an offline rematch; a netplay
// rematch without a title profile or content negotiation runs with mods off
// and goes on.
TEST_F(LauncherHandoffTest, RematchWithAModPlanThatCannotBeCommitted) {
    struct Case {
        bool netplay;
        const char* line;
    };
    const Case cases[] = {
        {true, nullptr},
        {false, "kestrix: cannot relaunch with selected mods: package gone"},
    };
    KestrixV4::mod_runtime_set_commit_error_for_tests("package gone");
    for (const Case& c : cases) {
        script(0, [&](LauncherModel& m) {
            if (!c.netplay) return;
            m.settings.netplay_launch.active = 1;
            std::snprintf(m.settings.netplay_launch.bind, sizeof m.settings.netplay_launch.bind, "0.0.0.0:7000");
        });
        RematchPlan plan;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int st = run_lobby_rematch(run, disc.string(), &plan);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.line) {
            EXPECT_EQ(st, -1);
            EXPECT_NE(out.find("kestrix: rematch from lobby (netplay=1)"), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(st, 1) << c.netplay;
        EXPECT_TRUE(has_line(err, c.line)) << err;
        EXPECT_EQ(out.find("kestrix: rematch from lobby"), std::string::npos) << out;
    }
    KestrixV4::mod_runtime_set_commit_error_for_tests("");
}

// The launcher is reopened for the run's own title and folders: its disc
// check expects the title's serial and its bindings are the data folder's.
TEST_F(LauncherHandoffTest, LobbyLauncherChecksDiscsForThisTitle) {
    run.title.id = "SLUS-00042";
    std::string serial, keybinds, config;
    script(1, [&](LauncherModel&) {
        DidezoLauncherCDiscVerify v{};
        ae_disc_verify(disc.c_str(), &v);
        serial = v.serial;
        keybinds = launcher_binds_keybinds_path();
        config = launcher_binds_config_path();
    });
    RematchPlan plan;
    EXPECT_EQ(run_lobby_rematch(run, disc.string(), &plan), 0);
    EXPECT_EQ(serial, "SLUS-00042");
    EXPECT_EQ(keybinds, (data / "keybinds.ini").string());
    EXPECT_EQ(config, (data / "config.ini").string());
}

// No BIOS chosen and none remembered: a retail image beside the program is
// adopted, remembered and offered.
TEST_F(LauncherHandoffTest, RetailBiosNearTheProgramIsAdopted) {
    const ProgramAt program(argv0);
    std::vector<uint8_t> image = kx_synthetic_bios(1);
    kx_forge_crc32(image, 0xD786F0B9u);  // SCPH-5552
    const fs::path retail = tmp.write("prog/bios/SCPH5552.BIN", image);
    std::string offered;
    script(1, [&](LauncherModel& m) { offered = m.settings.bios_path; });
    std::string err;
    handoff(&err);
    const std::string adopted = fs::weakly_canonical(retail).string();
    EXPECT_TRUE(has_line(err, "kestrix: setup adopted retail BIOS " + adopted)) << err;
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), adopted);
    EXPECT_EQ(offered, adopted);

    // Once bios.cfg exists the user's choice stands, even an empty one.
    std::ofstream(data / "bios.cfg") << "\n";
    handoff(&err);
    EXPECT_EQ(err.find("adopted"), std::string::npos) << err;
}

// The dump converter is offered only where its script is found, in the
// program folder or above it.
TEST_F(LauncherHandoffTest, DiscDumpHelperOfferedWhereItsScriptIs) {
    const ProgramAt program(argv0);
    struct Seen {
        bool offered = false;
        std::string label, note;
    } seen;
    script(1, [&](LauncherModel&) {
        const DidezoLauncherCGameInfo* info = launcher_entry_test_game_info();
        seen.offered = info->prepare_disc == ae_prepare_disc;
        seen.label = info->prepare_disc_label ? info->prepare_disc_label : "";
        seen.note = info->prepare_disc_note ? info->prepare_disc_note : "";
    });
    std::string err;
    handoff(&err);
    EXPECT_FALSE(seen.offered);

    tmp.write("tools/prepare_disc.py", "print('convert')\n");  // a parent of the program folder
    handoff(&err);
    EXPECT_TRUE(seen.offered);
    EXPECT_EQ(seen.label, "Convert 2448-byte dump…");
    EXPECT_EQ(seen.note,
              "If you have a 2448-byte/sector Vexa ISO dump, convert it to a MODE2/2352 .bin/.cue under vexa/ (same "
              "as tools/prepare_disc.py).");
}

TEST_F(LauncherHandoffTest, LobbyRelaunchAfterASetupBuild) {
    script(3);
    RematchPlan plan;
    EXPECT_EXIT(run_lobby_rematch(run, disc.string(), &plan), testing::ExitedWithCode(1),
                "kestrix: relaunch after generate/rebuild\nkestrix-codegen: relaunch requested but no path");
}

}  // namespace
