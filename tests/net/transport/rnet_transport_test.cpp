#include "net/transport/rnet_transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "support/scoped_env.h"
#include "net/transport/udp_port.h"

namespace rnet_transport_cases {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSid = 77;

std::string loopback_text(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

Bytes ready(uint8_t slot) {
    Bytes b(18);
    rnet_proto_encode_ready(b.data(), b.size(), kRnetMagic, kSid, slot);
    return b;
}

Bytes start_frame() {
    Bytes b(20);
    b.resize(size_t(rnet_proto_encode_start(b.data(), b.size(), kRnetMagic, kSid, 0)));
    return b;
}

// A datagram numbered in its first two payload bytes.
Bytes numbered(int id) {
    Bytes b(18, 0);
    b[10] = uint8_t(id);
    b[11] = uint8_t(id >> 8);
    return b;
}
int number_of(const uint8_t* b) { return b[10] | b[11] << 8; }

// A plain UDP socket on 127.0.0.1 standing in for a remote peer.
struct Peer {
    int s = -1;
    uint16_t port = 0;
    Peer() {
        s = rnet_os_socket_create_dgram();
        rnet_endpoint e{};
        e.sin_family = AF_INET;
        e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rnet_os_bind(s, &e);
        rnet_os_set_nonblocking(s);
        port = udp_local_port(s);
    }
    ~Peer() { rnet_os_socket_destroy(&s); }
    void send_to(uint16_t to, const Bytes& b) const {
        rnet_endpoint e{};
        e.sin_family = AF_INET;
        e.sin_port = htons(to);
        e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(rnet_os_sendto(s, b.data(), b.size(), &e), int(b.size()));
    }
    // The next datagram within the wait, or an empty one.
    Bytes take(int wait_ms = 2000) const {
        if (rnet_os_poll_recv(s, wait_ms) != 1) return {};
        Bytes b(kRnetMaxDatagram);
        const int n = rnet_os_recvfrom(s, b.data(), b.size(), nullptr, nullptr);
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
};

// Receives on a LAN transport, waiting (bounded) for the socket.
int recv_lan(rnet_transport* t, uint8_t* buf, size_t cap, int wait_ms = 2000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const int n = rnet_transport_recv(t, buf, cap);
        if (n != 0 || std::chrono::steady_clock::now() >= until) return n;
        rnet_os_poll_recv(t->socket, 10);
    }
}

// An ICE agent that hands out queued datagrams and records what it sends.
struct FakeAgent {
    std::deque<Bytes> inbox;
    std::vector<Bytes> sent;
    int send_result = 0;  // negative: refuse
    rnet_ice_agent* handle() { return reinterpret_cast<rnet_ice_agent*>(this); }
};

int fake_send(rnet_ice_agent* a, const void* data, size_t length) {
    auto* f = reinterpret_cast<FakeAgent*>(a);
    if (f->send_result < 0) return -1;
    const auto* p = static_cast<const uint8_t*>(data);
    f->sent.emplace_back(p, p + length);
    return f->send_result ? f->send_result : int(length);
}

int fake_recv(rnet_ice_agent* a, void* buffer, size_t capacity, size_t* length) {
    auto* f = reinterpret_cast<FakeAgent*>(a);
    if (f->inbox.empty()) return 1;
    const Bytes b = f->inbox.front();
    f->inbox.pop_front();
    *length = b.size() < capacity ? b.size() : capacity;
    std::memcpy(buffer, b.data(), *length);
    return 0;
}

class RnetTransport : public ::testing::Test {
protected:
    void SetUp() override {
        base_host_clock_set_source([](void* u) { return *static_cast<uint64_t*>(u); }, &now_ns_);
        at_ms(1000);
        rnet_transport_init(&t_);
    }
    void TearDown() override {
        rnet_transport_shutdown(&t_);
        base_host_clock_set_source(nullptr, nullptr);
    }
    void at_ms(uint64_t ms) { now_ns_ = ms * 1000000u; }
    // Makes t_ one ICE agent's transport, as the session does.
    void use_ice(FakeAgent& agent) {
        t_.mode = RNET_TRANSPORT_ICE;
        t_.send_cb = fake_send;
        t_.recv_cb = fake_recv;
        t_.agent = agent.handle();
    }
    int recv(uint8_t* buf, size_t cap = kRnetMaxDatagram) { return rnet_transport_recv(&t_, buf, cap); }

    kxtest::ScopedEnv env_{{"RNET_SIM_LATENCY_MS", nullptr},
                           {"RNET_SIM_LOSS_PCT", nullptr},
                           {"RNET_SIM_JITTER_MS", nullptr},
                           {"RNET_SIM_SEED", nullptr}};
    uint64_t now_ns_ = 0;
    rnet_transport t_;
};

TEST_F(RnetTransport, LearningPeerAnswersNobodyUntilAccepted) {
    ASSERT_EQ(rnet_transport_start_lan(&t_, "127.0.0.1:0", nullptr), 0);
    EXPECT_EQ(t_.learn_peer, 1);
    rnet_transport b;
    rnet_transport_init(&b);
    ASSERT_EQ(rnet_transport_start_lan(&b, "127.0.0.1:0", loopback_text(udp_local_port(t_.socket)).c_str()), 0);
    EXPECT_EQ(b.has_peer, 1);

    const Bytes hello = ready(1);
    EXPECT_EQ(rnet_transport_send(&t_, hello.data(), hello.size()), -1);
    ASSERT_EQ(rnet_transport_send(&b, hello.data(), hello.size()), 18);
    uint8_t buf[kRnetMaxDatagram];
    ASSERT_EQ(recv_lan(&t_, buf, sizeof buf), 18);
    EXPECT_EQ(t_.pending_seen, 1);
    EXPECT_EQ(rnet_transport_send(&t_, hello.data(), hello.size()), -1);

    rnet_transport_accept_pending_peer(&t_);
    ASSERT_EQ(t_.has_peer, 1);
    ASSERT_EQ(rnet_transport_send(&t_, hello.data(), hello.size()), 18);
    ASSERT_EQ(recv_lan(&b, buf, sizeof buf), 18);

    // Once the peer is known, a stranger's datagram is read and discarded.
    Peer stranger;
    stranger.send_to(udp_local_port(t_.socket), ready(5));
    const Bytes from_b = ready(1);
    ASSERT_EQ(rnet_transport_send(&b, from_b.data(), from_b.size()), 18);
    ASSERT_EQ(recv_lan(&t_, buf, sizeof buf), 18);
    EXPECT_EQ(buf[10], 1);
    EXPECT_EQ(recv_lan(&t_, buf, sizeof buf, 50), 0);
    rnet_transport_shutdown(&b);
}

TEST_F(RnetTransport, LanStartRefusesBadTexts) {
    const struct {
        const char* bind;
        const char* peer;
    } cases[] = {
        {nullptr, nullptr},        {"nonsense", nullptr},         {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:0", "host:"}, {"127.0.0.1:0", "127.0.0.1:0"}, {"127.0.0.1:0", "1.2.3.4:7a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rnet_transport_start_lan(&t_, c.bind, c.peer), -1) << (c.bind ? c.bind : "null") << " "
                                                                      << (c.peer ? c.peer : "null");
        EXPECT_EQ(t_.mode, RNET_TRANSPORT_NONE);
        EXPECT_EQ(t_.socket, -1);
    }
    EXPECT_EQ(rnet_transport_start_lan_hub(&t_, "nowhere"), -1);
    uint8_t buf[32];
    EXPECT_EQ(rnet_transport_recv(&t_, buf, sizeof buf), 0);
    EXPECT_EQ(rnet_transport_send(&t_, buf, sizeof buf), -1);
    EXPECT_EQ(rnet_transport_recv(&t_, buf, 0), -1);
    EXPECT_EQ(rnet_transport_send(&t_, buf, 0), -1);
    EXPECT_EQ(rnet_transport_recv(nullptr, buf, 1), -1);
}

TEST_F(RnetTransport, LanHubRelaysBetweenGuests) {
    ASSERT_EQ(rnet_transport_start_lan_hub(&t_, "127.0.0.1:0"), 0);
    const uint16_t hub = udp_local_port(t_.socket);
    Peer g1, g2, stranger;
    uint8_t buf[kRnetMaxDatagram];
    // Nobody to send to yet.
    const Bytes bye = ready(0);
    EXPECT_EQ(rnet_transport_send(&t_, bye.data(), bye.size()), 0);

    g1.send_to(hub, ready(1));
    ASSERT_EQ(recv_lan(&t_, buf, sizeof buf), 18);
    g2.send_to(hub, ready(2));
    ASSERT_EQ(recv_lan(&t_, buf, sizeof buf), 18);
    EXPECT_EQ(t_.slot_known[1] + t_.slot_known[2], 2);
    ASSERT_EQ(g1.take().size(), 18u);  // g2's READY, relayed

    // From slot 1: delivered here and relayed to slot 2 only.
    g1.send_to(hub, ready(1));
    ASSERT_EQ(recv_lan(&t_, buf, sizeof buf), 18);
    EXPECT_EQ(buf[10], 1);
    EXPECT_EQ(g2.take().size(), 18u);
    EXPECT_TRUE(g1.take(50).empty());

    // A START's byte 10 is no slot: slot 1 stays where it was.
    Bytes start = start_frame();
    start[10] = 1;
    stranger.send_to(hub, start);
    ASSERT_EQ(recv_lan(&t_, buf, sizeof buf), int(start.size()));
    EXPECT_FALSE(g1.take().empty());
    EXPECT_FALSE(g2.take().empty());
    // Too short to name a slot, and too short to relay.
    stranger.send_to(hub, Bytes(10, 1));
    ASSERT_EQ(recv_lan(&t_, buf, sizeof buf), 10);
    EXPECT_EQ(t_.slot_known[1] + t_.slot_known[2] + t_.slot_known[0], 2);

    ASSERT_EQ(rnet_transport_send(&t_, bye.data(), bye.size()), 18);
    EXPECT_EQ(g1.take().size(), 18u);
    EXPECT_EQ(g2.take().size(), 18u);
    EXPECT_TRUE(stranger.take(50).empty());
}

// Held sends leave at the flush as the same datagrams, in the same order per
// guest, whichever system calls carry them; a batch read hands datagrams out
// one at a time with their sources.
TEST_F(RnetTransport, HeldSendsAndBatchedReadsKeepEveryDatagram) {
    const struct {
        const char* path;
        int plain_calls;
        int no_segmenting;
    } paths[] = {{"segmented runs", 0, 0}, {"one call per flush", 0, 1}, {"sendto and recvfrom", 1, 0}};
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        ASSERT_EQ(rnet_transport_start_lan_hub(&t_, "127.0.0.1:0"), 0);
        t_.plain_calls = p.plain_calls;
        t_.no_segmenting = p.no_segmenting;
        const uint16_t hub = udp_local_port(t_.socket);
        Peer g1, g2;
        uint8_t buf[kRnetMaxDatagram];
        g1.send_to(hub, ready(1));
        g2.send_to(hub, ready(2));
        for (int i = 0; i < 2; ++i) ASSERT_EQ(recv_lan(&t_, buf, sizeof buf), 18);
        ASSERT_FALSE(g1.take().empty());  // g2's READY, relayed

        // Equal lengths, a shorter one ending a run, a longer one starting the
        // next; more than one batch holds.
        std::vector<Bytes> sent;
        for (int i = 0; i < 70; ++i) {
            Bytes d = numbered(i);
            d.resize(i % 7 == 3 ? 14 : i % 7 == 4 ? 40 : 18, uint8_t(i));
            sent.push_back(d);
        }
        rnet_transport_hold_sends(&t_);
        rnet_transport_hold_sends(&t_);
        auto send = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                ASSERT_EQ(rnet_transport_send(&t_, sent[i].data(), sent[i].size()), int(sent[i].size()));
        };
        send(0, 10);
        rnet_transport_flush_sends(&t_);
        EXPECT_TRUE(g1.take(20).empty());  // still held by the outer hold
        send(10, 70);
        rnet_transport_flush_sends(&t_);
        for (const Peer* g : {&g1, &g2})
            for (const Bytes& d : sent) ASSERT_EQ(g->take(), d);

        // Read in one batch, handed out one by one.
        for (int i = 0; i < 5; ++i) g1.send_to(hub, ready(1));
        ASSERT_EQ(recv_lan(&t_, buf, sizeof buf), 18);
        EXPECT_EQ(rnet_transport_has_buffered(&t_), p.plain_calls ? 0 : 1);
        for (int i = 1; i < 5; ++i) ASSERT_EQ(recv_lan(&t_, buf, 16), 16);  // cut to the capacity
        EXPECT_EQ(rnet_transport_has_buffered(&t_), 0);
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(g2.take().empty());
        EXPECT_TRUE(g1.take(20).empty());
        rnet_transport_shutdown(&t_);
    }
}

