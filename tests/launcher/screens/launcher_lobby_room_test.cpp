// The lobby room against a scripted room table: the per-frame snapshot, the
// seat drop rule, the host's PLAY settings, the room view and its dialogs in
// a real window, and the footers of the lobby browser and the room.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_lobby_dialogs.h"
#include "launcher/screens/launcher_lobby_room.h"
#include "launcher/screens/launcher_lobby_seats.h"
#include "launcher/screens/launcher_main_window.h"
#include "launcher/screens/launcher_netplay_footers.h"
#include "launcher/screens/launcher_screen_text.h"
#include "support/launcher_screen_harness.h"

namespace launcher_lobby_room_test {

// The room as the lobby reports it, and what it was asked.
struct Room {
    bool host = false, in_lobby = true;
    int max_slots = 4, allow_spectators = 0, max_spectators = 0, spectator_base = 0;
    int kind = -1;  // -1: no lobby_kind_get slot
    std::vector<DidezoLauncherCNetplayMember> members;
    std::vector<DidezoLauncherCNetplayLobbyMod> mods;
    std::vector<std::string> calls;
    int move_rc = 0, self_rc = 0, swap_rc = 0, can_spectate = 1;
    bool swap_pending = false;
    std::string swap_name;
    int swap_slot = -1;
    std::vector<int> swap_answers;
    int outgoing = 0;
    std::vector<std::pair<int, int>> memcard_offers;
    int start_rc = 0, mods_missing = 0, launch_pending = 0;
    std::vector<int> ready, delays, predictions, rollbacks;
    int external_asks = 0;
    int delay_get = 3, prediction_get = 40, rollback_get = 1;
};
Room* g = nullptr;

DidezoLauncherCNetplayCallbacks room_table() {
    DidezoLauncherCNetplayCallbacks t{};
    t.in_lobby = [](void*) { return int32_t(g->in_lobby); };
    t.is_host = [](void*) { return int32_t(g->host); };
    t.lobby_max_slots = [](void*) { return int32_t(g->max_slots); };
    t.lobby_allow_spectators = [](void*) { return int32_t(g->allow_spectators); };
    t.lobby_max_spectators = [](void*) { return int32_t(g->max_spectators); };
    t.spectator_slot = [](void*, int32_t row) { return int32_t(g->spectator_base + row); };
    t.member_count = [](void*) { return int32_t(g->members.size()); };
    t.member_get = [](void*, int32_t i, DidezoLauncherCNetplayMember* out) {
        if (i < 0 || size_t(i) >= g->members.size()) return 0;
        *out = g->members[size_t(i)];
        return 1;
    };
    t.move_member = [](void*, int32_t a, int32_t b) {
        g->calls.push_back("move " + std::to_string(a) + ">" + std::to_string(b));
        return int32_t(g->move_rc);
    };
    t.seat_move_self = [](void*, int32_t to) {
        g->calls.push_back("self " + std::to_string(to));
        return int32_t(g->self_rc);
    };
    t.seat_swap_request = [](void*, int32_t to) {
        g->calls.push_back("swap " + std::to_string(to));
        return int32_t(g->swap_rc);
    };
    t.host_can_spectate = [](void*) { return int32_t(g->can_spectate); };
    t.kick_member = [](void*, int32_t slot) { return g->calls.push_back("kick " + std::to_string(slot)), 0; };
    t.seat_swap_incoming = [](void*, char* name, size_t size, int32_t* slot) {
        std::snprintf(name, size, "%s", g->swap_name.c_str());
        *slot = g->swap_slot;
        return int32_t(g->swap_pending);
    };
    t.seat_swap_respond = [](void*, int32_t accept) {
        g->swap_answers.push_back(accept);
        g->swap_pending = false;
        return 0;
    };
    t.seat_swap_outgoing = [](void*) { return int32_t(g->outgoing); };
    t.seat_swap_clear = [](void*) { g->outgoing = 0; };
    t.memcard_offer_set = [](void*, int32_t has, int32_t share) {
        return g->memcard_offers.emplace_back(has, share), 0;
    };
    t.lobby_kind_get = [](void*) { return int32_t(g->kind); };
    t.lobby_mods_count = [](void*) { return int32_t(g->mods.size()); };
    t.lobby_mods_get = [](void*, int32_t i, DidezoLauncherCNetplayLobbyMod* out) {
        if (i < 0 || size_t(i) >= g->mods.size()) return 0;
        *out = g->mods[size_t(i)];
        return 1;
    };
    t.lobby_mods_missing = [](void*) { return int32_t(g->mods_missing); };
    t.rollback_set = [](void*, int32_t on) { return g->rollbacks.push_back(on), 0; };
    t.input_delay_set = [](void*, int32_t d) { return g->delays.push_back(d), 0; };
    t.input_prediction_set = [](void*, int32_t p) { return g->predictions.push_back(p), 0; };
    t.input_delay_get = [](void*) { return int32_t(g->delay_get); };
    t.input_prediction_get = [](void*) { return int32_t(g->prediction_get); };
    t.rollback_get = [](void*) { return int32_t(g->rollback_get); };
    t.set_ready = [](void*, int32_t r) { return g->ready.push_back(r), 0; };
    t.request_start = [](void*, const DidezoLauncherCSettings*) {
        g->calls.push_back("start");
        return int32_t(g->start_rc);
    };
    t.launch_pending = [](void*) { return int32_t(g->launch_pending); };
    t.leave = [](void*) {
        g->in_lobby = false;
        return g->calls.push_back("leave"), 0;
    };
    t.external_ip = [](void*, char* out, size_t size) {
        ++g->external_asks;
        std::snprintf(out, size, "203.0.113.9");
        return 0;
    };
    return t;
}

DidezoLauncherCNetplayMember member(int slot, const char* name, bool host = false, bool local = false,
                                    int latency = 30, bool spectator = false) {
    DidezoLauncherCNetplayMember r{};
    r.slot = slot;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.is_host = host, r.is_local = local, r.latency_ms = latency, r.is_spectator = spectator;
    r.ready = 1;
    return r;
}

// A mod provider whose features need the files listed here.
struct File {
    std::string package, feature, id, label;
    bool required, ready;
};
std::vector<File>* g_files = nullptr;

DidezoLauncherCModProvider file_provider() {
    DidezoLauncherCModProvider p{};
    p.feature_resource_count = [](void*, const char* pkg, const char* feature) {
        int n = 0;
        for (const File& f : *g_files) n += f.package == pkg && f.feature == feature;
        return int32_t(n);
    };
    p.feature_resource_get = [](void*, const char* pkg, const char* feature, int32_t i, DidezoLauncherCModResource* out) {
        for (const File& f : *g_files) {
            if (f.package != pkg || f.feature != feature || i-- != 0) continue;
            std::snprintf(out->id, sizeof out->id, "%s", f.id.c_str());
            std::snprintf(out->label, sizeof out->label, "%s", f.label.c_str());
            out->required = f.required, out->ready = f.ready;
            return int32_t(1);
        }
        return int32_t(0);
    };
    return p;
}

DidezoLauncherCNetplayLobbyMod room_mod(const char* id, const char* features, bool installed = true) {
    DidezoLauncherCNetplayLobbyMod m{};
    std::snprintf(m.id, sizeof m.id, "%s", id);
    std::snprintf(m.name, sizeof m.name, "Mod %s", id);
    std::snprintf(m.features, sizeof m.features, "%s", features);
    m.installed = installed;
    return m;
}

struct Line {
    std::string text;
    const float* colour;
    float x0, y0;
};
std::vector<Line>* g_lines = nullptr;
void on_line(const char* text, const float* colour, float x0, float y0, float, float) {
    if (g_lines) g_lines->push_back({text ? text : "", colour, x0, y0});
}

class LobbyRoom : public testing::Test {
protected:
    void SetUp() override {
        g = &room;
        g_files = &files;
        table = room_table();
        provider = file_provider();
        model.netplay_offered = true;
        model.netplay_callbacks = &table;
        model.profile = &kSystemProfilePsx;
        g_lines = &current_;
        rui_set_text_probe(on_line);
        lobby_seats_test_reset();
        lobby_dialogs_test_reset();
        g_room_settings_read = false;
        g_game_copy_prompt_dismissed = false;
    }
    void TearDown() override {
        rui_set_text_probe(nullptr);
        g_lines = nullptr;
        g = nullptr;
        g_files = nullptr;
        lobby_seats_test_reset();
        lobby_dialogs_test_reset();
    }
    LobbySnapshot snapshot() {
        LobbySnapshot s;
        np_lobby_snapshot(&model, &table, &s);
        return s;
    }
    // A room in view 7 of a harness model.
    void enter(kxtest::LauncherScreenHarness& h, bool host) {
        LauncherModel& m = *h.model;
        m.netplay_offered = true;
        m.netplay_callbacks = &table;
        m.view = 7;
        m.netplay_mode = 2;
        room.host = host;
    }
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
    static const kxtest::ScreenItem* item(kxtest::LauncherScreenHarness& h, int f, const std::string& label) {
        const kxtest::ScreenItem* found = nullptr;
        for (const kxtest::ScreenItem& it : h.items(f))
            if (it.label == label) found = &it;
        return found;
    }
    static void click(kxtest::LauncherScreenHarness& h, const kxtest::ScreenItem* it) {
        ASSERT_NE(it, nullptr);
        const float r = h.platform.framebuffer_scale;
        h.click(it->cx() * r, it->cy() * r);
    }

