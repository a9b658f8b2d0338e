// The render command ring from producer to a consumer thread that executes
// nothing. BM_RingRecords: 32-byte records per second (target at least 10
// million). BM_RecordSlot: the emulation thread's cost of one recorded draw
// or state slot (its CPU time). BM_RecordedFrame: a game-like frame recorded
// whole; ring_high_water is one such frame's fill of a fresh ring.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_ring.h"

namespace gl_ring_bench {

namespace {

using namespace kxgl;

// A ring with a spinning consumer thread for the benchmark's lifetime.
class Ring {
public:
    explicit Ring(uint64_t bytes) {
        const RenderRingConfig cfg{bytes, 2, [](void*, const RingRecordHeader*, const uint8_t*) {},
                                   [](void*, int) {}, nullptr, nullptr};
        ok = rt_start_manual(cfg) == 1;
        thread_ = std::thread([this] {
            while (!stop_.load(std::memory_order_relaxed))
                if (!rt_consume(256)) rt_consumer_wait(1000000);
        });
    }
    ~Ring() {
        rt_drain();
        stop_ = true;
        thread_.join();
        rt_stop();
    }
    bool ok = false;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_RingRecords(benchmark::State& state) {
    Ring ring(32u << 20);
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) {
            uint8_t* p = rt_cmd_begin(9, 0, 16);
            std::memset(p, i, 16);
            rt_cmd_commit();
        }
        rt_frame_end();
    }
    rt_drain();
    state.SetItemsProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_RingRecords)->UseRealTime();

std::vector<uint16_t> s_vram(1024 * 512, 0);

void BM_RecordSlot(benchmark::State& state) {
    GL_BACKEND.init(s_vram.data());
    Ring ring(32u << 20);
    rth_set_recording(1);
    const GpuBackend& b = GL_RT_BACKEND;
    const int slot = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            switch (slot) {
            case 0:
                b.draw_flat_triangle(i & 255, 0, 10, 20, 30, 40, 0x7FFF);
                break;
            case 1:
                b.draw_textured_triangle(i & 255, 0, 0, 0, 10, 20, 8, 8, 30, 40, 16, 16, 0, 480, 5);
                break;
            case 2:
                b.draw_shaded_textured_triangle(i & 255, 0, 0, 0, 0x808080, 10, 20, 8, 8, 0x808080, 30, 40, 16, 16,
                                                0x808080, 0, 480, 5, 0);
                break;
            default:
                b.set_semi_transparency(i & 1, 1);
                break;
            }
        }
        rt_frame_end();
    }
    rth_set_recording(0);
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_RecordSlot)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgNames({"slot"})->UseRealTime();

std::vector<uint16_t> s_tile(64 * 64, 0x1234);

// A 3D scene: area and offset, a clear, eight texture uploads, 3000 shaded
// textured triangles and 200 sprites.
void record_frame() {
    const GpuBackend& b = GL_RT_BACKEND;
    b.set_draw_area(0, 0, 319, 239);
    b.set_draw_offset(0, 0);
    b.fill_rect(0, 0, 320, 240, 0);
    for (int u = 0; u < 8; ++u) b.vram_transfer_in(512 + u * 64, 0, 64, 64, s_tile.data());
    for (int i = 0; i < 3000; ++i) {
        if (i % 50 == 0) b.set_semi_transparency(i & 1, 1);
        b.draw_shaded_textured_triangle(i % 300, i % 200, 0, 0, 0x808080, i % 300 + 12, i % 200, 16, 0, 0x808080,
                                        i % 300, i % 200 + 12, 0, 16, 0x808080, 0, 480, 8, 0);
    }
    for (int i = 0; i < 200; ++i) b.draw_textured_rect(i, 200, 16, 16, 0, 0, 0, 480, 8);
    rt_frame_end();
}

void BM_RecordedFrame(benchmark::State& state) {
    GL_BACKEND.init(s_vram.data());
    RenderThreadStats s{};
    {
        Ring ring(32u << 20);
        rth_set_recording(1);
        for (auto _ : state) record_frame();
        rth_set_recording(0);
    }
    // The fill of one frame on a fresh ring (over many frames the mark
    // reaches the capacity, as the producer re-reads the consumer's position
    // only when space runs short).
    {
        Ring ring(32u << 20);
        rth_set_recording(1);
        record_frame();
        rth_set_recording(0);
        rt_drain();
        rt_get_stats(&s);
    }
    state.counters["ring_high_water"] = double(s.ring_high_water);
}
BENCHMARK(BM_RecordedFrame)->UseRealTime();

}  // namespace

}  // namespace gl_ring_bench