TEST_F(RnetTransport, IceHubSendsToEveryAgentAndRelaysWhatArrives) {
    FakeAgent a2, a3, a5;
    rnet_ice_agent* agents[7] = {};
    EXPECT_EQ(rnet_transport_start_ice_hub(&t_, fake_send, fake_recv, agents), -1);
    agents[1] = a2.handle();
    agents[4] = a5.handle();
    EXPECT_EQ(rnet_transport_start_ice_hub(&t_, nullptr, fake_recv, agents), -1);
    EXPECT_EQ(rnet_transport_start_ice_hub(&t_, fake_send, fake_recv, nullptr), -1);
    ASSERT_EQ(rnet_transport_start_ice_hub(&t_, fake_send, fake_recv, agents), 0);
    EXPECT_EQ(t_.mode, RNET_TRANSPORT_ICE_HUB);

    const Bytes d = numbered(1);
    a2.send_result = 18;
    a5.send_result = 17;
    EXPECT_EQ(rnet_transport_send(&t_, d.data(), d.size()), 17);
    EXPECT_EQ(a2.sent.size() + a5.sent.size(), 2u);
    a2.send_result = a5.send_result = -1;
    EXPECT_EQ(rnet_transport_send(&t_, d.data(), d.size()), 0);
    a2.send_result = a5.send_result = 0;
    a2.sent.clear();
    a5.sent.clear();

    agents[2] = a3.handle();
    ASSERT_EQ(rnet_transport_start_ice_hub(&t_, fake_send, fake_recv, agents), 0);
    a3.inbox = {Bytes(10, 3), numbered(3)};
    a5.inbox = {numbered(5)};
    a2.inbox = {numbered(2), numbered(22)};
    uint8_t buf[kRnetMaxDatagram];
    // Slots in turn from where the last visit stopped; slot 3's short
    // datagram is dropped.
    for (int want : {2, 3, 5, 22}) {
        ASSERT_EQ(recv(buf), 18);
        EXPECT_EQ(number_of(buf), want);
    }
    EXPECT_EQ(recv(buf), 0);
    // Each went to the other agents, never back to its sender.
    auto numbers = [](const FakeAgent& a) {
        std::vector<int> v;
        for (const Bytes& b : a.sent) v.push_back(number_of(b.data()));
        return v;
    };
    EXPECT_EQ(numbers(a2), (std::vector<int>{3, 5}));
    EXPECT_EQ(numbers(a3), (std::vector<int>{2, 5, 22}));
    EXPECT_EQ(numbers(a5), (std::vector<int>{2, 3, 22}));
    EXPECT_EQ(t_.slot_known[2] + t_.slot_known[3] + t_.slot_known[5], 3);
}

