// The netplay views and dialogs of the main window against a scripted lobby
// table, frame by frame in a real window: the mode choice and its sign-in
// timers, the sign-in view, the lobby browser with players and server chat,
// the chat panel, the name, server, host and join dialogs, automatch and the
// moderation dialogs.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/netplay_ui/moderation.h"
#include "launcher/netplay_ui/udp_ports.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_chat_panel.h"
#include "launcher/screens/launcher_netplay_dialogs.h"
#include "launcher/screens/launcher_netplay_entry.h"
#include "launcher/screens/launcher_netplay_services.h"
#include "launcher/screens/launcher_screen_text.h"
#include "support/launcher_screen_harness.h"
#include "support/temp_dir.h"

namespace launcher_netplay_screens_test {

struct Created {
    std::string name, endpoint, password;
    int lan = 0, players = 0;
};

// What the lobby answers, set per test, and what it was asked.
struct Lobby {
    bool connected = false, connecting = false;
    int connects = 0, list_requests = 0, scope = -1, pumps = 0;
    int account = 0;  // account_state
    bool account_available = true;
    std::string handle, username, account_error;
    int logins = 0, login_rc = 0, set_handle_rc = 0;
    std::string handle_set, name_set;
    std::vector<DidezoLauncherCNetplayLobby> rooms;
    std::vector<DidezoLauncherCNetplayOnlinePlayer> players;
    std::vector<DidezoLauncherCNetplayChatMessage> chat;
    std::vector<std::string> sent;
    int send_rc = 0;
    std::vector<std::string> blocks;
    std::vector<std::string> urls;
    int relay_ice = -1, relay_host = -1;
    int join_rc = 0;
    std::string joined_id, joined_password;
    int create_rc = 0;
    std::vector<Created> creates;
    bool spectators = false;
    int max_lan = 0, max_online = 0;
    std::vector<std::string> addresses;  // "address|label"
    int am_state = 0;
    std::vector<DidezoLauncherCNetplayRuleset> rulesets;
    bool have_found = true;
    DidezoLauncherCNetplayFound found{};
    std::vector<int> accepts;
    std::vector<std::string> queued;
    int queue_rc = 0;
    std::string am_error;
    int report_rc = 0;
    std::vector<std::string> reports;
};
Lobby* g = nullptr;

void put(char* dst, size_t n, const std::string& s) { std::snprintf(dst, n, "%s", s.c_str()); }

DidezoLauncherCNetplayCallbacks full_table() {
    DidezoLauncherCNetplayCallbacks t{};
    t.pump = [](void*) { ++g->pumps; };
    t.connect = [](void*) { return ++g->connects, 0; };
    t.connected = [](void*) { return int32_t(g->connected); };
    t.connecting = [](void*) { return int32_t(g->connecting); };
    t.default_url = [](void*) { return "wss://lobby.example/ws"; };
    t.set_lobby_url = [](void*, const char* url) { return g->urls.push_back(url), 0; };
    t.set_player_name = [](void*, const char* name) { g->name_set = name; };
    t.request_list = [](void*) { ++g->list_requests; };
    t.list_scope_set = [](void*, int32_t s) { return g->scope = s, 0; };
    t.list_count = [](void*) { return int32_t(g->rooms.size()); };
    t.list_get = [](void*, int32_t i, DidezoLauncherCNetplayLobby* out) {
        if (i < 0 || size_t(i) >= g->rooms.size()) return 0;
        *out = g->rooms[size_t(i)];
        return 1;
    };
    t.join = [](void*, const char* id, const char* password, char*) {
        g->joined_id = id, g->joined_password = password;
        return int32_t(g->join_rc);
    };
    t.create = [](void*, const char* name, char* endpoint, const char* password, const DidezoLauncherCSettings*,
                  int32_t lan, int32_t players) {
        g->creates.push_back({name, endpoint, password, lan, players});
        return int32_t(g->create_rc);
    };
    t.local_address_get = [](void*, int32_t i, DidezoLauncherCNetplayLocalAddress* out) {
        if (i < 0 || size_t(i) >= g->addresses.size()) return 0;
        const std::string& a = g->addresses[size_t(i)];
        put(out->address, sizeof out->address, a.substr(0, a.find('|')));
        put(out->name, sizeof out->name, a.substr(a.find('|') + 1));
        return 1;
    };
    t.max_players_for = [](void*, int32_t lan) { return int32_t(lan ? g->max_lan : g->max_online); };
    t.allow_spectators_get = [](void*) { return int32_t(g->spectators); };
    t.allow_spectators_set = [](void*, int32_t on) { return g->spectators = on != 0, 0; };
    t.online_count = [](void*) { return int32_t(g->players.size()); };
    t.online_get = [](void*, int32_t i, DidezoLauncherCNetplayOnlinePlayer* out) {
        if (i < 0 || size_t(i) >= g->players.size()) return 0;
        *out = g->players[size_t(i)];
        return 1;
    };
    t.server_chat_send = [](void*, const char* text) { return g->sent.push_back(text), int32_t(g->send_rc); };
    t.server_chat_count = [](void*) { return int32_t(g->chat.size()); };
    t.server_chat_get = [](void*, int32_t i, DidezoLauncherCNetplayChatMessage* out) {
        if (i < 0 || size_t(i) >= g->chat.size()) return 0;
        *out = g->chat[size_t(i)];
        return 1;
    };
    t.set_blocks = [](void*, const char* list) { return g->blocks.push_back(list), 0; };
    t.account_available = [](void*) { return int32_t(g->account_available); };
    t.account_state = [](void*) { return int32_t(g->account); };
    t.account_login_begin = [](void*) { return ++g->logins, int32_t(g->login_rc); };
    t.account_handle = [](void*) { return g->handle.c_str(); };
    t.account_username = [](void*) { return g->username.c_str(); };
    t.account_error = [](void*) { return g->account_error.c_str(); };
    t.account_set_handle = [](void*, const char* h) { return g->handle_set = h, int32_t(g->set_handle_rc); };
    t.relay_via_ice_set = [](void*, int32_t on) { return g->relay_ice = on, 0; };
    t.relay_host_set = [](void*, int32_t on) { return g->relay_host = on, 0; };
    t.automatch_state = [](void*) { return int32_t(g->am_state); };
    t.automatch_ruleset_count = [](void*) { return int32_t(g->rulesets.size()); };
    t.automatch_ruleset_get = [](void*, int32_t i, DidezoLauncherCNetplayRuleset* out) {
        if (i < 0 || size_t(i) >= g->rulesets.size()) return 0;
        *out = g->rulesets[size_t(i)];
        return 1;
    };
    t.automatch_queue = [](void*, const char* id) { return g->queued.push_back(id), int32_t(g->queue_rc); };
    t.automatch_error = [](void*) { return g->am_error.c_str(); };
    t.automatch_found_get = [](void*, DidezoLauncherCNetplayFound* out) {
        if (g->have_found) *out = g->found;
        return int32_t(g->have_found);
    };
    t.automatch_accept = [](void*, int32_t a) { return g->accepts.push_back(a), 0; };
    t.chat_report = [](void*, const char* const* ids, int32_t n, const char* reason, const char* note) {
        g->reports.push_back(std::string(n > 0 ? ids[0] : "") + "|" + reason + "|" + note);
        return int32_t(g->report_rc);
    };
    return t;
}

DidezoLauncherCNetplayLobby room(const char* name, int players, int max, int latency) {
    DidezoLauncherCNetplayLobby r{};
    std::snprintf(r.id, sizeof r.id, "room-%s", name);
    put(r.name, sizeof r.name, name);
    r.players = players, r.max_players = max, r.latency_ms = latency;
    return r;
}

DidezoLauncherCNetplayOnlinePlayer player(const char* name, const char* account, int where, bool self = false) {
    DidezoLauncherCNetplayOnlinePlayer p{};
    put(p.name, sizeof p.name, name);
    put(p.account_id, sizeof p.account_id, account);
    p.in_room = where != 0, p.hosting = where == 2, p.is_self = self;
    if (where) put(p.room_name, sizeof p.room_name, "Den");
    return p;
}

DidezoLauncherCNetplayChatMessage line(const char* name, const char* account, const char* text, uint32_t serial,
                                       bool self = false) {
    DidezoLauncherCNetplayChatMessage c{};
    put(c.name, sizeof c.name, name);
    put(c.account_id, sizeof c.account_id, account);
    put(c.text, sizeof c.text, text);
    std::snprintf(c.message_id, sizeof c.message_id, "m%u", serial);
    c.serial = serial, c.self = self;
    return c;
}

struct Line {
    std::string text;
    const float* colour;
    float x0, y0, x1, y1;
};
std::vector<Line>* g_lines = nullptr;
void on_line(const char* text, const float* colour, float x0, float y0, float x1, float y1) {
    if (g_lines) g_lines->push_back({text ? text : "", colour, x0, y0, x1, y1});
}

class NetplayViews : public testing::Test {
protected:
    void SetUp() override {
        g = &lobby;
        table = full_table();
        g_lines = &current_;
        rui_set_text_probe(on_line);
        netplay_entry_test_reset();
        std::filesystem::remove_all("saves/netplay");
        launcher_assets_test_set_base(dir_.path().string() + "/");
        didezo_moderation_load(dir_.path().c_str());
    }
    void TearDown() override {
        rui_set_text_probe(nullptr);
        g_lines = nullptr;
        g = nullptr;
        netplay_entry_test_reset();
        std::filesystem::remove_all("saves/netplay");
        moderation_test_forget();
        launcher_assets_test_set_base("");
    }
    // A named player in netplay at `view` (mode 1 LAN, 2 online).
    void prepare(kxtest::LauncherScreenHarness& h, int view, int mode) {
        LauncherModel& m = *h.model;
        m.netplay_offered = true;
        m.netplay_callbacks = &table;
        m.view = view;
        m.netplay_mode = mode;
        m.lobby_selected = -1;
        std::strcpy(m.player_name, "Ann");
        std::strcpy(m.host_port, "7777");
        std::strcpy(m.host_ip, "Detecting...");
    }
    // A disc that may be used for netplay.
    static void disc_ok(kxtest::LauncherScreenHarness& h) {
        h.make_launchable();
        h.model->disc_netplay_ok = 1;
        std::strcpy(h.model->disc_fingerprint, "f00d");
    }
    // Runs until `last`, calling `step` after every frame; texts are kept per frame.
    void run(kxtest::LauncherScreenHarness& h, int last, const std::function<void(int)>& step = nullptr) {
        lines.clear();
        current_.clear();
        h.run([&](int f) {
            lines[f] = current_;
            current_.clear();
            if (step) step(f);
            if (f >= last) h.quit();
        });
    }
    const Line* text(int f, const std::string& t) const {
        const auto it = lines.find(f);
        if (it == lines.end()) return nullptr;
        for (const Line& l : it->second)
            if (l.text == t) return &l;
        return nullptr;
    }
    static void click(kxtest::LauncherScreenHarness& h, const kxtest::ScreenItem* it) {
        ASSERT_NE(it, nullptr);
        const float r = h.platform.framebuffer_scale;
        h.click(it->cx() * r, it->cy() * r);
    }
    // Clicks the item labelled `label` after frame `f` and releases it a frame later.
    static void click_at(kxtest::LauncherScreenHarness& h, int frame, int f, const std::string& label) {
        if (frame == f) click(h, item(h, f, label));
        else if (frame == f + 1) h.release();
    }
    // The last item of the frame labelled exactly `label`.
    static const kxtest::ScreenItem* item(kxtest::LauncherScreenHarness& h, int f, const std::string& label) {
        const kxtest::ScreenItem* found = nullptr;
        for (const kxtest::ScreenItem& it : h.items(f))
            if (it.label == label) found = &it;
        return found;
    }

