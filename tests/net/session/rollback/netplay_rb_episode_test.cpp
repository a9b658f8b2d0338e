// The rollback driver's loads and resume, episode aborts, the boot digest
// gate, its queries and the pacing glue, on the pad_game machine. The abort
// messages travel between two real sessions on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/host_clock.h"
#include "core/exceptions.h"
#include "core/gpu_services.h"
#include "core/guest_kernel.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_session_rb.h"
#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"
#include "state/guest_machine.h"

namespace netplay_rb_episode_test {

using rb_match_fixture::count_of;

uint64_t s_now_ms = 1000;
uint64_t clock_ns(void*) { return s_now_ms * 1000000u; }

class RbEpisode : public ::testing::Test {
protected:
    void SetUp() override {
        s_now_ms = 1000;
        base_host_clock_set_source(clock_ns, nullptr);
        std::string why;
        ASSERT_TRUE(machine_.boot(&why)) << why;
        psx_irq_clear_resume_latches();
        psx_scheduler_top_level_resume_clear();
        session_ = std::make_unique<rnet_session>();
        session_->link_state = RNET_LINK_RUNNING;
        session_->sim_tick = 5;
        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np.session = session_.get();
        g_np.active = 1;
        g_np.rollback = 1;
        g_np.seat_count = 2;
        g_np.input_delay = 2;
        rnet_ih_reset(&g_np.history, 2);
        rnet_hc_reset(&g_np.hc);
        cpu_ = &machine_.cpu;
        binding_.match = &g_np;
        binding_.cpu = &cpu_;
        binding_.history = &g_np.history;
        binding_.hc = &g_np.hc;
        binding_.integrity = words_;
        binding_.seat_count = &g_np.seat_count;
        binding_.local_slot = &g_np.local_slot;
        binding_.input_delay = &g_np.input_delay;
        psx_netplay_rb_bind(&binding_);
        testing::internal::CaptureStderr();
        psx_netplay_rb_start();
        testing::internal::GetCapturedStderr();
        ASSERT_NE(rb().rb, nullptr);
    }
    void TearDown() override {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        psx_netplay_rb_cold_reset();
        psx_scheduler_top_level_resume_clear();
        psx_irq_clear_resume_latches();
        gpu_write_gp1(0x08000000u);
        g_np = PsxNetplayMatch{};
        g_np.cpu = saved_cpu_;
        machine_.shut();
        base_host_clock_set_source(nullptr, nullptr);
    }
    static const PsxNetplayRb& rb() { return *psx_netplay_rb_view(); }
    static PsxNetplayRb& w() { return *const_cast<PsxNetplayRb*>(psx_netplay_rb_view()); }
    // A snapshot of the machine with the given PC stored, as a save would.
    void snap(uint32_t tick, uint32_t pc) {
        CPUState copy = machine_.cpu;
        copy.pc = pc;
        ASSERT_EQ(netplay_snap_ring_save(rb().ring, tick, &copy, words_[0], words_[1]), 1);
    }
    void request_load(uint32_t tick) {
        w().pending.pending_load_tick = tick;
        w().pending.load_pending = true;
    }
    std::string apply() {
        return rb_match_fixture::stderr_of([&] { try_apply_pending_load(&machine_.cpu); });
    }
    void begin_replay(uint32_t load, uint32_t target) {
        rnet_rb_episode_desc d{};
        d.epoch_id = 1 << 3;
        d.load_tick = load;
        d.mismatch_tick = load + 1;
        d.target_tick = target;
        d.corrected_slot = -1;
        d.locally_initiated = 1;
        rnet_rb_begin_episode(rb().rb, &d);
        rnet_rb_set_phase(rb().rb, RNET_RB_REPLAYING);
    }