    Room room;
    std::vector<File> files;
    DidezoLauncherCNetplayCallbacks table{};
    DidezoLauncherCModProvider provider{};
    LauncherModel model{};
    std::map<int, std::vector<Line>> lines;

private:
    std::vector<Line> current_;
};

TEST_F(LobbyRoom, SnapshotSeatLimitSpectatorRowsAndLinking) {
    const struct {
        const char* name;
        int max_slots, room_max, allow, max_spec, base, kind;
        int seats, stored, capacity;
        bool linked;
    } cases[] = {
        {"lobby answer", 3, 0, 0, 0, 0, -1, 3, 3, 0, false},
        {"answer of 1 falls to the model", 1, 5, 0, 0, 0, -1, 5, 5, 0, false},
        {"no answer, no model value: default", 0, 0, 0, 0, 0, -1, 2, 0, 0, false},
        {"12 gives eight", 12, 0, 0, 0, 0, -1, 8, 12, 0, false},
        {"model 1 gives two", 0, 1, 0, 0, 0, -1, 2, 1, 0, false},
        {"spectators capped at 4", 4, 0, 1, 6, 8, -1, 4, 4, 4, false},
        {"spectator base 0: none", 4, 0, 1, 2, 0, -1, 4, 4, 0, false},
        {"three seats with the link kind", 3, 0, 0, 0, 0, 1, 3, 3, 0, false},
        {"four seats with the link kind", 4, 0, 0, 0, 0, 1, 4, 4, 0, true},
        {"four seats, other kind", 4, 0, 0, 0, 0, 0, 4, 4, 0, false},
    };
    for (const auto& c : cases) {
        room.max_slots = c.max_slots, room.allow_spectators = c.allow, room.max_spectators = c.max_spec;
        room.spectator_base = c.base, room.kind = c.kind;
        table.lobby_kind_get = c.kind < 0 ? nullptr : room_table().lobby_kind_get;
        model.room_max_players = c.room_max;
        const LobbySnapshot s = snapshot();
        EXPECT_EQ(s.max_seats, c.seats) << c.name;
        EXPECT_EQ(model.room_max_players, c.stored) << c.name;
        EXPECT_EQ(s.spectator_capacity, c.capacity) << c.name;
        EXPECT_EQ(s.linked_consoles, c.linked) << c.name;
    }
}

TEST_F(LobbyRoom, SnapshotPlacesMembersAndCountsWhoHoldsTheMatch) {
    model.mod_provider = &provider;
    files = {{"pk", "music", "r1", "Soundtrack CD", true, false}, {"pk", "music", "r2", "Notes", false, false},
             {"pk", "art", "r3", "Art disc", true, true}};
    room.max_slots = 3, room.allow_spectators = 1, room.max_spectators = 2, room.spectator_base = 8;
    DidezoLauncherCNetplayMember late = member(1, "Bo");
    late.ready = 0;
    DidezoLauncherCNetplayMember files_due = member(2, "Cy");
    files_due.content_report = 1, files_due.missing_files = 1;
    std::snprintf(files_due.missing_file_list, sizeof files_due.missing_file_list, "pk/music;bad;pk/none;;");
    DidezoLauncherCNetplayMember needs_mods = member(3, "Di");  // beyond the 3 seats: not counted
    needs_mods.ready = 0;
    DidezoLauncherCNetplayMember nameless = member(4, "");
    room.members = {member(0, "Ann", true, true),  late, files_due, needs_mods, nameless,
                    member(9, "Far"),              member(9, "Eve", false, false, 5, true),
                    member(12, "Gone", false, false, 5, true)};
    std::memset(room.members[0].name, 'x', sizeof room.members[0].name);  // not terminated by the lobby
    room.mods = {room_mod("pk", "music,art,")};
    const LobbySnapshot s = snapshot();
    EXPECT_EQ(s.seated_count, 3);
    EXPECT_EQ(std::strlen(s.seats[0].name), sizeof s.seats[0].name - 1);
    EXPECT_TRUE(s.seat_occupied[3]);
    EXPECT_FALSE(s.seat_occupied[4]);
    EXPECT_TRUE(s.spectator_occupied[1]);
    EXPECT_STREQ(s.spectators[1].name, "Eve");
    EXPECT_FALSE(s.spectator_occupied[0]);
    for (const auto& r : s.seats) EXPECT_STRNE(r.name, "Far");
    EXPECT_EQ(s.not_ready_count, 1);
    EXPECT_STREQ(s.not_ready_names, "Bo");
    EXPECT_EQ(s.files_missing_count, 1);
    EXPECT_STREQ(s.files_missing_text, "Cy (Soundtrack CD, none)");
    EXPECT_EQ(s.local_missing_count, 1);
    EXPECT_STREQ(s.local_missing_text, "Soundtrack CD");
    EXPECT_TRUE(s.local_cannot_launch);

    std::string labels;
    lobby_files_labels(&labels, &model, nullptr);
    EXPECT_EQ(labels, "");
    lobby_files_labels(&labels, &model, "pk/art;pk/music;pk/art");
    EXPECT_EQ(labels, "Art disc, Soundtrack CD");
    model.mod_provider = nullptr;
    lobby_files_labels(&labels, &model, "pk/art");
    EXPECT_EQ(labels, "art");
}

TEST_F(LobbyRoom, LocalMissingFilesKeepOneEntryPerLabel) {
    model.mod_provider = &provider;
    files = {{"a", "f1", "r1", "BIOS of Y", true, false},
             {"b", "f2", "r9", "BIOS of Y", true, false},
             {"b", "f2", "r2", "Track", true, false},
             {"b", "f3", "r3", "Done", true, true}};
    room.mods = {room_mod("a", "f1"), room_mod("b", "f2,f3"), room_mod("c", "")};
    std::vector<LobbyMissingFile> out;
    lobby_local_missing_files(&out, &model, &table);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].package_id, "a");
    EXPECT_EQ(out[0].package_name, "Mod a");
    EXPECT_STREQ(out[1].resource.id, "r2");
    table.lobby_mods_get = nullptr;
    lobby_local_missing_files(&out, &model, &table);
    EXPECT_TRUE(out.empty());
}