TEST_F(RnetTransport, SingleIceAgentGoesThroughTheCallbacks) {
    FakeAgent agent;
    use_ice(agent);
    const Bytes d = numbered(9);
    EXPECT_EQ(rnet_transport_send(&t_, d.data(), d.size()), 18);
    ASSERT_EQ(agent.sent.size(), 1u);
    uint8_t buf[kRnetMaxDatagram];
    EXPECT_EQ(recv(buf), 0);
    agent.inbox = {numbered(4)};
    ASSERT_EQ(recv(buf), 18);
    EXPECT_EQ(number_of(buf), 4);
    EXPECT_EQ(t_.pending_seen, 0);
}

TEST_F(RnetTransport, SimulatedLatencyHoldsDatagramsInDueOrder) {
    kxtest::ScopedEnv env("RNET_SIM_LATENCY_MS", "50");
    FakeAgent agent;
    use_ice(agent);
    uint8_t buf[kRnetMaxDatagram];
    testing::internal::CaptureStderr();
    agent.inbox = {numbered(1)};
    EXPECT_EQ(recv(buf), 0);
    at_ms(1010);
    agent.inbox = {numbered(2)};
    EXPECT_EQ(recv(buf), 0);
    at_ms(1049);
    EXPECT_EQ(recv(buf), 0);
    at_ms(1050);
    ASSERT_EQ(recv(buf), 18);
    EXPECT_EQ(number_of(buf), 1);
    EXPECT_EQ(recv(buf), 0);
    at_ms(1060);
    ASSERT_EQ(recv(buf), 18);
    EXPECT_EQ(number_of(buf), 2);
    // The status line every 10 s, the release line at the end.
    at_ms(11000);
    EXPECT_EQ(recv(buf), 0);
    rnet_transport_shutdown(&t_);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rnet: *** LINK SIMULATOR ENGAGED *** +50ms recv delay, +/-0ms jitter, 0% loss (this side "
                       "only; peer adds its own). held=0 dropped=0 overflow=0 queue=0/256\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("held=2 dropped=0 overflow=0 queue=2/256\n"), std::string::npos) << err;
    EXPECT_NE(err.find("rnet: link simulator released — held=2 dropped=0 overflow=0 peak queue=2\n"),
              std::string::npos)
        << err;
}

TEST_F(RnetTransport, SimulatorCarriesTheSourceForLearning) {
    kxtest::ScopedEnv env("RNET_SIM_LATENCY_MS", "50");
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_transport_start_lan(&t_, "127.0.0.1:0", ""), 0);
    Peer b;
    b.send_to(udp_local_port(t_.socket), ready(1));
    uint8_t buf[kRnetMaxDatagram];
    ASSERT_EQ(rnet_os_poll_recv(t_.socket, 2000), 1);
    EXPECT_EQ(recv(buf), 0);
    EXPECT_EQ(t_.pending_seen, 0);
    at_ms(1050);
    ASSERT_EQ(recv(buf), 18);
    ASSERT_EQ(t_.pending_seen, 1);
    rnet_transport_accept_pending_peer(&t_);
    const Bytes d = ready(0);
    ASSERT_EQ(rnet_transport_send(&t_, d.data(), d.size()), 18);
    EXPECT_EQ(b.take().size(), 18u);
    rnet_transport_shutdown(&t_);
    testing::internal::GetCapturedStderr();
}

