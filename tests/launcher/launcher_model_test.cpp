// The launcher model: what initialisation makes of the game info and the
// settings, the profile choice, the view switch, the commit and the
// Start-from selection.
#include "launcher/launcher_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The model is large; tests keep it off the stack.
std::unique_ptr<LauncherModel> init(const DidezoLauncherCSettings* s, const DidezoLauncherCGameInfo* gi,
                                    const char* image = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), s, gi, image);
    return m;
}

DidezoLauncherCGameInfo ps1_info() {
    DidezoLauncherCGameInfo gi{};
    gi.title = "Demo";
    gi.platform_name = "PLAYSTATION";
    gi.platform_id = "psx";
    gi.frame_interp_offered = 1;
    gi.deadzone_snap = 1;
    gi.fast_forward_min = 10;
    gi.fast_forward_max = 50;
    gi.fast_forward_scale = 10;
    return gi;
}

TEST(LauncherModelInit, SettingsAreNormalised) {
    struct Case {
        const char* name;
        std::function<void(DidezoLauncherCSettings&)> in;
        std::function<void(const DidezoLauncherCSettings&)> check;
    };
    const Case cases[] = {
        {"rewind depth 75", [](auto& s) { s.rewind_depth = 75; }, [](auto& s) { EXPECT_EQ(s.rewind_depth, 50); }},
        {"rewind depth 150 kept", [](auto& s) { s.rewind_depth = 150; },
         [](auto& s) { EXPECT_EQ(s.rewind_depth, 150); }},
        {"rewind interval 2", [](auto& s) { s.rewind_interval = 2; },
         [](auto& s) { EXPECT_EQ(s.rewind_interval, 15); }},
        {"rewind interval 30 kept", [](auto& s) { s.rewind_interval = 30; },
         [](auto& s) { EXPECT_EQ(s.rewind_interval, 30); }},
        {"rewind interval 60", [](auto& s) { s.rewind_interval = 60; },
         [](auto& s) { EXPECT_EQ(s.rewind_interval, 15); }},
        {"interpolation 100", [](auto& s) { s.interp_fps = 100; }, [](auto& s) { EXPECT_EQ(s.interp_fps, 0); }},
        {"interpolation 144 kept", [](auto& s) { s.interp_fps = 144; }, [](auto& s) { EXPECT_EQ(s.interp_fps, 144); }},
        {"deadzone 47", [](auto& s) { s.deadzone_pct[0] = 47, s.deadzone_pct[1] = 10; },
         [](auto& s) { EXPECT_EQ(s.deadzone_pct[0], 45); EXPECT_EQ(s.deadzone_pct[1], 45); }},
        {"deadzone 49", [](auto& s) { s.deadzone_pct[0] = 49; }, [](auto& s) { EXPECT_EQ(s.deadzone_pct[0], 45); }},
        {"deadzone 60", [](auto& s) { s.deadzone_pct[0] = 60; }, [](auto& s) { EXPECT_EQ(s.deadzone_pct[0], 50); }},
        {"deadzone -3", [](auto& s) { s.deadzone_pct[0] = -3, s.deadzone_pct[1] = 30; },
         [](auto& s) { EXPECT_EQ(s.deadzone_pct[0], 0); EXPECT_EQ(s.deadzone_pct[1], 0); }},
        {"fast forward 0 takes the minimum", [](auto& s) { s.fast_forward_speed = 0; }, [](auto& s) { EXPECT_EQ(s.fast_forward_speed, 10); }},
        {"fast forward above the maximum", [](auto& s) { s.fast_forward_speed = 90; },
         [](auto& s) { EXPECT_EQ(s.fast_forward_speed, 50); }},
        {"removed card reads 0", [](auto& s) { s.memcard_enabled[0] = -1, s.memcard_enabled[1] = 0; },
         [](auto& s) { EXPECT_EQ(s.memcard_enabled[0], 0); EXPECT_EQ(s.memcard_enabled[1], 1); }},
        {"netplay launch cleared", [](auto& s) { s.netplay_launch.active = 1, s.netplay_launch.session_id = 3; },
         [](auto& s) { EXPECT_EQ(s.netplay_launch.active, 0); EXPECT_EQ(s.netplay_launch.session_id, 0u); }},
        {"replay recording needs the offer", [](auto& s) { s.record_replay = 1; },
         [](auto& s) { EXPECT_EQ(s.record_replay, 0); }},
        {"patch without the offer", [](auto& s) { s.rom_patch_enabled = 1, std::strcpy(s.rom_patch_path, "p.ips"); },
         [](auto& s) { EXPECT_EQ(s.rom_patch_enabled, 0); EXPECT_STREQ(s.rom_patch_path, ""); }},
    };
    const DidezoLauncherCGameInfo gi = ps1_info();
    for (const Case& c : cases) {
        DidezoLauncherCSettings s{};
        s.rewind_depth = 100;
        s.rewind_interval = 4;
        s.fast_forward_speed = 20;
        c.in(s);
        auto m = init(&s, &gi);
        SCOPED_TRACE(c.name);
        c.check(m->settings);
    }
}

