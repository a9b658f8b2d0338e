// The thirteen built-in enhancement plugins: each reads its package's option
// values and turns them into host requests, either through a host setter or
// into the host enhancement record. Registered by static initialisers, so the
// program is linked with this file kept (see src/CMakeLists.txt). Emulation
// thread only.
#include "mods/mod_builtin_plugins.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_hooks.h"  // the debug server request
#include "core/memory.h"
#include "exec/abi/psx_host_enh.h"
#include "exec/abi/psx_mod_options.h"
#include "exec/pgxp.h"
#include "mods/mod_host_requests.h"
#include "mods/mod_plugin_registry.h"

namespace {

using KestrixV4::mod_register_activation_plugin;

// Buffer sizes the options are read into: a longer value counts as absent.
constexpr unsigned kSwitchBytes = 16;
constexpr unsigned kWideBytes = 32;
constexpr unsigned kArtworkBytes = 1024;

constexpr unsigned kDefaultLoadMultiplier = 4;
constexpr unsigned kDefaultDiscSpeed = 4;
constexpr unsigned kDefaultInstantBudget = 32;
constexpr int32_t kDefaultBloomStrength = 25;

std::string option(const char* package, const char* feature, const char* id, unsigned size) {
    std::vector<char> buffer(size);
    return psx_mod_option_value(package, feature, id, buffer.data(), size) ? std::string(buffer.data()) : "";
}

// A decimal integer above 0 with nothing after it, else the fallback.
// Values beyond 32 bits saturate, so the host's own range check refuses them.
unsigned positive(const std::string& text, unsigned fallback) {
    if (text.empty()) return fallback;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        v = v * 10 + uint64_t(c - '0');
        if (v > UINT32_MAX) v = uint64_t(UINT32_MAX) + 1;
    }
    if (v == 0) return fallback;
    return v > UINT32_MAX ? UINT32_MAX : unsigned(v);
}

// --- Host setters ---

void builtin_fast_loading_activate() {
    const char* p = "psx.enhancement.fast-loading";
    const char* f = "fast-loading";
    if (option(p, f, "uncapped", kSwitchBytes) == "true") {
        g_mod_host->set_load_acceleration(0, 0);
        return;
    }
    g_mod_host->set_load_acceleration(positive(option(p, f, "multiplier", kWideBytes), kDefaultLoadMultiplier), 0);
}

void builtin_cd_speed_activate() {
    const char* p = "psx.enhancement.cd-speed";
    const char* f = "cd-speed";
    if (option(p, f, "instant", kSwitchBytes) == "true") {
        g_mod_host->set_disc_speed(0, positive(option(p, f, "instant_budget", kWideBytes), kDefaultInstantBudget));
        return;
    }
    g_mod_host->set_disc_speed(positive(option(p, f, "multiplier", kWideBytes), kDefaultDiscSpeed), 0);
}

void builtin_debug_server_activate() { g_debug_hooks->request(1); }

void builtin_pgxp_activate() {
    const char* p = "psx.enhancement.pgxp";
    const char* f = "pgxp";
    pgxp_mod_request(1, option(p, f, "cpu_mode", kSwitchBytes) == "true", option(p, f, "culling", kSwitchBytes) == "true");
    // An absent switch means on.
    psx_pgxp_session_request_corrections(option(p, f, "geometry", kSwitchBytes) != "false",
                                         option(p, f, "perspective", kSwitchBytes) != "false");
}

void builtin_bezel_activate() {
    char path[kArtworkBytes];
    if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
        std::printf("kestrix: bezel artwork enabled with no image selected\n");
        return;
    }
    g_mod_host->set_bezel_artwork(path);
}

void builtin_8mb_ram_activate() { psx_mod_set_main_ram_8mb(1); }

void builtin_hd_textures_activate() {
    char value[kSwitchBytes];
    const bool replacements =
        !psx_mod_current_option_value("replacements", value, sizeof value) || std::strcmp(value, "true") == 0;
    const bool dump = psx_mod_current_option_value("dump", value, sizeof value) && std::strcmp(value, "true") == 0;
    psx_mod_set_hd_texture_pack("pack", replacements ? 1 : 0, dump ? 1 : 0);
}

// --- The host enhancement record ---

void crt_filter_request() {
    const char* p = "psx.enhancement.crt-filter";
    const char* f = "crt-filter";
    psx_host_enh_request_crt(psx_host_enh_parse_screen_kind(option(p, f, "screen_model", kWideBytes).c_str()),
                             psx_host_enh_parse_tristate(option(p, f, "scanlines", kSwitchBytes).c_str()),
                             psx_host_enh_parse_strength(option(p, f, "scanline_strength", kSwitchBytes).c_str()));
}
void builtin_crt_filter_activate() { crt_filter_request(); }
int builtin_crt_filter_option_changed(const char*, const char*) {
    crt_filter_request();
    psx_host_enh_apply_live();
    return 1;
}

void image_filtering_request() {
    const char* p = "psx.enhancement.image-filtering";
    const char* f = "image-filtering";
    psx_host_enh_request_image(psx_host_enh_parse_smoothing(option(p, f, "smoothing", kSwitchBytes).c_str()),
                               psx_host_enh_parse_texture_filter(option(p, f, "texture_filtering", kSwitchBytes).c_str()),
                               psx_host_enh_parse_fmv_filter(option(p, f, "fmv_filtering", kSwitchBytes).c_str()));
    psx_host_enh_request_image_dithering(psx_host_enh_parse_dithering(option(p, f, "dithering", kSwitchBytes).c_str()));
}
void builtin_image_filtering_activate() { image_filtering_request(); }
int builtin_image_filtering_option_changed(const char*, const char*) {
    image_filtering_request();
    psx_host_enh_apply_live();
    return 1;
}

