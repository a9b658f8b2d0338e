// Recording of serial-port traffic for the debug server, freeze dumps and the
// verification tools: byte trace, interrupt ring, card transaction records,
// the card handoff ring and the ACK arming audit; plus the live queries other
// subsystems use to behave well during card traffic. The rings are fixed
// arrays, so recording never allocates.
#include <cstring>

#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/debug_hooks.h"
#include "devices/sio_diag.h"
#include "devices/sio_internal.h"
#include "exec/abi/cpu_state.h"
#include "base/zero_pages.h"

namespace {

constexpr uint32_t kTraceCap = 1u << 20;
constexpr uint32_t kIrqCap = 1u << 20;
constexpr uint32_t kHandoffCap = 256;
constexpr uint32_t kTxnCap = 65536;
constexpr uint32_t kGuestByteAddr = 0x7514;
constexpr uint64_t kHoldCycles = 5644800;  // one sixth of a second

SioTraceEntry* const s_trace = base_map_zeroed_array<SioTraceEntry>(kTraceCap);
uint32_t s_trace_index;
SioIrqEntry* const s_irq = base_map_zeroed_array<SioIrqEntry>(kIrqCap);
uint32_t s_irq_index;

CardHandoffRecord s_handoff[kHandoffCap];
uint32_t s_handoff_index, s_handoff_count;
int s_armed;

CardTxnRecord* const s_txn_ring = base_map_zeroed_array<CardTxnRecord>(kTxnCap);
uint32_t s_txn_index, s_txn_count;
CardTxnRecord s_live;
bool s_live_open;

CardArmAudit s_audit[3];

struct PresentHold {
    bool running;
    uint32_t seq;
    uint64_t cycle;
} s_hold;

enum : uint8_t { kProbeAbort = 1, kB7Set = 2, kB7Clear = 3, kTx = 4, kCardAck = 5 };

void handoff(uint8_t kind, uint8_t byte) {
    CardHandoffRecord& r = s_handoff[s_handoff_index];
    r.kind = kind;
    r.byte = byte;
    r.mask = uint16_t(i_mask & 0x7FFu);
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ctrl = g_sio.ctrl;
    r.stat = g_sio.stat;
    r.card_state = uint32_t(g_sio.card.state);
    r.cycle = psx_get_cycle_count();
    s_handoff_index = (s_handoff_index + 1) % kHandoffCap;
    ++s_handoff_count;
}

uint8_t guest_byte() { return psx_read_byte(kGuestByteAddr); }

}  // namespace

void sio_diag_trace_byte(uint8_t tx, uint8_t card_state_before, uint8_t device_before, uint8_t counted_abort) {
    const SioCore& s = g_sio;
    SioTraceEntry& e = s_trace[s_trace_index];
    e.seq = s.byte_seq;
    e.tx = tx;
    e.rx = s.rx;
    e.card_state_before = card_state_before;
    e.card_state_after = uint8_t(s.card.state);
    e.device_before = device_before;
    e.device_after = s.device;
    e.ctrl = s.ctrl;
    e.func = g_debug_current_func_addr;
    e.abort = counted_abort;
    const int32_t lc = s.xfer.legacy_countdown;
    e.legacy_countdown = uint8_t(lc < 0 ? 0 : lc > 255 ? 255 : lc);
    e.in_exception = uint8_t(psx_get_in_exception());
    e.guest_byte = guest_byte();
    e.sr = memory_get_sr();
    e.slot_state[0] = uint8_t(s.slots[0].state);
    e.slot_state[1] = uint8_t(s.slots[1].state);
    s_trace_index = (s_trace_index + 1) % kTraceCap;
}

void sio_diag_irq(int, uint32_t i_stat_before, uint32_t i_stat_after) {
    const SioCore& s = g_sio;
    const SioTransfer& x = s.xfer;
    SioIrqEntry& e = s_irq[s_irq_index];
    e.number = uint32_t(g_sio_counters.irqs);
    e.byte_seq = x.completion_seq;
    e.i_stat_before = i_stat_before;
    e.i_stat_after = i_stat_after;
    e.card_state = x.completion_card_state;
    e.device = s.device;
    e.ctrl = s.ctrl;
    e.func = g_debug_current_func_addr;
    e.guest_byte = guest_byte();
    e.source = x.completion_kind;
    e.slot = x.completion_port;
    e.delay = uint8_t(x.ack_delay_used);
    s_irq_index = (s_irq_index + 1) % kIrqCap;
}

void sio_diag_ack_irq_card(void) {
    if (s_armed) handoff(kCardAck, 0);
}

