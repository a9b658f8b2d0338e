// Automatch against the stand-in lobby server: the rulesets and the latency
// probe it echoes, the queue request byte for byte, exemptions, the local
// failures, and the server's answers with their texts and states.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/host_clock.h"
#include "net/lobby/lobby_test_util.h"

namespace lobby_automatch_test {

using lobby_test_util::pump_until;
using lobby_test_util::server_says;

const std::string kFp(64, 'a');
const char* kRulesets =
    "[{\"id\":\"casual\",\"label\":\"Casual\",\"caps_summary\":\"delay 2\",\"game_version\":\"1.0\"},"
    "{\"label\":\"no id\"},{\"id\":\"ranked\",\"max_slots\":4}]";

class Automatch : public ::testing::Test {
protected:
    void SetUp() override {
        lobby_test_util::reset_client();
        psx_lobby_set_game_identity("Game", "1.0");
        psx_lobby_set_disc_fp(kFp.c_str());
        server_.set_rulesets(kRulesets);
        ASSERT_TRUE(lobby_test_util::connect_upgraded(server_));
        ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    }
    void TearDown() override {
        lobby_test_util::reset_client();
        base_host_clock_set_source(nullptr, nullptr);
    }

    // The last request with this op, waiting until it arrived.
    std::string last(const std::string& op) {
        std::string found;
        pump_until([&] {
            for (const auto& m : server_.messages())
                if (m.find("\"op\":\"" + op + "\"") != std::string::npos) found = m;
            return !found.empty();
        });
        return found;
    }

    bool rulesets_with_rtt() {
        if (psx_lobby_automatch_request_rulesets() != 0) return false;
        psx_lobby_pump();  // flush
        return pump_until([] { return psx_lobby_automatch_rtt_ms() >= 0; });
    }

    kxtest::LobbyServer server_;
};

TEST_F(Automatch, RulesetsProbeAndQueueMessage) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rulesets_with_rtt());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("psx_lobby: automatch 2 ruleset(s) for \"Game\""), std::string::npos) << log;
    EXPECT_NE(log.find("psx_lobby: automatch probe 127.0.0.1:" + std::to_string(server_.probe_port()) + " rtt="),
              std::string::npos)
        << log;
    EXPECT_EQ(psx_lobby_automatch_available(), 1);
    ASSERT_EQ(psx_lobby_automatch_ruleset_count(), 2);
    PsxLobbyRuleset r;
    ASSERT_EQ(psx_lobby_automatch_ruleset_get(1, &r), 1);
    EXPECT_STREQ(r.id, "ranked");
    EXPECT_EQ(r.max_slots, 4);
    EXPECT_EQ(psx_lobby_automatch_ruleset_get(2, &r), 0);

    // The probe: 14 bytes, little-endian magic, type 200 for 0, a nonce, zero.
    const auto probes = server_.probes();
    ASSERT_EQ(probes.size(), 1u);
    const std::string& p = probes[0];
    ASSERT_EQ(p.size(), 14u);
    auto u8 = [&](int i) { return unsigned(static_cast<unsigned char>(p[i])); };
    EXPECT_EQ(u8(0) | u8(1) << 8 | u8(2) << 16 | u8(3) << 24, 1347571790u);
    EXPECT_EQ(u8(4) | u8(5) << 8, 200u);
    EXPECT_EQ(p.substr(10), std::string(4, '\0'));
    const int rtt = psx_lobby_automatch_rtt_ms();
    EXPECT_GE(rtt, 0);
    EXPECT_LE(rtt, 2000);

    const std::string exemptions = "a;b\nc;;" + std::string(160, 'x');
    ASSERT_EQ(psx_lobby_automatch_queue(nullptr, 1, exemptions.c_str()), 0);
    const std::string q = last("automatch_queue");
    EXPECT_EQ(q, "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"Game\",\"game_version\":\"1.0\",\"disc_fp\":\"" +
                     kFp + "\",\"ruleset_id\":\"casual\",\"max_slots\":2}],\"mods_enabled\":true,\"mod_exempt\":"
                           "[\"a\",\"b\",\"c\"],\"rtt_ms\":" +
                     std::to_string(rtt) + "}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == kPsxAutomatchQueued; }));
    EXPECT_EQ(psx_lobby_automatch_pool(), 3);
    // Reported with the queue: no separate automatch_rtt.
    for (const auto& m : server_.messages()) EXPECT_EQ(m.find("automatch_rtt\""), std::string::npos) << m;
}