    Lobby lobby;
    DidezoLauncherCNetplayCallbacks table{};
    std::map<int, std::vector<Line>> lines;
    kxtest::TempDir dir_;

private:
    std::vector<Line> current_;
};

TEST_F(NetplayViews, OnlineCardFollowsTheTableAndTheSavedSignIn) {
    LauncherModel m{};
    m.netplay_offered = true;
    m.netplay_callbacks = &table;
    bool disabled = false;
    const std::string find = np_online_card(&m, 1.0, &disabled);
    EXPECT_FALSE(disabled);
    EXPECT_EQ(find.rfind("Find players on the lobby server.", 0), 0u);

    lobby.account = 1;  // checking a saved sign-in from t = 10
    const struct {
        double now;
        bool disabled;
    } checks[] = {{10.0, true}, {12.5, true}, {15.0, true}, {15.001, false}, {40.0, false}};
    for (const auto& c : checks) {
        const std::string t = np_online_card(&m, c.now, &disabled);
        EXPECT_EQ(disabled, c.disabled) << c.now;
        EXPECT_EQ(t, c.disabled ? "Checking your saved sign-in\xE2\x80\xA6" : find) << c.now;
    }
    lobby.account = 0;  // the check ended: a new one starts its own 5 seconds
    np_online_card(&m, 41.0, &disabled);
    lobby.account = 1;
    np_online_card(&m, 50.0, &disabled);
    EXPECT_TRUE(disabled);

    lobby.account_available = false;
    EXPECT_STREQ(np_online_card(&m, 60.0, &disabled),
                 "Online play requires Discord sign-in. Sign-in is currently unavailable.");
    EXPECT_FALSE(disabled);
    table.account_login_begin = nullptr;
    lobby.account_available = true;
    EXPECT_STREQ(np_online_card(&m, 60.0, &disabled),
                 "Online play requires Discord sign-in. Sign-in is currently unavailable.");
    table.connect = nullptr;
    EXPECT_STREQ(np_online_card(&m, 60.0, &disabled), "Online play is not available in this build.");
    EXPECT_TRUE(disabled);
    m.netplay_callbacks = nullptr;
    EXPECT_STREQ(np_online_card(&m, 60.0, &disabled), "Online play is not available in this build.");
}

TEST_F(NetplayViews, ModeViewCardsAndWhereTheyLead) {
    const struct {
        const char* name;
        int width;
        int account;
        const char* card;  // clicked: "lan" or "online"
        int view, mode;
        const char* status;
        const char* below;  // the status line
    } cases[] = {
        {"LAN", 1000, 0, "lan", 3, 1, "", nullptr},
        {"online signed in", 1000, 2, "online", 3, 2, "Connecting to lobby server\xE2\x80\xA6", "Signed in as"},
        {"online signed out", 800, 0, "online", 9, 0, "", nullptr},
        {"online after a failed sign-in", 800, 3, "online", 9, 0, "", "Not signed in \xE2\x80\x94 denied"},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, c.width, 600);
        prepare(h, 8, 0);
        lobby.account = c.account;
        lobby.connecting = true;  // the browser keeps "Connecting…" while it connects
        lobby.handle = "Bea";
        lobby.account_error = "denied";
        std::strcpy(h.model->netplay_status, "old");
        std::vector<kxtest::ScreenItem> cards;
        run(h, 4, [&](int f) {
            if (f == 1) {
                for (const kxtest::ScreenItem& it : h.items(1))
                    if (it.label == "##card") cards.push_back(it);
                ASSERT_EQ(cards.size(), 2u);
                click(h, &cards[std::strcmp(c.card, "lan") == 0 ? 0 : 1]);
            } else if (f == 2) {
                h.release();
            }
        });
        ASSERT_EQ(cards.size(), 2u) << c.name;
        const float w = cards[0].x1 - cards[0].x0;
        if (c.width > 950) EXPECT_FLOAT_EQ(w, 420) << c.name;
        else EXPECT_LT(w, 420) << c.name;
        EXPECT_FLOAT_EQ(cards[1].x0 - cards[0].x1, 24) << c.name;
        EXPECT_EQ(h.model->view, c.view) << c.name;
        if (c.mode) {
            EXPECT_EQ(h.model->netplay_mode, c.mode) << c.name;
        }
        if (c.view == 3) {
            EXPECT_STREQ(h.model->netplay_status, c.status) << c.name;
        }
        if (c.below) {
            const Line* l = text(1, c.below);
            ASSERT_NE(l, nullptr) << c.name;
            EXPECT_NEAR(l->y0, cards[0].y0 + 190, 1) << c.name;
        }
        if (c.account == 2) {
            ASSERT_NE(text(1, "Bea"), nullptr);
            EXPECT_EQ(text(1, "Bea")->colour, h.theme.good);
        }
        EXPECT_GE(lobby.pumps, 1) << c.name;
    }
}

