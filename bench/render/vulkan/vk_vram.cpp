// The Vulkan backend's CPU-to-GPU uploads and full readback on lavapipe, each
// measured to the end of its GPU work (the synchronisation point included),
// drawing, and presents with the host overlays.
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan/vk_test_window.h"

#include "core/present_overlays.h"
#include "host/host_menu_overlays.h"
#include "host/host_osd.h"
#include "state/session_services.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kxvk;

namespace {

std::vector<uint16_t> s_cpu(1024 * 512, 0x1234);

bool up(benchmark::State& state) {
    if (g.ready) return true;
    std::string why;
    SDL_Window* w = vk_test_window(&why);
    if (!w) {
        state.SkipWithError(why.c_str());
        return false;
    }
    g.cpu_vram = s_cpu.data();
    if (!vk_renderer_init_context(w)) {
        state.SkipWithError("no Vulkan context");
        return false;
    }
    g.cpu_vram = s_cpu.data();
    return true;
}

void BM_UploadSixtyFourSmallRects(benchmark::State& state) {
    if (!up(state)) return;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) up_add(i * 16, i * 8, i * 16 + 7, i * 8 + 7);
        flush_cpu_upload();
        vk_gpu_sync_internal();
    }
}
BENCHMARK(BM_UploadSixtyFourSmallRects)->Unit(benchmark::kMicrosecond);

void BM_UploadTransfer320x240(benchmark::State& state) {
    if (!up(state)) return;
    for (auto _ : state) {
        up_add_transfer(0, 0, 320, 240);
        flush_cpu_upload();
        vk_gpu_sync_internal();
    }
}
BENCHMARK(BM_UploadTransfer320x240)->Unit(benchmark::kMicrosecond);

void BM_FullReadback(benchmark::State& state) {
    if (!up(state)) return;
    for (auto _ : state) {
        g.cpu_stale = 1;
        ensure_cpu();
    }
}
BENCHMARK(BM_FullReadback)->Unit(benchmark::kMicrosecond);

// A synchronisation point with nothing pending: no submit, no wait.
void BM_IdleSync(benchmark::State& state) {
    if (!up(state)) return;
    vk_gpu_sync_internal();
    const uint32_t waited = g.counters.wait_us;
    for (auto _ : state) vk_gpu_sync_internal();
    if (g.counters.wait_us != waited) state.SkipWithError("an idle synchronisation point waited");
}
BENCHMARK(BM_IdleSync);

}  // namespace

namespace {

// Appending primitives, the GPU kept idle: before the buffer fills, the
// batch is dropped outside the timing (drawing it is another benchmark).
template <class Draw>
void append_loop(benchmark::State& state, uint32_t per_prim, Draw draw) {
    if (!up(state)) return;
    VK_BACKEND.init(s_cpu.data());
    uint32_t n = 0;
    for (auto _ : state) {
        draw(n);
        if (++n * per_prim >= 20000) {
            state.PauseTiming();
            g.flat_count = g.flat_base = g.tex_count = g.tex_base = 0;
            g.pack_valid = 0;
            n = 0;
            state.ResumeTiming();
        }
    }
    g.flat_count = g.flat_base = g.tex_count = g.tex_base = 0;
}

void BM_AppendFlatTriangle(benchmark::State& state) {
    append_loop(state, 3, [](uint32_t i) { vkb_draw_flat_triangle(i & 255, 0, 40, 10, 5, 30, 0x1234); });
}
BENCHMARK(BM_AppendFlatTriangle);

void BM_AppendTexturedTriangle(benchmark::State& state) {
    append_loop(state, 3, [](uint32_t i) {
        vkb_draw_textured_triangle(i & 255, 0, 0, 0, 40, 10, 32, 8, 5, 30, 4, 30, 0, 480, 8 | 2 << 7);
    });
}
BENCHMARK(BM_AppendTexturedTriangle);

void BM_AppendSprite(benchmark::State& state) {
    append_loop(state, 6, [](uint32_t i) { vkb_draw_textured_rect(i & 255, 100, 16, 16, 0, 0, 0, 480, 8 | 2 << 7); });
}
BENCHMARK(BM_AppendSprite);

// A frame of 2,000 sprites drawn and waited for: opaque ones share a batch,
// semi-transparent ones are two batches each.
void sprite_frame(benchmark::State& state, int semi) {
    if (!up(state)) return;
    VK_BACKEND.init(s_cpu.data());
    vkb_set_semi_transparency(semi, 0);
    const FrameCounters before = g.counters;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) vkb_draw_textured_rect((i * 7) % 400, (i * 3) % 300, 16, 16, 0, 0, 0, 480, 8 | 2 << 7);
        flush_tex_batch();
        vk_gpu_sync_internal();
    }
    state.counters["tex_draws_per_frame"] =
        double(g.counters.tex - before.tex) / double(state.iterations() ? state.iterations() : 1);
    vkb_set_semi_transparency(0, 0);
}

