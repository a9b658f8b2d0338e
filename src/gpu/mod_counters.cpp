// Named mod counters: a fixed table of 128 names, each with its total and the
// frame of its last change; additions to further names go to one overflow
// total. Emulation thread.
#include "gpu/mod_counters.h"

#include <cstring>

#include "exec/abi/psx_abi.h"

namespace {

constexpr int kMaxCounters = 128;

struct Counter {
    const char* name;  // the caller's pointer: names must live as long as the process
    uint64_t value;
    uint64_t last_frame;
};

Counter s_counters[kMaxCounters];
int s_used = 0;
uint64_t s_overflow = 0;

}  // namespace

extern "C" void psx_mod_counter_add(const char* name, uint32_t amount) {
    if (!name || !*name) return;
    for (int i = 0; i < s_used; ++i) {
        Counter& c = s_counters[i];
        if (c.name == name || std::strcmp(c.name, name) == 0) {
            c.value += amount;
            c.last_frame = s_frame_count;
            return;
        }
    }
    if (s_used == kMaxCounters) {
        s_overflow += amount;
        return;
    }
    s_counters[s_used++] = {name, amount, s_frame_count};
}

extern "C" int psx_mod_counters_snapshot(const char** names, uint64_t* values, uint64_t* frames, int capacity,
                                         uint64_t* overflow) {
    if (overflow) *overflow = s_overflow;
    const int n = names && values && frames && capacity > 0 ? (capacity < s_used ? capacity : s_used) : 0;
    for (int i = 0; i < n; ++i) {
        names[i] = s_counters[i].name;
        values[i] = s_counters[i].value;
        frames[i] = s_counters[i].last_frame;
    }
    return s_used;
}