// Which of 200 datagrams survive the simulated loss.
std::vector<int> survivors(const char* seed) {
    kxtest::ScopedEnv env{{"RNET_SIM_LOSS_PCT", "95"}, {"RNET_SIM_SEED", seed}};
    FakeAgent agent;
    for (int i = 0; i < 200; ++i) agent.inbox.push_back(numbered(i));
    rnet_transport t;
    rnet_transport_init(&t);
    t.mode = RNET_TRANSPORT_ICE;
    t.send_cb = fake_send;
    t.recv_cb = fake_recv;
    t.agent = agent.handle();
    std::vector<int> kept;
    uint8_t buf[kRnetMaxDatagram];
    while (rnet_transport_recv(&t, buf, sizeof buf) > 0) kept.push_back(number_of(buf));
    rnet_transport_shutdown(&t);
    return kept;
}

TEST_F(RnetTransport, SimulatedLossIsClampedAndRepeatsPerSeed) {
    testing::internal::CaptureStderr();
    const std::vector<int> first = survivors(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string clamp =
        "rnet: RNET_SIM_LOSS_PCT=95 clamped to 90 — above that the handshakes never complete and the run "
        "measures nothing\n";
    ASSERT_NE(err.find(clamp), std::string::npos) << err;
    EXPECT_EQ(err.find(clamp, err.find(clamp) + 1), std::string::npos) << "printed twice";
    EXPECT_NE(err.find("+0ms recv delay, +/-0ms jitter, 90% loss"), std::string::npos) << err;
    EXPECT_NE(err.find("dropped=" + std::to_string(200 - first.size())), std::string::npos) << err;

    testing::internal::CaptureStderr();
    const std::vector<int> again = survivors(nullptr);
    const std::vector<int> default_seed = survivors("1592594996");  // 0x5EED1234
    const std::vector<int> zero_seed = survivors("0");
    const std::vector<int> other = survivors("7");
    testing::internal::GetCapturedStderr();
    EXPECT_GT(first.size(), 5u);
    EXPECT_LT(first.size(), 40u);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, default_seed);
    EXPECT_EQ(first, zero_seed);
    EXPECT_NE(first, other);
}

