// The rollback driver on the pad_game machine and a session record set up
// by hand: start and shutdown, the bookkeeping's configuration and host
// callbacks, the snapshot cadence with its environment switches, and the
// resumable-PC rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/gpu_services.h"
#include "core/guest_kernel.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "rb_match_fixture.h"
#include "state/guest_machine.h"

namespace netplay_rb_test {

const char* const kEnv[] = {"PSX_NET_SNAP_INTERVAL", "PSX_NET_SNAP_DENSE", "PSX_NET_FMV_SNAP_INTERVAL",
                            "PSX_NET_FMV_MEDIA_KF"};

class RbDriver : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kEnv) unsetenv(name);
        psx_netplay_rb_test_reread_env();
        std::string why;
        ASSERT_TRUE(machine_.boot(&why)) << why;
        psx_irq_clear_resume_latches();
        psx_scheduler_top_level_resume_clear();
        session_ = std::make_unique<rnet_session>();
        session_->link_state = RNET_LINK_RUNNING;
        session_->sim_tick = 1;
        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np.session = session_.get();
        g_np.active = 1;
        g_np.rollback = 1;
        g_np.seat_count = 2;
        g_np.local_slot = 0;
        g_np.input_delay = 2;
        rnet_ih_reset(&g_np.history, 2);
        cpu_ = &machine_.cpu;
        binding_ = PsxNetplayRbBinding{};
        binding_.match = &g_np;
        binding_.cpu = &cpu_;
        binding_.history = &g_np.history;
        binding_.hc = &g_np.hc;
        binding_.integrity = words_;
        binding_.seat_count = &g_np.seat_count;
        binding_.local_slot = &g_np.local_slot;
        binding_.input_delay = &g_np.input_delay;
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
        for (const char* name : kEnv) unsetenv(name);
        psx_netplay_rb_test_reread_env();
    }
    std::string start() {
        psx_netplay_rb_bind(&binding_);
        return rb_match_fixture::stderr_of([&] { psx_netplay_rb_start(); });
    }
    // One live tick as the frame finish runs it.
    void live_tick(uint32_t t) {
        session_->sim_tick = t;
        psx_netplay_rb_request_snap(t);
        psx_netplay_rb_poll(&machine_.cpu, machine_.cpu.pc);
    }
    std::string run_ticks(uint32_t first, uint32_t last) {
        return rb_match_fixture::stderr_of([&] { for (uint32_t t = first; t <= last; ++t) live_tick(t); });
    }
    static bool held(uint32_t tick) { return rbe_snap_ring_has(psx_netplay_rb_view()->ring, tick); }
    static const PsxNetplayRb& rb() { return *psx_netplay_rb_view(); }

    kxstate::GuestMachine machine_;
    std::unique_ptr<rnet_session> session_;
    CPUState* saved_cpu_ = nullptr;
    CPUState* cpu_ = nullptr;
    uint32_t words_[2] = {0x1234u, 0x80010000u};
    PsxNetplayRbBinding binding_{};
};

TEST_F(RbDriver, StartPrintsTheReadyLineAndARestartBeginsClean) {
    EXPECT_NE(start().find("kestrix: rb snap ring ready depth=40 snap_interval=16 tip_dense=8\n"), std::string::npos);
    ASSERT_NE(rb().ring, nullptr);
    ASSERT_NE(rb().rb, nullptr);
    live_tick(1);
    EXPECT_TRUE(held(1));
    EXPECT_NE(start().find("kestrix: rb snap ring ready"), std::string::npos);
    ASSERT_NE(rb().ring, nullptr);
    EXPECT_EQ(rbe_snap_ring_count(rb().ring), 0u);

    psx_netplay_rb_shutdown();
    EXPECT_EQ(rb().ring, nullptr);
    EXPECT_EQ(rb().rb, nullptr);
    EXPECT_EQ(rb().commit.last_commit_epoch, -1);
    EXPECT_EQ(rb().tip.peer_commit_epoch, -1);
    EXPECT_EQ(rb().aborts.abort_class, 1u);
    EXPECT_EQ(snap_interval(), 16u);
    EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
}

TEST_F(RbDriver, StartWithoutASessionOrBindingStaysOff) {
    g_np.session = nullptr;
    start();
    EXPECT_EQ(rb().ring, nullptr);
    g_np.session = session_.get();
    binding_.match = nullptr;
    start();
    EXPECT_EQ(rb().ring, nullptr);
    EXPECT_EQ(rb().rb, nullptr);
}

