// The picture settings a title's [video] table gives: resolution, filtering,
// precision (PGXP), post-processing and aspect. One record, held by the
// title's RuntimeConfig and copied whole into the host's start values, where
// the player's settings later override single fields. Plain data, no thread
// of its own.
#pragma once
#include <cstdint>
#include <string>

namespace KestrixV4 {

struct VideoSettings {
    int32_t supersampling = 1;
    int32_t depth24_trailing_margin = 8;
    bool has_depth24_trailing_margin = false;
    bool fmv_crop_to_picture = false;
    int32_t internal_resolution = 0;
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    int32_t resolution_reference_lines = 240;
    int32_t match_display_max_lines = 0;
    int32_t supersample_disable_at_lines = 0;
    int32_t window_width = 0;  // 0: not set
    bool antialiasing = true;
    int32_t antialiasing_mode = 0;
    float bloom = 0.0f;
    std::string post_shader;
    int32_t supersample_milli = 1000;
    int32_t texture_filtering = 0;
    int32_t fmv_filter = 0;
    int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    // The two keys above were given, so they hold even where a mod asks otherwise.
    bool has_geometry_correction = false;
    bool has_perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0;
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    int32_t dithering = 1;
    bool pgxp_color_correction = false;
    int32_t pgxp_seam = 0;
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    int32_t crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
};

}  // namespace KestrixV4