    kxstate::GuestMachine machine_;
    std::unique_ptr<rnet_session> session_;
    CPUState* saved_cpu_ = nullptr;
    CPUState* cpu_ = nullptr;
    uint32_t words_[2] = {0x1234u, 0x80010000u};
    PsxNetplayRbBinding binding_{};
};

TEST_F(RbEpisode, ALoadAtAnExceptionVectorResumesAtTheFirstResumableCandidate) {
    machine_.cpu.gpr[31] = 0x80010000u;  // the snapshot's return address
    snap(12, 0x80000080u);
    machine_.cpu.gpr[31] = 0;
    request_load(12);
    const std::string log = apply();
    EXPECT_NE(log.find("kestrix: rb snap pc rewrite tick=12 snap=0x80000080 -> 0x80010000\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb snap applied tick=12 pc=0x"), std::string::npos) << log;
    EXPECT_TRUE(rb_resume_pc_ok(machine_.cpu.pc)) << std::hex << machine_.cpu.pc;
    EXPECT_FALSE(rb().pending.load_pending);
    EXPECT_TRUE(rb().pending.resume_pending);
    EXPECT_EQ(rb().pending.resume_pc, machine_.cpu.pc);
    EXPECT_TRUE(rb().load.episode_load_applied);
    EXPECT_EQ(rb().load.episode_load_tick, 12u);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
}

TEST_F(RbEpisode, ATickZeroSnapshotHoldingAGamePcResumesInTheBios) {
    session_->sim_tick = 0;
    snap(0, 0x80010000u);
    machine_.cpu.gpr[31] = 0;
    request_load(0);
    const std::string log = apply();
    const size_t at = log.find("kestrix: rb snap tick=0 rejected game pc=0x80010000 -> 0x");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GE(machine_.cpu.pc, 0xBFC00000u);
    EXPECT_LE(machine_.cpu.pc, 0xBFCFFFFFu);
    EXPECT_TRUE(rb().pending.resume_pending);
}

TEST_F(RbEpisode, AMissingSnapshotAbortsAnEpisodeButARealignmentGivesUpQuietly) {
    begin_replay(30, 40);
    request_load(33);
    std::string log = apply();
    EXPECT_NE(log.find("kestrix: rb snap load FAILED tick=33 (pin=0 has=0 count=0 newest="), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb episode ABORT — snap load failed\n"), std::string::npos);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_FALSE(rb().pending.load_pending);

    request_load(34);
    w().pending.realign_load = true;
    log = apply();
    EXPECT_NE(log.find("kestrix: rb snap load FAILED tick=34"), std::string::npos);
    EXPECT_EQ(log.find("ABORT"), std::string::npos);
    EXPECT_FALSE(rb().pending.realign_load);
}

TEST_F(RbEpisode, ALoadWaitsForTheMediaKeyframe) {
    snap(8, 0x80010000u);
    request_load(8);
    w().kf.media_kf_active = true;
    apply();
    EXPECT_TRUE(rb().pending.load_pending);
    EXPECT_FALSE(rb().pending.resume_pending);
    w().kf.media_kf_ready = true;
    apply();
    EXPECT_FALSE(rb().pending.load_pending);
    EXPECT_TRUE(rb().pending.resume_pending);
}

TEST_F(RbEpisode, AStaleReReplaySnapshotIsDroppedForTheEpisodesLoadTick) {
    snap(20, 0x80010000u);
    snap(24, 0x80010000u);
    w().load.episode_load_tick = 20;
    w().saves.resim_snap_high = 26;
    w().load.rereplay_load = true;
    w().load.fin_valid = true;
    w().load.fin_tick = 24;
    w().load.fin_core = 0xDEADBEEFu;
    request_load(24);
    std::string log = apply();
    EXPECT_NE(log.find("kestrix: rb SNAP-STALE tick=24 snap_core="), std::string::npos) << log;
    EXPECT_NE(log.find("fin_core=deadbeef"), std::string::npos);
    const std::string stale =
        "src=ring — loaded snap differs from just-simulated state — drop poison; fallback load=20\n";
    EXPECT_NE(log.find(stale), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb tip-extend snap applied tick=20 pc=0x"), std::string::npos) << log;
    EXPECT_FALSE(rbe_snap_ring_has(rb().ring, 24));
    EXPECT_EQ(rb().saves.resim_snap_high, 23u);
    EXPECT_FALSE(rb().load.rereplay_load);
    EXPECT_TRUE(rb().pending.resume_pending);

    // Without an older snapshot to fall back on the episode ends.
    snap(30, 0x80010000u);
    w().load.episode_load_tick = 0;
    w().load.rereplay_load = true;
    w().load.fin_valid = true;
    w().load.fin_tick = 30;
    w().load.fin_core = 1;
    request_load(30);
    log = apply();
    EXPECT_NE(log.find(" — drop poison; no fallback (abort)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb episode ABORT — tip-extend SNAP-STALE: no safe fallback"), std::string::npos);

    // The digest just simulated matches: nothing is dropped.
    snap(31, 0x80010000u);
    ASSERT_EQ(netplay_snap_ring_load(rb().ring, 31, &machine_.cpu, words_[0], words_[1]), 1);
    w().load.fin_valid = true;
    w().load.fin_tick = 31;
    w().load.fin_core = netplay_core_digest(&machine_.cpu);
    request_load(31);
    log = apply();
    EXPECT_EQ(log.find("SNAP-STALE"), std::string::npos) << log;
    EXPECT_TRUE(rbe_snap_ring_has(rb().ring, 31));
}

TEST_F(RbEpisode, ARealignmentLoadIsAppliedByThePollAndAMovieLoadRealigns) {
    snap(14, 0x80010000u);
    request_load(14);
    w().pending.realign_load = true;
    testing::internal::CaptureStderr();
    psx_netplay_rb_poll(&machine_.cpu, 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb realign applied tick=14 pc=0x80010000 core="), std::string::npos) << log;
    EXPECT_FALSE(rb().pending.realign_load);
    EXPECT_TRUE(rb().pending.resume_pending);
    EXPECT_FALSE(rb().load.episode_load_applied) << "no episode awaits this load";

    // An episode load into a movie without a keyframe exchange realigns.
    gpu_write_gp1(0x08000010u);
    begin_replay(12, 20);
    snap(16, 0x80010000u);
    request_load(16);
    log = apply();
    EXPECT_NE(log.find("kestrix: rb FMV rewind-defer ON (depth24/mdec; media_kf=0)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb episode ABORT — episode load into FMV media (load=16)\n"), std::string::npos);
    EXPECT_TRUE(rb().media.fmv_defer_on);
    EXPECT_EQ(rb().media.fmv_first, 16u);
    EXPECT_EQ(rb().media.fmv_last, 16u);
}

TEST_F(RbEpisode, TheReplayStallAbortsAtFiveSecondsNotBefore) {
    begin_replay(10, 20);
    w().load.replay_watch_ms = 2000;
    s_now_ms = 6999;
    testing::internal::CaptureStderr();
    psx_netplay_rb_poll_replay_stall();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    s_now_ms = 7000;
    testing::internal::CaptureStderr();
    psx_netplay_rb_poll_replay_stall();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "kestrix: rb episode ABORT — replay stall (no finish_frame after resume)"),
              std::string::npos);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_LIVE));
}

