// The debug server's side of the hooks the lower levels report through. The
// thread, restore, serial, MMIO and compiled-module probes keep their
// defaults: the debug server records none of them.
#include "app/ports.h"
#include "debug/debug_server.h"

// Filled when installed, not at static initialisation: the test programs
// install from a static initialiser of their own.
void install_debug_ports() {
    static DebugHooks h;
    h = *debug_hooks_defaults();
    h.poll = debug_server_poll;
    h.trace_ram_read_watch = frame_history_ram_read_watch;
    h.device_trace_note = device_trace_note;
    h.parity_trace_note_write = parity_trace_note_write;
    h.parity_trace_record_dispatch = parity_trace_record_dispatch;
    h.parity_trace_record = parity_trace_record;
    h.unknown_dispatch_record = psx_unknown_dispatch_record;
    h.dirty_break_maybe_pause = debug_server_dirty_break_maybe_pause;
    h.get_status = debug_server_get_status;
    h.tcp_stall_ms = debug_server_get_tcp_stall_ms;
    h.tcp_clients_dropped = debug_server_get_tcp_clients_dropped;
    h.unknown_seq_get = crash_trace_unknown_seq_get;
    h.unknown_get = crash_trace_unknown_get;
    h.ce_profile_json = ce_profile_json;
    h.freeze_dump_wtrace_all_json = debug_server_freeze_dump_wtrace_all_json;
    h.freeze_dump_wtrace_json = debug_server_freeze_dump_wtrace_json;
    h.freeze_dump_frame_history_json = debug_server_freeze_dump_frame_history_json;
    h.freeze_dump_sio_pc_json = debug_server_freeze_dump_sio_pc_json;
    h.freeze_dump_thread_trace_json = debug_server_freeze_dump_thread_trace_json;
    h.freeze_dump_restore_trace_json = debug_server_freeze_dump_restore_trace_json;
    h.freeze_dump_fn_entry_json = debug_server_freeze_dump_fn_entry_json;
    h.freeze_dump_dirty_block_json = debug_server_freeze_dump_dirty_block_json;
    h.record_frame = debug_server_record_frame;
    h.note_savestate_loaded = debug_server_note_savestate_loaded;
    h.get_input_override = debug_server_get_input_override;
    h.get_input_override_port2 = debug_server_get_input_override_port2;
    h.input_override_active = debug_server_input_override_active;
    h.request = debug_server_request;
    debug_hooks_set(&h);
}
