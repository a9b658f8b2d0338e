#include "net/transport/links/rnet_lan_beacon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/host_clock.h"
#include "support/net_namespaces.h"

namespace rnet_lan_beacon_test {

// The host clock, held still and moved by hand.
struct Clock {
    uint64_t ms = 100000;
    Clock() {
        base_host_clock_set_source([](void* u) { return static_cast<Clock*>(u)->ms * 1000000u; }, this);
    }
    ~Clock() { base_host_clock_set_source(nullptr, nullptr); }
};

std::string announce(const std::string& room, const std::string& endpoint, const std::string& rest = "g\na\nb\npw=1 players=2 max=4 started=0\n") {
    return "RNETBC1\nANNOUNCE\n" + room + "\n" + endpoint + "\n" + rest;
}

struct Listener {
    rnet_lan_beacon* b = nullptr;
    explicit Listener(uint16_t port = 0) {
        // A private port: nothing is broadcast to it in these tests.
        rnet_lan_beacon_listen_open(&b, port ? port : uint16_t(40000 + ::getpid() % 20000));
    }
    ~Listener() { rnet_lan_beacon_close(&b); }
    int inject(const std::string& text) { return rnet_lan_beacon_listen_inject(b, text.data(), text.size()); }
};

TEST(RnetLanBeacon, ChecksPrivateEndpoints) {
    const struct {
        const char* text;
        int ok;
    } cases[] = {
        {"10.0.0.1:7777", 1},         {"192.168.1.20:1", 1},       {"172.16.0.1:7777", 1},
        {"172.31.255.255:7777", 1},   {"172.32.0.1:7777", 0},      {"172.15.0.1:7777", 0},
        {"203.0.113.5:7777", 0},      {"10.0.0.1:0", 0},           {"10.0.0.1:65536", 0},
        {"10.0.0.1:7777x", 0},        {"10.0.0.1: 7777", 0},       {"10.0.0.256:7777", 0},
        {"10.0.0:7777", 0},           {":7777", 0},                {"10.0.0.1:", 0},
        {"10.0.0.1", 0},              {"10.0.0.1.5:7777", 0},      {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rnet_lan_endpoint_looks_ok(c.text), c.ok) << c.text;
    EXPECT_EQ(rnet_lan_endpoint_looks_ok(nullptr), 0);
}

TEST(RnetLanBeacon, FormatsTheAnnouncement) {
    rnet_lan_room room{};
    std::strcpy(room.room_id, "room\nA\r");
    std::strcpy(room.endpoint, "192.168.0.9:7777");
    std::strcpy(room.game, "SLUS_000.01");
    room.has_password = 5;
    room.players = 2;
    room.max_players = 4;
    room.started = 1;
    char text[512];
    const int n = rnet_lan_beacon_format_announce(&room, text, sizeof text);
    EXPECT_STREQ(text, "RNETBC1\nANNOUNCE\nroom A \n192.168.0.9:7777\nSLUS_000.01\n\n\npw=1 players=2 max=4 started=1\n");
    EXPECT_EQ(n, int(std::strlen(text)));
    char small[31];
    EXPECT_EQ(rnet_lan_beacon_format_announce(&room, small, sizeof small), -1);
    char fits_not[48];
    EXPECT_EQ(rnet_lan_beacon_format_announce(&room, fits_not, sizeof fits_not), -1);
    std::strcpy(room.endpoint, "203.0.113.5:7777");
    EXPECT_EQ(rnet_lan_beacon_format_announce(&room, text, sizeof text), -1);
}

TEST(RnetLanBeacon, AcceptsOnlyWellFormedAnnouncements) {
    Clock clock;
    Listener l;
    ASSERT_NE(l.b, nullptr);
    const struct {
        const char* name;
        std::string text;
        int accepted;
    } cases[] = {
        {"full", announce("r1", "10.1.2.3:7777"), 1},
        {"CRLF lines", "RNETBC1\r\nANNOUNCE\r\nr2\r\n10.1.2.3:7777\r\n", 1},
        {"public endpoint", announce("r3", "203.0.113.5:7777"), 0},
        {"172.32", announce("r4", "172.32.0.1:7777"), 0},
        {"empty room id", announce("", "10.1.2.3:7777"), 0},
        {"magic with a suffix", "RNETBC1x\nANNOUNCE\nr5\n10.1.2.3:7777\n", 0},
        {"other verb", "RNETBC1\nLEAVE\nr6\n10.1.2.3:7777\n", 0},
        {"no endpoint line", "RNETBC1\nANNOUNCE\nr7\n", 0},
        {"endpoint longer than a room holds", announce("r8", "10.1.2." + std::string(60, '0') + "3:7777"), 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(l.inject(c.text), c.accepted) << c.name;
    EXPECT_EQ(rnet_lan_beacon_count(l.b), 2);

    const struct {
        const char* name;
        std::string rest;
        const char* game;
        int pw, players, max, started;
    } fields[] = {
        {"lines 5 to 8 missing", "", "", 0, 0, 0, 0},
        {"three numbers", "g\na\nb\npw=1 players=2 max=4\n", "g", 0, 0, 0, 0},
        {"flags reduced", "g\na\nb\npw=7 players=3 max=8 started=9\n", "g", 1, 3, 8, 1},
        {"huge numbers clamp", "g\na\nb\npw=0 players=99999999999 max=-99999999999 started=0\n", "g", 0, INT32_MAX,
         INT32_MIN, 0},
    };
    for (const auto& f : fields) {
        ASSERT_EQ(l.inject(announce("fields", "10.0.0.7:9000", f.rest)), 1) << f.name;
        rnet_lan_room got{};
        bool found = false;
        for (int i = 0; rnet_lan_beacon_get(l.b, i, &got); ++i)
            if (std::strcmp(got.room_id, "fields") == 0) {
                found = true;
                break;
            }
        ASSERT_TRUE(found) << f.name;
        EXPECT_STREQ(got.game, f.game) << f.name;
        EXPECT_STREQ(got.text_a, f.rest.empty() ? "" : "a") << f.name;
        EXPECT_EQ(got.has_password, f.pw) << f.name;
        EXPECT_EQ(got.players, f.players) << f.name;
        EXPECT_EQ(got.max_players, f.max) << f.name;
        EXPECT_EQ(got.started, f.started) << f.name;
    }
    // Long fields are cut to their arrays.
    ASSERT_EQ(l.inject(announce(std::string(60, 'r'), "10.0.0.8:9000", std::string(100, 'g') + "\n" + std::string(50, 'a') + "\n")), 1);
    rnet_lan_room got{};
    bool found = false;
    for (int i = 0; rnet_lan_beacon_get(l.b, i, &got); ++i)
        if (got.room_id[0] == 'r' && std::strlen(got.room_id) == 39) found = true;
    EXPECT_TRUE(found);
}

TEST(RnetLanBeacon, KeepsTheRecentRoomsFresh) {
    Clock clock;
    Listener l;
    ASSERT_NE(l.b, nullptr);
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(l.inject(announce("room" + std::to_string(i), "10.0.0." + std::to_string(i + 1) + ":7777")), 1);
        clock.ms += 10;
    }
    EXPECT_EQ(rnet_lan_beacon_count(l.b), 32);
    // room0 is the least recently heard; hearing room1 again moves it ahead.
    clock.ms += 10;
    l.inject(announce("room1", "10.0.0.99:7777"));
    clock.ms += 10;
    l.inject(announce("room32", "10.0.1.1:7777"));
    char endpoint[64] = "x";
    EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "room0", endpoint, sizeof endpoint), 0);
    EXPECT_STREQ(endpoint, "");
    EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "room32", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.0.1.1:7777");
    EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "room1", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.0.0.99:7777");
    char cut[6];
    EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "room1", cut, sizeof cut), 1);
    EXPECT_STREQ(cut, "10.0.");
    l.inject(announce("room33", "10.0.1.2:7777"));
    EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "room2", endpoint, sizeof endpoint), 0) << "next oldest replaced";

    // Freshness: heard exactly 5000 ms ago counts, 5001 does not.
    const uint64_t heard = clock.ms;
    l.inject(announce("late", "10.0.2.1:7777"));
    clock.ms = heard + 5000;
    EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "late", endpoint, sizeof endpoint), 1);
    EXPECT_GE(rnet_lan_beacon_count(l.b), 1);
    clock.ms = heard + 5001;
    EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "late", endpoint, sizeof endpoint), 0);
    EXPECT_EQ(rnet_lan_beacon_count(l.b), 0);
    rnet_lan_room room{};
    EXPECT_EQ(rnet_lan_beacon_get(l.b, 0, &room), 0);
    // A stale room announced again is updated in place.
    EXPECT_EQ(l.inject(announce("late", "10.0.2.2:7777")), 1);
    EXPECT_EQ(rnet_lan_beacon_count(l.b), 1);
    EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "late", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.0.2.2:7777");
}

