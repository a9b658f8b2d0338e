// Input rings and input history: fixed tables indexed by tick mod 128.
#include "net/transport/rnet_input.h"

#include <cstring>

namespace {

constexpr uint32_t kTickMask = kRnetRingTicks - 1;

rnet_ih_entry& slot_entry(rnet_ih* h, int slot, uint32_t tick) {
    return h->entries[slot * kRnetRingTicks + (tick & kTickMask)];
}

bool slot_in_use(const rnet_ih* h, int slot) { return h && slot >= 0 && slot < h->slot_count; }

enum class Invent { kHoldLast, kIdle };

bool invent(rnet_ih* h, int slot, uint32_t tick, rnet_ih_entry* out, Invent kind) {
    if (!slot_in_use(h, slot)) return false;
    const rnet_ih_entry& neutral = h->neutral[slot];
    rnet_ih_entry made{};
    made.buttons = neutral.buttons;
    made.axis0 = neutral.axis0;
    made.axis1 = neutral.axis1;
    made.mode = neutral.mode;
    made.axis2 = neutral.axis2;
    made.axis3 = neutral.axis3;
    // Predictions count as inputs, so a run of inventions repeats one input.
    const uint32_t steps = tick < 127 ? tick : 127;
    for (uint32_t k = 1; k <= steps; ++k) {
        const uint32_t t = tick - k;
        const rnet_ih_entry& e = slot_entry(h, slot, t);
        if (!e.present || e.tick != t) continue;
        made.mode = e.mode;
        if (kind == Invent::kHoldLast) {
            made.buttons = e.buttons;
            made.axis0 = e.axis0;
            made.axis1 = e.axis1;
            made.axis2 = e.axis2;
            made.axis3 = e.axis3;
        }
        break;
    }
    made.tick = tick;
    made.predicted = 1;
    made.present = 1;
    slot_entry(h, slot, tick) = made;
    h->invented++;
    if (out) *out = made;
    return true;
}

}  // namespace

void rnet_ring_clear(rnet_input_ring* ring) {
    if (ring) std::memset(ring, 0, sizeof *ring);
}

void rnet_ring_store(rnet_input_ring* ring, const rnet_input_frame* frame) {
    if (!ring || !frame || !frame->valid) return;
    ring->entries[frame->tick & kTickMask] = *frame;
}

bool rnet_ring_get(const rnet_input_ring* ring, uint32_t tick, rnet_input_frame* out) {
    if (!ring || !out) return false;
    const rnet_input_frame& e = ring->entries[tick & kTickMask];
    if (!e.valid || e.tick != tick) return false;
    *out = e;
    return true;
}

uint32_t rnet_ring_highest_valid(const rnet_input_ring* ring) {
    if (!ring) return 0;
    uint32_t highest = 0;
    for (const rnet_input_frame& e : ring->entries)
        if (e.valid && e.tick > highest) highest = e.tick;
    return highest;
}

void rnet_ih_reset(rnet_ih* history, int slot_count) {
    if (!history) return;
    std::memset(history, 0, sizeof *history);
    history->slot_count = slot_count < 2 ? 1 : slot_count > kRnetMaxSlots ? kRnetMaxSlots : slot_count;
    for (rnet_ih_entry& n : history->neutral) n.buttons = 0xFFFF;
}

bool rnet_ih_set_neutral(rnet_ih* history, int slot, const rnet_ih_entry* entry) {
    if (!history || !entry || slot < 0 || slot >= kRnetMaxSlots) return false;
    rnet_ih_entry n{};
    n.buttons = entry->buttons;
    n.axis0 = entry->axis0;
    n.axis1 = entry->axis1;
    n.mode = entry->mode;
    n.axis2 = entry->axis2;
    n.axis3 = entry->axis3;
    history->neutral[slot] = n;
    return true;
}

void rnet_ih_frame_to_contract(const rnet_ih_entry* entry, rnet_contract_frame* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!entry) return;
    out->tick = entry->tick;
    out->buttons = entry->buttons;
    out->stick_x = entry->axis0;
    out->stick_y = entry->axis1;
    out->predicted = entry->predicted ? 1 : 0;
}

bool rnet_ih_put(rnet_ih* history, int slot, const rnet_ih_entry* entry) {
    if (!slot_in_use(history, slot) || !entry || !entry->present) return false;
    slot_entry(history, slot, entry->tick) = *entry;
    return true;
}

bool rnet_ih_get(const rnet_ih* history, int slot, uint32_t tick, rnet_ih_entry* out) {
    if (!slot_in_use(history, slot) || !out) return false;
    const rnet_ih_entry& e = history->entries[slot * kRnetRingTicks + (tick & kTickMask)];
    if (!e.present || e.tick != tick) return false;
    *out = e;
    return true;
}

bool rnet_ih_invent_hold_last(rnet_ih* history, int slot, uint32_t tick, rnet_ih_entry* out) {
    return invent(history, slot, tick, out, Invent::kHoldLast);
}

bool rnet_ih_invent_idle(rnet_ih* history, int slot, uint32_t tick, rnet_ih_entry* out) {
    return invent(history, slot, tick, out, Invent::kIdle);
}

bool rnet_ih_promote(rnet_ih* history, int slot, const rnet_ih_entry* entry) {
    if (!slot_in_use(history, slot) || !entry || !entry->present) return false;
    rnet_ih_entry e = *entry;
    e.predicted = 0;
    e.present = 1;
    slot_entry(history, slot, e.tick) = e;
    history->promoted++;
    return true;
}