TEST(LauncherModelInit, OfferedRowsAreNormalised) {
    static const int32_t kFilters[] = {3, 5};
    static const char* const kFilterLabels[] = {"Nearest", "xBR"};
    struct Case {
        const char* name;
        std::function<void(DidezoLauncherCGameInfo&)> offer;
        std::function<void(DidezoLauncherCSettings&)> in;
        std::function<void(const DidezoLauncherCSettings&)> check;
    };
    const Case cases[] = {
        {"21:9 not allowed falls to 16:9", [](auto& gi) { gi.aspect_mask = 3; }, [](auto& s) { s.aspect = 2; },
         [](auto& s) { EXPECT_EQ(s.aspect, 1); }},
        {"aspect capped at 2", [](auto& gi) { gi.aspect_mask = 7; }, [](auto& s) { s.aspect = 9; },
         [](auto& s) { EXPECT_EQ(s.aspect, 2); }},
        {"only 4:3", [](auto& gi) { gi.aspect_mask = 1; }, [](auto& s) { s.aspect = 2; },
         [](auto& s) { EXPECT_EQ(s.aspect, 0); }},
        {"window width 1000", [](auto& gi) { gi.window_size_offered = 1; }, [](auto& s) { s.window_width = 1000; },
         [](auto& s) { EXPECT_EQ(s.window_width, 960); }},
        {"window width untouched without the row", [](auto&) {}, [](auto& s) { s.window_width = 1000; },
         [](auto& s) { EXPECT_EQ(s.window_width, 1000); }},
        {"VRR needs its offer", [](auto& gi) { gi.vsync_offered = 1; }, [](auto& s) { s.vsync = 4; },
         [](auto& s) { EXPECT_EQ(s.vsync, 1); }},
        {"VRR offered", [](auto& gi) { gi.vsync_offered = 1, gi.vrr_offered = 1; }, [](auto& s) { s.vsync = 4; },
         [](auto& s) { EXPECT_EQ(s.vsync, 4); }},
        {"texture filter not listed",
         [](auto& gi) {
             gi.texture_filter_offered = 1, gi.texture_filter_labels = kFilterLabels, gi.texture_filter_values = kFilters;
             gi.texture_filter_count = 2;
         },
         [](auto& s) { s.texture_filter = 4; }, [](auto& s) { EXPECT_EQ(s.texture_filter, 3); }},
        {"movie filter", [](auto& gi) { gi.fmv_filter_offered = 1; }, [](auto& s) { s.fmv_filter = 0; },
         [](auto& s) { EXPECT_EQ(s.fmv_filter, 4); }},
        {"mouse block reset",
         [](auto& gi) { gi.platform_name = "SUPER NINTENDO", gi.mouse_offered = 1; },
         [](auto& s) { s.mouse_sensitivity = 0.0f; },
         [](auto& s) {
             EXPECT_EQ(s.input_source[0], 1);
             EXPECT_FLOAT_EQ(s.mouse_sensitivity, 0.06f);
             EXPECT_EQ(s.mouse_invert_y, 1);
             EXPECT_EQ(s.mouse_options[1], 2);
             EXPECT_EQ(s.mouse_options[2], -1);
         }},
        {"per-player pad modes settle on the profile's list",
         [](auto& gi) { gi.pad_modes_offered = 1, gi.pad_mode_selectable = 1; },
         [](auto& s) { s.pad_mode[0] = 2, s.pad_mode[1] = 3; },
         [](auto& s) {
             EXPECT_EQ(s.pad_mode[0], 1);
             EXPECT_EQ(s.pad_mode[1], 1);
         }},
        {"neGcon kept on the PS1", [](auto& gi) { gi.pad_modes_offered = 1, gi.pad_mode_selectable = 1;
                                                  gi.negcon_offered = 1; },
         [](auto& s) { s.pad_mode[1] = 3; }, [](auto& s) { EXPECT_EQ(s.pad_mode[1], 3); }},
        {"fixed pad mode", [](auto& gi) { gi.pad_modes_offered = 1, gi.fixed_pad_mode = 7; },
         [](auto& s) { s.pad_mode[5] = 1; }, [](auto& s) { EXPECT_EQ(s.pad_mode[5], 2); }},
        {"assist tools need their offer", [](auto&) {}, [](auto& s) { s.assist_enabled = 1; },
         [](auto& s) { EXPECT_EQ(s.assist_enabled, 0); }},
        {"assist tools kept on", [](auto& gi) { gi.assist_tools_offered = 1; }, [](auto& s) { s.assist_enabled = 7; },
         [](auto& s) { EXPECT_EQ(s.assist_enabled, 1); }},
    };
    for (const Case& c : cases) {
        DidezoLauncherCGameInfo gi = ps1_info();
        c.offer(gi);
        DidezoLauncherCSettings s{};
        c.in(s);
        auto m = init(&s, &gi);
        SCOPED_TRACE(c.name);
        c.check(m->settings);
    }
}

