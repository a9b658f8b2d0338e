// [video]: the title's picture defaults, beneath the player's settings.
#include "config/video_defaults.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>

#include "base/host_resolve.h"
#include "config/config_read.h"
#include "config/runtime_parse.h"
#include "config/ir_presets.h"

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

// Every message names at most one value through "{}"; messages without it
// ignore the value.
template <typename V>
[[noreturn]] void video_fail(const char* message, const V& value) {
    throw std::runtime_error(fmt::format(fmt::runtime(message), value));
}

// Ranges of plain integer keys are tested on the 64-bit value taken as
// unsigned, so a negative value fails every range check.
bool in_range(int64_t v, uint64_t lo, uint64_t hi) {
    const uint64_t u = uint64_t(v);
    return u >= lo && u <= hi;
}

// Zero, or lo..hi: the "no cap" / "never" form of the line-count keys.
bool zero_or_range(int64_t v, uint64_t lo, uint64_t hi) { return v == 0 || in_range(v, lo, hi); }

// Keys typed "integer (32-bit)" keep the low 32 bits of a larger TOML integer.
int32_t low32(const toml::value& v) { return int32_t(uint32_t(uint64_t(v.as_integer()))); }

void read_bool(const toml::value& t, const char* key, bool& out) {
    if (t.contains(key)) out = t.at(key).as_boolean();
}

bool read_ranged(const toml::value& t, const char* key, bool (*ok)(int64_t), const char* message, int32_t& out) {
    if (!t.contains(key)) return false;
    const int64_t v = t.at(key).as_integer();
    if (!ok(v)) video_fail(message, v);
    out = int32_t(v);
    return true;
}

struct Choice {
    const char* text;
    int32_t code;
};

void read_choice(const toml::value& t, const char* key, std::initializer_list<Choice> choices, const char* message,
                 int32_t& out) {
    if (!t.contains(key)) return;
    const std::string& text = t.at(key).as_string().str;
    for (const Choice& c : choices) {
        if (text == c.text) {
            out = c.code;
            return;
        }
    }
    video_fail(message, text);
}

// An integer taken as a float; any other non-float type is the TOML
// library's conversion error.
double read_real(const toml::value& t, const char* key) {
    const toml::value& v = t.at(key);
    if (v.is_integer()) return double(v.as_integer());
    return toml::get<double>(v);
}

constexpr int32_t kMinResolutionLines = 2;
constexpr int32_t kMaxResolutionLines = 8640;
constexpr int32_t kAutoResolution = -2;

// A resolution code from a line count, a preset name (any ASCII case) or a
// text of digits; `allow_auto` is false where automatic makes no sense.
bool resolution_code(const toml::value& v, bool allow_auto, int32_t& out) {
    if (v.is_integer()) {
        const int64_t n = v.as_integer();
        if (n < kMinResolutionLines || n > kMaxResolutionLines) return false;
        out = int32_t(n);
        return true;
    }
    if (!v.is_string()) return false;
    const std::string& text = v.as_string().str;
    const std::string lower = lower_ascii(text);
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (lower != p.key) continue;
        if (!allow_auto && p.code == kAutoResolution) return false;
        out = p.code;
        return true;
    }
    if (text.empty()) return false;
    int32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        if (n > kMaxResolutionLines) return false;
    }
    if (n < kMinResolutionLines) return false;
    out = n;
    return true;
}

void read_resolution(const toml::value& t, const char* key, bool allow_auto, const char* message, int32_t& out) {
    if (!t.contains(key)) return;
    if (!resolution_code(t.at(key), allow_auto, out)) throw std::runtime_error(message);
}

// Whole-text base-10 conversion as strtol reads it: leading blanks and a sign
// are allowed, nothing may follow the digits.
bool whole_int(const std::string& s, long& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // Comparing with the string's own end also refuses a NUL inside the text.
    if (end == s.c_str() || end != s.c_str() + s.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = v;
    return true;
}

}  // namespace

