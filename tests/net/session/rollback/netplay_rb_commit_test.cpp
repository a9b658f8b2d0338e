// Frame commits: the digest parts kept per tick and the live-digest line,
// no commits past a held tip, peer commits into the hash confirmation, the
// host's fork recovery timing and the first-divergence report.
#include "net/session/rollback/rb_match_fixture.h"
#include "rb_match_fixture.h"

namespace netplay_rb_commit_test {

using rb_match_fixture::has;

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
    return n;
}

class RbCommit : public rb_match_fixture::RbMatch {
protected:
    void SetUp() override { setup_match(2, 0); }
    std::string emit(uint32_t t) {
        set_sim(t);
        return rb_match_fixture::stderr_of([&] { np_emit_frame_commit(t); });
    }
    std::string drain() {
        return rb_match_fixture::stderr_of([&] { np_drain_peer_frame_commits(); });
    }
    // Both sides committed ticks up to `last`, the peer's digest for
    // `fork` differing.
    std::string fork_at(uint32_t fork) {
        std::string out;
        rnet_hc_prime_after(&g_np.hc, fork - 3);
        for (uint32_t t = fork - 2; t <= fork; ++t) {
            out += emit(t);
            uint32_t local = 0;
            rnet_hc_local_digest(&g_np.hc, t, &local);
            peer_commit(1, t, t == fork ? local ^ 1u : local);
        }
        return out + drain();
    }
    // The divergence check at simulation tick `s`.
    std::string check_at(uint32_t s) {
        set_sim(s);
        return rb_match_fixture::stderr_of([&] { np_check_core_diverge(); });
    }
};

TEST_F(RbCommit, EveryThirtySecondTickCarriesTheWideDigestsAndItsLine) {
    const std::string at64 = emit(64);
    NpFramePartEntry e{};
    ASSERT_EQ(np_frame_part_entry(64, &e), 1);
    EXPECT_NE(e.av, 0u);
    EXPECT_NE(e.aux, 0u);
    EXPECT_EQ(e.av, netplay_av_digest());
    EXPECT_EQ(e.cd, netplay_cdrom_digest());
    EXPECT_EQ(e.spu, netplay_spu_digest());
    EXPECT_EQ(e.mdec, netplay_mdec_digest());
    char line[64];
    std::snprintf(line, sizeof line, "kestrix: rb live dig local sim=64 core=%08x ", e.core);
    EXPECT_TRUE(has(at64, line)) << at64;
    uint32_t noted = 0;
    ASSERT_TRUE(rnet_hc_local_digest(&g_np.hc, 64, &noted));
    EXPECT_EQ(noted, e.core);

    const std::string at65 = emit(65);
    ASSERT_EQ(np_frame_part_entry(65, &e), 1);
    EXPECT_EQ(e.av | e.cd | e.spu | e.mdec | e.aux, 0u);
    EXPECT_FALSE(has(at65, "live dig")) << at65;
    EXPECT_FALSE(has(emit(64), "live dig")) << "one line per tick";
}

TEST_F(RbCommit, TicksPastAHeldTipAreNotCommitted) {
    enter_tip_hold(90, 100, 0);
    emit(101);
    EXPECT_EQ(np_frame_part_entry(101, nullptr), 0);
    uint32_t noted = 0;
    EXPECT_FALSE(rnet_hc_local_digest(&g_np.hc, 101, &noted));
}

// A mismatch is a divergence only once it outlives the rollback: a tick
// either peer simulated on a wrong prediction differs until the episode
// repairing it primes the confirmation, so the report waits with no
// episode running for 48 ticks: the host's fork recovery waits 16 and
// retries after 32, and its BEGIN crosses the link to the other seat.
TEST_F(RbCommit, PeerCommitsAreNotedPerSeatAndAMismatchIsReportedOnceItPersists) {
    EXPECT_FALSE(has(fork_at(40), "FIRST CORE DIVERGE"));
    EXPECT_TRUE(rnet_hc_confirm_through(&g_np.hc, 39));
    EXPECT_FALSE(has(check_at(56) + check_at(87), "FIRST CORE DIVERGE"));
    const std::string out = check_at(88);
    EXPECT_EQ(count(out, "kestrix: rb FIRST CORE DIVERGE sim=40 "), 1u) << out;
    EXPECT_TRUE(has(out, "| local parts cpu=")) << out;
    peer_commit(1, 41, 5);
    EXPECT_FALSE(has(emit(41) + drain() + check_at(140), "FIRST CORE DIVERGE"));
}

