// CPU time of one main-window frame (ImGui frame without rendering): the
// dashboard and the lobby room view, whose header walks every mod feature of
// a provider offering 200.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <memory>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_screens.h"

#include "support/launcher_ui_context.h"

namespace {

int32_t feature_count(void*) { return 200; }
int32_t feature_get(void*, int32_t i, DidezoLauncherCModFeature* out) {
    std::snprintf(out->id, sizeof out->id, "f%d", i);
    std::snprintf(out->name, sizeof out->name, "Feature %d", i);
    out->enabled = 1;
    return 1;
}
int32_t in_lobby(void*) { return 1; }

void BM_MainWindowFrame(benchmark::State& state) {
    LauncherUiContext ui(1280, 800);
    const LauncherTheme& theme = ui.theme;
    DidezoLauncherCModProvider provider{};
    provider.feature_count = feature_count;
    provider.feature_get = feature_get;
    DidezoLauncherCNetplayCallbacks np{};
    np.in_lobby = in_lobby;
    auto m = std::make_unique<LauncherModel>();
    m->title = "Bench";
    m->profile = &kSystemProfilePsx;
    m->mod_provider = &provider;
    m->start_from_offered = true;
    const int view = int(state.range(0));
    if (view == 7) {
        m->netplay_offered = true;
        m->netplay_callbacks = &np;
    }
    m->view = view;
    for (auto _ : state) {
        ImGui::NewFrame();
        draw_ui(m.get(), &theme, 1280);
        ImGui::EndFrame();
    }
}
BENCHMARK(BM_MainWindowFrame)->Arg(0)->Arg(7)->Unit(benchmark::kMicrosecond);

}  // namespace
