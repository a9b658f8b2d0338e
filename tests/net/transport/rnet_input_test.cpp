#include "net/transport/rnet_input.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

rnet_input_frame frame(uint32_t tick, uint8_t first, uint8_t valid = 1) {
    rnet_input_frame f{};
    f.tick = tick;
    f.length = 8;
    f.payload[0] = first;
    f.valid = valid;
    return f;
}

rnet_ih_entry pad(uint32_t tick, uint16_t buttons, int8_t a0, int8_t a1, uint8_t mode, uint8_t a2 = 0x80,
                  uint8_t a3 = 0x80) {
    rnet_ih_entry e{};
    e.tick = tick;
    e.buttons = buttons;
    e.axis0 = a0;
    e.axis1 = a1;
    e.mode = mode;
    e.axis2 = a2;
    e.axis3 = a3;
    e.present = 1;
    return e;
}

void store(rnet_input_ring& ring, rnet_input_frame f) { rnet_ring_store(&ring, &f); }
bool put(rnet_ih* h, int slot, rnet_ih_entry e) { return rnet_ih_put(h, slot, &e); }
bool promote(rnet_ih* h, int slot, rnet_ih_entry e) { return rnet_ih_promote(h, slot, &e); }

void expect_pad(const rnet_ih_entry& e, uint16_t buttons, int8_t a0, int8_t a1, uint8_t mode, uint8_t a2,
                uint8_t a3) {
    EXPECT_EQ(e.buttons, buttons);
    EXPECT_EQ(e.axis0, a0);
    EXPECT_EQ(e.axis1, a1);
    EXPECT_EQ(e.mode, mode);
    EXPECT_EQ(e.axis2, a2);
    EXPECT_EQ(e.axis3, a3);
}

TEST(RnetInputRing, AnIndexAnswersOnlyForItsTick) {
    rnet_input_ring ring;
    rnet_ring_clear(&ring);
    rnet_input_frame out{};
    EXPECT_EQ(rnet_ring_highest_valid(&ring), 0u);

    store(ring, frame(2, 0x22));
    ASSERT_TRUE(rnet_ring_get(&ring, 2, &out));
    EXPECT_EQ(out.payload[0], 0x22);
    // Tick 130 shares index 2 and hides tick 2.
    store(ring, frame(130, 0x33));
    EXPECT_FALSE(rnet_ring_get(&ring, 2, &out));
    ASSERT_TRUE(rnet_ring_get(&ring, 130, &out));
    EXPECT_EQ(out.payload[0], 0x33);

    // An invalid frame changes nothing.
    store(ring, frame(130, 0x44, 0));
    ASSERT_TRUE(rnet_ring_get(&ring, 130, &out));
    EXPECT_EQ(out.payload[0], 0x33);

    store(ring, frame(0xFFFFFFF0u, 1));
    store(ring, frame(5, 1));
    EXPECT_EQ(rnet_ring_highest_valid(&ring), 0xFFFFFFF0u);

    rnet_ring_clear(&ring);
    store(ring, frame(0, 1));
    EXPECT_EQ(rnet_ring_highest_valid(&ring), 0u);
    EXPECT_TRUE(rnet_ring_get(&ring, 0, &out));
    EXPECT_FALSE(rnet_ring_get(nullptr, 0, &out));
    EXPECT_EQ(rnet_ring_highest_valid(nullptr), 0u);
}

class RnetInputHistory : public ::testing::Test {
protected:
    void SetUp() override { rnet_ih_reset(h.get(), 2); }
    std::unique_ptr<rnet_ih> h = std::make_unique<rnet_ih>();
};

TEST_F(RnetInputHistory, ResetClampsTheSlotCount) {
    const struct {
        int asked, got;
    } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {5, 5}, {8, 8}, {12, 8}};
    for (const auto& c : cases) {
        rnet_ih_reset(h.get(), c.asked);
        EXPECT_EQ(h->slot_count, c.got) << c.asked;
        EXPECT_EQ(h->neutral[7].buttons, 0xFFFF);
    }
}

TEST_F(RnetInputHistory, SlotsOutsideTheCountAreRefused) {
    rnet_ih_entry e = pad(10, 0xFFFE, 0, 0, 0), out{};
    EXPECT_TRUE(rnet_ih_put(h.get(), 1, &e));
    EXPECT_FALSE(rnet_ih_put(h.get(), 2, &e));
    EXPECT_FALSE(rnet_ih_put(h.get(), -1, &e));
    EXPECT_FALSE(rnet_ih_get(h.get(), 2, 10, &out));
    EXPECT_FALSE(rnet_ih_invent_idle(h.get(), 2, 10, &out));
    EXPECT_FALSE(rnet_ih_promote(h.get(), 2, &e));
    // Neutrals may be set before the slots are in use.
    EXPECT_TRUE(rnet_ih_set_neutral(h.get(), 7, &e));
    EXPECT_FALSE(rnet_ih_set_neutral(h.get(), 8, &e));
    EXPECT_FALSE(rnet_ih_set_neutral(h.get(), -1, &e));
    // Only present entries are stored.
    e.present = 0;
    EXPECT_FALSE(rnet_ih_put(h.get(), 0, &e));
    EXPECT_FALSE(rnet_ih_promote(h.get(), 0, &e));
    EXPECT_FALSE(rnet_ih_get(h.get(), 1, 138, &out));
    EXPECT_TRUE(rnet_ih_get(h.get(), 1, 10, &out));
}

