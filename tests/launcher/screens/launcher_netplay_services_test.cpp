// The netplay screens' shared operations against a scripted lobby table:
// connecting and listing, joining, taking a launch, the lobby's error codes,
// the host address list and the network settings file; and, in a real
// window, the country flag, the player menu and the mode card.
#include "launcher/screens/launcher_netplay_services.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/netplay_ui/moderation.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_screen_text.h"
#include "support/launcher_screen_harness.h"
#include "support/png_write.h"
#include "support/temp_dir.h"

namespace launcher_netplay_services_test {

// What the lobby answers, set per test, and what it was asked.
struct FakeLobby {
    bool connected = false, connecting = false;
    int connects = 0, list_requests = 0, scope = -1;
    std::string name_set;
    std::vector<DidezoLauncherCNetplayLobby> rooms;
    int join_rc = 0;
    std::string joined_id, joined_password, joined_bind;
    std::string last_error, automatch_error;
    bool automatch_slot = true;
    int errors_cleared = 0;
    bool relay_over_ice = false;
    std::vector<std::string> addresses;  // "address|name"
    bool local_ip_ok = false;
    std::string local_ip;
    bool fill = true;
    DidezoLauncherCNetplayLaunch launch{};
    int pending_cleared = 0;
};
FakeLobby* g_lobby = nullptr;

void copy_to(char* dst, size_t n, const std::string& s) { std::snprintf(dst, n, "%s", s.c_str()); }

DidezoLauncherCNetplayCallbacks fake_table() {
    DidezoLauncherCNetplayCallbacks t{};
    t.connected = [](void*) { return int32_t(g_lobby->connected); };
    t.connecting = [](void*) { return int32_t(g_lobby->connecting); };
    t.connect = [](void*) { return ++g_lobby->connects, 0; };
    t.request_list = [](void*) { ++g_lobby->list_requests; };
    t.list_scope_set = [](void*, int32_t scope) { return g_lobby->scope = scope, 0; };
    t.set_player_name = [](void*, const char* name) { g_lobby->name_set = name; };
    t.list_get = [](void*, int32_t i, DidezoLauncherCNetplayLobby* out) {
        if (i < 0 || size_t(i) >= g_lobby->rooms.size()) return 0;
        *out = g_lobby->rooms[size_t(i)];
        return 1;
    };
    t.join = [](void*, const char* id, const char* password, char* bind) {
        g_lobby->joined_id = id, g_lobby->joined_password = password, g_lobby->joined_bind = bind;
        return int32_t(g_lobby->join_rc);
    };
    t.last_error = [](void*) { return g_lobby->last_error.c_str(); };
    t.clear_last_error = [](void*) { ++g_lobby->errors_cleared, g_lobby->last_error.clear(); };
    t.automatch_error = [](void*) { return g_lobby->automatch_error.c_str(); };
    t.relay_via_ice_get = [](void*) { return int32_t(g_lobby->relay_over_ice); };
    t.local_address_get = [](void*, int32_t i, DidezoLauncherCNetplayLocalAddress* out) {
        if (i < 0 || size_t(i) >= g_lobby->addresses.size()) return 0;
        const std::string& a = g_lobby->addresses[size_t(i)];
        copy_to(out->address, sizeof out->address, a.substr(0, a.find('|')));
        copy_to(out->name, sizeof out->name, a.substr(a.find('|') + 1));
        return 1;
    };
    t.local_ip = [](void*, char* out, size_t n) {
        copy_to(out, n, g_lobby->local_ip);
        return int32_t(g_lobby->local_ip_ok);
    };
    t.fill_launch = [](void*, DidezoLauncherCNetplayLaunch* out) {
        *out = g_lobby->launch;
        return int32_t(g_lobby->fill);
    };
    t.clear_launch_pending = [](void*) { ++g_lobby->pending_cleared; };
    t.chat_report = [](void*, const char* const*, int32_t, const char*, const char*) { return 0; };
    return t;
}

DidezoLauncherCNetplayLobby room(const char* id, int max_players, bool password = false) {
    DidezoLauncherCNetplayLobby r{};
    copy_to(r.id, sizeof r.id, id);
    r.max_players = max_players;
    r.has_password = password;
    return r;
}

class NetplayServices : public testing::Test {
protected:
    void SetUp() override {
        g_lobby = &lobby;
        table = fake_table();
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->netplay_offered = true;
        m->netplay_callbacks = &table;
        m->player_count = 2;
        m->lobby_selected = -1;
    }
    void TearDown() override { g_lobby = nullptr; }
    std::string status() const { return m->netplay_status; }

