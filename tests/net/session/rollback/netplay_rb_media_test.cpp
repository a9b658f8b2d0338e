// The rollback driver around movies: the settle and release machine, the
// desync hold, the rewind deferral and episode safety by keyframe mode, the
// post-movie heal, and media keyframes (probe, local seal, received bytes),
// on the pad_game machine with its 24-bit display switch as the movie. The
// keyframe probe and transfer also travel between two sessions on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/session_harness.h"
#include "state/boot_state.h"
#include "rb_match_fixture.h"

namespace netplay_rb_media_test {

using rb_match_fixture::count_of;

class RbMedia : public rb_match_fixture::RbMatch {
protected:
    void SetUp() override { setup_match(2, 0); }
    void TearDown() override {
        media(false);
        rb_match_fixture::RbMatch::TearDown();
        unsetenv("PSX_NET_FMV_MEDIA_KF");
        psx_netplay_rb_test_reread_env();
    }

    // A clean driver, its start line kept out of the output.
    void restart() {
        testing::internal::CaptureStderr();
        psx_netplay_rb_start();
        testing::internal::GetCapturedStderr();
    }
    static void media(bool on) { gpu_write_gp1(on ? 0x08000010u : 0x08000000u); }

    // Runs the admission's no-invent query for each tick of [from, to]; the
    // last answer.
    int run(uint32_t from, uint32_t to) {
        int answer = 0;
        for (uint32_t t = from; t <= to; ++t) {
            set_sim(t);
            answer = psx_netplay_rb_lockstep_no_invent();
        }
        return answer;
    }
    std::string run_logged(uint32_t from, uint32_t to) {
        return rb_match_fixture::stderr_of([&] { run(from, to); });
    }
    // Movie over [first, end - 1]; the settle starts at `end`.
    std::string movie(uint32_t first, uint32_t end) {
        testing::internal::CaptureStderr();
        media(true);
        run(first, end - 1);
        media(false);
        run(end, end);
        return testing::internal::GetCapturedStderr();
    }
    // Both sides' digests equal for [from, to] (a differing peer digest at
    // `bad`, when given).
    void digests(uint32_t from, uint32_t to, uint32_t bad = 0) {
        for (uint32_t t = from; t <= to; ++t) {
            rnet_hc_note_local(&g_np.hc, t, 0x100 + t);
            rnet_hc_note_peer_from(&g_np.hc, 1, t, t == bad ? 0xBAD : 0x100 + t);
        }
    }
    // An episode loading `load`, with a media keyframe exchange open.
    void open_keyframe(uint32_t load) {
        const rnet_rb_episode_desc d = rb_match_fixture::episode_desc(1u << 3, load, load + 8);
        rnet_rb_begin_episode(rb().rb, &d);
        rb().kf.media_kf_active = true;
        rb().kf.media_kf_ready = false;
    }
    // A whole snapshot of the machine as the ring keeps one.
    std::vector<uint8_t> snapshot() {
        uint8_t* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(boot_state_save_buffer_raw(&machine_.cpu, words_[0], words_[1], &data, &size), 1);
        std::vector<uint8_t> out(data, data + size);
        std::free(data);
        return out;
    }
    void ring_store(uint32_t tick, const std::vector<uint8_t>& bytes) {
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        ASSERT_TRUE(rbe_snap_ring_store(rb().ring, tick, copy, bytes.size()));
    }
    bool pin_is(uint32_t tick, const std::vector<uint8_t>& bytes) {
        const PsxNetplayRb& r = rb();
        return r.pin.pin_valid && r.pin.pin_tick == tick && r.pin.pin_size == bytes.size() &&
               std::memcmp(r.pin.pin_bytes, bytes.data(), bytes.size()) == 0;
    }
};

TEST_F(RbMedia, AMovieHoldsLockstepThroughTheSettleAndReleasesNoEarlierThanTheInventHold) {
    std::string log = movie(990, 1000);
    EXPECT_EQ(count_of(log, "kestrix: rb FMV rewind-defer ON (depth24/mdec; no invent)\n"), 1u) << log;
    EXPECT_EQ(rb().media.fmv_first, 990u);
    EXPECT_EQ(rb().media.fmv_last, 1000u);
    EXPECT_EQ(rb().media.fmv_end, 1000u);
    EXPECT_EQ(rb().media.settle_until, 1024u);
    EXPECT_EQ(rb().media.dense_until, 1180u);
    EXPECT_NE(log.find("kestrix: rb FMV settle until sim=1024 invent_hold=1180 dense_lockstep min=1180 max=1300 "
                       "confirm=16 (no invent through lockstep MIN — covers loading tip+1; hc primed)\n"),
              std::string::npos)
        << log;

    set_sim(1023);
    EXPECT_EQ(psx_netplay_rb_fmv_settle_active(), 1);
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 1);
    set_sim(1024);
    EXPECT_EQ(psx_netplay_rb_fmv_settle_active(), 0);
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 0);

    // Confirmed long before the hold ends: still no release before 1180.
    digests(1001, 1016);
    log = run_logged(1001, 1179);
    EXPECT_EQ(rb().media.confirm_streak, 16u);
    EXPECT_EQ(log.find("RELEASE"), std::string::npos) << log;
    EXPECT_EQ(run(1179, 1179), 1) << "no invention through the invent hold";
    EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 0u);
    log = run_logged(1180, 1180);
    EXPECT_NE(log.find("kestrix: rb FMV lockstep RELEASE sim=1180 streak=16 cap=1300 dense_until=1244 "
                       "(unlock_grace=64; promote_sweep; cores matched; invent off through unlock_grace §113)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_fmv_unlock_grace_active(), 1);
    EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 1u);
    EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 0u) << "one sweep per release";
    EXPECT_EQ(run(1243, 1243), 1);
    EXPECT_EQ(run(1244, 1244), 0);
    EXPECT_EQ(psx_netplay_rb_fmv_unlock_grace_active(), 0);
}