TEST_F(RnetInputHistory, InventionSearchesBackAtMost127Ticks) {
    for (uint32_t t = 0; t <= 60; ++t) ASSERT_TRUE(put(h.get(), 0, pad(t, uint16_t(0xFF00 | t), 1, 2, 0)));
    rnet_ih_entry neutral = pad(0, 0xFFF0, -5, 5, 1, 0x10, 0x20);
    ASSERT_TRUE(rnet_ih_set_neutral(h.get(), 0, &neutral));
    rnet_ih_entry out{};

    // From 200 the search stops at tick 73 and finds nothing; from 187 it
    // reaches back to tick 60.
    ASSERT_TRUE(rnet_ih_invent_hold_last(h.get(), 0, 200, &out));
    expect_pad(out, 0xFFF0, -5, 5, 1, 0x10, 0x20);
    EXPECT_EQ(out.tick, 200u);
    EXPECT_EQ(out.predicted, 1);
    EXPECT_EQ(out.present, 1);
    ASSERT_TRUE(rnet_ih_invent_hold_last(h.get(), 0, 187, &out));
    expect_pad(out, 0xFF3C, 1, 2, 0, 0x80, 0x80);

    // Tick 0 has nothing before it.
    rnet_ih_reset(h.get(), 1);
    ASSERT_TRUE(rnet_ih_set_neutral(h.get(), 0, &neutral));
    // An input of the tick before 0, should the search wrap around.
    ASSERT_TRUE(put(h.get(), 0, pad(0xFFFFFFFFu, 0x0000, 9, 9, 2)));
    ASSERT_TRUE(rnet_ih_invent_hold_last(h.get(), 0, 0, &out));
    expect_pad(out, 0xFFF0, -5, 5, 1, 0x10, 0x20);
    EXPECT_EQ(h->invented, 1u);
}

TEST_F(RnetInputHistory, HoldLastRepeatsAndIdleKeepsOnlyTheMode) {
    rnet_ih_entry out{}, got{};
    ASSERT_TRUE(put(h.get(), 1, pad(40, 0xBFFF, 100, -100, 1, 0x20, 0xE0)));
    ASSERT_TRUE(rnet_ih_invent_hold_last(h.get(), 1, 41, &out));
    ASSERT_TRUE(rnet_ih_invent_hold_last(h.get(), 1, 42, &out));
    expect_pad(out, 0xBFFF, 100, -100, 1, 0x20, 0xE0);
    ASSERT_TRUE(rnet_ih_get(h.get(), 1, 42, &got));
    EXPECT_EQ(got.predicted, 1);

    ASSERT_TRUE(rnet_ih_invent_idle(h.get(), 1, 43, nullptr));
    ASSERT_TRUE(rnet_ih_get(h.get(), 1, 43, &got));
    expect_pad(got, 0xFFFF, 0, 0, 1, 0, 0);
    EXPECT_EQ(h->invented, 3u);

    // A late real input replaces the prediction as confirmed.
    ASSERT_TRUE(promote(h.get(), 1, pad(42, 0x7FFF, 0, 0, 1)));
    ASSERT_TRUE(rnet_ih_get(h.get(), 1, 42, &got));
    EXPECT_EQ(got.buttons, 0x7FFF);
    EXPECT_EQ(got.predicted, 0);
    EXPECT_EQ(h->promoted, 1u);
}

TEST(RnetContractFrame, CarriesTickButtonsSticksAndPrediction) {
    rnet_ih_entry e = pad(9, 0x1234, -3, 4, 1, 0x55, 0x66);
    e.predicted = 2;
    rnet_contract_frame f;
    rnet_ih_frame_to_contract(&e, &f);
    EXPECT_EQ(f.tick, 9u);
    EXPECT_EQ(f.buttons, 0x1234);
    EXPECT_EQ(f.stick_x, -3);
    EXPECT_EQ(f.stick_y, 4);
    EXPECT_EQ(f.predicted, 1);
    rnet_ih_frame_to_contract(nullptr, &f);
    EXPECT_EQ(f.tick, 0u);
    EXPECT_EQ(f.buttons, 0);
}

}  // namespace