void builtin_enhanced_audio_activate() { psx_host_enh_request_audio(); }

void builtin_rewind_activate() {
    const char* p = "psx.feature.rewind";
    const char* f = "rewind";
    psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(option(p, f, "buffer", kSwitchBytes).c_str()),
                                psx_host_enh_parse_rewind_interval(option(p, f, "interval", kSwitchBytes).c_str()));
}

void internal_resolution_request() {
    const char* p = "psx.enhancement.internal-resolution";
    const char* f = "internal-resolution";
    psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(option(p, f, "resolution", kSwitchBytes).c_str()));
    // The switch parser's -1 (not set), 0 and 1 become 0, 1 (off) and 2 (on).
    psx_host_enh_request_resolution_options(
        psx_host_enh_parse_resolution_min(option(p, f, "minimum", kSwitchBytes).c_str()),
        psx_host_enh_parse_supersample(option(p, f, "supersample", kSwitchBytes).c_str()),
        psx_host_enh_parse_tristate(option(p, f, "dynamic_resolution", kSwitchBytes).c_str()) + 1);
}
void builtin_internal_resolution_activate() { internal_resolution_request(); }
int builtin_internal_resolution_option_changed(const char*, const char*) {
    internal_resolution_request();
    psx_host_enh_apply_resolution_live();
    return 1;
}

// The leading decimal number (0 when there is none), kept from 1 to 200.
int32_t bloom_strength(const std::string& text) {
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 200) break;
    }
    return v >= 1 && v <= 200 ? int32_t(v) : kDefaultBloomStrength;
}

void post_request() {
    const char* p = "psx.enhancement.post-processing";
    const char* f = "post-processing";
    const int32_t shader = psx_host_enh_parse_tristate(option(p, f, "shader", kWideBytes).c_str());
    char path[PSX_HOST_ENH_PATH_BYTES] = {};
    if (shader == 1) psx_mod_current_resource_path("shader", path, sizeof path);
    psx_host_enh_request_post(psx_host_enh_parse_post_aa(option(p, f, "antialiasing", kWideBytes).c_str()),
                              psx_host_enh_parse_tristate(option(p, f, "bloom", kWideBytes).c_str()),
                              bloom_strength(option(p, f, "bloom_strength", kWideBytes)), shader, path);
}
int post_changed(const char*, const char*) {
    post_request();
    psx_host_enh_apply_live();
    return 1;
}

bool with_option_changed(const char* id, void (*activate)(), PsxModOptionChangedFn changed) {
    const bool activation = mod_register_activation_plugin(id, activate);
    return psx_mod_register_option_changed_plugin(id, changed) && activation;
}

}  // namespace

extern "C" {

bool psx_register_builtin_speed_plugins(void) {
    const bool fast = mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    return mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate) && fast;
}
bool psx_register_builtin_debug_plugin(void) {
    return mod_register_activation_plugin("psx.debug-server", builtin_debug_server_activate);
}
bool psx_register_builtin_pgxp_plugin(void) {
    return mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}
bool psx_register_builtin_bezel_plugin(void) {
    return mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}
bool psx_register_builtin_ram_plugins(void) {
    return mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}
bool psx_register_builtin_hd_textures_plugin(void) {
    return mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}
bool psx_register_builtin_crt_filter_plugin(void) {
    return with_option_changed("psx.crt-filter", builtin_crt_filter_activate, builtin_crt_filter_option_changed);
}
bool psx_register_builtin_image_filtering_plugin(void) {
    return with_option_changed("psx.image-filtering", builtin_image_filtering_activate,
                               builtin_image_filtering_option_changed);
}
bool psx_register_builtin_enhanced_audio_plugin(void) {
    return mod_register_activation_plugin("psx.enhanced-audio", builtin_enhanced_audio_activate);
}
bool psx_register_builtin_rewind_plugin(void) {
    return mod_register_activation_plugin("psx.rewind", builtin_rewind_activate);
}
bool psx_register_builtin_internal_resolution_plugin(void) {
    return with_option_changed("psx.internal-resolution", builtin_internal_resolution_activate,
                               builtin_internal_resolution_option_changed);
}
bool psx_register_builtin_post_processing_plugin(void) {
    return with_option_changed("psx.post-processing", post_request, post_changed);
}

}  // extern "C"

void mod_register_builtin_plugins() {
    psx_register_builtin_speed_plugins();
    psx_register_builtin_debug_plugin();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    psx_register_builtin_ram_plugins();
    psx_register_builtin_hd_textures_plugin();
    psx_register_builtin_crt_filter_plugin();
    psx_register_builtin_image_filtering_plugin();
    psx_register_builtin_enhanced_audio_plugin();
    psx_register_builtin_rewind_plugin();
    psx_register_builtin_internal_resolution_plugin();
    psx_register_builtin_post_processing_plugin();
}

namespace {
[[maybe_unused]] const bool s_registered = [] {
    mod_register_builtin_plugins();
    return true;
}();
}  // namespace
