#include "net/transport/links/rnet_host_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "net/transport/links/rnet_host_relay.h"
#include "net/transport/links/rnet_stun.h"
#include "net/transport/rnet_os.h"
#include "net/transport/udp_port.h"
#include "support/fake_router.h"
#include "support/net_namespaces.h"
#include "support/scoped_env.h"

namespace rnet_host_port_test {

struct Clock {
    uint64_t ms = 2000000;
    Clock() {
        base_host_clock_set_source([](void* u) { return static_cast<Clock*>(u)->ms * 1000000u; }, this);
    }
    ~Clock() { base_host_clock_set_source(nullptr, nullptr); }
};

constexpr const char* kMsgNone =
    "Could not find a public address for this machine: the lobby server will relay the match.";

// A UDP socket on 127.0.0.1 (or the given address) that reads what reaches it.
struct Udp {
    int s = -1;
    uint16_t port = 0;
    explicit Udp(const char* address = "127.0.0.1", uint16_t at = 0) {
        s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(at);
        inet_pton(AF_INET, address, &a.sin_addr);
        ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        port = udp_local_port(s);
    }
    ~Udp() { ::close(s); }
    bool ok = false;
    std::string text() const { return "127.0.0.1:" + std::to_string(port); }
    // Datagrams waiting now (after a short real wait), with their sources.
    std::vector<std::pair<std::string, sockaddr_in>> drain(int wait_ms = 30) const {
        std::vector<std::pair<std::string, sockaddr_in>> out;
        pollfd p{s, POLLIN, 0};
        while (::poll(&p, 1, wait_ms) > 0) {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            out.emplace_back(std::string(buffer, size_t(n)), from);
            wait_ms = 5;
        }
        return out;
    }
    void send_to(uint16_t to, const std::string& data) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

rnet_host_port_report status_of(const rnet_host_port* hp) {
    rnet_host_port_report r{};
    rnet_host_port_status(hp, &r);
    return r;
}

// Pumps in real time (the test clock, if any, stands still) until done.
rnet_host_port_report pump_until_done(rnet_host_port* hp, int limit_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    rnet_host_port_report r = status_of(hp);
    while (!r.done && std::chrono::steady_clock::now() < end) {
        rnet_host_port_pump(hp);
        ::usleep(2000);
        r = status_of(hp);
    }
    return r;
}

uint16_t free_port() {
    const int p = rnet_udp_find_free_port(20000 + int(::getpid() % 30000), 500);
    return uint16_t(p > 0 ? p : 0);
}

TEST(RnetHostPort, StunLadderTimesOutWithoutAnAnswer) {
    kxtest::ScopedEnv env{{"RNET_HOST_RELAY_ENDPOINT", nullptr}};
    Clock clock;
    Udp silent;
    rnet_host_port* hp = nullptr;
    ASSERT_EQ(rnet_host_port_open(&hp, free_port(), silent.text().c_str(), 0), 0);
    rnet_host_port_report r = status_of(hp);
    EXPECT_STREQ(r.stage_name, "stun");
    EXPECT_EQ(std::string(r.message), "Opening UDP port " + std::to_string(r.port) + "...");
    const uint64_t began = clock.ms;
    const struct {
        uint64_t at;
        size_t requests;
        int done;
    } steps[] = {{0, 1, 0}, {499, 0, 0}, {500, 1, 0}, {1000, 1, 0}, {1499, 0, 0}, {1500, 0, 1}};
    for (const auto& s : steps) {
        clock.ms = began + s.at;
        rnet_host_port_pump(hp);
        const auto got = silent.drain();
        EXPECT_EQ(got.size(), s.requests) << "at " << s.at;
        for (const auto& g : got) EXPECT_EQ(g.first.size(), 20u);
        EXPECT_EQ(status_of(hp).done, s.done) << "at " << s.at;
    }
    r = status_of(hp);
    EXPECT_STREQ(r.endpoint, "");
    EXPECT_STREQ(r.method, "");
    EXPECT_STREQ(r.stage_name, "done");
    EXPECT_STREQ(r.message, kMsgNone);
    rnet_host_port_release(&hp);
    EXPECT_EQ(hp, nullptr);
}

TEST(RnetHostPort, StunAnswerGivesTheEndpoint) {
    kxtest::ScopedEnv env{{"RNET_HOST_RELAY_ENDPOINT", nullptr}};
    Udp server;
    rnet_host_port* hp = nullptr;
    ASSERT_EQ(rnet_host_port_open(&hp, free_port(), server.text().c_str(), 0), 0);
    rnet_host_port_pump(hp);
    const auto got = server.drain(500);
    ASSERT_EQ(got.size(), 1u);
    const std::string& request = got[0].first;
    // XOR-MAPPED-ADDRESS 198.51.100.7:45000 for the request's transaction.
    std::string answer = std::string("\x01\x01\x00\x0c", 4) + request.substr(4, 16);
    const uint32_t addr = 0xC6336407u ^ 0x2112A442u;
    const uint16_t port = 45000 ^ 0x2112;
    const char attr[12] = {0, 0x20, 0, 8, 0, 1, char(port >> 8), char(port & 255),
                           char(addr >> 24), char(addr >> 16), char(addr >> 8), char(addr)};
    answer.append(attr, 12);
    Udp stranger;
    sockaddr_in game = got[0].second;
    stranger.send_to(ntohs(game.sin_port), answer);
    rnet_host_port_pump(hp);
    EXPECT_EQ(pump_until_done(hp, 200).done, 0) << "an answer from elsewhere is ignored";
    server.send_to(ntohs(game.sin_port), answer);
    const rnet_host_port_report r = pump_until_done(hp);
    EXPECT_STREQ(r.endpoint, "198.51.100.7:45000");
    EXPECT_STREQ(r.method, "stun");
    EXPECT_EQ(std::string(r.message), "No UPnP or NAT-PMP router answered. Players reach you only if UDP port " +
                                          std::to_string(r.port) +
                                          " is forwarded to this machine; otherwise the lobby server relays the match.");
    rnet_host_port_release(&hp);
}

TEST(RnetHostPort, AnswersReachabilityProbes) {
    kxtest::ScopedEnv env{{"RNET_HOST_RELAY_ENDPOINT", "203.0.113.5:7777"}};
    rnet_host_port* hp = nullptr;
    const uint16_t port = free_port();
    ASSERT_EQ(rnet_host_port_open(&hp, port, nullptr, 1), 0);
    rnet_host_port_report r = status_of(hp);
    EXPECT_EQ(r.done, 1);
    EXPECT_STREQ(r.endpoint, "203.0.113.5:7777");
    EXPECT_STREQ(r.method, "env");
    EXPECT_STREQ(r.message, "Advertising RNET_HOST_RELAY_ENDPOINT (test override).");
    Udp guest;
    const std::string prefix = "RETRO_HOSTPROBE1 ";
    const struct {
        const char* name;
        std::string probe;
        std::string answer;
    } cases[] = {
        {"18 bytes", prefix + "1", "RETRO_HOSTPROBE1_ACK 1"},
        {"251 bytes", prefix + std::string(234, '7'), "RETRO_HOSTPROBE1_ACK " + std::string(234, '7')},
        {"252 bytes", prefix + std::string(235, '7'), ""},
        {"prefix alone", prefix, ""},
        {"no space", "RETRO_HOSTPROBE1x1", ""},
    };
    for (const auto& c : cases) {
        guest.send_to(port, c.probe);
        ::usleep(10000);
        rnet_host_port_pump(hp);
        const auto got = guest.drain();
        if (c.answer.empty()) {
            EXPECT_TRUE(got.empty()) << c.name;
        } else {
            ASSERT_EQ(got.size(), 1u) << c.name;
            EXPECT_EQ(got[0].first, c.answer) << c.name;
        }
    }
    EXPECT_EQ(status_of(hp).probes_answered, 2u);
    rnet_host_port_report none{};
    std::memset(&none, 0x55, sizeof none);
    rnet_host_port_status(nullptr, &none);
    EXPECT_EQ(none.done, 0);
    EXPECT_STREQ(none.message, "");
    rnet_host_port_release(&hp);
}

TEST(RnetHostPort, NoRouterSwitchSkipsToStun) {
    kxtest::ScopedEnv env{{"RNET_HOST_RELAY_ENDPOINT", nullptr}};
    const struct {
        const char* value;
        int try_router;
        const char* stage;
    } cases[] = {{"1", 1, "stun"}, {"1yes", 1, "stun"}, {"yes", 1, "upnp"}, {nullptr, 1, "upnp"}, {nullptr, 0, "stun"}};
    for (const auto& c : cases) {
        kxtest::ScopedEnv no_router("RNET_HOST_RELAY_NO_ROUTER", c.value);
        rnet_host_port* hp = nullptr;
        ASSERT_EQ(rnet_host_port_open(&hp, free_port(), "127.0.0.1:9", c.try_router), 0);
        EXPECT_STREQ(status_of(hp).stage_name, c.stage) << (c.value ? c.value : "(unset)") << " " << c.try_router;
        rnet_host_port_release(&hp);
    }
}

// The ladder against a fake router on the other side of a veth pair.
class RouterLadder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!net_.ok()) GTEST_SKIP() << net_.reason();
    }
    kxtest::NetnsPair net_;
    kxtest::ScopedEnv env_{{"RNET_HOST_RELAY_ENDPOINT", nullptr}, {"RNET_HOST_RELAY_NO_ROUTER", nullptr}};
};

