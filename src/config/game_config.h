// A title's game.toml: identity, executable layout, discs, code-generation
// inputs, load acceleration, widescreen sites and the runtime record.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_config.h"

namespace KestrixV4 {

// One [[didezoiler.patch]] entry: an instruction word replaced in generated code.
struct DidezoilerPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// One [[draw_distance.clamp]] entry: an ALU instruction whose source
// register `reg` the draw-distance clamp limits to `max`.
struct DrawDistanceClampSite {
    uint32_t address = 0;  // as written
    uint32_t expected = 0;
    uint32_t reg = 0;  // 1..31
    int32_t max = 0;
};

// One [[mod_immediate.sites]] entry: an I-type instruction whose immediate
// a mod may replace by one of `values`, chosen by the selector of `group`.
struct ModImmediateSite {
    uint32_t address = 0;  // as written
    uint32_t expected = 0;
    uint32_t group = 0;  // 0..63
    std::vector<uint16_t> values;  // 1..15 entries
};

// One [[widescreen.cull.packed_x]] site.
struct WidescreenPackedXSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// Instruction-guarded widescreen sites: `address` as written, `expected` the
// instruction word that must stand there.
struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;
};

struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t result = 0;  // 0 or 1
};

// An AND fold of per-vertex off-screen words and the branch that tests it.
struct WidescreenSxyCullSite {
    int32_t vertex_count = 0;  // 3 or 4
    std::vector<uint32_t> fold_addresses;
    std::vector<uint32_t> fold_expected;
    std::vector<uint32_t> vertex_regs;
    uint32_t consumer_address = 0;
    uint32_t consumer_expected = 0;
};

struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t operand = 0;  // 0: rs, 1: rt
    int32_t half_extent = 0;  // 1..1024
};

struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
};

// A view-cone visibility test and the three object queues it fills.
struct WidescreenAspectCone {
    std::vector<WidescreenAspectConeSite> sites;
    uint32_t forward_addr = 0;
    uint32_t forward_offsets[3] = {0, 2, 4};  // X, Z, Y
    uint32_t object_type_offset = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    int32_t hysteresis_pixels = 0;
    int32_t queue_reserve = 0;
    uint32_t queue_count_addrs[3] = {0, 0, 0};
    uint32_t queue_capacities[3] = {0, 0, 0};
    uint32_t queue_type_masks[3] = {0, 0, 0};
};

struct GameConfig {
    std::filesystem::path config_path;   // absolute
    std::filesystem::path project_root;  // relative paths in the file are written against it
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe;  // empty when the file names none
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    std::vector<int32_t> program_discs;  // 1-based positions into `discs`
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;                          // lower-case
    std::vector<std::string> required_disc_sha256;  // lower-case, 64 hex digits each
    std::vector<std::string> required_disc_fps;     // lower-case, 64 hex digits each

    // [netplay]: disc expectation and the local viewport.
    bool netplay_require_cue = false;
    int32_t netplay_required_tracks = 0;
    bool netplay_has_leadout_lba = false;
    int32_t netplay_required_leadout_lba = 0;
    std::string netplay_required_disc_fp;
    std::vector<std::string> netplay_required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::string local_viewport_renderer;
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool netplay_content_negotiation = false;

    // [didezoiler]: code-generation inputs. `out_dir` and `out_stem` get
    // their derived defaults from the [didezoiler] reader.
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<DidezoilerPatch> patches;

    RuntimeConfig runtime;

    // [widescreen]: sprite tagging and detected UI.
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    bool auto_ui_in_place = false;
    bool auto_ui_proportional = false;

    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;

    // [load_accel.vsync_query]
    uint32_t vsync_query_func = 0;  // 0: no routine configured
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;

