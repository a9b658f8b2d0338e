// The waiting room's network machinery on a recording fake transport and a
// test clock: which steps the pump takes in each room state, the host
// endpoint advertisement, LAN beacons, TURN credentials, round-trip probes,
// the ICE round-trip probe, signals and the ICE hand-over; and two clients
// exchanging signals through the stand-in lobby server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "net/lobby/lobby_test_util.h"
#include "net/lobby/lobby_transport.h"

namespace lobby_waiting_room_test {

using lobby_test_util::server_says;

struct Fake {
    std::vector<std::string> calls;
    char objects[64] = {};
    int next_object = 0;
    rnet_host_relay_params relay{};
    std::string relay_target;
    int relay_updates = 0;
    rnet_host_ice_params hub{};
    std::vector<std::pair<std::string, int>> hub_peers;
    int hub_updates = 0;
    bool hub_exists = true;
    std::map<std::string, int> completed;  // player id -> agent number
    std::vector<int> destroyed_agents;
    bool ice_open_ok = true;
    RNetIceConfig ice_cfg{};
    std::string ice_turn_host;
    int ice_opens = 0;
    int ice_ms = -1;
    std::string ice_path = "pending";
    std::vector<std::pair<int, std::string>> ice_pushed;
    rnet_rtt_probe* list_probe = nullptr;
    rnet_rtt_probe* member_probe = nullptr;
    std::string member_bind = "?";
    std::vector<std::string> rtt_peers;
    int pings = 0;
    int member_pings = 0;
    uint64_t next_token = 1;
    std::deque<std::pair<int, uint64_t>> list_replies;
    std::deque<int> member_replies;
    std::vector<std::string> beacon_sets;
    int beacon_ticks = 0;
    int beacon_listen_news = 0;
    std::map<std::string, std::string> beacons;
    std::vector<std::string> stun_calls;
    std::deque<std::pair<int, std::string>> stun_results;
    std::vector<std::string> addresses;
};

Fake* g_fake = nullptr;

template <typename T>
T* object() {
    return reinterpret_cast<T*>(&g_fake->objects[g_fake->next_object++ % 64]);
}

rnet_ice_agent* agent(int n) { return reinterpret_cast<rnet_ice_agent*>(&g_fake->objects[32 + n]); }
int agent_number(rnet_ice_agent* a) { return int(reinterpret_cast<char*>(a) - &g_fake->objects[32]); }

PsxLobbyTransport fake_transport() {
    PsxLobbyTransport t = psx_lobby_real_transport();
    t.host_relay_create = [] { return object<rnet_host_relay>(); };
    t.host_relay_update = [](rnet_host_relay*, const rnet_host_relay_params* p) {
        g_fake->relay = *p;
        g_fake->relay_target = p->probe_target ? p->probe_target : "";
        g_fake->relay_updates++;
    };
    t.host_relay_status = [](const rnet_host_relay*, rnet_host_relay_report* out) {
        *out = rnet_host_relay_report{};
        out->mode = g_fake->relay.enabled ? (g_fake->relay.hosting ? 1 : 2) : 0;
    };
    t.host_relay_release_port = [](rnet_host_relay*) { g_fake->calls.push_back("relay_release"); };
    t.host_relay_leave = [](rnet_host_relay*) { g_fake->calls.push_back("relay_leave"); };
    t.host_relay_destroy = [](rnet_host_relay** r) { *r = nullptr; };
    t.host_ice_create = []() -> rnet_host_ice* { return g_fake->hub_exists ? object<rnet_host_ice>() : nullptr; };
    t.host_ice_update = [](rnet_host_ice*, const rnet_host_ice_params* p) {
        g_fake->hub = *p;
        g_fake->hub_peers.clear();
        for (int i = 0; i < p->peer_count; i++) g_fake->hub_peers.emplace_back(p->peers[i].player_id, p->peers[i].slot);
        g_fake->hub.peers = nullptr;
        g_fake->hub_updates++;
    };
    t.host_ice_destroy = [](rnet_host_ice** hub) { *hub = nullptr; };
    t.host_ice_destroy_agent = [](rnet_ice_agent* a) { g_fake->destroyed_agents.push_back(agent_number(a)); };
    t.host_ice_push_signal = [](rnet_host_ice*, const char*, int, int, int, const char*) { return 0; };
    t.host_ice_take_completed = [](rnet_host_ice*, const char* id) -> rnet_ice_agent* {
        auto it = g_fake->completed.find(id);
        return it == g_fake->completed.end() ? nullptr : agent(it->second);
    };
    t.ice_rtt_open = [](rnet_ice_rtt** out, const RNetIceConfig* cfg, rnet_ice_rtt_emit_fn, void*) {
        g_fake->ice_opens++;
        g_fake->ice_cfg = *cfg;
        g_fake->ice_turn_host = cfg->turn_host ? cfg->turn_host : "";
        *out = g_fake->ice_open_ok ? object<rnet_ice_rtt>() : nullptr;
        return g_fake->ice_open_ok ? 0 : -1;
    };
    t.ice_rtt_close = [](rnet_ice_rtt** p) {
        g_fake->calls.push_back("ice_close");
        *p = nullptr;
    };
    t.ice_rtt_push_signal = [](rnet_ice_rtt*, const rnet_ice_signal* s) {
        g_fake->ice_pushed.emplace_back(s->kind, s->text);
        return 0;
    };
    t.ice_rtt_pump = [](rnet_ice_rtt*) {};
    t.ice_rtt_state = [](const rnet_ice_rtt*) { return 2; };
    t.ice_rtt_ms = [](const rnet_ice_rtt*) { return g_fake->ice_ms; };
    t.ice_rtt_selected_path = [](const rnet_ice_rtt*, char* buf, std::size_t size) {
        std::snprintf(buf, size, "%s", g_fake->ice_path.c_str());
    };
    t.rtt_open = [](rnet_rtt_probe** out, const char* bind) {
        *out = object<rnet_rtt_probe>();
        if (bind || g_fake->member_bind == "?") g_fake->member_bind = bind ? bind : "";
        return 0;
    };
    t.rtt_close = [](rnet_rtt_probe** p) {
        if (*p == g_fake->list_probe) g_fake->calls.push_back("list_close");
        if (*p == g_fake->member_probe) g_fake->calls.push_back("member_close");
        *p = nullptr;
    };
    t.rtt_set_peer = [](rnet_rtt_probe* p, const char* peer) {
        g_fake->rtt_peers.push_back(peer);
        if (!g_fake->member_probe && p != g_fake->list_probe) g_fake->member_probe = p;
        return 0;
    };
    t.rtt_peer_known = [](const rnet_rtt_probe*) { return 1; };
    t.rtt_ping_ts = [](rnet_rtt_probe* p, uint64_t* token) {
        g_fake->list_probe = p;
        g_fake->pings++;
        *token = g_fake->next_token++;
        return 0;
    };
    t.rtt_ping = [](rnet_rtt_probe*) {
        g_fake->member_pings++;
        return 0;
    };
    t.rtt_pump_ex = [](rnet_rtt_probe*, int* ms, uint64_t* token) {
        if (g_fake->list_replies.empty()) return 0;
        *ms = g_fake->list_replies.front().first;
        *token = g_fake->list_replies.front().second;
        g_fake->list_replies.pop_front();
        return 1;
    };
    t.rtt_pump = [](rnet_rtt_probe* p, int* ms) {
        g_fake->member_probe = p;
        if (g_fake->member_replies.empty()) return 0;
        *ms = g_fake->member_replies.front();
        g_fake->member_replies.pop_front();
        return 1;
    };
    t.beacon_publish_open = [](rnet_lan_beacon** out, uint16_t) {
        *out = object<rnet_lan_beacon>();
        return 0;
    };
    t.beacon_publish_set = [](rnet_lan_beacon*, const char* id, const char* endpoint, const char* game) {
        g_fake->beacon_sets.push_back(std::string(id) + " " + endpoint + " " + game);
        return 0;
    };
    t.beacon_publish_tick = [](rnet_lan_beacon*) {
        g_fake->beacon_ticks++;
        return 0;
    };
    t.beacon_listen_open = [](rnet_lan_beacon** out, uint16_t) {
        *out = object<rnet_lan_beacon>();
        return 0;
    };
    t.beacon_listen_pump = [](rnet_lan_beacon*) {
        const int n = g_fake->beacon_listen_news;
        g_fake->beacon_listen_news = 0;
        return n;
    };
    t.beacon_lookup = [](const rnet_lan_beacon*, const char* id, char* out, std::size_t size) {
        auto it = g_fake->beacons.find(id);
        std::snprintf(out, size, "%s", it == g_fake->beacons.end() ? "" : it->second.c_str());
        return it == g_fake->beacons.end() ? 0 : 1;
    };
    t.beacon_close = [](rnet_lan_beacon** b) {
        g_fake->calls.push_back("beacon_close");
        *b = nullptr;
    };
    t.stun_endpoint_discover = [](const rnet_external_ipv4_config* cfg, const char* bind, char* out,
                                  std::size_t size) {
        g_fake->stun_calls.push_back(std::string(cfg->server_host ? cfg->server_host : "") + ":" +
                                     std::to_string(cfg->server_port) + " " + bind);
        if (g_fake->stun_results.empty()) {
            out[0] = 0;
            return -4;
        }
        auto r = g_fake->stun_results.front();
        g_fake->stun_results.pop_front();
        std::snprintf(out, size, "%s", r.first == 0 ? r.second.c_str() : "");
        return r.first;
    };
    t.ipv4_enumerate = [](rnet_ipv4_candidate* out, std::size_t cap) {
        std::size_t n = 0;
        for (; n < g_fake->addresses.size() && n < cap; n++) {
            out[n] = rnet_ipv4_candidate{};
            std::snprintf(out[n].address, sizeof out[n].address, "%s", g_fake->addresses[n].c_str());
        }
        return int(g_fake->addresses.size());
    };
    return t;
}

uint64_t g_now_ms = 0;
uint64_t test_clock(void*) { return g_now_ms * 1000000ull; }

const char* kRelayCaps = ",\"match_caps\":{\"v\":1,\"relay\":\"host\"}";
const char* kHubCaps = ",\"match_caps\":{\"v\":1,\"relay\":\"host\",\"relay_via\":\"ice\"}";
const char* kTurnOk =
    "{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"stun.example\",\"stun_port\":3479,"
    "\"turn_host\":\"turn.example\",\"turn_port\":3480,\"username\":\"u1\",\"password\":\"pw\",\"ttl_secs\":600}";

class WaitingRoom : public ::testing::Test {
protected:
    void SetUp() override {
        lobby_test_util::reset_client();
        fake_ = Fake{};
        g_fake = &fake_;
        const PsxLobbyTransport t = fake_transport();
        psx_lobby_test_set_transport(&t);
        g_now_ms = 1000000;
        base_host_clock_set_source(test_clock, nullptr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        g_lc.connected = 1;
        g_lc.sock = pair_[0];
        server_says("{\"op\":\"welcome\",\"player_id\":\"me\"}");
        sent();
    }
    void TearDown() override {
        lobby_test_util::reset_client();
        psx_lobby_test_set_transport(nullptr);
        base_host_clock_set_source(nullptr, nullptr);
        ::close(pair_[1]);
        g_fake = nullptr;
    }

    // The requests queued since the last call (the client is not upgraded,
    // so they wait in the queue).
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (int i = 0; i < g_lc.send_count; i++) out.emplace_back(g_lc.send_queue[i]);
        g_lc.send_count = 0;
        return out;
    }