TEST_F(RouterLadder, TakesTheFirstFreePort) {
    kxtest::ScopedNetns in(net_.host_fd());
    ASSERT_TRUE(in.ok());
    std::vector<std::unique_ptr<Udp>> taken;
    taken.push_back(std::make_unique<Udp>("0.0.0.0", 7777));
    ASSERT_TRUE(taken.back()->ok);
    rnet_host_port* hp = nullptr;
    ASSERT_EQ(rnet_host_port_open(&hp, 0, "127.0.0.1:9", 0), 0);
    EXPECT_EQ(status_of(hp).port, 7778);
    rnet_host_port_release(&hp);
    for (int p = 7778; p <= 7808; ++p) taken.push_back(std::make_unique<Udp>("0.0.0.0", uint16_t(p)));
    EXPECT_EQ(rnet_host_port_open(&hp, 0, "127.0.0.1:9", 0), -2);
    EXPECT_EQ(hp, nullptr);
    EXPECT_EQ(rnet_host_port_open(&hp, 7790, "127.0.0.1:9", 0), -2);
    EXPECT_EQ(rnet_host_port_open(nullptr, 0, nullptr, 0), -1);
}

TEST_F(RouterLadder, UpnpMapsAndUnmaps) {
    kxtest::FakeRouter router(net_.router_fd(), kxtest::NetnsPair::kRouterIp, {});
    ASSERT_TRUE(router.ok());
    kxtest::ScopedNetns in(net_.host_fd());
    rnet_host_port* hp = nullptr;
    ASSERT_EQ(rnet_host_port_open(&hp, 0, "127.0.0.1:9", 1), 0);
    const rnet_host_port_report r = pump_until_done(hp);
    EXPECT_STREQ(r.method, "upnp");
    EXPECT_STREQ(r.endpoint, "198.51.100.7:7777");
    EXPECT_STREQ(r.message, "Your router forwards UDP port 7777 (UPnP).");
    EXPECT_EQ(router.upnp_added(), std::vector<int>{7777});
    const std::string body = router.last_add_body();
    EXPECT_NE(body.find("<NewInternalClient>10.77.0.2</NewInternalClient>"), std::string::npos) << body;
    EXPECT_NE(body.find("<NewPortMappingDescription>Vudav netplay host</NewPortMappingDescription>"), std::string::npos);
    EXPECT_NE(body.find("<NewLeaseDuration>7200</NewLeaseDuration>"), std::string::npos);
    EXPECT_GE(router.ssdp_searches(), 1);
    EXPECT_TRUE(router.upnp_deleted().empty());
    rnet_host_port_unmap_release(&hp);
    EXPECT_EQ(router.upnp_deleted(), std::vector<int>{7777});
}

