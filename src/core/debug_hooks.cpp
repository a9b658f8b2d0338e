// The guest context the machine keeps for the debug server, and the table
// through which it reports to it. The defaults answer as a program without
// a debug server: nothing recorded, nothing served, empty rings.
#include "core/debug_hooks.h"
#include "core/frame_counter.h"

#include "core/diag.h"    // guest_cycle_profile_install
#include "core/exec_services.h"
#include "core/memory.h"  // psx_store_watch_refresh

namespace {

void no_poll(void) {}
void no_ram_read_watch(uint32_t, uint32_t) {}
void no_mmio(uint32_t, uint32_t, int) {}
void no_thread_event(int, const CPUState*, uint32_t, uint32_t, uint32_t) {}
void no_restore_event(int, uint32_t, uint32_t) {}
void no_probe(void) {}
void no_device_note(uint32_t, uint32_t) {}
void no_parity_write(uint32_t, int, uint32_t) {}
void no_parity_dispatch(CPUState*, uint32_t, ParityReadFn) {}
void no_parity_record(int, uint32_t, uint32_t, uint32_t, uint32_t, PsxParityReadFn, CPUState*) {}
void no_unknown_dispatch(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
int no_dirty_break(uint32_t, CPUState*) { return 0; }

void not_listening(int* listening, int* port, int* last_error) {
    if (listening) *listening = 0;
    if (port) *port = 0;
    if (last_error) *last_error = 0;
}
uint64_t zero_count(void) { return 0; }
UnknownDispatchEntry no_unknown_entry(uint64_t) { return UnknownDispatchEntry{}; }
int no_profile(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = '\0';
    return 0;
}
// An empty ring keeps the freeze dump's JSON whole.
void empty_ring_json(FILE* f, uint32_t) {
    if (f) fputs("[]", f);
}

void count_frame(int) { psx_frame_count_advance(); }
void no_savestate_note(void) {}
int no_override(void) { return -1; }
bool no_override_active(void) { return false; }
void no_request(int) {}

constexpr DebugHooks kDefaultHooks = {
    no_poll,
    no_ram_read_watch,
    no_mmio,
    no_mmio,
    no_mmio,
    no_thread_event,
    no_restore_event,
    no_probe,
    no_probe,
    no_device_note,
    no_parity_write,
    no_parity_dispatch,
    no_parity_record,
    no_unknown_dispatch,
    no_dirty_break,
    not_listening,
    zero_count,
    zero_count,
    zero_count,
    no_unknown_entry,
    no_profile,
    empty_ring_json,
    empty_ring_json,
    empty_ring_json,
    empty_ring_json,
    empty_ring_json,
    empty_ring_json,
    empty_ring_json,
    empty_ring_json,
    count_frame,
    no_savestate_note,
    no_override,
    no_override,
    no_override_active,
    no_request,
};

}  // namespace

extern "C" {

CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_psx_last_fn_entry = 0;
void psx_last_fn_entry_set(uint32_t addr) { g_psx_last_fn_entry = addr; }

void psx_call_context_reset(void) {
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
}
int g_ram_read_watch_active = 0;
int g_parity_trace_armed = 0;
int g_debug_mmio_trace = 0;

constinit const DebugHooks* g_debug_hooks = &kDefaultHooks;

const DebugHooks* debug_hooks_defaults(void) { return &kDefaultHooks; }
void debug_hooks_set(const DebugHooks* hooks) { g_debug_hooks = hooks ? hooks : &kDefaultHooks; }

void debug_server_set_cpu(CPUState* cpu) {
    debug_cpu_ptr = cpu;
    guest_cycle_profile_install();
}

uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }

void ram_read_watch_set_active(int on) { g_ram_read_watch_active = on != 0 ? 1 : 0; }

int parity_trace_is_armed(void) { return g_parity_trace_armed; }
void parity_trace_set_armed(int on) {
    g_parity_trace_armed = on != 0 ? 1 : 0;
    fntrace_gate_set(FNTRACE_GATE_PARITY, g_parity_trace_armed);
    psx_store_watch_refresh();
}

uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint64_t) { return 0; }

// Entries of the compiled-code interface: compiled modules and the BIOS
// module reach the debug server by these names.
void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t value) {
    g_debug_hooks->trace_ram_read_watch(phys, value);
}
void debug_server_log_probe(void) { g_debug_hooks->log_probe(); }
void debug_server_trace_dispatch(void) { g_debug_hooks->trace_dispatch(); }
}
