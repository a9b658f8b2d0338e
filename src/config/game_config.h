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

    // The first widescreen fields ([widescreen]) are added here with their reader.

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

    // Widescreen offer flags; the others are added here with their reader.
    bool offer_vulkan = false;
    // The remaining widescreen fields are added here with their readers.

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

// Whether `insn` is one of the ALU instructions the draw-distance clamp
// handles and reads register `reg` (1..31) as a source.
bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg);

// Empty when the site can be applied, otherwise why not.
std::string mod_immediate_site_error(const ModImmediateSite& site);

}  // namespace KestrixV4
