// The inputs of a match keyed by tick: the session's raw input rings and the
// rollback side's history of decoded pads, confirmed or predicted. Plain
// records without locks or allocation, used on the thread that pumps the
// session.
#pragma once
#include <cstdint>

constexpr int kRnetRingTicks = 128;
constexpr int kRnetInputBytes = 32;
constexpr int kRnetMaxSlots = 8;

// One input as the session sends and stores it; the payload is opaque here.
struct rnet_input_frame {
    uint32_t tick;
    uint16_t length;  // 0..32
    uint8_t payload[kRnetInputBytes];
    uint8_t valid;
};

// 128 input frames, the one for tick t at t mod 128.
struct rnet_input_ring {
    rnet_input_frame entries[kRnetRingTicks];
};

void rnet_ring_clear(rnet_input_ring* ring);
// Stores a valid frame over whatever its index held; an invalid one is ignored.
void rnet_ring_store(rnet_input_ring* ring, const rnet_input_frame* frame);
bool rnet_ring_get(const rnet_input_ring* ring, uint32_t tick, rnet_input_frame* out);
// The largest valid tick, 0 when none.
uint32_t rnet_ring_highest_valid(const rnet_input_ring* ring);

// One decoded pad input of one slot and tick.
struct rnet_ih_entry {
    uint32_t tick;
    uint16_t buttons;  // active low
    int8_t axis0;      // sampled byte - 128
    int8_t axis1;      // sampled byte - 128
    uint8_t predicted;
    uint8_t present;
    uint8_t mode;  // 0..3
    uint8_t axis2;  // as sampled
    uint8_t axis3;  // as sampled
    uint8_t reserved[3];
};
static_assert(sizeof(rnet_ih_entry) == 16, "input-history entry layout");

// An input as the input contract judges it.
struct rnet_contract_frame {
    uint32_t tick;
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
    uint8_t predicted;
    uint8_t reserved[3];
};
static_assert(sizeof(rnet_contract_frame) == 12, "contract frame layout");

// Pads of up to 8 slots by 128 ticks; slot s, tick t at s * 128 + t mod 128.
struct rnet_ih {
    rnet_ih_entry entries[kRnetMaxSlots * kRnetRingTicks];
    int32_t slot_count;  // 1..8
    uint32_t invented;
    uint32_t promoted;
    uint32_t rewind_requests;  // counted by the emulator side, never here
    rnet_ih_entry neutral[kRnetMaxSlots];
};

// Clears everything; slots clamped to 1..8; neutral pads press nothing.
void rnet_ih_reset(rnet_ih* history, int slot_count);
// Accepts slots 0..7 whatever the slot count, so neutrals can be set first.
bool rnet_ih_set_neutral(rnet_ih* history, int slot, const rnet_ih_entry* entry);
void rnet_ih_frame_to_contract(const rnet_ih_entry* entry, rnet_contract_frame* out);
bool rnet_ih_put(rnet_ih* history, int slot, const rnet_ih_entry* entry);
bool rnet_ih_get(const rnet_ih* history, int slot, uint32_t tick, rnet_ih_entry* out);
// Predicts the tick from the latest input in the last 127 ticks (or the
// neutral pad): hold-last repeats it, idle keeps only its mode.
bool rnet_ih_invent_hold_last(rnet_ih* history, int slot, uint32_t tick, rnet_ih_entry* out);
bool rnet_ih_invent_idle(rnet_ih* history, int slot, uint32_t tick, rnet_ih_entry* out);
// Stores a real input over whatever its index held, as confirmed.
bool rnet_ih_promote(rnet_ih* history, int slot, const rnet_ih_entry* entry);
