// The in-game menu's set-up over the game window, its input filter and draw
// hook, and the menu host's debug report.
#include "launcher/ingame_overlay.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/program_folder.h"
#include "net/netplay_services.h"
#include "core/present_overlays.h"
#include "host/disc_tray.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "host/ingame_menu_service.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/player_input.h"
#include "host/present.h"
#include "host/runtime_menu.h"
#include "host/startup_services.h"
#include "launcher/menu_host.h"
#include "state/session_services.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;

namespace {

std::atomic<const PsxMenuProvider*> s_provider{nullptr};
std::atomic<int> s_attached{0};
std::atomic<int> s_default_selection{0};

int provider_open() {
    const PsxMenuProvider* p = s_provider.load();
    return p && p->is_open && p->is_open(p->user_data) ? 1 : 0;
}

bool key_is(int action, const SDL_KeyboardEvent& k) {
    return host_keymap_match_event(action, k.key, k.scancode, k.mod);
}

// The JSON text of a name: quotes, backslashes and control characters
// become apostrophes.
void json_safe(const char* in, char* out, size_t size) {
    size_t n = 0;
    for (; in && in[n] && n + 1 < size; ++n) {
        const char c = in[n];
        out[n] = (c == '"' || c == '\\' || (unsigned char)c < 0x20) ? '\'' : c;
    }
    out[n] = 0;
}

// Player 1's cross as one gamepad button, else -1.
int p1_cross_button() {
    const ControllerMap& map = controller_map_for(g_players[0]);
    for (const PsxButtonMap& e : map) {
        if (!e.name || std::string_view(e.name) != "cross") continue;
        return e.sources.size() == 1 && e.sources[0].kind == kSourceButton ? e.sources[0].index : -1;
    }
    return -1;
}

}  // namespace

void didezo_overlay_setup(const char* program_path, const char* disc_path, int pad_mode_locked,
                          int single_controller_page, int fixed_pad_mode) {
    if (!g_present_backends.gl_active || g_present_backends.headless) return;
    if (!base_env_on("PSX_OVERLAY", true)) return;
    const auto* provider = static_cast<const PsxMenuProvider*>(psx_menu_provider());
    if (!provider) {
        provider = didezo_ui_psx_menu_provider();
        s_default_selection.store(provider ? 1 : 0);
    }
    if (!provider || s_attached.load()) return;

    MenuHostSetup setup;
    if (sdl_window) {
        const char* title = SDL_GetWindowTitle(sdl_window);
        setup.title = title ? title : "";
    }
    setup.disc_path = disc_path ? disc_path : "";
    setup.program_path = program_path ? program_path : "";
    setup.pad_mode_locked = pad_mode_locked;
    setup.single_controller_page = single_controller_page;
    setup.fixed_pad_mode = fixed_pad_mode;
    const fs::path program_dir = exe_dir_from_argv(program_path ? program_path : "");
    const fs::path data_dir = g_data_dir.empty() ? program_dir : g_data_dir;
    setup.keybinds_path = (data_dir / "keybinds.ini").string();
    setup.config_path = (data_dir / "config.ini").string();
    setup.assets_path = (program_dir / "assets").string();
    menu_host_record_setup(setup);
    psx_ingame_menu_publish();

    if (!provider->attach || !provider->attach(provider->user_data, sdl_window, SDL_GL_GetCurrentContext(),
                                               menu_host_table()))
        return;
    s_provider.store(provider);
    // The host's menu service asks the attached menu whether it is open.
    psx_menu_set_provider(provider);
    psx_ingame_menu_install(1, program_path);
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
    s_attached.store(1);
    psx_runtime_menu_set_fallback_enabled(0);
    std::printf("kestrix: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
    std::fflush(stdout);
}

int ovl_sink(const SDL_Event* event, void*) {
    const PsxMenuProvider* p = s_provider.load();
    if (!p || !event || !p->event) return 0;
    const bool open = p->is_open && p->is_open(p->user_data);
    const bool panel_open = g_host_frame.savestate_menu_open || psx_rewind_is_open();
    if (event->type != SDL_EVENT_KEY_DOWN || !p->set_open) return p->event(p->user_data, event) ? 1 : 0;

    const SDL_KeyboardEvent& k = event->key;
    if (!key_is(kActOpenLauncher, k) && !key_is(kActRuntimeMenu, k)) {
        // The host's own keys reach it only while the menu is closed.
        const bool host_key = k.key == SDLK_F1 || k.key == SDLK_F10 || (k.key == SDLK_L && (k.mod & SDL_KMOD_CTRL));
        if (host_key) return open ? 1 : 0;
        return p->event(p->user_data, event) ? 1 : 0;
    }
    if (key_is(kActQuickSave, k) || key_is(kActQuickLoad, k)) {
        if (!k.repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
        return 1;
    }
    if (!k.repeat && !panel_open) p->set_open(p->user_data, open ? 0 : 1, int(k.scancode), int(k.mod));
    return 1;
}

void ovl_draw(int width, int height, void*) {
    const PsxMenuProvider* p = s_provider.load();
    if (p && p->draw) p->draw(p->user_data, width, height);
}

void didezo_overlay_test_reset() {
    const PsxMenuProvider* p = s_provider.exchange(nullptr);
    psx_menu_set_provider(nullptr);
    if (s_attached.exchange(0)) {
        psx_host_set_input_sink(nullptr, nullptr);
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        psx_ingame_menu_install(0, nullptr);
        psx_runtime_menu_set_fallback_enabled(1);
        if (p && p->detach) p->detach(p->user_data);
    }
    s_default_selection.store(0);
}

int psx_debug_menu_host_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const PsxMenuProvider* attached = s_provider.load();
    const auto* registered = static_cast<const PsxMenuProviderHeader*>(psx_menu_provider());
    const char* name = attached && attached->name     ? attached->name
                       : registered && registered->name ? registered->name
                                                        : "";
    char safe[64];
    json_safe(name, safe, sizeof safe);
    PsxHostVideoSettings video{};
    psx_ingame_menu_published(&video, nullptr);
    const int depth = psx_host_pause_depth();
    const int32_t* keys = psx_keybinds_get();
    const int w = std::snprintf(
        buffer, size,
        "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
        "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,"
        "\"fullscreen\":%d,\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,"
        "\"disc_mounted\":%d,\"volume\":%d,\"p1_deadzone\":%d,\"p2_device\":%d,"
        "\"p1_cross_scancode\":%d,\"p1_cross_button\":%d",
        safe, s_attached.load(), s_default_selection.load(), provider_open(), depth > 0 ? 1 : 0, depth,
        psx_host_ui_capture_active(), psx_netplay_active() ? 1 : 0, video.internal_resolution, video.window_mode,
        video.render_thread, video.smooth_motion, psx_disc_tray_disc_count(), psx_disc_tray_mounted_disc(),
        host_volume_get(), g_players[0].deadzone, g_players[1].kind, keys ? keys[4] : 0, p1_cross_button());
    if (w < 0) {
        buffer[0] = 0;
        return 0;
    }
    return size_t(w) < size ? w : int(size - 1);
}
