#include "app/title_config_startup.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "app/bios_resolve.h"
#include "app/disc_roster.h"
#include "app/regional.h"
#include "app/runtime_paths.h"
#include "app/startup.h"
#include "app/startup_state.h"
#include "cdrom/disc_requirements.h"
#include "host/host_boot.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "core/crash_trace.h"
#include "core/guest_cycle_scale.h"
#include "core/guest_kernel.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "devices/sio.h"
#include "host/host_debug_services.h"
#include "exec/precise_slice.h"
#include "exec/abi/psx_code_sites.h"
#include "exec/abi/psx_game_options.h"
#include "exec/abi/psx_vsync_query_hle.h"
#include "gpu/ws_title_config.h"
#include "host/rumble_output.h"
#include "host/frame_pacing.h"
#include "host/host_settings.h"
#include "host/player_input.h"
#include "mods/title_mod_settings.h"
#include "net/start_refusal.h"
#include "render/gl/gl_title_config.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;
using KestrixV4::GameConfig;

std::optional<fs::path> find_title_configuration(const LaunchRequest& req, const char* argv0, int* exit_status) {
    if (req.game_path) {
        const fs::path given(*req.game_path);
        if (given.is_absolute()) return given;
        const fs::path found = resolve_existing_runtime_path(given, argv0);
        return found.empty() ? given : found;
    }
    std::error_code ec;
    if (KestrixV4::regional::profiles_loaded()) {
        const fs::path regional = KestrixV4::regional::self_program().parent_path() / "game.toml";
        if (fs::is_regular_file(regional, ec)) return regional;
        std::fprintf(stderr, "Missing regional backend game.toml\n");
        if (exit_status) *exit_status = 1;
        return std::nullopt;
    }
    if (argv0 && *argv0) {
        const fs::path prog(argv0);
        std::string name = prog.filename().string();
        if (prog.extension() == ".exe") name = prog.stem().string();
        const fs::path own = exe_dir_from_argv(argv0) / (name + ".game.toml");
        if (fs::is_regular_file(own, ec)) return own;
    }
    const fs::path shared = resolve_existing_runtime_path("game.toml", argv0);
    if (!shared.empty()) return shared;
    return std::nullopt;
}

int load_title_configuration(StartupRun& run, const fs::path& path) {
    GameConfig cfg;
    try {
        cfg = KestrixV4::load_game_config(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrix: failed to load --game %s: %s\n", path.c_str(), e.what());
        const std::string message = "This program could not read its configuration file and cannot start.\n\n" +
                                    path.string() + "\n\n" + e.what();
        psx_start_refusal_set("config_unreadable", "Configuration could not be read", message.c_str());
        psx_crash_trace_set_exit_origin("start_refused");
        return 1;
    }
    return apply_title_configuration(run, cfg, path);
}

uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size) {
    const uint8_t* ram = memory_get_ram_ptr();
    const uint64_t bytes = memory_get_ram_bytes();
    if (!ram || bytes == 0 || size == 0 || size > 4) return 0;
    // Guest RAM is mirrored: a gate past its end reads from its start.
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i) v |= uint32_t(ram[(uint64_t(address) + i) % bytes]) << (8 * i);
    return v;
}

