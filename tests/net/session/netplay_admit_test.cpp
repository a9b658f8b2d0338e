// The admission wait and the lockstep admission: a real LAN match on
// 127.0.0.1 whose peer socket never answers (the link stays down) on a fake
// host clock, and the starvation guard on a session record set up by hand.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/host_clock.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/state_services.h"
#include "devices/memcard.h"
#include "net/netplay_config.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/netplay_boot.h"
#include "state/boot_services.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/temp_dir.h"

namespace netplay_admit_test {

uint64_t s_now_ns = 0;
uint32_t s_magic() { return g_np.session ? g_np.session->config.protocol_magic : 0; }
uint64_t s_step_ns = 0;
uint64_t stepping_clock(void*) { return s_now_ns += s_step_ns; }
int s_exit_status = -1;

TEST(NetplayAdmitLimits, AdmitStallLimitKeepsItsRange) {
    const struct {
        const char* text;
        uint32_t ms;
    } cases[] = {{nullptr, 20000}, {"", 20000},       {"1999", 20000},     {"2000", 2000},
                 {"600000", 600000}, {"600001", 20000}, {"5000ms", 20000}, {"-3000", 20000}};
    for (const auto& c : cases) EXPECT_EQ(np_admit_stall_ms_from(c.text), c.ms) << (c.text ? c.text : "unset");
}

TEST(NetplayAdmitLimits, StarvationVariablesAreWholeNumbersUpTo64) {
    const struct {
        const char* text;
        int want;
    } cases[] = {{nullptr, 4}, {"", 4}, {"65", 4}, {"4x", 4}, {"64", 64}, {"0", 0}, {"7", 7}, {"-1", 4}};
    for (const auto& c : cases) {
        if (c.text)
            setenv("PSX_NET_STARVATION_ENTER_FRAMES", c.text, 1);
        else
            unsetenv("PSX_NET_STARVATION_ENTER_FRAMES");
        EXPECT_EQ(np_starv_env_int("PSX_NET_STARVATION_ENTER_FRAMES", 4), c.want) << (c.text ? c.text : "unset");
    }
    unsetenv("PSX_NET_STARVATION_ENTER_FRAMES");
}

class NetplayWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_port_ = *netplay_host_port();
        NetplayHostPort port{};
        port.exit_process = [](int status) { s_exit_status = status; };
        port.sleep_ms = [](uint32_t) {};
        netplay_host_port_set(&port);
        s_exit_status = -1;
        np_admit_test_reset();
        netplay_test_reset_match();
        psx_clear_return_to_lobby();
        peer_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(peer_, reinterpret_cast<sockaddr*>(&a), &len);
        memcard_init((dir_.path() / "home").c_str());
        savestate_configure((dir_.path() / "states").c_str(), 11, 22, "openbios", 0x1234);
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        psx_netplay_set_address(c.bind, "127.0.0.1:0");
        psx_netplay_set_address(c.peer, ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());
        testing::internal::CaptureStderr();
        const int code = psx_netplay_start(&c);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(code, 0) << err;
        // These tests are about the admission itself: the content and the
        // cards agree from the start.
        g_np_side.content.on = 0;
        g_np.barrier.cards_agreed = 1;
    }
    void TearDown() override {
        base_host_clock_set_source(nullptr, nullptr);
        psx_netplay_shutdown();
        netplay_test_reset_match();
        psx_clear_return_to_lobby();
        np_admit_test_reset();
        if (peer_ >= 0) close(peer_);
        savestate_configure(nullptr, 0, 0, nullptr, 0);
        netplay_host_port_set(&saved_port_);
    }
    kxtest::TempDir dir_;
    NetplayHostPort saved_port_{};
    int peer_ = -1;
};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(NetplayWaitTest, UnlinkedWaitPrintsEveryTwoSecondsAndEndsAtNinety) {
    ASSERT_FALSE(psx_netplay_is_running());
    s_now_ns = 1000000000ull;
    s_step_ns = 50000000ull;  // 50 ms a reading
    base_host_clock_set_source(stepping_clock, nullptr);
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    const std::string err = testing::internal::GetCapturedStderr();
    base_host_clock_set_source(nullptr, nullptr);
    EXPECT_EQ(netplay_soft_exit_reason(), "netplay_link_stall");
    EXPECT_EQ(s_exit_status, 1);
    EXPECT_FALSE(psx_netplay_active());
    EXPECT_NE(err.find("kestrix: netplay link stall timeout sim=0 stall="), std::string::npos) << err;
    EXPECT_NE(err.find(" — returning to lobby\n"), std::string::npos);
    // One line each 2 s for 90 s; a pass reads the clock several times, each
    // reading 50 ms on, so a line can come up to a few steps late.
    const size_t waiting = count_of(err, "kestrix: netplay admit waiting sim=0 stall=");
    EXPECT_GE(waiting, 35u);
    EXPECT_LE(waiting, 45u);
    EXPECT_EQ(count_of(err, ", linking)\n"), waiting);
    EXPECT_EQ(count_of(err, "kestrix: netplay link not up: ice=idle path=lan local=- remote=-"), waiting);
}

