// The PS1 settings page's General and Display frames over a provider of 50
// packages with 20 options each besides the PS1 packages: every card and row
// walks the provider's features and options each frame. Headless Dear ImGui.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_psx_settings.h"

#include "support/launcher_ui_context.h"

namespace {

struct Feat {
    DidezoLauncherCModFeature f{};
    std::vector<DidezoLauncherCModOption> options;
};
std::vector<Feat> g_feats;

Feat& add(const char* package, const char* id, bool on) {
    Feat x;
    std::snprintf(x.f.package_id, sizeof x.f.package_id, "%s", package);
    std::snprintf(x.f.id, sizeof x.f.id, "%s", id);
    x.f.enabled = on;
    g_feats.push_back(x);
    return g_feats.back();
}
void opt(Feat& x, const char* id, const char* value, int kind) {
    DidezoLauncherCModOption o{};
    std::snprintf(o.id, sizeof o.id, "%s", id);
    std::snprintf(o.label, sizeof o.label, "%s", id);
    std::snprintf(o.value, sizeof o.value, "%s", value);
    o.kind = kind;
    x.options.push_back(o);
    x.f.option_count = int32_t(x.options.size());
}
const Feat* feat(const char* p, const char* f) {
    for (const Feat& x : g_feats)
        if (!std::strcmp(x.f.package_id, p) && !std::strcmp(x.f.id, f)) return &x;
    return nullptr;
}

DidezoLauncherCModProvider provider() {
    g_feats.clear();
    for (int p = 0; p < 50; ++p) {
        const std::string id = "bench.package." + std::to_string(p);
        Feat& x = add(id.c_str(), "main", true);
        for (int o = 0; o < 20; ++o) opt(x, ("option_" + std::to_string(o)).c_str(), "1", 2);
    }
    opt(add("psx.enhancement.internal-resolution", "internal-resolution", true), "resolution", "2x", 3);
    Feat& filt = add("psx.enhancement.image-filtering", "image-filtering", true);
    opt(filt, "smoothing", "sharp", 3);
    add("psx.enhancement.pgxp", "pgxp", false);
    add("psx.enhancement.crt-filter", "crt-filter", false);
    add("psx.feature.rewind", "rewind", true);
    Feat& gen = add("psx.runtime.settings", "general", true);
    for (const char* id : {"video.fast_boot", "video.bios_hle", "audio.reverb", "runtime.bios_hle_keep_intro"})
        opt(gen, id, "true", 0);
    Feat& disp = add("psx.runtime.settings", "display", true);
    for (const char* id : {"video.geometry_correction", "video.dithering", "video.texture_lod", "video.bloom",
                           "video.pgxp_culling", "video.antialiasing_mode"})
        opt(disp, id, "0", 3);
    DidezoLauncherCModProvider p{};
    p.feature_count = [](void*) { return int32_t(g_feats.size()); };
    p.feature_get = [](void*, int32_t i, DidezoLauncherCModFeature* out) {
        if (i < 0 || size_t(i) >= g_feats.size()) return 0;
        *out = g_feats[size_t(i)].f;
        return 1;
    };
    p.feature_option_get = [](void*, const char* pk, const char* f, int32_t i, DidezoLauncherCModOption* out) {
        const Feat* x = feat(pk, f);
        if (!x || i < 0 || size_t(i) >= x->options.size()) return 0;
        *out = x->options[size_t(i)];
        return 1;
    };
    p.feature_choice_get = [](void*, const char*, const char*, const char*, int32_t, DidezoLauncherCModChoice*) {
        return 0;
    };
    p.feature_set_option = [](void*, const char*, const char*, const char*, const char*) { return 1; };
    p.feature_enable = [](void*, const char*, const char*, int32_t) { return 1; };
    return p;
}

void run_page(benchmark::State& state, int page) {
    LauncherUiContext ui(1400, 1200);
    DidezoLauncherCModProvider p = provider();
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->mod_provider = &p;
    m->image_selected = true;
    std::snprintf(m->image_path, sizeof m->image_path, "%s", "game.cue");
    m->disc_verdict = 1;
    m->renderer_choice_offered = m->frame_interp_offered = true;
    m->settings.renderer = 1;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1300, 1200));
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_psx_settings_page(m.get(), &ui.theme, page);
        ImGui::End();
        ImGui::Render();
    }
}

void BM_PsxGeneralPage(benchmark::State& state) { run_page(state, 0); }
void BM_PsxDisplayPage(benchmark::State& state) { run_page(state, 1); }

}  // namespace

BENCHMARK(BM_PsxGeneralPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PsxDisplayPage)->Unit(benchmark::kMicrosecond);
