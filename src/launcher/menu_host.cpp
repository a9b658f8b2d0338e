// The in-game menu host: checks the menu's requests and posts them; the
// host's pause service takes each posted value once with an exchange.
#include "launcher/menu_host.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "net/netplay_services.h"
#include "devices/sio.h"
#include "exec/abi/psx_mod_options.h"
#include "host/disc_tray.h"
#include "host/host_actions.h"
#include "host/host_boot.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/ingame_menu_service.h"
#include "host/internal_resolution.h"
#include "host/mod_pad.h"
#include "host/player_input.h"
#include "host/runtime_menu.h"
#include "host/window_mode.h"
#include "launcher/launcher_c_api.h"
#include "launcher/lobby.h"
#include "launcher/player_settings_runtime.h"
#include "mods/title_mod_settings.h"
#include "render/gl/gl_backend.h"
#include "state/session_services.h"

namespace {

constexpr int kSlots = 12;
constexpr int kLookItems = 15;

std::mutex s_lock;  // the setup record
MenuHostSetup s_setup;
std::atomic<int> s_netplay_offered{0};
std::atomic<MenuHostDiscVerify> s_disc_verify{nullptr};
std::atomic<int> s_fresh_start{0};
// Look values the menu set, by session item; -1 until set.
std::atomic<int> s_look[kLookItems + 1];
std::atomic<int> s_look_initialised{0};

void look_init() {
    int expected = 0;
    if (!s_look_initialised.compare_exchange_strong(expected, 1)) return;
    for (auto& v : s_look) v.store(-1);
}
int look_get(int item) {
    look_init();
    return s_look[item].load();
}
void look_set(int item, int value) {
    look_init();
    s_look[item].store(value);
}

// The session items that stand for a mod feature: package, feature, option
// (null: the feature's switch) and the option's choices.
struct FeatureRow {
    int item;
    const char* package;
    const char* feature;
    const char* option;
    const char* choices[7];
    int choice_count;
};
const FeatureRow kRows[] = {
    {kPsxSessionInternalResolution, "psx.enhancement.internal-resolution", "internal-resolution", "resolution",
     {"1x", "2x", "3x", "4x", "5x", "6x", "8x"}, 7},
    {kPsxSessionPgxp, "psx.enhancement.pgxp", "pgxp", nullptr, {}, 2},
    {kPsxSessionCrtFilter, "psx.enhancement.crt-filter", "crt-filter", nullptr, {}, 2},
    {kPsxSessionScanlines, "psx.enhancement.crt-filter", "crt-filter", "scanlines", {"off", "on"}, 2},
    {kPsxSessionSmoothing, "psx.enhancement.image-filtering", "image-filtering", "smoothing",
     {"default", "smooth", "sharp"}, 3},
    {kPsxSessionTextureFiltering, "psx.enhancement.image-filtering", "image-filtering", "texture_filtering",
     {"default", "nearest", "bilinear", "xbr"}, 4},
};
const FeatureRow* row_of(int item) {
    for (const FeatureRow& r : kRows)
        if (r.item == item) return &r;
    return nullptr;
}

struct Live {
    PsxHostVideoSettings video{};
    PsxHostVideoSettings backend{};
    int netplay = 0;
};
// The video settings and netplay flag the pause service last published; the
// backend state is the same settings at the resolution the renderer applied.
Live live() {
    Live l;
    psx_ingame_menu_published(&l.video, &l.netplay);
    l.backend = l.video;
    psx_video_resolution_applied(&l.backend.internal_resolution, &l.backend.supersampling_milli, nullptr, nullptr);
    return l;
}
bool netplay() { return live().netplay != 0; }

// --- the table ---

int h_set_paused(int paused) {
    if (netplay()) return 0;
    psx_ingame_menu_set_overlay_visible(paused ? 1 : 0);
    return 1;
}
int h_netplay_active() { return netplay() ? 1 : 0; }
void h_video_get(PsxHostVideoSettings* out) {
    if (out) *out = live().video;
}
int h_video_apply(const PsxHostVideoSettings* want) {
    if (!want) return 0;
    psx_ingame_menu_post_video(want);
    return menu_host_restart_bits(*want);
}

// Posts a mod change; `live_out` tells whether it takes effect live. False
// when refused.
bool post_mod(const char* package, const char* feature, const char* option, const char* value, int* live_out) {
    *live_out = 0;
    if (!package || !feature || !value) return false;
    if (netplay() && (!option || !psx_mod_option_live_host_only(package, feature))) return false;
    psx_ingame_menu_post_mod_option(package, feature, option ? option : "", value);
    *live_out = option && psx_mod_option_live_capable(package, feature) ? 1 : 0;
    return true;
}
int h_mod_set(const char* package, const char* feature, const char* option, const char* value) {
    int live_change = 0;
    post_mod(package, feature, option, value, &live_change);
    return live_change;
}
void h_reload_bindings() { psx_ingame_menu_request(kMenuReqBindingsReload, 1); }
void h_request_exit(int kind) { psx_ingame_menu_request(kMenuReqLeave, kind >= 0 && kind <= 2 ? 1 + kind : 1); }
int h_disc_count() { return psx_disc_tray_disc_count(); }
int h_disc_mounted() { return psx_disc_tray_mounted_disc(); }
const char* h_disc_path(int disc) { return psx_disc_tray_disc_path(disc); }
int h_disc_insert(int disc) {
    if (disc < 1 || disc > psx_disc_tray_disc_count()) return -1;
    if (netplay()) return 3;
    psx_ingame_menu_request(kMenuReqDiscSelect, disc);
    return 0;
}

const char* const kRendererLabels[] = {"Software", "OpenGL", "Vulkan"};
MenuHostSetup s_info_setup;  // what the last filled record points into
DidezoLauncherCDisc s_info_disc{};

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

void h_launcher_game_info(DidezoLauncherCGameInfo* gi) {
    if (!gi) return;
    s_info_setup = menu_host_setup();
    const MenuHostSetup& s = s_info_setup;
    gi->platform_name = "PLAYSTATION";
    gi->platform_id = "psx";
    gi->media_word = "Disc";
    gi->title = or_null(s.title);
    gi->config_path = or_null(s.config_path);
    gi->keybinds_path = or_null(s.keybinds_path);
    gi->max_players = 2;
    gi->pad_modes_offered = 1;
    gi->pad_mode_selectable = s.pad_mode_locked ? 0 : 1;
    gi->fixed_pad_mode = s.pad_mode_locked ? s.fixed_pad_mode : 0;
    gi->single_controller_page = s.single_controller_page;
    gi->window_size_offered = gi->renderer_choice_offered = gi->bios_choice_offered = gi->deadzone_snap = 1;
    gi->vsync_offered = gi->linear_filter_hidden = gi->vrr_offered = gi->render_pipeline_offered = 1;
    gi->ps1_mouse_offered = gi->guncon_offered = gi->negcon_offered = 1;
    gi->frame_interp_offered = g_host_settings.offer_frame_interpolation ? 1 : 0;
    gi->aspect_mask = 0;
    gi->disc_verify = s_disc_verify.load();
    s_info_disc = DidezoLauncherCDisc{1, "Game disc", s.disc_path.c_str()};
    gi->discs = s.disc_path.empty() ? nullptr : &s_info_disc;
    gi->disc_count = s.disc_path.empty() ? 0 : 1;
    gi->renderer_labels = kRendererLabels;
    gi->renderer_count = g_host_settings.offer_vulkan ? 3 : 2;
    gi->mods = KestrixV4::combined_mod_provider();
    const bool offered = s_netplay_offered.load() != 0;
    gi->netplay_offered = offered ? 1 : 0;
    gi->netplay = offered ? ae_np_launcher_callbacks() : nullptr;
}

int vsync_to_launcher(int mode) { return mode == -1 ? 3 : mode == 0 ? 2 : mode == 2 ? 4 : 1; }
int vsync_from_launcher(int v) { return v == 2 ? 0 : v == 3 ? -1 : v == 4 ? 2 : 1; }

void h_launcher_settings_get(DidezoLauncherCSettings* s) {
    if (!s) return;
    const PsxHostVideoSettings v = live().video;
    s->fullscreen = v.window_mode;
    s->frame_generation = v.smooth_motion;
    s->renderer = v.renderer_backend;
    s->render_thread = v.render_thread;
    s->present_thread = v.present_thread;
    s->vsync = vsync_to_launcher(v.vsync_mode);
    s->volume = host_volume_get();
    for (int p = 0; p < 2; ++p) {
        const PlayerInput& pl = g_players[p];
        s->input_source[p] = pl.kind == kPlayerKeyboard ? 1 : pl.kind;
        s->pad_mode[p] = pl.pad_model;
        s->deadzone_pct[p] = (pl.deadzone * 100 + 16383) / 32767;
        std::snprintf(s->device_guid[p], sizeof s->device_guid[p], "%s", pl.device);
        s->gamepad_instance[p] = pl.instance;
    }
}

int h_launcher_settings_apply(const DidezoLauncherCSettings* s) {
    if (!s) return 0;
    PsxHostVideoSettings want = live().video;
    want.window_mode = s->fullscreen == 0 ? 0 : want.window_mode == 2 ? 2 : 1;
    want.smooth_motion = s->frame_generation;
    want.renderer_backend = s->renderer;
    want.render_thread = s->render_thread;
    want.present_thread = s->present_thread;
    want.vsync_mode = vsync_from_launcher(s->vsync);
    PsxMenuPostedSettings post{};
    for (int p = 0; p < 2; ++p) {
        PsxMenuPostedPlayer& pp = post.players[p];
        pp.device_kind = s->input_source[p];
        static_assert(sizeof pp.gamepad_name == sizeof s->device_guid[p]);
        std::memcpy(pp.gamepad_name, s->device_guid[p], sizeof pp.gamepad_name);
        pp.gamepad_name[sizeof pp.gamepad_name - 1] = 0;
        pp.gamepad_index = s->gamepad_instance[p];
        pp.pad_mode = s->pad_mode[p];
        pp.deadzone_percent = s->deadzone_pct[p];
    }
    post.volume = s->volume;
    post.fullscreen = s->fullscreen;
    post.frame_generation = s->frame_generation;
    post.renderer_backend = s->renderer;
    post.render_thread = s->render_thread;
    post.present_thread = s->present_thread;
    post.vsync = s->vsync;
    psx_ingame_menu_post_settings(&post);
    return menu_host_restart_bits(want);
}

int h_state_slot_count() { return kSlots; }
int h_state_available() {
    return !netplay() && !savestate_title_blocked() && psx_mod_netplay_savestates_supported() ? 1 : 0;
}
int h_state_info(int slot, int64_t* mtime) {
    if (slot < 0 || slot >= kSlots || !savestate_slot_exists(slot)) return 0;
    if (mtime) {
        time_t t = 0;
        *mtime = savestate_slot_mtime(slot, &t) ? int64_t(t) : 0;
    }
    return 1;
}
int h_state_thumb(int slot, uint32_t* pixels, int width, int height) {
    if (slot < 0 || slot >= kSlots || !pixels || width <= 0 || height <= 0) return 0;
    return savestate_read_thumb(slot, pixels, width, height);
}
int post_state(int slot, bool save) {
    if (slot < 0 || slot >= kSlots || !h_state_available()) return 0;
    if (!save && !savestate_slot_exists(slot)) return 0;
    psx_ingame_menu_request(kMenuReqQuickSlot, slot + (save ? 257 : 1));
    return 1;
}
int h_state_save(int slot) { return post_state(slot, true); }
int h_state_load(int slot) { return post_state(slot, false); }

int h_session_enabled(int item) {
    switch (item) {
    case kPsxSessionWindowScale: return sdl_window && g_window_fullscreen.mode == 0 ? 1 : 0;
    case kPsxSessionControllerPort:
        return !netplay() && !sio_get_multitap() && !psx_selfcheck_input_locked() &&
                       !mod_controller_source_present(0) && !mod_controller_source_present(1)
                   ? 1
                   : 0;
    case kPsxSessionReinsertDisc: return !netplay() && psx_disc_tray_mounted_disc() > 0 ? 1 : 0;
    case kPsxSessionRestartGame:
    case kPsxSessionPgxp:
    case kPsxSessionCrtFilter: return netplay() ? 0 : 1;
    case kPsxSessionVolume:
    case kPsxSessionInternalResolution:
    case kPsxSessionAntialiasing:
    case kPsxSessionScanlines:
    case kPsxSessionSmoothing:
    case kPsxSessionTextureFiltering:
    case kPsxSessionDithering: return 1;
    default: return 0;
    }
}

int feature_value(const FeatureRow& r) {
    if (!psx_mod_feature_selected(r.package, r.feature)) return 0;
    if (!r.option) return 1;
    char value[64];
    if (!psx_mod_option_value(r.package, r.feature, r.option, value, sizeof value)) return 0;
    for (int i = 0; i < r.choice_count; ++i)
        if (!std::strcmp(value, r.choices[i])) return i;
    return 0;
}

int h_session_get(int item, int* value) {
    if (!value) return 0;
    switch (item) {
    case kPsxSessionWindowScale: {
        int v = psx_ingame_menu_posted(kMenuReqWindowScale);
        if (v <= 0) {
            int w = 0, h = 0;
            if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
            v = psx_window_scale_for_width(w);
        }
        *value = v;
        return 1;
    }
    case kPsxSessionVolume: {
        const int v = psx_ingame_menu_posted(kMenuReqVolume);
        *value = v >= 0 ? v : host_volume_get();
        return 1;
    }
    case kPsxSessionControllerPort: {
        const int v = psx_ingame_menu_posted(kMenuReqPortSwap);
        *value = v >= 0 ? v : controller_port_swap_state();
        return 1;
    }
    case kPsxSessionReinsertDisc:
    case kPsxSessionRestartGame: *value = 0; return 1;
    default: break;
    }
    if (item < kPsxSessionInternalResolution || item > kPsxSessionDithering || item == 13) return 0;
    if (const int look = look_get(item); look >= 0) {
        *value = look;
        return 1;
    }
    if (item == kPsxSessionDithering) *value = gl_renderer_dithering();
    else if (item == kPsxSessionAntialiasing) *value = gl_renderer_post_aa();
    else *value = feature_value(*row_of(item));
    return 1;
}

int set_feature_row(const FeatureRow& r, int value) {
    if (value < 0 || value >= r.choice_count) return 0;
    const bool np = netplay();
    const bool active = psx_mod_feature_active(r.package, r.feature) != 0;
    int live_change = 0;
    if (!r.option) {
        const bool on = value != 0;
        if (!post_mod(r.package, r.feature, nullptr, on ? "true" : "false", &live_change) && np) return 0;
        look_set(r.item, value);
        return on != active ? 2 : 1;
    }
    const bool selected = psx_mod_feature_selected(r.package, r.feature) != 0;
    if (!selected) {
        if (np) return 0;
        post_mod(r.package, r.feature, nullptr, "true", &live_change);
        // "Game default" is no option value: switching the feature on is all.
        if (value == 0 && std::strcmp(r.choices[0], "default") == 0) {
            look_set(r.item, 0);
            return 1;
        }
    }
    post_mod(r.package, r.feature, r.option, r.choices[value], &live_change);
    if (np && !live_change) return 0;
    look_set(r.item, value);
    // The host's pause service shows these at once without the plugin.
    const bool look = r.item == kPsxSessionScanlines || r.item == kPsxSessionSmoothing ||
                      r.item == kPsxSessionTextureFiltering;
    return (live_change && selected && active) || look ? 1 : 2;
}

// Antialiasing and dithering are kept in the settings file, but a look
// feature that is on carries a value of its own (its default when never
// set), which the next start takes over the file's: it follows the menu.
void follow_in_look_feature(int item, int value) {
    const bool aa = item == kPsxSessionAntialiasing;
    const char* package = aa ? "psx.enhancement.post-processing" : "psx.enhancement.image-filtering";
    const char* feature = aa ? "post-processing" : "image-filtering";
    if (!psx_mod_feature_selected(package, feature)) return;
    static const char* const kAa[] = {"off", "fxaa", "fxaa_hq"};
    static const char* const kDither[] = {"off", "native", "fine"};
    int live_change = 0;
    post_mod(package, feature, aa ? "antialiasing" : "dithering", (aa ? kAa : kDither)[value], &live_change);
}

int h_session_set(int item, int value) {
    if (!h_session_enabled(item)) return 0;
    switch (item) {
    case kPsxSessionWindowScale:
        if (value < 1 || value > 4) return 0;
        psx_ingame_menu_request(kMenuReqWindowScale, value);
        return 1;
    case kPsxSessionVolume:
        if (value < 0 || value > 100) return 0;
        psx_ingame_menu_request(kMenuReqVolume, value);
        return 1;
    case kPsxSessionControllerPort:
        if (value < 0 || value > 1) return 0;
        psx_ingame_menu_request(kMenuReqPortSwap, value);
        return 1;
    case kPsxSessionReinsertDisc:
        if (value != 1) return 0;
        psx_ingame_menu_request(kMenuReqDiscReinsert, 1);
        return 1;
    case kPsxSessionRestartGame:
        if (value != 1) return 0;
        s_fresh_start.store(1);
        return 1;
    case kPsxSessionAntialiasing:
    case kPsxSessionDithering:
        if (value < 0 || value > 2) return 0;
        psx_ingame_menu_request(item == kPsxSessionAntialiasing ? kMenuReqPostAa : kMenuReqDithering, value);
        look_set(item, value);
        follow_in_look_feature(item, value);
        return 1;
    default: break;
    }
    const FeatureRow* r = row_of(item);
    return r ? set_feature_row(*r, value) : 0;
}

const PsxMenuHost kTable = {
    2,
    h_set_paused,
    h_netplay_active,
    h_video_get,
    h_video_apply,
    h_mod_set,
    h_reload_bindings,
    h_request_exit,
    h_disc_count,
    h_disc_mounted,
    h_disc_path,
    h_disc_insert,
    h_launcher_game_info,
    h_launcher_settings_get,
    h_launcher_settings_apply,
    {nullptr, nullptr},
    h_state_slot_count,
    h_state_available,
    h_state_info,
    h_state_thumb,
    h_state_save,
    h_state_load,
    h_session_get,
    h_session_set,
    h_session_enabled,
};

}  // namespace