    // [widescreen.cull]
    std::vector<uint32_t> cull_bias_sites;
    std::vector<uint32_t> cull_bias_lower_sites;
    std::vector<uint32_t> cull_range_sites;
    std::vector<uint32_t> cull_a1_sites;
    std::vector<uint32_t> cull_screen_x_sites;
    std::vector<uint32_t> cull_slti_sites;
    std::vector<uint32_t> cull_slti_lower_sites;
    std::vector<uint32_t> cull_bltz_sites;
    std::vector<uint32_t> cull_negsub_sites;
    std::vector<uint32_t> cull_vxrange_sites;
    std::vector<uint32_t> cull_depth_sites;
    std::vector<uint32_t> cull_plane_nx_sites;
    std::vector<uint32_t> cull_xclip_load_sites;
    std::vector<uint32_t> cull_nclip_keep_sites;
    std::vector<uint32_t> cull_nclip_exact_sites;
    std::vector<uint32_t> cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> cull_keep_sites;
    std::vector<WidescreenSxyCullSite> cull_sxy_sites;
    std::vector<WidescreenCullScaleSite> cull_scale_sites;
    std::vector<WidescreenAngleSite> cull_angle_sites;
    WidescreenAspectCone aspect_cone;
    int32_t cull_guard_pixels = 0;
    int32_t activation_guard_pixels = 0;
    std::vector<uint32_t> cull_w_imms = {320, 321};
    std::vector<uint32_t> cull_h_imms = {224, 241};

    // [widescreen.backdrop], [widescreen.dome], automatic hooks.
    std::vector<uint32_t> backdrop_x_sites;
    std::vector<uint32_t> backdrop_unsquash_funcs;
    std::vector<uint32_t> dome_call_sites;
    bool auto_screen_x = false;
    bool auto_backdrop = false;

    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;

    // Native-wide rendering.
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;
    uint32_t nw_left_hud_packet_hi = 0;  // exclusive
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0;  // 0 or 100..400 percent
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bound_sites;

    // Widescreen offer flags.
    bool widescreen_offer = true;
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;

    // [widescreen.bg2d]
    uint32_t bg2d_count_site = 0;
    uint32_t bg2d_startcol_site = 0;
    uint32_t bg2d_startx_site = 0;
    uint32_t bg2d_stream_left_site = 0;
    uint32_t bg2d_stream_right_site = 0;
    uint32_t bg2d_bufbase_site = 0;
    uint32_t bg2d_cap_site = 0;
    uint32_t bg2d_layer_base = 0x800971F8u;
    uint32_t bg2d_ring_base = 0x800A21B8u;
    uint32_t bg2d_map_size_addr = 0x800CD338u;
    uint32_t bg2d_layer_stride_addr = 0x8008EC10u;
    uint32_t bg2d_ring_cols = 64;
    uint32_t bg2d_layer_count = 3;
    uint32_t bg2d_layer_struct_stride = 84;
    uint32_t bg2d_init_func = 0;
    uint32_t bg2d_packet_cap = 1000;
    std::vector<uint32_t> cull_bgez_sites;
    std::vector<uint32_t> cull_clip_edge_x_load_sites;
    int32_t clip_edge_width = 0;  // 0: not configured
    std::vector<WidescreenMaskedRejectSite> masked_reject_sites;

    std::vector<DrawDistanceClampSite> draw_distance_clamp_sites;
    std::vector<ModImmediateSite> mod_immediate_sites;

    std::vector<WidescreenPackedXSite> packed_x_sites;
};

// Reads and checks a title's game.toml. Throws std::runtime_error with a
// message naming the problem; the TOML library's own missing-key and type
// errors pass through unchanged.
GameConfig load_game_config(const std::filesystem::path& path);

// The folder that relative paths in a configuration file are written against.
std::filesystem::path find_project_root(const std::filesystem::path& config_path);

// The 32-bit value that names a title's overlay cache folder: a hash of
// exactly the configuration that shapes generated overlay code. The external
// overlay compiler computes the same value, so its encoding is fixed.
uint32_t overlay_codegen_config_hash(const GameConfig& cfg);

// Whether `insn` is one of the ALU instructions the draw-distance clamp
// handles and reads register `reg` (1..31) as a source.
bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg);

// Empty when the site can be applied, otherwise why not.
std::string mod_immediate_site_error(const ModImmediateSite& site);

}  // namespace KestrixV4