TEST_F(Automatch, QueueRefusals) {
    EXPECT_EQ(psx_lobby_automatch_queue(nullptr, 0, nullptr), -1) << "no ruleset";
    psx_lobby_set_disc_fp(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_lobby_automatch_queue("casual", 0, nullptr), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(psx_lobby_automatch_error(), "this build cannot fingerprint its disc, so it cannot queue");
    EXPECT_NE(log.find("psx_lobby: automatch failed: this build cannot fingerprint its disc"), std::string::npos);
    EXPECT_EQ(psx_lobby_automatch_state(), kPsxAutomatchFailed);

    psx_lobby_set_disc_fp(kFp.c_str());
    std::string many;
    for (int i = 0; i < 60; i++) many += "exemption-" + std::to_string(i) + ";";
    EXPECT_EQ(psx_lobby_automatch_queue("casual", 0, many.c_str()), -1);
    EXPECT_STREQ(psx_lobby_automatch_error(), "too many mod exemptions to declare");

    // Found: queueing is refused and sends no queue request. Only those are
    // counted: the list and relay requests the hello's answer queued may
    // still be on their way to the server.
    const auto queue_requests = [this] {
        std::size_t n = 0;
        for (const auto& m : server_.messages()) n += m.find("\"op\":\"automatch_queue\"") != std::string::npos;
        return n;
    };
    server_says("{\"op\":\"automatch_found\",\"match_id\":\"m1\"}");
    const std::size_t before = queue_requests();
    EXPECT_EQ(psx_lobby_automatch_queue("casual", 0, nullptr), -1);
    for (int i = 0; i < 20; i++) psx_lobby_pump();
    EXPECT_EQ(queue_requests(), before);
}

uint64_t g_now_ns = 0;
uint64_t test_clock(void*) { return g_now_ns; }

TEST_F(Automatch, ProbeTimesOutAtTheFirstPumpAfter2000Ms) {
    server_.set_probe_echo(false);
    g_now_ns = 5000ull * 1000000ull;
    base_host_clock_set_source(test_clock, nullptr);
    psx_lobby_automatch_request_rulesets();
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_available() == 1; }));
    ASSERT_TRUE(pump_until([&] { return !server_.probes().empty(); }));
    testing::internal::CaptureStderr();
    g_now_ns += 2000ull * 1000000ull;
    psx_lobby_pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("timed out"), std::string::npos);
    g_now_ns += 1000000ull;
    testing::internal::CaptureStderr();
    psx_lobby_pump();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("psx_lobby: automatch probe timed out (127.0.0.1:" + std::to_string(server_.probe_port()) +
                       ") -- queueing without a latency estimate"),
              std::string::npos)
        << log;
    EXPECT_EQ(psx_lobby_automatch_rtt_ms(), -1);
    // Queueing then goes without rtt_ms, and the probe is sent again.
    ASSERT_EQ(psx_lobby_automatch_queue("casual", 0, ""), 0);
    const std::string q = last("automatch_queue");
    EXPECT_EQ(q.find("rtt_ms"), std::string::npos) << q;
    EXPECT_NE(q.find("\"mod_exempt\":[]"), std::string::npos) << q;
}

