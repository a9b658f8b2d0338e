// The display card's frame with every row offered (each cycle row measures
// its labels on a copy of the model), and one scan of a folder of 200 shader
// presets. Headless Dear ImGui: no window or renderer.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_display_card.h"

#include "support/launcher_ui_context.h"

namespace fs = std::filesystem;

namespace {

struct PresetDir {
    explicit PresetDir(int count) {
        dir = fs::temp_directory_path() / ("kx_bench_shaders_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        for (int i = 0; i < count; ++i) {
            const fs::path p = dir / ("set" + std::to_string(i % 10)) / ("look-" + std::to_string(i) + ".glsl");
            fs::create_directories(p.parent_path());
            std::ofstream(p) << "void main(){}\n";
        }
        shader_presets_test_set_folder(dir.string());
    }
    ~PresetDir() {
        shader_presets_test_set_folder("");
        fs::remove_all(dir);
    }
    fs::path dir;
};

void BM_DisplayCardFullFrame(benchmark::State& state) {
    LauncherUiContext ui(900, 1200);
    PresetDir presets(200);
    static const char* const layouts[] = {"Single", "Split"};
    static const char* const views[] = {"4:3", "16:9", "21:9"};
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfileSnes;
    m->window_size_offered = m->integer_scale_offered = m->automatic_quality_offered = true;
    m->internal_resolution_offered = m->filter_offered = m->frame_blend_offered = true;
    m->antialiasing_offered = m->fmv_filter_offered = m->affine_offered = m->shader_offered = true;
    m->screen_kind_offered = m->scanlines_offered = m->frame_interp_offered = m->vsync_offered = true;
    m->skip_fmv_offered = m->rewind_offered = m->run_ahead_offered = m->hdpack_offered = true;
    m->display_layout_labels = layouts;
    m->display_layout_count = 2;
    m->view_mode_labels = views;
    m->view_mode_count = 3;
    m->settings.renderer = 1;
    m->settings.frame_interp = 1;
    m->settings.rewind_enabled = 1;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 1200));
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_display_controls(m.get(), &ui.theme);
        ImGui::End();
        ImGui::Render();
    }
}
BENCHMARK(BM_DisplayCardFullFrame)->Unit(benchmark::kMicrosecond);

void BM_ShaderScan200(benchmark::State& state) {
    PresetDir presets(200);
    for (auto _ : state) {
        refresh_shader_presets();
        benchmark::DoNotOptimize(shader_presets().size());
    }
}
BENCHMARK(BM_ShaderScan200)->Unit(benchmark::kMicrosecond);

}  // namespace
