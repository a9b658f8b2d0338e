// Command handlers of the debug server, by family.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "debug/debug_server.h"

// A hexadecimal request field read into `size` bytes (an optional "0x"
// skipped; bare numbers have already become hex text): true when present.
inline bool debug_hex_field(const char* line, const char* key, uint32_t* out, size_t size = 32) {
    char buf[64];
    if (size > sizeof buf) size = sizeof buf;
    if (!json_get_str(line, key, buf, size)) return false;
    *out = hex_to_u32(buf);
    return true;
}

inline long debug_clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// A reply text built in a fixed block: add() appends while it fits and
// returns false (the text ending where it was) once it does not.
struct DebugTextBlock {
    char* text;
    size_t cap;
    size_t used = 0;
    bool add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (used >= cap) return false;
        va_list ap;
        va_start(ap, format);
        const int n = vsnprintf(text + used, cap - used, format, ap);
        va_end(ap);
        if (n < 0 || size_t(n) >= cap - used) {
            text[used] = 0;
            return false;
        }
        used += size_t(n);
        return true;
    }
};

// Core.
void cmd_ping(int id, const char* line);
void cmd_quit(int id, const char* line);
// Commands whose family is not built in this program: "not available".
void cmd_not_available(int id, const char* line);

// Diagnostic rings.
void cmd_parity_dump(int id, const char* line);
void cmd_parity_ctl(int id, const char* line);
void cmd_devtrace_dump(int id, const char* line);
void cmd_devtrace_ctl(int id, const char* line);
void cmd_ce_profile(int id, const char* line);
void cmd_unknown_dispatch_log(int id, const char* line);
void cmd_bioscall_dump(int id, const char* line);

// Makes the poll that runs `quit` deliver the reply, stop the server and
// end the process with status 0.
void debug_server_request_quit_after_reply();

// Input, route, turbo, host input and host menu commands.
void cmd_set_input(int id, const char* line);
void cmd_press(int id, const char* line);
void cmd_clear_input(int id, const char* line);
void cmd_pad_status(int id, const char* line);
void cmd_input_route_clear(int id, const char* line);
void cmd_input_route_append(int id, const char* line);
void cmd_input_route_start(int id, const char* line);
void cmd_input_route_stop(int id, const char* line);
void cmd_input_route_status(int id, const char* line);
void cmd_turbo(int id, const char* line);
void cmd_turbo_state(int id, const char* line);
void cmd_host_key(int id, const char* line);
void cmd_host_button(int id, const char* line);
void cmd_host_mouse(int id, const char* line);
void cmd_host_pause(int id, const char* line);
void cmd_debug_key(int id, const char* line);
void cmd_window_size(int id, const char* line);
void cmd_menu_host(int id, const char* line);
void cmd_runtime_menu(int id, const char* line);
// Puts the input override state and the debug route back to their start.
void debug_input_reset();
// Forces port 1 from cold boot: no buttons held, sticks centred, the
// controller type `pad_type` (0..2).
void debug_input_arm_cold_boot(int pad_type);

// Savestate, rewind and overlay commands; the removed run-control commands.
void cmd_savestate(int id, const char* line);
void cmd_savestate_status(int id, const char* line);
void cmd_snapshot_status(int id, const char* line);
void cmd_rewind_status(int id, const char* line);
void cmd_overlay_status(int id, const char* line);
void cmd_overlay_image(int id, const char* line);
void cmd_pause(int id, const char* line);
void cmd_continue(int id, const char* line);
void cmd_step(int id, const char* line);
void cmd_run_to_frame(int id, const char* line);

// Memory, register, watch and trace commands.
void cmd_get_registers(int id, const char* line);
void cmd_read_ram(int id, const char* line);
void cmd_mem_words(int id, const char* line);
void cmd_write_ram(int id, const char* line);
void cmd_write_bulk(int id, const char* line);
void cmd_vram_peek(int id, const char* line);
void cmd_watch(int id, const char* line);
void cmd_unwatch(int id, const char* line);
void cmd_rtrace_arm(int id, const char* line);
void cmd_rtrace_ranges(int id, const char* line);
void cmd_rtrace_stats(int id, const char* line);
void cmd_rtrace_dump(int id, const char* line);
void cmd_rtrace_clear(int id, const char* line);
void cmd_mmio_dump(int id, const char* line);
void cmd_mmio_clear(int id, const char* line);
// write_bulk's writer: null on success, else the error text.
const char* debug_bulk_write(const char* line);
// Watch slots and read-trace ranges to their start state, trace buffers
// allocated once (server start); the buffers outlive a server stop.
void debug_memory_init();

