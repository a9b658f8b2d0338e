#include "net/transport/rnet_rb.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "net/transport/rnet_rb_episode.h"

namespace rnet_rb_test {

// The input-row source: a table of answers by (slot, tick); a missing one
// fails.
struct Rows {
    std::map<std::pair<uint32_t, uint32_t>, rnet_ih_entry> answers;
    int calls = 0;
};

rnet_ih_entry pad(uint16_t buttons, uint8_t predicted = 0, uint8_t present = 1) {
    rnet_ih_entry e{};
    e.tick = 0xDEAD;  // the engine rewrites it
    e.buttons = buttons;
    e.predicted = predicted;
    e.present = present;
    return e;
}

bool row_source(void* user, uint32_t slot, uint32_t tick, rnet_ih_entry* out) {
    auto* rows = static_cast<Rows*>(user);
    rows->calls++;
    const auto it = rows->answers.find({slot, tick});
    if (it == rows->answers.end()) {
        // A failing source may leave junk; the engine must not keep it.
        out->buttons = 0x1234;
        out->present = 1;
        return false;
    }
    *out = it->second;
    return true;
}

rnet_rb_host host_for(Rows* rows) {
    rnet_rb_host h{};
    h.user_data = rows;
    h.load_state = [](void*, uint32_t) {};
    h.advance_sim = [](void*) {};
    h.get_input_row = row_source;
    return h;
}

rnet_rb_config driver_config(uint32_t local_slot = 0, uint32_t num_slots = 2) {
    rnet_rb_config c{};
    c.local_slot = local_slot;
    c.input_delay = 2;
    c.num_slots = num_slots;
    c.tip_runway = 24;
    c.light_tip_max_depth = 24;
    return c;
}

struct RbDeleter {
    void operator()(rnet_rb* rb) const { rnet_rb_destroy(rb); }
};
using Rb = std::unique_ptr<rnet_rb, RbDeleter>;

Rb make(Rows* rows, rnet_rb_config config = driver_config()) {
    const rnet_rb_host h = host_for(rows);
    return Rb(rnet_rb_create(&config, &h));
}

rnet_rb_episode_desc episode(uint32_t epoch, uint32_t load, uint32_t target, uint8_t from_peer = 0) {
    return kxtest::rb_episode(epoch, load, target, from_peer != 0);
}

void begin(rnet_rb* rb, const rnet_rb_episode_desc& d) { rnet_rb_begin_episode(rb, &d); }

TEST(RnetRb, CreationNormalisesTheConfig) {
    Rows rows;
    struct Case {
        const char* name;
        rnet_rb_config config;
        bool created;
        uint32_t slots, slack, light_depth, runway;
    };
    const auto cfg = [](uint32_t local, uint32_t slots, uint32_t runway, uint32_t slack, uint32_t depth) {
        rnet_rb_config c{};
        c.local_slot = local;
        c.num_slots = slots;
        c.tip_runway = runway;
        c.tip_seal_slack = slack;
        c.light_tip_max_depth = depth;
        return c;
    };
    const Case cases[] = {
        {"zero slots give two", cfg(0, 0, 24, 0, 0), true, 2, 2, 16, 24},
        {"slack all ones gives none", cfg(0, 2, 24, 0xFFFFFFFF, 0), true, 2, 0, 16, 24},
        {"no runway keeps slack 0", cfg(0, 2, 0, 0, 0), true, 2, 0, 16, 0},
        {"caps", cfg(0, 12, 100, 20, 100), true, 8, 8, 32, 32},
        {"observer", cfg(2, 2, 24, 0, 24), true, 2, 2, 24, 24},
        {"local slot above the slots", cfg(3, 2, 24, 0, 0), false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rnet_rb_host h = host_for(&rows);
        Rb rb(rnet_rb_create(&c.config, &h));
        ASSERT_EQ(rb != nullptr, c.created);
        if (!rb) continue;
        EXPECT_EQ(rb->config.num_slots, c.slots);
        EXPECT_EQ(rnet_rb_get_tip_seal_slack(rb.get()), c.slack);
        EXPECT_EQ(rnet_rb_get_light_tip_max_depth(rb.get()), c.light_depth);
        EXPECT_EQ(rnet_rb_get_tip_runway(rb.get()), c.runway);
        EXPECT_EQ(rb->config.seal_capacity, kRnetRbMaxSealRows);
        EXPECT_EQ(rnet_rb_is_observer(rb.get()), c.config.local_slot == c.slots);
        EXPECT_EQ(rnet_rb_get_corrected_slot(rb.get()), -1);
    }
    rnet_rb_host missing = host_for(&rows);
    missing.get_input_row = nullptr;
    const rnet_rb_config c = driver_config();
    EXPECT_EQ(rnet_rb_create(&c, &missing), nullptr);
    EXPECT_EQ(rnet_rb_get_light_tip_max_depth(nullptr), 16u);
    EXPECT_EQ(rnet_rb_get_corrected_slot(nullptr), -1);
}

TEST(RnetRb, SuggestedTargetAndLightTips) {
    Rows rows;
    Rb rb = make(&rows);
    EXPECT_EQ(rnet_rb_suggest_target(rb.get(), 10, 7), 12u);
    EXPECT_EQ(rnet_rb_suggest_target(rb.get(), 3, 0xFFFFFFFE), 0xFFFFFFFEu);
    EXPECT_EQ(rnet_rb_suggest_target(rb.get(), 0xFFFFFFFD, 0), 0xFFFFFFFFu);
    EXPECT_EQ(rnet_rb_suggest_target(nullptr, 10, 7), 10u);

    // Without a resolved tick only a rewind of at most 2 is light.
    begin(rb.get(), episode(8, 100, 102));
    EXPECT_TRUE(rnet_rb_recommend_light_tip(rb.get()));
    begin(rb.get(), episode(8, 100, 103));
    EXPECT_FALSE(rnet_rb_recommend_light_tip(rb.get()));
    // With resolved_through 100: up to the maximum depth from a load at or
    // above it.
    rnet_rb_set_peer_convergence(rb.get(), 100);
    begin(rb.get(), episode(8, 100, 124));
    EXPECT_TRUE(rnet_rb_recommend_light_tip(rb.get()));
    begin(rb.get(), episode(8, 100, 125));
    EXPECT_FALSE(rnet_rb_recommend_light_tip(rb.get()));
    begin(rb.get(), episode(8, 99, 100));
    EXPECT_FALSE(rnet_rb_recommend_light_tip(rb.get()));
    // A follower's flags are taken as given.
    rnet_rb_episode_desc followed = episode(9, 100, 101, 1);
    begin(rb.get(), followed);
    EXPECT_FALSE(rnet_rb_recommend_light_tip(rb.get()));
    EXPECT_TRUE(rnet_rb_is_from_peer_notify(rb.get()));

    EXPECT_TRUE(rnet_rb_is_light_tip_candidate(100, 116, 100));
    EXPECT_FALSE(rnet_rb_is_light_tip_candidate(100, 117, 100));
    EXPECT_FALSE(rnet_rb_is_light_tip_candidate(100, 99, 0));
}

TEST(RnetRb, SealingFillsRowsFromTheSource) {
    Rows rows;
    Rb rb = make(&rows);
    // Slot 0 is local: kept even when predicted, never authoritative by mask.
    // Slot 1's predicted answer is dropped; its failed answer leaves a zero
    // row with its tick.
    rows.answers[{0, 10}] = pad(0xFFF0, 1);
    rows.answers[{1, 10}] = pad(0xFFF1);
    rows.answers[{0, 11}] = pad(0xFFF2);
    rows.answers[{1, 11}] = pad(0xFFF3, 1);
    begin(rb.get(), episode(8, 9, 12));
    EXPECT_EQ(rnet_rb_get_phase(rb.get()), uint32_t(RNET_RB_SEALING));
    rnet_rb_seal_inputs(rb.get(), 10, 12);
    ASSERT_TRUE(rnet_rb_inputs_sealed(rb.get()));
    EXPECT_EQ(rnet_rb_get_seal_span(rb.get()), 3u);
    EXPECT_EQ(rnet_rb_get_target_tick(rb.get()), 12u);

    rnet_ih_entry e{};
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.get(), 0, 10, &e), 1);
    EXPECT_EQ(e.buttons, 0xFFF0);
    EXPECT_EQ(e.tick, 10u);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.get(), 1, 11, &e), 0);
    EXPECT_EQ(e.tick, 11u);
    EXPECT_EQ(e.buttons, 0);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.get(), 1, 12, &e), 0);
    EXPECT_EQ(e.tick, 12u);
    EXPECT_EQ(e.buttons, 0);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.get(), 1, 13, &e), 0);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.get(), 8, 10, &e), 0);

    EXPECT_TRUE(rnet_rb_seat_row_authoritative(rb.get(), 1, 10));
    EXPECT_FALSE(rnet_rb_seat_row_authoritative(rb.get(), 1, 11));
    EXPECT_TRUE(rnet_rb_seat_row_authoritative(rb.get(), 0, 11));
    EXPECT_FALSE(rnet_rb_seat_row_authoritative(rb.get(), 0, 12));
    EXPECT_EQ(rnet_rb_expected_peer_mask(rb.get()), 0b10u);
    EXPECT_FALSE(rnet_rb_all_peer_seal_rows_complete(rb.get()));

    // Re-reading slot 1 once its inputs arrived completes it.
    rows.answers[{1, 11}] = pad(0xFFF4);
    rows.answers[{1, 12}] = pad(0xFFF5);
    EXPECT_TRUE(rnet_rb_resign_slot_range(rb.get(), 1, 11, 12));
    EXPECT_TRUE(rnet_rb_all_peer_seal_rows_complete(rb.get()));
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.get(), 1, 12, &e), 1);
    EXPECT_EQ(e.buttons, 0xFFF5);
    EXPECT_FALSE(rnet_rb_resign_slot_range(rb.get(), 1, 12, 11));

    rnet_ih_entry out[8];
    uint32_t n = 99;
    ASSERT_TRUE(rnet_rb_export_seal_rows_chunk(rb.get(), 1, 1, 8, out, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[0].buttons, 0xFFF4);
    ASSERT_TRUE(rnet_rb_export_seal_rows_chunk(rb.get(), 1, 3, 8, out, &n));
    EXPECT_EQ(n, 0u);
}