    static bool has(const std::vector<std::string>& v, const std::string& needle) {
        for (const auto& s : v)
            if (s.find(needle) != std::string::npos) return true;
        return false;
    }

    void pump() {
        lobby_automatch_pump();
        lobby_host_relay_pump();
        lobby_host_ice_pump();
        lobby_waiting_room_pump();
    }

    void host_room(const char* bind, const char* host_endpoint, const std::string& caps = "",
                   const std::string& guests = "") {
        std::snprintf(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, "%s", bind);
        server_says(std::string("{\"op\":\"created\",\"lobby_id\":\"L1\",\"host_endpoint\":\"") + host_endpoint +
                    "\",\"max_slots\":4,\"slots\":[{\"slot\":0,\"player_id\":\"me\"}" + guests + "]" + caps + "}");
    }

    void guest_room(const std::string& caps = "", const char* host_endpoint = "203.0.113.9:7777",
                    const char* guest_endpoint = "", bool spectator = false) {
        std::snprintf(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, "%s", "0.0.0.0:7778");
        const std::string me = "{\"slot\":" + std::string(spectator ? "64" : "1") + ",\"player_id\":\"me\"}";
        server_says(std::string("{\"op\":\"joined\",\"lobby_id\":\"L1\",\"host_endpoint\":\"") + host_endpoint +
                    "\",\"guest_endpoint\":\"" + guest_endpoint + "\",\"player_count\":2,\"max_slots\":2," +
                    "\"host_player_id\":\"h\",\"slots\":[{\"slot\":0,\"player_id\":\"h\",\"display_name\":\"Hana\"}" +
                    (spectator ? "" : "," + me) + "]" + (spectator ? ",\"spectators\":[" + me + "]" : "") + caps +
                    "}");
    }