// Screenshot commands.
void cmd_screenshot(int id, const char* line);
void cmd_screenshot_file(int id, const char* line);
void cmd_screenshot_hires(int id, const char* line);
void cmd_screenshot_wide_hires(int id, const char* line);
void cmd_wide_shot(int id, const char* line);
void cmd_wide_full(int id, const char* line);
void cmd_dump_buffer(int id, const char* line);
void cmd_host_osd_shot(int id, const char* line);
void cmd_present_shot(int id, const char* line);
void cmd_present_shot_seq(int id, const char* line);
// The widened display as presented, to path: null on success (size through
// the optional outputs), else a fixed error text.
const char* write_wide_png(const char* path, int* width, int* height);

// Widescreen views.
void cmd_ws_tag_stats(int id, const char* line);
void cmd_tarvel_freshfix(int id, const char* line);
void cmd_ws_margin(int id, const char* line);
void cmd_ws_aspect(int id, const char* line);
void cmd_ws_nw(int id, const char* line);
void cmd_ws_hud_mode(int id, const char* line);
void cmd_ws_aspect_cone_site(int id, const char* line);
void cmd_ws_census(int id, const char* line);
void cmd_ws_backdrop_ring(int id, const char* line);
void cmd_ws_ui_groups(int id, const char* line);
void cmd_ws_backdrop_margin(int id, const char* line);
void cmd_ws_backdrop_stretch(int id, const char* line);
void cmd_ws_dbg_stretch(int id, const char* line);
void cmd_ws_far_threshold(int id, const char* line);
void cmd_ws_dome(int id, const char* line);
void cmd_ws_dome_probe(int id, const char* line);
void cmd_gl_ws_ablate(int id, const char* line);

// GPU and GTE views.
void cmd_gpu_opcodes(int id, const char* line);
void cmd_gpu_ring_stats(int id, const char* line);
void cmd_gpu_frame_dump(int id, const char* line);
void cmd_gp1_dump(int id, const char* line);
void cmd_capture_quads(int id, const char* line);
void cmd_get_quads(int id, const char* line);
void cmd_gte_state(int id, const char* line);
void cmd_gte_ring_dump(int id, const char* line);
void cmd_gte_intpl_dump(int id, const char* line);
void cmd_gte_frame_stats(int id, const char* line);
void cmd_gte_latch_dump(int id, const char* line);
void cmd_gpu_state(int id, const char* line);
void cmd_batch_sites(int id, const char* line);
void cmd_pgxp(int id, const char* line);
void cmd_pgxp_tri_ring(int id, const char* line);
void cmd_pgxp_store_ring(int id, const char* line);
void cmd_pgxp_miss_ring(int id, const char* line);
void cmd_pgxp_shadow(int id, const char* line);
void cmd_nclip_stats(int id, const char* line);
void cmd_geom_correction(int id, const char* line);

// Frame trace and the recursion probe.
void cmd_frame_trace(int id, const char* line);
void cmd_synth_recurse(int id, const char* line);

// Render passes, stereo pairs and the XR records.
void cmd_render_pass_stats(int id, const char* line);
void cmd_render_pass_dump(int id, const char* line);
void cmd_render_pass_refuse(int id, const char* line);
void cmd_stereo_stats(int id, const char* line);
void cmd_stereo_dump(int id, const char* line);
void cmd_openxr_stats(int id, const char* line);
void cmd_openxr_views(int id, const char* line);
void cmd_openxr_control(int id, const char* line);
void cmd_openxr_input(int id, const char* line);
void cmd_openxr_hands(int id, const char* line);

// Renderer switches.
void cmd_post_aa(int id, const char* line);
void cmd_fmv_chroma(int id, const char* line);
void cmd_accurate_blending(int id, const char* line);
void cmd_dithering(int id, const char* line);
void cmd_texture_filter(int id, const char* line);
void cmd_gl_wide_fast(int id, const char* line);
void cmd_gl_texwin_batch(int id, const char* line);
void cmd_texture_lod(int id, const char* line);
void cmd_bloom(int id, const char* line);
void cmd_hd_textures(int id, const char* line);
void cmd_hd_uploads(int id, const char* line);
void cmd_post_shader(int id, const char* line);
void cmd_fmv_hd(int id, const char* line);
void cmd_gl_coh_ring(int id, const char* line);
void cmd_gl_fbo_peek(int id, const char* line);
void cmd_gl_vram_diff(int id, const char* line);
void cmd_gl_interp(int id, const char* line);
void cmd_frame_gen(int id, const char* line);
void cmd_render_thread(int id, const char* line);