TEST_F(RbCommit, AMismatchThatAnEpisodeRepairsIsNoDivergence) {
    EXPECT_FALSE(has(fork_at(40), "FIRST CORE DIVERGE"));
    enter_tip_hold(38, 42, 0);
    EXPECT_FALSE(has(check_at(60), "FIRST CORE DIVERGE")) << "an episode runs";
    leave_tip_hold();
    // The episode primed the confirmation past the tick: nothing to report.
    rnet_hc_prime_after(&g_np.hc, 42);
    EXPECT_FALSE(has(check_at(61) + check_at(90), "FIRST CORE DIVERGE"));
}

TEST_F(RbCommit, ADivergenceWhosePartsLeftTheRingPrintsTheAgedOutForm) {
    rnet_hc_prime_after(&g_np.hc, 41);
    emit(300);  // tick 300 takes the slot of tick 44
    for (uint32_t t = 42; t <= 44; ++t) {
        rnet_hc_note_local(&g_np.hc, t, 0x500 + t);
        peer_commit(1, t, t == 44 ? 1 : 0x500 + t);
    }
    EXPECT_FALSE(has(drain(), "FIRST CORE DIVERGE"));
    EXPECT_FALSE(has(check_at(316), "FIRST CORE DIVERGE"));
    const std::string out = check_at(348);
    EXPECT_TRUE(has(out, "kestrix: rb FIRST CORE DIVERGE sim=44 local=0000052c peer=00000001 (local parts aged out "
                         "of ring")) << out;
}

TEST_F(RbCommit, TheHostResyncsAPersistingForkOnItsBackoff) {
    struct Case {
        int fork_cap;
        uint32_t retry_at;
    };
    for (const Case& c : {Case{0, 1048}, Case{1, 1272}}) {
        np_frame_commit_reset();
        rb().commit.fork_cap = uint32_t(c.fork_cap);
        std::string out = fork_at(1000);
        auto step = [&](uint32_t s) {
            set_sim(s);
            testing::internal::CaptureStderr();
            np_check_core_diverge();
            return testing::internal::GetCapturedStderr();
        };
        EXPECT_FALSE(has(step(1015), "recovery begin")) << c.fork_cap;
        out = step(1016);
        EXPECT_TRUE(has(out, "kestrix: rb hc-fork recovery begin t=1000 (persisted 16 ticks, no pad mispredict — "
                             "state resync episode"))
            << out;
        EXPECT_EQ(has(out, "; fork_cap backoff)"), c.fork_cap != 0) << out;
        EXPECT_FALSE(has(step(c.retry_at - 1), "recovery begin")) << c.fork_cap;
        EXPECT_TRUE(has(step(c.retry_at), "recovery begin t=1000 (persisted")) << c.fork_cap;
    }
}

TEST_F(RbCommit, RestartAndClearResetTheForkClock) {
    fork_at(1000);
    set_sim(1010);
    testing::internal::CaptureStderr();
    psx_netplay_hc_fork_recovery_restart();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrix: rb hc-fork recovery restart (sim=1010 — fresh persist)\n");
    set_sim(1025);
    testing::internal::CaptureStderr();
    np_check_core_diverge();
    EXPECT_FALSE(has(testing::internal::GetCapturedStderr(), "recovery begin")) << "the clock restarted at 1010";
    set_sim(1042);
    testing::internal::CaptureStderr();
    np_check_core_diverge();
    EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "recovery begin t=1000 (persisted 32 ticks"));

    psx_netplay_hc_fork_recovery_clear();
    set_sim(1043);
    testing::internal::CaptureStderr();
    np_check_core_diverge();  // a fresh fork: first seen now
    EXPECT_FALSE(has(testing::internal::GetCapturedStderr(), "recovery begin"));
}

class RbCommitGuest : public rb_match_fixture::RbMatch {
protected:
    void SetUp() override { setup_match(2, 1); }
};