namespace {

// The configuration reader's code for internal_resolution = "auto".
constexpr int32_t kAutoResolution = -2;

const char* env(const char* name) { return base_env(name); }


int32_t clamp32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

int count_of(size_t n) { return n > size_t(0x7FFFFFFF) ? 0x7FFFFFFF : int(n); }

template <class T, class F>
std::vector<T> field(const std::vector<F>& list, T F::*member) {
    std::vector<T> out;
    out.reserve(list.size());
    for (const F& r : list) out.push_back(r.*member);
    return out;
}

void keep_identity(TitleStartup& t, const GameConfig& cfg) {
    t.loaded = true;
    t.name = cfg.name;
    t.id = cfg.id;
    t.region = cfg.region;
    t.exe_name = cfg.exe.filename().string();
    t.root = cfg.project_root;
    t.load_address = cfg.load_address;
    t.entry_pc = cfg.entry_pc;
    t.text_size = cfg.text_size;
    t.players = cfg.players < 1 ? 1 : cfg.players > 2 ? 2 : cfg.players;
    g_host_settings.player_count = t.players;
    t.disc_crc = cfg.disc_crc;
    t.has_disc_crc = cfg.has_disc_crc;
}

void apply_netplay(TitleStartup& t, const GameConfig& cfg) {
    KestrixV4::NetplayDiscExpect& e = KestrixV4::g_netplay_disc_expect;
    e.require_cue = cfg.netplay_require_cue;
    e.required_tracks = cfg.netplay_required_tracks;
    e.check_leadout = cfg.netplay_has_leadout_lba;
    e.required_leadout_lba = uint32_t(cfg.netplay_required_leadout_lba);
    e.required_disc_fp = cfg.netplay_required_disc_fp;
    KestrixV4::g_netplay_disc_fps = cfg.netplay_required_disc_fps;

    t.local_viewport_split = cfg.local_viewport == "vertical_split";
    const std::string& a = cfg.local_viewport_aspect;
    t.local_viewport_aspect = a == "16:9" ? 1 : a == "21:9" ? 2 : a == "fixed" ? 4 : a == "adaptive" ? 3 : 0;
    netplay_local_viewport_configure(t.local_viewport_split ? 1 : 0, t.local_viewport_aspect);
    gpu_ws_set_local_viewport_width_sites(cfg.local_viewport_width_sites.data(),
                                          count_of(cfg.local_viewport_width_sites.size()));
    t.local_viewport_projection = cfg.local_viewport_renderer == "projection";
    gpu_ws_set_local_viewport_native_wide(t.local_viewport_split && !t.local_viewport_projection ? 1 : 0);
    gpu_ws_set_local_viewport_state_gate(cfg.local_viewport_state_addr, cfg.local_viewport_state_values.data(),
                                         count_of(cfg.local_viewport_state_values.size()));

    // Without the title's switch, a profile whose settings package peers
    // must agree on asks for negotiation.
    bool negotiation = cfg.netplay_content_negotiation;
    if (!negotiation) {
        const PSXModNetplayProfile* p = psx_mod_netplay_profile();
        negotiation = p && p->settings_package;
    }
    t.content_negotiation = negotiation;
    KestrixV4::mod_runtime_set_netplay_content_negotiation(negotiation);
}

void apply_discs(StartupRun& run, const GameConfig& cfg) {
    TitleStartup& t = run.title;
    t.discs = cfg.discs;
    KestrixV4::g_disc_roster = cfg.discs;
    KestrixV4::g_disc_roster_serials = cfg.disc_serials;
    KestrixV4::g_disc_program_subset = cfg.program_discs;
    t.roster = KestrixV4::disc_roster_program_subset(t.discs, cfg.program_discs);
    if (!cfg.program_discs.empty())
        std::printf("kestrix: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)\n",
                    t.discs.size(), t.roster.size(), int(cfg.program_discs.front()));
    if (!t.roster.empty() && !run.req.disc_named) run.req.disc_path = t.roster.front().string();
}

void apply_memcard_dir(TitleStartup& t, const GameConfig& cfg) {
    const KestrixV4::RuntimeConfig& r = cfg.runtime;
    if (!r.has_memcard_dir || r.memcard_dir.empty()) return;
    fs::path dir(r.memcard_dir);
    if (dir.is_relative() && !t.root.empty()) dir = t.root / dir;
    t.memcard_dir = dir.lexically_normal();
    if (g_data_dir.empty() || t.root.empty()) return;
    const fs::path rel = t.memcard_dir.lexically_relative(t.root.lexically_normal());
    if (rel.empty() || rel == "." || *rel.begin() == "..") return;
    t.memcard_dir = (g_data_dir / rel).lexically_normal();
}

void apply_idle_skip(const GameConfig& cfg) {
    const KestrixV4::RuntimeConfig& r = cfg.runtime;
    const bool idle = base_env_is_set("PSX_IDLE_SKIP");
    const bool ext = base_env_is_set("PSX_IDLE_SKIP_EXT");
    psx_idle_skip_set_switches(base_env_on("PSX_IDLE_SKIP", r.idle_skip) ? 1 : 0, -1);
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    psx_idle_skip_set_switches(-1, base_env_on("PSX_IDLE_SKIP_EXT", r.idle_skip_store_counters) ? 1 : 0);
    psx_idle_skip_set_store_counter_sites(r.idle_skip_store_counter_sites.data(),
                                          count_of(r.idle_skip_store_counter_sites.size()));
    const int family = psx_build_idle_wait_configure();
    std::printf("kestrix: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                family >= 0 ? " (build-selected wait family)" : idle ? " (environment override)" : "");
    if (g_idle_skip_enabled && g_idle_skip_ext) {
        const size_t count = family > 0 ? size_t(family) : r.idle_skip_store_counter_sites.size();
        std::printf("kestrix: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                    ext ? " (environment override)" : "", count,
                    count == 0 ? " -- none listed, so nothing is skipped" : "");
    }
}

void apply_video_defaults(const KestrixV4::RuntimeConfig& r) {
    HostSettings& h = g_host_settings;
    const int32_t width = h.window_width;
    static_cast<KestrixV4::VideoSettings&>(h) = r;
    // The title's 0 means no width: the host's stands.
    if (r.window_width <= 0) h.window_width = width;
    // Automatic internal resolution is the dynamic resolution.
    if (r.internal_resolution == kAutoResolution) h.dynamic_resolution = true;
    h.pgxp_tolerance = float(r.pgxp_tolerance);
    h.pgxp_depth_threshold = float(r.pgxp_depth_threshold);
    h.scanline_strength = float(r.scanline_strength);
}

void apply_guest_cycle_scale(const KestrixV4::RuntimeConfig& r) {
    psx_guest_cycle_scale_set_gated(r.guest_cycle_scale_gated ? 1 : 0);
    psx_guest_cycle_scale_set_batch(base_env_on("PSX_GCS_BATCH", r.guest_cycle_scale_batch));
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const auto& g : r.guest_cycle_scale_gate) psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value);
    uint32_t scale = r.guest_cycle_scale < 1 ? 1u : uint32_t(r.guest_cycle_scale);
    psx_guest_cycle_scale_set(scale);
    if (const auto n = base_env_int("PSX_GUEST_CYCLE_SCALE", 1, 0x7FFFFFFF)) {
        scale = uint32_t(*n);
        psx_guest_cycle_scale_set(scale);
    }
    scale = psx_guest_cycle_scale_config();
    if (scale != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, r.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     r.guest_cycle_scale_gated ? ", mod gate" : "", scale);
}

