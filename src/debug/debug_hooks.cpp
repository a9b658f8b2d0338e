// Operations other subsystems call into the debug server. Most are hooks
// kept for linkage with the compiled module, overlays and the machine core;
// they do nothing in this program.
#include "core/diag.h"
#include "debug/debug_server.h"
#include "core/debug_hooks.h"
#include "exec/abi/psx_abi.h"

#include <stdlib.h>

namespace {
int s_fmv_quiet = 0;
int s_fmv_quiet_enabled = -1;  // read from the environment at the first set
}

extern "C" {
CPUState* debug_cpu_ptr = nullptr;
// Guest context kept by the dispatcher and the store paths.
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_psx_last_fn_entry = 0;

void debug_server_set_cpu(CPUState* cpu) {
    debug_cpu_ptr = cpu;
    guest_cycle_profile_install();
}

uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

void debug_server_log_call_entry_fn(uint32_t addr) { g_psx_last_fn_entry = addr; }
void debug_server_set_fmv_quiet(int on) {
    if (s_fmv_quiet_enabled < 0) {
        const char* v = getenv("PSX_DEBUG_FMV_QUIET");
        s_fmv_quiet_enabled = v && v[0] == '0' ? 0 : 1;
    }
    s_fmv_quiet = on != 0 && s_fmv_quiet_enabled ? 1 : 0;
}
int debug_server_fmv_quiet(void) { return s_fmv_quiet; }

uint64_t debug_server_get_tcp_drops(void) { return 0; }
int debug_server_is_connected(void) { return 0; }

void debug_server_log_probe(void) {}
void debug_server_trace_dispatch(void) {}
void debug_server_log_restore_event(int, uint32_t, uint32_t) {}
void debug_server_log_thread_event(int, const CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_wait_if_paused(int) {}
void debug_server_cyc_observe(void) {}
void debug_server_log_call_entry_cpu(void) {}
void debug_server_trace_write_check(void) {}
void debug_server_check_watchpoints(void) {}
}