void menu_host_record_setup(const MenuHostSetup& setup) {
    std::lock_guard<std::mutex> g(s_lock);
    s_setup = setup;
}
MenuHostSetup menu_host_setup() {
    std::lock_guard<std::mutex> g(s_lock);
    return s_setup;
}

void menu_host_record_launcher(int netplay_offered, MenuHostDiscVerify disc_verify) {
    s_netplay_offered.store(netplay_offered ? 1 : 0);
    s_disc_verify.store(disc_verify);
}

const PsxMenuHost* menu_host_table() { return &kTable; }

int menu_host_restart_bits(const PsxHostVideoSettings& want) {
    const Live l = live();
    const int backend = psx_host_video_restart_bits_backend(&l.backend, &want, 0);
    unsigned bits = unsigned(backend & psx_host_video_restart_bits(&l.video, &want));
    if (want.internal_resolution != l.video.internal_resolution ||
        want.supersampling_milli != l.video.supersampling_milli)
        bits |= unsigned(backend & 2);
    if (l.netplay && psx_host_video_live_changes(&l.video, &want) >= 2) bits |= 0x80000000u;
    return int(bits);
}

int menu_host_take_fresh_start() { return s_fresh_start.exchange(0); }

void ovl_look_posted_reset() {
    s_look_initialised.store(1);
    for (auto& v : s_look) v.store(-1);
}
