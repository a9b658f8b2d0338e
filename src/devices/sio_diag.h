// Recording hooks of the serial port: byte trace, interrupt ring, card
// transaction records, card handoff ring and the ACK arming audit. The port
// calls them as it works; their readers are the debug server and the
// verification tools.
#pragma once
#include <cstdint>

#include "core/sio_freeze_diag.h"  // sio_get_freeze_diag, sio_get_mc_max_state, sio_get_tx_writes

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
// Clears every ring, record and audit (tests and a fresh session).
void sio_diag_reset(void);

// One routed byte.
struct SioTraceEntry {
    uint32_t seq;
    uint8_t tx, rx;
    uint8_t card_state_before, card_state_after;
    uint8_t device_before, device_after;
    uint16_t ctrl;
    uint32_t func;
    uint8_t abort;
    uint8_t legacy_countdown;  // at most 255
    uint8_t in_exception;
    uint8_t guest_byte;
    uint32_t sr;
    uint8_t slot_state[2];
};

// One interrupt 7 raised.
struct SioIrqEntry {
    uint32_t number;
    uint32_t byte_seq;
    uint32_t i_stat_before, i_stat_after;
    uint32_t card_state;
    uint32_t device;
    uint32_t ctrl;
    uint32_t func;
    uint32_t guest_byte;
    uint8_t source;  // completion kind: 1 card, 2 pad
    uint8_t slot;
    uint8_t delay;
};

// Kinds: 1 "probe_abort", 2 "b7_set", 3 "b7_clear", 4 "tx", 5 "card_ack".
struct CardHandoffRecord {
    uint8_t kind;
    uint8_t byte;
    uint16_t mask;
    uint32_t store_pc;
    uint32_t func;
    uint32_t ctrl;
    uint32_t stat;
    uint32_t card_state;
    uint64_t cycle;
};

// End reasons print as "open", "success", "abort_reselect", "abort_reset",
// "abort_slot", "abort_bad_cmd", "abort_other".
struct CardTxnRecord {
    uint32_t txn_seq;
    uint32_t start_byte_seq, end_byte_seq;
    uint32_t start_func, end_func;
    uint8_t slot;
    uint8_t cmd;
    uint16_t sector;  // 0xFFFF until known
    uint16_t acks;
    uint8_t terminal_state;
    uint8_t end_reason;  // SioCardTxnEnd
    uint16_t bytes;
    uint8_t tx[256], rx[256];
};

struct CardArmAudit {
    uint32_t total, armed, no_ack, no_ack_irq_enable;
    uint16_t last_ctrl, last_stat_before, last_stat_after;
    uint32_t countdown_after;
};

extern "C" {
uint32_t sio_get_trace(const SioTraceEntry** ring, uint32_t* index);
uint32_t sio_get_irq_ring(const SioIrqEntry** ring, uint32_t* index);
const CardHandoffRecord* sio_get_card_handoff(uint32_t* index, uint32_t* count);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
uint32_t sio_get_card_txns(const CardTxnRecord** ring, uint32_t* index, int* live);
const CardTxnRecord* sio_get_card_txn_live(void);
// Three groups (card, pad, other) of seven values: total, armed, no ACK, no
// ACK interrupt enable, last CTRL, STAT before, STAT after.
void sio_get_card_arm_audit(uint32_t out[21]);
uint32_t sio_get_card_arm_countdown_after(void);
uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
uint32_t sio_get_tx_gated(void);
uint32_t sio_get_last_ctrl_on_tx(void);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
void sio_get_pace_state(uint64_t out[16]);
void sio_get_burst_stats(uint64_t out[10]);
// 1 when either the reference transfer or the reference card is live.
int sio_source_fsm_live(int* transfer_live, int* card_live);
}
