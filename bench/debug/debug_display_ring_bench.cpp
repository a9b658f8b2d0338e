// Emulation-thread stalls of the display-ring and present-ring commands: the
// time per iteration is how long one request holds the game. DisplayRingGet
// converts a 320 x 240 picture and writes it as a PNG, DisplayRingAux writes
// one 1 MiB VRAM copy, PresentRing4096 lists the whole present ring. Without
// a renderer the render-thread synchronisation returns at once.
//
// The *RenderThread runs repeat the GL-borrowing commands with the OpenGL
// renderer on llvmpipe and its render thread running: each request first
// waits for the render thread to drain and hand its context over. With
// "queued":1 a frame of primitives (1,500 triangles and sprites) was recorded
// just before the request, so the figure includes drawing it; "queued":0 is
// the bare hand-over. GlVramDiff reads the 1 MiB VRAM surface back.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_gl_frame.h"
#include "bench_machine.h"
#include "core/debug_hooks.h"
#include "core/gpu_services.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "host/present.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_test_window.h"

namespace {

CPUState s_cpu{};

// A machine with a full display ring; false when it does not come up.
bool fill_display_ring() {
    static int ready = -1;
    if (ready >= 0) return ready == 1;
    ready = 0;
    if (!kx_bench_boot_blank_bios("display-ring")) return false;
    setenv("PSX_DISPLAY_RING", "1", 1);
    gpu_init();
    gpu_write_gp1(0x03000000u);  // display on
    frame_history_init();
    debug_server_set_cpu(&s_cpu);
    for (uint32_t i = 0; i < kDisplayRingSlots; ++i) debug_server_record_frame(0);
    ready = s_disp_ring[kDisplayRingSlots - 1].valid ? 1 : 0;
    return ready == 1;
}

std::string request(const char* cmd, const std::string& path) {
    return std::string(R"({"cmd":")") + cmd + R"(","id":1,"frame":63,"path":")" + path + R"("})";
}

void run(benchmark::State& state, const std::string& line) {
    size_t bytes = 0;
    for (auto _ : state) {
        const char* reply = debug_server_run_line(line.c_str());
        bytes = std::strlen(reply);
        benchmark::DoNotOptimize(reply);
    }
    if (std::strstr(debug_server_run_line(line.c_str()), "\"ok\":false")) state.SkipWithError("request refused");
    state.counters["reply_bytes"] = double(bytes);
}

std::string temp_path(const char* name) {
    return std::string("/tmp/kx-bench-") + name + "-" + std::to_string(::getpid());
}

void DisplayRingStats(benchmark::State& state) {
    if (!fill_display_ring()) return state.SkipWithError("display ring not filled");
    run(state, R"({"cmd":"display_ring_stats","id":1})");
}
BENCHMARK(DisplayRingStats)->Unit(benchmark::kMicrosecond);

void DisplayRingGet(benchmark::State& state) {
    if (!fill_display_ring()) return state.SkipWithError("display ring not filled");
    const std::string path = temp_path("ring.png");
    run(state, request("display_ring_get", path));
    std::remove(path.c_str());
}
BENCHMARK(DisplayRingGet)->Unit(benchmark::kMillisecond);

void DisplayRingAux(benchmark::State& state) {
    if (!fill_display_ring()) return state.SkipWithError("display ring not filled");
    const std::string path = temp_path("ring.raw");
    run(state, request("display_ring_aux", path));
    std::remove(path.c_str());
}
BENCHMARK(DisplayRingAux)->Unit(benchmark::kMillisecond);

void PresentRing4096(benchmark::State& state) {
    while (present_ring_total() < kPresentRingSize) present_ring_commit(kPresentWide, 320, 240, 427);
    run(state, R"({"cmd":"present_ring","id":1,"n":4096})");
}
BENCHMARK(PresentRing4096)->Unit(benchmark::kMillisecond);

// The OpenGL renderer at 1x over the filled display ring; false (with the
// reason set on the run) when no OpenGL context can be made here.
bool gl_up(benchmark::State& state) {
    static std::string why;
    static int ready = -1;
    if (ready < 0) {
        ready = 0;
        if (!fill_display_ring()) {
            why = "display ring not filled";
        } else if (SDL_Window* window = gl_test_window(&why)) {
            gr_set_backend(1);
            gpu_reset_state(1);  // hands the backend its VRAM
            gr_set_scale(1);
            ready = gl_renderer_init_context(window) ? 1 : 0;
            if (!ready && why.empty()) why = "the OpenGL renderer did not come up";
            for (uint32_t w : {0xE1000000u, 0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u})
                gpu_write_gp0(w);
        }
    }
    if (ready != 1) state.SkipWithError(why.c_str());
    return ready == 1;
}

// One request per iteration with the render thread running; the borrow it
// takes is given back at the frame boundary, outside the timing.
void run_threaded(benchmark::State& state, const std::string& line) {
    if (!gl_up(state)) return;
    if (!gl_renderer_render_thread_start(2)) return state.SkipWithError("the render thread did not start");
    const bool queued = state.range(0) != 0;
    const std::vector<uint32_t> frame = bench_gl_frame_words();
    size_t bytes = 0;
    bool refused = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (queued)
            for (uint32_t w : frame) gpu_write_gp0(w);
        state.ResumeTiming();
        const char* reply = debug_server_run_line(line.c_str());
        state.PauseTiming();
        bytes = std::strlen(reply);
        refused = refused || std::strstr(reply, "\"ok\":false") != nullptr;
        gl_renderer_render_thread_frame_boundary();
        state.ResumeTiming();
    }
    gl_renderer_render_thread_stop();
    if (refused) state.SkipWithError("request refused");
    state.counters["reply_bytes"] = double(bytes);
}

void GlVramDiffRenderThread(benchmark::State& state) { run_threaded(state, R"({"cmd":"gl_vram_diff","id":1})"); }
BENCHMARK(GlVramDiffRenderThread)->ArgName("queued")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void DisplayRingStatsRenderThread(benchmark::State& state) {
    run_threaded(state, R"({"cmd":"display_ring_stats","id":1})");
}
BENCHMARK(DisplayRingStatsRenderThread)->ArgName("queued")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void DisplayRingGetRenderThread(benchmark::State& state) {
    const std::string path = temp_path("ring-rt.png");
    run_threaded(state, request("display_ring_get", path));
    std::remove(path.c_str());
}
BENCHMARK(DisplayRingGetRenderThread)->ArgName("queued")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void DisplayRingAuxRenderThread(benchmark::State& state) {
    const std::string path = temp_path("ring-rt.raw");
    run_threaded(state, request("display_ring_aux", path));
    std::remove(path.c_str());
}
BENCHMARK(DisplayRingAuxRenderThread)->ArgName("queued")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