    Fake fake_;
    int pair_[2] = {-1, -1};
};

TEST_F(WaitingRoom, RelayAndHubFollowTheRoomState) {
    struct Case {
        const char* name;
        std::function<void()> enter;
        int relay_enabled;
        int relay_hosting;
        int hub_enabled;
        std::vector<std::pair<std::string, int>> hub_peers;
    };
    const std::string guests = ",{\"slot\":1,\"player_id\":\"g1\"},{\"slot\":2,\"player_id\":\"g2\"}";
    const std::string spectators = "],\"spectators\":[{\"slot\":64,\"player_id\":\"s1\"}";
    const Case cases[] = {
        {"outside", [] {}, 0, 0, 0, {}},
        {"host, relay caps", [&] { host_room("192.168.1.20:7777", "192.168.1.20:7777", kRelayCaps); }, 1, 1, 0, {}},
        {"host without a bind port", [&] { host_room("192.168.1.20", "192.168.1.20:7777", kRelayCaps); }, 0, 1, 0, {}},
        {"host, hub caps", [&] { host_room("192.168.1.20:7777", "x:1", kHubCaps, guests + spectators); }, 0, 1, 1,
         {{"g1", 1}, {"g2", 2}}},
        {"guest, relay caps", [&] { guest_room(kRelayCaps); }, 1, 0, 0, {}},
        {"guest, hub caps", [&] { guest_room(kHubCaps); }, 0, 0, 1, {{"h", 0}}},
        {"spectator, hub caps", [&] { guest_room(kHubCaps, "203.0.113.9:7777", "", true); }, 0, 0, 0, {}},
        {"host, no caps", [&] { host_room("192.168.1.20:7777", "192.168.1.20:7777"); }, 0, 1, 0, {}},
        {"launch pending",
         [&] {
             guest_room(kHubCaps);
             g_lc.launch_pending = 1;
         },
         0, 0, 0, {}},
        {"in match",
         [&] {
             guest_room(kHubCaps);
             g_lc.in_match = 1;
         },
         0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_says("{\"op\":\"left\"}");
        c.enter();
        fake_.hub_peers.clear();
        pump();
        EXPECT_EQ(fake_.relay.enabled, c.relay_enabled);
        EXPECT_EQ(fake_.relay.hosting, c.relay_hosting);
        EXPECT_EQ(fake_.hub.enabled, c.hub_enabled);
        EXPECT_EQ(fake_.hub_peers, c.hub_peers);
        EXPECT_EQ(fake_.relay_target, std::string(g_lc.join.host_endpoint));
    }
    // The relay's messages go out while in a room, and are refused outside.
    ASSERT_NE(fake_.relay.send, nullptr);
    EXPECT_EQ(fake_.relay.send("{\"op\":\"path_report\",\"path\":\"direct\"}", nullptr), 0);
    server_says("{\"op\":\"left\"}");
    EXPECT_EQ(fake_.relay.send("{\"op\":\"path_report\",\"path\":\"direct\"}", nullptr), -1);
    rnet_host_relay_report report;
    EXPECT_EQ(psx_lobby_host_relay_status(nullptr), 0);
    EXPECT_EQ(psx_lobby_host_relay_status(&report), 0);
}

TEST_F(WaitingRoom, ServerRelayKeepsTheMemberProbeClosedAndEndsTheAdvertisement) {
    std::snprintf(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, "%s", "0.0.0.0:7777");
    server_says("{\"op\":\"created\",\"lobby_id\":\"L1\",\"host_endpoint\":\"198.51.100.4:9000\",\"guest_endpoint\":"
                "\"198.51.100.4:9000\",\"max_slots\":2,\"slots\":[{\"slot\":0,\"player_id\":\"me\"},{\"slot\":1,"
                "\"player_id\":\"g\"}]}");
    ASSERT_TRUE(using_server_input_relay());
    pump();
    EXPECT_EQ(fake_.member_probe, nullptr);
    EXPECT_TRUE(fake_.rtt_peers.empty());
    EXPECT_TRUE(fake_.stun_calls.empty());
    g_now_ms += 1000;
    pump();
    EXPECT_TRUE(fake_.stun_calls.empty());
    EXPECT_FALSE(has(sent(), "set_host_endpoint"));
}

TEST_F(WaitingRoom, AdvertisementWaitsThenTriesStunInOrder) {
    host_room("10.0.0.5:7777", "10.0.0.5:7777");
    sent();
    pump();
    EXPECT_TRUE(fake_.stun_calls.empty()) << "waits 500 ms without TURN credentials";
    g_now_ms += 499;
    pump();
    EXPECT_TRUE(fake_.stun_calls.empty());
    fake_.stun_results = {{-4, ""}, {0, "192.168.0.9:7777"}, {-3, ""}, {-4, ""}};
    testing::internal::CaptureStderr();
    g_now_ms += 1;
    pump();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<std::string> order = {"stun.l.google.com:19302 10.0.0.5:7777", "stun.l.google.com:19302 0.0.0.0:7777",
                                            "stun.l.google.com:19302 10.0.0.5:7777",
                                            "stun.l.google.com:19302 0.0.0.0:7777"};
    EXPECT_EQ(fake_.stun_calls, order);
    EXPECT_NE(log.find("psx_lobby: STUN mapped private 192.168.0.9:7777 (bind=0.0.0.0:7777 stun=(default)) — retrying"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("psx_lobby: STUN advertise failed (-4) — keeping 10.0.0.5:7777 (use LAN beacon for local list "
                       "RTT)"),
              std::string::npos)
        << log;
    EXPECT_TRUE(has(sent(), "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"10.0.0.5:7777\"}"));
    // Done: no second round.
    fake_.stun_calls.clear();
    pump();
    EXPECT_TRUE(fake_.stun_calls.empty());
}

TEST_F(WaitingRoom, AdvertisementWithCredentialsUsesTheirStunServerAndTheMappedEndpoint) {
    server_says(kTurnOk);
    host_room("10.0.0.5:7777", "10.0.0.5:7777");
    sent();
    fake_.stun_results = {{0, "203.0.113.50:40000"}};
    pump();
    ASSERT_EQ(fake_.stun_calls.size(), 1u);
    EXPECT_EQ(fake_.stun_calls[0], "stun.example:3479 10.0.0.5:7777");
    EXPECT_STREQ(g_lc.join.host_endpoint, "203.0.113.50:40000");
    EXPECT_TRUE(has(sent(), "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"203.0.113.50:40000\"}"));
}

TEST_F(WaitingRoom, LoopbackHostEndpointIsAdvertisedAsItIs) {
    host_room("127.0.0.1:7777", "127.0.0.1:7777");
    sent();
    g_now_ms += 500;
    pump();
    EXPECT_TRUE(fake_.stun_calls.empty());
    EXPECT_TRUE(has(sent(), "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"127.0.0.1:7777\"}"));
}

TEST_F(WaitingRoom, LanBeaconOnlyForAPrivateBind) {
    psx_lobby_set_game_identity("Game", nullptr);
    host_room("0.0.0.0:7777", "127.0.0.1:7777");
    pump();
    EXPECT_TRUE(fake_.beacon_sets.empty());
    EXPECT_EQ(fake_.beacon_ticks, 0);
    server_says("{\"op\":\"left\"}");
    host_room("192.168.1.20:7777", "127.0.0.1:7777");
    pump();
    ASSERT_EQ(fake_.beacon_sets.size(), 1u);
    EXPECT_EQ(fake_.beacon_sets[0], "L1 192.168.1.20:7777 Game");
    EXPECT_GE(fake_.beacon_ticks, 1);
}

TEST(LobbyEndpoint, PublicIpv4) {
    const struct {
        const char* endpoint;
        bool is_public;
    } cases[] = {
        {"203.0.113.5:7777", true}, {"8.8.8.8:1", true},        {"8.8.8.8:65535", true},
        {"8.8.8.8:0", false},       {"8.8.8.8:65536", false},   {"8.8.8.8", false},
        {"10.1.2.3:7777", false},   {"172.16.0.1:7777", false}, {"172.32.0.1:7777", true},
        {"192.168.1.1:7777", false}, {"169.254.1.1:7777", false}, {"127.0.0.1:7777", false},
        {"0.1.2.3:7777", false},    {"224.0.0.1:7777", false},  {"256.1.1.1:7777", false},
        {"1.2.3:7777", false},      {"1.2.3.4.5:7777", false},  {"host.example:7777", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoint_is_public_ipv4(c.endpoint), c.is_public) << c.endpoint;
    EXPECT_FALSE(endpoint_is_public_ipv4(nullptr));
}

TEST_F(WaitingRoom, TurnCredentialsReplies) {
    testing::internal::CaptureStderr();
    server_says(kTurnOk);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("psx_lobby: turn_credentials ok stun=stun.example:3479 turn=turn.example:3480 user=u1 ttl=600s"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("pw"), std::string::npos) << "the password is never logged";
    EXPECT_EQ(psx_lobby_turn_credentials()->valid, 1);
    EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
    EXPECT_TRUE(sent().empty()) << "fresh credentials are not asked for again";

    // Expired: cleared, and asked for again.
    g_lc.turn.obtained_at = uint64_t(std::time(nullptr)) - 600;
    EXPECT_EQ(psx_lobby_turn_credentials()->valid, 0);
    EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
    EXPECT_TRUE(has(sent(), "{\"op\":\"get_turn_credentials\"}"));

    testing::internal::CaptureStderr();
    server_says("{\"op\":\"turn_credentials\",\"ok\":false,\"error\":\"no_turn\"}");
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("psx_lobby: turn_credentials failed (no_turn) — online ICE requires Coturn"), std::string::npos)
        << log;
    EXPECT_EQ(g_lc.turn_requested, 0);
    // The next pump that needs credentials asks again.
    host_room("192.168.1.20:7777", "192.168.1.20:7777", "", ",{\"slot\":1,\"player_id\":\"g\"}");
    sent();
    pump();
    EXPECT_TRUE(has(sent(), "{\"op\":\"get_turn_credentials\"}"));
    pump();
    EXPECT_FALSE(has(sent(), "get_turn_credentials")) << "asked once while the request is out";

    server_says("{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"t\",\"username\":\"\",\"password\":\"p\"}");
    EXPECT_EQ(psx_lobby_turn_credentials()->valid, 0);
    g_lc.connected = 0;
    EXPECT_EQ(psx_lobby_request_turn_credentials(), -1);
}

TEST_F(WaitingRoom, SignalsToTheRoomAndToOnePlayer) {
    EXPECT_EQ(psx_lobby_send_signal(1, 0, "x"), -1) << "in no room";
    guest_room();
    sent();
    EXPECT_EQ(psx_lobby_send_signal(3, 7, "a\"b"), 0);
    EXPECT_EQ(host_ice_send_signal("h", 131, 2, "cand", nullptr), 0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"\",\"type\":3,\"flag\":7,"
                      "\"text\":\"a\\\"b\"}");
    EXPECT_EQ(out[1], "{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"h\",\"type\":131,\"flag\":2,"
                      "\"text\":\"cand\"}");

    psx_lobby_set_ice_signal_accept(1);
    for (int i = 0; i < 33; i++)
        server_says("{\"op\":\"signal\",\"from_player_id\":\"h\",\"type\":5,\"text\":\"s" + std::to_string(i) + "\"}");
    int type = 0, flag = 0;
    char buf[16];
    ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "s1") << "the 33rd drops the oldest";
    int left = 1;
    while (psx_lobby_poll_signal(&type, &flag, buf, sizeof buf)) left++;
    EXPECT_EQ(left, 32);
}

TEST_F(WaitingRoom, ListProbesSendAtMost160AndCloseAt1500Ms) {
    fake_.addresses = {"192.168.7.3", "10.9.9.9", "203.0.113.1"};
    fake_.beacons["R0"] = "192.168.7.50:7777";
    std::string list = "{\"op\":\"lobby_list\",\"players\":[],\"lobbies\":[";
    for (int i = 0; i < 32; i++)
        list += std::string(i ? "," : "") + "{\"lobby_id\":\"R" + std::to_string(i) +
                "\",\"host_endpoint\":\"203.0.113." + std::to_string(i) + ":7777\",\"lan_endpoints\":[\"10.0.0." +
                std::to_string(i) + ":7777\",\"192.168.7." + std::to_string(i) +
                ":7777\",\"10.1.0.1:7777\",\"10.2.0.1:7777\"]}";
    server_says(list + "]}");
    EXPECT_EQ(lobby_list_probe_active(), 1);
    EXPECT_EQ(fake_.pings, 160) << "5 candidates for each of 32 rooms, at most 160";
    // Room 0: its beacon, then its endpoint in our 192.168.7.0/24, then the others.
    ASSERT_GE(fake_.rtt_peers.size(), 5u);
    EXPECT_EQ(fake_.rtt_peers[0], "192.168.7.50:7777");
    EXPECT_EQ(fake_.rtt_peers[1], "192.168.7.0:7777") << "in our 192.168.7.0/24";
    EXPECT_EQ(fake_.rtt_peers[2], "10.0.0.0:7777");
    EXPECT_EQ(fake_.rtt_peers[4], "10.2.0.1:7777") << "five candidates; the host endpoint is left out";
    // First reply for room 0 (token 1 or 2) sets it; later ones for the room are ignored.
    fake_.list_replies = {{42, 2}, {99, 1}};
    pump();
    PsxLobbyListEntry e;
    ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
    EXPECT_EQ(e.rtt_ms, 42);
    EXPECT_EQ(lobby_list_probe_active(), 1);
    g_now_ms += 1499;
    pump();
    EXPECT_EQ(lobby_list_probe_active(), 1);
    g_now_ms += 1;
    pump();
    EXPECT_EQ(lobby_list_probe_active(), 0);
}

TEST_F(WaitingRoom, ListProbeCandidateOrderPutsOurSubnetFirst) {
    fake_.addresses = {"192.168.7.3"};
    server_says("{\"op\":\"lobby_list\",\"players\":[],\"lobbies\":[{\"lobby_id\":\"R\",\"host_endpoint\":"
                "\"203.0.113.1:7777\",\"lan_endpoints\":[\"10.0.0.1:7777\",\"192.168.7.9:7777\",\"10.0.0.1:7777\","
                "\"8.8.8.8:7777\"]}]}");
    const std::vector<std::string> want = {"192.168.7.9:7777", "10.0.0.1:7777", "203.0.113.1:7777"};
    EXPECT_EQ(fake_.rtt_peers, want);
}

TEST_F(WaitingRoom, MemberRoundTripsKeepTheLargerAndAGuestReportsThem) {
    guest_room();
    sent();
    fake_.member_replies = {30, 20};
    pump();
    EXPECT_EQ(fake_.member_bind, "0.0.0.0:7778");
    ASSERT_FALSE(fake_.rtt_peers.empty());
    EXPECT_EQ(fake_.rtt_peers.back(), "203.0.113.9:7777");
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 30);
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "own seat";
    const auto out = sent();
    EXPECT_TRUE(has(out, "\"type\":102,\"flag\":0,\"text\":\"30\""));
    EXPECT_TRUE(has(out, "\"type\":102,\"flag\":0,\"text\":\"20\""));
    EXPECT_EQ(fake_.member_pings, 1);
    g_now_ms += 2499;
    pump();
    EXPECT_EQ(fake_.member_pings, 1);
    g_now_ms += 1;
    pump();
    EXPECT_EQ(fake_.member_pings, 2);
    // The launch closes it.
    g_lc.launch_pending = 1;
    pump();
    EXPECT_NE(std::find(fake_.calls.begin(), fake_.calls.end(), "member_close"), fake_.calls.end());
}

TEST_F(WaitingRoom, IceProbeNeedsCredentialsAndAnotherMember) {
    const std::string guest = ",{\"slot\":1,\"player_id\":\"g\"}";
    host_room("192.168.1.20:7777", "192.168.1.20:7777");
    server_says(kTurnOk);
    pump();
    EXPECT_EQ(fake_.ice_opens, 0) << "alone in the room";
    server_says("{\"op\":\"left\"}");
    server_says("{\"op\":\"turn_credentials\",\"ok\":false}");
    host_room("192.168.1.20:7777", "192.168.1.20:7777", "", guest);
    pump();
    EXPECT_EQ(fake_.ice_opens, 0) << "no TURN credentials";
    server_says(kTurnOk);
    pump();
    ASSERT_EQ(fake_.ice_opens, 1);
    EXPECT_EQ(fake_.ice_cfg.offerer, 1);
    EXPECT_EQ(fake_.ice_cfg.force_relay, 0);
    EXPECT_EQ(std::string(fake_.ice_cfg.stun_host), "stun.example");
    EXPECT_EQ(fake_.ice_cfg.stun_port, 3479);
    EXPECT_EQ(fake_.ice_turn_host, "turn.example");
    EXPECT_EQ(fake_.ice_cfg.turn_port, 3480);
    EXPECT_EQ(g_lc.sig_accept, 1);

    // Queued signals are fed with types 1 and 3 as kinds 2 and 4.
    server_says("{\"op\":\"signal\",\"from_player_id\":\"g\",\"type\":1,\"text\":\"offer\"}");
    server_says("{\"op\":\"signal\",\"from_player_id\":\"g\",\"type\":3,\"text\":\"cand\"}");
    server_says("{\"op\":\"signal\",\"from_player_id\":\"g\",\"type\":9,\"text\":\"other\"}");
    pump();
    const std::vector<std::pair<int, std::string>> fed = {{2, "offer"}, {4, "cand"}, {9, "other"}};
    EXPECT_EQ(fake_.ice_pushed, fed);

    // Caps that choose the relay over ICE close it.
    server_says(std::string("{\"op\":\"lobby_update\",\"slots\":[{\"slot\":0,\"player_id\":\"me\"}") + guest + "]" +
                kHubCaps + "}");
    ASSERT_EQ(psx_lobby_member_count(), 2);
    pump();
    EXPECT_NE(std::find(fake_.calls.begin(), fake_.calls.end(), "ice_close"), fake_.calls.end());
    EXPECT_EQ(g_lc.sig_accept, 0);
}

TEST_F(WaitingRoom, ForceTurnOpensRelayOnlyAndNeedsATurnServer) {
    const std::string guest = ",{\"slot\":1,\"player_id\":\"g\"}";
    const std::string caps = ",\"match_caps\":{\"v\":1,\"force_turn\":true}";
    guest_room(caps);
    server_says("{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"s\",\"turn_host\":\"t\",\"username\":\"u\","
                "\"password\":\"p\"}");
    pump();
    ASSERT_EQ(fake_.ice_opens, 1);
    EXPECT_EQ(fake_.ice_cfg.force_relay, 1);
    EXPECT_EQ(fake_.ice_cfg.offerer, 0);
    // Without a TURN server it is not opened at all.
    server_says("{\"op\":\"left\"}");
    g_lc.turn.turn_host[0] = 0;
    guest_room(caps);
    pump();
    EXPECT_EQ(fake_.ice_opens, 1);
}

TEST_F(WaitingRoom, PathReportsInARoomOfTwo) {
    host_room("192.168.1.20:7777", "192.168.1.20:7777", "", ",{\"slot\":1,\"player_id\":\"g\"}");
    server_says(kTurnOk);
    sent();
    const struct {
        const char* selected;
        const char* word;  // null: not reported
    } paths[] = {{"pending", nullptr}, {"host", "direct"}, {"srflx", nullptr}, {"prflx", nullptr},
                 {"relay", "relay"},   {"failed", "fail"}};
    for (const auto& p : paths) {
        SCOPED_TRACE(p.selected);
        fake_.ice_path = p.selected;
        g_now_ms += 100;
        pump();
        const auto out = sent();
        if (p.word) EXPECT_TRUE(has(out, std::string("{\"op\":\"path_report\",\"path\":\"") + p.word + "\"}"));
        else EXPECT_FALSE(has(out, "path_report")) << "unchanged, or not a path";
    }
    g_now_ms += 10000;
    pump();
    EXPECT_TRUE(has(sent(), "{\"op\":\"path_report\",\"path\":\"fail\"}")) << "repeated after 10000 ms";
    // A host stores the ICE round trip; it does not signal it.
    fake_.ice_ms = 25;
    pump();
    EXPECT_EQ(psx_lobby_member_latency_ms(1), 25);
    EXPECT_FALSE(has(sent(), "\"type\":102"));
}

TEST_F(WaitingRoom, HubHandOver) {
    const std::string seats = ",{\"slot\":1,\"player_id\":\"g1\",\"display_name\":\"Gil\"},{\"slot\":2,\"player_id\":"
                              "\"g2\"},{\"slot\":3,\"player_id\":\"g3\"}";
    host_room("192.168.1.20:7777", "192.168.1.20:7777", kHubCaps, seats);
    pump();
    fake_.completed = {{"g1", 1}, {"g3", 3}};
    ASSERT_EQ(ice_launch_capture(), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "\"g2\" (seat 2) is not connected over ICE");
    EXPECT_EQ(fake_.destroyed_agents, std::vector<int>{1}) << "the agents taken are destroyed";

    fake_.destroyed_agents.clear();
    fake_.completed["g2"] = 2;
    ASSERT_EQ(ice_launch_capture(), 0);
    PsxLobbyIceSeat out[8];
    EXPECT_EQ(psx_lobby_ice_take_hub(out, 2), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "output array too small for 3 seats");
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    ASSERT_EQ(psx_lobby_ice_take_hub(out, 8), 3) << "still ready";
    EXPECT_EQ(out[2].slot, 3);
    EXPECT_STREQ(out[2].player_id, "g3");
    EXPECT_EQ(agent_number(out[2].agent), 3);
    EXPECT_TRUE(fake_.destroyed_agents.empty());
    EXPECT_EQ(psx_lobby_ice_take_hub(out, 8), -1) << "taken once";

    // Untaken: discarded after 60000 ms.
    ASSERT_EQ(ice_launch_capture(), 0);
    g_now_ms += 60000;
    pump();
    EXPECT_TRUE(fake_.destroyed_agents.empty());
    g_now_ms += 1;
    pump();
    EXPECT_EQ(fake_.destroyed_agents.size(), 3u);
    EXPECT_EQ(psx_lobby_ice_take_hub(out, 8), -1);
}

TEST_F(WaitingRoom, HandOverFailureTexts) {
    struct Case {
        const char* name;
        std::function<void()> enter;
        const char* error;
    };
    const Case cases[] = {
        {"spectator",
         [&] {
             host_room("192.168.1.20:7777", "x:1", kHubCaps,
                       ",{\"slot\":1,\"player_id\":\"g1\"}],\"spectators\":[{\"slot\":64,\"player_id\":\"s\","
                       "\"display_name\":\"Sam\"}");
             fake_.completed = {{"g1", 1}};
         },
         "\"Sam\" is a spectator; spectators are not on the ICE host-relay path"},
        {"too many guests",
         [&] {
             std::string seats;
             for (int i = 1; i <= 9; i++) {
                 const std::string id = "g" + std::to_string(i);
                 seats += ",{\"slot\":" + std::to_string(i % 8) + ",\"player_id\":\"" + id + "\"}";
                 fake_.completed[id] = i;
             }
             host_room("192.168.1.20:7777", "x:1", kHubCaps, seats);
         },
         "too many guests for the ICE hub"},
        {"no guest", [&] { host_room("192.168.1.20:7777", "x:1", kHubCaps); }, "no guest is seated"},
        {"guest not connected", [&] { guest_room(kHubCaps); }, "this client is not connected to the host over ICE"},
        {"no hub",
         [&] {
             fake_.hub_exists = false;
             lobby_paths_disconnect();
             guest_room(kHubCaps);
         },
         "no ICE agents exist (this build cannot run ICE, or the room was not seated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_says("{\"op\":\"left\"}");
        fake_.completed.clear();
        c.enter();
        pump();
        EXPECT_EQ(ice_launch_capture(), -1);
        EXPECT_STREQ(psx_lobby_ice_launch_error(), c.error);
    }
    // A launch over the relay via ICE is refused with the capture's text.
    server_says("{\"op\":\"left\"}");
    fake_.hub_exists = true;
    guest_room(kHubCaps);
    pump();
    fake_.completed = {{"h", 5}};
    server_says("{\"op\":\"launch\",\"transport\":\"host\",\"relay_via\":\"ice\",\"host_endpoint\":\"1.2.3.4:5\"}");
    EXPECT_EQ(psx_lobby_launch_pending(), 1);
    EXPECT_EQ(agent_number(psx_lobby_ice_take_guest_agent()), 5);
}

// The real client and a plain second client in one room of the stand-in
// server: signals go both ways through it.
TEST(LobbyTwoClients, ExchangeIceSignalsThroughTheServer) {
    lobby_test_util::reset_client();
    kxtest::LobbyServer server;
    ASSERT_TRUE(lobby_test_util::connect_upgraded(server));
    ASSERT_TRUE(lobby_test_util::pump_until([] { return std::strcmp(psx_lobby_player_id(), "p1") == 0; }));
    ASSERT_EQ(psx_lobby_create("Room", "G", nullptr, nullptr, "127.0.0.1:7777", nullptr), 0);
    ASSERT_TRUE(lobby_test_util::pump_until([] { return psx_lobby_in_lobby() == 1; }));

    kxtest::LobbyPeer peer(server.port());
    ASSERT_TRUE(peer.ok());
    ASSERT_FALSE(peer.wait_for("\"welcome\"").empty());
    ASSERT_TRUE(peer.send("{\"op\":\"join\",\"lobby_id\":\"L1\"}"));
    ASSERT_FALSE(peer.wait_for("\"joined\"").empty());
    ASSERT_TRUE(lobby_test_util::pump_until([] { return psx_lobby_member_count() == 2; }));

    psx_lobby_set_ice_signal_accept(1);
    ASSERT_TRUE(peer.send("{\"op\":\"signal\",\"to_player_id\":\"\",\"type\":1,\"flag\":0,\"text\":\"v=0 offer\"}"));
    int type = 0, flag = 0;
    char buf[64];
    ASSERT_TRUE(lobby_test_util::pump_until([&] { return psx_lobby_poll_signal(&type, &flag, buf, sizeof buf) == 1; }));
    EXPECT_EQ(type, 1);
    EXPECT_STREQ(buf, "v=0 offer");

    ASSERT_EQ(psx_lobby_send_signal(2, 0, "v=0 answer"), 0);
    const std::string got = peer.wait_for("\"signal\"");
    EXPECT_NE(got.find("\"from_player_id\":\"p1\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"text\":\"v=0 answer\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"type\":2"), std::string::npos) << got;
    lobby_test_util::reset_client();
}

}  // namespace lobby_waiting_room_test
