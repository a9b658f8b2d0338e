// Operations other subsystems call into the debug server. Most are hooks
// kept for linkage with the compiled module and overlays; they do nothing in
// this program. What the machine reports goes through core/debug_hooks.h.
#include "debug/debug_server.h"
#include "core/debug_hooks.h"
#include "exec/abi/psx_abi.h"

#include <stdlib.h>
#include "base/env_switches.h"

namespace {
int s_fmv_quiet = 0;
int s_fmv_quiet_enabled = -1;  // read from the environment at the first set
}

extern "C" {
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

void debug_server_log_call_entry_fn(uint32_t addr) { psx_last_fn_entry_set(addr); }
void debug_server_set_fmv_quiet(int on) {
    if (s_fmv_quiet_enabled < 0) {
        s_fmv_quiet_enabled = base_env_on("PSX_DEBUG_FMV_QUIET", true) ? 1 : 0;
    }
    s_fmv_quiet = on != 0 && s_fmv_quiet_enabled ? 1 : 0;
}
int debug_server_fmv_quiet(void) { return s_fmv_quiet; }

uint64_t debug_server_get_tcp_drops(void) { return 0; }
int debug_server_is_connected(void) { return 0; }

void debug_server_wait_if_paused(int) {}
void debug_server_cyc_observe(void) {}
void debug_server_log_call_entry_cpu(void) {}
void debug_server_trace_write_check(void) {}
void debug_server_check_watchpoints(void) {}
}