TEST(RnetLanBeacon, PublisherRefusesWhatItMayNotSend) {
    rnet_lan_beacon* pub = nullptr;
    ASSERT_EQ(rnet_lan_beacon_publish_open(&pub, uint16_t(40000 + ::getpid() % 20000)), 0);
    EXPECT_EQ(rnet_lan_beacon_publish_tick(pub), 0) << "nothing set, nothing sent";
    EXPECT_EQ(rnet_lan_beacon_publish_set(pub, "room", "203.0.113.5:7777", "g"), -1);
    EXPECT_EQ(rnet_lan_beacon_publish_set(pub, "", "10.0.0.1:7777", "g"), -1);
    EXPECT_EQ(rnet_lan_beacon_publish_set_room(pub, nullptr), -1);
    EXPECT_EQ(rnet_lan_beacon_listen_inject(pub, "RNETBC1\nANNOUNCE\nr\n10.0.0.1:1\n", 29), 0);
    EXPECT_EQ(rnet_lan_beacon_listen_pump(pub), 0);
    Listener l;
    EXPECT_EQ(rnet_lan_beacon_publish_set(l.b, "room", "10.0.0.1:7777", "g"), -1);
    EXPECT_EQ(rnet_lan_beacon_publish_tick(l.b), -1);
    rnet_lan_beacon_close(&pub);
    EXPECT_EQ(pub, nullptr);
    rnet_lan_beacon_close(&pub);
}

