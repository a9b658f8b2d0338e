// The panel registry: every named panel a console profile may list.
#include "launcher/screens/launcher_panels.h"

#include <imgui.h>

#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_audio_card.h"
#include "launcher/screens/launcher_binding_tables.h"
#include "launcher/screens/launcher_controller_config.h"
#include "launcher/screens/launcher_controller_page.h"
#include "launcher/screens/launcher_display_card.h"
#include "launcher/screens/launcher_game_panel.h"
#include "launcher/screens/launcher_hotkeys_panel.h"
#include "launcher/screens/launcher_memcard_slots.h"
#include "launcher/screens/launcher_pak_cards.h"
#include "launcher/screens/launcher_system_cards.h"
#include "launcher/screens/launcher_widgets.h"

bool g_game_panel_fills_column = false;
bool g_save_panel_below_controller = false;
float g_main_window_height = 0;

namespace {

int avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
           launcher_model_virtual_stylus_available(m);
}
int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m) ? 1 : 0; }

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