TEST_F(LobbyRoom, DropRuleOnEveryBranch) {
    DidezoLauncherCNetplayMember seats[8]{}, watchers[4]{};
    bool seat_on[8]{}, watch_on[4]{};
    const struct {
        const char* name;
        bool host;
        int local_slot;  // the local player's wire slot
        int source, target;
        bool move_slot;
        int can_spectate, rc;
        std::vector<std::string> calls;
        const char* status;
    } cases[] = {
        {"on itself", true, 0, 1, 1, true, 1, 0, {}, ""},
        {"host moves a guest", true, 0, 1, 3, true, 1, 0, {"move 1>3"}, ""},
        {"host move refused", true, 0, 1, 3, true, 1, 1, {"move 1>3"}, "Could not move Bo to P4."},
        {"host moves itself to an empty seat", true, 0, 0, 3, true, 1, 0, {"self 3"}, ""},
        {"host into the spectators, allowed", true, 0, 0, 10, true, 1, 0, {"move 0>10"}, ""},
        {"host into the spectators, refused", true, 0, 0, 10, true, 0, 0, {},
         "This room cannot run the match with the host in the spectator table."},
        {"host without move, into the spectators", true, 0, 0, 10, false, 1, 0, {"self 10"}, ""},
        {"host without move, guest row", true, 0, 1, 3, false, 1, 0, {}, ""},
        {"guest to an empty seat", false, 1, 1, 3, true, 1, 0, {"self 3"}, ""},
        {"guest seat refused", false, 1, 1, 3, true, 1, 1, {"self 3"},
         "Could not move to P4 (seat refused by the host)."},
        {"guest onto a taken seat", false, 1, 1, 2, true, 1, 0, {"swap 2"}, ""},
        {"guest swap refused", false, 1, 1, 2, true, 1, 1, {"swap 2"}, "Could not ask Cy to swap seats."},
        {"spectator onto the host's seat", false, 11, 11, 0, true, 1, 0, {"swap 0"}, ""},
        {"spectator onto the host's seat, host must stay", false, 11, 11, 0, true, 0, 0, {},
         "This room cannot run the match with the host in the spectator table."},
        {"guest drags somebody else", false, 1, 2, 3, true, 1, 0, {}, ""},
        {"unknown source", true, 0, 7, 3, true, 1, 0, {}, ""},
    };
    for (const auto& c : cases) {
        for (auto& r : seats) r = DidezoLauncherCNetplayMember{};
        for (auto& r : watchers) r = DidezoLauncherCNetplayMember{};
        seats[0] = member(0, "Ann", true), seats[1] = member(1, "Bo"), seats[2] = member(2, "Cy");
        watchers[1] = member(11, "Eve", false, false, 5, true);
        std::fill(std::begin(seat_on), std::end(seat_on), false);
        seat_on[0] = seat_on[1] = seat_on[2] = true;
        watch_on[1] = true;
        (c.local_slot >= 10 ? watchers[c.local_slot - 10] : seats[c.local_slot]).is_local = 1;
        const LobbySeatTable tables[2] = {{seats, seat_on, 4, 0, false, "P"}, {watchers, watch_on, 2, 10, true, "S"}};
        room.calls.clear();
        room.can_spectate = c.can_spectate;
        room.move_rc = room.self_rc = room.swap_rc = c.rc;
        table = room_table();
        if (!c.move_slot) table.move_member = nullptr;
        model.netplay_status[0] = '\0';
        const LobbySeatView view{tables, 2, &table, &model, nullptr, c.host, 16};
        lobby_seat_drop(view, c.source, c.target);
        EXPECT_EQ(room.calls, c.calls) << c.name;
        EXPECT_STREQ(model.netplay_status, c.status) << c.name;
    }
    // Without a swap slot a taken seat stays taken.
    table.seat_swap_request = nullptr;
    seats[1].is_local = 1;
    const LobbySeatTable tables[1] = {{seats, seat_on, 4, 0, false, "P"}};
    lobby_seat_drop(LobbySeatView{tables, 1, &table, &model, nullptr, false, 16}, 1, 2);
    EXPECT_STREQ(model.netplay_status, "P3 is taken.");
}