TEST_F(RbMedia, TheReleaseFollowsTheConfirmedStreak) {
    struct Case {
        const char* name;
        uint32_t confirm_to;  // digests agree through this tick (0: none)
        uint32_t mismatch;    // a differing peer digest at this tick (0: none)
        uint32_t arrive;      // the tick before which the digests arrive
        uint32_t release_at;
        const char* tail;
        uint32_t dense_min;
        bool hold;
    } const cases[] = {
        {"matched by the invent hold", 1016, 0, 1020, 1180, "; cores matched; invent off through unlock_grace §113",
         1244, false},
        {"matched while extending", 1016, 0, 1250, 1250, "; cores matched; invent off through unlock_grace §113", 1314,
         false},
        {"never confirmed", 0, 0, 1020, 1300, "; MAX unmatched; DESYNC hold — invent off until rematch", 1428, true},
        {"one tick short", 1015, 0, 1020, 1300, "; MAX unmatched; DESYNC hold — invent off until rematch", 1428, true},
        {"a mismatch resets the streak", 1020, 1012, 1020, 1300,
         "; MAX unmatched; DESYNC hold — invent off until rematch", 1428, true},
        {"matched at the cap", 1016, 0, 1300, 1300, "; MAX; invent off through unlock_grace §113", 1364, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        rnet_hc_reset(&g_np.hc);
        movie(990, 1000);
        const uint32_t arrive = c.arrive;
        std::string log = run_logged(1001, arrive - 1);
        if (c.confirm_to) digests(1001, c.confirm_to, c.mismatch);
        log += run_logged(arrive, c.release_at - 1);
        EXPECT_EQ(log.find("RELEASE"), std::string::npos) << log;
        if (c.release_at > 1180) {
            EXPECT_NE(log.find("kestrix: rb FMV lockstep EXTEND until=1181 sim=1180 streak="), std::string::npos);
        }
        if (c.mismatch) {
            EXPECT_EQ(rb().media.confirm_streak, 0u);
        }
        log = run_logged(c.release_at, c.release_at);
        const std::string release = "kestrix: rb FMV lockstep RELEASE sim=" + std::to_string(c.release_at);
        const size_t at = log.find(release);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.find(std::string(c.tail) + ")\n", at), std::string::npos) << log;
        EXPECT_GE(rb().media.dense_until, c.dense_min);
        EXPECT_EQ(rb().media.desync_hold, c.hold);
        EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), c.hold ? 1 : 0);
        EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 1u);
        EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 0u);
        if (c.hold) {
            EXPECT_NE(log.find("kestrix: rb DESYNC — FMV lockstep MAX unmatched sim=1300 streak="), std::string::npos);
            EXPECT_NE(log.find(" cap=1300 — invent/begin held until cores rematch (confirm=16) or invent-hold "
                               "expires (+600 ticks) / netplay save\n"),
                      std::string::npos);
            EXPECT_NE(log.find("kestrix: rb rewind cooldown until sim=1900 (FMV lockstep MAX unmatched (cores never "
                               "confirmed))\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(rb().aborts.cooldown_until, 1900u);
            EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
            EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 1);
            EXPECT_EQ(run(1400, 1400), 1) << "no invention while the desync hold lasts";
        }
    }
}