TEST(LauncherModelInit, PlayerCountAndDiscs) {
    struct Case {
        int max_players;
        int players;
    };
    for (const Case& c : {Case{0, 2}, {12, 8}, {1, 1}, {-4, 1}, {5, 5}}) {
        DidezoLauncherCGameInfo gi = ps1_info();
        gi.max_players = c.max_players;
        EXPECT_EQ(init(nullptr, &gi)->player_count, c.players) << c.max_players;
    }

    const DidezoLauncherCDisc first_empty[] = {{1, nullptr, ""}, {2, nullptr, "/d/2.cue"}};
    const DidezoLauncherCDisc second_empty[] = {{1, nullptr, "/d/1.cue"}, {2, nullptr, ""}, {3, nullptr, "/d/3.cue"}};
    const DidezoLauncherCDisc three[] = {{1, nullptr, "/d/1.cue"}, {2, nullptr, "/d/2.cue"}, {3, nullptr, "/d/3.cue"}};
    struct DiscCase {
        const char* name;
        const DidezoLauncherCDisc* discs;
        int count;
        int selected_disc;
        int disc_count, disc_selected;
    };
    const DiscCase discs[] = {
        {"empty first path", first_empty, 2, 2, 0, -1},
        {"second path empty", second_empty, 3, 1, 1, 0},
        {"remembered 0 takes the first", three, 3, 0, 3, 0},
        {"remembered beyond takes the last", three, 3, 9, 3, 2},
        {"remembered second", three, 3, 2, 3, 1},
    };
    for (const DiscCase& c : discs) {
        DidezoLauncherCGameInfo gi = ps1_info();
        gi.discs = c.discs;
        gi.disc_count = c.count;
        DidezoLauncherCSettings s{};
        s.selected_disc = c.selected_disc;
        auto m = init(&s, &gi);
        EXPECT_EQ(m->disc_count, c.disc_count) << c.name;
        EXPECT_EQ(m->disc_selected, c.disc_selected) << c.name;
    }
}