TEST_F(RouterLadder, UnusableUpnpAddressFallsToNatPmp) {
    for (const char* external : {"0.0.0.0", "1.2.3.4\",\"op\":\"x"}) {
        kxtest::FakeRouterConfig config;
        config.upnp_external_ip = external;
        kxtest::FakeRouter router(net_.router_fd(), kxtest::NetnsPair::kRouterIp, config);
        ASSERT_TRUE(router.ok());
        kxtest::ScopedNetns in(net_.host_fd());
        rnet_host_port* hp = nullptr;
        ASSERT_EQ(rnet_host_port_open(&hp, 0, "127.0.0.1:9", 1), 0);
        const rnet_host_port_report r = pump_until_done(hp);
        EXPECT_STREQ(r.method, "nat-pmp") << external;
        EXPECT_STREQ(r.endpoint, "203.0.113.9:8777") << external;
        EXPECT_STREQ(r.message, "Your router forwards UDP port 8777 (NAT-PMP).");
        EXPECT_EQ(router.natpmp_mapped(), std::vector<int>{7777});
        rnet_host_port_unmap_release(&hp);
        EXPECT_EQ(router.upnp_deleted(), std::vector<int>{7777}) << "the UPnP mapping is removed too";
        for (int i = 0; i < 100 && router.natpmp_released().empty(); ++i) ::usleep(2000);
        EXPECT_EQ(router.natpmp_released(), std::vector<int>{7777});
    }
}