TEST_F(RbMedia, ADesyncHoldEndsByRematchOrExpiryButNotUnderPlatformNondeterminism) {
    struct Case {
        const char* name;
        bool rematch;
        bool platform;
        uint32_t check_at;
        bool held;
        const char* reason;
    } const cases[] = {
        {"rematch", true, false, 1310, false, "cores rematched streak=16 sim=1310"},
        {"expiry not due", false, false, 1899, true, nullptr},
        {"expiry", false, false, 1900, false, "invent-hold expired (no rematch)"},
        {"platform keeps it", false, true, 2500, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        rnet_hc_reset(&g_np.hc);
        movie(990, 1000);
        run_logged(1001, 1300);
        ASSERT_TRUE(rb().media.desync_hold);
        rb().media.platform_nondet = c.platform;
        if (c.rematch) digests(1001, 1016);
        testing::internal::CaptureStderr();
        set_sim(c.check_at);
        const int held = psx_netplay_rb_fmv_desync_hold();
        psx_netplay_rb_lockstep_no_invent();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rb().media.desync_hold, c.held) << log;
        EXPECT_EQ(held, c.held || c.rematch ? 1 : 0) << "the hold query only expires";
        if (c.reason) {
            EXPECT_NE(log.find(std::string("kestrix: rb FMV DESYNC invent-hold cleared (") + c.reason + ")\n"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find(std::string("kestrix: rb rewind cooldown cleared (") + c.reason + ")\n"),
                      std::string::npos);
            EXPECT_EQ(rb().aborts.cooldown_until, 0u);
        }
    }
}

TEST_F(RbMedia, ClearingTheHoldEndsPlatformNondeterminismAndSavesClearItInRollbackModeOnly) {
    rb().media.desync_hold = true;
    rb().media.desync_hold_since = 40;
    rb().media.platform_nondet = true;
    rb().media.platform_pin = 40;
    rb().media.platform_until = 90;
    rb().media.platform_count = 3;
    rb().aborts.cooldown_until = 700;
    rb().aborts.promote_sweep = 1;
    g_np.rollback = 0;
    np_rb_save_complete();
    EXPECT_TRUE(rb().media.desync_hold) << "a lockstep match keeps no movie hold";
    g_np.rollback = 1;
    testing::internal::CaptureStderr();
    np_rb_save_complete();
    np_rb_save_complete();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "kestrix: rb §114 platform nondet cleared (netplay save complete)\n"
              "kestrix: rb FMV DESYNC invent-hold cleared (netplay save complete)\n"
              "kestrix: rb rewind cooldown cleared (netplay save complete)\n");
    EXPECT_FALSE(rb().media.desync_hold);
    EXPECT_EQ(rb().media.desync_hold_since, 0u);
    EXPECT_FALSE(rb().media.platform_nondet);
    EXPECT_EQ(rb().media.platform_pin + rb().media.platform_until + rb().media.platform_count + rb().aborts.cooldown_until, 0u);
    EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 0u);

    rb().media.desync_hold = true;
    testing::internal::CaptureStderr();
    psx_netplay_rb_clear_fmv_desync_hold(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrix: rb FMV DESYNC invent-hold cleared (?)\n"
              "kestrix: rb rewind cooldown cleared (FMV DESYNC invent-hold cleared)\n");
}