TEST_F(NetplayViews, SavedSignInKeepsTheOnlineCardDisabledForFiveSeconds) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1000, 600);
    prepare(h, 8, 0);
    lobby.account = 1;
    h.time_step = 1.0f;
    std::map<int, bool> disabled;
    run(h, 8, [&](int f) {
        int n = 0;
        for (const kxtest::ScreenItem& it : h.items(f))
            if (it.label == "##card" && n++ == 1) disabled[f] = it.disabled();
    });
    // The check starts on frame 0; frame 5 is exactly 5 seconds later.
    EXPECT_TRUE(disabled[1]);
    EXPECT_TRUE(disabled[5]);
    EXPECT_FALSE(disabled[6]);
    EXPECT_NE(text(5, "Checking your saved sign-in\xE2\x80\xA6"), nullptr);
    EXPECT_NE(text(6, "Still checking your saved sign-in. Online play requires sign-in."), nullptr);
}

TEST_F(NetplayViews, SignInViewWaitsRetriesAndMovesOn) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 600);
    prepare(h, 9, 0);
    h.time_step = 1.0f;
    std::map<int, bool> retry;
    run(h, 30, [&](int f) {
        retry[f] = h.find(f, "Retry Discord Sign In") != nullptr;
        if (f == 1) {
            const kxtest::ScreenItem* b = h.find(1, "Sign in with Discord");
            ASSERT_NE(b, nullptr);
            EXPECT_FLOAT_EQ(b->x1 - b->x0, 240);
            EXPECT_FLOAT_EQ(b->y1 - b->y0, 40);
            lobby.account = 1;  // the browser opened
        }
        if (f == 13) click(h, h.find(13, "Retry Discord Sign In"));
        if (f == 14) h.release();
        if (f == 20) lobby.account = 2;
    });
    // Waiting from frame 2: more than 10 seconds first on frame 13.
    EXPECT_NE(text(2, "Waiting for Discord\xE2\x80\xA6"), nullptr);
    EXPECT_FALSE(retry[12]);
    EXPECT_TRUE(retry[13]);
    EXPECT_FALSE(retry[16]);  // pressed on frame 15: the wait restarted
    EXPECT_EQ(lobby.logins, 1);
    EXPECT_EQ(h.model->view, 3);
    EXPECT_EQ(h.model->netplay_mode, 2);

    kxtest::LauncherScreenHarness b;
    KX_SCREEN_OR_SKIP(b, 900, 600);
    prepare(b, 9, 0);
    lobby.account = 3;
    lobby.account_error = "The page was closed.";
    int backs = 0;
    run(b, 4, [&](int f) {
        if (f == 1)
            for (const kxtest::ScreenItem& it : b.items(1)) backs += it.label.find("Back") != std::string::npos;
        click_at(b, f, 1, "< Back");
    });
    EXPECT_EQ(backs, 1) << "one way back from the sign-in view";
    EXPECT_NE(text(1, "The page was closed."), nullptr);
    EXPECT_EQ(b.model->view, 8);
}

