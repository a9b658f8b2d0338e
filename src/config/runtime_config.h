// What a title's game.toml says about running the game (as opposed to
// generating its code): language, debug port, disc pacing, BIOS switches,
// overlay settings, guest timing and the title's video, launcher, audio and
// controller defaults. Filled once at start-up and then only read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace KestrixV4 {

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;   // handed to the translation layer
        std::string label;  // shown to the player
    };
    // Disc sectors the drive serves ahead of the game once `arm_lba` is read.
    struct WarmCdRoute {
        uint32_t arm_lba = 0;
        std::vector<uint32_t> lbas;
        int32_t instant_max_per_frame = 32;
    };
    // One RAM predicate of the guest cycle scale gate.
    struct GuestCycleScaleGatePred {
        uint32_t addr = 0;
        uint32_t size = 4;
        uint32_t mask = 0xFFFFFFFFu;
        uint32_t value = 0;
    };

    // A has_ flag tells a title that says nothing from one that states the
    // default value.
    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::string memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    int32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool fast_loading_optout = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool idle_skip_store_counters = false;
    std::vector<uint32_t> idle_skip_store_counter_sites;
    bool overlay_autocompile = false;
    std::string overlay_autocompile_cmd;
    bool overlay_autocompile_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool has_vimmeth_timing = false;
    std::string vimmeth_mode = "stock";
    int32_t vimmeth_extra_early = 0;
    int32_t vimmeth_extra_late = 0;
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
    int32_t window_width = 0;
    bool antialiasing = true;
    int32_t antialiasing_mode = 0;
    float bloom = 0.0f;
    std::string post_shader;
    int32_t supersample_milli = 1000;
    int32_t texture_filtering = 0;
    int32_t fmv_filter = 0;
    int32_t renderer = 1;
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
    bool offer_vulkan = false;
    bool offer_render_pipeline = true;
    bool quick_controls = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    int32_t frame_generation_method = 0;
    int32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    bool guest_cycle_scale_batch = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;
    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    int32_t buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_mode = false;
    int32_t p1_mode = 1;
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    int32_t deadzone = 0;
    bool has_multitap_port = false;
    int32_t multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool select_shortcuts = true;
    bool experimental_jogcon_force_feedback = false;
    bool experimental_jogcon_force_feedback_invert = false;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    int32_t anti_deadzone = 0;
};

}  // namespace KestrixV4
