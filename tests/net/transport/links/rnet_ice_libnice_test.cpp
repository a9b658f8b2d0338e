// Two libnice agents on 127.0.0.1, signalled in-process: they complete and
// carry datagrams both ways; bad signals and datagrams are ignored. libnice
// is loaded at run time; a file that is not libnice is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/links/rnet_ice.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/turn_server.h"

namespace rnet_ice_libnice_test {

struct Outbox {
    std::mutex m;
    std::vector<rnet_ice_signal> signals;
    static void emit(const rnet_ice_signal* s, void* u) {
        auto* o = static_cast<Outbox*>(u);
        std::lock_guard<std::mutex> g(o->m);
        o->signals.push_back(*s);
    }
    // Delivers everything emitted so far to the other agent as its peer's.
    void deliver(rnet_ice_agent* to) {
        std::vector<rnet_ice_signal> take;
        {
            std::lock_guard<std::mutex> g(m);
            take.swap(signals);
        }
        for (rnet_ice_signal s : take) {
            s.kind = s.kind == 1 ? 2 : s.kind == 3 ? 4 : s.kind;
            rnet_ice_agent_push_signal(to, &s);
        }
    }
};

class IceLibnice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rnet_ice_backend_libnice()) GTEST_SKIP() << "libnice not available";
        rnet_ice_backend_install(rnet_ice_backend_libnice());
    }
    void TearDown() override {
        rnet_ice_agent_destroy(a_);
        rnet_ice_agent_destroy(b_);
        rnet_ice_backend_install(nullptr);
    }
    rnet_ice_agent* make(bool offerer, Outbox* out, uint16_t turn_port = 0) {
        RNetIceConfig c{};
        c.bind_address = "127.0.0.1";
        c.offerer = offerer;
        if (turn_port) {
            c.turn_host = "127.0.0.1";
            c.turn_port = turn_port;
            c.turn_user = "kx";
            c.turn_pass = "kxpass";
            c.force_relay = 1;
        }
        return rnet_ice_agent_create(&c, Outbox::emit, out);
    }
    // Pumps both agents and their signals until done or 10 s pass.
    template <typename Done>
    bool run(Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            rnet_ice_agent_poll(a_);
            rnet_ice_agent_poll(b_);
            oa_.deliver(b_);
            ob_.deliver(a_);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    Outbox oa_, ob_;
    rnet_ice_agent* a_ = nullptr;
    rnet_ice_agent* b_ = nullptr;
};

TEST_F(IceLibnice, TwoAgentsCompleteAndCarryDatagramsOverHost) {
    a_ = make(true, &oa_);
    b_ = make(false, &ob_);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    ASSERT_EQ(rnet_ice_agent_start_gathering(a_), 0);
    ASSERT_EQ(rnet_ice_agent_start_gathering(b_), 0);
    {
        std::lock_guard<std::mutex> g(oa_.m);
        ASSERT_FALSE(oa_.signals.empty());
        const std::string desc = oa_.signals[0].text;
        EXPECT_EQ(desc.rfind("a=ice-ufrag:", 0), 0u) << desc;
        EXPECT_NE(desc.find("\r\na=ice-pwd:"), std::string::npos) << desc;
    }
    ASSERT_TRUE(run([&] {
        return rnet_ice_agent_state(a_) == RNET_ICE_COMPLETED && rnet_ice_agent_state(b_) == RNET_ICE_COMPLETED;
    })) << rnet_ice_agent_state(a_) << " " << rnet_ice_agent_state(b_);
    char path[16];
    rnet_ice_agent_selected_info(a_, path, sizeof path, nullptr, 0, nullptr, 0);
    EXPECT_STREQ(path, "host");
    ASSERT_EQ(rnet_ice_agent_send(a_, "ping", 4), 4);
    ASSERT_EQ(rnet_ice_agent_send(b_, "pong", 4), 4);
    std::string got_a, got_b;
    ASSERT_TRUE(run([&] {
        char buf[16];
        std::size_t n = 0;
        if (got_b.empty() && rnet_ice_agent_recv(b_, buf, sizeof buf, &n) == 0) got_b.assign(buf, n);
        if (got_a.empty() && rnet_ice_agent_recv(a_, buf, sizeof buf, &n) == 0) got_a.assign(buf, n);
        return !got_a.empty() && !got_b.empty();
    }));
    EXPECT_EQ(got_b, "ping");
    EXPECT_EQ(got_a, "pong");
    // Garbage signals after the link is up change nothing.
    rnet_ice_agent_freeze(a_);
    const char* junk[] = {"", "a=candidate:", "a=candidate:x y z", "candidate:1 1 udp 1 999.1.1.1 1 typ host",
                          "\xff\xfe"};
    for (const char* j : junk) {
        rnet_ice_signal s{};
        s.kind = 4;
        std::snprintf(s.text, sizeof s.text, "%s", j);
        rnet_ice_agent_push_signal(b_, &s);
        s.kind = 2;
        rnet_ice_agent_push_signal(a_, &s);
    }
    EXPECT_EQ(rnet_ice_agent_state(a_), uint32_t(RNET_ICE_COMPLETED));
}