TEST_F(NetplayViews, LobbyBrowserRoomsPlayersAndChat) {
    {
        std::filesystem::create_directories("saves/netplay");
        std::ofstream f("saves/netplay/network settings");
        f << "lobby_url=wss://mine.example/ws\r\npreferred_ip=10.0.0.7\nnoise\npreferred_port=\nother=1\n";
    }
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1200, 800);
    didezo_moderation_set("acct-blocked", "Cy", kModerationBlocked);
    didezo_moderation_set("acct-ignored", "Di", kModerationIgnored);
    prepare(h, 3, 2);
    lobby.account = 2;
    lobby.handle = "Ann";
    lobby.connected = true;
    lobby.addresses = {"10.0.0.7|eth0", "192.168.1.2|wlan0"};
    lobby.rooms = {room("Den", 1, 2, 42), room("Hall", 2, 4, -1)};
    lobby.rooms[1].has_password = 1;
    lobby.rooms[0].allow_spectators = 1, lobby.rooms[0].max_spectators = 4, lobby.rooms[0].spectator_count = 1;
    lobby.players = {player("Ann", "acct-me", 0, true), player("Bo", "acct-bo", 2), player("Cy", "acct-blocked", 1),
                     player("Di", "acct-ignored", 1), player("Ed", "acct-ed", 0)};
    lobby.chat = {line("Bo", "acct-bo", "hi all", 1), line("Ann", "acct-me", "hello", 2, true),
                  line("Di", "acct-ignored", "psst", 3)};
    run(h, 3);
    EXPECT_EQ(lobby.urls, std::vector<std::string>{"wss://mine.example/ws"});
    EXPECT_EQ(lobby.relay_ice, 1);
    EXPECT_EQ(lobby.relay_host, 1);
    EXPECT_STREQ(h.model->host_ip, "10.0.0.7");
    EXPECT_STREQ(h.model->host_port, "7777");  // an empty value is not taken
    EXPECT_EQ(lobby.scope, 2);
    EXPECT_FALSE(h.model->player_name_open);
    for (const char* t : {"LOBBIES", "Den", "Hall  [locked]", "1/2", "2/4", "1/4", "No", "42 ms", "\xE2\x80\x94",
                          "PLAYERS ONLINE", "(you)", "Bo", "Hosting", "In lobby", "Browsing", "(ignored)",
                          "SERVER CHAT", "hi all", "hello"})
        EXPECT_NE(text(2, t), nullptr) << t;
    EXPECT_EQ(text(2, "Cy"), nullptr);    // blocked: not listed
    EXPECT_EQ(text(2, "psst"), nullptr);  // ignored: not heard
    EXPECT_EQ(text(2, "\xE2\x80\x94")->colour, h.theme.text_muted);
    EXPECT_EQ(text(2, "Ann")->colour, h.theme.heading);
    EXPECT_EQ(h.model->server_chat_seen, 3u);  // the hidden line still scrolls
    // Join needs a disc that qualifies.
    const kxtest::ScreenItem* join = item(h, 2, "Join");
    ASSERT_NE(join, nullptr);
    EXPECT_TRUE(join->disabled());
    // The block list went once for this connection.
    EXPECT_EQ(lobby.blocks, std::vector<std::string>{"acct-blocked"});
}

TEST_F(NetplayViews, LobbyBrowserLayoutByWidthAndMode) {
    const struct {
        const char* name;
        int width, mode;
        bool connected, players, chat;
    } cases[] = {
        {"online, wide", 1000, 2, true, true, true},
        {"online, narrow", 860, 2, true, false, true},
        {"online, not connected", 1000, 2, false, true, false},
        {"LAN", 1000, 1, true, false, false},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, c.width, 800);
        prepare(h, 3, c.mode);
        lobby.account = 2;
        lobby.connected = c.connected;
        run(h, 2);
        EXPECT_EQ(text(2, "PLAYERS ONLINE") != nullptr, c.players) << c.name;
        EXPECT_EQ(text(2, "SERVER CHAT") != nullptr, c.chat) << c.name;
        EXPECT_NE(text(2, "No lobbies yet - host one."), nullptr) << c.name;
        EXPECT_EQ(lobby.scope, c.mode == 1 ? 1 : 2) << c.name;
    }
}

// The Join button of a room row holds its whole label and stays in its row.
TEST_F(NetplayViews, JoinButtonIsNotClipped) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1000, 720);
    prepare(h, 3, 1);
    disc_ok(h);
    lobby.rooms = {room("Den", 1, 2, 5)};
    float frame_h = 0;
    h.each_ui = [&](int) { frame_h = ImGui::GetFrameHeight(); };
    run(h, 2);
    const kxtest::ScreenItem* join = item(h, 2, "Join");
    const kxtest::ScreenItem* row = item(h, 2, "##lobby_row");
    ASSERT_TRUE(join && row);
    EXPECT_GE(join->y1 - join->y0, frame_h) << "the label needs a frame's height";
    EXPECT_GE(join->y0, row->y0);
    EXPECT_LE(join->y1, row->y1);
    EXPECT_LE(join->x1, row->x1);
}

TEST_F(NetplayViews, LobbyBrowserStatusPromptAndJoins) {
    // Not signed in online: the sign-in view instead.
    {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 1000, 700);
        prepare(h, 3, 2);
        run(h, 2);
        EXPECT_EQ(h.model->view, 9);
    }
    // An unnamed player is asked for a name once; the server never answers.
    {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 1000, 700);
        prepare(h, 3, 1);
        h.model->player_name[0] = '\0';
        table.connect = nullptr;
        lobby.rooms = {room("Den", 1, 2, 5)};
        h.model->netplay_mode = 2;
        lobby.account = 2;
        run(h, 3);
        EXPECT_TRUE(h.model->player_name_open);
        EXPECT_TRUE(h.model->player_name_prompted);
        EXPECT_STREQ(h.model->netplay_status, "Could not reach lobby server.");
    }
    // A double click on a row joins it; Join itself with a disc that qualifies.
    for (const bool twice : {true, false}) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 1000, 700);
        prepare(h, 3, 1);
        disc_ok(h);
        lobby.rooms = {room("Den", 1, 2, 5), room("Hall", 1, 2, 5)};
        std::strcpy(lobby.rooms[1].id, "lan:10.0.0.9:7777");
        lobby.join_rc = -1;  // stays in the browser
        run(h, 8, [&](int f) {
            const kxtest::ScreenItem* row = nullptr;
            for (const kxtest::ScreenItem& it : h.items(f))
                if (it.label == "##lobby_row") row = &it;  // the last row
            if (twice && row && (f == 2 || f == 4)) click(h, row);
            if (twice && (f == 3 || f == 5)) h.release();
            if (!twice && f == 2) {
                const kxtest::ScreenItem* join = item(h, 2, "Join");
                ASSERT_NE(join, nullptr);
                EXPECT_FALSE(join->disabled());
                click(h, join);
            }
            if (!twice && f == 3) h.release();
        });
        EXPECT_EQ(h.model->lobby_selected, 1) << twice;
        EXPECT_EQ(lobby.joined_id, "lan:10.0.0.9:7777") << twice;
        EXPECT_STREQ(h.model->netplay_status, "Could not join lobby.") << twice;
    }
}