TEST_F(RbEpisode, AnAbortClearsTheEpisodeButKeepsAPendingRealignment) {
    begin_replay(10, 20);
    w().pending.resume_pending = true;
    w().load.replay_armed = true;
    w().tip.ext_deferred = true;
    w().tip.ext_from = 12;
    w().aborts.abort_class = 4;
    w().aborts.abort_tick = 15;
    w().pending.realign_load = true;
    w().pending.load_pending = true;
    testing::internal::CaptureStderr();
    abort_episode(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrix: rb episode ABORT — ?\n"), std::string::npos);
    EXPECT_TRUE(rb().pending.load_pending);
    EXPECT_FALSE(rb().pending.resume_pending);
    EXPECT_FALSE(rb().load.replay_armed);
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), 0);
    EXPECT_EQ(rb().aborts.abort_class, 1u);
    EXPECT_EQ(rb().aborts.abort_tick, 0u);
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_LIVE));
}

TEST_F(RbEpisode, ResumeWithoutASafePcAbortsAndNothingPendingDoesNothing) {
    psx_netplay_rb_flush_resume();  // nothing pending: returns
    begin_replay(10, 20);
    cpu_ = nullptr;
    w().snap.sticky_pc = 0;
    psx_irq_clear_resume_latches();
    w().pending.resume_pending = true;
    w().pending.resume_pc = 0x80000080u;
    w().load.empty_span_verify = true;
    testing::internal::CaptureStderr();
    psx_netplay_rb_flush_resume();
    const std::string log = testing::internal::GetCapturedStderr();
    if (psx_last_irq_check_pc() != 0 || psx_compiled_irq_resume_pc() != 0) GTEST_SKIP() << "a resume latch is set";
    EXPECT_NE(log.find("kestrix: rb flush_resume unsafe pc=0x80000080 alt=0x00000000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb episode ABORT — flush_resume: no safe resume pc"), std::string::npos);
    EXPECT_FALSE(rb().pending.resume_pending);
    EXPECT_FALSE(rb().load.empty_span_verify);
}

