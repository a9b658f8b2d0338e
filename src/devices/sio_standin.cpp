// Least serial port: nothing is plugged in; registers read 0, writes are
// dropped and it never raises an interrupt.
#include "devices/device_regs.h"

extern "C" {
uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_tick(int) {}
void sio_advance(uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
int32_t sio_get_seq(void) { return 0; }
int sio_card_protocol_active(void) { return 0; }
}
