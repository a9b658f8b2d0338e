// Frame generation's CPU work on a closed list of 3,000 triangles: turning
// the capture into primitives when the list closes, and the unplaced-area
// walk the tick makes before each generated frame.
#include <benchmark/benchmark.h>

#include <cstring>

#include "render/gl/present/present_internal.h"

using namespace kxgl;

namespace {

constexpr int kTriangles = 3000;

void fill_list() {
    fg_lists_reset();
    RingRecordHeader h{};
    h.op = 9;
    h.payload = 36;
    uint8_t payload[36] = {};
    for (int i = 0; i < kTriangles; ++i) {
        const uint32_t cmd = uint32_t(fg_list(fg_list_index(0))->offsets.size());
        fg_list_command(&h, payload);
        FgCaptureRecord r{};
        r.cmd = cmd;
        r.attr_hash = uint32_t(i * 2654435761u);
        const float x = float(i % 300), y = float((i / 300) * 20);
        const float xs[3] = {x, x + 12, x}, ys[3] = {y, y, y + 30};
        std::memcpy(r.x, xs, sizeof xs);
        std::memcpy(r.y, ys, sizeof ys);
        r.src[0] = (i % 3) ? uint32_t(i + 1) : 0;
        r.area[2] = 319, r.area[3] = 239;
        fg_list_triangle(r);
    }
}

void BM_CloseList(benchmark::State& state) {
    const int display[4] = {0, 0, 320, 240};
    for (auto _ : state) {
        state.PauseTiming();
        fill_list();
        state.ResumeTiming();
        fg_rotate(display, 0, 0, 2);
        benchmark::DoNotOptimize(fg_list(fg_list_index(1))->prims.count);
    }
    fg_lists_release();
}
BENCHMARK(BM_CloseList);

void BM_UnplacedWalk(benchmark::State& state) {
    const int display[4] = {0, 0, 320, 240};
    fill_list();
    fg_rotate(display, 0, 0, 2);
    const FgList& l = *fg_list(fg_list_index(1));
    for (auto _ : state) benchmark::DoNotOptimize(fg_unplaced_area(l));
    fg_lists_release();
}
BENCHMARK(BM_UnplacedWalk);

}  // namespace
