// Host audio road: rab_pull per output frame (SDL's audio thread), the worst
// pull of 2,048 frames, and the pump with the stream lock it holds.
#include "exec/abi/cpu_state.h"
#include "devices/spu.h"
#include "host/audio_output.h"
#include "host/audio_resampler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

RabConfig host_config() {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100.0;
    c.out_rate = 48000.0;
    return c;
}

std::vector<int16_t> tone(int frames) {
    std::vector<int16_t> v(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const int16_t s = int16_t(12000 * std::sin(i * 0.0712));
        v[size_t(i) * 2] = s;
        v[size_t(i) * 2 + 1] = int16_t(-s);
    }
    return v;
}

// Pull `frames` per call, refilling so the buffer stays near its target.
void BM_RabPull(benchmark::State& state) {
    const int frames = int(state.range(0));
    RabState s{};
    RabConfig c = host_config();
    if (rab_init(&s, &c) != 0) {
        state.SkipWithError("rab_init failed");
        return;
    }
    const auto in = tone(4096);
    rab_push(&s, in.data(), 4096);
    rab_push(&s, in.data(), 4096);
    std::vector<int16_t> out(size_t(frames) * 2);
    double worst_ns = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rab_pull(&s, out.data(), frames);
        const auto t1 = std::chrono::steady_clock::now();
        worst_ns = std::max(worst_ns, double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        while (rab_fill_ms(&s) < 180.0) rab_push(&s, in.data(), 1024);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    state.counters["ns_per_frame"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
    state.counters["worst_pull_ns"] = worst_ns;
    rab_free(&s);
}
BENCHMARK(BM_RabPull)->Arg(256)->Arg(2048);

// The pump of one NTSC host frame (735 SPU frames) into an open bridge-pull
// stream on the dummy driver, and the stream lock it holds for the push.
void BM_AudioPump(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    unsetenv("KESTRIX_AUDIO_LEGACY");
    host_audio_reset_for_test();
    spu_init();
    if (!host_audio_open(180.0) || !g_host_audio.bridge_active) {
        state.SkipWithError("no audio stream");
        host_audio_shutdown();
        return;
    }
    double worst_lock_ns = 0.0, lock_total_ns = 0.0;
    const auto batch = tone(735);
    for (auto _ : state) {
        psx_cycle_count += 735ull * SPU_CYCLES_PER_FRAME;
        sdl_audio_pump(false);
        state.PauseTiming();
        const auto t0 = std::chrono::steady_clock::now();
        psx_sdl_audio_lock(g_host_audio.device_id);
        rab_push(&g_host_audio.rab, batch.data(), 735);
        psx_sdl_audio_unlock(g_host_audio.device_id);
        const double ns =
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        lock_total_ns += ns;
        worst_lock_ns = std::max(worst_lock_ns, ns);
        state.ResumeTiming();
    }
    state.counters["lock_hold_ns_avg"] = state.iterations() ? lock_total_ns / double(state.iterations()) : 0.0;
    state.counters["lock_hold_ns_worst"] = worst_lock_ns;
    host_audio_shutdown();
}
BENCHMARK(BM_AudioPump);

}  // namespace
