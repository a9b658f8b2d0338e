// Least CD-ROM controller: no drive is attached; registers read 0, writes are
// dropped and it never raises an interrupt.
#include "cdrom/cdrom_regs.h"

extern "C" {
uint8_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_advance(uint32_t) {}
}