// The resume unwinds into the scheduler's run loop; with none running the
// scheduler stops the process, so the resume is seen to leave and not come
// back.
TEST_F(RbEpisode, ResumeLeavesThroughTheSchedulerAndNeverReturns) {
    begin_replay(10, 20);
    w().pending.resume_pending = true;
    w().pending.resume_pc = 0x80010000u;
    EXPECT_DEATH(
        {
            psx_netplay_rb_flush_resume();
            std::fprintf(stderr, "returned\n");
            std::_Exit(0);
        },
        "kestrix: rb flush_resume pc=0x80010000 depth24=0 mdec_recent=0 media=0 cd_reading=0 "
        "(.|\n)*escape with no run loop");
}

TEST_F(RbEpisode, VerifyingAtTheTipSendsThePostAndComparesWithThePeers) {
    begin_replay(10, 20);
    rnet_rb_quorum_reset(&w().post.post_quorum, 0x2u, 0);
    testing::internal::CaptureStderr();
    enter_verify_at_tip(20);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_VERIFYING));
    EXPECT_TRUE(rb().post.post_sent);
    EXPECT_EQ(rb().post.post_tip, 20u);
    EXPECT_NE(rb().post.post_core, 0u);
    EXPECT_NE(log.find("kestrix: rb cpu-split post raw_pc="), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb post parts core="), std::string::npos);
    char want[64];
    std::snprintf(want, sizeof want, "kestrix: rb post sent tip=20 dig_m=%08x av=", rb().post.post_core);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    EXPECT_NE(log.find("(peer_ok=0)\n"), std::string::npos);
    EXPECT_EQ(psx_netplay_rb_active(), 1);

    // The peer's POST is already there and differs in its core digest.
    const uint32_t local = rb().post.post_core;
    begin_replay(10, 20);
    rnet_rb_quorum_reset(&w().post.post_quorum, 0x2u, 0);
    const uint32_t peer[4] = {local ^ 1u, rb().post.post_av, 0, 0};
    ASSERT_TRUE(rnet_rb_quorum_note(&w().post.post_quorum, 1, 0, peer, true));
    testing::internal::CaptureStderr();
    enter_verify_at_tip(20);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("(peer_ok=1)\n"), std::string::npos) << log;
    std::snprintf(want, sizeof want, "post core diverge local=%08x peer=%08x", local, local ^ 1u);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST_F(RbEpisode, BootDigestGate) {
    // Nothing published yet: hold, one wait line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "kestrix: rb boot dig0 wait — local dig0 not published\n"), 1u);

    // A differing pair holds and starts the clock; a new pair restarts it
    // without a second line.
    rnet_hc_note_local(&g_np.hc, 0, 0x11111111u);
    psx_netplay_rb_boot_dig0_note_peer(0x22222222u);
    s_now_ms = 5000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 5000u);
    s_now_ms = 6000;
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 5000u) << "same pair: the clock runs on";
    psx_netplay_rb_boot_dig0_note_peer(0x33333333u);
    s_now_ms = 7000;
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 7000u);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "kestrix: rb boot dig0 MISMATCH local=11111111 peer=22222222 (hold; rematch BIOS "
                            "backend / HLE plan?)\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "MISMATCH"), 1u);

    // Equal digests pass for good and clear the clock.
    psx_netplay_rb_boot_dig0_note_peer(0x11111111u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    psx_netplay_rb_boot_dig0_note_peer(0x44444444u);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "kestrix: rb boot dig0 synced core=11111111\n"), 1u) << log;
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u);
}

TEST_F(RbEpisode, BootDigestGateReadsThePeerFromTheHashConfirmationAndPassesWithoutOne) {
    psx_netplay_rb_boot_dig0_note_local(0xABCD0001u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "kestrix: rb boot dig0 wait — peer dig0 missing (rexmit local=abcd0001)\n"),
              std::string::npos);
    rnet_hc_note_peer(&g_np.hc, 0, 0xABCD0001u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("synced core=abcd0001"), std::string::npos);

    psx_netplay_rb_shutdown();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0) << "no ring: passes";
    binding_.hc = nullptr;
    psx_netplay_rb_bind(&binding_);
    testing::internal::CaptureStderr();
    psx_netplay_rb_start();
    testing::internal::GetCapturedStderr();
    psx_netplay_rb_boot_dig0_note_local(1);
    psx_netplay_rb_boot_dig0_note_peer(2);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0) << "no hash confirmation: passes";
}

