// The emulation thread's share of overlay capture and background compile.
// Read the time per iteration: BeforeDmaUnmarked (the CD-ROM DMA hook over a
// 2,048-byte sector into pages no interpreted code ran in) and IdleTickPoll
// (the per-frame autocapture tick and provider poll with nothing to do)
// should stay under 1 us; SnapshotWholeRam is the copy autocapture makes on
// the emulation thread. BusyFrames runs frames while captures are written
// and a compile child prints: max_frame_us is the longest stall on the wall
// clock (other threads and processes included), max_frame_cpu_us the longest
// work the frame itself did.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "exec/overlay_autocapture.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_shutdown.h"

namespace fs = std::filesystem;

namespace {

// A capture store in a scratch folder with the game latch set.
struct Store {
    fs::path dir;
    Store() {
        std::string tmpl = (fs::temp_directory_path() / "kx-capture-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data())) dir = tmpl;
        overlay_capture_reset_for_tests();
        overlay_capture_set_path((dir / "overlay_captures.json").c_str());
        overlay_capture_set_enabled(1);
        fntrace_set_game_started(1);
        const uint8_t word[4] = {};
        overlay_capture_on_dma(0x1F0000, 4, word);
    }
    ~Store() {
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
        autocompile_reset_for_tests();
        overlay_capture_reset_for_tests();
        fntrace_set_game_started(0);
        std::fill(std::begin(g_dirty_ram_exec_pc_bitmap), std::end(g_dirty_ram_exec_pc_bitmap), 0u);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BeforeDmaUnmarked(benchmark::State& state) {
    Store store;
    g_dirty_ram_exec_pc_bitmap[0x10000 / 128] = 1;  // code ran elsewhere
    uint32_t address = 0x80000;
    for (auto _ : state) {
        overlay_capture_before_dma(address, 2048);
        address = address + 2048 >= 0x180000 ? 0x80000 : address + 2048;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BeforeDmaUnmarked);

void SnapshotWholeRam(benchmark::State& state) {
    Store store;
    for (auto _ : state) {
        // Const: the read-write form of DoNotOptimize lets GCC 12's
        // sanitizer build hand the free a stale stack slot instead of s.
        OverlayCaptureSnapshot* const s = overlay_capture_snapshot_all();
        benchmark::DoNotOptimize(s);
        overlay_capture_snapshot_free(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * g_psx_ram_size);
}
BENCHMARK(SnapshotWholeRam)->Unit(benchmark::kMicrosecond);

void IdleTickPoll(benchmark::State& state) {
    Store store;
    overlay_autocapture_set_enabled(1);
    autocompile_configure("true", nullptr);
    overlay_autocapture_tick();  // the first sample; later ticks wait out the interval
    const CodeProvider* provider = code_provider_active();
    for (auto _ : state) {
        overlay_autocapture_tick();
        provider->poll();
    }
}
BENCHMARK(IdleTickPoll);

// Starting one compile child (fork, exec list, watch thread) on the
// emulation thread.
void CompileStart(benchmark::State& state) {
    autocompile_reset_for_tests();
    autocompile_configure("echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", nullptr);
    for (auto _ : state) {
        if (!autocompile_request()) state.SkipWithError("a compile did not start");
        state.PauseTiming();
        while (autocompile_busy()) autocompile_poll_main();
        state.ResumeTiming();
    }
    autocompile_reset_for_tests();
}
BENCHMARK(CompileStart)->Unit(benchmark::kMicrosecond);

double thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// Frames with pressure every frame: autocapture snapshots and writes all of
// RAM (every page executed) every 300 frames, and each capture starts a
// compile that prints 2,000 lines.
void BusyFrames(benchmark::State& state) {
    Store store;
    overlay_autocapture_set_enabled(1);
    autocompile_configure("i=0; while [ $i -lt 2000 ]; do echo \"SHARD line $i\"; i=$((i+1)); done; "
                          "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'",
                          nullptr);
    const CodeProvider* provider = code_provider_active();
    double max_us = 0, sum_us = 0, max_tick_us = 0, max_poll_us = 0, max_cpu_us = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t w = 0; w < g_psx_ram_size / 128; w += 32) g_dirty_ram_exec_pc_bitmap[w] = 1;
        memory_get_ram_ptr()[frames & 0xFFFFF] ^= 1;  // each capture differs
        g_dirty_window_dispatches += 200;
        s_frame_count += 1;
        const double c0 = thread_cpu_us();
        const auto t0 = std::chrono::steady_clock::now();
        overlay_autocapture_tick();
        const auto t1 = std::chrono::steady_clock::now();
        provider->poll();
        const auto t2 = std::chrono::steady_clock::now();
        max_cpu_us = std::max(max_cpu_us, thread_cpu_us() - c0);
        const double us = std::chrono::duration<double, std::micro>(t2 - t0).count();
        max_us = std::max(max_us, us);
        max_tick_us = std::max(max_tick_us, std::chrono::duration<double, std::micro>(t1 - t0).count());
        max_poll_us = std::max(max_poll_us, std::chrono::duration<double, std::micro>(t2 - t1).count());
        sum_us += us;
        ++frames;
    }
    state.counters["max_frame_us"] = max_us;
    state.counters["max_frame_cpu_us"] = max_cpu_us;
    state.counters["max_tick_us"] = max_tick_us;
    state.counters["max_poll_us"] = max_poll_us;
    state.counters["mean_frame_us"] = frames ? sum_us / double(frames) : 0;
}
BENCHMARK(BusyFrames)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
