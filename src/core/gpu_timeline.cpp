// The GPU timeline ring: GPU events noted by the GPU front end, its DMA and
// the presenters, with the guest cycle and host frame at which they happened,
// read back by the diagnostics.
#include "core/gpu_timeline.h"

#include <cstring>

#include "exec/abi/cpu_state.h"
#include "core/frame_counter.h"

namespace {

struct Timeline {
    GpuTimelineEntry ring[kGpuTimelineSize];
    uint64_t total;
    int32_t frozen;
};
Timeline s_tl = {};

const char* const kKindNames[10] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                    "ll_end",  "present",      "present_skip", "disp_capture", "fill"};

}  // namespace

void gpu_timeline_note(uint8_t kind, uint32_t a, int32_t b) {
    if (s_tl.frozen) return;
    GpuTimelineEntry& e = s_tl.ring[s_tl.total % kGpuTimelineSize];
    e.cycle = psx_get_cycle_count();
    e.frame = uint32_t(s_frame_count);
    e.a = a;
    e.b = b;
    e.kind = kind;
    ++s_tl.total;
}

void gpu_timeline_set_frozen(int on) { s_tl.frozen = on != 0; }

uint64_t gpu_timeline_total() { return s_tl.total; }

int gpu_timeline_get(uint64_t index, GpuTimelineEntry* out) {
    if (!out || index >= s_tl.total || s_tl.total - index > kGpuTimelineSize) return 0;
    *out = s_tl.ring[index % kGpuTimelineSize];
    return 1;
}

const char* gpu_timeline_kind_name(uint32_t kind) { return kind < 10 ? kKindNames[kind] : "?"; }

void gpu_timeline_reset_for_test() { std::memset(&s_tl, 0, sizeof s_tl); }
