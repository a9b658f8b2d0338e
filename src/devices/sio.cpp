// Serial port 0 registers, the cycle-paced byte link and the routing of each
// shifted byte to the pad or memory-card protocol.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diag.h"
#include "core/interrupts.h"
#include "core/debug_hooks.h"
#include "devices/sio_diag.h"
#include "devices/sio_internal.h"
#include "base/env_switches.h"

SioCore g_sio;
SioCounters g_sio_counters;

extern "C" {
int32_t g_sio_timing_active = 0;
}

namespace {

constexpr uint32_t kSioBase = 0x1F801040u;
constexpr uint32_t kDebugPollEvery = 1024;
constexpr uint32_t kEvKind = 10, kEvDevice = 28;
constexpr int32_t kAckDefault = 170, kAckPadModel = 64, kAckCardModel = 256, kAckSyncRx = 1258;
constexpr int32_t kAckPulse = 32;

// Starvation ring reason codes.
enum : uint32_t {
    kStarveTx = 1,
    kStarveDataRead = 2,
    kStarveStatRead = 3,
    kStarveCtrl = 4,
    kStarveMode = 5,
    kStarveBaud = 6,
    kStarveByteStart = 7,
    kStarveByteQueued = 8,
    kStarveByteDropped = 9,
    kStarveByteDone = 10,
    kStarveAck = 11,
    kStarveSelect = 12,
    kStarveDeselect = 13,
    kStarveReset = 14,
};

// Synchronous receive, read once per process at the first TX write.
int s_sync_rx_cached = -1;
uint16_t s_last_stat_read;

bool env_is(const char* v, const char* name) { return v && std::strcmp(v, name) == 0; }
bool env_empty(const char* v) { return !v || !*v; }

[[noreturn]] void model_abort(const char* fmt, const char* value) {
    std::fprintf(stderr, fmt, value);
    std::fflush(stderr);
    std::abort();
}

bool sync_rx_env() {
    return base_env_on("PSX_SIO_PAD_SYNC_RX");
}

bool sync_rx() {
    if (s_sync_rx_cached < 0) s_sync_rx_cached = sync_rx_env() ? 1 : 0;
    return s_sync_rx_cached != 0;
}

void select_models() {
    SioCore& s = g_sio;
    const char* v = base_env("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
    if (env_is(v, "pin-f")) s.pad_cmd_model = 1;
    else if (env_empty(v)) s.pad_cmd_model = 0;
    else model_abort("Unsupported pad command model: %s\n", v);

    v = base_env("PSX_INPUT_ROUTE_MODE_MODEL");
    s.mode_model = env_is(v, "nymashock-1.29.0") ? 1 : env_is(v, "octoshock-2.4.2") ? 2 : 0;

    v = base_env("PSX_INPUT_ROUTE_CARD_MODEL");
    if (env_is(v, "nymashock-1.29.0") || env_is(v, "nymashock-1.32.1") || env_is(v, "nymashock-2.8"))
        s.card_model = 1;
    else if (env_empty(v)) s.card_model = 0;
    else model_abort("Unsupported input route card model: %s\n", v);

    v = base_env("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
    s.ack_gamepad = 0;
    if (env_is(v, "octoshock-2.2.2-digital")) {
        s.ack_model = 1;
    } else if (env_is(v, "nymashock-1.29.0-dualshock") || env_is(v, "nymashock-1.32.1-dualshock")) {
        s.ack_model = 2;
    } else if (env_is(v, "nymashock-2.8-gamepad")) {
        s.ack_model = 2;
        s.ack_gamepad = 1;
    } else if (env_empty(v)) {
        s.ack_model = 0;
    } else {
        model_abort("Unsupported input route pad ACK model: %s\n", v);
    }

    if (sync_rx_env() && s.ack_model) {
        std::fputs("Source pad ACK timing requires cycle-paced RX\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
}

inline bool card_data_phase() { return g_sio.card.state >= 10 && g_sio.card.state <= 12; }

bool transfer_idle() {
    const SioTransfer& x = g_sio.xfer;
    return !x.in_flight && !x.queued && !x.ack_pending && x.ack_pulse <= 0;
}

// Clears what the synchronous path and a reset call the whole transfer
// record; the legacy countdown and the visibility reads are kept apart.
void clear_transfer_record() {
    SioTransfer& x = g_sio.xfer;
    const uint8_t lp = x.legacy_pending;
    const int32_t lc = x.legacy_countdown, vr = x.ack_visible_reads;
    x = SioTransfer{};
    x.legacy_pending = lp;
    x.legacy_countdown = lc;
    x.ack_visible_reads = vr;
}

void count_card_abort() {
    SioCounters& c = g_sio_counters;
    ++c.mc_aborts;
    c.mc_abort_state = uint32_t(g_sio.card.state);
    c.mc_abort_ctrl = g_sio.ctrl;
}

void raise_irq7(uint32_t source) {
    const uint32_t before = i_stat;
    g_sio.stat |= SIO_STAT_IRQ;
    psx_irq_raise(7, source);
    event_ring_record_aux(kEvKind, kEvDevice, source);
    sio_diag_irq(int(source), before, i_stat);
    ++g_sio_counters.irqs;
}

// ---- byte routing ----

void not_answered() {
    g_sio.rx = 0xFF;
    g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
    g_sio.card.state = 0;
}

void card_to_protocol(uint8_t byte) {
    const int32_t before = g_sio.card.state;
    const uint32_t acks = g_sio_counters.mc_acks;
    mc_process_byte(byte);
    if (g_sio_counters.mc_max_state < uint32_t(g_sio.card.state)) g_sio_counters.mc_max_state = uint32_t(g_sio.card.state);
    if (sio_diag_txn_live()) sio_diag_txn_log(byte, g_sio.rx, before, g_sio_counters.mc_acks != acks);
}

// 0x81 on a selection: a new card transaction on the transaction port.
// Returns 1 when a half-done transaction was thrown away.
uint8_t open_card(uint8_t byte) {
    SioCore& s = g_sio;
    uint8_t aborted = 0;
    if (s.card.state != 0) {
        count_card_abort();
        aborted = 1;
        if (sio_diag_txn_live()) sio_diag_txn_close(SIO_TXN_ABORT_RESELECT);
        s.card.state = 0;
    }
    s.device = SIO_ADDR_CARD;
    s.card_slot = s.txn_port;
    ++g_sio_counters.mc_probes;
    g_sio_counters.mc_last_caller = g_debug_current_func_addr;
    if (!sio_diag_txn_live()) sio_diag_txn_open();
    card_to_protocol(byte);
    return aborted;
}

void pad_address(uint8_t byte) {
    SioCore& s = g_sio;
    if (s.card.state != 0) {
        s.slots[s.card_slot & 1] = s.card;
        s.card.state = 0;
    }
    s.device = SIO_ADDR_PAD;
    pad_process_byte(byte);
}

uint8_t route_unaddressed(uint8_t byte, bool veto) {
    SioCore& s = g_sio;
    s.txn_port = (s.ctrl & SIO_CTRL_PORT) ? 1 : 0;
    if (byte == 0x01 && !veto) {
        pad_address(byte);
        return 0;
    }
    s.card = s.slots[s.txn_port];
    if (byte == 0x81) return open_card(byte);
    if (s.card.state != 0) {
        if (s.txn_port == s.card_slot) {
            s.device = SIO_ADDR_CARD;
            if (!sio_diag_txn_live()) sio_diag_txn_open();
            card_to_protocol(byte);
            return 0;
        }
        if (sio_diag_txn_live()) sio_diag_txn_close(SIO_TXN_ABORT_SLOT);
        s.card.state = 0;
    }
    not_answered();
    return 0;
}

void sio_process_byte(uint8_t byte) {
    SioCore& s = g_sio;
    bool veto = false;
    if (s.ack_model) {
        const int p = (s.ctrl & SIO_CTRL_PORT) ? 1 : 0;
        if (s.first_byte_pending[p]) {
            s.first_byte_pending[p] = 0;
            s.not_pad_selection[p] = byte != 0x01;
        }
        veto = s.not_pad_selection[p] != 0;
    }
    const uint8_t card_before = uint8_t(s.card.state);
    const uint8_t dev_before = s.device;
    uint8_t aborted = 0;
    switch (s.device) {
    case SIO_ADDR_NONE: aborted = route_unaddressed(byte, veto); break;
    case SIO_ADDR_PAD: pad_process_byte(byte); break;
    default:
        if (s.card.state != 0) {
            card_to_protocol(byte);
        } else if (byte == 0x81) {
            s.txn_port = (s.ctrl & SIO_CTRL_PORT) ? 1 : 0;
            s.card = s.slots[s.txn_port];
            aborted = open_card(byte);
        } else {
            s.device = SIO_ADDR_NONE;
            s.txn_port = (s.ctrl & SIO_CTRL_PORT) ? 1 : 0;
            if (byte == 0x01 && !veto) pad_address(byte);
            else not_answered();
        }
        break;
    }
    sio_diag_trace_byte(byte, card_before, dev_before, aborted);
    ++s.byte_seq;
}

// ---- paced timing ----

void start_byte(uint8_t byte, uint8_t irq_en) {
    SioTransfer& x = g_sio.xfer;
    x.in_flight = 1;
    x.in_flight_byte = byte;
    x.byte_cycles = SIO_BYTE_CYCLES;
    x.in_flight_irq_en = irq_en;
}

void byte_completion() {
    SioCore& s = g_sio;
    SioTransfer& x = s.xfer;
    const uint8_t byte = x.in_flight_byte;
    if (byte == 0x01 && card_data_phase()) ++g_sio_counters.pad_in_card_data;
    const uint16_t tx_ready_before = s.stat & SIO_STAT_TX_READY;
    sio_process_byte(byte);
    x.in_flight = 0;
    x.completion_kind = s.device == SIO_ADDR_CARD ? 1 : 2;
    x.completion_port = s.txn_port;

    int32_t delay = kAckDefault;
    uint8_t pulse = 0;
    if (s.ack_model && s.device == SIO_ADDR_PAD &&
        (s.ack_model == 1 ? pad_port_is_digital(s.txn_port)
                          : (s.ack_gamepad || pad_port_config_capable(s.txn_port)))) {
        delay = kAckPadModel;
        pulse = 1;
    } else if (s.device == SIO_ADDR_CARD && s.card_model) {
        delay = kAckCardModel;
        pulse = 1;
    }
    x.ack_delay_used = uint16_t(delay);
    x.completion_card_state = uint8_t(s.card.state);
    x.completion_seq = s.byte_seq;

    if (s.stat & SIO_STAT_ACK) {
        x.ack_pending = 1;
        x.ack_cycles = delay;
        x.pulse_mode = pulse;
        x.ack_irq_en = x.in_flight_irq_en;
    }
    x.in_flight_irq_en = 0;
    starvation_ring_record(kStarveByteDone, byte, s.rx);

    if (x.queued) {
        start_byte(x.queued_byte, x.queued_irq_en);
        x.queued = 0;
        x.queued_irq_en = 0;
        // TX ready keeps the value it had before the answer: the shifter is
        // busy again.
        s.stat = uint16_t((s.stat & ~(SIO_STAT_ACK | SIO_STAT_TX_READY)) | tx_ready_before | SIO_STAT_RX_READY |
                          SIO_STAT_TX_DONE);
        ++x.bus_byte_index;
        ++g_sio_counters.promoted;
        if (s.device == SIO_ADDR_CARD || sio_card_protocol_active()) ++g_sio_counters.promoted_card;
    } else {
        s.stat = uint16_t((s.stat & ~SIO_STAT_ACK) | SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE);
        if (!x.ack_pending && x.ack_pulse <= 0) g_sio_timing_active = 0;
    }
}

void ack_event() {
    SioCore& s = g_sio;
    SioTransfer& x = s.xfer;
    x.ack_pending = 0;
    s.stat |= SIO_STAT_ACK;
    if (x.pulse_mode) x.ack_pulse = kAckPulse;
    else x.ack_visible_reads = 2;
    starvation_ring_record(kStarveAck, x.ack_irq_en, s.ctrl);
    const bool want = x.ack_irq_en || (s.ctrl & SIO_CTRL_ACK_IRQ);
    if (want && !(s.stat & SIO_STAT_IRQ)) {
        raise_irq7(0);
        if (x.completion_kind == 1 || s.device == SIO_ADDR_CARD) sio_diag_ack_irq_card();
    }
    x.ack_irq_en = 0;
    if (want && transfer_idle()) g_sio_timing_active = 0;
}

void pace_walk(int64_t span) {
    SioTransfer& x = g_sio.xfer;
    enum Ev { kNone, kByte, kAck, kPulse };
    int64_t left = span;
    for (;;) {
        const bool byte_due = x.in_flight && x.byte_cycles < 1;
        const bool ack_due = x.ack_pending && x.ack_cycles < 1;
        if (left <= 0 && !byte_due && !ack_due) break;
        Ev ev = kNone;
        int64_t step = left;
        if (byte_due) {
            ev = kByte;
            step = 0;
        } else if (ack_due) {
            ev = kAck;
            step = 0;
        } else {
            if (x.in_flight && x.byte_cycles <= left) {
                ev = kByte;
                step = x.byte_cycles;
            }
            if (x.ack_pending && (x.ack_cycles < step || (x.ack_cycles == step && ev != kByte))) {
                ev = kAck;
                step = x.ack_cycles;
            }
            if (x.ack_pulse > 0 && (x.ack_pulse < step || (x.ack_pulse == step && ev == kNone))) {
                ev = kPulse;
                step = x.ack_pulse;
            }
        }
        if (step > 0) {
            if (x.in_flight) x.byte_cycles -= int32_t(step);
            if (x.ack_pending) x.ack_cycles -= int32_t(step);
            if (x.ack_pulse > 0) {
                x.ack_pulse -= int32_t(step);
                if (x.ack_pulse <= 0) {
                    x.ack_pulse = 0;
                    g_sio.stat &= uint16_t(~SIO_STAT_ACK);
                }
            }
            left -= step;
        }
        if (ev == kNone) break;
        if (ev == kPulse) g_sio.stat &= uint16_t(~SIO_STAT_ACK);
        else if (ev == kAck) ack_event();
        else byte_completion();
    }
    if ((g_sio.ack_model || g_sio.card_model) && transfer_idle()) g_sio_timing_active = 0;
}

void legacy_tick_step() {
    SioTransfer& x = g_sio.xfer;
    if (!x.legacy_pending || x.legacy_countdown <= 0) return;
    if (--x.legacy_countdown != 0) return;
    x.legacy_pending = 0;
    x.ack_visible_reads = 2;
    g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK;
    if (!(g_sio.stat & SIO_STAT_IRQ)) raise_irq7(1);
}

// ---- registers ----

void tx_write(uint8_t byte) {
    SioCore& s = g_sio;
    SioTransfer& x = s.xfer;
    SioCounters& c = g_sio_counters;
    s.last_tx = byte;
    c.last_ctrl_on_tx = s.ctrl;
    ++c.tx_writes;
    starvation_ring_record(kStarveTx, byte, s.ctrl);
    sio_diag_tx_write(byte);
    if (!(s.ctrl & SIO_CTRL_TX_ENABLE)) {
        ++c.tx_gated;
        return;
    }
    if (sync_rx() && s.device != SIO_ADDR_CARD &&
        (byte == 0x01 || s.device == SIO_ADDR_PAD || x.sel_kind == 2)) {
        const uint16_t stat_before = s.stat;
        clear_transfer_record();
        x.sel_kind = 2;
        ++x.bus_byte_index;
        g_sio_timing_active = 0;
        sio_process_byte(byte);
        bool scheduled = false;
        if ((s.stat & SIO_STAT_ACK) && (s.ctrl & SIO_CTRL_ACK_IRQ)) {
            s.stat &= uint16_t(~(SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK));
            x.ack_pending = 1;
            x.ack_cycles = kAckSyncRx;
            x.ack_irq_en = 1;
            g_sio_timing_active = 1;
            x.completion_kind = 2;
            x.completion_port = s.txn_port;
            x.ack_delay_used = uint16_t(kAckDefault);
            x.completion_card_state = uint8_t(s.card.state);
            x.completion_seq = s.byte_seq;
            scheduled = true;
        } else {
            s.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
        }
        sio_diag_arm_audit(scheduled, stat_before);
        return;
    }
    if (x.bus_byte_index == 0) x.sel_kind = byte == 0x81 ? 1 : byte == 0x01 ? 2 : 3;
    ++x.bus_byte_index;
    const uint8_t irq_en = (s.ctrl & SIO_CTRL_ACK_IRQ) ? 1 : 0;
    if (!x.in_flight) {
        start_byte(byte, irq_en);
        s.stat &= uint16_t(~(SIO_STAT_TX_READY | SIO_STAT_TX_DONE));
        g_sio_timing_active = 1;
        starvation_ring_record(kStarveByteStart, byte, 0);
    } else if (!x.queued) {
        x.queued = 1;
        x.queued_byte = byte;
        x.queued_irq_en = irq_en;
        s.stat &= uint16_t(~SIO_STAT_TX_DONE);
        ++c.queued;
        starvation_ring_record(kStarveByteQueued, byte, 0);
    } else {
        ++c.dropped;
        starvation_ring_record(kStarveByteDropped, byte, 0);
    }
}

void clear_card_slot_progress(CardSlotProtocol& r) {
    r.state = 0;
    r.command = 0;
    r.sector = 0;
    r.msb = r.lsb = 0;
    r.index = 0;
    r.checksum = 0;
}

void deselect() {
    SioCore& s = g_sio;
    SioTransfer& x = s.xfer;
    if (s.device == SIO_ADDR_CARD) {
        if (s.card.state != 0 && sio_diag_txn_live()) sio_diag_txn_close(SIO_TXN_ABORT_OTHER);
        s.slots[s.card_slot & 1].flag = s.card.flag;
    }
    s.card.state = 0;
    clear_card_slot_progress(s.slots[0]);
    clear_card_slot_progress(s.slots[1]);
    pad_protocol_restart();
    s.device = SIO_ADDR_NONE;
    x.ack_pulse = 0;
    x.pulse_mode = 0;
    if (s.ack_model || s.card_model) s.stat &= uint16_t(~SIO_STAT_ACK);
    x.in_flight = x.queued = 0;
    x.in_flight_byte = x.queued_byte = 0;
    x.byte_cycles = 0;
    x.in_flight_irq_en = x.queued_irq_en = 0;
    x.ack_pending = 0;
    x.ack_cycles = 0;
    x.ack_irq_en = 0;
    x.sel_kind = 0;
    x.bus_byte_index = 0;
    g_sio_timing_active = 0;
    s.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
    starvation_ring_record(kStarveDeselect, s.ctrl, 0);
}

void port_reset() {
    SioCore& s = g_sio;
    if (s.device == SIO_ADDR_CARD && s.card.state != 0) count_card_abort();
    if (sio_diag_txn_live()) sio_diag_txn_close(SIO_TXN_ABORT_RESET);
    s.stat = SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
    s.mode = 0;
    s.ctrl = 0;
    s.baud = 0;
    pad_protocol_restart();
    s.card.state = 0;
    s.slots[0].state = 0;
    s.slots[1].state = 0;
    s.device = SIO_ADDR_NONE;
    s.xfer = SioTransfer{};
    g_sio_timing_active = 0;
    starvation_ring_record(kStarveReset, 0, 0);
}

void ctrl_write(uint16_t nw) {
    SioCore& s = g_sio;
    SioTransfer& x = s.xfer;
    const uint16_t old = s.ctrl;
    s.ctrl = nw;
    starvation_ring_record(kStarveCtrl, old, nw);
    const uint16_t eff = (nw & SIO_CTRL_RESET) ? 0 : nw;
    const bool old_sel = old & SIO_CTRL_SELECT, new_sel = nw & SIO_CTRL_SELECT;
    const int old_port = (old & SIO_CTRL_PORT) ? 1 : 0;
    const int eff_port = (eff & SIO_CTRL_PORT) ? 1 : 0;

    if (s.mode_model && old_sel) {
        if (!(eff & SIO_CTRL_SELECT) || eff_port != old_port) pad_mode_button_selection_end(old_port);
    }
    if (s.ack_model) {
        const bool eff_sel = eff & SIO_CTRL_SELECT;
        const bool port_changed = old_port != eff_port;
        if (old_sel && (!eff_sel || port_changed)) {
            s.first_byte_pending[old_port] = 0;
            s.not_pad_selection[old_port] = 0;
        }
        if (eff_sel && (!old_sel || port_changed)) {
            s.first_byte_pending[eff_port] = 1;
            s.not_pad_selection[eff_port] = 0;
        }
    }
    if (nw & SIO_CTRL_ACK) {
        s.stat &= uint16_t(~SIO_STAT_IRQ);
        if (x.ack_pulse <= 0) s.stat &= uint16_t(~SIO_STAT_ACK);
        x.ack_visible_reads = 0;
    }
    if (nw & SIO_CTRL_RESET) port_reset();
    if (new_sel && !old_sel) {
        x.sel_kind = 0;
        x.bus_byte_index = 0;
        starvation_ring_record(kStarveSelect, nw, 0);
    }
    if (!(nw & SIO_CTRL_TX_ENABLE) && (old & SIO_CTRL_TX_ENABLE) && (x.in_flight || x.queued || x.ack_pending)) {
        x.in_flight = x.queued = 0;
        x.in_flight_irq_en = x.queued_irq_en = 0;
        x.ack_pending = 0;
        x.ack_irq_en = 0;
        if (!new_sel) {
            x.sel_kind = 0;
            x.bus_byte_index = 0;
        }
        g_sio_timing_active = x.ack_pulse > 0 ? 1 : 0;
        s.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
    }
    if (!new_sel && old_sel) deselect();
}

inline uint32_t reg_index(uint32_t addr) {
    const uint32_t off = addr - kSioBase;
    return (off >> 1) | (off << 31);
}

void count_access() {
    if (++g_sio_counters.accesses % kDebugPollEvery == 0) g_debug_hooks->poll();
}

// A register's read after the access count and the countdown's tick.
uint32_t register_read(uint32_t addr) {
    SioCore& s = g_sio;
    switch (reg_index(addr)) {
    case 0x0: {
        const uint8_t v = s.rx;
        s.stat &= uint16_t(~SIO_STAT_RX_READY);
        if (s.device == SIO_ADDR_CARD && card_data_phase())
            card_data_writes_arm(v, s.card.state, s.card.index, s.card_slot);
        starvation_ring_record(kStarveDataRead, v, 0);
        return v;
    }
    case 0x2: {
        const uint16_t v = s.stat;
        if (v != s_last_stat_read) {
            starvation_ring_record(kStarveStatRead, v, s_last_stat_read);
            s_last_stat_read = v;
        }
        SioTransfer& x = s.xfer;
        if (x.ack_visible_reads > 0 && --x.ack_visible_reads == 0) s.stat &= uint16_t(~SIO_STAT_ACK);
        return v;
    }
    case 0x4: return s.mode;
    case 0x5: return s.ctrl;
    case 0x7: return s.baud;
    case 0xC: return s.sio1_mode;
    case 0xD: return s.sio1_ctrl;
    case 0xF: return s.sio1_baud;
    default: return 0;
    }
}

}  // namespace

void sio_test_set_sync_rx(int mode) { s_sync_rx_cached = mode < 0 ? -1 : (mode ? 1 : 0); }

extern "C" {

void sio_init(void) {
    SioCore& s = g_sio;
    s.stat = SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
    s.mode = s.ctrl = s.baud = 0;
    s.sio1_mode = s.sio1_ctrl = s.sio1_baud = 0;
    s.rx = 0xFF;
    s.last_tx = 0;
    s.xfer = SioTransfer{};
    s.device = SIO_ADDR_NONE;
    s.txn_port = 0;
    s.card_slot = 0;
    s.byte_seq = 0;
    s.card = CardSlotProtocol{};
    for (CardSlotProtocol& r : s.slots) {
        r = CardSlotProtocol{};
        r.flag = 0x08;
    }
    s.card.flag = 0x08;
    for (int p = 0; p < 2; ++p) {
        s.first_select_zero[p] = 0;
        s.first_byte_pending[p] = 0;
        s.not_pad_selection[p] = 0;
    }
    g_sio_timing_active = 0;
    // The interrupt count travels in the saved state: a machine switched on
    // again must not carry the last run's (peers would disagree after a reset).
    g_sio_counters.irqs = 0;
    s_last_stat_read = s.stat;
    select_models();
    if (s.ack_model == 1) s.first_select_zero[0] = s.first_select_zero[1] = 1;
    pad_init_ports();
}

uint32_t sio_read(uint32_t addr) {
    count_access();
    sio_tick(0);
    return register_read(addr);
}

uint32_t sio_read_following(uint32_t addr) {
    // No countdown is due, so the read's tick would do nothing.
    count_access();
    return register_read(addr);
}

void sio_write(uint32_t addr, uint32_t value) {
    count_access();
    g_debug_hooks->log_sio_write(addr, value, 4);
    SioCore& s = g_sio;
    const uint16_t v = uint16_t(value);
    switch (reg_index(addr)) {
    case 0x0: tx_write(uint8_t(value)); break;
    case 0x4:
        s.mode = v;
        starvation_ring_record(kStarveMode, v, 0);
        break;
    case 0x5: ctrl_write(v); break;
    case 0x7:
        s.baud = v;
        starvation_ring_record(kStarveBaud, v, 0);
        break;
    case 0xC: s.sio1_mode = v; break;
    case 0xD: s.sio1_ctrl = uint16_t(v & 0xFFAFu); break;
    case 0xF: s.sio1_baud = v; break;
    default: break;
    }
    sio_tick(0);
}

void sio_advance(uint32_t cycles) {
    ++g_sio_counters.advance_called;
    if (cycles == 0 || !g_sio_timing_active) return;
    ++g_sio_counters.advance_with_work;
    pace_walk(int64_t(cycles));
}

void sio_tick(int cycles) {
    if (cycles > 0) pace_walk(cycles);
    legacy_tick_step();
}

void sio_tick_quantum(void) { sio_tick(64); }

uint32_t sio_cycles_to_irq(uint32_t irq_mask) {
    if (!(irq_mask & 0x80u)) return 0xFFFFFFFFu;
    const SioTransfer& x = g_sio.xfer;
    uint32_t d = (x.legacy_pending && x.legacy_countdown > 0) ? uint32_t(x.legacy_countdown) : 0xFFFFFFFFu;
    if (g_sio_timing_active) {
        if (x.ack_pending && x.ack_cycles > 0 && uint32_t(x.ack_cycles) < d) d = uint32_t(x.ack_cycles);
        if (x.in_flight && x.byte_cycles > 0 && uint32_t(x.byte_cycles) < d) d = uint32_t(x.byte_cycles);
    }
    return d;
}

int sio_reads_tick(void) {
    const SioTransfer& x = g_sio.xfer;
    return x.legacy_pending && x.legacy_countdown > 0;
}

int sio_register_follows_events(uint32_t addr) {
    const SioTransfer& x = g_sio.xfer;
    // The data register's read takes the byte; a pulse ends at no event.
    return reg_index(addr) != 0 && !sio_reads_tick() && x.ack_visible_reads <= 0 && x.ack_pulse <= 0;
}

int sio_reads_again(uint64_t n) {
    // Only the count moves while no read reaches the debugger's poll, and
    // the status, read already, records no change.
    const SioTransfer& x = g_sio.xfer;
    if (sio_reads_tick() || x.ack_visible_reads > 0 || x.ack_pulse > 0 || g_sio.stat != s_last_stat_read ||
        g_sio_counters.accesses % kDebugPollEvery + n >= kDebugPollEvery)
        return 0;
    g_sio_counters.accesses += uint32_t(n);
    return 1;
}

uint16_t sio_peek_stat(void) { return g_sio.stat; }
uint16_t sio_peek_ctrl(void) { return g_sio.ctrl; }
uint8_t sio_peek_rx_data(void) { return g_sio.rx; }
int32_t sio_peek_ack_visible_reads(void) { return g_sio.xfer.ack_visible_reads; }

int32_t sio_get_seq(void) { return int32_t(g_sio.byte_seq); }

int sio_card_protocol_active(void) {
    return (g_sio.card.state != 0 || g_sio.slots[0].state != 0 || g_sio.slots[1].state != 0) ? 1 : 0;
}

}  // extern "C"
