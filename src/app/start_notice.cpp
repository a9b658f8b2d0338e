#include "app/start_notice.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>

#include "app/startup_state.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_roster_select.h"
#include "config/user_settings.h"
#include "host/host_osd.h"
#include "state/replay_session.h"

namespace {

void sdl_warning_box(const char* title, const char* message) {
    // Without a display this fails; a missing box only means no box.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, message, nullptr);
}

StartupMessageBoxFn g_message_box = sdl_warning_box;

}  // namespace

void startup_set_message_box_hook(StartupMessageBoxFn fn) { g_message_box = fn ? fn : sdl_warning_box; }

void startup_show_warning_box(const char* title, const char* message) { g_message_box(title, message); }

void startup_show_info_box(const char* title, const char* message) {
    if (g_message_box != sdl_warning_box) {
        g_message_box(title, message);
        return;
    }
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, message, nullptr);
}

void launcher_warning(const char* title, const std::string& message) {
    ++g_start_notice.serial;
    g_start_notice.title = title ? title : "";
    g_start_notice.message = message;
    std::fprintf(stderr, "%s: %s\n", g_start_notice.title.c_str(), message.c_str());
    if (!g_headless && !g_hidden_window) startup_show_warning_box(g_start_notice.title.c_str(), message.c_str());
}

const char* mounted_disc_path() { return cdrom_disc_roster_path(cdrom_disc_selected()); }
int mounted_disc_index() { return cdrom_disc_selected(); }

void on_disc_tray_change(void* context, int index, const char* path) {
    auto* ctx = static_cast<DiscChangeContext*>(context);
    const std::string disc = path ? path : "";

    replay_session_shutdown();
    if (replay_session_state() == 0) replay_overlay_unpin_if_idle();

    const KestrixV4::DiscIdentity id = KestrixV4::identify_disc(disc, "", 0, false, false, nullptr);
    replay_identity_follow_disc(disc, id.serial);

    if (ctx) {
        if (ctx->selected_index) *ctx->selected_index = index;
        if (ctx->mounted_disc) *ctx->mounted_disc = disc;
        if (ctx->disc_choice) *ctx->disc_choice = disc;
        if (!ctx->settings_path.empty()) {
            KestrixV4::UserSettings s = KestrixV4::load_user_settings(ctx->settings_path);
            // A broken file stays as the player left it.
            if (!s.parse_failed) {
                s.has_disc_selected = true;
                s.disc_selected = index;
                s.has_disc_path = true;
                s.disc_path = disc;
                KestrixV4::save_user_settings(ctx->settings_path, s);
            }
        }
    }

    char text[64];
    std::snprintf(text, sizeof text, "Disc %d inserted", index);
    host_osd_push(text, 2500);
}

std::string trim_copy(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}