TEST_F(RbMedia, TheKeyframeModeDecidesRewindDeferralAndEpisodeSafety) {
    struct Case {
        const char* kf;  // PSX_NET_FMV_MEDIA_KF, null when unset
        int defer_in_media;
        int unsafe_in_range;
    } const cases[] = {{nullptr, 0, 0}, {"1", 0, 0}, {"0", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kf ? c.kf : "unset");
        c.kf ? setenv("PSX_NET_FMV_MEDIA_KF", c.kf, 1) : unsetenv("PSX_NET_FMV_MEDIA_KF");
        psx_netplay_rb_test_reread_env();
        restart();
        testing::internal::CaptureStderr();
        media(true);
        run(500, 520);
        EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), c.defer_in_media);
        EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(510), c.unsafe_in_range);
        EXPECT_EQ(rb_fmv_tick_unsafe_for_episode(100), true) << "media makes every tick unsafe";
        media(false);
        run(521, 530);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 1) << "settling";
        // From the movie's first tick to the settle end (521 + 24).
        for (uint32_t t : {499u, 500u, 545u, 546u}) {
            const bool inside = t >= 500 && t <= 545;
            EXPECT_EQ(rb_fmv_tick_unsafe_for_episode(t), inside) << t;
            EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(t), inside ? c.unsafe_in_range : 0) << t;
        }
    }
}

TEST_F(RbMedia, AMovieStartingInTipHoldCommitsTheHoldAndLogsItsStatusOncePerTick) {
    enter_tip_hold(60, 70, 0);
    media(true);
    set_sim(64);
    testing::internal::CaptureStderr();
    psx_netplay_rb_lockstep_no_invent();
    psx_netplay_rb_fmv_defer_rewind();
    psx_netplay_rb_fmv_settle_active();
    set_sim(65);
    psx_netplay_rb_lockstep_no_invent();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb FMV rewind-defer ON (depth24/mdec; no invent)\n"
                       "kestrix: rb FMV mid TipHold — tip-hold commit through=70\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb episode commit through=70 (tip-hold)\n"), std::string::npos);
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
    EXPECT_EQ(rb().commit.agreed, 70u);
    EXPECT_EQ(count_of(log, "kestrix: rb FMV media sim="), 1u) << "tick 64 only, once";
    EXPECT_NE(log.find("kestrix: rb FMV media sim=64 depth24=1 mdec=0 xa=0 fmv_pend=0 cd_reading=0 mode="),
              std::string::npos);
    EXPECT_EQ(rb().media.fmv_first, 64u);
    EXPECT_EQ(rb().media.fmv_last, 65u);
}