TEST_F(LobbyRoom, AutoDelayAndPredictionFromLatency) {
    const struct {
        int latency;
        bool rollback;
        int delay;
    } delays[] = {{0, true, 4},   {49, true, 4},  {50, true, 5},   {79, true, 5},  {80, true, 7},  {120, true, 8},
                  {199, true, 9}, {200, true, 10}, {900, true, 10}, {0, false, 4}, {33, false, 4}, {34, false, 5},
                  {100, false, 7}, {600, false, 20}, {5000, false, 20}};
    for (const auto& c : delays)
        EXPECT_EQ(lobby_auto_input_delay(c.latency, c.rollback), c.delay) << c.latency << " " << c.rollback;
    const int predictions[][2] = {{1, 6}, {2, 6}, {4, 8}, {12, 16}, {14, 16}};
    for (const auto& p : predictions) EXPECT_EQ(lobby_auto_prediction(p[0]), p[1]) << p[0];
    EXPECT_EQ(lobby_clamp_input_delay(1), 2);
    EXPECT_EQ(lobby_clamp_input_delay(25), 20);
    EXPECT_EQ(lobby_clamp_prediction(40), 16);
    char address[64], port[16];
    lobby_split_endpoint("192.168.1.4", address, sizeof address, port, sizeof port);
    EXPECT_STREQ(address, "192.168.1.4");
    EXPECT_STREQ(port, "7777");
    lobby_split_endpoint("10.0.0.2:7780", address, sizeof address, port, sizeof port);
    EXPECT_STREQ(address, "10.0.0.2");
    EXPECT_STREQ(port, "7780");
}