TEST_F(NetplayViews, BlocksArePushedOncePerConnectionAndOnChange) {
    LauncherModel m{};
    m.netplay_offered = true;
    m.netplay_callbacks = &table;
    didezo_moderation_set("a1", "A", kModerationBlocked);
    np_push_blocks(&m);
    EXPECT_TRUE(lobby.blocks.empty());  // not connected
    lobby.connected = true;
    np_push_blocks(&m);
    np_push_blocks(&m);
    EXPECT_EQ(lobby.blocks.size(), 1u);
    didezo_moderation_set("a2", "B", kModerationIgnored);  // not a block
    np_push_blocks(&m);
    EXPECT_EQ(lobby.blocks.size(), 1u);
    didezo_moderation_set("a2", "B", kModerationBlocked);
    np_push_blocks(&m);
    ASSERT_EQ(lobby.blocks.size(), 2u);
    EXPECT_EQ(lobby.blocks[1], "a1;a2");
    lobby.connected = false;
    np_push_blocks(&m);
    lobby.connected = true;
    np_push_blocks(&m);
    EXPECT_EQ(lobby.blocks.size(), 3u);
}

// Lobby texts come in fixed fields that need not be terminated or valid UTF-8.
TEST_F(NetplayViews, PeerTextsAreOnlyDrawn) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1200, 800);
    prepare(h, 3, 2);
    lobby.account = 2;
    lobby.connected = true;
    DidezoLauncherCNetplayLobby r{};
    std::memset(&r, 0xFF, sizeof r);
    r.latency_ms = -5;
    r.kind = 0;
    DidezoLauncherCNetplayOnlinePlayer p{};
    std::memset(&p, 0xC3, sizeof p);
    p.is_self = 0;
    DidezoLauncherCNetplayChatMessage c{};
    std::memset(&c, 'x', sizeof c);
    c.self = 0, c.system = 0;
    lobby.rooms = {r};
    lobby.players = {p};
    lobby.chat = {c};
    run(h, 3);
    bool long_text = false;
    for (const Line& l : lines[2]) long_text = long_text || l.text.size() >= 256;
    EXPECT_FALSE(long_text);
    EXPECT_NE(text(2, std::string(63, '\xFF') + "  [locked]"), nullptr);  // cut to the name's field
}

// ---- The chat panel ----

class ChatPanel : public NetplayViews {
protected:
    void SetUp() override {
        NetplayViews::SetUp();
        sprites_ = emoji_sprites();
        index_ = emoji_sprite_index();
        counters_ = emoji_counters();
        emoji_test_set_renderer([](const std::string&, int, int* w, int* h, std::vector<uint8_t>* rgba) {
            *w = *h = 2;
            rgba->assign(16, 255);
            return true;
        });
    }
    void TearDown() override {
        emoji_test_set_renderer(nullptr);
        emoji_sprites() = sprites_;
        emoji_sprite_index() = index_;
        emoji_counters() = counters_;
        font_rebuild_requested = false;
        NetplayViews::TearDown();
    }
    // The panel alone in a window of its own, with the model's server chat state.
    void draw_panel(kxtest::LauncherScreenHarness& h) {
        prepare(h, 0, 2);
        h.each_ui = [this, &h](int) {
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            ImGui::SetNextWindowSize(ImVec2(500, 300));
            ImGui::Begin("##chat_probe", nullptr, ImGuiWindowFlags_NoDecoration);
            LauncherModel& m = *h.model;
            const ChatPanelIo io{nullptr, table.server_chat_send, table.server_chat_count, table.server_chat_get};
            draw_chat_panel(&m, &h.theme, io, "server_chat", "SERVER CHAT", "Nothing yet.", "Say something",
                            "Server chat is not available right now.", m.server_chat_input, &m.server_chat_seen,
                            &m.server_chat_refocus);
            ImGui::End();
        };
    }

private:
    std::vector<EmojiSprite> sprites_;
    std::unordered_map<std::string, int> index_;
    EmojiCounters counters_;
};

TEST_F(ChatPanel, SendsTrimmedPlainTextAndKeepsWhatFailed) {
    const struct {
        const char* name;
        const char* typed;
        int rc;
        const char* sent;  // null: nothing sent
        const char* left;
        const char* status;
    } cases[] = {
        {"trimmed", "  hi there  ", 0, "hi there", "", ""},
        {"blanks only", "    ", 0, nullptr, "    ", ""},
        {"refused", "hi", 1, "hi", "hi", "Server chat is not available right now."},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 900, 600);
        draw_panel(h);
        lobby.sent.clear();
        lobby.send_rc = c.rc;
        std::strcpy(h.model->server_chat_input, c.typed);
        run(h, 4, [&](int f) { click_at(h, f, 1, "Send"); });
        if (c.sent) EXPECT_EQ(lobby.sent, std::vector<std::string>{c.sent}) << c.name;
        else EXPECT_TRUE(lobby.sent.empty()) << c.name;
        EXPECT_STREQ(h.model->server_chat_input, c.left) << c.name;
        EXPECT_STREQ(h.model->netplay_status, c.status) << c.name;
    }
    // A glyph in the line goes out as the emoji it stands for.
    emoji_counters().size = 16;
    char shown[64];
    emoji_display("gg \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", shown, sizeof shown);
    ASSERT_STRNE(shown, "gg \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8");
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 600);
    draw_panel(h);
    lobby.sent.clear();
    lobby.send_rc = 0;
    std::strcpy(h.model->server_chat_input, shown);
    run(h, 4, [&](int f) { click_at(h, f, 1, "Send"); });
    EXPECT_EQ(lobby.sent, std::vector<std::string>{"gg \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8"});
}

TEST_F(ChatPanel, LogHidesModeratedLinesAndGivesOthersTheMenu) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 600);
    didezo_moderation_set("acct-x", "X", kModerationBlocked);
    draw_panel(h);
    lobby.chat = {line("Bo", "acct-bo", "hi", 4), line("Me", "acct-me", "yo", 5, true),
                  line("X", "acct-x", "spam", 9)};
    DidezoLauncherCNetplayChatMessage sys{};
    put(sys.text, sizeof sys.text, "Bo joined");
    sys.system = 1, sys.serial = 3;
    lobby.chat.insert(lobby.chat.begin(), sys);
    bool own_menu = false, other_menu = false;
    run(h, 10, [&](int f) {
        if (f == 1) {
            const Line* me = text(1, "Me");
            ASSERT_NE(me, nullptr);
            const float r = h.platform.framebuffer_scale;
            h.click((me->x0 + 2) * r, (me->y0 + 2) * r, SDL_BUTTON_RIGHT);
        } else if (f == 2) {
            h.release();
        } else if (f == 4) {
            own_menu = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
            const Line* bo = text(4, "Bo");
            ASSERT_NE(bo, nullptr);
            const float r = h.platform.framebuffer_scale;
            h.click((bo->x0 + 2) * r, (bo->y0 + 2) * r, SDL_BUTTON_RIGHT);
        } else if (f == 5) {
            h.release();
        } else if (f == 7) {
            other_menu = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
        }
    });
    EXPECT_EQ(text(1, "Me")->colour, h.theme.good);
    EXPECT_EQ(text(1, "Bo")->colour, h.theme.accent);
    EXPECT_EQ(text(1, "Bo joined")->colour, h.theme.text_muted);
    EXPECT_EQ(text(1, "spam"), nullptr);
    EXPECT_EQ(h.model->server_chat_seen, 9u);
    EXPECT_FALSE(own_menu);
    EXPECT_TRUE(other_menu);
}