TEST_F(RbMedia, PostMovieHealEligibilityAndItsKeyframeRequest) {
    struct Case {
        const char* name;
        uint32_t sim;
        uint32_t dense_until;
        bool released;
        bool hold;
        uint32_t sticky_until;
        bool eligible;
    } const cases[] = {
        {"settling, inside the heal window", 1364, 1180, false, false, 0, true},
        {"settling, past the heal window", 1365, 1180, false, false, 0, false},
        {"an extended lockstep widens it", 1464, 1400, false, false, 0, true},
        {"extended, past it", 1465, 1400, false, false, 0, false},
        {"released, no sticky heal", 1200, 1244, true, false, 0, false},
        {"released, sticky heal", 1499, 1244, true, false, 1500, true},
        {"released, sticky over", 1500, 1244, true, false, 1500, false},
        {"desync hold", 5000, 1244, true, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rb().media.fmv_end = 1000;
        rb().media.settle_until = 1024;
        rb().media.dense_until = c.dense_until;
        rb().media.unlock_grace = c.released ? 1 : 0;
        rb().media.desync_hold = c.hold;
        rb().media.desync_hold_since = 0;
        rb().heal.heal_sticky_until = c.sticky_until;
        set_sim(c.sim);
        EXPECT_EQ(rb_post_fmv_heal_eligible(), c.eligible);
        EXPECT_EQ(psx_netplay_rb_post_fmv_heal_sticky(), c.sim < c.sticky_until ? 1 : 0);
    }
    // Off with keyframes off, and while the media plays.
    setenv("PSX_NET_FMV_MEDIA_KF", "0", 1);
    psx_netplay_rb_test_reread_env();
    EXPECT_FALSE(rb_post_fmv_heal_eligible());
    unsetenv("PSX_NET_FMV_MEDIA_KF");
    psx_netplay_rb_test_reread_env();
    EXPECT_TRUE(rb_post_fmv_heal_eligible());
    media(true);
    EXPECT_FALSE(rb_post_fmv_heal_eligible());
    media(false);

    // The request: a heal that looped enough asks for no more keyframes.
    rb().heal.heal_sticky_until = 2000;
    rb().heal.heal_loop = 4;
    rb().heal.heal_mismatch = 1100;
    psx_netplay_rb_request_post_fmv_heal_kf();
    EXPECT_FALSE(rb().heal.heal_kf_requested);
    rb().media.platform_nondet = true;
    testing::internal::CaptureStderr();
    psx_netplay_rb_request_post_fmv_heal_kf();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrix: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=2000 loop=4 "
              "platform=1)\n");
    EXPECT_TRUE(rb().heal.heal_kf_requested);
}

TEST_F(RbMedia, AStickyHealClearsOnRematchOnlyOnceTheSimulationWalkedPastTheFork) {
    movie(990, 1000);
    digests(1001, 1016);
    run_logged(1001, 1180);
    ASSERT_EQ(rb().media.unlock_grace, 1u);
    rb().heal.heal_sticky_until = 1600;
    rb().heal.heal_fork = 1190;
    rb().heal.heal_loop = 2;
    rb().heal.heal_mismatch = 1190;
    std::string log = run_logged(1185, 1190);
    EXPECT_EQ(count_of(log, "kestrix: rb post-FMV heal sticky hold (tip rematch sim="), 6u) << "once per tick";
    EXPECT_NE(log.find("kestrix: rb post-FMV heal sticky hold (tip rematch sim=1190 fork=1190 — need walk past fork "
                       "before clear)\n"),
              std::string::npos);
    EXPECT_EQ(rb().heal.heal_sticky_until, 1600u);
    log = run_logged(1191, 1191);
    EXPECT_EQ(log, "kestrix: rb post-FMV heal sticky cleared (cores rematched streak=16 sim=1191)\n");
    EXPECT_EQ(rb().heal.heal_sticky_until + rb().heal.heal_fork + rb().heal.heal_loop + rb().heal.heal_mismatch, 0u);
}

TEST_F(RbMedia, DuringAStickyHealNoInventionWhileThePeerRunsAhead) {
    rb().heal.heal_sticky_until = 1600;
    rb().media.dense_until = 1244;
    struct Case {
        const char* name;
        uint32_t sim;
        uint32_t peer_tip;  // the remote input's highest tick (0: none)
        bool session;
        int no_invent;
    } const cases[] = {
        {"inside the dense window", 1200, 0, true, 1},
        {"peer not ahead", 1300, 0, true, 0},
        {"peer ahead", 1300, 1305, true, 1},
        {"no session", 1300, 0, false, 1},
        {"sticky over, peer ahead", 1600, 1605, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.peer_tip) peer_input(1, c.peer_tip, rb_match_fixture::pad(0xFFFF));
        set_sim(c.sim);
        g_np.session = c.session ? session_ : nullptr;
        EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), c.no_invent);
        g_np.session = session_;
    }
}