void sio_diag_tx_write(uint8_t byte) {
    if (byte == 0x81 && (g_sio.ctrl & SIO_CTRL_SELECT)) {
        s_armed = 1;
        handoff(kTx, byte);
    } else if (s_armed && (byte == 0x52 || byte == 0x53 || byte == 0x57 || byte == 0x81)) {
        handoff(kTx, byte);
    }
}

void sio_diag_txn_open(void) {
    if (s_live_open) return;
    s_live = CardTxnRecord{};
    s_live.txn_seq = s_txn_count;
    s_live.start_byte_seq = g_sio.byte_seq;
    s_live.start_func = g_debug_current_func_addr;
    s_live.slot = g_sio.txn_port;
    s_live.sector = 0xFFFF;
    s_live_open = true;
}

void sio_diag_txn_log(uint8_t tx, uint8_t rx, int32_t state_before, bool acked) {
    if (!s_live_open) return;
    CardTxnRecord& r = s_live;
    if (r.bytes < 256) {
        r.tx[r.bytes] = tx;
        r.rx[r.bytes] = rx;
    }
    if (r.bytes < 0xFFFF) ++r.bytes;
    r.end_byte_seq = g_sio.byte_seq;
    if (!r.cmd && g_sio.card.command) r.cmd = g_sio.card.command;
    const int32_t after = g_sio.card.state;
    if (after >= 6) r.sector = g_sio.card.sector;
    if (acked) ++r.acks;
    if (after != 0 && after != 23) return;
    switch (state_before) {
    case 12:
    case 18:
    case 22: sio_diag_txn_close(SIO_TXN_SUCCESS); break;
    case 1: sio_diag_txn_close(SIO_TXN_ABORT_BAD_CMD); break;
    case 0:
    case 23: break;
    default: sio_diag_txn_close(SIO_TXN_ABORT_OTHER); break;
    }
}

void sio_diag_txn_close(SioCardTxnEnd reason) {
    if (!s_live_open) return;
    CardTxnRecord& r = s_live;
    r.end_func = g_debug_current_func_addr;
    r.terminal_state = uint8_t(g_sio.card.state);
    r.end_reason = reason;
    s_txn_ring[s_txn_index] = r;
    s_txn_index = (s_txn_index + 1) % kTxnCap;
    ++s_txn_count;
    s_live_open = false;
    if (reason == SIO_TXN_ABORT_OTHER && r.bytes == 3 && r.tx[0] == 0x81 && r.tx[1] == 0x52) {
        s_armed = 1;
        handoff(kProbeAbort, 0x52);
    }
}

bool sio_diag_txn_live(void) { return s_live_open; }

void sio_diag_arm_audit(bool scheduled, uint16_t stat_before) {
    const SioCore& s = g_sio;
    CardArmAudit& g = s_audit[s.device == SIO_ADDR_CARD ? 0 : s.device == SIO_ADDR_PAD ? 1 : 2];
    ++g.total;
    if (scheduled) ++g.armed;
    else if (!(s.stat & SIO_STAT_ACK)) ++g.no_ack;
    else if (!(s.ctrl & SIO_CTRL_ACK_IRQ)) ++g.no_ack_irq_enable;
    g.last_ctrl = s.ctrl;
    g.last_stat_before = stat_before;
    g.last_stat_after = s.stat;
    g.countdown_after = uint32_t(s.xfer.legacy_countdown);
}

void sio_diag_reset(void) {
    s_trace_index = s_irq_index = 0;
    s_handoff_index = s_handoff_count = 0;
    s_armed = 0;
    s_txn_index = s_txn_count = 0;
    s_live_open = false;
    s_live = CardTxnRecord{};
    std::memset(s_audit, 0, sizeof s_audit);
    s_hold = PresentHold{};
}

extern "C" {

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!s_armed) return;
    const bool was = old_mask & 0x80u, now = new_mask & 0x80u;
    if (now && !was) handoff(kB7Set, 0);
    else if (was && !now) handoff(kB7Clear, 0);
}

uint32_t sio_get_trace(const SioTraceEntry** ring, uint32_t* index) {
    if (ring) *ring = s_trace;
    if (index) *index = s_trace_index;
    return g_sio.byte_seq;
}

uint32_t sio_get_irq_ring(const SioIrqEntry** ring, uint32_t* index) {
    if (ring) *ring = s_irq;
    if (index) *index = s_irq_index;
    return uint32_t(g_sio_counters.irqs);
}

const CardHandoffRecord* sio_get_card_handoff(uint32_t* index, uint32_t* count) {
    if (index) *index = s_handoff_index;
    if (count) *count = s_handoff_count;
    return s_handoff;
}
uint32_t sio_card_handoff_cap(void) { return kHandoffCap; }
int sio_card_handoff_armed(void) { return s_armed; }