TEST_F(RnetTransport, SimulatorRefusesLatencyAboveTheCeiling) {
    kxtest::ScopedEnv env("RNET_SIM_LATENCY_MS", "2500");
    FakeAgent agent;
    use_ice(agent);
    agent.inbox = {numbered(1)};
    testing::internal::CaptureStderr();
    uint8_t buf[kRnetMaxDatagram];
    EXPECT_EQ(recv(buf), 18);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t_.sim, nullptr);
    EXPECT_EQ(err,
              "rnet: RNET_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling — refusing to engage (a hold that long "
              "is indistinguishable from a hung link)\n");
}

TEST_F(RnetTransport, SimulatedJitterIsClampedToTheLatency) {
    kxtest::ScopedEnv env{{"RNET_SIM_LATENCY_MS", "50"}, {"RNET_SIM_JITTER_MS", "80"}};
    FakeAgent agent;
    use_ice(agent);
    for (int i = 0; i < 100; ++i) agent.inbox.push_back(numbered(i));
    testing::internal::CaptureStderr();
    uint8_t buf[kRnetMaxDatagram];
    std::vector<int> waited;
    for (uint64_t ms = 1000; ms <= 1200 && waited.size() < 100; ++ms) {
        at_ms(ms);
        while (recv(buf) > 0) waited.push_back(int(ms - 1000));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rnet: RNET_SIM_JITTER_MS=80 clamped to the 50 ms latency (a wider spread would need "
                       "negative delay)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("+50ms recv delay, +/-50ms jitter"), std::string::npos) << err;
    ASSERT_EQ(waited.size(), 100u);
    EXPECT_LT(waited.front(), 25);
    EXPECT_GT(waited.back(), 75);
    EXPECT_LE(waited.back(), 100);
}

TEST_F(RnetTransport, FullHoldQueueDeliversAtOnce) {
    kxtest::ScopedEnv env("RNET_SIM_LATENCY_MS", "50");
    FakeAgent agent;
    use_ice(agent);
    for (int i = 0; i < 257; ++i) agent.inbox.push_back(numbered(i));
    testing::internal::CaptureStderr();
    uint8_t buf[kRnetMaxDatagram];
    ASSERT_EQ(recv(buf), 18);
    EXPECT_EQ(number_of(buf), 256);
    EXPECT_EQ(recv(buf), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rnet: LINK SIMULATOR OVERFLOW — hold queue full at 256, delivering undelayed (total 1). "
                       "Timings in this run are NOT the configured ones.\n"),
              std::string::npos)
        << err;
    ASSERT_NE(t_.sim, nullptr);
    EXPECT_EQ(t_.sim->queued, 256u);
    EXPECT_EQ(t_.sim->overflow, 1u);

    // Due into a buffer too small for it: dropped and said so.
    at_ms(1050);
    testing::internal::CaptureStderr();
    EXPECT_EQ(recv(buf, 10), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "rnet: link simulator dropping a 18-byte datagram into a 10-byte buffer — this is a caller bug, "
                  "not simulated loss\n"),
              std::string::npos);
    EXPECT_EQ(t_.sim->queued, 255u);
    testing::internal::CaptureStderr();
    rnet_transport_shutdown(&t_);
    testing::internal::GetCapturedStderr();
}

}  // namespace

}  // namespace rnet_transport_cases