TEST(RnetRb, SealCapacityBoundsTheSpan) {
    Rows rows;
    Rb rb = make(&rows);
    begin(rb.get(), episode(8, 0, 63));
    rnet_rb_seal_inputs(rb.get(), 1000, 1063);
    EXPECT_TRUE(rnet_rb_inputs_sealed(rb.get()));
    EXPECT_EQ(rnet_rb_get_seal_span(rb.get()), 64u);
    // Every row failed: slot 1 is not complete with a full 64-bit span.
    EXPECT_FALSE(rnet_rb_peer_seal_rows_complete(rb.get(), 1));
    rnet_rb_seal_inputs(rb.get(), 1000, 1064);
    EXPECT_FALSE(rnet_rb_inputs_sealed(rb.get()));
    EXPECT_EQ(rnet_rb_get_seal_span(rb.get()), 0u);
    rnet_rb_seal_inputs(rb.get(), 10, 9);
    EXPECT_FALSE(rnet_rb_inputs_sealed(rb.get()));
}

TEST(RnetRb, PeerRowsAreCheckedAgainstTheEpisode) {
    Rows rows;
    Rb rb = make(&rows);
    rows.answers[{1, 20}] = pad(0xAAAA);  // slot 1, tick 20 already confirmed
    begin(rb.get(), episode(16, 19, 22));
    rnet_rb_seal_inputs(rb.get(), 20, 22);

    std::vector<rnet_ih_entry> sent = {pad(0xBBBB, 1), pad(0xCCCC), pad(0, 0, 0)};
    struct Case {
        const char* name;
        uint32_t epoch, base, target, slot;
        bool accepted;
    } refused[] = {
        {"another epoch", 24, 20, 22, 1, false},
        {"another base tick", 16, 21, 22, 1, false},
        {"a lower target", 16, 20, 21, 1, false},
        {"a slot out of range", 16, 20, 22, 8, false},
        {"a target past the capacity", 16, 20, 20 + 64, 1, false},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb.get(), c.epoch, c.base, c.target, c.slot, 0, sent.data(), 3),
                  c.accepted);
    }
    EXPECT_FALSE(rnet_rb_apply_peer_seal_rows(rb.get(), 16, 20, 22, 1, 0, nullptr, 3));
    EXPECT_EQ(rnet_rb_get_seal_span(rb.get()), 3u);

    // A predicted row never overwrites the confirmed one, yet counts as
    // authoritative; an absent entry is skipped.
    ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(rb.get(), 16, 20, 22, 1, 0, sent.data(), 3));
    rnet_ih_entry e{};
    rnet_rb_get_sealed_frame(rb.get(), 1, 20, &e);
    EXPECT_EQ(e.buttons, 0xAAAA);
    rnet_rb_get_sealed_frame(rb.get(), 1, 21, &e);
    EXPECT_EQ(e.buttons, 0xCCCC);
    EXPECT_EQ(e.tick, 21u);
    EXPECT_TRUE(rnet_rb_seat_row_authoritative(rb.get(), 1, 20));
    EXPECT_FALSE(rnet_rb_seat_row_authoritative(rb.get(), 1, 22));
    EXPECT_FALSE(rnet_rb_peer_seal_rows_complete(rb.get(), 1));

    // A higher target extends the span first; rows past the span are cut off
    // whatever the peer's count says.
    rnet_rb_set_phase(rb.get(), RNET_RB_AWAIT_BASELINE);
    std::vector<rnet_ih_entry> more(200, pad(0xDDDD));
    ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(rb.get(), 16, 20, 24, 1, 2, more.data(), uint32_t(more.size())));
    EXPECT_EQ(rnet_rb_get_target_tick(rb.get()), 24u);
    EXPECT_EQ(rnet_rb_get_seal_span(rb.get()), 5u);
    EXPECT_TRUE(rnet_rb_peer_seal_rows_complete(rb.get(), 1));
    EXPECT_TRUE(rnet_rb_all_peer_seal_rows_complete(rb.get()));
    EXPECT_TRUE(rnet_rb_apply_peer_seal_rows(rb.get(), 16, 20, 24, 1, 0xFFFFFFFF, more.data(), 200));
}