TEST_F(RbDriver, BookkeepingConfigurationFromTheBinding) {
    struct Case {
        int32_t seats;
        int32_t delay;
        bool delay_ref;
        uint32_t want_slots, want_delay;
    } const cases[] = {{1, 2, true, 2, 2}, {12, 3, true, 8, 3}, {4, -3, true, 4, 0}, {2, 7, false, 2, 2}};
    for (const Case& c : cases) {
        g_np.seat_count = c.seats;
        g_np.input_delay = c.delay;
        binding_.input_delay = c.delay_ref ? &g_np.input_delay : nullptr;
        start();
        ASSERT_NE(rb().rb, nullptr);
        EXPECT_EQ(rb().rb->config.num_slots, c.want_slots) << c.seats;
        EXPECT_EQ(rb().rb->config.input_delay, c.want_delay) << c.delay;
        EXPECT_EQ(rb().rb->config.tip_runway, 24u);
        EXPECT_EQ(rb().rb->config.light_tip_max_depth, 24u);
    }
}

TEST_F(RbDriver, HostCallbacks) {
    start();
    rnet_rb* r = rb().rb;
    ASSERT_NE(r, nullptr);
    // A load is only recorded: the machine stays as it is.
    const CPUState before = machine_.cpu;
    r->host.load_state(nullptr, 5);
    EXPECT_TRUE(rb().pending.load_pending);
    EXPECT_EQ(rb().pending.pending_load_tick, 5u);
    EXPECT_EQ(std::memcmp(&before, &machine_.cpu, sizeof before), 0);
    // No input anywhere: an idle row is invented.
    rnet_ih_entry e{};
    EXPECT_TRUE(r->host.get_input_row(nullptr, 1, 9, &e));
    EXPECT_FALSE(r->host.get_input_row(nullptr, 1, 9, nullptr));
    EXPECT_NE(r->host.state_digest(nullptr), 0u);
    EXPECT_EQ(r->host.save_state(nullptr, 3), 0);
    EXPECT_TRUE(held(3));
    EXPECT_EQ(r->host.contract_hooks.predicted_small(nullptr), 0);
    cpu_ = nullptr;
    EXPECT_EQ(r->host.save_state(nullptr, 4), -1);
    EXPECT_EQ(r->host.state_digest(nullptr), 0u);
}

TEST_F(RbDriver, DefaultCadenceKeepsIntervalSnapshotsAndAnEightTickDenseWindow) {
    start();
    const std::string log = run_ticks(1, 100);
    EXPECT_NE(log.find("kestrix: rb snap save ok tick=1 "), std::string::npos);
    EXPECT_EQ(log.find("DEFERRED"), std::string::npos);
    for (uint32_t t = 16; t <= 96; t += 16) EXPECT_TRUE(held(t)) << t;
    for (uint32_t t : {92u, 93u, 94u, 95u, 97u, 98u, 99u, 100u}) EXPECT_TRUE(held(t)) << t;
    for (uint32_t t : {1u, 15u, 17u, 90u, 91u}) EXPECT_FALSE(held(t)) << t;
    std::vector<uint32_t> dense;
    for (uint32_t i = 0; i < rb().snap.dense_count; ++i)
        dense.push_back(rb().snap.dense_ticks[(rb().snap.dense_head + kRbDenseMax - rb().snap.dense_count + i) % kRbDenseMax]);
    EXPECT_EQ(dense, (std::vector<uint32_t>{92, 93, 94, 95, 97, 98, 99, 100}));
    EXPECT_FALSE(rb().snap.snap_pending);
}