TEST(LauncherModelInit, ProfileChoice) {
    struct Case {
        const char* name;
        std::function<void(DidezoLauncherCGameInfo&)> arrange;
        const char* profile;
    };
    const Case cases[] = {
        {"PS1 by name", [](auto& gi) { gi.platform_name = "PlayStation"; }, "psx"},
        {"no name, no PS1 rows", [](auto&) {}, "snes"},
        {"no name, pad modes", [](auto& gi) { gi.pad_modes_offered = 1; }, "psx"},
        {"no name, window size", [](auto& gi) { gi.window_size_offered = 1; }, "psx"},
        {"no name, renderer", [](auto& gi) { gi.renderer_choice_offered = 1; }, "psx"},
        {"no name, internal resolution", [](auto& gi) { gi.internal_resolution_offered = 1; }, "psx"},
        {"no name, BIOS", [](auto& gi) { gi.bios_choice_offered = 1; }, "psx"},
        {"unknown name", [](auto& gi) { gi.platform_name = "ATARI"; }, "snes"},
        {"famicom", [](auto& gi) { gi.platform_name = "famicom"; }, "nes"},
        {"genesis", [](auto& gi) { gi.platform_name = "GENESIS"; }, "genesis"},
    };
    for (const Case& c : cases) {
        DidezoLauncherCGameInfo gi{};
        c.arrange(gi);
        EXPECT_STREQ(init(nullptr, &gi)->profile->id, c.profile) << c.name;
    }
    auto none = init(nullptr, nullptr);
    EXPECT_STREQ(none->profile->id, "snes");
    EXPECT_STREQ(none->title, "Unknown Game");
    EXPECT_STREQ(none->media_word, "ROM");
    EXPECT_EQ(none->player_count, 2);

    const DidezoLauncherCGameInfo gi = ps1_info();
    const LauncherSystemProfile* p = init(nullptr, &gi)->profile;
    ASSERT_EQ(p->pad_button_count, 24);
    EXPECT_STREQ(p->pad_buttons[0].name, "Up");
    EXPECT_STREQ(p->pad_buttons[6].name, "Cross");
    EXPECT_STREQ(p->pad_buttons[23].name, "R-Stick Right");
    EXPECT_EQ(p->disc_media, 1);
}

TEST(LauncherModelInit, CopiesTheGameInfo) {
    DidezoLauncherCGameInfo gi = ps1_info();
    gi.title = nullptr;
    gi.config_path = "/home/p/.kx/config.ini";
    gi.assist_action_count = 20;
    gi.direct_shortcut = 2;
    gi.fast_forward_min = 0;
    gi.fast_forward_max = 0;
    gi.fast_forward_scale = 5000;
    int32_t keys[16], pads[16];
    for (int i = 0; i < 16; ++i) keys[i] = 100 + i, pads[i] = 200 + i;
    gi.default_shortcut_keys = keys;
    gi.default_shortcut_pads = pads;
    DidezoLauncherCSettings s{};
    s.assist_keys[1] = 7;
    auto m = init(&s, &gi);
    EXPECT_EQ(m->settings.assist_keys[0], 100);  // 0 takes the default
    EXPECT_EQ(m->settings.assist_keys[1], 7);
    EXPECT_EQ(m->settings.assist_keys[15], 115);
    EXPECT_EQ(m->settings.assist_pad[3], 203);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->user_dir, "/home/p/.kx/");
    EXPECT_EQ(m->assist_action_count, 16);
    EXPECT_EQ(m->assist_bitmask_index, 1);
    EXPECT_EQ(m->fast_forward_min, 2);
    EXPECT_EQ(m->fast_forward_max, 2);
    EXPECT_EQ(m->fast_forward_scale, 1);
    EXPECT_STREQ(m->aspect_title, "Aspect ratio");
    EXPECT_EQ(m->view, 0);
    EXPECT_EQ(m->start_selected, -1);
    EXPECT_EQ(m->input_delay, 6);
    EXPECT_STREQ(m->peer_address, "127.0.0.1");
}

