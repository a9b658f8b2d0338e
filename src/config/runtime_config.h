// What a title's game.toml says about running the game (as opposed to
// generating its code): language, debug port, disc pacing, BIOS switches,
// overlay settings, guest timing and the title's video, launcher, audio and
// controller defaults. Filled once at start-up and then only read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "config/video_settings.h"

namespace KestrixV4 {

// The [video] picture fields come from VideoSettings, so the host copies them
// as one record.
struct RuntimeConfig : VideoSettings {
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
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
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