// The publisher broadcasts in one namespace, the listener hears it in the other.
TEST(RnetLanBeacon, ListenerFindsAPublishedRoomOnTheLan) {
    kxtest::NetnsPair net;
    if (!net.ok()) GTEST_SKIP() << net.reason();
    rnet_lan_beacon* listener = nullptr;
    {
        kxtest::ScopedNetns in(net.router_fd());
        ASSERT_TRUE(in.ok());
        ASSERT_EQ(rnet_lan_beacon_listen_open(&listener, 0), 0);
    }
    rnet_lan_beacon* pub = nullptr;
    {
        kxtest::ScopedNetns in(net.host_fd());
        ASSERT_EQ(rnet_lan_beacon_publish_open(&pub, 0), 0);
    }
    // Broadcasts that arrived within a short real wait.
    const auto heard = [&](int wait_ms) {
        int n = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (n == 0 && std::chrono::steady_clock::now() < end) {
            n += rnet_lan_beacon_listen_pump(listener);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return n;
    };
    Clock clock;
    EXPECT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
    EXPECT_EQ(heard(50), 0) << "no room set yet";
    ASSERT_EQ(rnet_lan_beacon_publish_set(pub, "room\nid", "10.77.0.2:7777", "SLUS_000.01"), 0);
    ASSERT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
    EXPECT_EQ(heard(1000), 1);
    char endpoint[64] = "";
    EXPECT_EQ(rnet_lan_beacon_lookup(listener, "room id", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.77.0.2:7777");
    rnet_lan_room got{};
    ASSERT_EQ(rnet_lan_beacon_get(listener, 0, &got), 1);
    EXPECT_STREQ(got.game, "SLUS_000.01");
    clock.ms += 999;
    ASSERT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
    EXPECT_EQ(heard(50), 0) << "repeats once a second";
    clock.ms += 1;
    ASSERT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
    EXPECT_EQ(heard(1000), 1);
    ASSERT_EQ(rnet_lan_beacon_publish_set(pub, "room2", "10.77.0.2:7778", "g"), 0);
    ASSERT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
    EXPECT_EQ(heard(1000), 1) << "a new room goes out at once";
    EXPECT_EQ(rnet_lan_beacon_publish_set(pub, "room3", "203.0.113.5:7777", "g"), -1);
    ASSERT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
    clock.ms += 5000;
    ASSERT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
    EXPECT_EQ(heard(50), 0) << "a refused room clears the published one";
    rnet_lan_beacon_close(&pub);
    rnet_lan_beacon_close(&listener);
}

}  // namespace rnet_lan_beacon_test