uint32_t s_sleeps = 0;

TEST_F(NetplayWaitTest, InputDesyncPrintsOnceSleepsAndEndsAtTheAdmitStall) {
    NetplayHostPort port = *netplay_host_port();
    port.sleep_ms = [](uint32_t ms) { s_sleeps += ms == 16 ? 1 : 1000; };
    netplay_host_port_set(&port);
    s_sleeps = 0;
    unsetenv("PSX_NET_ADMIT_STALL_MS");
    g_np.session->link_state = RNET_LINK_RUNNING;
    g_np.session->desync = rnet_session_desync{1, 7, 0x11223344u, 0x55667788u};
    s_now_ns = 1000000000ull;
    s_step_ns = 100000000ull;
    base_host_clock_set_source(stepping_clock, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    base_host_clock_set_source(nullptr, nullptr);
    EXPECT_EQ(netplay_soft_exit_reason(), "netplay_admit_stall");
    EXPECT_EQ(count_of(out, "kestrix: netplay INPUT desync tick=7 local=11223344 remote=55667788 — stalled\n"), 1u)
        << out;
    EXPECT_NE(err.find("kestrix: netplay admit stall timeout sim=0 stall="), std::string::npos);
    // One 16 ms sleep a pass, no datagram waits.
    EXPECT_GT(s_sleeps, 0u);
    EXPECT_LT(s_sleeps, 1000u);
    EXPECT_EQ(count_of(err, ", linking)"), 0u);
}

uint32_t s_reads = 0;
uint64_t feeding_clock(void*) {
    // Every 50 readings (5 s) the peer's inputs reach 10 ticks further.
    ++s_reads;
    if (s_reads % 50 == 0 && s_reads <= 150 && g_np.session) {
        rnet_input_frame f{};
        f.tick = s_reads / 5;
        f.length = 8;
        f.valid = 1;
        rnet_ring_store(&g_np.session->rings[2], &f);
    }
    return s_now_ns += 100000000ull;
}

TEST_F(NetplayWaitTest, AdmitStallRestartsAtEachNewLargestLead) {
    setenv("PSX_NET_ADMIT_STALL_MS", "20000", 1);
    g_np.session->link_state = RNET_LINK_RUNNING;
    s_reads = 0;
    s_now_ns = 1000000000ull;
    base_host_clock_set_source(feeding_clock, nullptr);
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    const std::string err = testing::internal::GetCapturedStderr();
    base_host_clock_set_source(nullptr, nullptr);
    unsetenv("PSX_NET_ADMIT_STALL_MS");
    EXPECT_EQ(netplay_soft_exit_reason(), "netplay_admit_stall");
    // The last new lead came at about 15 s: the stall ends 20 s after it.
    const double ended_s = double(s_now_ns - 1000000000ull) / 1e9;
    EXPECT_GE(ended_s, 34.0) << err;
    EXPECT_LE(ended_s, 37.0) << err;
    EXPECT_NE(err.find("kestrix: netplay admit stall timeout sim=0 stall="), std::string::npos);
    EXPECT_NE(err.find(" lead=30 — returning to lobby"), std::string::npos) << err;
}

TEST_F(NetplayWaitTest, StarvationGuardLatchesAfterFourFailuresAndNeedsThreeRunwayPasses) {
    // The link is down, so make the session look running with nothing to admit.
    g_np.session->link_state = RNET_LINK_RUNNING;
    g_np.session->sim_tick = 100;
    g_np_starv = NetplayStarvation{};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np_starv.latched, 0);
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np_starv.latched, 1);
    // No runway (no remote inputs): the count stays at 0.
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np_starv.runway_count, 0);
    EXPECT_EQ(g_np_starv.latched, 1);
    // Inputs of the peer up to tick 103: a lead of 3 over a delay of 2 is runway.
    for (uint32_t t = 100; t <= 103; ++t) {
        rnet_input_frame f{};
        f.tick = t;
        f.length = 8;
        f.valid = 1;
        rnet_ring_store(&g_np.session->rings[2], &f);
    }
    ASSERT_GE(psx_netplay_remote_lead(), 2);
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np_starv.runway_count, 2);
    psx_netplay_poll_admit();
    EXPECT_EQ(g_np_starv.latched, 0);
    EXPECT_EQ(g_np_starv.runway_count, 0);
    // Before tick 60 the guard never holds an admission back.
    g_np_starv = NetplayStarvation{};
    g_np.session->sim_tick = 59;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np_starv.latched, 0);
    EXPECT_EQ(g_np_starv.failed_admissions, 0);
}