uint32_t sio_get_card_txns(const CardTxnRecord** ring, uint32_t* index, int* live) {
    if (ring) *ring = s_txn_ring;
    if (index) *index = s_txn_index;
    if (live) *live = s_live_open ? 1 : 0;
    return s_txn_count;
}

const CardTxnRecord* sio_get_card_txn_live(void) { return s_live_open ? &s_live : nullptr; }

void sio_get_card_arm_audit(uint32_t out[21]) {
    for (int g = 0; g < 3; ++g) {
        const CardArmAudit& a = s_audit[g];
        uint32_t* o = out + g * 7;
        o[0] = a.total;
        o[1] = a.armed;
        o[2] = a.no_ack;
        o[3] = a.no_ack_irq_enable;
        o[4] = a.last_ctrl;
        o[5] = a.last_stat_before;
        o[6] = a.last_stat_after;
    }
}
uint32_t sio_get_card_arm_countdown_after(void) { return s_audit[0].countdown_after; }

uint32_t sio_get_mc_probe_count(void) { return g_sio_counters.mc_probes; }
uint32_t sio_get_mc_ack_count(void) { return g_sio_counters.mc_acks; }
uint32_t sio_get_mc_cmd_count(void) { return g_sio_counters.mc_cmds; }
uint32_t sio_get_mc_read_count(void) { return g_sio_counters.mc_reads; }
uint32_t sio_get_mc_read_done(void) { return g_sio_counters.mc_reads_done; }
uint32_t sio_get_mc_last_caller(void) { return g_sio_counters.mc_last_caller; }
uint32_t sio_get_mc_abort_count(void) { return g_sio_counters.mc_aborts; }
uint32_t sio_get_mc_abort_state(void) { return g_sio_counters.mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl(void) { return g_sio_counters.mc_abort_ctrl; }
uint32_t sio_get_mc_max_state(void) { return g_sio_counters.mc_max_state; }
uint32_t sio_get_tx_writes(void) { return g_sio_counters.tx_writes; }
uint32_t sio_get_tx_gated(void) { return g_sio_counters.tx_gated; }
uint32_t sio_get_last_ctrl_on_tx(void) { return g_sio_counters.last_ctrl_on_tx; }
uint64_t sio_get_advance_called(void) { return g_sio_counters.advance_called; }
uint64_t sio_get_advance_with_work(void) { return g_sio_counters.advance_with_work; }

void sio_get_pace_state(uint64_t out[16]) {
    const SioTransfer& x = g_sio.xfer;
    const SioCounters& c = g_sio_counters;
    const uint64_t v[16] = {1,         64,         x.in_flight,        uint64_t(int64_t(x.byte_cycles)),
                            x.queued,  x.ack_pending, uint64_t(int64_t(x.ack_cycles)), x.sel_kind,
                            x.bus_byte_index, c.queued, c.dropped, 0,
                            c.promoted, c.promoted_card, c.pad_in_card_data, 0};
    std::memcpy(out, v, sizeof v);
}

void sio_get_burst_stats(uint64_t out[10]) { std::memset(out, 0, 10 * sizeof(uint64_t)); }

void sio_get_freeze_diag(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active) {
    if (pending) *pending = g_sio.xfer.legacy_pending;
    if (countdown) *countdown = g_sio.xfer.legacy_countdown;
    if (stat) *stat = g_sio.stat;
    if (ctrl) *ctrl = g_sio.ctrl;
    if (card_active) *card_active = sio_card_protocol_active();
}

int sio_hold_present_for_card(void) {
    if (!sio_card_protocol_active()) {
        s_hold.running = false;
        return 0;
    }
    const uint64_t now = psx_get_cycle_count();
    if (s_hold.running && s_hold.seq == g_sio.byte_seq) return now - s_hold.cycle < kHoldCycles ? 1 : 0;
    s_hold = {true, g_sio.byte_seq, now};
    return 1;
}

int sio_source_fsm_live(int* transfer_live, int* card_live) {
    const SioCore& s = g_sio;
    const SioTransfer& x = s.xfer;
    const bool t = s.ack_model && (x.sel_kind == 2 || x.in_flight || x.queued || x.ack_pending || x.ack_cycles > 0 ||
                                   x.ack_pulse > 0 || x.pulse_mode || x.queued_irq_en);
    const bool c = s.card_model && (x.sel_kind == 1 || sio_card_protocol_active());
    if (transfer_live) *transfer_live = t;
    if (card_live) *card_live = c;
    return t || c;
}

}  // extern "C"
