#include "net/transport/links/rnet_rtt_probe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/host_clock.h"
#include "net/transport/udp_port.h"

namespace rnet_rtt_probe_test {

struct Clock {
    uint64_t ms = 500000;
    Clock() {
        base_host_clock_set_source([](void* u) { return static_cast<Clock*>(u)->ms * 1000000u; }, this);
    }
    ~Clock() { base_host_clock_set_source(nullptr, nullptr); }
};

// A plain socket on 127.0.0.1 that plays the far side by hand.
struct Peer {
    int s = -1;
    uint16_t port = 0;
    Peer() {
        s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port = udp_local_port(s);
    }
    ~Peer() { ::close(s); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
    void send_to(uint16_t to, const std::string& text) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within 500 ms, or "" (and from's port).
    std::string receive(uint16_t* from_port = nullptr) const {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) return "";
        char buffer[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (from_port) *from_port = ntohs(from.sin_port);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }
};

struct Probe {
    rnet_rtt_probe* p = nullptr;
    Probe() { rnet_rtt_probe_open(&p, nullptr); }
    ~Probe() { rnet_rtt_probe_close(&p); }
    // Pumps until it reports (real time, bounded).
    int pump_wait(int* rtt, uint64_t* echoed = nullptr) {
        for (int i = 0; i < 100; ++i) {
            const int r = rnet_rtt_probe_pump_ex(p, rtt, echoed);
            if (r != 0) return r;
            ::usleep(2000);
        }
        return 0;
    }
};

uint16_t probe_port_via(Probe& probe, Peer& peer) {
    // The probe's port is learnt from where its PING comes from.
    EXPECT_EQ(rnet_rtt_probe_set_peer(probe.p, peer.endpoint().c_str()), 0);
    EXPECT_EQ(rnet_rtt_probe_ping(probe.p), 0);
    uint16_t from = 0;
    peer.receive(&from);
    return from;
}

TEST(RnetRttProbe, AnswersPingsAndMeasuresPongs) {
    Clock clock;
    Probe probe;
    ASSERT_NE(probe.p, nullptr);
    Peer peer;
    uint64_t sent = 0;
    ASSERT_EQ(rnet_rtt_probe_set_peer(probe.p, peer.endpoint().c_str()), 0);
    ASSERT_EQ(rnet_rtt_probe_ping_ts(probe.p, &sent), 0);
    EXPECT_EQ(sent, clock.ms);
    uint16_t port = 0;
    EXPECT_EQ(peer.receive(&port), "RNETDJ1\nPING\n500000\n");

    const struct {
        const char* name;
        std::string datagram;
        std::string answer;  // the PONG the peer gets back, if any
        int result;
        int rtt;
    } cases[] = {
        {"ping without a time", "RNETDJ1\nPING\n", "RNETDJ1\nPONG\n0\n", 0, 0},
        {"ping with CRLF", "RNETDJ1\r\nPING\r\n77\r\n", "RNETDJ1\nPONG\n77\n", 0, 0},
        {"echo too long", "RNETDJ1\nPING\n" + std::string(241, '1') + "\n", "", 0, 0},
        {"magic with a suffix", "RNETDJ1x\nPONG\n499990\n", "", 0, 0},
        {"one line", "RNETDJ1\n", "", 0, 0},
        {"pong from the future", "RNETDJ1\nPONG\n500001\n", "", 0, 0},
        {"pong not a number", "RNETDJ1\nPONG\n12a\n", "", 0, 0},
        {"pong 35 ms old", "RNETDJ1\nPONG\n499965\n", "", 1, 35},
        {"pong over 60 s old", "RNETDJ1\nPONG\n100\n", "", 1, 60000},
    };
    for (const auto& c : cases) {
        peer.send_to(port, c.datagram);
        int rtt = -1;
        EXPECT_EQ(probe.pump_wait(&rtt), c.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(rtt, c.rtt) << c.name;
        }
        if (!c.answer.empty()) {
            EXPECT_EQ(peer.receive(), c.answer) << c.name;
        }
    }
    peer.send_to(port, "RNETDJ1\nPING\n" + std::string(240, '1') + "\n");
    int rtt = 0;
    probe.pump_wait(&rtt);
    EXPECT_EQ(peer.receive(), "RNETDJ1\nPONG\n" + std::string(240, '1') + "\n") << "240 characters still echo";
}

TEST(RnetRttProbe, ReportsQueuedPongsOnePerPump) {
    Clock clock;
    Probe probe;
    Peer peer;
    const uint16_t port = probe_port_via(probe, peer);
    peer.send_to(port, "RNETDJ1\nPONG\n499990\n");
    peer.send_to(port, "RNETDJ1\nPONG\n499980\n");
    ::usleep(20000);
    int rtt = 0;
    uint64_t echoed = 0;
    EXPECT_EQ(rnet_rtt_probe_pump_ex(probe.p, &rtt, &echoed), 1);
    EXPECT_EQ(rtt, 10);
    EXPECT_EQ(echoed, 499990u);
    EXPECT_EQ(rnet_rtt_probe_pump_ex(probe.p, &rtt, &echoed), 1);
    EXPECT_EQ(rtt, 20);
    EXPECT_EQ(echoed, 499980u);
    EXPECT_EQ(rnet_rtt_probe_pump(probe.p, &rtt), 0);
}

TEST(RnetRttProbe, PassiveProbeAdoptsItsFirstPinger) {
    Clock clock;
    Probe passive;
    Peer helper, first, second;
    const uint16_t port = probe_port_via(passive, helper);
    ASSERT_EQ(rnet_rtt_probe_set_peer(passive.p, ""), 0);
    EXPECT_EQ(rnet_rtt_probe_peer_known(passive.p), 0);
    EXPECT_EQ(rnet_rtt_probe_ping(passive.p), -1) << "no peer, no ping";

    first.send_to(port, "RNETDJ1\nPING\n1\n");
    int rtt = 0;
    passive.pump_wait(&rtt);
    EXPECT_EQ(first.receive(), "RNETDJ1\nPONG\n1\n");
    EXPECT_EQ(rnet_rtt_probe_peer_known(passive.p), 1);
    second.send_to(port, "RNETDJ1\nPING\n2\n");
    passive.pump_wait(&rtt);
    EXPECT_EQ(second.receive(), "RNETDJ1\nPONG\n2\n") << "answered";
    ASSERT_EQ(rnet_rtt_probe_ping(passive.p), 0);
    EXPECT_EQ(first.receive(), "RNETDJ1\nPING\n500000\n") << "the peer is still the first pinger";
}

TEST(RnetRttProbe, RefusesUnusablePeersAndBinds) {
    Probe probe;
    for (const char* bad : {"127.0.0.1:0", "127.0.0.1", "127.0.0.1:x", ":7777"})
        EXPECT_EQ(rnet_rtt_probe_set_peer(probe.p, bad), -1) << bad;
    EXPECT_EQ(rnet_rtt_probe_peer_known(probe.p), 0);
    rnet_rtt_probe* p = nullptr;
    EXPECT_EQ(rnet_rtt_probe_open(&p, "127.0.0.1:0"), -1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(rnet_rtt_probe_pump(nullptr, nullptr), -1);
    int rtt = 0;
    EXPECT_EQ(rnet_rtt_probe_once("127.0.0.1:0", 10, &rtt), 0);
}

TEST(RnetRttProbe, OneShotMeasuresAgainstAPassiveProbe) {
    Probe echo;
    Peer helper;
    const uint16_t port = probe_port_via(echo, helper);
    rnet_rtt_probe_set_peer(echo.p, "");
    // The one-shot blocks, so the echoing side answers from a thread.
    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        while (!stop) {
            int rtt = 0;
            rnet_rtt_probe_pump(echo.p, &rtt);
            ::usleep(1000);
        }
    });
    int rtt = -1;
    const std::string target = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(rnet_rtt_probe_once(target.c_str(), 1000, &rtt), 1);
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, 1000);
    stop = true;
    answerer.join();
    EXPECT_EQ(rnet_rtt_probe_once(helper.endpoint().c_str(), 30, &rtt), 0) << "nobody answers";
}

}  // namespace rnet_rtt_probe_test
