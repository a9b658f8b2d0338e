// Start-up's side of the runtime-settings pages: the extra rows of the
// player's record become start-up's values (g_host_settings, handed on at
// bring-up) or go straight to the subsystem that owns them, and those values
// turn back into the texts the pages show. Main thread, at start-up and when
// settings are read again after a launcher session.
#include <cstdlib>
#include <cstring>

#include "config/ir_presets.h"
#include "config/player_settings.h"
#include "gpu/gpu.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/rumble_output.h"
#include "launcher/cover/launcher_cover.h"
#include "launcher/player_settings_runtime.h"
#include "render/gl/gl_title_config.h"

namespace KestrixV4 {

namespace {

const char* bool_text(bool v) { return v ? "true" : "false"; }

// Leading base-10 digits after an optional sign; the row's range check has
// already bounded the value.
int int_of(const std::string& text) { return int(std::strtol(text.c_str(), nullptr, 10)); }

float float_of(const std::string& text) { return float(std::strtod(text.c_str(), nullptr)); }

// A valid row text is a preset name (not "auto") or a line count, which is
// what the host's own parser reads.
int resolution_code(const std::string& text) {
    int code = 0;
    return psx_ir_parse(text.c_str(), &code) ? code : int_of(text);
}

std::string resolution_text(int code) {
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == code) return p.key;
    return player_setting_text(code);
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

void apply_row(const std::string& id, const std::string& v, bool& keep_intro, int& buffer_ms) {
    HostSettings& h = g_host_settings;
    const bool on = v == "true";
    if (id == "video.antialiasing_mode") h.antialiasing_mode = v == "off" ? 0 : v == "fxaa" ? 1 : 2;
    else if (id == "video.bloom") h.bloom = float_of(v);
    else if (id == "video.post_shader") h.post_shader = v;
    else if (id == "video.supersample") h.supersample_milli = int(std::strtod(v.c_str(), nullptr) * 1000.0 + 0.5);
    else if (id == "video.pgxp_tolerance") {
        h.pgxp_tolerance = float_of(v);
        h.has_pgxp_tolerance = true;
    } else if (id == "video.pgxp_position_fallback") {
        h.pgxp_position_fallback = on;
        h.has_pgxp_position_fallback = true;
    } else if (id == "video.pgxp_preserve_projection") h.pgxp_preserve_projection = on;
    else if (id == "video.pgxp_depth_buffer") h.pgxp_depth_buffer = on;
    else if (id == "video.fmv_chroma_smoothing") h.fmv_chroma_smoothing = on;
    else if (id == "video.fmv_crop_to_picture") h.fmv_crop_to_picture = on;
    else if (id == "video.texture_lod") h.texture_lod = v == "off" ? 0 : 1;
    else if (id == "video.anisotropic_filtering") h.anisotropic_filtering = int_of(v);
    else if (id == "video.accurate_blending") h.accurate_blending = on;
    else if (id == "video.dithering") h.dithering = v == "off" ? 0 : v == "on" ? 1 : 2;
    else if (id == "video.pgxp_color_correction") h.pgxp_color_correction = on;
    else if (id == "video.pgxp_seam") h.pgxp_seam = v == "off" ? 0 : v == "fine" ? 1 : 2;
    else if (id == "video.pgxp_depth_threshold") h.pgxp_depth_threshold = float_of(v);
    else if (id == "video.texture_window_batching") {
        h.texture_window_batching = on;
        gl_renderer_set_texture_window_batching(on);
    } else if (id == "video.frame_generation_method") h.frame_generation_method = v == "redraw" ? 0 : 1;
    else if (id == "video.dynamic_resolution_min") h.dynamic_resolution_min = resolution_code(v);
    else if (id == "video.match_display_max_lines") h.match_display_max_lines = int_of(v);
    else if (id == "video.supersample_disable_at_lines") h.supersample_disable_at_lines = int_of(v);
    else if (id == "video.geometry_correction") {
        h.geometry_correction = on;
        h.has_geometry_correction = true;
    } else if (id == "video.perspective_texturing") {
        h.perspective_texturing = on;
        h.has_perspective_texturing = true;
    } else if (id == "runtime.bios_hle_keep_intro") keep_intro = on;
    else if (id == "runtime.gpu_draw_timing") gpu_set_draw_timing(on ? 1 : 0);
    else if (id == "audio.buffer_ms") buffer_ms = int_of(v);
    else if (id == "controller.anti_deadzone") {
        h.anti_deadzone = int_of(v);
        h.has_anti_deadzone = true;
    } else if (id == "controller.experimental_jogcon_force_feedback_invert") psx_jogcon_ffb_set_invert(on);
    else if (id == "controller.select_shortcuts") h.default_chords = h.select_shortcuts_allowed && on;
    else if (id == "launcher.cover_server") launcher_cover_set_endpoint(v.c_str());
}

}  // namespace

void apply_extra_player_settings(const UserSettings& settings, bool& keep_intro, int& buffer_ms) {
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        const std::string id = player_setting_id(row);
        const auto it = settings.extra_player_settings.find(id);
        if (it == settings.extra_player_settings.end() || !player_setting_valid(row, it->second)) continue;
        apply_row(id, it->second, keep_intro, buffer_ms);
    }
}