TEST_F(RbDriver, ADenseFloorKeepsTicksAboveItAndPinnedTicksAreNotRequested) {
    start();
    PsxNetplayRb* w = const_cast<PsxNetplayRb*>(psx_netplay_rb_view());
    w->tip.ext_deferred = true;
    w->tip.ext_from = 10;
    run_ticks(1, 45);
    std::vector<uint32_t> dense, want;
    for (uint32_t i = 0; i < rb().snap.dense_count; ++i)
        dense.push_back(rb().snap.dense_ticks[(rb().snap.dense_head + kRbDenseMax - rb().snap.dense_count + i) % kRbDenseMax]);
    for (uint32_t t = 11; t <= 36; ++t)
        if (t % 16) want.push_back(t);
    EXPECT_EQ(dense, want);
    for (uint32_t t = 1; t <= 10; ++t) EXPECT_FALSE(held(t)) << t;
    for (uint32_t t = 11; t <= 45; ++t) EXPECT_TRUE(held(t)) << t;

    w->pin.pin_valid = true;
    w->pin.pin_tick = 46;
    session_->sim_tick = 46;
    psx_netplay_rb_request_snap(46);
    EXPECT_FALSE(rb().snap.snap_pending);
    w->pin.pin_valid = false;
}

TEST_F(RbDriver, TheFrameFinishSnapsItsTick) {
    start();
    g_np.cpu = &machine_.cpu;
    session_->sim_tick = 32;
    g_np.admitted = 1;
    psx_netplay_finish_frame();
    EXPECT_TRUE(held(32));
    EXPECT_EQ(session_->sim_tick, 33u);
    EXPECT_FALSE(rb().snap.snap_pending);
}

TEST_F(RbDriver, IntervalAndDenseSwitches) {
    struct Case {
        const char* interval;
        const char* dense;
        uint32_t want_interval, want_dense;
    } const cases[] = {{"0", nullptr, 16, 8}, {"33", nullptr, 16, 8}, {"1", nullptr, 1, 8},
                       {"x", "24", 16, 24}, {nullptr, "25", 16, 8}, {nullptr, "0", 16, 0}};
    for (const Case& c : cases) {
        c.interval ? setenv("PSX_NET_SNAP_INTERVAL", c.interval, 1) : unsetenv("PSX_NET_SNAP_INTERVAL");
        c.dense ? setenv("PSX_NET_SNAP_DENSE", c.dense, 1) : unsetenv("PSX_NET_SNAP_DENSE");
        psx_netplay_rb_test_reread_env();
        EXPECT_EQ(snap_interval(), c.want_interval) << (c.interval ? c.interval : "unset");
        EXPECT_EQ(tip_dense_window(), c.want_dense) << (c.dense ? c.dense : "unset");
    }
    // Interval 1 snaps every tick and leaves eviction to the ring.
    setenv("PSX_NET_SNAP_INTERVAL", "1", 1);
    unsetenv("PSX_NET_SNAP_DENSE");
    psx_netplay_rb_test_reread_env();
    start();
    run_ticks(1, 50);
    for (uint32_t t = 11; t <= 50; ++t) EXPECT_TRUE(held(t)) << t;
    EXPECT_EQ(rb().snap.dense_count, 0u);
    // A dense window of 0 snaps only the interval ticks.
    setenv("PSX_NET_SNAP_INTERVAL", "16", 1);
    setenv("PSX_NET_SNAP_DENSE", "0", 1);
    psx_netplay_rb_test_reread_env();
    start();
    run_ticks(1, 40);
    EXPECT_EQ(rbe_snap_ring_count(rb().ring), 2u);
    EXPECT_TRUE(held(16));
    EXPECT_TRUE(held(32));
}

TEST_F(RbDriver, MediaSnapsEverySecondTickOrFourthWithoutKeyframes) {
    gpu_write_gp1(0x08000010u);  // 24-bit display
    ASSERT_TRUE(rb_fmv_media_active());
    struct Case {
        const char* kf;
        uint32_t every;
    } const cases[] = {{nullptr, 2}, {"0", 4}, {"1", 2}};
    for (const Case& c : cases) {
        c.kf ? setenv("PSX_NET_FMV_MEDIA_KF", c.kf, 1) : unsetenv("PSX_NET_FMV_MEDIA_KF");
        psx_netplay_rb_test_reread_env();
        start();
        run_ticks(1, 24);
        for (uint32_t t = 1; t <= 24; ++t) EXPECT_EQ(held(t), t % c.every == 0) << t << " kf=" << (c.kf ? c.kf : "unset");
        EXPECT_EQ(rb().snap.fmv_snap_high, 24u);
        EXPECT_GT(rb().saves.snap_audit_count, 0u);
    }
}