void BM_FrameOpaqueSprites(benchmark::State& state) { sprite_frame(state, 0); }
BENCHMARK(BM_FrameOpaqueSprites)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FrameSemiTransparentSprites(benchmark::State& state) { sprite_frame(state, 1); }
BENCHMARK(BM_FrameSemiTransparentSprites)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

namespace {

// The five host overlays, all shown: the OSD message, the volume bar, the
// rewind strip (its 640 x 176 panel, fully risen), a 640 x 480 host menu and
// the recording badge.
void show_all_overlays(bool on) {
    static std::vector<uint32_t> rewind(640 * 176, 0xFF305070u), menu(640 * 480, 0x80102030u);
    if (on) {
        host_osd_push("benchmark message", 600000);
        host_osd_show_volume(70, 600000);
        host_osd_set_rec(1);
        psx_rewind_test_set_overlay(rewind.data(), 640, 176, 1.0f);
        psx_runtime_menu_test_set_overlay(menu.data(), 640, 480);
    } else {
        psx_rewind_test_set_overlay(nullptr, 0, 0, 0.0f);
        psx_runtime_menu_test_set_overlay(nullptr, 0, 0);
        host_osd_reset();
    }
}

// One presented frame per iteration at scale 1 or 4 with all five overlays
// shown, with the counters of the frame's record: wait, acquire and present
// times in microseconds.
template <class Present>
void present_loop(benchmark::State& state, Present present) {
    if (g.ready && g.scale != int(state.range(0))) vk_renderer_shutdown();
    g.scale = int(state.range(0));
    if (!up(state)) return;
    VK_BACKEND.init(s_cpu.data());
    show_all_overlays(true);
    uint32_t* px = nullptr;
    int ow = 0, oh = 0;
    if (!host_osd_image(&px, &ow, &oh) || !host_osd_volume_image(&px, &ow, &oh) ||
        !psx_rewind_overlay_image(&px, &ow, &oh) || !psx_host_menu_overlay_image(&px, &ow, &oh) ||
        !host_osd_rec_image(&px, &ow, &oh)) {
        show_all_overlays(false);
        state.SkipWithError("an overlay is not shown");
        return;
    }
    uint64_t wait = 0, acquire = 0, shown = 0, frames = 0;
    for (auto _ : state) {
        vkb_draw_flat_rect(int(frames & 63), 0, 64, 64, 0x1234);  // something to draw and wait for
        present();
        std::vector<char> json(512);
        vk_perf_json(json.data(), int(json.size()), 1);
        unsigned w = 0, a = 0, p = 0;
        const char* s = std::strstr(json.data(), "\"wait_us\":");
        if (s) std::sscanf(s, "\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u", &w, &a, &p);
        wait += w;
        acquire += a;
        shown += p;
        ++frames;
    }
    show_all_overlays(false);
    if (frames) {
        state.counters["wait_us"] = double(wait) / double(frames);
        state.counters["acquire_us"] = double(acquire) / double(frames);
        state.counters["present_us"] = double(shown) / double(frames);
    }
}

void BM_PresentVram(benchmark::State& state) {
    present_loop(state, [] { vk_renderer_present_vram(0, 0, 320, 240, 0, 1); });
}
BENCHMARK(BM_PresentVram)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PresentCpuPicture(benchmark::State& state) {
    static std::vector<uint32_t> picture(320 * 240, 0xFF204080u);
    present_loop(state, [] { vk_renderer_present_cpu(picture.data(), 320, 240, 1, 1); });
}
BENCHMARK(BM_PresentCpuPicture)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PresentWide(benchmark::State& state) {
    present_loop(state, [] {
        vkb_wide_configure(428, 54);
        vkb_wide_set_target(0);
        vk_renderer_present_wide(0, 0, 240, 1);
    });
    vkb_wide_configure(0, 0);
}
BENCHMARK(BM_PresentWide)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