TEST(RnetRb, PhasesAndResolvedThrough) {
    Rows rows;
    Rb rb = make(&rows);
    begin(rb.get(), episode(8, 10, 12));
    EXPECT_FALSE(rnet_rb_extend_target(rb.get(), 13));  // not sealed yet
    rnet_rb_seal_inputs(rb.get(), 10, 12);
    rnet_rb_set_phase(rb.get(), RNET_RB_VERIFYING);
    EXPECT_TRUE(rnet_rb_is_resimulating(rb.get()));
    // Extending while verifying replays again, even without a raise.
    EXPECT_TRUE(rnet_rb_extend_target(rb.get(), 11));
    EXPECT_EQ(rnet_rb_get_phase(rb.get()), uint32_t(RNET_RB_REPLAYING));
    EXPECT_EQ(rnet_rb_get_target_tick(rb.get()), 12u);
    EXPECT_TRUE(rnet_rb_can_extend_target(rb.get(), 73));
    EXPECT_FALSE(rnet_rb_can_extend_target(rb.get(), 74));
    // A tick at or below the target needs no new rows.
    EXPECT_TRUE(rnet_rb_can_extend_target(rb.get(), 9));
    EXPECT_TRUE(rnet_rb_extend_target(rb.get(), 14));
    EXPECT_EQ(rnet_rb_get_seal_span(rb.get()), 5u);

    EXPECT_FALSE(rnet_rb_enter_tip_hold(rb.get()));  // only from verifying
    rnet_rb_on_post_diverge(rb.get());
    EXPECT_TRUE(rnet_rb_enter_tip_hold(rb.get()));
    EXPECT_TRUE(rnet_rb_is_tip_holding(rb.get()));
    EXPECT_EQ(rnet_rb_resolved_through(rb.get()), 14u);

    begin(rb.get(), episode(16, 30, 33));
    rnet_rb_seal_inputs(rb.get(), 30, 33);
    rnet_rb_set_phase(rb.get(), RNET_RB_ABORTED);
    EXPECT_FALSE(rnet_rb_extend_target(rb.get(), 34));
    EXPECT_GE(rnet_rb_resolved_through(rb.get()), 33u);
    rnet_rb_session_reset(rb.get());
    EXPECT_EQ(rnet_rb_resolved_through(rb.get()), 33u);
    EXPECT_FALSE(rnet_rb_is_active(rb.get()));
    EXPECT_FALSE(rnet_rb_inputs_sealed(rb.get()));
    EXPECT_EQ(rnet_rb_get_epoch_id(rb.get()), 0u);
    EXPECT_EQ(rnet_rb_get_corrected_slot(rb.get()), -1);

    rnet_rb_demote_resolved_through(rb.get(), 40);
    EXPECT_EQ(rnet_rb_resolved_through(rb.get()), 33u);
    rnet_rb_demote_resolved_through(rb.get(), 20);
    EXPECT_EQ(rnet_rb_resolved_through(rb.get()), 20u);
    rnet_rb_set_peer_convergence(rb.get(), 10);
    EXPECT_EQ(rnet_rb_resolved_through(rb.get()), 20u);
}