TEST_F(LobbyRoom, HostPlaySettlesTheMatchAndAsksToStart) {
    const struct {
        const char* name;
        bool rollback, delay_manual, prediction_manual;
        int manual_delay;
        std::vector<int> latencies;  // of the other members
        int mods_missing, start_rc;
        std::vector<int> delays, predictions;
        int ready;
        const char* status;
    } cases[] = {
        {"rollback, 120 ms", true, false, false, 0, {40, 120}, 0, 0, {8}, {12}, 1, "Starting match\xE2\x80\xA6"},
        {"unmeasured peer", false, false, false, 0, {-1}, 0, 0, {4}, {}, 1, "Starting match\xE2\x80\xA6"},
        {"manual delay 1", true, true, false, 1, {300}, 0, 0, {}, {6}, 1, "Starting match\xE2\x80\xA6"},
        {"manual delay 14", true, true, false, 14, {300}, 0, 0, {}, {16}, 1, "Starting match\xE2\x80\xA6"},
        {"manual prediction", true, false, true, 0, {10}, 0, 0, {4}, {}, 1, "Starting match\xE2\x80\xA6"},
        {"mods missing, refused", false, false, false, 0, {10}, 1, 3, {4}, {}, 0,
         "Could not start lobby (need at least two players, or server rejected start)."},
    };
    for (const auto& c : cases) {
        room = Room{};
        room.members = {member(0, "Ann", true, true, 900)};
        for (size_t i = 0; i < c.latencies.size(); ++i)
            room.members.push_back(member(int(i) + 1, "Guest", false, false, c.latencies[i]));
        room.mods_missing = c.mods_missing, room.start_rc = c.start_rc;
        model.room_rollback = c.rollback, model.room_delay_manual = c.delay_manual;
        model.room_prediction_manual = c.prediction_manual, model.room_input_delay = c.manual_delay;
        lobby_host_play(&model);
        EXPECT_EQ(room.rollbacks, std::vector<int>{c.rollback ? 1 : 0}) << c.name;
        EXPECT_EQ(room.delays, c.delays) << c.name;
        EXPECT_EQ(room.predictions, c.predictions) << c.name;
        EXPECT_EQ(room.ready, std::vector<int>{c.ready}) << c.name;
        EXPECT_STREQ(model.netplay_status, c.status) << c.name;
    }
    table.request_start = nullptr;
    lobby_host_play(&model);
    EXPECT_STREQ(model.netplay_status, "Could not start lobby (need at least two players, or server rejected start).");
}

