// The game panel's gallery: the frame that loads ten large JPEG covers (under
// Xvfb, with GL textures) and a frame without a serial change; and one frame
// of the built-in file browser on a folder of 10,000 entries, which it lists
// every frame.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#if KX_HAVE_JPEG
#include <jpeglib.h>
#endif

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_game_panel.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_pickers.h"
#include "support/xvfb_display.h"

#include "support/launcher_ui_context.h"

namespace fs = std::filesystem;

namespace {

fs::path bench_dir(const char* name) {
    const fs::path d = fs::temp_directory_path() / ("kx_bench_" + std::string(name) + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

#if KX_HAVE_JPEG
bool write_jpeg(const std::string& path, int w, int h, int seed) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3 + 0] = uint8_t((x * 255) / w);
            row[size_t(x) * 3 + 1] = uint8_t((y * 255) / h);
            row[size_t(x) * 3 + 2] = uint8_t(((x ^ y) + seed * 37) & 0xFF);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}
#endif

// Ten covers of 1600 x 2000 (3.2 million pixels each), all within the budget.
void BM_GalleryLoadFrame(benchmark::State& state) {
#if !KX_HAVE_JPEG
    state.SkipWithError("built without libjpeg to write the covers");
    return;
#else
    const std::string display = kxtest::xvfb_display();
    if (display.empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const fs::path dir = bench_dir("gallery");
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back((dir / ("cover" + std::to_string(i) + ".jpg")).string());
        write_jpeg(paths.back(), 1600, 2000, i);
    }
    LauncherPlatform p{};
    if (!launcher_platform_open(&p, "Bench", 640, 400)) {
        state.SkipWithError("no OpenGL window");
        fs::remove_all(dir);
        return;
    }
    GameGalleryIo io;
    io.scan = [&](const std::string&, const std::string&) { return paths; };
    game_gallery_test_set_io(io);
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    int serial = 0;
    size_t shown = 0;
    for (auto _ : state) {
        std::snprintf(m->disc_serial, sizeof m->disc_serial, "SLUS-%05d", ++serial);
        game_gallery_refresh(m.get());
        shown = game_gallery().textures.size();
    }
    state.counters["textures"] = double(shown);
    game_panel_run_end();
    game_gallery_test_set_io({});
    launcher_platform_close(&p);
    fs::remove_all(dir);
#endif
}
BENCHMARK(BM_GalleryLoadFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// A panel frame whose serial has not changed: no scan, no load.
void BM_GamePanelSteadyFrame(benchmark::State& state) {
    LauncherUiContext ui(820, 900);
    const LauncherTheme& theme = ui.theme;
    int scans = 0;
    GameGalleryIo gio;
    gio.scan = [&](const std::string&, const std::string&) {
        ++scans;
        return std::vector<std::string>{};
    };
    game_gallery_test_set_io(gio);
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->image_selected = true;
    m->disc_verdict = 1;
    std::strcpy(m->disc_serial, "SLUS-00594");
    g_main_window_height = 700;  // room for the cover
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(400, 900));
        ImGui::Begin("##bench");
        panel_game_draw(m.get(), &theme);
        ImGui::End();
        ImGui::EndFrame();
    }
    state.counters["scans"] = scans;
    g_main_window_height = 0;
    game_panel_run_end();
    game_gallery_test_set_io({});
}
BENCHMARK(BM_GamePanelSteadyFrame)->Unit(benchmark::kMicrosecond);

void BM_BrowserFrame10k(benchmark::State& state) {
    const fs::path dir = bench_dir("browser");
    for (int i = 0; i < 10000; ++i) {
        if (i % 10 == 0) fs::create_directory(dir / ("folder" + std::to_string(i)));
        else std::ofstream(dir / ("file" + std::to_string(i) + (i % 3 ? ".cue" : ".bin")));
    }
    ImGuiContext* ctx = ImGui::CreateContext();
    const LauncherTheme theme = launcher_theme_by_name("psx");
    launcher_fonts_build(&theme, 1.0f, LauncherFontPaths{});
    launcher_style_build(&theme);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1000, 800);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.IniFilename = nullptr;
    PickRequest r;
    r.patterns = {"*.cue"};
    r.start_path = dir.string();
    open_builtin_picker(nullptr, std::move(r));
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ImGui::Begin("##bench");
        draw_builtin_rom_picker_contents(nullptr, &theme, false);
        ImGui::End();
        ImGui::EndFrame();
    }
    builtin_picker() = BuiltinPickerState{};
    ImGui::DestroyContext(ctx);
    fs::remove_all(dir);
}
BENCHMARK(BM_BrowserFrame10k)->Unit(benchmark::kMillisecond);

}  // namespace