TEST_F(IceLibnice, ForceRelayThroughCoturnTakesTheRelayPath) {
    kxtest_turn::Turn turn;
    if (turn.pid <= 0) GTEST_SKIP() << "no coturn";
    a_ = make(true, &oa_, turn.port);
    b_ = make(false, &ob_, turn.port);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    ASSERT_EQ(rnet_ice_agent_start_gathering(a_), 0);
    ASSERT_EQ(rnet_ice_agent_start_gathering(b_), 0);
    ASSERT_TRUE(run([&] {
        const uint32_t sa = rnet_ice_agent_state(a_), sb = rnet_ice_agent_state(b_);
        return (sa == RNET_ICE_COMPLETED || sa == RNET_ICE_CONNECTED) &&
               (sb == RNET_ICE_COMPLETED || sb == RNET_ICE_CONNECTED);
    })) << rnet_ice_agent_state(a_) << " " << rnet_ice_agent_state(b_);
    char path[16];
    rnet_ice_agent_selected_info(a_, path, sizeof path, nullptr, 0, nullptr, 0);
    EXPECT_STREQ(path, "relay");
    ASSERT_EQ(rnet_ice_agent_send(a_, "ping", 4), 4);
    std::string got;
    ASSERT_TRUE(run([&] {
        char buf[16];
        std::size_t n = 0;
        if (rnet_ice_agent_recv(b_, buf, sizeof buf, &n) == 0) got.assign(buf, n);
        return !got.empty();
    }));
    EXPECT_EQ(got, "ping");
}

// The description both ways: a libjuice peer's text is taken (credentials and
// candidates), and ours has the same shape, line by line.
TEST_F(IceLibnice, DescriptionMatchesTheLibjuiceShape) {
    std::ifstream f(KX_FIXTURE_DIR "/net/ice_description.txt", std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(golden.empty());
    a_ = make(false, &oa_);
    ASSERT_NE(a_, nullptr);
    ASSERT_EQ(rnet_ice_agent_start_gathering(a_), 0);
    rnet_ice_signal s{};
    s.kind = 2;
    std::snprintf(s.text, sizeof s.text, "%s", golden.c_str());
    rnet_ice_agent_push_signal(a_, &s);
    std::string ours;
    {
        std::lock_guard<std::mutex> g(oa_.m);
        ASSERT_FALSE(oa_.signals.empty());  // applied: the answerer gathered
        EXPECT_EQ(oa_.signals[0].kind, 1u);
        ours = oa_.signals[0].text;
    }
    const std::regex line_shapes[] = {
        std::regex("a=ice-ufrag:[A-Za-z0-9+/]{4,}"), std::regex("a=ice-pwd:[A-Za-z0-9+/]{22,}"),
        std::regex("a=ice-options:ice2,trickle"),
        std::regex("a=candidate:\\S+ 1 UDP [0-9]+ [0-9.]+ [0-9]+ typ (host|srflx|prflx|relay)( .*)?")};
    std::istringstream in(golden + ours);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r') << line;
        line.pop_back();
        bool ok = false;
        for (const std::regex& r : line_shapes) ok = ok || std::regex_match(line, r);
        EXPECT_TRUE(ok) << "[" << line << "]";
        ++lines;
    }
    EXPECT_GE(lines, 8);
}

TEST_F(IceLibnice, BadRemoteDescriptionIsRefused) {
    a_ = make(false, &oa_);
    ASSERT_NE(a_, nullptr);
    ASSERT_EQ(rnet_ice_agent_start_gathering(a_), 0);
    rnet_ice_signal s{};
    s.kind = 2;
    std::snprintf(s.text, sizeof s.text, "a=candidate:1 1 udp 1 127.0.0.1 9 typ host\r\n");
    rnet_ice_agent_push_signal(a_, &s);  // no credentials: not applied, no gathering
    std::lock_guard<std::mutex> g(oa_.m);
    EXPECT_TRUE(oa_.signals.empty());
}

// A library that is not there, or one without libnice's functions, loads
// nothing and says in one line which file or function was missing.
TEST_F(IceLibnice, LoadingRefusesWhatIsNotLibnice) {
    const struct {
        const char* file;
        const char* named;
    } cases[] = {
        {"libkx-no-such-nice.so.10", "libkx-no-such-nice.so.10"},
        {"libglib-2.0.so.0", "libglib-2.0.so.0 has no nice_agent_"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const int loaded = rnet_ice_libnice_loads(c.file);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, 0) << c.file;
        EXPECT_NE(log.find(c.named), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    // The backend already loaded keeps working.
    a_ = make(true, &oa_);
    ASSERT_NE(a_, nullptr);
    EXPECT_EQ(rnet_ice_agent_start_gathering(a_), 0);
}

}  // namespace rnet_ice_libnice_test