void apply_widescreen(TitleStartup& t, const GameConfig& c) {
    gpu_ws_set_auto_ui_squash(c.auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(c.auto_ui_in_place);
    gpu_ws_set_auto_ui_proportional(c.auto_ui_proportional);
    g_host_settings.auto_ui_proportional = c.auto_ui_proportional;
    gpu_ws_set_full_2d(c.full_2d);
    gpu_ws_bg2d_configure(c.bg2d_layer_base, c.bg2d_ring_base, c.bg2d_map_size_addr, c.bg2d_layer_stride_addr,
                          c.bg2d_ring_cols, c.bg2d_layer_count, c.bg2d_layer_struct_stride, c.bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(c.gte_game_mode);
    gpu_ws_set_precise_nclip(c.precise_nclip);
    gpu_ws_set_gameplay_state_gate(c.gameplay_state_addr, c.gameplay_state_values.data(),
                                   count_of(c.gameplay_state_values.size()));
    g_host_settings.native_wide = c.native_wide;
    gpu_ws_set_nw_hud_corners(c.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(c.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(c.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(c.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(c.nw_textured_edges, c.nw_textured_edge_scale);
    gl_renderer_set_wide_fast(!c.nw_full_mirror);
    {
        const auto a = field(c.signed_x_bound_sites, &KestrixV4::WidescreenSignedBoundSite::address);
        const auto e = field(c.signed_x_bound_sites, &KestrixV4::WidescreenSignedBoundSite::expected);
        gpu_ws_set_signed_x_bound_sites(a.data(), e.data(), count_of(a.size()));
    }
    gpu_ws_set_clear_reveal(c.clear_reveal);
    gpu_ws_set_cull_guard_pixels(c.cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(c.activation_guard_pixels);
    gpu_ws_set_explicit_cull_sites(c.cull_bias_sites.data(), count_of(c.cull_bias_sites.size()),
                                   c.cull_slti_sites.data(), count_of(c.cull_slti_sites.size()),
                                   c.cull_range_sites.data(), count_of(c.cull_range_sites.size()));
    gpu_ws_set_slti_lower_cull_sites(c.cull_slti_lower_sites.data(), count_of(c.cull_slti_lower_sites.size()));
    gpu_ws_set_bias_lower_cull_sites(c.cull_bias_lower_sites.data(), count_of(c.cull_bias_lower_sites.size()));
    gpu_ws_set_negsub_cull_sites(c.cull_negsub_sites.data(), count_of(c.cull_negsub_sites.size()));
    gpu_ws_set_vxrange_cull_sites(c.cull_vxrange_sites.data(), count_of(c.cull_vxrange_sites.size()));
    gpu_ws_set_depth_cull_sites(c.cull_depth_sites.data(), count_of(c.cull_depth_sites.size()));
    gpu_ws_set_plane_nx_sites(c.cull_plane_nx_sites.data(), count_of(c.cull_plane_nx_sites.size()));
    gpu_ws_set_xclip_load_sites(c.cull_xclip_load_sites.data(), count_of(c.cull_xclip_load_sites.size()));
    gpu_ws_set_branch_cull_sites(c.cull_bltz_sites.data(), count_of(c.cull_bltz_sites.size()),
                                 c.cull_bgez_sites.data(), count_of(c.cull_bgez_sites.size()),
                                 c.cull_branch_keep_sites.data(), count_of(c.cull_branch_keep_sites.size()));
    const int edge = c.clip_edge_width != 0          ? c.clip_edge_width
                     : !c.cull_w_imms.empty()         ? int(c.cull_w_imms.front())
                                                      : 320;
    gpu_ws_set_clip_edge_x_load_sites(c.cull_clip_edge_x_load_sites.data(),
                                      count_of(c.cull_clip_edge_x_load_sites.size()), edge);
    {
        using K = KestrixV4::WidescreenCullKeepSite;
        const auto a = field(c.cull_keep_sites, &K::address);
        const auto e = field(c.cull_keep_sites, &K::expected);
        const auto r = field(c.cull_keep_sites, &K::result);
        gpu_ws_set_cull_keep_sites(a.data(), e.data(), r.data(), count_of(a.size()));
    }
    {
        std::vector<int32_t> counts;
        std::vector<uint32_t> fa, fe, regs, ca, ce;
        for (const auto& s : c.cull_sxy_sites) {
            // A site's fold lists travel flattened, so each must match its count.
            const size_t n = s.fold_addresses.size();
            if (s.fold_expected.size() != n || s.vertex_regs.size() != n) continue;
            counts.push_back(int32_t(n));
            fa.insert(fa.end(), s.fold_addresses.begin(), s.fold_addresses.end());
            fe.insert(fe.end(), s.fold_expected.begin(), s.fold_expected.end());
            regs.insert(regs.end(), s.vertex_regs.begin(), s.vertex_regs.end());
            ca.push_back(s.consumer_address);
            ce.push_back(s.consumer_expected);
        }
        gpu_ws_set_sxy_cull_sites(counts.data(), fa.data(), fe.data(), regs.data(), ca.data(), ce.data(),
                                  count_of(counts.size()));
    }
    {
        const auto a = field(c.packed_x_sites, &KestrixV4::WidescreenPackedXSite::address);
        const auto e = field(c.packed_x_sites, &KestrixV4::WidescreenPackedXSite::expected);
        gpu_ws_set_packed_x_sites(a.data(), e.data(), count_of(a.size()));
    }
    {
        using M = KestrixV4::WidescreenMaskedRejectSite;
        const auto a = field(c.masked_reject_sites, &M::address);
        const auto e = field(c.masked_reject_sites, &M::expected);
        const auto m = field(c.masked_reject_sites, &M::reject_mask);
        gpu_ws_set_masked_reject_sites(a.data(), e.data(), m.data(), count_of(a.size()));
    }
    {
        using S = KestrixV4::WidescreenCullScaleSite;
        const auto a = field(c.cull_scale_sites, &S::address);
        const auto e = field(c.cull_scale_sites, &S::expected);
        const auto o = field(c.cull_scale_sites, &S::operand);
        const auto h = field(c.cull_scale_sites, &S::half_extent);
        gpu_ws_set_cull_scale_sites(a.data(), e.data(), o.data(), h.data(), count_of(a.size()));
    }
    {
        const auto a = field(c.cull_angle_sites, &KestrixV4::WidescreenAngleSite::address);
        const auto e = field(c.cull_angle_sites, &KestrixV4::WidescreenAngleSite::expected);
        gpu_ws_set_angle_sites(a.data(), e.data(), count_of(a.size()));
    }
    {
        std::vector<PSXDrawDistanceClampSite> sites;
        for (const auto& d : c.draw_distance_clamp_sites) sites.push_back({d.address, d.expected, d.reg, d.max});
        psx_draw_distance_set_clamp_sites(sites.data(), count_of(sites.size()));
    }
    {
        std::vector<PSXModImmediateSite> sites;
        for (const auto& m : c.mod_immediate_sites) {
            PSXModImmediateSite s{m.address, m.expected, m.group, uint32_t(m.values.size()), {}};
            std::copy_n(m.values.begin(), std::min<size_t>(m.values.size(), 16), s.values);
            sites.push_back(s);
        }
        psx_mod_immediate_set_sites(sites.data(), count_of(sites.size()));
    }
    gpu_ws_set_aspect_cone(c.aspect_cone);
    gte_ws_configure_dome_sites(c.dome_call_sites.data(), count_of(c.dome_call_sites.size()));
    gpu_ws_set_auto_hooks(c.auto_screen_x, c.auto_backdrop);
    gpu_ws_set_cull_screen_x_sites(c.cull_screen_x_sites.data(), count_of(c.cull_screen_x_sites.size()));
    if (!c.cull_w_imms.empty() || !c.cull_h_imms.empty())
        gpu_ws_set_cull_imms(c.cull_w_imms.data(), count_of(c.cull_w_imms.size()), c.cull_h_imms.data(),
                             count_of(c.cull_h_imms.size()));
    t.offer_vulkan = c.offer_vulkan || c.runtime.offer_vulkan;
    g_host_settings.offer_vulkan = t.offer_vulkan;
    if (!c.backdrop_x_sites.empty() || !c.backdrop_unsquash_funcs.empty())
        psx_ws_set_backdrop_sites(c.backdrop_x_sites.data(), count_of(c.backdrop_x_sites.size()),
                                  c.backdrop_unsquash_funcs.data(), count_of(c.backdrop_unsquash_funcs.size()));
}

void apply_controller_defaults(TitleStartup& t, const KestrixV4::RuntimeConfig& r) {
    HostSettings& h = g_host_settings;
    h.jogcon_ffb_default = r.experimental_jogcon_force_feedback;
    psx_jogcon_ffb_set_invert(r.experimental_jogcon_force_feedback_invert);
    if (r.experimental_jogcon_force_feedback)
        std::printf(
            "kestrix: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
            "setting overrides)\n");

    if (!r.select_shortcuts) {
        h.select_shortcuts_allowed = false;
        h.default_chords = false;
        h.chord_rewind = h.chord_save_state_menu = h.chord_fast_forward = 0;
    }
    if (!r.direct_shortcut.empty()) {
        apply_title_direct_shortcut(r.direct_shortcut, r.direct_shortcut_button);
        int action = 0, button = 0;
        if (title_direct_shortcut(&action, &button)) {
            t.shortcut_action = action + 1;
            t.shortcut_button = button;
        }
    }

    if (r.has_p1_device) t.p1_device = r.p1_device;
    if (r.has_p2_device) t.p2_device = r.p2_device;
    if (r.has_pad_mode) {
        t.pad_mode[0] = t.title_pad_mode[0] = r.p1_mode;
        t.pad_mode[1] = t.title_pad_mode[1] = r.p2_mode;
    }
    if (r.has_deadzone) t.deadzone = r.deadzone;
    if (r.has_anti_deadzone) {
        h.has_anti_deadzone = true;
        h.anti_deadzone = r.anti_deadzone;
    }
    if (r.has_multitap_port) sio_set_multitap_port(0, r.multitap_port == 2);
    const int analog = r.has_multitap_analog ? (r.multitap_analog ? 1 : 0) : 1;
    sio_set_multitap_analog(analog);
    h.multitap_analog = analog;
    sio_set_legacy_cfg(r.legacy_pad_config ? 1 : 0);
    t.lock_mode = r.lock_mode;
    t.lock_device = r.lock_device;
}

}  // namespace

void apply_overlay_region_floor(uint32_t load_address, uint32_t text_size, bool has_floor, uint32_t floor) {
    const uint32_t end = uint32_t((uint64_t(load_address) + text_size) & 0x1FFFFFFFu);
    uint32_t lo = g_text_image_lo, region_floor = g_overlay_region_floor;
    if (end > 0x10000u) region_floor = end;
    const uint32_t start = load_address & 0x1FFFFFFFu;
    if (start > 0x10000u && start < region_floor) lo = start;
    if (has_floor && (floor & 0x1FFFFFFFu) >= 0x10000u) region_floor = floor & 0x1FFFFFFFu;
    if (const auto n = base_env_int("PSX_OVERLAY_REGION_FLOOR", 0, UINT32_MAX); n && (*n & 0x1FFF0000ll) != 0)
        region_floor = uint32_t(*n) & 0x1FFFFFFFu;
    memory_text_range_set(lo, region_floor);
    std::printf("kestrix: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

int apply_title_configuration(StartupRun& run, const GameConfig& cfg, const fs::path& path) {
    TitleStartup& t = run.title;
    const KestrixV4::RuntimeConfig& r = cfg.runtime;
    HostSettings& h = g_host_settings;

    keep_identity(t, cfg);
    KestrixV4::required_disc_sha256 = cfg.required_disc_sha256;
    KestrixV4::required_disc_fps = cfg.required_disc_fps;
    t.buffer_ms = r.buffer_ms;
    apply_netplay(t, cfg);

    // A resumed recording may relocate the title's discs; this build cannot
    // read relocation files, so every request is refused.
    if (base_env_on("PSX_TAS_RESUME_DISC_RELOCATION")) {
        std::fprintf(stderr, "tas-stateio: disc resource relocation rejected\n");
        return 2;
    }
    apply_discs(run, cfg);
    apply_memcard_dir(t, cfg);

    t.fast_loading_optout = r.fast_loading_optout;
    if (r.has_window_title) {
        t.window_title = r.window_title;
        t.window_title_given = true;
    }
    t.debug_port = r.has_debug_port ? r.debug_port : 4370;

    text_xlate_init(t.root, r.language);
    t.language = r.language;
    t.languages.clear();
    for (const auto& l : r.languages) t.languages.push_back(l.code);

    t.warm_cd_routes = r.warm_cd_routes;
    t.disc_speed = r.has_disc_speed ? r.disc_speed : std::string();

    if (r.has_turbo_loads || r.has_offer_turbo_loads)
        std::printf(
            "kestrix: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
            "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
            r.has_turbo_loads ? "turbo_loads" : "", r.has_turbo_loads && r.has_offer_turbo_loads ? " / " : "",
            r.has_offer_turbo_loads ? "offer_turbo_loads" : "");

    if (r.turbo_audio_sink) {
        host_turbo_audio_sink_set(1);
        h.turbo_audio_sink = true;
        std::printf("kestrix: turbo_audio_sink enabled (opt-in)\n");
    }

    apply_idle_skip(cfg);
    psx_precise_slice_init_from_env();
    for (uint32_t s : cfg.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(s);
    for (uint32_t s : cfg.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(s);
    psx_vsync_query_hle_set_horizon_any(cfg.event_horizon_any ? 1 : 0);

    apply_video_defaults(r);
    h.fov_scale = psx_projection_scale_load_config(path.c_str());

    h.low_latency_input = r.low_latency_input;
    h.texture_window_batching = r.texture_window_batching;
    gl_renderer_set_texture_window_batching(r.texture_window_batching);
    h.render_thread = r.render_thread;
    h.offer_render_pipeline = r.offer_render_pipeline;
    h.offer_frame_interpolation = r.offer_frame_interpolation;
    h.frame_generation = r.frame_generation;
    h.frame_generation_method = r.frame_generation_method;

    apply_guest_cycle_scale(r);
    h.present_thread = r.present_thread;
    h.vsync = r.vsync;
    h.frame_interpolation = r.frame_interpolation;
    h.frame_interpolation_fps = r.frame_interpolation_fps;
    h.fmv_skip_total_table = r.fmv_skip_total_table;
    h.fmv_skip_movie_id = r.fmv_skip_movie_id;
    if (r.fmv_skip_end_total != 0) h.fmv_skip_end_total = r.fmv_skip_end_total;
    h.fmv_skip_no_xa = r.fmv_skip_no_xa;
    h.fmv_skip_no_xa_hold = r.fmv_skip_no_xa_hold;

    apply_widescreen(t, cfg);

    h.page_spu_hq = r.spu_hq;
    h.page_title_video = r;
    h.page_scanline_percent = int32_t(std::floor(r.scanline_strength * 100.0 + 0.5));
    h.legacy_skip_fmv = r.auto_skip_fmv ? 1 : 0;

    apply_controller_defaults(t, r);

    if (base_env_on("PSX_GL_FORCE_CPU_PRESENT")) h.forced_cpu_present = true;

    KestrixV4::set_user_settings_install_root(t.root);

    t.fast_boot = r.fast_boot;
    t.bios_hle = r.bios_hle;
    t.keep_intro = r.bios_hle_keep_intro;
    KestrixV4::mod_runtime_set_hide_hidden_features(r.hide_hidden_mod_features);
    t.openbios = r.openbios;
    g_title_prefers_openbios = r.openbios;
    psx_hle_scheduler_set_default(r.hle_scheduler ? 1 : 0);

    apply_overlay_region_floor(cfg.load_address, cfg.text_size, r.has_overlay_region_floor, r.overlay_region_floor);

    t.overlay_cache = r.overlay_cache;
    t.codegen_hash = KestrixV4::overlay_codegen_config_hash(cfg);
    if (r.overlay_cache) {
        t.overlay_native_block = r.overlay_native_block;
        t.overlay_backend = r.overlay_backend;
        t.overlay_autocompile_cmd = r.overlay_autocompile_cmd;
        t.overlay_autocompile = !r.overlay_autocompile_cmd.empty();
        t.overlay_autocompile_cmd_tcc = r.overlay_autocompile_cmd_tcc;
        t.overlay_autocompile_tcc = !r.overlay_autocompile_cmd_tcc.empty();
        t.overlay_capture_history = r.overlay_capture_history;
        t.overlay_capture_persist_dir = r.overlay_capture_persist_dir;
    }

    std::printf("kestrix: loaded game config %s (%s, %s)\n", path.c_str(), cfg.name.c_str(), cfg.id.c_str());
    return -1;
}

std::string title_exe_path(const TitleStartup& title) {
    return title.exe_name.empty() ? std::string() : (title.root / title.exe_name).string();
}

void configure_game_options(StartupRun& run) {
    if (!g_active_config_path) return;
    const fs::path file = g_active_config_path->parent_path() / "game_options.toml";
    KestrixV4::GameOptions opts;
    try {
        opts = KestrixV4::load_game_options(file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrix: game_options.toml ignored: %s\n", e.what());
        return;
    }
    if (opts.options.empty()) return;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> mins, maxs;
    for (const auto& o : opts.options) {
        addrs.push_back(o.addr);
        sizes.push_back(uint8_t(o.size));
        names.push_back(o.name.c_str());
        mins.push_back(o.has_range ? clamp32(o.min) : INT32_MIN);
        maxs.push_back(o.has_range ? clamp32(o.max) : INT32_MAX);
    }
    const std::string stem = run.title.id.empty() ? std::string("game") : run.title.id;
    const fs::path persist = run.user.memcard_dir / (stem + ".options");
    const int count = count_of(addrs.size());
    game_options_configure(persist.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(), count);
    std::printf("kestrix: game options persistence armed (%d field(s)) -> %s\n", count, persist.c_str());
}
