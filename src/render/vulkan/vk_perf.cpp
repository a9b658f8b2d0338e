// The per-frame performance ring: the counters of each completed present,
// readable as JSON through the debug server.
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"

#include <SDL3/SDL_timer.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace kxvk {

namespace {

struct PerfRecord {
    uint32_t f;
    uint32_t pad;
    uint64_t qpc;
    FrameCounters c;
};
static_assert(sizeof(PerfRecord) == 80);

constexpr int kPerfRing = 256;
PerfRecord s_perf_ring[kPerfRing];
uint64_t s_perf_written = 0;

}  // namespace

void perf_record() {
    PerfRecord& r = s_perf_ring[s_perf_written % kPerfRing];
    r.f = uint32_t(s_perf_written);
    r.qpc = SDL_GetPerformanceCounter();
    r.c = g.counters;
    g.counters = FrameCounters{};
    ++s_perf_written;
}

}  // namespace kxvk

using namespace kxvk;

int vk_perf_json(char* buf, int size, int max_frames) {
    uint64_t n = s_perf_written;
    if (max_frames < 0) max_frames = 0;
    if (n > uint64_t(max_frames)) n = uint64_t(max_frames);
    if (n > kPerfRing) n = kPerfRing;
    std::string out = "[";
    size_t total = 1;
    for (uint64_t i = 0; i < n; ++i) {
        const PerfRecord& r = s_perf_ring[(s_perf_written - n + i) % kPerfRing];
        const FrameCounters& c = r.c;
        char one[512];
        const int len = std::snprintf(
            one, sizeof one,
            "%s{\"f\":%u,\"qpc\":%" PRIu64 ",\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,"
            "\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,"
            "\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
            i ? "," : "", r.f, r.qpc, c.wait_us, c.acquire_us, c.present_us, c.alloc, c.alloc_kb, c.oneshot, c.submit,
            c.sync, c.pack, c.blit, c.upload, c.copy, c.geo, c.tex, c.wide, c.wclr);
        total += size_t(len);
        // After the first record one is added only while room for a whole
        // record and the closing remains.
        if (i == 0 || out.size() < size_t(size > 256 ? size - 256 : 0)) out += one;
    }
    out += "]";
    total += 1;
    if (buf && size > 0) {
        const size_t k = out.size() < size_t(size) ? out.size() : size_t(size) - 1;
        std::memcpy(buf, out.data(), k);
        buf[k] = '\0';
    }
    return int(total);
}
