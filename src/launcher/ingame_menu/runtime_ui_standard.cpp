// The standard in-game menu: a fixed catalogue of common settings and
// actions, selected by a bit mask, so every game words the same setting the
// same way. Builds a model the caller owns.
#include "launcher/ingame_menu/runtime_ui.h"

#include <stdlib.h>

#include <bit>

namespace {

// Ranges whose top the caller's item request chooses (its *_max fields).
enum RangeMax { kFixed, kWindowScale, kResolutionScale, kStateSlot };

struct CatalogueEntry {
    int bit;
    const char* key;
    const char* section;
    const char* label;
    const char* help;
    uint32_t kind;
    int32_t min, max, step;
    RangeMax max_from;
    const char* const* labels;
    size_t label_count;
    const char* confirm;
};

const char* const kFullscreenLabels[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterLabels[] = {"Nearest", "Linear"};
const char* const kFmvFilterLabels[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};
constexpr int kViewModeBit = 2;
constexpr int kMenuLookBit = 19;

constexpr uint32_t T = DIDEZO_RUNTIME_UI_TOGGLE, R = DIDEZO_RUNTIME_UI_RANGE, C = DIDEZO_RUNTIME_UI_CHOICE,
                   A = DIDEZO_RUNTIME_UI_ACTION;

// In the order items are appended, which is not bit order.
const CatalogueEntry kCatalogue[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", C, 0, 2, 1, kFixed,
     kFullscreenLabels, 3, nullptr},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", R, 1, 0, 1,
     kWindowScale, nullptr, 0, nullptr},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", C, 0, 2, 1,
     kFixed, nullptr, 0, nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", T, 0, 1, 1,
     kFixed, nullptr, 0, nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", R, 0, 100, 10, kFixed,
     nullptr, 0, nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", R, 0, 100, 10,
     kFixed, nullptr, 0, nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", T, 0,
     1, 1, kFixed, nullptr, 0, nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", T, 0, 1, 1, kFixed,
     nullptr, 0, nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", C, 0, 1, 1,
     kFixed, kTextureFilterLabels, 2, nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", C, 0, 3, 1,
     kFixed, kFmvFilterLabels, 4, nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", R, 1, 0,
     1, kResolutionScale, nullptr, 0, nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.", T,
     0, 1, 1, kFixed, nullptr, 0, nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", T, 0, 1, 1, kFixed,
     nullptr, 0, nullptr},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", T, 0, 1, 1, kFixed, nullptr, 0,
     nullptr},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", R, 0, 100, 5, kFixed, nullptr, 0, nullptr},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.", A, 0, 0, 0, kFixed,
     nullptr, 0, nullptr},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.", R, 1, 0, 1,
     kStateSlot, nullptr, 0, nullptr},
    {13, "system.save_state", "System", "Save state", "Save the current state.", A, 0, 0, 0, kFixed, nullptr, 0,
     nullptr},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", A, 0, 0, 0, kFixed, nullptr, 0,
     nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", T, 0, 1, 1, kFixed,
     nullptr, 0, nullptr},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", A, 0, 0, 0, kFixed, nullptr, 0,
     nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
     A, 0, 0, 0, kFixed, nullptr, 0, "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", A, 0, 0, 0, kFixed, nullptr, 0,
     "Press again to quit"},
};

bool has_bit(uint64_t mask, int bit) { return (mask >> bit) & 1u; }

int32_t range_max(const CatalogueEntry& e, const DidezoRuntimeUiStandardSpec& spec) {
    auto or8 = [](int32_t v, int32_t fallback) { return v < 1 ? fallback : v; };
    switch (e.max_from) {
    case kWindowScale: return or8(spec.window_scale_max, 8);
    case kResolutionScale: return or8(spec.resolution_scale_max, 8);
    case kStateSlot: return or8(spec.state_slot_max, 10);
    default: return e.max;
    }
}

struct Owned {
    DidezoRuntimeUiItem* items = nullptr;
    const char** labels = nullptr;
    int32_t* values = nullptr;
    const char** confirms = nullptr;
    void free_all() {
        free(items);
        free(labels);
        free(values);
        free(confirms);
    }
};

}  // namespace

extern "C" DidezoRuntimeUi* didezo_runtime_ui_create_standard(const DidezoRuntimeUiStandardSpec* spec) {
    if (!spec) return nullptr;
    const uint64_t mask = spec->item_mask;
    const size_t extras = spec->extra_items ? spec->extra_count : 0;
    const size_t count = size_t(std::popcount(mask)) + (has_bit(mask, kMenuLookBit) ? 1 : 0) + extras;
    if (count == 0) return nullptr;

    Owned o;
    o.items = static_cast<DidezoRuntimeUiItem*>(calloc(count, sizeof(DidezoRuntimeUiItem)));
    const bool confirms = has_bit(mask, 17) || has_bit(mask, 18);
    if (confirms) o.confirms = static_cast<const char**>(calloc(count, sizeof(const char*)));
    size_t view_modes = 0;
    if (has_bit(mask, kViewModeBit)) {
        o.labels = static_cast<const char**>(calloc(3, sizeof(const char*)));
        o.values = static_cast<int32_t*>(calloc(3, sizeof(int32_t)));
        if (o.labels && o.values) {
            o.labels[view_modes] = spec->native_label ? spec->native_label : "Native";
            o.values[view_modes++] = 0;
            if (spec->view_mode_options & 2u) {
                o.labels[view_modes] = spec->widescreen_label ? spec->widescreen_label : "16:9 fixed";
                o.values[view_modes++] = 1;
            }
            if (spec->view_mode_options & 4u) {
                o.labels[view_modes] = spec->adaptive_label ? spec->adaptive_label : "Adaptive";
                o.values[view_modes++] = 2;
            }
        }
    }
    if (!o.items || (confirms && !o.confirms) || (has_bit(mask, kViewModeBit) && (!o.labels || !o.values))) {
        o.free_all();
        return nullptr;
    }

    size_t n = 0;
    for (const CatalogueEntry& e : kCatalogue) {
        if (!has_bit(mask, e.bit)) continue;
        DidezoRuntimeUiItem& it = o.items[n];
        it.key = e.key;
        it.path = e.section;
        it.label = e.label;
        it.description = e.help;
        it.kind = e.kind;
        if (e.kind != DIDEZO_RUNTIME_UI_ACTION) {
            it.min = e.min;
            it.max = range_max(e, *spec);
            it.step = e.step;
        }
        it.choice_labels = e.labels;
        it.choice_count = e.label_count;
        if (e.bit == kViewModeBit) {
            it.choice_labels = o.labels;
            it.choice_values = o.values;
            it.choice_count = view_modes;
        }
        if (o.confirms) o.confirms[n] = e.confirm;
        ++n;
    }
    for (size_t i = 0; i < extras; ++i) o.items[n++] = spec->extra_items[i];

    DidezoRuntimeUiSpec base = spec->base;
    base.items = o.items;
    base.item_count = n;
    DidezoRuntimeUi* ui = didezo_runtime_ui_create(&base);
    if (!ui) {
        o.free_all();
        return nullptr;
    }
    ui->owned_items = o.items;
    ui->owned_choice_labels = o.labels;
    ui->owned_choice_values = o.values;
    ui->confirm_texts = o.confirms;
    return ui;
}
