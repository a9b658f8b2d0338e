// An episode for the rollback tests: load..target, the first tick after the
// load mispredicted, slot 1 corrected; begun here or followed from a peer's
// BEGIN.
#pragma once
#include <cstdint>

#include "net/transport/rnet_rb.h"

namespace kxtest {

inline rnet_rb_episode_desc rb_episode(uint32_t epoch, uint32_t load, uint32_t target, bool from_peer = false) {
    rnet_rb_episode_desc d{};
    d.epoch_id = epoch;
    d.mismatch_tick = load + 1;
    d.load_tick = load;
    d.target_tick = target;
    d.corrected_slot = 1;
    d.locally_initiated = from_peer ? 0 : 1;
    d.from_peer_notify = from_peer ? 1 : 0;
    return d;
}

}  // namespace kxtest