TEST_F(RouterLadder, NatPmpResultCodeEndsNatPmpAtOnce) {
    kxtest::FakeRouterConfig config;
    config.upnp = false;
    config.natpmp_result = 2;
    kxtest::FakeRouter router(net_.router_fd(), kxtest::NetnsPair::kRouterIp, config);
    ASSERT_TRUE(router.ok());
    kxtest::ScopedNetns in(net_.host_fd());
    Clock clock;
    rnet_host_port* hp = nullptr;
    ASSERT_EQ(rnet_host_port_open(&hp, 0, "10.77.0.1:9", 1), 0);
    EXPECT_STREQ(status_of(hp).stage_name, "upnp");
    clock.ms += 2501;  // nobody answers the search
    rnet_host_port_pump(hp);
    EXPECT_STREQ(status_of(hp).stage_name, "nat-pmp");
    for (int i = 0; i < 500 && std::strcmp(status_of(hp).stage_name, "nat-pmp") == 0; ++i) {
        rnet_host_port_pump(hp);
        ::usleep(2000);
    }
    EXPECT_STREQ(status_of(hp).stage_name, "stun") << "without waiting out the 800 ms";
    EXPECT_EQ(router.natpmp_mapped(), std::vector<int>{7777});
    rnet_host_port_unmap_release(&hp);
}

// Host relay ------------------------------------------------------------

struct Outbox {
    std::vector<std::string> messages;
    int refuse = 0;  // refuse this many before accepting
    static int send(const char* message, void* user) {
        auto* o = static_cast<Outbox*>(user);
        o->messages.emplace_back(message);
        if (o->refuse > 0) {
            --o->refuse;
            return 1;
        }
        return 0;
    }
};

rnet_host_relay_report relay_status(const rnet_host_relay* r) {
    rnet_host_relay_report s{};
    rnet_host_relay_status(r, &s);
    return s;
}