TEST_F(ChatPanel, PastedFlagBecomesOneGlyph) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 600);
    draw_panel(h);
    h.model->server_chat_refocus = true;
    const auto panel = h.each_ui;
    h.each_ui = [&](int f) {
        if (f == 3) ImGui::GetIO().AddInputCharactersUTF8("a\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8");
        panel(f);
    };
    int cursor = -1;
    run(h, 6, [&](int f) {
        if (f == 5) cursor = GImGui->InputTextState.GetCursorPos();
    });
    char plain[kEmojiRestoreSize];
    emoji_restore(h.model->server_chat_input, plain);
    EXPECT_STREQ(plain, "a\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8");
    EXPECT_EQ(std::strlen(h.model->server_chat_input), 5u);  // "a" and one 4-byte glyph
    EXPECT_EQ(cursor, 5);
}

// The callback leaves the line alone when converting changes nothing or would
// not fit; both return before the line is touched.
TEST_F(ChatPanel, UnconvertedLinesStayAsTyped) {
    emoji_counters().size = 16;
    const struct {
        const char* name;
        const char* text;
        int buf_size;
    } cases[] = {
        {"too long for the buffer", "a\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8z", 6},
        {"nothing to convert", "plain", 256},
    };
    for (const auto& c : cases) {
        char buf[256];
        std::strcpy(buf, c.text);
        ImGuiInputTextCallbackData d;
        d.EventFlag = ImGuiInputTextFlags_CallbackEdit;
        d.Buf = buf;
        d.BufTextLen = int(std::strlen(buf));
        d.BufSize = c.buf_size;
        d.CursorPos = 3;
        emoji_input_callback(&d);
        EXPECT_STREQ(buf, c.text) << c.name;
        EXPECT_EQ(d.CursorPos, 3) << c.name;
    }
}

// ---- Dialogs ----

TEST_F(NetplayViews, PlayerNameDialog) {
    const struct {
        const char* name;
        const char* old_name;
        const char* lobby_name;
        const char* typed;
        const char* press;
        const char* lobby_after;
        const char* name_after;
        int view_after;
    } cases[] = {
        {"rename follows", "Ann", "Ann's Lobby", "Bea", "Save", "Bea's Lobby", "Bea", 3},
        {"custom lobby name stays", "Ann", "Friday", "Bea", "Save", "Friday", "Bea", 3},
        {"cancel the first prompt", "", "", "", "Cancel", "", "", 0},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 900, 600);
        prepare(h, 3, 1);
        std::strcpy(h.model->player_name, c.old_name);
        std::strcpy(h.model->lobby_name, c.lobby_name);
        std::strcpy(h.model->player_name_edit, c.typed);
        h.model->player_name_open = true;
        bool save_disabled = false;
        run(h, 6, [&](int f) {
            if (f == 2) {
                const kxtest::ScreenItem* save = item(h, 2, "Save");
                ASSERT_NE(save, nullptr);
                save_disabled = save->disabled();
            }
            click_at(h, f, 2, c.press);
        });
        EXPECT_NE(text(2, "Player name"), nullptr) << c.name;
        EXPECT_EQ(save_disabled, c.typed[0] == '\0') << c.name;
        EXPECT_FALSE(h.model->player_name_open) << c.name;
        EXPECT_STREQ(h.model->lobby_name, c.lobby_after) << c.name;
        EXPECT_STREQ(h.model->player_name, c.name_after) << c.name;
        EXPECT_EQ(h.model->view, c.view_after) << c.name;
        if (std::strcmp(c.press, "Save") == 0) {
            EXPECT_EQ(lobby.name_set, c.name_after) << c.name;
        }
    }
    // Signed in: the name is the account's handle.
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 600);
    prepare(h, 3, 2);
    lobby.account = 2;
    lobby.handle = "Ann";
    lobby.username = "ann_1";
    std::strcpy(h.model->player_name_edit, "Cat");
    h.model->player_name_open = true;
    run(h, 6, [&](int f) { click_at(h, f, 2, "Save"); });
    EXPECT_NE(text(2, "Display name (other players see this)"), nullptr);
    EXPECT_NE(text(2, "@ann_1"), nullptr);
    EXPECT_EQ(lobby.handle_set, "Cat");
    EXPECT_EQ(lobby.name_set, "Cat");
}

TEST_F(NetplayViews, NetworkSettingsSaveConnectsAndLists) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 600);
    prepare(h, 0, 1);
    std::strcpy(h.model->lobby_url, "wss://other.example/ws");
    h.model->network_settings_open = true;
    std::strcpy(h.model->host_ip, "10.1.1.1");
    run(h, 6, [&](int f) { click_at(h, f, 2, "Save"); });
    EXPECT_FALSE(h.model->network_settings_open);
    ASSERT_FALSE(lobby.urls.empty());
    EXPECT_EQ(lobby.urls.back(), "wss://other.example/ws");
    EXPECT_EQ(lobby.connects, 1);
    EXPECT_GE(lobby.list_requests, 1);
    EXPECT_STREQ(h.model->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
    std::ifstream f("saves/netplay/network settings");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "lobby_url=wss://other.example/ws\npreferred_ip=10.1.1.1\npreferred_port=7777\n");
}

TEST_F(NetplayViews, HostLobbyActionNeedsADiscThenAName) {
    LauncherModel m{};
    m.profile = &kSystemProfilePsx;
    m.netplay_offered = true;
    m.netplay_callbacks = &table;
    m.netplay_mode = 1;
    np_host_lobby_action(&m);
    EXPECT_STREQ(m.netplay_status, "Mount the supported .cue dump before hosting.");
    EXPECT_FALSE(m.host_open);
    m.image_selected = true, m.disc_verdict = 1, m.disc_netplay_ok = 1;
    std::strcpy(m.disc_fingerprint, "f00d");
    np_host_lobby_action(&m);
    EXPECT_TRUE(m.player_name_open);
    EXPECT_FALSE(m.host_open);
    std::strcpy(m.player_name, "Ann");
    std::strcpy(m.host_password, "old");
    lobby.addresses = {"10.0.0.3|eth0"};
    np_host_lobby_action(&m);
    EXPECT_TRUE(m.host_open);
    EXPECT_TRUE(m.host_lan);
    EXPECT_STREQ(m.lobby_name, "Ann's Lobby");
    EXPECT_STREQ(m.host_ip, "10.0.0.3");
    EXPECT_STREQ(m.host_password, "");
    EXPECT_EQ(lobby.connects, 0);  // LAN needs no server
}