TEST_F(RbEpisode, PreAdmitHoldOnlyForTheFirstTickOutsideAnEpisode) {
    psx_netplay_rb_boot_dig0_note_local(1);
    psx_netplay_rb_boot_dig0_note_peer(2);
    testing::internal::CaptureStderr();
    const char* tag = nullptr;
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 2, 0, &tag), 0);
    EXPECT_EQ(tag, nullptr);
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 1, 0, &tag), 1);
    EXPECT_STREQ(tag, "boot_dig0_wait");
    begin_replay(0, 4);
    tag = nullptr;
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 1, 0, &tag), 0);
    EXPECT_EQ(tag, nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(RbEpisode, TheSchedulerHoldsTheFirstTickThroughItsGateUntilUnbound) {
    psx_netplay_rb_boot_dig0_note_local(1);
    psx_netplay_rb_boot_dig0_note_peer(2);
    NetplaySchedRefs refs{&g_np, &g_np.input_delay, &g_np.prediction, &g_np.local_slot, 0};
    np_sched_bind(&refs);
    EXPECT_EQ(np_sched_gates()->pre_admit_hold, &np_gate_pre_admit_hold);
    testing::internal::CaptureStderr();
    rnet_session_stats stats{};
    EXPECT_EQ(np_sched_pre_admit(1, 1, &stats), 1);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "boot_dig0_wait");
    np_sched_bind(nullptr);
    np_sched_clear_admit_stall();
    EXPECT_EQ(np_sched_pre_admit(1, 1, &stats), 0) << "unbound: no gate holds";
    testing::internal::GetCapturedStderr();
}

TEST_F(RbEpisode, TheLockstepStallTagNamesMediaFirst) {
    const rnet_sched_gates* g = np_sched_gates();
    EXPECT_STREQ(g->lockstep_stall_tag(nullptr), "fmv_lockstep");
    gpu_write_gp1(0x08000010u);  // 24-bit display
    EXPECT_STREQ(g->lockstep_stall_tag(nullptr), "fmv_media");
    EXPECT_EQ(g->media_active(nullptr), 1);
}

TEST_F(RbEpisode, QueriesAndReplayAdmission) {
    EXPECT_EQ(psx_netplay_rb_tip_runway(), 24u);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 0u);
    begin_replay(50, 60);
    EXPECT_EQ(psx_netplay_rb_is_resimulating(), 1);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 60u);
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_REPLAYING));

    // Past the target: the stall line once until a tick is admitted.
    session_->sim_tick = 61;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    w().load.replay_armed = true;
    EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
    w().load.replay_armed = false;
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "kestrix: rb try_admit stall sim=61 > target=60 (phase=Replay)\n"), 2u) << log;

    w().pending.resume_pending = true;
    w().load.replay_armed = true;
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0) << "a resume is pending";
    w().pending.resume_pending = false;

    // A resimulated mismatch below the load tick is no divergence.
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(49, 1, 2), 0);
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    rnet_hc_note_local(&g_np.hc, 55, 1);  // replayed here: the peer's commit differs
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(55, 1, 2), 1);
    const std::string abort_log = testing::internal::GetCapturedStderr();
    EXPECT_NE(abort_log.find("kestrix: rb ABORT — resim core diverge sim=55 local=00000001 peer=00000002 (no false "
                             "POST commit)\n"),
              std::string::npos);
    EXPECT_NE(abort_log.find("kestrix: rb cpu-split abort raw_pc="), std::string::npos);
    EXPECT_NE(abort_log.find("kestrix: rb gpr-dump abort r00=00000000 r01="), std::string::npos);
    EXPECT_NE(abort_log.find("kestrix: rb abort-parts sim=55 cpu="), std::string::npos);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST_F(RbEpisode, StalePeerFrameCommitsDuringAReplayAreIgnored) {
    begin_replay(90, 120);
    w().tip.rereplay_floor = 100;
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(101, 7), 1) << "no local digest yet";
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(100, 7), 0) << "at the floor";
    rnet_hc_note_local(&g_np.hc, 102, 7);
    rnet_hc_note_local(&g_np.hc, 103, 8);
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(102, 7), 0);
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(103, 7), 1);
    // A first replay drops only commits of ticks not replayed here yet: the
    // peer may have played them live before it followed.
    w().tip.rereplay_floor = 0;
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(101, 7), 1);
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(103, 7), 0) << "replayed here: a real divergence";
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(90, 7), 0) << "at the load";
}