TEST_F(RbDriver, TickZeroSnapshotTakesOnlyABiosPc) {
    start();
    session_->sim_tick = 0;
    machine_.cpu.gpr[31] = 0;
    psx_netplay_rb_request_snap(0);
    testing::internal::CaptureStderr();
    psx_netplay_rb_poll(&machine_.cpu, 0x80012000u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb snap save DEFERRED tick=0"), std::string::npos);
    EXPECT_TRUE(rb().snap.snap_pending);
    EXPECT_FALSE(held(0));
    testing::internal::CaptureStderr();
    psx_netplay_rb_poll(&machine_.cpu, 0xBFC00400u);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb snap save ok tick=0 pc=0xbfc00400"), std::string::npos);
    EXPECT_TRUE(held(0));

    // A deferred request is dropped once the simulation has moved on.
    psx_netplay_rb_request_snap(0);
    session_->sim_tick = 2;
    testing::internal::CaptureStderr();
    psx_netplay_rb_poll(&machine_.cpu, 0x80012000u);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb snap save DROP tick=0 — sim advanced to 2"), std::string::npos);
    EXPECT_FALSE(rb().snap.snap_pending);
}

TEST_F(RbDriver, ResumablePcsOneTable) {
    ASSERT_GE(g_psx_ram_size, 0x200000u);
    struct Case {
        uint32_t pc;
        bool ok;
    } const cases[] = {
        {0x80010000u, true},  {0x80001000u, true},  {0xA0001000u, true},  {0x00001000u, true},
        {0xBFC00000u, true},  {0xBFC00400u, true},  {0xBFCFFFFCu, true},  {0x80010002u, false},
        {0u, false},          {0x80000048u, false}, {0xBFC00180u, false}, {0x80000000u, false},
        {0x80000080u, false}, {0x80000FFCu, false}, {0x80200000u, false}, {0xBFD00000u, false},
    };
    for (const Case& c : cases) EXPECT_EQ(rb_resume_pc_ok(c.pc), c.ok) << std::hex << c.pc;
    EXPECT_EQ(rb_remap_sticky_pc(0x8006CD54u), 0x8006CDA0u);
    EXPECT_EQ(rb_remap_sticky_pc(0x800768C8u), 0x80076880u);
    for (uint32_t pc : {0x8006CDA0u, 0x80076880u, 0x80010000u}) EXPECT_EQ(rb_remap_sticky_pc(pc), pc);
}

TEST_F(RbDriver, RunningSessionRemapsAndNullPcRecoveryContinuesAtTheRealPc) {
    start();
    session_->sim_tick = 5;
    CPUState cpu = machine_.cpu;
    cpu.gpr[31] = 0x8006CD54u;
    cpu.pc = 0;
    EXPECT_EQ(pick_snap_resume_pc(&cpu, 0), 0x8006CDA0u);

    uint32_t pc = 0;
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), 0);  // no top-level resume
    ASSERT_EQ(psx_scheduler_arm_resume(0x80010000u), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrix: rb recover null-pc → 0x8006cd54"),
              std::string::npos);
    EXPECT_EQ(pc, 0x8006CD54u);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x8006CDA0u);

    // Nothing resumable: the top-level resume is given up.
    psx_netplay_rb_cold_reset();
    psx_irq_clear_resume_latches();
    cpu.gpr[31] = 0x80000080u;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    if (psx_last_irq_check_pc() == 0) {
        EXPECT_NE(log.find("kestrix: rb recover null-pc FAILED ra=0x80000080 sticky=0x00000000"), std::string::npos);
        EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
    }
}

TEST_F(RbDriver, ColdResetKeepsTheBookkeepingRingAndWatermark) {
    start();
    run_ticks(1, 20);
    live_tick(21);
    PsxNetplayRb* w = const_cast<PsxNetplayRb*>(psx_netplay_rb_view());
    w->commit.agreed_valid = true;
    w->commit.agreed = 17;
    w->aborts.cooldown_until = 99;
    w->snap.snap_pending = true;
    rnet_rb* engine = rb().rb;
    rbe_snap_ring* ring = rb().ring;
    psx_netplay_rb_cold_reset();
    EXPECT_EQ(rb().rb, engine);
    EXPECT_EQ(rb().ring, ring);
    EXPECT_TRUE(rb().commit.agreed_valid);
    EXPECT_EQ(rb().commit.agreed, 17u);
    EXPECT_EQ(rb().aborts.cooldown_until, 99u);
    EXPECT_FALSE(rb().snap.snap_pending);
    EXPECT_EQ(rb().snap.sticky_pc, 0u);
    EXPECT_EQ(rb().snap.dense_count, 0u);
}