// Display views.
void cmd_display_aspect(int id, const char* line);
void cmd_scanline(int id, const char* line);
void cmd_display_timing(int id, const char* line);
void cmd_dynres(int id, const char* line);
void cmd_dynres_force(int id, const char* line);
void cmd_dynres_check(int id, const char* line);
void cmd_video_info(int id, const char* line);
void cmd_video_set(int id, const char* line);

// Presented frames: the presented-image ring, the present rings and the
// display ring.
void cmd_present_image_ring_stats(int id, const char* line);
void cmd_present_image_ring_get(int id, const char* line);
void cmd_present_ring(int id, const char* line);
void cmd_gl_present_ring(int id, const char* line);
void cmd_display_ring_stats(int id, const char* line);
void cmd_display_ring_get(int id, const char* line);
void cmd_display_ring_aux(int id, const char* line);

// BIOS, kernel, TTY, GPU transfer history and other subsystems' views.
void cmd_bios_info(int id, const char* line);
void cmd_kernel_bless(int id, const char* line);
void cmd_hle_dump(int id, const char* line);
void cmd_vsync_query_hle(int id, const char* line);
void cmd_data_shards(int id, const char* line);
void cmd_lockstep(int id, const char* line);
void cmd_lockstep_func(int id, const char* line);
void cmd_overlay_diff_on(int id, const char* line);
void cmd_overlay_diff_off(int id, const char* line);
void cmd_overlay_shadow_dump(int id, const char* line);
void cmd_overlay_shadow_detail(int id, const char* line);
void cmd_overlay_fp_dump(int id, const char* line);
void cmd_guest_tty_dump(int id, const char* line);
void cmd_evcb_snapshot(int id, const char* line);
void cmd_evcb_walk_dump(int id, const char* line);
void cmd_evcb_walk_stats(int id, const char* line);
void cmd_a0_history(int id, const char* line);
void cmd_c0_history(int id, const char* line);
void cmd_mod_counters(int id, const char* line);
void cmd_netplay_status(int id, const char* line);
void cmd_mod_cmd(int id, const char* line);
void cmd_xlate(int id, const char* line);
void cmd_game_options(int id, const char* line);
// Event-walk ring: allocated at server start, freed at stop.
void debug_bios_init();
void debug_bios_shutdown();

// CPU, interrupt, timer and execution-ring commands; handlers of the trace
// commands without a recorder (cmd_trace_clear_ok answers ok).
void cmd_irq_state(int id, const char* line);
void cmd_vblank_rate(int id, const char* line);
void cmd_cycles_to_next_event(int id, const char* line);
void cmd_timers_state(int id, const char* line);
void cmd_irq_exc_stats(int id, const char* line);
void cmd_pace_state(int id, const char* line);
void cmd_idle_skip(int id, const char* line);
void cmd_irqctx_ring(int id, const char* line);
void cmd_imask_trace(int id, const char* line);
void cmd_d44_ring(int id, const char* line);
void cmd_sp_ring(int id, const char* line);
void cmd_disp_ring(int id, const char* line);
void cmd_thread_ctx_ring(int id, const char* line);
void cmd_starv_ring(int id, const char* line);
void cmd_event_ring_tail(int id, const char* line);
void cmd_event_ring_dump(int id, const char* line);
void cmd_event_ring_clear(int id, const char* line);
void cmd_gcp_ring(int id, const char* line);
void cmd_restore_trace(int id, const char* line);
void cmd_restore_trace_window(int id, const char* line);
void cmd_thread_trace(int id, const char* line);
void cmd_sreg_trace_dump(int id, const char* line);
void cmd_sreg_trace_find(int id, const char* line);
void cmd_sreg_trace_stats(int id, const char* line);
void cmd_probe_trace(int id, const char* line);
void cmd_trace_clear_ok(int id, const char* line);

// CD-ROM, disc and load-acceleration commands.
void cmd_cdrom_state(int id, const char* line);
void cmd_cdrom_sector_dump(int id, const char* line);
void cmd_cdrom_sector_history(int id, const char* line);
void cmd_cdrom_sector_history_clear(int id, const char* line);
void cmd_cdrom_command_history(int id, const char* line);
void cmd_cdrom_command_history_clear(int id, const char* line);
void cmd_cdrom_trace_dump(int id, const char* line);
void cmd_cdrom_trace_clear(int id, const char* line);
void cmd_cd_overwrite(int id, const char* line);
void cmd_cdrom_timing_dump(int id, const char* line);
void cmd_cdrom_timing(int id, const char* line);
void cmd_cdrom_bursts(int id, const char* line);
void cmd_cdrom_instant_rate(int id, const char* line);
void cmd_disc_select(int id, const char* line);
void cmd_cd_reinsert(int id, const char* line);
void cmd_disc_tray_log(int id, const char* line);
void cmd_cd_read_log(int id, const char* line);
void cmd_turbo_loads(int id, const char* line);
void cmd_load_transitions(int id, const char* line);
void cmd_warm_cd_route(int id, const char* line);
void cmd_resident_status(int id, const char* line);
void cmd_resident_events(int id, const char* line);