TEST_F(RbEpisode, TheAuditReusesTheFinishedDigestForTheNextArm) {
    testing::internal::CaptureStderr();
    log_resim_tick_audit(40, "fin");
    EXPECT_TRUE(rb().load.fin_valid);
    EXPECT_EQ(rb().load.fin_tick, 40u);
    const uint32_t fin = rb().load.fin_core;
    EXPECT_NE(fin, 0u);
    machine_.cpu.gpr[8] ^= 0x55u;  // the arm of 41 starts where 40 finished
    log_resim_tick_audit(41, "arm");
    EXPECT_EQ(rb().load.fin_tick, 40u);
    log_resim_tick_audit(41, "fin");
    const std::string log = testing::internal::GetCapturedStderr();
    char want[96];
    std::snprintf(want, sizeof want, "kestrix: rb audit arm sim=41 dig=%08x core=%08x av=00000000", fin, fin);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    EXPECT_NE(rb().load.fin_core, fin);
    EXPECT_NE(log.find(" s0=---- s1=----\n"), std::string::npos);
}

TEST(RbEpisodeQueries, EveryQueryReadsZeroWithoutADriver) {
    psx_netplay_rb_shutdown();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
    EXPECT_EQ(psx_netplay_rb_phase(), 0);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 0u);
    EXPECT_EQ(psx_netplay_rb_tip_runway(), 0u);
    EXPECT_EQ(psx_netplay_rb_tip_hold_invent_slack(), 0u);
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), 0);
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_from(), 0u);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    EXPECT_EQ(psx_netplay_rb_baseline_fork_cap(), 0u);
    EXPECT_EQ(psx_netplay_rb_episode_count(), 0u);
    EXPECT_EQ(psx_netplay_rb_replay_ticks_total(), 0u);
    EXPECT_EQ(psx_netplay_rb_rtt_estimate_ms(), 0u);
    EXPECT_EQ(psx_netplay_rb_snap_count(), 0u);
    EXPECT_EQ(psx_netplay_rb_tip_hold_block_quiet(1), 0);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u);
    psx_netplay_rb_finish_frame();
    psx_netplay_rb_poll_replay_stall();
    psx_netplay_rb_flush_resume();
}

// Two sessions on 127.0.0.1; the driver runs on the host's.
class RbAbortWire : public RbEpisode {
protected:
    static int datagrams_heard(sessiontest::Node& guest) { return rb_match_fixture::datagrams_received(guest); }
};

TEST_F(RbAbortWire, AnAbortSendsThreeSyncAbortsUnlessThePeerCausedIt) {
    base_host_clock_set_source(nullptr, nullptr);
    sessiontest::Clock clock;
    sessiontest::Node host(clock, 2, 0, 2), guest(clock, 2, 1, 2);
    ASSERT_TRUE(rb_match_fixture::connect_nodes(clock, host, guest));
    g_np.session = host.s;
    const int before = datagrams_heard(guest);

    begin_replay(10, 20);
    w().aborts.abort_class = 3;
    w().aborts.abort_tick = 11;
    testing::internal::CaptureStderr();
    abort_episode("test");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(datagrams_heard(guest) - before, 3);
    uint32_t a[4] = {};
    uint8_t subject = 9, op = 0, flags = 9;
    ASSERT_EQ(rnet_session_take_rb_sync(guest.s, &a[0], &a[1], &a[2], &a[3], &subject, &op, &flags), 1);
    EXPECT_EQ(a[0], 1u << 3);
    EXPECT_EQ(a[1], 3u);
    EXPECT_EQ(a[2], 11u);
    EXPECT_EQ(op, 2);
    EXPECT_EQ(subject, 0);
    EXPECT_EQ(flags, 0);

    const int after = datagrams_heard(guest);
    begin_replay(10, 20);
    w().aborts.abort_from_peer = true;
    testing::internal::CaptureStderr();
    abort_episode("peer");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(datagrams_heard(guest) - after, 0);
    g_np.session = session_.get();
}

}  // namespace netplay_rb_episode_test
