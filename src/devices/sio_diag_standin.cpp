// Least recording of serial-port traffic: nothing is kept yet, and no card
// transaction record is ever live.
#include "devices/device_regs.h"
#include "devices/sio_diag.h"

void sio_diag_trace_byte(uint8_t, uint8_t, uint8_t, uint8_t) {}
void sio_diag_irq(int, uint32_t, uint32_t) {}
void sio_diag_ack_irq_card(void) {}
void sio_diag_tx_write(uint8_t) {}
void sio_diag_txn_open(void) {}
void sio_diag_txn_log(uint8_t, uint8_t, int32_t, bool) {}
void sio_diag_txn_close(SioCardTxnEnd) {}
bool sio_diag_txn_live(void) { return false; }
void sio_diag_arm_audit(bool, uint16_t) {}

extern "C" void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
