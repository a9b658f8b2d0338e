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
