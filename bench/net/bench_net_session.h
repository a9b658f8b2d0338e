// Set-up shared by the net benchmarks: a two-seat session, standard error
// silenced for a scope (the paths under test print their periodic lines).
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "net/transport/rnet_input.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"

namespace bench_net {

inline void sample_nothing(uint32_t, rnet_input_frame* out, void*) { out->length = 0; }
inline void publish_nowhere(uint32_t, const rnet_input_frame*, int, void*) {}

// Seat `slot` of a match with input delay `delay`; its hooks sample empty
// inputs (unless given another sampler) and publish nowhere.
inline rnet_session* two_seat_session(uint8_t slot, uint8_t delay, uint32_t session_id, uint8_t redundancy = 0,
                                      rnet_session_sample_fn sample = sample_nothing,
                                      rnet_session_clock_fn clock = nullptr) {
    rnet_session_config c{};
    c.player_count = 2;
    c.local_slot = slot;
    c.input_delay = delay;
    c.input_redundancy = redundancy;
    c.session_id = session_id;
    c.protocol_magic = kRnetMagic;
    rnet_session_hooks h{};
    h.sample_local = sample;
    h.publish = publish_nowhere;
    h.clock = clock;
    return rnet_session_create(&c, &h);
}

// Standard error into /dev/null for the scope.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(2)) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~QuietStderr() {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

}  // namespace bench_net
