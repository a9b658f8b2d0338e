// The launcher's font build (with and without colour emoji) and its idle
// frame loop under Xvfb: frames drawn and CPU time over ten seconds.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/screens/launcher_assets.h"
#include "support/xvfb_display.h"

namespace {

LauncherFontPaths fonts() {
    LauncherFontPaths p;
    const char* lato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
    const char* symbols = "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf";
    if (std::filesystem::exists(lato)) p.main = lato;
    if (std::filesystem::exists(symbols)) p.symbols = symbols;
    return p;
}

void with_emoji(int count) {
    auto& sprites = emoji_sprites();
    sprites.clear();
    for (int i = 0; i < count; ++i) {
        EmojiSprite e;
        e.text = "emoji" + std::to_string(i);
        e.codepoint = 0xE000 + uint32_t(i);
        sprites.push_back(e);
    }
    emoji_test_set_renderer([](const std::string&, int px, int* w, int* h, std::vector<uint8_t>* rgba) {
        *w = *h = px;
        rgba->assign(size_t(px) * px * 4, 0x80);
        return true;
    });
}

// A display-scale change: the atlas is rebuilt, emoji pixels are kept.
void BM_FontBuildScaleChange(benchmark::State& state) {
    with_emoji(int(state.range(0)));
    ImGuiContext* ctx = ImGui::CreateContext();
    const LauncherTheme theme = launcher_theme_by_name("psx");
    const LauncherFontPaths paths = fonts();
    float scale = 1.0f;
    for (auto _ : state) {
        launcher_fonts_build(&theme, scale, paths);
        scale = scale == 1.0f ? 2.0f : 1.0f;
    }
    state.counters["emoji_placed"] = launcher_fonts_last_build().emoji_placed;
    ImGui::DestroyContext(ctx);
    emoji_test_set_renderer(nullptr);
    emoji_sprites().clear();
}
BENCHMARK(BM_FontBuildScaleChange)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

// A new font size: the emoji are rasterised again as well.
void BM_FontBuildNewSize(benchmark::State& state) {
    with_emoji(int(state.range(0)));
    ImGuiContext* ctx = ImGui::CreateContext();
    LauncherTheme theme = launcher_theme_by_name("psx");
    const LauncherFontPaths paths = fonts();
    for (auto _ : state) {
        theme.metric_a = theme.metric_a == 18.0f ? 19.0f : 18.0f;
        launcher_fonts_build(&theme, 1.0f, paths);
    }
    ImGui::DestroyContext(ctx);
    emoji_test_set_renderer(nullptr);
    emoji_sprites().clear();
}
BENCHMARK(BM_FontBuildNewSize)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An idle launcher: no input for KX_IDLE_SECONDS (10 by default, 0.2 under
// CTest's brief run).
void BM_IdleLauncher(benchmark::State& state) {
    const std::string display = kxtest::xvfb_display();
    if (display.empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const char* secs_env = std::getenv("KX_IDLE_SECONDS");
    const double seconds = secs_env ? std::atof(secs_env) : 10.0;
    for (auto _ : state) {
        LauncherPlatform platform{};
        if (!launcher_platform_open(&platform, "Idle", 960, 640)) {
            state.SkipWithError("no OpenGL window");
            return;
        }
        auto model = std::make_unique<LauncherModel>();
        model->title = "Idle";
        model->profile = &kSystemProfilePsx;
        const LauncherTheme theme = launcher_theme_by_name("psx");
        int frames = 0;
        double longest_gap = 0;
        auto last = std::chrono::steady_clock::now();
        const auto start = last;
        const double cpu0 = cpu_seconds();
        launcher_backend_test_set_frame_hook([&](LauncherPlatform*, int) {
            const auto now = std::chrono::steady_clock::now();
            longest_gap = std::max(longest_gap, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            ++frames;
            if (std::chrono::duration<double>(now - start).count() >= seconds) {
                SDL_Event e{};
                e.type = SDL_EVENT_QUIT;
                SDL_PushEvent(&e);
            }
        });
        launcher_backend_run(&platform, model.get(), &theme);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        launcher_backend_test_set_frame_hook(nullptr);
        launcher_platform_close(&platform);
        state.counters["frames_per_s"] = frames / wall;
        state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - cpu0) / wall;
        state.counters["longest_frame_gap_ms"] = longest_gap;
    }
}
BENCHMARK(BM_IdleLauncher)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
