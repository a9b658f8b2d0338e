// State shared by the serial port's files: registers and transfer timing
// (sio.cpp), the controller protocol (pad.cpp), the memory-card protocol and
// the snapshot and diagnostic code. Not for other areas.
#pragma once
#include <cstdint>

#include "devices/sio.h"

// STAT bits.
constexpr uint16_t SIO_STAT_TX_READY = 0x0001;
constexpr uint16_t SIO_STAT_RX_READY = 0x0002;
constexpr uint16_t SIO_STAT_TX_DONE = 0x0004;
constexpr uint16_t SIO_STAT_ACK = 0x0080;
constexpr uint16_t SIO_STAT_IRQ = 0x0200;
// CTRL bits.
constexpr uint16_t SIO_CTRL_TX_ENABLE = 0x0001;
constexpr uint16_t SIO_CTRL_SELECT = 0x0002;
constexpr uint16_t SIO_CTRL_ACK = 0x0010;
constexpr uint16_t SIO_CTRL_RESET = 0x0040;
constexpr uint16_t SIO_CTRL_ACK_IRQ = 0x1000;
constexpr uint16_t SIO_CTRL_PORT = 0x2000;

constexpr int32_t SIO_BYTE_CYCLES = 1088;

enum SioDevice : uint8_t { SIO_ADDR_NONE = 0, SIO_ADDR_PAD = 1, SIO_ADDR_CARD = 2 };

// The paced transfer record.
struct SioTransfer {
    uint8_t in_flight;
    uint8_t in_flight_byte;
    int32_t byte_cycles;
    uint8_t queued;
    uint8_t queued_byte;
    uint8_t in_flight_irq_en;  // CTRL bit 12 when the byte started
    uint8_t queued_irq_en;
    uint8_t ack_pending;
    int32_t ack_cycles;
    uint8_t ack_irq_en;
    int32_t ack_pulse;  // reference ACK models: cycles until the line drops
    uint8_t pulse_mode;
    int32_t ack_visible_reads;  // STAT reads left before bit 7 clears
    uint8_t legacy_pending;
    int32_t legacy_countdown;  // counted in accesses
    uint8_t sel_kind;          // 0 none, 1 0x81, 2 0x01, 3 other
    uint32_t bus_byte_index;
    // Facts about the last completed byte.
    uint8_t completion_kind;  // 1 card, 2 pad
    uint8_t completion_port;
    uint16_t ack_delay_used;
    uint8_t completion_card_state;
    uint32_t completion_seq;
};

// One memory-card slot's protocol record; the working copy is the one the
// card protocol runs on.
struct CardSlotProtocol {
    int32_t state;
    uint8_t command;
    uint16_t sector;
    uint8_t msb, lsb;
    uint8_t buffer[128];
    int32_t index;
    uint8_t checksum;  // read: checksum sent; write: end status
    uint8_t flag;
};

// Registers, routing state and switches of the port.
struct SioCore {
    uint16_t stat, mode, ctrl, baud;
    uint16_t sio1_mode, sio1_ctrl, sio1_baud;
    uint8_t rx;
    uint8_t last_tx;
    SioTransfer xfer;
    uint8_t device;    // SioDevice
    uint8_t txn_port;  // CTRL bit 13 when a selection's first byte was routed
    uint8_t card_slot;
    uint32_t byte_seq;
    CardSlotProtocol card;      // working card state
    CardSlotProtocol slots[2];  // parked per-slot records
    // Reference models.
    uint8_t pad_cmd_model;
    uint8_t mode_model;  // 0 off, 1 immediate, 2 deferred
    uint8_t card_model;
    uint8_t ack_model;  // 0 none, 1 digital, 2 DualShock
    uint8_t ack_gamepad;
    // ACK-model flags, per port.
    uint8_t first_select_zero[2];
    uint8_t first_byte_pending[2];
    uint8_t not_pad_selection[2];
};
extern SioCore g_sio;

// Diagnostic counters of the port and the card protocol.
struct SioCounters {
    uint32_t accesses;
    uint32_t tx_writes, tx_gated, last_ctrl_on_tx;
    uint32_t mc_probes, mc_acks, mc_cmds, mc_reads, mc_reads_done, mc_last_caller;
    uint32_t mc_aborts, mc_abort_state, mc_abort_ctrl, mc_max_state;
    uint64_t queued, dropped, advance_called, advance_with_work;
    uint64_t promoted, promoted_card, pad_in_card_data, irqs;
};
extern SioCounters g_sio_counters;

// A device's answer to the byte just shifted: received byte, STAT bits 0 to 2,
// and bit 7 when it acknowledges.
inline void sio_device_reply(uint8_t byte, bool ack) {
    g_sio.rx = byte;
    g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE;
    if (ack) g_sio.stat |= SIO_STAT_ACK;
}

// One controller port's device and pad state.
struct PadPort {
    uint8_t kind;  // SIO_DEVICE_*
    uint8_t type;  // SIO_PAD_*
    uint8_t analog_on_type;
    int8_t requested;  // -1 none, -2 toggle, else a type
    uint8_t config_capable;
    uint8_t config_mode;
    uint8_t locked;
    uint16_t buttons;  // active low
    uint8_t sticks[4];  // lx, ly, rx, ry
    uint8_t rumble_map[6];
    uint8_t small_motor, large_motor;
    int8_t jog_prev_rotation;
    uint8_t jog_force_high, jog_force_low;
    uint8_t negcon_form[3];
    uint8_t mouse_buttons;
    int16_t mouse_x, mouse_y;
    uint8_t negcon[6];
    uint8_t guncon[6];
    uint8_t mode_button, mode_button_seen;
};

// The controller protocol shared by both ports.
struct PadProtocol {
    uint8_t state;  // 0 address, 1 command, 2 reply
    int32_t pad_port;
    uint8_t cmd;
    uint8_t reply[8];
    uint8_t len, index;
};

struct PadState {
    PadPort ports[2];
    PadPressStats press[2];
    uint8_t connected;  // bit per port
    PadProtocol proto;
    uint8_t swapped;
    uint8_t legacy_cfg;
    uint8_t multitap_analog;
};
extern PadState g_pad;

// Controller side (pad.cpp).
void pad_protocol_restart();
void pad_init_ports();
// Mode-button model: the selection of the port ends.
void pad_mode_button_selection_end(int port);
// ACK-delay inputs: the pad behind the transaction port.
bool pad_port_is_digital(int txn_port);
bool pad_port_config_capable(int txn_port);
void pad_stop_addressing();

// Memory-card side: one byte addressed to a card, run on g_sio.card.
void mc_process_byte(uint8_t byte);