// SPU and audio commands (errors under the key "err").
void cmd_spu_status(int id, const char* line);
void cmd_spu_voices(int id, const char* line);
void cmd_spu_ram(int id, const char* line);
void cmd_spu_events(int id, const char* line);
void cmd_spu_events_reset(int id, const char* line);
void cmd_audio_stats(int id, const char* line);
void cmd_audio_wav(int id, const char* line);
void cmd_audio_events(int id, const char* line);
void cmd_turbo_audio_sink(int id, const char* line);

// DMA, MDEC and movie commands.
void cmd_dma_state(int id, const char* line);
void cmd_dma_trace_dump(int id, const char* line);
void cmd_dma_trace_clear(int id, const char* line);
void cmd_dma_cdrom_history(int id, const char* line);
void cmd_dma_hold_stats(int id, const char* line);
void cmd_dma_hold_ring(int id, const char* line);
void cmd_mdec_state(int id, const char* line);
void cmd_mdec_trace(int id, const char* line);
void cmd_mdec_trace_clear(int id, const char* line);
void cmd_fmv_state(int id, const char* line);

// Serial port, pad and memory-card commands.
void cmd_sio_state(int id, const char* line);
void cmd_mc_status(int id, const char* line);
void cmd_card_buffer_dump(int id, const char* line);
void cmd_sio_arm_audit(int id, const char* line);
void cmd_sio_burst_stats(int id, const char* line);
void cmd_sio_trace(int id, const char* line);
void cmd_sio_trace_window(int id, const char* line);
void cmd_sio_irq_dump(int id, const char* line);
void cmd_sio_irq_window(int id, const char* line);
void cmd_card_txn_dump(int id, const char* line);
void cmd_card_handoff(int id, const char* line);
void cmd_card_read_summary(int id, const char* line);
void cmd_card_read_summary_reset(int id, const char* line);
void cmd_card_data_writes(int id, const char* line);
void cmd_card_data_writes_reset(int id, const char* line);
void cmd_sio_pc_trace(int id, const char* line);
void cmd_sio_pc_window(int id, const char* line);
void cmd_chain_trace(int id, const char* line);
void cmd_card_trace_dump(int id, const char* line);
void cmd_card_mgr_trace(int id, const char* line);
// Frame history, capture and dirty-break commands.
void cmd_frame(int id, const char* line);
void cmd_history(int id, const char* line);
void cmd_get_frame(int id, const char* line);
void cmd_frame_range(int id, const char* line);
void cmd_frame_timeseries(int id, const char* line);
void cmd_first_failure(int id, const char* line);
void cmd_read_frame_ram(int id, const char* line);
void cmd_set_snapshot(int id, const char* line);
void cmd_get_snapshots(int id, const char* line);
void cmd_frame_fingerprint(int id, const char* line);
void cmd_record_frame(int id, const char* line);
void cmd_record_frame_dump(int id, const char* line);
void cmd_record_reads_dump(int id, const char* line);
void cmd_capture_mark(int id, const char* line);
void cmd_capture_freeze(int id, const char* line);
void cmd_freeze_check(int id, const char* line);
void cmd_dirty_break_range(int id, const char* line);
void cmd_dirty_break_clear(int id, const char* line);
void cmd_dirty_break_state(int id, const char* line);

// Host timing profiler commands.
void cmd_phase_profile(int id, const char* line);
void cmd_phase_hot(int id, const char* line);
void cmd_host_profile(int id, const char* line);
void cmd_host_span_ring(int id, const char* line);
void cmd_frame_wall_ring(int id, const char* line);
void cmd_host_launch_timings(int id, const char* line);
void cmd_perf(int id, const char* line);
void cmd_latency(int id, const char* line);
void cmd_vk_perf(int id, const char* line);
void cmd_stack_profile(int id, const char* line);
void cmd_gpu_timeline(int id, const char* line);
void cmd_frame_perf(int id, const char* line);