TEST_F(LobbyRoom, MalformedNamesDrawAsReplacementCharacters) {
    char out[64];
    lobby_clean_text("A\xFF" "b\xC3", out, sizeof out);
    EXPECT_STREQ(out, "A\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    lobby_clean_text("\xE2\x9A\xA1ok", out, 4);  // whole characters only
    EXPECT_STREQ(out, "\xE2\x9A\xA1");
    lobby_clean_text(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
}

// Its time per frame is bench_launcher's BM_LobbyRoomSnapshotFullRoom.
TEST_F(LobbyRoom, FullRoomSnapshotHoldsEverySeatSpectatorAndMissingFile) {
    model.mod_provider = &provider;
    room.max_slots = 8, room.allow_spectators = 1, room.max_spectators = 4, room.spectator_base = 8;
    for (int i = 0; i < 8; ++i) room.members.push_back(member(i, ("P" + std::to_string(i)).c_str(), i == 0, i == 0));
    for (int i = 0; i < 4; ++i) room.members.push_back(member(8 + i, "W", false, false, 5, true));
    for (int k = 0; k < 10; ++k) {
        const std::string id = "pkg" + std::to_string(k);
        room.mods.push_back(room_mod(id.c_str(), "feat"));
        for (int r = 0; r < 3; ++r)
            files.push_back({id, "feat", "r" + std::to_string(r), id + " file " + std::to_string(r), true, r == 0});
    }
    // Taken twice into one record, as every frame does: the second starts
    // afresh rather than adding to the first.
    LobbySnapshot s;
    for (int f = 0; f < 2; ++f) np_lobby_snapshot(&model, &table, &s);
    EXPECT_EQ(s.max_seats, 8);
    EXPECT_EQ(s.seated_count, 8);
    EXPECT_EQ(s.spectator_capacity, 4);
    for (int row = 0; row < kLobbySpectatorRows; ++row) EXPECT_TRUE(s.spectator_occupied[row]) << row;
    EXPECT_EQ(s.local_missing_count, 20);
    EXPECT_EQ(std::string(s.local_missing_text).rfind("pkg0 file 1, pkg0 file 2, pkg1 file 1", 0), 0u)
        << s.local_missing_text;
}

TEST_F(LobbyRoom, RoomViewRowsLayoutAndNotes) {
    const struct {
        int width;
        bool wide;
    } cases[] = {{1000, true}, {900, false}};
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, c.width, 800);
        enter(h, true);
        h.make_launchable();
        room = Room{};
        room.host = true;
        room.allow_spectators = 1, room.max_spectators = 2, room.spectator_base = 8;
        DidezoLauncherCNetplayMember bo = member(1, "Bo\xFF", false, false, 42);
        bo.memcard_offer = bo.has_card = bo.shares_card = 1;
        DidezoLauncherCNetplayMember cy = member(2, "Cy", false, false, -1);
        cy.ready = 0;
        room.members = {member(0, "Ann", true, true, 7), bo, cy};
        room.members[0].bios_offer = 1, room.members[0].can_scph1001 = 1;
        float padding = 0;
        bool kick_glyph = false;
        h.each_ui = [&](int) {
            padding = ImGui::GetStyle().WindowPadding.x;
            unsigned c = 0;
            ImTextCharFromUtf8(&c, kLobbyKickGlyph, nullptr);
            kick_glyph = ImGui::GetFont()->IsGlyphInFont(ImWchar(c));
        };
        run(h, 3);
        EXPECT_TRUE(kick_glyph) << "the kick buttons' mark is in the launcher's font";
        for (const char* t : {"PLAYERS", "  3 / 4 seated", "P1", "P4", "S1", "Open slot", "Open seat", "Host",
                              "Connected", "Not ready", "42 ms", "Bo\xEF\xBF\xBD", "Players", "Spectators", "CHAT",
                              "This build does not have lobby chat.",
                              "P2 (Bo\xEF\xBF\xBD) brings their memory card \xE2\x80\x94 it is slot 2 for everyone "
                              "this match.",
                              "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\nNote: "
                              "Save states are not cross compatible between retail BIOS and OpenBIOS sessions",
                              "Drag a row to move a player; drag between the tables to move somebody in or out of "
                              "play."})
            EXPECT_NE(text(2, t), nullptr) << c.width << " " << t;
        EXPECT_EQ(text(2, "7 ms"), nullptr);  // the local row shows a dash
        EXPECT_EQ(text(2, "Not ready")->colour, h.theme.warn);
        // The side column: beside the seats 380 wide, or below them.
        const Line* players = text(2, "PLAYERS");
        const Line* chat = text(2, "CHAT");
        const Line* note = text(2, "Drag a row to move a player; drag between the tables to move somebody in or out "
                                   "of play.");
        ASSERT_TRUE(players && chat && note);
        const float avail = float(c.width) - 2 * padding;
        if (c.wide) {
            EXPECT_NEAR(chat->x0 - players->x0, avail - 380, 1) << c.width;
            EXPECT_LT(chat->y0, note->y0) << c.width;
        } else {
            EXPECT_FLOAT_EQ(chat->x0, players->x0) << c.width;
            EXPECT_GT(chat->y0, note->y0 + 12) << c.width;
        }
        std::map<std::string, int> kicks;
        for (const kxtest::ScreenItem& it : h.items(2))
            if (it.label.rfind("##kick", 0) == 0) ++kicks[it.tooltip];
        EXPECT_EQ(kicks["Cannot kick the host"], 1);
        EXPECT_EQ(kicks["Kick player"], 2);
        EXPECT_EQ(kicks["Open slot"], 1);
        EXPECT_EQ(kicks["Open seat"], 2);
        const kxtest::ScreenItem* badge = item(h, 2, "##p2_memcard");
        ASSERT_NE(badge, nullptr);
        EXPECT_NE(badge->tooltip.find("P2's memory card is in"), std::string::npos);
        ASSERT_FALSE(room.memcard_offers.empty());
        EXPECT_EQ(room.memcard_offers.back().second, -1);
    }
}

