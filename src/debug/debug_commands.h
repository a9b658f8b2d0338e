// Command handlers of the debug server, by family.
#pragma once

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
// Event-walk ring: allocated at server start, freed at stop.
void debug_bios_init();
void debug_bios_shutdown();