TEST_F(Automatch, AnEchoWhileQueuedIsReportedOnce) {
    server_says("{\"op\":\"automatch_queued\",\"ticket_id\":\"t9\",\"probe\":{\"endpoint\":\"127.0.0.1:" +
                std::to_string(server_.probe_port()) + "\",\"magic\":7}}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_rtt_ms() >= 0; }));
    const std::string r = last("automatch_rtt");
    EXPECT_EQ(r, "{\"op\":\"automatch_rtt\",\"rtt_ms\":" + std::to_string(psx_lobby_automatch_rtt_ms()) + "}");
}

TEST(AutomatchProbe, ShortOrForeignRepliesAnswerNothing) {
    // A plain UDP responder that answers with the wrong nonce, then a short
    // datagram: neither sets the round trip.
    lobby_test_util::reset_client();
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    server_says("{\"op\":\"automatch_rulesets_ok\",\"probe\":{\"endpoint\":\"127.0.0.1:" +
                std::to_string(ntohs(a.sin_port)) + "\"},\"rulesets\":[{\"id\":\"x\"}]}");
    unsigned char d[64];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    timeval tv{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_EQ(::recvfrom(s, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &flen), 14);
    unsigned char wrong[14];
    std::memcpy(wrong, d, 14);
    wrong[6] ^= 0xFF;
    ::sendto(s, wrong, 14, 0, reinterpret_cast<sockaddr*>(&from), flen);
    ::sendto(s, d, 9, 0, reinterpret_cast<sockaddr*>(&from), flen);
    EXPECT_FALSE(pump_until([] { return psx_lobby_automatch_rtt_ms() >= 0; }, 200));
    ::sendto(s, d, 10, 0, reinterpret_cast<sockaddr*>(&from), flen);
    EXPECT_TRUE(pump_until([] { return psx_lobby_automatch_rtt_ms() >= 0; }));
    ::close(s);
    lobby_test_util::reset_client();
}

TEST_F(Automatch, ServerAnswers) {
    struct Case {
        const char* name;
        std::string before;  // brings the state about ("" = none)
        std::string message;
        int state;
        const char* error;       // null: not checked
        const char* last_error;  // the generic handler's; null: not checked
    };
    const std::string found = "{\"op\":\"automatch_found\",\"match_id\":\"m1\"}";
    const std::string queued = "{\"op\":\"automatch_queued\",\"ticket_id\":\"t\"}";
    const Case cases[] = {
        {"declined with cooldown", found, "{\"op\":\"automatch_cancelled\",\"reason\":\"declined\",\"cooldown_secs\":30}",
         kPsxAutomatchFailed, "30 Second Cooldown For Declining", nullptr},
        {"declined without cooldown", found,
         "{\"op\":\"automatch_cancelled\",\"reason\":\"declined\",\"cooldown_secs\":0}", kPsxAutomatchIdle, nullptr,
         nullptr},
        {"timeout", found, "{\"op\":\"automatch_cancelled\",\"reason\":\"timeout\"}", kPsxAutomatchFailed,
         "The offer lapsed before you answered", nullptr},
        {"cooldown error", queued, "{\"op\":\"error\",\"code\":\"cooldown\"}", kPsxAutomatchFailed,
         "Cooldown For Declining", nullptr},
        {"cooldown error with retry", queued, "{\"op\":\"error\",\"code\":\"cooldown\",\"retry_secs\":12}",
         kPsxAutomatchFailed, "12 Second Cooldown For Declining", nullptr},
        {"queue full", queued, "{\"op\":\"error\",\"code\":\"queue_full\"}", kPsxAutomatchFailed,
         "The queue is full -- try again shortly", nullptr},
        {"need_account while idle", "", "{\"op\":\"error\",\"code\":\"need_account\"}", kPsxAutomatchIdle,
         "The queue is full -- try again shortly", "need_account"},
        {"requeue", found, "{\"op\":\"automatch_requeue\",\"titles\":[{\"pool\":5}]}", kPsxAutomatchQueued, nullptr, nullptr},
        {"out of rooms", found, "{\"op\":\"automatch_requeue\",\"queued\":false}", kPsxAutomatchFailed,
         "The server is out of rooms -- try again shortly", nullptr},
        {"accept refused", found, "{\"op\":\"automatch_accept_ok\",\"accept\":false}", kPsxAutomatchIdle, nullptr, nullptr},
        {"accept confirmed", found, "{\"op\":\"automatch_accept_ok\"}", kPsxAutomatchAccepted, nullptr, nullptr},
        {"status only while queued", "", "{\"op\":\"automatch_status\",\"queued_secs\":9}", kPsxAutomatchIdle,
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_says("{\"op\":\"welcome\",\"player_id\":\"me\"}");
        if (!c.before.empty()) server_says(c.before);
        server_says(c.message);
        EXPECT_EQ(psx_lobby_automatch_state(), c.state);
        if (c.error) {
            EXPECT_STREQ(psx_lobby_automatch_error(), c.error);
        }
        if (c.last_error) {
            EXPECT_STREQ(psx_lobby_join_info()->last_error, c.last_error);
        }
    }
    server_says(queued);
    server_says("{\"op\":\"automatch_status\",\"queued_secs\":9,\"titles\":[{\"pool\":4}]}");
    EXPECT_EQ(psx_lobby_automatch_queued_secs(), 9);
    EXPECT_EQ(psx_lobby_automatch_pool(), 4);
}

TEST_F(Automatch, FoundCountdownAndAcceptedRoom) {
    g_now_ns = 100000ull * 1000000ull;
    base_host_clock_set_source(test_clock, nullptr);
    server_says("{\"op\":\"automatch_found\",\"match_id\":\"m7\",\"opponent\":{\"handle\":\"Rin\",\"country\":\"JP\"},"
                "\"ruleset_label\":\"Casual\",\"est_rtt_ms\":40,\"accept_secs\":20}");
    g_now_ns += 5800ull * 1000000ull;  // 14.2 s before the deadline
    PsxLobbyFoundMatch f;
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    EXPECT_EQ(f.accept_secs, 15);
    EXPECT_STREQ(f.opponent_handle, "Rin");
    EXPECT_STREQ(f.opponent_country, "JP");
    EXPECT_EQ(f.est_rtt_ms, 40);
    g_now_ns += 15000ull * 1000000ull;
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    EXPECT_EQ(f.accept_secs, 0);

    ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
    EXPECT_EQ(last("automatch_accept"), "{\"op\":\"automatch_accept\",\"match_id\":\"m7\",\"accept\":true}");
    EXPECT_EQ(psx_lobby_automatch_state(), kPsxAutomatchAccepted);
    EXPECT_EQ(psx_lobby_automatch_accept(1), -1) << "only while found";
    server_says("{\"op\":\"joined\",\"lobby_id\":\"A1\",\"slots\":[]}");
    EXPECT_EQ(psx_lobby_automatch_room(), 1);
    EXPECT_EQ(psx_lobby_automatch_state(), kPsxAutomatchIdle);
    EXPECT_EQ(psx_lobby_automatch_found_get(&f), 0);
    server_says("{\"op\":\"left\"}");
    EXPECT_EQ(psx_lobby_automatch_room(), 0);
}

}  // namespace lobby_automatch_test