    FakeLobby lobby;
    DidezoLauncherCNetplayCallbacks table{};
    std::unique_ptr<LauncherModel> m;
};

TEST_F(NetplayServices, ConnectAndListByMode) {
    copy_to(m->player_name, sizeof m->player_name, "Ann");
    m->lobby_selected = 3;
    np_refresh_lobby_list(m.get());
    EXPECT_EQ(lobby.connects, 1);
    EXPECT_EQ(lobby.list_requests, 1);
    EXPECT_EQ(lobby.name_set, "Ann");
    EXPECT_TRUE(m->list_requested);
    EXPECT_EQ(status(), "Connecting to lobby server\xE2\x80\xA6");
    EXPECT_EQ(m->lobby_selected, -1);

    // Connected or connecting: no second connection.
    lobby.connecting = true;
    np_connect_and_list(m.get());
    EXPECT_EQ(lobby.connects, 1);
    lobby.connecting = false, lobby.connected = true;
    m->netplay_status[0] = '\0';
    np_connect_and_list(m.get());
    EXPECT_EQ(lobby.connects, 1);
    EXPECT_EQ(status(), "");

    // LAN mode lists LAN rooms only and clears the status.
    m->netplay_mode = 1;
    copy_to(m->netplay_status, sizeof m->netplay_status, "old");
    np_refresh_lobby_list(m.get());
    EXPECT_EQ(lobby.scope, 1);
    EXPECT_EQ(status(), "");

    // Without netplay nothing is asked.
    m->netplay_offered = false;
    m->netplay_mode = 2;
    const int before = lobby.list_requests;
    np_connect_and_list(m.get());
    EXPECT_EQ(lobby.list_requests, before);
}

TEST_F(NetplayServices, JoinSelected) {
    const struct {
        const char* name;
        int selected;
        DidezoLauncherCNetplayLobby room;
        int join_rc;
        const char* status;
        bool lan;
        const char* endpoint;
        int seats;
    } cases[] = {
        {"no selection", -1, room("r1", 4), 0, "Select a lobby from the server list.", false, "", 0},
        {"gone", 5, room("r1", 4), 0, "Selected lobby is no longer available.", false, "", 0},
        {"online room", 0, room("r1", 4), 0, "", false, "", 4},
        {"LAN room", 0, room("lan:10.0.0.5:7777", 3), 0, "", true, "10.0.0.5:7777", 3},
        {"no seat limit takes the default", 0, room("r1", 1), 0, "", false, "", 2},
        {"seat limit 0 in a LAN room", 0, room("lan:h:1", 0), 0, "", true, "h:1", 2},
        {"a seat limit past 8", 0, room("r1", 40), 0, "", false, "", 8},
        {"no LAN room there", 0, room("lan:h:1", 2), -3,
         "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.", false, "", 0},
        {"refused", 0, room("r1", 2), -2, "Could not join lobby.", false, "", 0},
    };
    for (const auto& c : cases) {
        lobby.rooms = {c.room};
        lobby.join_rc = c.join_rc;
        lobby.joined_id.clear();
        m->netplay_status[0] = '\0';
        m->room_max_players = 0;
        m->lan_room_active = !c.lan;
        m->lobby_selected = c.selected;
        np_join_selected(m.get());
        EXPECT_EQ(status(), c.status) << c.name;
        if (c.seats == 0) continue;
        EXPECT_EQ(lobby.joined_id, c.room.id) << c.name;
        EXPECT_EQ(lobby.joined_password, "") << c.name;
        EXPECT_EQ(lobby.joined_bind.rfind("0.0.0.0:", 0), 0u) << c.name;
        EXPECT_EQ(m->lan_room_active, c.lan) << c.name;
        EXPECT_STREQ(m->lan_endpoint, c.endpoint) << c.name;
        EXPECT_EQ(m->room_max_players, c.seats) << c.name;
    }
    // A room with a password opens its dialog instead of joining.
    lobby.rooms = {room("r1", 2, true)};
    lobby.joined_id.clear();
    copy_to(m->join_password, sizeof m->join_password, "old");
    m->lobby_selected = 0;
    np_join_selected(m.get());
    EXPECT_TRUE(m->join_open);
    EXPECT_STREQ(m->join_password, "");
    EXPECT_EQ(lobby.joined_id, "");
}

TEST_F(NetplayServices, LastErrorCodesMatchExactly) {
    const struct {
        const char* code;
        bool relay_over_ice;
        const char* status;
    } cases[] = {
        {"need_players", false, "Need two players before starting."},
        {"need_mods", false,
         "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"need_modsX", false, "Lobby error: need_modsX"},
        {"relay_unavailable", true,
         "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
         "connected and remove any spectators."},
        {"relay_unavailable", false,
         "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check "
         "port forwarding/UPnP and remove any spectators."},
        {"missing_endpoints", false, "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"host_slot_fixed", false, "Host stays in seat 1. Rearrange guests among the other seats."},
        {"game_mismatch", false, "This lobby is for a different game."},
        {"NEED_PLAYERS", false, "Lobby error: NEED_PLAYERS"},
    };
    for (const auto& c : cases) {
        lobby.last_error = c.code;
        lobby.relay_over_ice = c.relay_over_ice;
        const int cleared = lobby.errors_cleared;
        np_ingest_last_error(m.get(), &table);
        EXPECT_EQ(status(), c.status) << c.code;
        EXPECT_EQ(lobby.errors_cleared, cleared + 1) << c.code;
    }

    // The name codes go to the name dialogs and reopen them.
    copy_to(m->player_name, sizeof m->player_name, "Bad Name");
    copy_to(m->netplay_status, sizeof m->netplay_status, "kept");
    lobby.last_error = "name_rejected";
    np_ingest_last_error(m.get(), &table);
    EXPECT_STREQ(m->player_name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(m->player_name, "");
    EXPECT_TRUE(m->player_name_open && m->player_name_prompted);
    lobby.last_error = "lobby_name_rejected";
    np_ingest_last_error(m.get(), &table);
    EXPECT_STREQ(m->host_name_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_TRUE(m->host_open);
    EXPECT_EQ(status(), "kept");

    // The cooldown names the matchmaker's reason when it has one.
    lobby.last_error = "cooldown";
    lobby.automatch_error = "wait 30 s";
    np_ingest_last_error(m.get(), &table);
    EXPECT_EQ(status(), "Matchmaking: wait 30 s");
    lobby.last_error = "cooldown";
    lobby.automatch_error.clear();
    np_ingest_last_error(m.get(), &table);
    EXPECT_EQ(status(), "Cooldown For Declining");
    table.automatch_error = nullptr;
    lobby.last_error = "cooldown";
    np_ingest_last_error(m.get(), &table);
    EXPECT_EQ(status(), "Cooldown For Declining");

    // No code: nothing changes and nothing is cleared.
    const int cleared = lobby.errors_cleared;
    lobby.last_error.clear();
    np_ingest_last_error(m.get(), &table);
    EXPECT_EQ(lobby.errors_cleared, cleared);
}

TEST_F(NetplayServices, TryLaunch) {
    lobby.launch.active = 1;
    lobby.launch.slot = 1;
    lobby.launch.session_id = 77;
    m->media_word = "disc";

    // Nothing launchable: refused, said on standard error, dropped.
    testing::internal::CaptureStderr();
    np_try_launch(m.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "netplay: launch refused: no verified disc selected\n");
    EXPECT_EQ(status(), "Cannot start: select your disc first.");
    EXPECT_EQ(lobby.pending_cleared, 1);
    EXPECT_EQ(m->exit_request, 0);

    m->image_selected = true;
    copy_to(m->size_text, sizeof m->size_text, "650.00 MB");
    m->disc_verdict = 1;

    // The room's mods cannot be committed: the launch stays pending.
    static std::string s_mod_error;
    static int s_commits = 0;
    DidezoLauncherCModProvider mods{};
    mods.commit_netplay = [](void*, const char*) { return ++s_commits, 0; };
    mods.error = [](void*) { return s_mod_error.c_str(); };
    m->mod_provider = &mods;
    s_mod_error = "package x is missing";
    np_try_launch(m.get());
    EXPECT_EQ(status(), "Cannot start: package x is missing");
    EXPECT_STREQ(m->mod_notice, "package x is missing");
    EXPECT_EQ(lobby.pending_cleared, 1);
    s_mod_error.clear();
    np_try_launch(m.get());
    EXPECT_EQ(status(), "Cannot start: The mod operation failed.");
    EXPECT_EQ(s_commits, 2);
    EXPECT_EQ(m->exit_request, 0);

    // Committed: the record is taken and the launcher plays.
    mods.commit_netplay = [](void*, const char*) { return ++s_commits, 1; };
    np_try_launch(m.get());
    EXPECT_EQ(m->exit_request, 1);
    EXPECT_EQ(m->settings.netplay_launch.session_id, 77u);
    EXPECT_EQ(lobby.pending_cleared, 2);

    // No launch ready: nothing happens.
    m->exit_request = 0;
    lobby.launch.active = 0;
    np_try_launch(m.get());
    lobby.launch.active = 1, lobby.fill = false;
    np_try_launch(m.get());
    EXPECT_EQ(m->exit_request, 0);
    m->mod_provider = nullptr;
}

TEST_F(NetplayServices, HostAddresses) {
    const struct {
        const char* name;
        std::vector<std::string> addresses;
        bool local_ip_slot, local_ip_ok;
        const char* preferred;
        int count;
        const char* host_ip;
    } cases[] = {
        {"first by default", {"10.0.0.2|eth0", "192.168.1.4|wlan0"}, true, false, "", 2, "10.0.0.2"},
        {"the preferred one", {"10.0.0.2|eth0", "192.168.1.4|wlan0"}, true, false, "192.168.1.4", 2, "192.168.1.4"},
        {"a vanished choice", {"10.0.0.2|eth0"}, true, false, "192.168.1.4", 1, "10.0.0.2"},
        {"duplicates and empties", {"10.0.0.2|eth0", "|x", "10.0.0.2|eth1"}, true, false, "", 1, "10.0.0.2"},
        {"at most 8", std::vector<std::string>(12, ""), true, false, "", 8, "10.0.0.0"},
        {"the local address", {}, true, true, "", 1, "172.16.0.9"},
        {"local_ip fails", {}, true, false, "", 0, "Unavailable"},
        {"no local_ip slot", {}, false, false, "", 0, "Unavailable"},
    };
    for (const auto& c : cases) {
        lobby.addresses = c.addresses;
        if (std::string(c.name) == "at most 8")
            for (size_t i = 0; i < lobby.addresses.size(); ++i)
                lobby.addresses[i] = "10.0.0." + std::to_string(i) + "|if";
        lobby.local_ip_ok = c.local_ip_ok;
        lobby.local_ip = c.local_ip_ok ? "172.16.0.9" : "Unavailable";
        table.local_ip = c.local_ip_slot ? fake_table().local_ip : nullptr;
        copy_to(m->preferred_ip, sizeof m->preferred_ip, c.preferred);
        copy_to(m->host_ip, sizeof m->host_ip, "Detecting...");
        np_refresh_host_ip(m.get());
        EXPECT_EQ(m->local_address_count, c.count) << c.name;
        EXPECT_STREQ(m->host_ip, c.host_ip) << c.name;
        if (c.count) { EXPECT_STREQ(m->preferred_ip, c.host_ip) << c.name; }
    }
    lobby.addresses = {"10.0.0.2|eth0"};
    np_refresh_host_ip(m.get());
    EXPECT_STREQ(m->local_addresses[0].label, "eth0");
    lobby.addresses.clear();
    lobby.local_ip_ok = true, lobby.local_ip = "172.16.0.9";
    table.local_ip = fake_table().local_ip;
    np_refresh_host_ip(m.get());
    EXPECT_STREQ(m->local_addresses[0].label, "Local network");
}

TEST_F(NetplayServices, NetworkSettingsFile) {
    kxtest::TempDir dir;
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    copy_to(m->lobby_url, sizeof m->lobby_url, "wss://lobby.example/ws");
    copy_to(m->host_ip, sizeof m->host_ip, "10.0.0.2");
    copy_to(m->host_port, sizeof m->host_port, "7777");
    np_save_network_settings(m.get());
    std::ifstream in(kNetworkSettingsPath);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "lobby_url=wss://lobby.example/ws\npreferred_ip=10.0.0.2\npreferred_port=7777\n");
    copy_to(m->preferred_ip, sizeof m->preferred_ip, "192.168.1.4");
    np_save_network_settings(m.get());
    std::ifstream again(kNetworkSettingsPath);
    std::stringstream got2;
    got2 << again.rdbuf();
    EXPECT_EQ(got2.str(), "lobby_url=wss://lobby.example/ws\npreferred_ip=192.168.1.4\npreferred_port=7777\n");
    std::filesystem::current_path(cwd);
}

// Lines drawn through rui_text in the harness, with their rectangles.
struct Line {
    std::string text;
    const float* colour;
    float x0, y0, x1, y1;
};
std::vector<Line>* g_lines = nullptr;
void on_line(const char* text, const float* colour, float x0, float y0, float x1, float y1) {
    if (g_lines) g_lines->push_back({text ? text : "", colour, x0, y0, x1, y1});
}

// Harness runs whose frames also draw a piece in a small window of their
// own; the emoji registry and flag sheet are put back afterwards.
class NetplayScreens : public testing::Test {
protected:
    void SetUp() override {
        launcher_assets_test_set_base(dir_.path().string() + "/");
        g_lobby = &lobby_;
        table_ = fake_table();
        rui_set_text_probe(on_line);
        g_lines = &lines_;
        sprites_ = emoji_sprites();
        index_ = emoji_sprite_index();
        counters_ = emoji_counters();
    }
    void TearDown() override {
        rui_set_text_probe(nullptr);
        g_lines = nullptr;
        g_lobby = nullptr;
        launcher_assets_test_set_base("");
        emoji_sprites() = sprites_;
        emoji_sprite_index() = index_;
        emoji_counters() = counters_;
        emoji_test_forget_flags();
        font_rebuild_requested = false;
    }
    void prepare(kxtest::LauncherScreenHarness& h) {
        h.model->netplay_offered = true;
        h.model->netplay_callbacks = &table_;
        h.model->netplay_mode = 2;
    }
    void draw_each_frame(kxtest::LauncherScreenHarness& h, std::function<void()> draw) {
        h.each_ui = [this, draw](int) {
            lines_.clear();
            ImGui::SetNextWindowPos(ImVec2(20, 40));
            ImGui::SetNextWindowSize(ImVec2(420, 300));
            ImGui::Begin("##np_probe", nullptr, ImGuiWindowFlags_NoDecoration);
            draw();
            ImGui::End();
        };
    }
    static void click(kxtest::LauncherScreenHarness& h, const kxtest::ScreenItem* it, int button = SDL_BUTTON_LEFT) {
        const float r = h.platform.pixel_ratio;
        h.click(it->cx() * r, it->cy() * r, button);
    }

    kxtest::TempDir dir_;
    FakeLobby lobby_;
    DidezoLauncherCNetplayCallbacks table_{};
    std::vector<Line> lines_;

private:
    std::vector<EmojiSprite> sprites_;
    std::unordered_map<std::string, int> index_;
    EmojiCounters counters_;
};

TEST_F(NetplayScreens, CountryFlags) {
    // A sheet with "US" only, and the fonts built (emoji size set) by the loop.
    std::vector<uint8_t> px(size_t(520) * 390 * 4, 0);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x) px[((size_t('U' - 'A') * 15 + y) * 520 + size_t('S' - 'A') * 20 + x) * 4 + 3] = 255;
    std::filesystem::create_directories(dir_ / "assets/img");
    ASSERT_TRUE(test_write_png_rgba((dir_ / "assets/img/flags.png").string(), 520, 390, px));
    const struct {
        const char* code;
        const char* shown;  // "" nothing, "flag" the sprite
    } cases[] = {{"us", "flag"}, {"US", "flag"}, {"de", "[DE]"}, {"u1", ""}, {"u", ""}};
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h);
        prepare(h);
        std::vector<Line> seen;
        float after_x0 = 0;
        draw_each_frame(h, [&] {
            np_draw_country_flag(&h.theme, c.code);
            ImGui::Button("after");
        });
        h.run([&](int f) {
            if (f == 3) {
                seen = lines_;
                if (const kxtest::ScreenItem* it = h.find(3, "after")) after_x0 = it->x0;
                h.quit();
            }
        });
        const std::string want = c.shown;
        if (want.empty()) {
            EXPECT_TRUE(seen.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << c.code;
        if (want == "flag") {
            char plain[kEmojiRestoreSize];
            emoji_restore(seen[0].text.c_str(), plain);
            EXPECT_EQ(std::string(plain), "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8") << c.code;
            EXPECT_NE(seen[0].text, plain) << c.code;  // a sprite code point, not the bytes
        } else {
            EXPECT_EQ(seen[0].text, want) << c.code;
            EXPECT_EQ(seen[0].colour, h.theme.text_muted) << c.code;
        }
        EXPECT_NEAR(after_x0, seen[0].x1 + 6, 0.5f) << c.code;
    }
}

TEST_F(NetplayScreens, PlayerMenu) {
    const struct {
        const char* name;
        const char* account;
        int level;
        const char* choose;  // the entry clicked, or null
        int level_after;
    } cases[] = {
        {"ignore a listed-nowhere player", "acct1", 0, "Ignore Player", 1},
        {"unignore", "acct1", 1, "Ignore Player", 0},
        {"block an ignored player", "acct1", 1, "Block Player", 2},
        {"unblock", "acct1", 2, "Block Player", 0},
        {"blocked: ignoring is disabled", "acct1", 2, "Ignore Player", 2},
        {"report a line", "acct1", 0, "Report Message...", 0},
        {"the moderation list", "acct1", 0, "Moderation list...", 0},
        {"signed out", "", 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h);
        prepare(h);
        didezo_moderation_load(dir_.path().c_str());
        if (c.level) didezo_moderation_set("acct1", "Ann", c.level);
        LauncherModel& m = *h.model;
        m.report_open = m.moderation_open = false;
        m.report_reason = 3;
        std::vector<kxtest::ScreenItem> menu;
        std::vector<Line> texts;
        draw_each_frame(h, [&] {
            ImGui::Button("Ann##name");
            np_player_menu(&m, &h.theme, c.account, "Ann", "msg7");
        });
        h.run([&](int f) {
            if (f == 1) {
                if (const kxtest::ScreenItem* it = h.find(1, "Ann##name")) click(h, it, SDL_BUTTON_RIGHT);
            } else if (f == 2) {
                h.release();
            } else if (f == 5) {
                menu = h.items(5);
                texts = lines_;
                const kxtest::ScreenItem* it = c.choose ? h.find(5, c.choose) : nullptr;
                if (it) h.move(it->cx() * h.platform.pixel_ratio, it->cy() * h.platform.pixel_ratio);
            } else if (f == 6) {
                if (const kxtest::ScreenItem* it = c.choose ? h.find(6, c.choose) : nullptr) click(h, it);
            } else if (f == 7) {
                h.release();
            } else if (f == 9) {
                h.quit();
            }
        });
        const auto item = [&](const char* label) -> const kxtest::ScreenItem* {
            for (const auto& it : menu)
                if (it.label == label) return &it;
            return nullptr;
        };
        ASSERT_FALSE(texts.empty()) << c.name;
        EXPECT_EQ(texts[0].text, "Ann") << c.name;
        if (!c.account[0]) {
            ASSERT_EQ(texts.size(), 3u) << c.name;
            EXPECT_EQ(texts[1].text, "Signed-out players cannot be ignored:") << c.name;
            EXPECT_EQ(texts[2].text, "there is no account to remember.") << c.name;
            EXPECT_EQ(item("Ignore Player"), nullptr) << c.name;
            continue;
        }
        const kxtest::ScreenItem* ignore = item("Ignore Player");
        ASSERT_NE(ignore, nullptr) << c.name;
        EXPECT_EQ(ignore->disabled(), c.level == 2) << c.name;
        EXPECT_EQ((ignore->status & ImGuiItemStatusFlags_Checked) != 0, c.level != 0) << c.name;
        EXPECT_EQ(ignore->tooltip, c.level == 2 ? "Already blocked, which includes this"
                                                : "Hide their chat. They can still be in your lobby.")
            << c.name;
        ASSERT_NE(item("Block Player"), nullptr) << c.name;
        EXPECT_EQ((item("Block Player")->status & ImGuiItemStatusFlags_Checked) != 0, c.level == 2) << c.name;
        EXPECT_NE(item("Report Message..."), nullptr) << c.name;
        EXPECT_NE(item("Moderation list..."), nullptr) << c.name;
        EXPECT_EQ(didezo_moderation_level("acct1"), c.level_after) << c.name;
        const std::string choose = c.choose ? c.choose : "";
        EXPECT_EQ(m.report_open, choose == "Report Message...") << c.name;
        EXPECT_EQ(m.moderation_open, choose == "Moderation list...") << c.name;
        if (m.report_open) {
            EXPECT_STREQ(m.report_message_id, "msg7");
            EXPECT_STREQ(m.report_author, "Ann");
            EXPECT_EQ(m.report_reason, 0);
        }
        didezo_moderation_set("acct1", nullptr, 0);
    }
    // Outside online play there is no menu.
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h);
    prepare(h);
    h.model->netplay_mode = 1;
    bool opened = false;
    draw_each_frame(h, [&] {
        ImGui::Button("Ann##name");
        np_player_menu(h.model.get(), &h.theme, "acct1", "Ann", nullptr);
        opened = opened || ImGui::IsPopupOpen("##player_menu", ImGuiPopupFlags_AnyPopupId);
    });
    h.run([&](int f) {
        if (f == 1) {
            if (const kxtest::ScreenItem* it = h.find(1, "Ann##name")) click(h, it, SDL_BUTTON_RIGHT);
        } else if (f == 2) {
            h.release();
        } else if (f == 5) {
            h.quit();
        }
    });
    EXPECT_FALSE(opened);
    EXPECT_FALSE(lines_.size() > 0 && lines_[0].text == "Ann");
}

TEST_F(NetplayScreens, ModeCard) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h);
    prepare(h);
    int clicks = 0;
    draw_each_frame(h, [&] {
        if (np_mode_card(&h.theme, "lan", "LAN / Direct IP", "Play on this network.", 300, true)) ++clicks;
        ImGui::Button("below");
    });
    kxtest::ScreenItem card, below;
    h.run([&](int f) {
        if (f == 1) {
            if (const kxtest::ScreenItem* it = h.find(1, "##card")) card = *it, click(h, it);
            if (const kxtest::ScreenItem* it = h.find(1, "below")) below = *it;
        } else if (f == 2) {
            h.release();
        } else if (f == 4) {
            h.quit();
        }
    });
    EXPECT_FLOAT_EQ(card.y1 - card.y0, 150);
    EXPECT_FLOAT_EQ(card.x1 - card.x0, 300);
    EXPECT_FLOAT_EQ(below.y0, card.y0 + 164);
    EXPECT_FLOAT_EQ(below.x0, card.x0);
    EXPECT_EQ(clicks, 1);
}

}  // namespace launcher_netplay_services_test