TEST_F(RbCommitGuest, AGuestReportsTheDivergenceButStartsNoRecovery) {
    std::string out;
    rnet_hc_prime_after(&g_np.hc, 997);
    for (uint32_t t = 998; t <= 1000; ++t) {
        set_sim(t);
        testing::internal::CaptureStderr();
        np_emit_frame_commit(t);
        uint32_t local = 0;
        rnet_hc_local_digest(&g_np.hc, t, &local);
        peer_commit(0, t, t == 1000 ? ~local : local);
        np_drain_peer_frame_commits();
        out += testing::internal::GetCapturedStderr();
    }
    for (uint32_t s = 1001; s <= 1100; ++s) {
        set_sim(s);
        testing::internal::CaptureStderr();
        np_check_core_diverge();
        out += testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(count(out, "FIRST CORE DIVERGE sim=1000"), 1u) << out;
    EXPECT_FALSE(has(out, "recovery begin")) << out;
}

// The frames a side runs on its own while it applies a load are no lockstep
// frames: nothing of them goes to the peers or into the confirmation.
TEST_F(RbCommit, TicksRunWhileALoadIsAppliedAreNotCommitted) {
    for (const uint32_t state : {kNpBarrierLoadApplying, kNpBarrierLoadReady}) {
        g_np.barrier.state = state;
        emit(120);
        EXPECT_EQ(np_frame_part_entry(120, nullptr), 0) << state;
        EXPECT_FALSE(rnet_hc_local_digest(&g_np.hc, 120, nullptr)) << state;
    }
    g_np.barrier.state = kNpBarrierLoadXfer;  // still played in lockstep
    emit(120);
    EXPECT_TRUE(rnet_hc_local_digest(&g_np.hc, 120, nullptr));
    g_np.barrier.state = kNpBarrierNone;
}

// Delay-sync has no episode to repair a mismatch: the first one the
// confirmation holds is reported at once and stops the match; at tick 0 the
// consoles started differently.
class DelaySyncCommit : public RbCommit {
protected:
    void SetUp() override {
        RbCommit::SetUp();
        g_np.rollback = 0;
        g_np_side.state_desync = NetplayStateDesync{};
    }
    void TearDown() override {
        g_np_side.state_desync = NetplayStateDesync{};
        RbCommit::TearDown();
    }
};

TEST_F(DelaySyncCommit, TheFirstMismatchIsADesyncAndAtTickZeroADifferentBoot) {
    const struct {
        uint32_t fork;
        bool boot;
    } rows[] = {{0, true}, {40, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fork);
        rnet_hc_reset(&g_np.hc);
        np_frame_commit_reset();
        g_np_side.state_desync = NetplayStateDesync{};
        uint32_t tick = 1, local = 0, remote = 0;
        EXPECT_EQ(psx_netplay_state_desync(&tick, &local, &remote), 0);
        EXPECT_EQ(tick, 0u);
        std::string out;
        for (uint32_t t = 0; t <= row.fork; ++t) {
            out += emit(t);
            uint32_t own = 0;
            rnet_hc_local_digest(&g_np.hc, t, &own);
            peer_commit(1, t, t == row.fork ? own ^ 1u : own);
            out += drain();
        }
        EXPECT_EQ(count(out, "kestrix: rb FIRST CORE DIVERGE sim=" + std::to_string(row.fork) + " "), 1u) << out;
        ASSERT_EQ(psx_netplay_state_desync(&tick, &local, &remote), 1);
        EXPECT_EQ(tick, row.fork);
        EXPECT_EQ(remote, local ^ 1u);
        EXPECT_EQ(np_boot_mismatch_since_ms() != 0, row.boot);
        // A later mismatch changes nothing: the first stopped the match.
        peer_commit(1, row.fork + 1, 5);
        drain();
        EXPECT_EQ(psx_netplay_state_desync(&tick, nullptr, nullptr), 1);
        EXPECT_EQ(tick, row.fork);
    }
    // The same mismatch in a rollback match is the rollback's to repair.
    g_np.rollback = 1;
    EXPECT_EQ(psx_netplay_state_desync(nullptr, nullptr, nullptr), 0);
}

TEST_F(RbCommit, AHealedStaleGapIsPrintedOncePerResolvedTick) {
    // Tick 3 is missing on both sides; 4..10 match.
    for (uint32_t t = 0; t <= 10; ++t) {
        if (t == 3) continue;
        rnet_hc_note_local(&g_np.hc, t, 7 + t);
        peer_commit(1, t, 7 + t);
    }
    EXPECT_EQ(drain(), "kestrix: rb hash_confirm heal stale gap → resolved=10\n");
    EXPECT_TRUE(rnet_hc_confirm_through(&g_np.hc, 10));
    EXPECT_EQ(drain(), "");
}

}  // namespace netplay_rb_commit_test