TEST(RnetHostRelay, HostAdvertisesOncePerEndpoint) {
    kxtest::ScopedEnv env{{"RNET_HOST_RELAY_ENDPOINT", "203.0.113.5:7777"}};
    Outbox out;
    out.refuse = 1;
    rnet_host_relay* relay = rnet_host_relay_create();
    ASSERT_NE(relay, nullptr);
    rnet_host_relay_params params{1, 1, free_port(), nullptr, nullptr, &Outbox::send, &out};
    rnet_host_relay_update(relay, &params);
    EXPECT_EQ(out.messages.size(), 1u);
    EXPECT_STREQ(relay_status(relay).advertised_endpoint, "") << "refused, so not recorded";
    rnet_host_relay_update(relay, &params);
    rnet_host_relay_update(relay, &params);
    ASSERT_EQ(out.messages.size(), 2u);
    EXPECT_EQ(out.messages[1], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"203.0.113.5:7777\"}");
    rnet_host_relay_report s = relay_status(relay);
    EXPECT_EQ(s.mode, 1);
    EXPECT_STREQ(s.advertised_endpoint, "203.0.113.5:7777");
    EXPECT_STREQ(s.host_port.method, "env");
    EXPECT_STREQ(s.host_port.message, "Advertising RNET_HOST_RELAY_ENDPOINT (test override).");

    // A new endpoint after a reopen is advertised again.
    rnet_host_relay_release_port(relay);
    kxtest::ScopedEnv other("RNET_HOST_RELAY_ENDPOINT", "203.0.113.6:7777");
    rnet_host_relay_update(relay, &params);
    ASSERT_EQ(out.messages.size(), 3u);
    EXPECT_NE(out.messages[2].find("203.0.113.6:7777"), std::string::npos);

    // An endpoint that would break the JSON text is never sent.
    rnet_host_relay_release_port(relay);
    kxtest::ScopedEnv hostile("RNET_HOST_RELAY_ENDPOINT", "1.2.3.4:5\",\"op\":\"kick");
    rnet_host_relay_update(relay, &params);
    EXPECT_EQ(out.messages.size(), 3u);

    params.enabled = 0;
    rnet_host_relay_update(relay, &params);
    EXPECT_EQ(relay_status(relay).mode, 0);
    rnet_host_relay_destroy(&relay);
    EXPECT_EQ(relay, nullptr);
    rnet_host_relay_report zero{};
    std::memset(&zero, 0x55, sizeof zero);
    rnet_host_relay_status(nullptr, &zero);
    EXPECT_EQ(zero.mode, 0);
    EXPECT_STREQ(zero.path, "");
}

TEST(RnetHostRelay, PortInUseIsRetriedEveryFiveSeconds) {
    kxtest::ScopedEnv env{{"RNET_HOST_RELAY_ENDPOINT", "203.0.113.5:7777"}};
    Clock clock;
    Udp holder("0.0.0.0", free_port());
    ASSERT_TRUE(holder.ok);
    Outbox out;
    rnet_host_relay* relay = rnet_host_relay_create();
    rnet_host_relay_params params{1, 1, holder.port, nullptr, nullptr, &Outbox::send, &out};
    rnet_host_relay_update(relay, &params);
    rnet_host_relay_report s = relay_status(relay);
    EXPECT_EQ(std::string(s.host_port.message), "UDP port " + std::to_string(holder.port) + " is in use; retrying.");
    EXPECT_EQ(s.host_port.done, 0);
    rnet_host_relay_destroy(&relay);
}