TEST_F(NetplayViews, CreateLobbyEnabledOnlyForAPortAndAnAddress) {
    EXPECT_FALSE(np_port_text_valid("0"));
    EXPECT_FALSE(np_port_text_valid("65536"));
    EXPECT_FALSE(np_port_text_valid("7a7"));
    EXPECT_FALSE(np_port_text_valid(""));
    EXPECT_TRUE(np_port_text_valid("65535"));
    EXPECT_TRUE(np_port_text_valid("1"));
    const struct {
        const char* port;
        const char* ip;
        bool enabled;
    } cases[] = {{"0", "10.0.0.3", false},      {"65536", "10.0.0.3", false}, {"7a7", "10.0.0.3", false},
                 {"65535", "10.0.0.3", true},   {"7777", "Detecting...", false}, {"7777", "Unavailable", false}};
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 900, 700);
        prepare(h, 0, 1);
        disc_ok(h);
        h.model->host_open = true;
        h.model->host_lan = true;
        std::strcpy(h.model->host_port, c.port);
        std::strcpy(h.model->host_ip, c.ip);
        bool enabled = false;
        run(h, 2, [&](int f) {
            if (f == 2) enabled = !item(h, 2, "Create Lobby")->disabled();
        });
        EXPECT_EQ(enabled, c.enabled) << c.port << " " << c.ip;
    }
}

TEST_F(NetplayViews, CreateLobbyRecordsItsArgumentsAndItsRefusals) {
    const int free_port = launcher_udp_find_free_port(41000, 64);
    ASSERT_GT(free_port, 0);
    const std::string port = std::to_string(free_port);
    const struct {
        const char* name;
        bool lan;
        const char* lobby_name;
        int rc;
        const char* error;  // null: created
    } cases[] = {
        {"LAN room", true, "", 0, nullptr},
        {"online room", false, "Den", 0, nullptr},
        {"port taken", true, "Den", -4, "Port %s is already in use. Choose a different port for this LAN lobby."},
        {"online port taken", false, "Den", -4, "No free UDP port near %s. Try again."},
        {"refused", true, "Den", -1, "Could not create lobby."},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 900, 700);
        prepare(h, 0, c.lan ? 1 : 2);
        disc_ok(h);
        lobby.creates.clear();
        lobby.create_rc = c.rc;
        lobby.max_lan = 2, lobby.max_online = 4;
        lobby.spectators = false;
        lobby.addresses = {"127.0.0.1|lo", "10.9.9.9|"};
        h.model->netplay_view_count = 0;
        std::strcpy(h.model->host_port, port.c_str());
        std::strcpy(h.model->lobby_name, c.lobby_name);
        std::strcpy(h.model->preferred_ip, "127.0.0.1");
        np_refresh_host_ip(h.model.get());
        h.model->host_open = true;
        h.model->host_lan = c.lan;
        h.model->host_max_players = 9;
        run(h, 8, [&](int f) {
            if (!c.lan && f == 2) click(h, h.find(2, "Allow Spectators"));
            if (!c.lan && f == 3) h.release();
            click_at(h, f, 4, "Create Lobby");
        });
        EXPECT_NE(text(2, "Advertised IP Address"), nullptr) << c.name;
        if (c.lan) {
            EXPECT_NE(text(2, "(LAN / Direct IP rooms are 2-player)"), nullptr) << c.name;
            EXPECT_NE(text(2, "Host online for up to 4 players."), nullptr) << c.name;
        } else {
            EXPECT_NE(text(2, "up to 4, on top of the players"), nullptr) << c.name;
            EXPECT_TRUE(lobby.spectators) << c.name;
        }
        ASSERT_EQ(lobby.creates.size(), 1u) << c.name;
        const Created& made = lobby.creates[0];
        EXPECT_EQ(made.name, c.lobby_name[0] ? c.lobby_name : "Netplay Lobby") << c.name;
        EXPECT_EQ(made.endpoint, "127.0.0.1:" + port) << c.name;
        EXPECT_EQ(made.lan, c.lan ? 1 : 0) << c.name;
        EXPECT_EQ(made.players, c.lan ? 2 : 4) << c.name;
        if (!c.error) {
            EXPECT_FALSE(h.model->host_open) << c.name;
            EXPECT_EQ(h.model->lan_endpoint, "127.0.0.1:" + port) << c.name;
            EXPECT_EQ(h.model->room_max_players, c.lan ? 2 : 4) << c.name;
            continue;
        }
        char want[200];
        std::snprintf(want, sizeof want, c.error, port.c_str());
        EXPECT_TRUE(h.model->host_open) << c.name;
        EXPECT_NE(text(8, want), nullptr) << c.name << ": " << want;
    }
    // A disc that does not qualify: no room, the disc's own note.
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 700);
    prepare(h, 0, 2);
    lobby.creates.clear();
    lobby.max_online = 2;
    h.model->host_open = true;
    h.model->host_lan = false;
    std::strcpy(h.model->host_ip, "127.0.0.1");
    bool disabled = false;
    run(h, 3, [&](int f) {
        if (f == 2) disabled = item(h, 2, "Create Lobby")->disabled();
    });
    EXPECT_TRUE(disabled);
    EXPECT_NE(text(2, "(this game is 2-player)"), nullptr);
    EXPECT_TRUE(lobby.creates.empty());
}

