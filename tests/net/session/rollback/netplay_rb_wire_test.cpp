// Wire reconciliation: late remote inputs against the predictions the
// history holds; silent promotes on confirmed ticks, the owed rewind of a
// cooldown, in-place replacement, movie deferral and the diagnostic block.
#include "net/session/rollback/rb_match_fixture.h"
#include "rb_match_fixture.h"

namespace netplay_rb_wire_test {

using rb_match_fixture::has;
using rb_match_fixture::pad;

constexpr uint16_t kPressed = 0xFFEF;
constexpr uint16_t kReleased = 0xFFFF;

class RbWire : public rb_match_fixture::RbMatch {
protected:
    void SetUp() override {
        setup_match(2, 0);
        np_reconcile_test_reread_env();
        set_sim(20);
    }
    void TearDown() override {
        unsetenv("PSX_RB_HC_SILENT");
        np_reconcile_test_reread_env();
        RbMatch::TearDown();
    }
    std::string reconcile() {
        return rb_match_fixture::stderr_of([&] { np_rollback_reconcile_wire(); });
    }
    // Ticks from..to ran predicting `was`; the peer's real input for `tick`
    // arrives as `now`.
    void late(uint32_t from, uint32_t to, uint16_t was, uint32_t tick, uint16_t now) {
        for (uint32_t t = from; t <= to; ++t) predicted(1, t, was);
        peer_input(1, tick, pad(now));
    }
};

TEST_F(RbWire, AConfirmedButtonMispredictIsPromotedSilentlyAndItsReleaseScrubbedAhead) {
    late(10, 15, kPressed, 10, kReleased);
    confirm_through(12);
    const std::string out = reconcile();
    EXPECT_TRUE(has(out, "kestrix: rb hc-silent promote ON (")) << out;
    EXPECT_TRUE(has(out, "kestrix: rb scrub-ahead release slot=1 from=10 end=29 sim=20 n=5 btn=ffff\n")) << out;
    EXPECT_TRUE(has(out, "kestrix: rb wire hc-silent-promote sim=20 n=1 first_t=10 slot=1 pub=ffef wire=ffff")) << out;
    EXPECT_FALSE(has(out, "rewind-request")) << out;
    for (uint32_t t = 10; t <= 15; ++t) {
        EXPECT_EQ(hist(1, t).buttons, kReleased) << t;
        EXPECT_EQ(hist(1, t).predicted, 0) << t;
    }
    EXPECT_EQ(g_np.history.rewind_requests, 0u);
}

TEST_F(RbWire, WithSilentPromotesOffTheSameCaseRequestsARollback) {
    setenv("PSX_RB_HC_SILENT", "0", 1);
    late(10, 10, kPressed, 10, kReleased);
    confirm_through(12);
    const std::string out = reconcile();
    EXPECT_TRUE(has(out, "kestrix: rb hc-silent promote OFF")) << out;
    EXPECT_TRUE(has(out, "kestrix: rb wire rewind-request sim=20 t=10 slot=1 pub=ffef wire=ffff → episode_open=0 "
                         "begin_refused=1 contract_promote=0\n"))
        << out;
    EXPECT_EQ(g_np.history.rewind_requests, 1u);
    EXPECT_EQ(g_np.rewind_request_tick, 10u);
    EXPECT_EQ(g_np.rewind_request_slot, 1);
    EXPECT_EQ(g_np.rewind_request_busy, 0u);
    EXPECT_EQ(hist(1, 10).predicted, 0);
}

TEST_F(RbWire, ACooldownPromotesWithADebtThatIsPaidOrForgiven) {
    struct Case {
        const char* name;
        bool confirmed_later;
    };
    for (const Case& c : {Case{"unconfirmed", false}, Case{"confirmed first", true}}) {
        np_reconcile_reset();
        rnet_hc_reset(&g_np.hc);
        rnet_ih_reset(&g_np.history, 2);
        set_sim(20);
        rb().aborts.cooldown_until = 25;
        late(10, 10, kPressed, 10, kReleased);
        std::string out = reconcile();
        EXPECT_TRUE(has(out, "kestrix: rb wire promote-no-resim sim=20 n=1 reason=cooldown first_t=10 slot=1 "
                             "pub=ffef wire=ffff"))
            << c.name << out;
        EXPECT_EQ(hist(1, 10).predicted, 0) << c.name;
        if (c.confirmed_later) confirm_through(10);
        set_sim(26);
        out = reconcile();
        EXPECT_EQ(has(out, "kestrix: rb deferred rewind t=10 slot=1 (completed-tick correction was promote-only in "
                           "cooldown)\n"),
                  !c.confirmed_later)
            << c.name << out;
        set_sim(27);
        EXPECT_FALSE(has(reconcile(), "deferred rewind")) << c.name << " printed once";
    }
}

TEST_F(RbWire, AnIdenticalPredictionIsReplacedInPlaceWithoutALine) {
    late(10, 10, kPressed, 10, kPressed);
    EXPECT_EQ(reconcile(), "");
    EXPECT_EQ(hist(1, 10).predicted, 0);
    EXPECT_EQ(g_np.history.rewind_requests, 0u);
}

TEST_F(RbWire, MovieDeferralPromotesAReleaseButNotANewPress) {
    rb().media.settle_until = 100;
    late(10, 10, kPressed, 10, kReleased);
    std::string out = reconcile();
    EXPECT_TRUE(has(out, "kestrix: rb wire soft-promote release-only sim=20 n=1 first_t=10 slot=1 pub=ffef wire=ffff"))
        << out;
    EXPECT_EQ(g_np.history.rewind_requests, 0u);

    set_sim(21);
    late(11, 11, kReleased, 11, kPressed);
    out = reconcile();
    EXPECT_TRUE(has(out, "rewind-request sim=21 t=11 slot=1 pub=ffff wire=ffef")) << out;
    EXPECT_EQ(g_np.history.rewind_requests, 1u);
}

TEST_F(RbWire, TheDiagnosticBlockIsPrintedOncePerTickWithItsRepeatCount) {
    rb().aborts.cooldown_until = 100;
    late(10, 10, kPressed, 10, kReleased);
    EXPECT_TRUE(has(reconcile(), "promote-no-resim sim=20 n=1"));
    late(11, 11, kPressed, 11, kReleased);
    EXPECT_EQ(reconcile(), "") << "same tick: counted, not printed";
    set_sim(21);
    late(12, 12, kPressed, 12, kReleased);
    const std::string out = reconcile();
    EXPECT_TRUE(has(out, "kestrix: rb wire diag (+1 similar pumps suppressed)\n")) << out;
    EXPECT_TRUE(has(out, "promote-no-resim sim=21 n=1")) << out;
}

TEST_F(RbWire, TheGateConfirmsOnlyThroughTheTickUnderDecision) {
    confirm_through(12);
    NpHashConfirmGate gate{&g_np.hc, 12};
    EXPECT_EQ(np_hash_confirm_promote_gate(&gate), 1);
    gate.tick = 13;
    EXPECT_EQ(np_hash_confirm_promote_gate(&gate), 0);
    gate.hc = nullptr;
    EXPECT_EQ(np_hash_confirm_promote_gate(&gate), 0);
    EXPECT_EQ(np_hash_confirm_promote_gate(nullptr), 0);
}

TEST_F(RbWire, InputsPastAHeldTipArePromotedUpToTheFirstChange) {
    enter_tip_hold(90, 100, 0);
    // The held episode corrects slot 0: a change of slot 1 cannot extend it.
    held_->corrected_slot = 0;
    // A fork already accepted at the first change refuses its rollback
    // before the other seat's change could commit the hold.
    rb().media.platform_fork_tick = 104;
    set_sim(106);
    rnet_ih_entry tip{};
    const PsxNetPad idle = pad(kReleased);
    netplay_ih_pad_to_frame(&idle, 100, 0, &tip);
    rnet_ih_put(&g_np.history, 1, &tip);
    for (uint32_t t = 101; t <= 103; ++t) peer_input(1, t, pad(kReleased));
    peer_input(1, 104, pad(kPressed));
    std::string out = reconcile();
    EXPECT_TRUE(has(out, "kestrix: rb tip-hold coalesce-ahead tip=100 edge=104 slot=1 tip_btn=ffff\n")) << out;
    for (uint32_t t = 101; t <= 104; ++t) EXPECT_EQ(hist(1, t).present, 1) << t;
    EXPECT_EQ(hist(1, 104).buttons, kPressed);
    EXPECT_TRUE(has(out, "kestrix: rb begin REFUSED mismatch=104 — §115 platform fork already accepted\n")) << out;
    EXPECT_TRUE(rb().tip.tip_hold_blocked) << "the refused rollback blocks the tip quietly";
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 1);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 100u);

    EXPECT_FALSE(has(reconcile(), "coalesce-ahead tip=")) << "a repeat is counted";
    peer_input(1, 103, pad(kPressed));
    out = reconcile();
    EXPECT_TRUE(has(out, "kestrix: rb tip-hold coalesce-ahead (suppressed 1 repeats)\n"
                         "kestrix: rb tip-hold coalesce-ahead tip=100 edge=103 slot=1 tip_btn=ffff\n"))
        << out;
    // A change of the other seat that may roll back commits the hold first.
    EXPECT_TRUE(has(out, "kestrix: rb tip-hold yield different seat corr=1 edge_slot=0 mismatch=103 — tip-hold "
                         "commit\n"
                         "kestrix: rb episode commit through=100 (tip-hold)\n"))
        << out;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
}

}  // namespace netplay_rb_wire_test
