// Panels whose pages have not been written yet draw as titled boxes so the
// page layout is already the real one.
#include "launcher/screens/launcher_panels.h"

#include <imgui.h>

#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_audio_card.h"
#include "launcher/screens/launcher_binding_tables.h"
#include "launcher/screens/launcher_controller_page.h"
#include "launcher/screens/launcher_display_card.h"
#include "launcher/screens/launcher_game_panel.h"
#include "launcher/screens/launcher_hotkeys_panel.h"
#include "launcher/screens/launcher_memcard_slots.h"
#include "launcher/screens/launcher_system_cards.h"
#include "launcher/screens/launcher_widgets.h"

bool g_game_panel_fills_column = false;
bool g_save_panel_below_controller = false;
float g_main_window_height = 0;

namespace {

void titled_box(const char* id, const char* title, const LauncherTheme* th) {
    ImGui::PushID(id);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, th ? th->radius_l : 0.0f);
    if (th) ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(th->card[0], th->card[1], th->card[2], th->card[3]));
    const float h = g_game_panel_fills_column && std::strcmp(id, "game") == 0 ? -1.0f : 0.0f;
    if (ImGui::BeginChild("##panel", ImVec2(-1, h), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked(title);
        ImGui::Dummy(ImVec2(1, 60));
    }
    ImGui::EndChild();
    if (th) ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopID();
}

#define KX_BOX_PANEL(fn, id, title) \
    void fn(LauncherModel*, const LauncherTheme* th) { titled_box(id, title, th); }
KX_BOX_PANEL(panel_tpak_draw, "tpak", "TRANSFER PAK")
KX_BOX_PANEL(panel_solar_draw, "solar", "SOLAR SENSOR")
#undef KX_BOX_PANEL

// The configuration view until its cards exist: the shown player's bindings.
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th) {
    eyebrow_tracked("CONTROLLER");
    cfg_card_binds(m, th, m->capture_player);
}

int avail_tpak(const LauncherModel* m) {
    const int ports = launcher_model_pak_ports(m);
    if (!m->hide_player_tabs || ports < 1) return 0;
    for (int p = 0; p < ports; ++p)
        if (launcher_model_tpak_enabled(m, p)) return 1;
    return 0;
}
int avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
           launcher_model_virtual_stylus_available(m);
}
int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m) ? 1 : 0; }
int avail_solar(const LauncherModel* m) { return m->solar_offered ? 1 : 0; }

const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

extern "C" {
const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = kPanelRegistry; p->id; ++p)
        if (std::strcmp(p->id, id) == 0) return p;
    return nullptr;
}

int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model) {
    if (!panel) return 0;
    if (!panel->available) return 1;
    return model && panel->available(model) ? 1 : 0;
}
}