// The content announcements ride on the session's RB_SYNC channel: four
// parts every 100 ms, and the peer's records are taken off the queue.
TEST_F(NetplayWaitTest, ContentAnnouncementsTravelOverRbSync) {
    rnet_session* s = g_np.session;
    s->link_state = RNET_LINK_RUNNING;
    s_now_ns = 5000000000ull;
    s_step_ns = 0;
    base_host_clock_set_source(stepping_clock, nullptr);
    NetplayContentAgreement& ca = g_np_side.content;
    for (uint32_t w = 0; w < 8; ++w) ca.own_identity[w] = 0xA0 + w;
    ca.expected_mask = 3;
    ca.agreed_mask = 1 << ca.own_seat;
    auto announced = [this] {
        std::vector<rnet_msg> out;
        uint8_t b[kRnetMaxDatagram];
        for (;;) {
            const ssize_t n = recv(peer_, b, sizeof b, MSG_DONTWAIT);
            if (n <= 0) break;
            rnet_msg m{};
            if (rnet_proto_decode(b, size_t(n), s_magic(), &m) == 0 && m.kind == RNET_MSG_RB_SYNC) out.push_back(m);
        }
        return out;
    };
    psx_netplay_pump();
    EXPECT_TRUE(announced().empty()) << "the agreement is off";

    ca.on = 1;
    psx_netplay_pump();
    usleep(20000);
    std::vector<rnet_msg> got = announced();
    ASSERT_EQ(got.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].arg1, 0x504D4431u);
        EXPECT_EQ(got[i].arg2, 0xA0 + 2 * i);
        EXPECT_EQ(got[i].arg3, 0xA1 + 2 * i);
        EXPECT_EQ(got[i].arg4, ca.agreed_mask);
        EXPECT_EQ(got[i].subject_slot, uint8_t(ca.own_seat));
        EXPECT_EQ(got[i].op, 4);
        EXPECT_EQ(got[i].op_flags, i);
    }
    s_now_ns += 99000000ull;
    psx_netplay_pump();
    usleep(20000);
    EXPECT_TRUE(announced().empty());
    s_now_ns += 1000000ull;
    ca.mismatch = 1;
    psx_netplay_pump();
    usleep(20000);
    got = announced();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].op_flags, 0x83) << "a seen mismatch sets bit 7";

    // A peer's announcement is handed on, not left queued.
    uint8_t f[kRnetMaxDatagram];
    const int n = rnet_proto_encode_rb_sync(f, sizeof f, s_magic(), s->config.session_id, 1, 0x504D4431u, 1, 2,
                                            uint64_t(3) | uint64_t(1) << 32 | uint64_t(4) << 40);
    ASSERT_GT(n, 0);
    sockaddr_in to{};
    socklen_t len = sizeof to;
    ASSERT_EQ(getsockname(s->transport.socket, reinterpret_cast<sockaddr*>(&to), &len), 0);
    ASSERT_EQ(sendto(peer_, f, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), n);
    rnet_session_wait_recv(s, 200);
    rnet_session_pump(s);
    ASSERT_EQ(s->rb.sync.count, 1u);
    psx_netplay_pump();
    EXPECT_EQ(s->rb.sync.count, 0u);
    base_host_clock_set_source(nullptr, nullptr);
}

