// Emulation-thread stalls of the display-ring and present-ring commands: the
// time per iteration is how long one request holds the game. DisplayRingGet
// converts a 320 x 240 picture and writes it as a PNG, DisplayRingAux writes
// one 1 MiB VRAM copy, PresentRing4096 lists the whole present ring. Without
// a renderer the render-thread synchronisation returns at once.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_machine.h"
#include "core/debug_hooks.h"
#include "core/gpu_services.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "host/present.h"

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

}  // namespace