// Every seat with a retail BIOS: the line names no image, since the offers
// do not say which one each player has.
TEST_F(LobbyRoom, BiosLineForAllRetailSeatsNamesNoImage) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1000, 800);
    enter(h, true);
    room = Room{};
    room.host = true;
    room.members = {member(0, "Ann", true, true, 7), member(1, "Bo", false, false, 20)};
    for (DidezoLauncherCNetplayMember& r : room.members) r.bios_offer = r.can_scph1001 = 1;
    run(h, 3);
    EXPECT_NE(text(2, "All users have a proprietary BIOS; the session uses the image they share.\nNote: Save "
                      "states are not cross compatible between retail BIOS and OpenBIOS sessions"),
              nullptr);
}

TEST_F(LobbyRoom, GuestSeesSwapOutcomeDeclinesAndLeaving) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1000, 800);
    enter(h, false);
    h.make_launchable();
    room.members = {member(0, "Ann", true), member(1, "Me", false, true)};
    room.outgoing = -1;
    room.swap_pending = true, room.swap_name = "Ann", room.swap_slot = 0;
    bool clicked = false;
    h.model->netplay_mode = 1;
    run(h, 9, [&](int f) {
        if (f == 2) {
            EXPECT_NE(text(2, "That player kept their seat."), nullptr);
            EXPECT_NE(text(2, "Ann wants to swap seats with you."), nullptr);
            EXPECT_NE(text(2, "They are in P1; you would move there."), nullptr);
            click(h, item(h, 2, "Keep my seat"));
            clicked = true;
        } else if (f == 3) {
            h.release();  // the button answers on release, in frame 4
        } else if (f == 4) {
            room.swap_pending = true;  // asked again at once
        } else if (f == 7) {
            room.in_lobby = false;
        }
    });
    ASSERT_TRUE(clicked);
    EXPECT_EQ(room.swap_answers, (std::vector<int>{0, 0}));
    EXPECT_NE(text(6, "Declining seat requests for another 30 s."), nullptr);
    EXPECT_EQ(text(6, "Ann wants to swap seats with you."), nullptr);
    EXPECT_NE(text(4, "Waiting for the host to start\xE2\x80\xA6"), nullptr);
    // The lobby says the room is gone: the main window returns to the browser.
    EXPECT_EQ(h.model->view, 3);
}

TEST_F(LobbyRoom, LanRoomSettingsAskThePublicAddressOnce) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1000, 800);
    enter(h, true);
    h.make_launchable();
    h.model->lan_room_active = true;
    std::strcpy(h.model->lan_endpoint, "192.168.1.4");
    h.model->room_settings_open = true;
    room.members = {member(0, "Ann", true, true), member(1, "Bo")};
    room.prediction_get = 40, room.delay_get = 1;
    run(h, 4);
    EXPECT_EQ(room.external_asks, 1);
    EXPECT_STREQ(h.model->public_ip, "203.0.113.9");
    EXPECT_EQ(h.model->room_input_delay, 2);
    EXPECT_EQ(h.model->room_prediction, 16);
    EXPECT_TRUE(g_room_settings_read);
    for (const char* t : {"ROOM", "LAN IP Address", "Port", "Public IP Address", "MATCH SETTINGS", "Manual Input Delay",
                          "Manual Input Prediction"})
        EXPECT_NE(text(3, t), nullptr) << t;
    EXPECT_NE(item(h, 3, "##lobby_port"), nullptr);
    // The host's pull happens once per opening: a later change is not read back.
    EXPECT_EQ(text(3, " (set by the host)"), nullptr);
}