TEST_F(NetplayViews, JoinDialogsAnswerEachResult) {
    const struct {
        const char* dialog;
        int rc;
        const char* status;  // null: joined
    } cases[] = {
        {"Join Lobby", -2, "Incorrect password."},
        {"Join Lobby", -3, "No LAN/Direct IP lobby at that address."},
        {"Join Lobby", -9, "Could not join lobby."},
        {"Join Lobby", 0, nullptr},
        {"Join Direct", -3,
         "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
         "firewall allows the game port."},
        {"Join Direct", -2, "Incorrect password."},
        {"Join Direct", -1, "Could not join (lobby full, already started, or game/version mismatch)."},
        {"Join Direct", 0, nullptr},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 900, 700);
        prepare(h, 0, 1);
        const bool direct = std::strcmp(c.dialog, "Join Direct") == 0;
        lobby.join_rc = c.rc;
        lobby.joined_id.clear();
        lobby.rooms = {room("Den", 1, 3, 5)};
        std::strcpy(lobby.rooms[0].id, "lan:10.0.0.5:7777");
        h.model->lobby_selected = 0;
        std::strcpy(h.model->join_password, "pw");
        std::strcpy(h.model->direct_host_ip, "10.0.0.8");
        std::strcpy(h.model->direct_port, "7790");
        (direct ? h.model->join_direct_open : h.model->join_open) = true;
        run(h, 8, [&](int f) { click_at(h, f, 2, direct ? "Join Direct" : "Join"); });
        if (direct) {
            // The help names the host's real choice, not a checkbox no screen has.
            bool names_entry = false;
            for (const Line& l : lines[1]) {
                EXPECT_EQ(l.text.find("Direct IP Only"), std::string::npos) << l.text;
                names_entry |= l.text.find("from LAN / Direct IP") != std::string::npos;
            }
            EXPECT_TRUE(names_entry);
        }
        EXPECT_EQ(lobby.joined_id, direct ? "lan:10.0.0.8:7790" : "lan:10.0.0.5:7777") << c.dialog << c.rc;
        EXPECT_EQ(lobby.joined_password, "pw");
        const bool open = direct ? h.model->join_direct_open : h.model->join_open;
        if (c.status) {
            EXPECT_TRUE(open) << c.dialog << c.rc;
            EXPECT_STREQ(h.model->netplay_status, c.status) << c.dialog << c.rc;
            EXPECT_NE(text(8, c.status), nullptr) << c.dialog << c.rc;
        } else {
            EXPECT_FALSE(open) << c.dialog << c.rc;
            EXPECT_TRUE(h.model->lan_room_active);
            EXPECT_STREQ(h.model->lan_endpoint, direct ? "10.0.0.8:7790" : "10.0.0.5:7777");
            if (!direct) {
                EXPECT_EQ(h.model->room_max_players, 3);
            }
        }
    }
}

TEST_F(NetplayViews, AutomatchQueuesAndMatchFound) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 700);
    prepare(h, 0, 2);
    DidezoLauncherCNetplayRuleset a{}, b{};
    put(a.id, sizeof a.id, "std"), put(a.name, sizeof a.name, "Standard"), put(a.release, sizeof a.release, "1.1");
    put(b.id, sizeof b.id, "fast");
    lobby.rulesets = {a, b};
    h.model->automatch_open = true;
    std::vector<float> size;
    run(h, 6, [&](int f) {
        if (f == 2) {
            const kxtest::ScreenItem* it = item(h, 2, "fast");  // no name: its id
            ASSERT_NE(it, nullptr);
            size = {it->x1 - it->x0, it->y1 - it->y0};
            click(h, it);
        } else if (f == 3) {
            h.release();
        }
    });
    EXPECT_EQ(size, (std::vector<float>{280, 34}));
    EXPECT_NE(text(2, "Release 1.1"), nullptr);
    EXPECT_EQ(lobby.queued, std::vector<std::string>{"fast"});
    EXPECT_FALSE(h.model->automatch_open);

    // An offer: opened once, counting down, answered, then closed when it ends.
    kxtest::LauncherScreenHarness o;
    KX_SCREEN_OR_SKIP(o, 900, 700);
    prepare(o, 0, 2);
    lobby.rulesets.clear();
    lobby.found = {};
    put(lobby.found.opponent, sizeof lobby.found.opponent, "Zed");
    lobby.found.latency_ms = -1;
    lobby.found.seconds_left = 6;
    lobby.am_state = 2;
    std::map<int, bool> open;
    run(o, 14, [&](int f) {
        open[f] = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
        if (f == 3) lobby.found.seconds_left = 5;
        click_at(o, f, 5, "Accept");
        if (f == 8) lobby.am_state = 3;
        if (f == 11) lobby.am_state = 0;
    });
    ASSERT_NE(text(2, "Auto-declines in 6s"), nullptr);
    ASSERT_NE(text(4, "Auto-declines in 5s"), nullptr);
    EXPECT_EQ(text(2, "Auto-declines in 6s")->colour, o.theme.text);
    EXPECT_EQ(text(4, "Auto-declines in 5s")->colour, o.theme.warn);
    EXPECT_NE(text(2, "Estimated latency: unknown"), nullptr);
    EXPECT_EQ(lobby.accepts, std::vector<int>{1});
    EXPECT_TRUE(open[8]);
    EXPECT_NE(text(10, "Waiting for Zed to accept..."), nullptr);
    EXPECT_FALSE(open[13]);
    EXPECT_FALSE(o.model->match_found_latched);

    // No queues at all.
    kxtest::LauncherScreenHarness q;
    KX_SCREEN_OR_SKIP(q, 900, 700);
    prepare(q, 0, 2);
    lobby.am_state = 0;
    q.model->automatch_open = true;
    run(q, 2);
    EXPECT_NE(text(2, "This server has no automatch queues."), nullptr);
}

TEST_F(NetplayViews, ModerationListAndReport) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 700);
    didezo_moderation_set("a1", "Ann", kModerationBlocked);
    didezo_moderation_set("a2", "Bo", kModerationIgnored);
    prepare(h, 0, 2);
    h.model->moderation_open = true;
    run(h, 6, [&](int f) { click_at(h, f, 2, "Remove"); });
    EXPECT_EQ(text(2, "Blocked")->colour, h.theme.warn);
    EXPECT_EQ(text(2, "Ignored")->colour, h.theme.text_muted);
    EXPECT_EQ(didezo_moderation_count(), 1);
    EXPECT_NE(text(6, "Bo"), nullptr);
    EXPECT_EQ(text(6, "Ann"), nullptr);
    h.model->moderation_open = false;

    const struct {
        const char* name;
        const char* message;
        int rc;
        bool sent, open;
    } cases[] = {
        {"no message id", "", 0, false, true},
        {"sent", "m7", 0, true, false},
        {"not sent", "m7", 1, true, true},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness r;
        KX_SCREEN_OR_SKIP(r, 900, 700);
        prepare(r, 0, 2);
        lobby.reports.clear();
        lobby.report_rc = c.rc;
        LauncherModel& m = *r.model;
        m.report_open = true;
        m.report_reason = 9;
        std::strcpy(m.report_message_id, c.message);
        std::strcpy(m.report_author, "Bo");
        std::strcpy(m.report_note, "rude");
        bool disabled = false;
        run(r, 6, [&](int f) {
            if (f == 2) disabled = item(r, 2, "Send Report")->disabled();
            click_at(r, f, 2, "Send Report");
        });
        EXPECT_EQ(disabled, !c.message[0]) << c.name;
        EXPECT_EQ(m.report_reason, 0) << c.name;
        EXPECT_EQ(m.report_open, c.open) << c.name;
        if (c.sent) EXPECT_EQ(lobby.reports, std::vector<std::string>{"m7|harassment|rude"}) << c.name;
        else EXPECT_TRUE(lobby.reports.empty()) << c.name;
        if (c.sent && c.rc == 0) {
            EXPECT_STREQ(m.netplay_status, "Report sent to the moderation queue.");
        }
        if (c.rc != 0) {
            EXPECT_STREQ(m.report_error, "Could not send the report. Are you still connected?");
        }
    }
}

}  // namespace launcher_netplay_screens_test
