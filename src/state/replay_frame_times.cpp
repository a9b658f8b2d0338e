// The replay frame-time log: two packed entries per frame, written as CSV at
// process exit.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "state/session_services.h"

namespace {
std::string s_path;
std::vector<uint64_t> s_us_state;
std::vector<uint64_t> s_cycles_pal;
}  // namespace

extern "C" {

void replay_frame_times_begin(const char* path) {
    s_path = path ? path : "";
    s_us_state.clear();
    s_cycles_pal.clear();
    s_us_state.reserve(65536);
    s_cycles_pal.reserve(65536);
}

void replay_frame_times_append(uint64_t us_state, uint64_t cycles_pal) {
    if (s_path.empty()) return;
    s_us_state.push_back(us_state);
    s_cycles_pal.push_back(cycles_pal);
}

void replay_frame_times_write(void) {
    if (s_path.empty()) return;
    std::FILE* f = std::fopen(s_path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "kestrix: cannot write frame times '%s'\n", s_path.c_str());
        return;
    }
    std::fputs("vblank,us,state,cycles,pal\n", f);
    for (size_t i = 0; i < s_us_state.size(); ++i)
        std::fprintf(f, "%zu,%llu,%u,%llu,%u\n", i, (unsigned long long)(s_us_state[i] >> 8),
                     unsigned(s_us_state[i] & 0xFF), (unsigned long long)(s_cycles_pal[i] >> 1),
                     unsigned(s_cycles_pal[i] & 1));
    std::fclose(f);
}
}
