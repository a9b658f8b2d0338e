// Least dirty-RAM interpreter services: keeps the registered text image so
// the bus can compare stores against it.
#include "exec/exec_services.h"

extern "C" {
PsxTextImage g_dirty_ram_text_image = {nullptr, 0, 0};

void dirty_ram_register_text_image(const uint8_t* data, uint32_t start, uint32_t end) {
    if (!data || end <= start) {
        g_dirty_ram_text_image = {nullptr, 0, 0};
        return;
    }
    g_dirty_ram_text_image = {data, start, end};
}

void dirty_ram_irq_ambient_resync_after_restore(void) {}
}

// Until the code-page guard and the interpreter exist nothing in RAM is known
// clean, and the dispatcher declines every target (CPU unchanged).
extern "C" {
int dirty_ram_text_native_ok(uint32_t) { return 0; }
int dirty_ram_dispatch(CPUState*, uint32_t, uint32_t) { return 0; }
// The interpreter does not run yet: no latch is ever set by it.
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
int g_dirty_ram_interp_active = 0;
uint32_t g_async_rfe_resume_pc = 0;
int dirty_ram_interp_is_active(void) { return g_dirty_ram_interp_active; }
void dirty_ram_checkpoint_enter(uint32_t, int, uint32_t, uint32_t) {}
void dirty_ram_checkpoint_leave(void) {}
}

// Counters of the dispatcher that the interpreter also keeps.
extern "C" {
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_slice_irq_taken = 0;
}