std::map<std::string, std::string> player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro,
                                                            int buffer_ms, const std::filesystem::path& memcard_dir) {
    const HostSettings& h = g_host_settings;
    const int aa = h.antialiasing_mode;
    const auto three = [](int v, const char* a, const char* b, const char* c) { return v == 0 ? a : v == 1 ? b : c; };
    return {
        {"video.fov_scale", player_setting_text(h.fov_scale)},
        {"video.fast_boot", bool_text(fast_boot)},
        {"video.bios_hle", bool_text(bios_hle)},
        {"video.low_latency_input", bool_text(h.low_latency_input)},
        {"memcard.dir", utf8(memcard_dir)},
        {"controller.mouse_sensitivity", player_setting_text(h.mouse_sensitivity)},
        {"controller.mouse_capture", bool_text(h.mouse_capture)},
        {"video.antialiasing_mode", three(aa, "off", "fxaa", "fxaa_hq")},
        {"video.bloom", player_setting_text(h.bloom)},
        {"video.post_shader", h.post_shader},
        {"video.supersample", player_setting_text(h.supersample_milli / 1000.0)},
        {"video.pgxp_tolerance", player_setting_text(float(h.pgxp_tolerance))},
        {"video.pgxp_position_fallback", bool_text(h.pgxp_position_fallback)},
        {"video.pgxp_preserve_projection", bool_text(h.pgxp_preserve_projection)},
        {"video.pgxp_depth_buffer", bool_text(h.pgxp_depth_buffer)},
        {"video.fmv_chroma_smoothing", bool_text(h.fmv_chroma_smoothing)},
        {"video.fmv_crop_to_picture", bool_text(h.fmv_crop_to_picture)},
        {"video.texture_lod", h.texture_lod != 0 ? "mipmap" : "off"},
        {"video.anisotropic_filtering", player_setting_text(h.anisotropic_filtering)},
        {"video.accurate_blending", bool_text(h.accurate_blending)},
        {"video.dithering", three(h.dithering, "off", "on", "fine")},
        {"video.pgxp_color_correction", bool_text(h.pgxp_color_correction)},
        {"video.pgxp_seam", three(h.pgxp_seam, "off", "fine", "wide")},
        {"video.pgxp_depth_threshold", player_setting_text(float(h.pgxp_depth_threshold))},
        {"video.texture_window_batching", bool_text(h.texture_window_batching)},
        {"video.frame_generation_method", h.frame_generation_method != 0 ? "reprojection" : "redraw"},
        {"video.dynamic_resolution_min", resolution_text(h.dynamic_resolution_min)},
        {"video.match_display_max_lines", player_setting_text(h.match_display_max_lines)},
        {"video.supersample_disable_at_lines", player_setting_text(h.supersample_disable_at_lines)},
        {"video.geometry_correction", bool_text(h.geometry_correction)},
        {"video.perspective_texturing", bool_text(h.perspective_texturing)},
        {"runtime.bios_hle_keep_intro", bool_text(keep_intro)},
        {"audio.buffer_ms", player_setting_text(buffer_ms)},
        {"controller.anti_deadzone", player_setting_text(h.anti_deadzone)},
        {"controller.experimental_jogcon_force_feedback_invert", bool_text(psx_jogcon_ffb_invert())},
        {"controller.select_shortcuts", bool_text(h.default_chords)},
        {"runtime.gpu_draw_timing", bool_text(gpu_draw_timing() != 0)},
        {"launcher.cover_server",
         std::strcmp(launcher_cover_endpoint(), launcher_cover_default_endpoint()) == 0 ? "" : launcher_cover_endpoint()},
    };
}

}  // namespace KestrixV4
