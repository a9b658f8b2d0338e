// The in-game menu's software renderer, one displayed frame per iteration:
// read the time per iteration against the 1 ms budget at 640 x 480. Cases:
// a 30-row page, and the same page as the last of a 500-item menu (rows are
// found by walking every item).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/ingame_menu/runtime_ui.h"

namespace {

int get_value(void*, const DidezoRuntimeUiItem* item, int32_t* out) {
    *out = item->min + 1;
    return 1;
}

struct Menu {
    std::vector<std::string> keys, paths, labels;
    std::vector<DidezoRuntimeUiItem> items;
    DidezoRuntimeUi* ui = nullptr;

    // `total` items; the last 30 form the page that is shown, with the
    // cursor on its last row so the walk runs to the end.
    explicit Menu(int total) {
        keys.reserve(total);
        paths.reserve(total);
        labels.reserve(total);
        for (int i = 0; i < total; ++i) {
            const bool shown = i >= total - 30;
            keys.push_back("key." + std::to_string(i));
            paths.push_back(shown ? "Shown" : "Other" + std::to_string(i / 40) + (i % 3 ? "/Folder" : ""));
            labels.push_back("Setting number " + std::to_string(i));
        }
        for (int i = 0; i < total; ++i) {
            DidezoRuntimeUiItem it{};
            it.key = keys[i].c_str();
            it.path = paths[i].c_str();
            it.label = labels[i].c_str();
            it.description = "What this setting changes.";
            it.kind = uint32_t(i % 3);  // toggle, range, choice
            it.min = 0;
            it.max = 10;
            it.step = 1;
            items.push_back(it);
        }
        DidezoRuntimeUiSpec spec{};
        spec.title = "Settings";
        spec.subtitle = "Benchmark";
        spec.items = items.data();
        spec.item_count = items.size();
        spec.get_value = get_value;
        spec.theme_name = "psx";
        ui = didezo_runtime_ui_create(&spec);
        didezo_runtime_ui_open_section(ui, "Shown");
        ui->selected = 29;
    }
    ~Menu() { didezo_runtime_ui_destroy(ui); }
};

void render(benchmark::State& state, int items, int w, int h) {
    Menu menu(items);
    std::vector<uint32_t> px(size_t(w) * h, 0xFF10151C);
    for (auto _ : state) {
        didezo_runtime_ui_render_argb8888(menu.ui, px.data(), w, h, w * 4);
        benchmark::DoNotOptimize(px.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Page30_640x480(benchmark::State& s) { render(s, 30, 640, 480); }
void BM_Items500_640x480(benchmark::State& s) { render(s, 500, 640, 480); }
void BM_Page30_1920x1080(benchmark::State& s) { render(s, 30, 1920, 1080); }
void BM_Items500_1920x1080(benchmark::State& s) { render(s, 500, 1920, 1080); }

}  // namespace

BENCHMARK(BM_Page30_640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Items500_640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page30_1920x1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Items500_1920x1080)->Unit(benchmark::kMicrosecond);