bool video_fmv_filter_parse(const std::string& text, int32_t& out) {
    static constexpr Choice kFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    for (const Choice& c : kFilters) {
        if (text == c.text) {
            out = c.code;
            return true;
        }
    }
    return false;
}

bool parse_aspect_ratio(const std::string& text, int32_t& w, int32_t& h) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    long W = 0, H = 0;
    if (!whole_int(text.substr(0, colon), W) || !whole_int(text.substr(colon + 1), H)) return false;
    if (W < 1 || W > 99 || H < 1 || H > 99) return false;
    // Between 4:3 and 32:9, inclusive, without rounding.
    if (3 * W < 4 * H || 9 * W > 32 * H) return false;
    w = int32_t(W);
    h = int32_t(H);
    return true;
}

void read_video_table(const toml::value& t, const fs::path& project_root, RuntimeConfig& rc) {
    read_ranged(t, "supersampling", [](int64_t v) { return in_range(v, 1, 32); },
                "[video] supersampling out of range (1..32): {}", rc.supersampling);
    if (read_ranged(t, "depth24_trailing_margin", [](int64_t v) { return in_range(v, 0, 64); },
                    "[video] depth24_trailing_margin out of range (0..64): {}", rc.depth24_trailing_margin))
        rc.has_depth24_trailing_margin = true;
    read_bool(t, "fmv_crop_to_picture", rc.fmv_crop_to_picture);
    read_resolution(t, "internal_resolution", true,
                    "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
                    "auto, or a number of lines",
                    rc.internal_resolution);
    read_bool(t, "dynamic_resolution", rc.dynamic_resolution);
    read_resolution(t, "dynamic_resolution_min", false,
                    "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                    "display, or a number of lines",
                    rc.dynamic_resolution_min);
    read_ranged(t, "resolution_reference_lines", [](int64_t v) { return in_range(v, 120, 1024); },
                "[video] resolution_reference_lines out of range (120..1024): {}", rc.resolution_reference_lines);
    read_ranged(t, "match_display_max_lines", [](int64_t v) { return zero_or_range(v, 240, 8640); },
                "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}", rc.match_display_max_lines);
    read_ranged(t, "supersample_disable_at_lines", [](int64_t v) { return zero_or_range(v, 240, 8640); },
                "[video] supersample_disable_at_lines must be 0 or 240..8640: {}", rc.supersample_disable_at_lines);
    read_ranged(t, "window_width", [](int64_t v) { return in_range(v, 640, 7680); },
                "[video] window_width out of range (640..7680): {}", rc.window_width);
    read_bool(t, "antialiasing", rc.antialiasing);
    read_choice(t, "antialiasing_mode", {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}},
                "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", rc.antialiasing_mode);
    if (t.contains("bloom")) {
        const double bloom = read_real(t, "bloom");
        if (!(bloom >= 0.0 && bloom <= 2.0)) video_fail("[video] bloom out of range (0.0..2.0): {}", bloom);
        rc.bloom = float(bloom);
    }
    if (t.contains("post_shader")) {
        const std::string& shader = t.at("post_shader").as_string().str;
        if (!shader.empty()) rc.post_shader = host_resolve(project_root, shader).string();
    }
    if (t.contains("supersample")) {
        const double ratio = read_real(t, "supersample");
        if (!(ratio >= 1.0 && ratio <= 4.0)) video_fail("[video] supersample out of range (1.0..4.0): {}", ratio);
        rc.supersample_milli = int32_t(ratio * 1000.0 + 0.5);
    }
    read_choice(t, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}},
                "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", rc.texture_filtering);
    if (t.contains("fmv_filter")) {
        const std::string& text = t.at("fmv_filter").as_string().str;
        if (!video_fmv_filter_parse(text, rc.fmv_filter))
            video_fail("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", text);
    }
    read_choice(t, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
                "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", rc.renderer);
    read_bool(t, "offer_vulkan", rc.offer_vulkan);
    read_bool(t, "geometry_correction", rc.geometry_correction);
    read_bool(t, "perspective_texturing", rc.perspective_texturing);
    rc.has_geometry_correction |= t.contains("geometry_correction");
    rc.has_perspective_texturing |= t.contains("perspective_texturing");
    read_bool(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    if (t.contains("pgxp_tolerance")) {
        rc.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
        rc.has_pgxp_tolerance = true;
    }
    if (t.contains("pgxp_position_fallback")) {
        rc.pgxp_position_fallback = t.at("pgxp_position_fallback").as_boolean();
        rc.has_pgxp_position_fallback = true;
    }
    read_bool(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
    read_bool(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    read_choice(t, "texture_lod", {{"off", 0}, {"mipmap", 1}}, "[video] texture_lod must be \"off\" or \"mipmap\": {}",
                rc.texture_lod);
    if (t.contains("anisotropic_filtering")) {
        const int32_t af = low32(t.at("anisotropic_filtering"));
        if (af < 1 || af > 16) video_fail("[video] anisotropic_filtering must be 1..16: {}", af);
        rc.anisotropic_filtering = af;
    }
    read_bool(t, "accurate_blending", rc.accurate_blending);
    read_choice(t, "dithering", {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}},
                "[video] dithering must be \"on\", \"fine\" or \"off\": {}", rc.dithering);
    read_bool(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
    read_bool(t, "pgxp_color_correction", rc.pgxp_color_correction);
    if (t.contains("pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
    read_choice(t, "pgxp_seam", {{"off", 0}, {"fine", 1}, {"wide", 2}},
                "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", rc.pgxp_seam);
    read_bool(t, "pgxp_mod_only", rc.pgxp_mod_only);
    read_choice(t, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
                "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", rc.crt_filter);
    read_bool(t, "scanlines", rc.scanlines);
    if (t.contains("scanline_strength")) {
        const double s = toml_number(t, "scanline_strength");
        // NaN has no place in the range; it would reach the shader as is.
        if (!std::isnan(s)) rc.scanline_strength = s < 0.0 ? 0.0 : s > 1.0 ? 1.0 : s;
    }
    read_bool(t, "auto_skip_fmv", rc.auto_skip_fmv);
    read_bool(t, "offer_skip_fmv", rc.offer_skip_fmv);
    if (t.contains("fmv_skip_total_table")) rc.fmv_skip_total_table = low32(t.at("fmv_skip_total_table"));
    if (t.contains("fmv_skip_movie_id")) rc.fmv_skip_movie_id = low32(t.at("fmv_skip_movie_id"));
    if (t.contains("fmv_skip_end_total")) rc.fmv_skip_end_total = low32(t.at("fmv_skip_end_total"));
    read_bool(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (t.contains("fmv_skip_no_xa_hold")) {
        const int32_t hold = low32(t.at("fmv_skip_no_xa_hold"));
        if (hold < 4 || hold > 3600)
            throw std::runtime_error("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = hold;
    }
    read_bool(t, "low_latency_input", rc.low_latency_input);
    read_bool(t, "texture_window_batching", rc.texture_window_batching);
    read_bool(t, "render_thread", rc.render_thread);
    read_bool(t, "offer_render_pipeline", rc.offer_render_pipeline);
    read_bool(t, "present_thread", rc.present_thread);
    read_bool(t, "frame_generation", rc.frame_generation);
    read_choice(t, "frame_generation_method", {{"redraw", 0}, {"reprojection", 1}},
                "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", rc.frame_generation_method);
    read_choice(t, "vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}},
                "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}", rc.vsync);
    read_bool(t, "frame_interpolation", rc.frame_interpolation);
    if (t.contains("frame_interpolation_fps")) {
        const int32_t fps = low32(t.at("frame_interpolation_fps"));
        if (fps != 0 && fps < 90)
            throw std::runtime_error("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = fps;
    }
    read_bool(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
    if (t.contains("aspect_ratio")) {
        const std::string& text = t.at("aspect_ratio").as_string().str;
        if (!parse_aspect_ratio(text, rc.aspect_w, rc.aspect_h))
            video_fail(
                "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
                "\"16:9\"): {}",
                text);
    }
}

}  // namespace KestrixV4
