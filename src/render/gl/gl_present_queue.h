// The present queue: the render thread draws finished frames into 2 to 4
// slots and queues them; the present thread shows them in order. Knows
// nothing of OpenGL; its owner hands it the callbacks.
#pragma once
#include <cstdint>

namespace kxgl {

struct PresentThreadConfig {
    int32_t slots;  // 2..4
    // attach 1: take the present context on the calling thread; 0: drop it.
    int32_t (*context)(void* user, int32_t attach);
    // Shows slot with the value submitted with it; the result comes back to
    // the producer when the slot is reused.
    uint64_t (*present)(void* user, int32_t slot, uint64_t submitted);
    void (*dispose)(void* user, uint64_t result);  // optional
    void* user;
};

struct PresentThreadStats {
    uint64_t submits, presents, waits, wait_ns, present_ns, present_ns_max;
    int32_t slots, queued_high;
};

// 1 when the thread runs with its context attached; 0 when refused (no
// config, already running, missing callback, slots outside 2..4) or the
// attach failed.
int pt_start(const PresentThreadConfig* config);
// Presents what is queued, disposes the stored results and joins.
void pt_stop();
int pt_running();
// The slot the producer draws into, -1 when not running.
int pt_current();
// Queues the current slot with value and returns the new current slot, -1
// when not running. Waits while no slot is free. previous receives the
// result last stored for the new slot (otherwise it is disposed), wait_ns
// the time waited; both are zeroed first.
int pt_submit(uint64_t value, uint64_t* previous, uint64_t* wait_ns);
// Waits until nothing is queued or being presented.
void pt_drain();
void pt_get_stats(PresentThreadStats* out);
// Forgets the statistics of earlier runs, as at process start (tests).
void pt_reset_stats_for_test();

}  // namespace kxgl