// A netplay table for the view and launch tests.
std::vector<int> g_view_calls;
void view_changed(int32_t entering) { g_view_calls.push_back(entering); }
int32_t in_lobby_yes(void*) { return 1; }
int32_t delay_1(void*) { return 1; }
int32_t rollback_0(void*) { return 0; }
const char* name_ana(void*) { return "Ana"; }

TEST(LauncherModelView, NetplayViewsStayActiveUntilTheDashboard) {
    DidezoLauncherCNetplayCallbacks np{};
    DidezoLauncherCGameInfo gi = ps1_info();
    gi.netplay_offered = 1;
    gi.netplay = &np;
    gi.netplay_view_changed = view_changed;
    g_view_calls.clear();
    auto m = init(nullptr, &gi);
    launcher_model_set_view(m.get(), 3);
    EXPECT_TRUE(m->netplay_views_active);
    launcher_model_set_view(m.get(), 1);
    EXPECT_TRUE(m->netplay_views_active);
    launcher_model_set_view(m.get(), 7);
    launcher_model_set_view(m.get(), 12);  // ignored
    EXPECT_EQ(m->view, 7);
    launcher_model_set_view(m.get(), 0);
    EXPECT_FALSE(m->netplay_views_active);
    EXPECT_EQ(g_view_calls, (std::vector<int>{1, 0}));

    // Without netplay the views open no netplay session.
    DidezoLauncherCGameInfo plain = ps1_info();
    plain.netplay_view_changed = view_changed;
    g_view_calls.clear();
    auto p = init(nullptr, &plain);
    launcher_model_set_view(p.get(), 3);
    EXPECT_FALSE(p->netplay_views_active);
    EXPECT_TRUE(g_view_calls.empty());
}

TEST(LauncherModelView, ReturningFromAMatchOpensTheRoom) {
    DidezoLauncherCNetplayCallbacks np{};
    np.in_lobby = in_lobby_yes;
    np.input_delay_get = delay_1;
    np.rollback_get = rollback_0;
    np.player_name = name_ana;
    DidezoLauncherCGameInfo gi = ps1_info();
    gi.netplay_offered = 1;
    gi.netplay = &np;
    gi.open_lobby_at_start = 1;
    gi.lobby_text = "Room 9";
    gi.netplay_view_changed = view_changed;
    g_view_calls.clear();
    auto m = init(nullptr, &gi);
    EXPECT_EQ(m->view, 3);
    EXPECT_TRUE(m->netplay_from_launch);
    EXPECT_TRUE(m->netplay_room_given);
    EXPECT_STREQ(m->netplay_room, "Room 9");
    EXPECT_FALSE(m->rollback_on);
    EXPECT_EQ(m->input_delay, 6);  // below 2
    EXPECT_STREQ(m->settings.netplay_name, "Ana");
    EXPECT_STREQ(m->lobby_name, "Ana's Lobby");
    EXPECT_EQ(g_view_calls, (std::vector<int>{1}));
    launcher_model_set_view(m.get(), 1);
    EXPECT_FALSE(m->netplay_from_launch);
}

int32_t room_of_kind(void*, int32_t lan) { return lan ? 6 : 1; }

TEST(LauncherModelQueries, RoomPakPortsAndNegcon) {
    DidezoLauncherCNetplayCallbacks np{};
    np.max_players_for = room_of_kind;
    DidezoLauncherCGameInfo gi = ps1_info();
    gi.netplay_offered = 1;
    gi.netplay = &np;
    gi.max_players = 4;
    gi.pak_ports = 4;
    gi.negcon_offered = 1;
    gi.ps1_mouse_offered = 1;
    auto m = init(nullptr, &gi);
    EXPECT_EQ(m->room_max_players, 4);  // the room-size answer 1 is below 2
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 1), 6);
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 0), 4);
    EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 1), 2);
    EXPECT_TRUE(launcher_model_negcon_mode_available(m.get()));

    struct Case {
        const char* name;
        int players;
        bool multitap;
        int source2;
        int ports;
    };
    for (const Case& c : {Case{"four players, no multitap", 4, false, 2, 2}, {"four with multitap", 4, true, 2, 4},
                          {"one player", 1, false, 2, 1}, {"one player with a PS1 mouse", 1, false, 3, 2},
                          {"two players", 2, true, 2, 2}}) {
        m->player_count = c.players;
        m->settings.multitap = c.multitap ? 1 : 0;
        m->settings.input_source[1] = c.source2;
        EXPECT_EQ(launcher_model_pak_ports(m.get()), c.ports) << c.name;
    }
    m->pak_port_limit = 0;
    EXPECT_EQ(launcher_model_pak_ports(m.get()), 0);

    DidezoLauncherCGameInfo snes{};
    snes.platform_name = "SUPER NINTENDO";
    snes.negcon_offered = 1;
    EXPECT_FALSE(launcher_model_negcon_mode_available(init(nullptr, &snes).get()));
}

