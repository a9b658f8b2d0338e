// The Mods page's features view, one full frame: 300 features of 10 options
// fetched and sorted afresh, the selected one's options drawn. Headless Dear
// ImGui: no window or renderer.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_mod_features.h"

#include "support/launcher_ui_context.h"

namespace {

std::vector<DidezoLauncherCModFeature> g_features;

int32_t count(void*) { return static_cast<int32_t>(g_features.size()); }
int32_t get(void*, int32_t i, DidezoLauncherCModFeature* out) {
    if (i < 0 || i >= count(nullptr)) return 0;
    *out = g_features[i];
    return 1;
}
int32_t option_get(void*, const char*, const char*, int32_t i, DidezoLauncherCModOption* out) {
    std::snprintf(out->id, sizeof out->id, "opt%d", i);
    std::snprintf(out->label, sizeof out->label, "Option %d", i);
    std::snprintf(out->value, sizeof out->value, i % 2 ? "true" : "4");
    out->kind = i % 2 ? 0 : 2;
    out->min = 0, out->max = 16, out->step = 1;
    return 1;
}
int32_t enable(void*, const char*, const char*, int32_t) { return 1; }
int32_t set_option(void*, const char*, const char*, const char*, const char*) { return 1; }

void BM_ModsFeaturesViewFrame(benchmark::State& state) {
    LauncherUiContext ui(1280, 800);
    LauncherTheme& theme = ui.theme;
    g_features.clear();
    for (int i = 0; i < 300; ++i) {
        DidezoLauncherCModFeature f{};
        std::snprintf(f.package_id, sizeof f.package_id, "fan.pkg%d", i % 40);
        std::snprintf(f.id, sizeof f.id, "feature%d", i);
        std::snprintf(f.name, sizeof f.name, "Feature %d", (i * 7919) % 300);
        std::snprintf(f.group, sizeof f.group, "Group %d", i % 12);
        std::snprintf(f.description, sizeof f.description, "What feature %d changes in the game.", i);
        f.option_count = 10;
        f.enabled = i % 3 == 0;
        f.channel = i % 5 == 0 ? 1 : 0;
        g_features.push_back(f);
    }
    DidezoLauncherCModProvider provider{};
    provider.feature_count = count;
    provider.feature_get = get;
    provider.feature_option_get = option_get;
    provider.feature_enable = enable;
    provider.feature_set_option = set_option;
    auto m = std::make_unique<LauncherModel>();
    m->mod_provider = &provider;
    m->mod_selected = 150;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_mods(m.get(), &theme);
        ImGui::End();
        ImGui::Render();
    }
}
BENCHMARK(BM_ModsFeaturesViewFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