int s_event_drains = 0;

// Every pass that admits nothing drains the host's events (where a gamepad
// that came or went refreshes the players); the end they name ends the
// match from inside the wait.
TEST_F(NetplayWaitTest, HostEventsAreDrainedEachPassAndTheirEndEndsTheWait) {
    NetplayHostPort port = *netplay_host_port();
    port.poll_events = []() -> const char* { return ++s_event_drains == 5 ? "netplay_barrier_escape" : nullptr; };
    netplay_host_port_set(&port);
    s_event_drains = 0;
    s_now_ns = 1000000000ull;
    s_step_ns = 1000000ull;
    base_host_clock_set_source(stepping_clock, nullptr);
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    testing::internal::GetCapturedStderr();
    base_host_clock_set_source(nullptr, nullptr);
    EXPECT_EQ(s_event_drains, 5);
    EXPECT_EQ(netplay_soft_exit_reason(), "netplay_barrier_escape");
    EXPECT_EQ(s_exit_status, 0);
    EXPECT_FALSE(psx_netplay_active());
}

// The rollback driver on the match's session with differing tick-0 digests:
// the wait ends the match 3,000 ms after the mismatch was first seen, and a
// peer that leaves meanwhile is reported as the same mismatch.
TEST_F(NetplayWaitTest, DifferingBootDigestsEndTheMatchAfterThreeSeconds) {
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "peer leaves" : "held");
        if (!psx_netplay_active()) {
            PsxNetplayConfig c;
            psx_netplay_config_defaults(&c);
            c.enabled = 1;
            psx_netplay_set_address(c.bind, "127.0.0.1:0");
            psx_netplay_set_address(c.peer, "127.0.0.1:9");
            testing::internal::CaptureStderr();
            ASSERT_EQ(psx_netplay_start(&c), 0) << testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStderr();
        }
        psx_clear_return_to_lobby();
        g_np.session->link_state = RNET_LINK_RUNNING;
        CPUState* no_cpu = nullptr;
        uint32_t words[2] = {1, 2};
        PsxNetplayRbBinding b{};
        b.match = &g_np;
        b.cpu = &no_cpu;
        b.hc = &g_np.hc;
        b.integrity = words;
        psx_netplay_rb_bind(&b);
        s_now_ns = 1000000000ull;
        s_step_ns = 50000000ull;
        base_host_clock_set_source(stepping_clock, nullptr);
        testing::internal::CaptureStderr();
        psx_netplay_rb_start();
        psx_netplay_rb_boot_dig0_note_local(0x1111u);
        psx_netplay_rb_boot_dig0_note_peer(0x2222u);
        EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
        const uint64_t since = psx_netplay_rb_boot_dig0_mismatch_since_ms();
        EXPECT_NE(since, 0u);
        if (disconnect) {
            netplay_soft_exit("netplay_peer_disconnect");
        } else {
            netplay_barrier_admit(-1);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        base_host_clock_set_source(nullptr, nullptr);
        EXPECT_EQ(netplay_soft_exit_reason(), "netplay_boot_mismatch");
        if (!disconnect) {
            EXPECT_NE(err.find("kestrix: netplay boot digest mismatch held 3000 ms — returning to lobby\n"),
                      std::string::npos)
                << err;
            const uint64_t ended = s_now_ns / 1000000u;
            EXPECT_GE(ended, since + 3000);
            EXPECT_LT(ended, since + 3500);
        }
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        psx_netplay_rb_cold_reset();
    }
}

TEST_F(NetplayWaitTest, ALoadThatFailedToApplyEndsTheMatch) {
    g_np.session->link_state = RNET_LINK_RUNNING;
    g_np.barrier.load_apply_failed = 1;
    s_now_ns = 1000000000ull;
    s_step_ns = 50000000ull;
    base_host_clock_set_source(stepping_clock, nullptr);
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    testing::internal::GetCapturedStderr();
    base_host_clock_set_source(nullptr, nullptr);
    EXPECT_EQ(netplay_soft_exit_reason(), "netplay_load_failed");
    EXPECT_FALSE(psx_netplay_active());
}

