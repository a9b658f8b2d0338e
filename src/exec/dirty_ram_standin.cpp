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

// The interpreter does not run yet: no latch is ever set by it.
extern "C" {
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
int g_dirty_ram_interp_active = 0;
uint32_t g_async_rfe_resume_pc = 0;
int dirty_ram_interp_is_active(void) { return g_dirty_ram_interp_active; }
void dirty_ram_checkpoint_enter(uint32_t, int, uint32_t, uint32_t) {}
void dirty_ram_checkpoint_leave(void) {}
}