// What names a tick of the old machine goes; the audit, the log-once flags,
// the quiet times and the gate's last differing pair stay.
TEST_F(RbDriver, ColdResetReplacesTheMachineBoundRecordsOnly) {
    start();
    PsxNetplayRb* w = const_cast<PsxNetplayRb*>(psx_netplay_rb_view());
    w->saves.snap_audit_count = 3;
    w->saves.logged_save_ok = true;
    w->aborts.promote_sweep = 40;
    w->kf.media_kf_probe_high = 50;
    w->gate.dig0_mismatch_local = 0x1111u;
    w->gate.dig0_mismatch_peer = 0x2222u;
    w->gate.dig0_synced = true;
    w->gate.dig0_local = 7;
    w->pending.load_pending = true;
    w->pending.replay_ticks_total = 12;
    w->media.fmv_end = 30;
    w->media.platform_fork_tick = 31;
    w->heal.heal_episode = true;
    w->follow.follow_join_pending = true;
    w->follow.nack_sends = 2;
    w->stash.baseline_stash_logged = true;
    w->stash.baseline_stash[1].used = true;
    w->remote.owing_tip_high[3] = 90;
    w->baseline.baseline_sent = true;
    w->post.post_sent = true;
    w->kf.media_kf_active = true;
    psx_netplay_rb_cold_reset();
    const PsxNetplayRb& r = rb();
    EXPECT_EQ(r.saves.snap_audit_count, 3u);
    EXPECT_TRUE(r.saves.logged_save_ok);
    EXPECT_EQ(r.aborts.promote_sweep, 40u);
    EXPECT_EQ(r.kf.media_kf_probe_high, 50u);
    EXPECT_EQ(r.gate.dig0_mismatch_local, 0x1111u);
    EXPECT_EQ(r.gate.dig0_mismatch_peer, 0x2222u);
    EXPECT_FALSE(r.gate.dig0_synced);
    EXPECT_EQ(r.gate.dig0_local, 0u);
    EXPECT_FALSE(r.pending.load_pending);
    EXPECT_EQ(r.pending.replay_ticks_total, 0u);
    EXPECT_EQ(r.media.fmv_end, 0u);
    EXPECT_EQ(r.media.platform_fork_tick, 0u);
    EXPECT_FALSE(r.heal.heal_episode);
    EXPECT_FALSE(r.follow.follow_join_pending);
    EXPECT_EQ(r.follow.nack_sends, 0u);
    EXPECT_FALSE(r.stash.baseline_stash_logged);
    EXPECT_FALSE(r.stash.baseline_stash[1].used);
    EXPECT_EQ(r.remote.owing_tip_high[3], 0u);
    EXPECT_FALSE(r.baseline.baseline_sent);
    EXPECT_FALSE(r.post.post_sent);
    EXPECT_FALSE(r.kf.media_kf_active);
}

TEST(RbDriverQueries, NeutralWithoutADriver) {
    psx_netplay_rb_shutdown();
    EXPECT_EQ(psx_netplay_rb_is_resimulating(), 0);
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 0u);
    const_cast<PsxNetplayRb*>(psx_netplay_rb_view())->pending.replay_ticks = 5;
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 5u);
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 0u);
    EXPECT_FALSE(psx_netplay_rb_platform_fork_accepted(0));
    const_cast<PsxNetplayRb*>(psx_netplay_rb_view())->media.platform_fork_tick = 9;
    EXPECT_TRUE(psx_netplay_rb_platform_fork_accepted(9));
    EXPECT_FALSE(psx_netplay_rb_platform_fork_accepted(8));
    psx_netplay_rb_cold_reset();
    EXPECT_FALSE(psx_netplay_rb_platform_fork_accepted(9));
    CPUState out{};
    out.pc = 7;
    EXPECT_EQ(psx_netplay_rb_cpu_for_present_digest(&out, nullptr), &out);
    EXPECT_EQ(out.pc, 7u);
    CPUState src{};
    src.pc = 0x80010000u;
    src.gpr[4] = 9;
    psx_netplay_rb_cpu_for_present_digest(&out, &src);
    EXPECT_EQ(out.pc, 0u);
    EXPECT_EQ(out.gpr[4], 9u);
}

}  // namespace netplay_rb_test