TEST_F(NetplayWaitTest, SaveCoordinationHoldsOnceTheTargetSaveIsWritten) {
    // Whether an admission was tried shows in the session's count of refused
    // tries (nothing here can be admitted: no peer answers).
    g_np.session->link_state = RNET_LINK_RUNNING;
    g_np.session->sim_tick = 100;
    savestate_reset();
    g_np.barrier.state = kNpBarrierSaveCoord;
    g_np.barrier.slot = 1;
    g_np.barrier.target_tick = 101;
    auto tried = [] {
        const uint32_t before = g_np.session->admit.stalled_calls;
        EXPECT_EQ(psx_netplay_poll_admit(), 0);
        return g_np.session->admit.stalled_calls != before;
    };
    // Before the target tick frames run as usual.
    EXPECT_TRUE(tried());
    EXPECT_EQ(g_np.barrier.save_staged, 0u);

    // At the target the save is requested; frames run on to its safe point.
    g_np.barrier.target_tick = 100;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(tried());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: netplay host save slot=1 — staging @ sim=100 (target=100)\n"), std::string::npos)
        << err;
    EXPECT_EQ(g_np.barrier.save_staged, 1u);
    EXPECT_EQ(savestate_pending(), 1);

    // Written (the request is gone): a guest holds until the hash probe, the
    // host while no peer is behind it.
    savestate_reset();
    g_np.local_slot = 1;
    EXPECT_FALSE(tried());
    g_np.local_slot = 0;
    for (uint32_t t = 100; t <= 103; ++t) {
        rnet_input_frame f{};
        f.tick = t;
        f.length = 8;
        f.valid = 1;
        rnet_ring_store(&g_np.session->rings[2], &f);
    }
    ASSERT_GE(psx_netplay_remote_lead(), 0);
    EXPECT_FALSE(tried());
    g_np.barrier = PsxNetplayBarrier{};
}


// After a coordinated load the lockstep resumes only once the load is
// committed and the peer's readiness acknowledged; while the load applies the
// tick is admitted without the peers' confirmation.
TEST_F(NetplayWaitTest, LoadBarrierAdmitsAfterReadinessAndWhileTheLoadApplies) {
    g_np.session->link_state = RNET_LINK_RUNNING;
    g_np.session->sim_tick = 100;
    // The peer's confirmation of the tick never comes here, so an admission
    // that is tried stalls on it: the stall count shows whether it was tried.
    g_np.barrier.state = 10;
    g_np.barrier.slot = 3;
    g_np.barrier.load_done = 1;
    const uint64_t before = g_np.session->admit.stalled_calls;
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np.session->admit.stalled_calls, before) << "not tried before the peer is ready";
    g_np.barrier.load_sync_committed = 1;
    g_np.barrier.load_ready_acked = 1;
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np.session->admit.stalled_calls, before + 1);
    EXPECT_EQ(g_np.barrier.state, 10u) << "a failed try keeps the barrier";
    EXPECT_EQ(g_np.barrier.load_done, 1u);

    // Load applying with no load request pending: nothing runs.
    g_np.admitted = 0;
    g_np.barrier = PsxNetplayBarrier{};
    g_np.barrier.cards_agreed = 1;
    g_np.barrier.state = 9;
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np.admitted, 0);
    // Pending, already admitted: 1.
    g_psx_savestate_pending |= PSX_PENDING_SLOT;
    g_np.admitted = 1;
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    g_psx_savestate_pending &= ~PSX_PENDING_SLOT;
    g_np.barrier = PsxNetplayBarrier{};
}

// The rollback resume point: the compiled resume PC when it can be entered,
// else the interrupt check's, else the context's own.
TEST(NetplayResumeHint, FallsBackToTheContextsPc) {
    CPUState cpu{};
    cpu.pc = 0x80012340u;
    const uint32_t hint = psx_netplay_snap_resume_hint(&cpu);
    const uint32_t resume = psx_compiled_irq_resume_pc(), checked = psx_last_irq_check_pc();
    if (psx_is_dispatchable(resume))
        EXPECT_EQ(hint, resume);
    else if (psx_is_dispatchable(checked))
        EXPECT_EQ(hint, checked);
    else
        EXPECT_EQ(hint, cpu.pc);
    EXPECT_EQ(psx_netplay_live_realign_admit(), 1) << "no match: nothing to wait for";
}

}  // namespace netplay_admit_test
