#include "config/player_settings.h"

#include "config/ir_presets.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace KestrixV4 {

namespace {
using T = PlayerSettingType;
constexpr double kBig = 1e12;
}  // namespace

// The lowest projection scale is just above 0: a scale of 0 would collapse
// every vertex onto the screen centre.
const std::array<PlayerSettingSpec, kExistingPlayerSettingsCount> kExistingPlayerSettings = {{
    {"video", "fov_scale", "Projection scale (0-8)", "Display", T::Float, 0.000001, 8, ""},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", T::Bool, 0, 1, ""},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", T::Bool, 0, 1, ""},
    {"video", "low_latency_input", "Resample input before present", "General", T::Bool, 0, 1, ""},
    {"memcard", "dir", "Default memory-card folder", "General", T::Path, 0, 0, ""},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", T::Float, 0.05, 10, ""},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", T::Bool, 0, 1, ""},
}};

const std::array<PlayerSettingSpec, kExtraPlayerSettingsCount> kExtraPlayerSettings = {{
    {"video", "antialiasing_mode", "Post-process antialiasing", "Display", T::Choice, 0, 0, "off,fxaa,fxaa_hq"},
    {"video", "bloom", "Bloom strength (0-2)", "Display", T::Float, 0, 2, ""},
    {"video", "post_shader", "Post-effect chain (.pfx)", "Display", T::Path, 0, 0, ""},
    {"video", "supersample", "Supersample multiplier (1-4)", "Display", T::Float, 1, 4, ""},
    {"video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", T::Float, -1, kBig, ""},
    {"video", "pgxp_position_fallback", "PGXP position fallback", "Display", T::Bool, 0, 1, ""},
    {"video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display", T::Bool, 0, 1, ""},
    {"video", "pgxp_depth_buffer", "PGXP depth buffer", "Display", T::Bool, 0, 1, ""},
    {"video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display", T::Bool, 0, 1, ""},
    {"video", "fmv_crop_to_picture", "Crop movies to the picture", "Display", T::Bool, 0, 1, ""},
    {"video", "texture_lod", "Texture mipmaps", "Display", T::Choice, 0, 0, "off,mipmap"},
    {"video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", T::Int, 1, 16, ""},
    {"video", "accurate_blending", "Accurate blending", "Display", T::Bool, 0, 1, ""},
    {"video", "dithering", "Dithering", "Display", T::Choice, 0, 0, "off,on,fine"},
    {"video", "pgxp_color_correction", "PGXP color correction", "Display", T::Bool, 0, 1, ""},
    {"video", "pgxp_seam", "PGXP seam correction", "Display", T::Choice, 0, 0, "off,fine,wide"},
    {"video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", T::Float, 0, kBig, ""},
    {"video", "texture_window_batching", "Texture-window batching", "Display", T::Bool, 0, 1, ""},
    {"video", "frame_generation_method", "Smooth-motion method", "Display", T::Choice, 0, 0, "redraw,reprojection"},
    {"video", "dynamic_resolution_min", "Automatic-resolution floor", "Display", T::Resolution, 0, 0, ""},
    {"video", "match_display_max_lines", "Display-match ceiling (0=none)", "Display", T::Int, 0, 8640, ""},
    {"video", "supersample_disable_at_lines", "Disable supersampling at height (0=never)", "Display", T::Int, 0, 8640, ""},
    {"video", "geometry_correction", "PGXP vertex correction", "Display", T::Bool, 0, 1, ""},
    {"video", "perspective_texturing", "Perspective-correct textures", "Display", T::Bool, 0, 1, ""},
    {"runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", T::Bool, 0, 1, ""},
    {"audio", "buffer_ms", "Audio buffer (milliseconds)", "General", T::Int, 30, 500, ""},
    {"controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", T::Int, 0, 32767, ""},
    {"controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General", T::Bool, 0, 1, ""},
    {"controller", "select_shortcuts", "Enable fallback Select shortcuts", "General", T::Bool, 0, 1, ""},
    {"runtime", "gpu_draw_timing", "GPU drawing time (some games need it to load)", "Advanced", T::Bool, 0, 1, ""},
    {"launcher", "cover_server", "Cover download server (https://, empty for the default)", "Advanced", T::Path, 0, 0,
     ""},
}};

std::string player_setting_id(const PlayerSettingSpec& row) {
    return std::string(row.section) + "." + row.key;
}

namespace {

bool equals_ignoring_ascii_case(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// One whole entry of the comma-separated list; a text holding a comma would
// otherwise match two neighbouring choices at once.
bool valid_choice(const PlayerSettingSpec& row, const std::string& text) {
    if (text.empty() || text.find(',') != std::string::npos) return false;
    return ("," + std::string(row.choices) + ",").find("," + text + ",") != std::string::npos;
}

bool valid_resolution(const std::string& text) {
    if (text.empty()) return false;
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code != -2 && equals_ignoring_ascii_case(text, p.key)) return true;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 8640) return false;
    }
    return value >= 2;
}

bool valid_number(const PlayerSettingSpec& row, const std::string& text) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
    if (v < row.min || v > row.max) return false;
    if (row.type == PlayerSettingType::Int && v != std::floor(v)) return false;
    std::string key = row.key;
    if (std::strcmp(row.section, "video") == 0 &&
        (key == "match_display_max_lines" || key == "supersample_disable_at_lines"))
        return v == 0 || v >= 240;
    return true;
}

// The cover server: "https://" and a host (and path) of letters, digits and
// "-./_", shorter than 96 characters, no final "/"; empty keeps the default.
// Nothing that could reach curl as an option or a pattern, nor plain HTTP.
bool valid_https_base(const std::string& text) {
    if (text.empty()) return true;
    if (text.rfind("https://", 0) != 0 || text.size() <= 8 || text.size() >= 96 || text.back() == '/') return false;
    for (size_t i = 8; i < text.size(); ++i) {
        const char c = text[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && !std::strchr("-./_", c)) return false;
    }
    return true;
}

}  // namespace

const PlayerSettingSpec* player_setting_named(const char* id) {
    if (!id) return nullptr;
    for (const PlayerSettingSpec& r : kExistingPlayerSettings)
        if (player_setting_id(r) == id) return &r;
    for (const PlayerSettingSpec& r : kExtraPlayerSettings)
        if (player_setting_id(r) == id) return &r;
    return nullptr;
}

std::string player_setting_text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}
std::string player_setting_text(float value) { return player_setting_text(double(value)); }
std::string player_setting_text(int value) { return std::to_string(value); }

bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text) {
    if (text.size() >= 256 || text.find_first_of("\r\n") != std::string::npos) return false;
    switch (row.type) {
    case PlayerSettingType::Bool:
        return text == "true" || text == "false";
    case PlayerSettingType::Choice:
        return valid_choice(row, text);
    case PlayerSettingType::Path:
        return std::strcmp(row.section, "launcher") != 0 || std::strcmp(row.key, "cover_server") != 0 ||
               valid_https_base(text);
    case PlayerSettingType::Resolution:
        return valid_resolution(text);
    case PlayerSettingType::Int:
    case PlayerSettingType::Float:
        return valid_number(row, text);
    }
    return false;
}

}  // namespace KestrixV4