TEST_F(RbMedia, AKeyframeProbeMatchesOnlyTheSnapshotOfTheLoadTick) {
    const std::vector<uint8_t> snap = snapshot();
    const uint32_t size = uint32_t(snap.size());
    const uint32_t sum = rnet_checksum(snap.data(), snap.size());
    struct Case {
        const char* name;
        bool open;
        uint32_t size;
        uint32_t sum;
        int match;
    } const cases[] = {
        {"same bytes", true, size, sum, 1},
        {"same size, other checksum", true, size, sum ^ 1u, 0},
        {"other size", true, size + 1, sum, 0},
        {"no keyframe exchange open", false, size, sum, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ring_store(40, snap);
        open_keyframe(40);
        rb().kf.media_kf_active = c.open;
        EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(c.size, c.sum), c.match);
        EXPECT_EQ(rb().kf.media_kf_ready, c.match == 1);
        EXPECT_EQ(rb().pin.pin_valid, c.match == 1) << "a miss installs nothing";
        EXPECT_EQ(rb().kf.media_kf_probe_high, c.match ? 40u : 0u);
        EXPECT_EQ(rb().saves.snap_audit_count, c.match ? 1u : 0u);
        if (c.match) {
            EXPECT_TRUE(pin_is(40, snap));
            const PsxNetplayRbSnapAudit& a = rb().saves.snap_audit[0];
            EXPECT_EQ(a.tick, 40u);
            EXPECT_EQ(a.size, size);
            EXPECT_EQ(a.checksum, sum);
            size_t held = 0;
            const uint8_t* ring = rbe_snap_ring_peek(rb().ring, 40, &held);
            ASSERT_EQ(held, snap.size());
            EXPECT_EQ(std::memcmp(ring, snap.data(), held), 0);
            EXPECT_NE(ring, rb().pin.pin_bytes) << "the ring keeps its own copy";
            EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
        } else if (c.open) {
            EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
        }
    }
}