TEST(LauncherModelCommit, SidecarOnlyForASingleCartridgeImage) {
    kxtest::TempDir tmp;
    const fs::path rom = tmp.write("game.sfc", "rom");
    const fs::path sidecar = tmp.path() / "rom.cfg";
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp.path());
    struct Case {
        const char* name;
        const char* platform;
        int setup_host;
        bool written;
    };
    for (const Case& c : {Case{"PS1 disc", "PLAYSTATION", 0, false}, {"setup host", "SUPER NINTENDO", 1, false},
                          {"cartridge", "SUPER NINTENDO", 0, true}}) {
        fs::remove(sidecar);
        DidezoLauncherCGameInfo gi{};
        gi.platform_name = c.platform;
        gi.setup_host = c.setup_host;
        auto m = init(nullptr, &gi, rom.c_str());
        DidezoLauncherCSettings out{};
        m->settings.volume = 77;
        launcher_model_commit(m.get(), &out);
        EXPECT_EQ(out.volume, 77) << c.name;
        EXPECT_EQ(fs::exists(sidecar), c.written) << c.name;
        if (c.written) {
            std::ifstream in(sidecar);
            std::string line;
            std::getline(in, line);
            EXPECT_EQ(line, fs::canonical(rom).string());
        }
        // A null settings pointer still remembers the image.
        fs::remove(sidecar);
        launcher_model_commit(m.get(), nullptr);
        EXPECT_EQ(fs::exists(sidecar), c.written) << c.name;
    }
    fs::current_path(cwd);
}

TEST(LauncherModelStartFrom, SelectionAndHandover) {
    DidezoLauncherCGameInfo gi = ps1_info();
    const DidezoLauncherCDisc discs[] = {{1, nullptr, "/d/1.cue"}, {2, nullptr, "/d/2.cue"}};
    gi.discs = discs;
    gi.disc_count = 2;
    auto m = init(nullptr, &gi);
    LauncherStartEntry entries[kLauncherMaxStartEntries + 2]{};
    entries[0].kind = 1;
    entries[0].slot = 4;
    entries[0].disc = 2;
    entries[1].kind = 2;
    std::strcpy(entries[1].path, "/replays/run.rpl");
    entries[2].kind = 7;
    launcher_model_set_start_entries(m.get(), entries, 3, nullptr);
    ASSERT_EQ(launcher_model_start_count(m.get()), 3);

    int slot = 0;
    const char* path = "x";
    EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 0);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(path, nullptr);

    m->settings.record_replay = 1;
    launcher_model_select_start(m.get(), 0);
    EXPECT_EQ(m->disc_selected, 1);
    EXPECT_EQ(m->settings.record_replay, 0);
    EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 1);
    EXPECT_EQ(slot, 4);

    launcher_model_select_start(m.get(), 1);
    EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 2);
    EXPECT_STREQ(path, "/replays/run.rpl");

    launcher_model_select_start(m.get(), 2);  // neither a state nor a replay
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
    launcher_model_select_start(m.get(), 48);
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1);

    launcher_model_set_start_entries(m.get(), entries, kLauncherMaxStartEntries + 2, nullptr);
    EXPECT_EQ(m->start_count, 48);
    launcher_model_set_start_entries(m.get(), nullptr, 3, nullptr);
    EXPECT_EQ(m->start_count, 0);
}

}  // namespace