TEST(RnetHostRelay, GuestProbesAndReportsThePath) {
    kxtest::ScopedEnv env{{"RNET_HOST_RELAY_ENDPOINT", "203.0.113.5:7777"}};
    Clock clock;
    rnet_host_port* host = nullptr;
    const uint16_t host_port = free_port();
    ASSERT_EQ(rnet_host_port_open(&host, host_port, nullptr, 0), 0);
    const std::string reachable = "127.0.0.1:" + std::to_string(host_port);
    Udp silent;
    Outbox out;
    rnet_host_relay* relay = rnet_host_relay_create();
    rnet_host_relay_params params{1, 0, 0, reachable.c_str(), nullptr, &Outbox::send, &out};

    // Reachable: the host port answers the probe.
    rnet_host_relay_update(relay, &params);
    EXPECT_EQ(relay_status(relay).probe_running, 1);
    for (int i = 0; i < 200 && relay_status(relay).probe_running; ++i) {
        ::usleep(2000);
        rnet_host_port_pump(host);
        ::usleep(2000);
        rnet_host_relay_update(relay, &params);
    }
    rnet_host_relay_report s = relay_status(relay);
    EXPECT_EQ(s.mode, 2);
    EXPECT_STREQ(s.path, "direct");
    EXPECT_EQ(s.path_reports, 1);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0], "{\"op\":\"path_report\",\"path\":\"direct\"}");
    const uint64_t verdict_at = clock.ms;
    clock.ms = verdict_at + 44999;
    rnet_host_relay_update(relay, &params);
    EXPECT_EQ(relay_status(relay).probe_running, 0);
    clock.ms = verdict_at + 45000;
    rnet_host_relay_update(relay, &params);
    EXPECT_EQ(relay_status(relay).probe_running, 1) << "re-probed 45 s after direct";

    // A new target drops the probe and the verdict, and probes the silent one.
    const std::string unreachable = silent.text();
    params.probe_target = unreachable.c_str();
    rnet_host_relay_update(relay, &params);
    s = relay_status(relay);
    EXPECT_STREQ(s.path, "");
    EXPECT_STREQ(s.probe_target, unreachable.c_str());
    const uint64_t start = clock.ms;
    std::vector<uint64_t> sends;
    for (uint64_t t = 0; t <= 2400; t += 100) {
        clock.ms = start + t;
        rnet_host_relay_update(relay, &params);
        const auto got = silent.drain(5);
        for (const auto& g : got) {
            EXPECT_EQ(g.first.rfind("RETRO_HOSTPROBE1 ", 0), 0u);
            sends.push_back(t);
            // A wrong token and a one-byte-longer answer keep it probing.
            const std::string token = g.first.substr(17);
            const int back = ::socket(AF_INET, SOCK_DGRAM, 0);
            for (const std::string& wrong : {std::string("RETRO_HOSTPROBE1_ACK ") + token + "0",
                                             std::string("RETRO_HOSTPROBE1_ACK x")})
                ::sendto(back, wrong.data(), wrong.size(), 0, reinterpret_cast<const sockaddr*>(&g.second),
                         sizeof g.second);
            ::close(back);
        }
        if (t < 2400) {
            EXPECT_STREQ(relay_status(relay).path, "") << t;
        }
    }
    EXPECT_EQ(sends, (std::vector<uint64_t>{0, 400, 800, 1200, 1600, 2000}));
    s = relay_status(relay);
    EXPECT_STREQ(s.path, "fail");
    EXPECT_EQ(s.path_reports, 2);
    EXPECT_EQ(out.messages.back(), "{\"op\":\"path_report\",\"path\":\"fail\"}");
    const uint64_t failed_at = clock.ms;
    clock.ms = failed_at + 19999;
    rnet_host_relay_update(relay, &params);
    EXPECT_EQ(relay_status(relay).probe_running, 0);
    clock.ms = failed_at + 20000;
    rnet_host_relay_update(relay, &params);
    EXPECT_EQ(relay_status(relay).probe_running, 1) << "re-probed 20 s after fail";

    rnet_host_relay_destroy(&relay);
    rnet_host_port_release(&host);
}

TEST_F(RouterLadder, RelayKeepsTheMappingAtLaunchAndDeletesItOnLeave) {
    kxtest::FakeRouter router(net_.router_fd(), kxtest::NetnsPair::kRouterIp, {});
    ASSERT_TRUE(router.ok());
    kxtest::ScopedNetns in(net_.host_fd());
    Outbox out;
    rnet_host_relay_params params{1, 1, 0, nullptr, "10.77.0.1:9", &Outbox::send, &out};
    for (const bool leave : {false, true}) {
        rnet_host_relay* relay = rnet_host_relay_create();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (out.messages.empty() && std::chrono::steady_clock::now() < end) {
            rnet_host_relay_update(relay, &params);
            ::usleep(2000);
        }
        ASSERT_EQ(out.messages.size(), 1u);
        EXPECT_EQ(out.messages[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"198.51.100.7:7777\"}");
        out.messages.clear();
        if (leave) {
            rnet_host_relay_leave(relay);
            EXPECT_EQ(router.upnp_deleted(), std::vector<int>{7777});
            EXPECT_EQ(relay_status(relay).mode, 0);
        } else {
            rnet_host_relay_release_port(relay);
            EXPECT_TRUE(router.upnp_deleted().empty()) << "the match plays on the mapping";
        }
        rnet_host_relay_destroy(&relay);
        if (!leave) {
            EXPECT_TRUE(router.upnp_deleted().empty()) << "nothing left to delete after the launch";
        }
    }
}

}  // namespace rnet_host_port_test