// PC probe, cycle watch and call-boundary probe commands.
void cmd_pc_probe_arm(int id, const char* line);
void cmd_pc_probe_dump(int id, const char* line);
void cmd_pc_probe_clear(int id, const char* line);
void cmd_cyc_watch(int id, const char* line);
void cmd_cyc_watch_dump(int id, const char* line);
void cmd_cyc_watch_clear(int id, const char* line);
void cmd_xprobe(int id, const char* line);
void cmd_xprobe_arm(int id, const char* line);
void cmd_xprobe_watch(int id, const char* line);
// Write-trace range table and trace rings.
void cmd_wtrace_arm(int id, const char* line);
void cmd_wtrace_disarm(int id, const char* line);
void cmd_wtrace_disarm_all(int id, const char* line);
void cmd_wtrace_reset(int id, const char* line);
void cmd_wtrace_ranges(int id, const char* line);
void cmd_wtrace_dump(int id, const char* line);
void cmd_wtrace_stats(int id, const char* line);
void cmd_wtrace_boot_dump(int id, const char* line);
void cmd_wtrace_boot_summary(int id, const char* line);
void cmd_wtrace_boot_stats(int id, const char* line);
void cmd_wtrace_boot_reset(int id, const char* line);
void cmd_wtrace_all_dump(int id, const char* line);
void cmd_wtrace_all_stats(int id, const char* line);
void cmd_wtrace_all_reset(int id, const char* line);
void cmd_wtrace_trans_dump(int id, const char* line);
void cmd_wtrace_trans_stats(int id, const char* line);
void cmd_wtrace_trans_reset(int id, const char* line);
void cmd_call_focus_dump(int id, const char* line);
void cmd_call_focus_stats(int id, const char* line);
void cmd_call_focus_reset(int id, const char* line);
void cmd_wtrace_range(int id, const char* line);

// Dirty-RAM interpreter state, its logs and the instruction watches.
void cmd_dirty_ram_stats(int id, const char* line);
void cmd_dirty_ram_unsupported(int id, const char* line);
void cmd_dirty_block_log(int id, const char* line);
void cmd_dirty_flow_log(int id, const char* line);
void cmd_dirty_insn_log(int id, const char* line);
void cmd_dirty_insn_dump_file(int id, const char* line);
void cmd_dirty_block_dump_file(int id, const char* line);
void cmd_dirty_insn_gate(int id, const char* line);
void cmd_insn_freeze(int id, const char* line);
void cmd_insn_freeze_status(int id, const char* line);
void cmd_insn_freeze_target(int id, const char* line);
void cmd_s3_smear_watch(int id, const char* line);
void cmd_callret_watch(int id, const char* line);
void cmd_insn_freeze_snapshot(int id, const char* line);
void cmd_ra_load_watch(int id, const char* line);

// Function traces, dispatch counters, segment misses and overrides.
void cmd_func_override(int id, const char* line);
void cmd_fntrace_arm(int id, const char* line);
void cmd_fntrace_arm_clear(int id, const char* line);
void cmd_fntrace_armed(int id, const char* line);
void cmd_fntrace_clear(int id, const char* line);
void cmd_fntrace_dump(int id, const char* line);
void cmd_dispatch_stats(int id, const char* line);
void cmd_segment_misses(int id, const char* line);
void cmd_dispatch_check(int id, const char* line);
void cmd_dispatch_tail(int id, const char* line);
void cmd_fn_filter(int id, const char* line);
void cmd_fn_disable(int id, const char* line);
void cmd_fn_clear(int id, const char* line);
void cmd_fn_stats(int id, const char* line);
void cmd_fn_entry_dump(int id, const char* line);
void cmd_fn_entry_tail(int id, const char* line);
void cmd_fn_exit_dump(int id, const char* line);

// Overlay loader switches, reports and the auto-compiler.
void cmd_overlay_dump(int id, const char* line);
void cmd_overlay_loader_status(int id, const char* line);
void cmd_overlay_candidates(int id, const char* line);
void cmd_overlay_static_entries(int id, const char* line);
void cmd_overlay_native_ring(int id, const char* line);
void cmd_overlay_irq_suppress_on(int id, const char* line);
void cmd_overlay_irq_suppress_off(int id, const char* line);
void cmd_overlay_irq_ratelimit(int id, const char* line);
void cmd_overlay_native_event_granularity(int id, const char* line);
void cmd_overlay_native_on(int id, const char* line);
void cmd_overlay_native_off(int id, const char* line);
void cmd_overlay_native_block(int id, const char* line);
void cmd_overlay_cps_probe(int id, const char* line);
void cmd_overlay_capture_dump(int id, const char* line);
void cmd_autocompile_status(int id, const char* line);
void cmd_autocompile_run(int id, const char* line);
void cmd_overlay_rescan(int id, const char* line);