TEST(RnetRb, ExpectedPeersAndObservers) {
    Rows rows;
    rnet_rb_config four = driver_config(1, 4);
    four.peer_mask = 0b1011;
    Rb rb = make(&rows, four);
    EXPECT_EQ(rnet_rb_expected_peer_mask(rb.get()), 0b1001u);
    rnet_rb_seal_inputs(rb.get(), 5, 5);
    EXPECT_FALSE(rnet_rb_all_peer_seal_rows_complete(rb.get()));

    // An observer expects every player and has no local row.
    Rb watcher = make(&rows, driver_config(2, 2));
    EXPECT_EQ(rnet_rb_expected_peer_mask(watcher.get()), 0b11u);
    rows.answers[{0, 5}] = pad(0x1111, 1);
    rnet_rb_seal_inputs(watcher.get(), 5, 5);
    EXPECT_FALSE(rnet_rb_seat_row_authoritative(watcher.get(), 0, 5));
}

TEST(RnetRb, EventRingHoldsSeven) {
    Rows rows;
    Rb rb = make(&rows);
    for (int i = 0; i < 8; ++i) {
        rnet_rb_event ev{};
        ev.bytes[0] = uint8_t(i);
        rnet_rb_enqueue_event(rb.get(), &ev);
    }
    rnet_rb_event out{};
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(rnet_rb_drain_next_event(rb.get(), &out));
        EXPECT_EQ(out.bytes[0], i);
    }
    EXPECT_FALSE(rnet_rb_has_pending_events(rb.get()));
    EXPECT_FALSE(rnet_rb_drain_next_event(rb.get(), &out));
}

TEST(RnetRb, StickDecisionUsesTheHostHooks) {
    Rows rows;
    rnet_rb_host h = host_for(&rows);
    static int asked = 0;
    h.contract_hooks.predicted_small = [](void*) {
        asked++;
        return 1;
    };
    const rnet_rb_config c = driver_config();
    Rb rb(rnet_rb_create(&c, &h));
    rnet_contract_frame old_frame{}, new_frame{};
    old_frame.buttons = new_frame.buttons = 0xFFFF;
    old_frame.stick_x = 30;
    new_frame.stick_x = 34;
    old_frame.predicted = 1;
    EXPECT_EQ(rnet_rb_decide_stick_replace(rb.get(), &old_frame, &new_frame, 1),
              RNET_CONTRACT_PREDICTED_SMALL_CLAIMED);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(rnet_rb_decide_stick_replace(nullptr, &old_frame, &new_frame, 1), RNET_CONTRACT_ROLLBACK);
}

}  // namespace rnet_rb_test
