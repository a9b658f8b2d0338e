// Recording hooks of the serial port: byte trace, interrupt ring, card
// transaction records, card handoff ring and the ACK arming audit. The port
// calls them as it works; their readers are the debug server and the
// verification tools.
#pragma once
#include <cstdint>

enum SioCardTxnEnd : uint8_t {
    SIO_TXN_OPEN = 0,
    SIO_TXN_SUCCESS = 1,
    SIO_TXN_ABORT_RESELECT = 2,
    SIO_TXN_ABORT_RESET = 3,
    SIO_TXN_ABORT_SLOT = 4,
    SIO_TXN_ABORT_BAD_CMD = 5,
    SIO_TXN_ABORT_OTHER = 6,
};

// One routed byte (called before the byte sequence advances).
void sio_diag_trace_byte(uint8_t tx, uint8_t card_state_before, uint8_t device_before, uint8_t counted_abort);
// One interrupt 7 raised; source 0 paced ACK, 1 legacy countdown.
void sio_diag_irq(int source, uint32_t i_stat_before, uint32_t i_stat_after);
// The paced walk raised the ACK interrupt (card-ACK handoff record when armed).
void sio_diag_ack_irq_card(void);
// A TX write (handoff "tx" records and arming).
void sio_diag_tx_write(uint8_t byte);
// Card transaction records.
void sio_diag_txn_open(void);
void sio_diag_txn_log(uint8_t tx, uint8_t rx, int32_t state_before, bool acked);
void sio_diag_txn_close(SioCardTxnEnd reason);
bool sio_diag_txn_live(void);
// Synchronous-receive ACK arming audit.
void sio_diag_arm_audit(bool scheduled, uint16_t stat_before);