TEST_F(RbMedia, AReceivedKeyframeIsCheckedBeforeItIsInstalled) {
    const std::vector<uint8_t> snap = snapshot();
    std::vector<uint8_t> bad = snap;
    bad[0] ^= 0xFF;  // not a snapshot container
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;  // null: the transfer brought none
        bool ring_has_load;
        bool installed;
        const char* line;
    } const cases[] = {
        {"valid bytes", &snap, false, true, "kestrix: rb MEDIA-KF installed load=40 bytes="},
        {"corrupt bytes", &bad, true, false, "kestrix: rb MEDIA-KF install reject load=40 bytes="},
        {"no bytes, local snapshot", nullptr, true, true, nullptr},
        {"no bytes, nothing local", nullptr, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        if (c.ring_has_load) ring_store(40, snap);
        open_keyframe(40);
        rb().kf.media_kf_wait = true;
        testing::internal::CaptureStderr();
        const int handled = c.bytes ? psx_netplay_rb_media_kf_on_ready(c.bytes->data(), c.bytes->size())
                                    : psx_netplay_rb_media_kf_on_ready(nullptr, 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(handled, 1);
        EXPECT_FALSE(rb().kf.media_kf_wait);
        EXPECT_EQ(rb().pin.pin_valid, c.installed) << log;
        if (c.installed) {
            EXPECT_TRUE(pin_is(40, snap));
        }
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        if (c.bytes == &bad) {
            EXPECT_NE(log.find("kestrix: rb episode ABORT — MEDIA-KF install integrity reject\n"), std::string::npos);
            EXPECT_EQ(psx_netplay_rb_active(), 0);
            size_t held = 0;
            const uint8_t* ring = rbe_snap_ring_peek(rb().ring, 40, &held);
            ASSERT_EQ(held, snap.size());
            EXPECT_EQ(std::memcmp(ring, snap.data(), held), 0) << "the ring's own snapshot stays";
        }
    }
    // Nothing is done for an episode without a keyframe exchange, or twice.
    restart();
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(snap.data(), snap.size()), 0);
    open_keyframe(40);
    ASSERT_TRUE(rb_media_kf_seal_local(40) == false) << "the ring holds no snapshot of 40";
    ring_store(40, snap);
    ASSERT_TRUE(rb_media_kf_seal_local(40));
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(bad.data(), bad.size()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "installed already: the bytes are not looked at";
    EXPECT_TRUE(pin_is(40, snap));
}

// The driver runs on the guest's session; the host probes and sends.
TEST_F(RbMedia, TheSessionPumpAnswersKeyframeProbesAndTakesKeyframeTransfers) {
    base_host_clock_set_source(nullptr, nullptr);
    sessiontest::Clock clock;
    sessiontest::Node host(clock, 2, 0, 2), guest(clock, 2, 1, 2);
    ASSERT_TRUE(rb_match_fixture::connect_nodes(clock, host, guest));
    rnet_session* own = g_np.session;
    g_np.session = guest.s;
    g_np.local_slot = 1;

    const std::vector<uint8_t> snap = snapshot();
    ring_store(40, snap);
    open_keyframe(40);
    const uint32_t sum = rnet_checksum(snap.data(), snap.size());
    std::string log;
    auto probe = [&](uint32_t crc) {
        int yes = -1;
        EXPECT_EQ(rnet_session_state_probe(host.s, 3, 0, uint32_t(snap.size()), crc), 0);
        testing::internal::CaptureStderr();
        const bool answered = sessiontest::pump_until(clock, {&guest, &host}, [&] {
            np_pump_barrier();
            return rnet_session_state_probe_take_reply(host.s, &yes) == 1;
        });
        log = testing::internal::GetCapturedStderr();
        rnet_session_state_probe_finish(host.s);
        EXPECT_TRUE(answered);
        return yes;
    };
    EXPECT_EQ(probe(sum ^ 0x10u), 0);
    EXPECT_NE(log.find("kestrix: netplay MEDIA-KF probe — miss (size=" + std::to_string(snap.size())), std::string::npos)
        << log;
    EXPECT_FALSE(rb().kf.media_kf_ready);
    EXPECT_EQ(probe(sum), 1);
    EXPECT_NE(log.find("kestrix: netplay MEDIA-KF probe — match (size="), std::string::npos) << log;
    EXPECT_TRUE(rb().kf.media_kf_ready);
    EXPECT_TRUE(pin_is(40, snap));

    // A peer's garbage keyframe is refused and ends the episode.
    restart();
    open_keyframe(40);
    std::vector<uint8_t> garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7);
    ASSERT_EQ(rnet_session_state_begin(host.s, 3, 0, garbage.data(), uint32_t(garbage.size())), 0);
    testing::internal::CaptureStderr();
    const bool taken = sessiontest::pump_until(clock, {&guest, &host}, [&] {
        np_pump_barrier();
        return !rb().kf.media_kf_active;
    });
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(taken) << log;
    EXPECT_NE(log.find("kestrix: rb MEDIA-KF install reject load=40 bytes=3000 — "), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb episode ABORT — MEDIA-KF install integrity reject\n"), std::string::npos);
    EXPECT_FALSE(rb().pin.pin_valid);
    EXPECT_EQ(rnet_session_state_busy(guest.s), 0) << "the transfer was finished";

    g_np.session = own;
    g_np.local_slot = 0;
}

}  // namespace netplay_rb_media_test