TEST_F(LobbyRoom, RoomFooterForHostAndGuests) {
    const struct {
        const char* name;
        bool host, launchable;
        int members;
        bool not_ready;
        const char* control;
        bool enabled;
        const char* tip;
    } cases[] = {
        {"host alone", true, true, 1, false, "##lobby_play", false, "Waiting for another player to join"},
        {"host without a copy", true, false, 2, false, "##lobby_play", false, "Select your copy of the game first"},
        {"host, guest not ready", true, true, 2, true, "##lobby_play", false,
         "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
        {"host ready", true, true, 2, false, "##lobby_play", true, ""},
        {"guest without a copy", false, false, 2, false, "##lobby_select_rom", true,
         "The match cannot start until you select your copy of the game."},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 1000, 800);
        enter(h, c.host);
        if (c.launchable) h.make_launchable();
        g_game_copy_prompt_dismissed = true;  // keep "Game ROM needed" out of the way
        room.members = {member(0, "Ann", true, c.host)};
        if (c.members > 1) room.members.push_back(member(1, "Bo", false, !c.host));
        room.members.back().ready = c.not_ready ? 0 : 1;
        room.calls.clear();
        run(h, 4, [&](int f) {
            if (f == 2 && c.enabled && c.host) click(h, item(h, 2, c.control));
            if (f == 3) h.release();
        });
        const kxtest::ScreenItem* it = item(h, 2, c.control);
        ASSERT_NE(it, nullptr) << c.name;
        EXPECT_EQ(!it->disabled(), c.enabled) << c.name;
        EXPECT_EQ(it->tooltip, c.tip) << c.name;
        EXPECT_NE(item(h, 2, c.host ? "Settings" : "Room Info"), nullptr) << c.name;
        if (c.enabled && c.host) {
            EXPECT_EQ(room.calls, std::vector<std::string>{"start"}) << c.name;
        }
    }
}

TEST_F(LobbyRoom, LeaveLobbyClearsTheRoomState) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1000, 800);
    enter(h, false);
    h.make_launchable();
    room.members = {member(0, "Ann", true), member(1, "Me", false, true)};
    h.model->room_max_players = 4;
    h.model->list_requested = true;
    h.model->netplay_mode = 1;
    g_game_copy_prompt_dismissed = true;
    run(h, 4, [&](int f) {
        if (f == 2) click(h, item(h, 2, "Leave Lobby"));
        if (f == 3) h.release();
    });
    EXPECT_EQ(room.calls, std::vector<std::string>{"leave"});
    EXPECT_EQ(h.model->view, 3);
    EXPECT_EQ(h.model->room_max_players, 0);
    EXPECT_FALSE(h.model->room_settings_open || h.model->room_mods_open || h.model->lan_room_active);
    EXPECT_FALSE(g_game_copy_prompt_dismissed);
}

TEST_F(LobbyRoom, ModFilesNeededReopensOnlyWhenTheSetGrows) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1000, 800);
    enter(h, false);
    h.make_launchable();
    h.model->mod_provider = &provider;
    files = {{"pk", "f", "r1", "Disc A", true, false}, {"pk", "f", "r2", "Disc B", true, false},
             {"pk", "f", "r3", "Disc C", true, true}};
    room.members = {member(0, "Ann", true), member(1, "Me", false, true)};
    room.mods = {room_mod("pk", "f")};
    const std::string intro =
        "The host enabled mods that use files from your own copy of other games. Select them so the match can start.";
    run(h, 10, [&](int f) {
        if (f == 2) click(h, item(h, 2, "Later"));
        if (f == 3) h.release();
        if (f == 5) files[0].ready = true;   // one provided: the set shrinks
        if (f == 7) files[2].ready = false;  // a new one: the set grows
    });
    EXPECT_NE(text(2, intro), nullptr);
    EXPECT_NE(text(2, "Disc B"), nullptr);
    EXPECT_EQ(text(5, intro), nullptr);
    EXPECT_EQ(text(7, intro), nullptr);
    EXPECT_NE(text(9, intro), nullptr);
    EXPECT_NE(text(9, "Disc C"), nullptr);
    EXPECT_EQ(text(9, "Disc A"), nullptr);
}

TEST_F(LobbyRoom, BrowserFooterCollapsesBelow708) {
    const struct {
        float width;
        int mode;
        bool row;
        const char* right;
    } cases[] = {{708, 2, true, "##np_automatch"}, {708, 1, true, "Join Direct"}, {707, 2, false, nullptr}};
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 1000, 600);
        h.model->netplay_offered = true;
        h.model->netplay_callbacks = &table;
        h.model->netplay_mode = c.mode;
        h.each_ui = [&](int) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 200));
            ImGui::Begin("footer_probe");
            const ImVec2 p = ImGui::GetCursorScreenPos();
            draw_lobby_browser_footer(h.model.get(), &h.theme, p.x, p.y, c.width);
            ImGui::End();
        };
        run(h, 2);
        const kxtest::ScreenItem* host = item(h, 2, "##np_host");
        EXPECT_EQ(host != nullptr, c.row) << c.width;
        EXPECT_EQ(item(h, 2, "Actions##np_footer") != nullptr, !c.row) << c.width;
        if (!c.row) continue;
        ASSERT_NE(host, nullptr);
        EXPECT_FLOAT_EQ(host->x1 - host->x0, 190);
        const kxtest::ScreenItem* right = item(h, 2, c.right);
        ASSERT_NE(right, nullptr) << c.right;
        EXPECT_FLOAT_EQ(right->x1 - host->x0, c.width) << c.right;
        if (c.mode == 2) {
            EXPECT_EQ(right->tooltip, "This build has no automatch support yet");
        }
    }
}

}  // namespace launcher_lobby_room_test
