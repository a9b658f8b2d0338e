// CD-ROM controller: register file, FIFOs, interrupt setting and raising, the
// command queue, the scheduler entry points and the DMA read side.
#include <cstring>

#include "core/cdrom_regs.h"
#include "cdrom/cdrom_state.h"
#include "core/event_ring.h"
#include "core/interrupts.h"
#include "core/device_regs.h"
#include "core/scheduler.h"
#include "exec/abi/cpu_state.h"

namespace cdrom {

CdromState g_cd;
uint8_t s_data_fifo[kRawSize];
SectorRingSlot s_sector_ring[kRingSlots];
uint8_t s_last_sector_buffer[kRawSize];
uint8_t s_source_fifo[4096];

uint64_t now() { return psx_get_cycle_count(); }

uint8_t to_bcd(int v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }
int from_bcd(uint8_t b) { return b - (b / 16) * 6; }

void set_head_lba(int32_t lba) {
    int64_t v = int64_t{lba} + 150;
    if (v < 0) v = 0;
    g_cd.cur_min = static_cast<int32_t>(v / 4500);
    g_cd.cur_sec = static_cast<int32_t>(v / 75 % 60);
    g_cd.cur_frame = static_cast<int32_t>(v % 75);
}

namespace {

int (*s_test_dma_probe)(void) = nullptr;

inline uint32_t until(uint64_t at, uint64_t t) {
    if (at <= t) return 0;
    const uint64_t d = at - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(d);
}

// The FIFO of register reads and DMA: nonzero while bytes are left.
inline bool data_fifo_has_bytes() {
    if (g_cd.source_dma) return g_cd.src_fifo_pos < g_cd.src_fifo_size;
    return (g_cd.request & 0x80) && g_cd.data_fifo_size > 0 &&
           g_cd.data_fifo_pos < g_cd.data_fifo_size;
}

inline void note_if_starved() {
    if (g_cd.ring_read != g_cd.ring_write) g_cd.ring_starved++;
}

uint8_t status_register() {
    uint8_t v = g_cd.index & 3;
    if (g_cd.param_count < kFifo) {
        v |= 0x10;
        if (g_cd.param_count == 0) v |= 0x08;
    }
    if (g_cd.response_pos < g_cd.response_len) v |= 0x20;
    if (data_fifo_has_bytes())
        v |= 0x40;
    else
        note_if_starved();
    if (g_cd.cmd_busy) v |= 0x80;
    return v;
}

uint8_t data_byte() {
    if (!data_fifo_has_bytes()) {
        note_if_starved();
        return 0;
    }
    if (g_cd.source_dma) return s_source_fifo[g_cd.src_fifo_pos++];
    return s_data_fifo[g_cd.data_fifo_pos++];
}

void write_request(uint8_t value) {
    g_cd.request = value;
    if (!g_cd.source_dma) {
        if (value & 0x80) {
            load_data_fifo(1);
        } else {
            g_cd.data_fifo_size = 0;
            g_cd.data_fifo_pos = 0;
        }
        return;
    }
    if (value & 0x80) {
        if (g_cd.src_fifo_pos < g_cd.src_fifo_size) return;
        if (g_cd.src_staged_len > 0) {
            std::memcpy(s_source_fifo, g_cd.src_staged, static_cast<size_t>(g_cd.src_staged_len));
            g_cd.src_fifo_size = g_cd.src_staged_len;
            g_cd.src_staged_len = 0;
            SectorRingSlot& slot = s_sector_ring[g_cd.ring_write & (kRingSlots - 1)];
            slot.loaded = slot.size;
        } else {
            // Nothing staged: the drive hands out its stale buffer and zeros.
            std::memcpy(s_source_fifo, g_cd.src_staged, kRawSize);
            std::memset(s_source_fifo + kRawSize, 0, sizeof s_source_fifo - kRawSize);
            g_cd.src_fifo_size = static_cast<int32_t>(sizeof s_source_fifo);
        }
        g_cd.src_fifo_pos = 0;
        return;
    }
    if (value & 0x40) {
        const int32_t left = g_cd.src_fifo_size - g_cd.src_fifo_pos;
        g_cd.src_fifo_pos += left < 4 ? (left > 0 ? left : 0) : 4;
    } else {
        g_cd.src_fifo_pos = 0;
        g_cd.src_fifo_size = 0;
    }
}

}  // namespace

void run_queued() {
    const int n = g_cd.queued_param_count < kFifo ? g_cd.queued_param_count : kFifo;
    std::memcpy(g_cd.params, g_cd.queued_params, static_cast<size_t>(n));
    g_cd.param_count = n;
    g_cd.cmd_busy = 0;
    const uint8_t cmd = g_cd.queued_cmd;
    g_cd.queued_cmd = 0;
    g_cd.queued_param_count = 0;
    exec_command(cmd);
}

void source_dma_stage(const uint8_t* data, int32_t len) {
    const int32_t n = len < 0 ? 0 : len > kRawSize ? kRawSize : len;
    std::memcpy(g_cd.src_staged, data, static_cast<size_t>(n));
    g_cd.src_staged_len = n;
}

namespace {

void write_command(uint8_t value) {
    if (g_cd.source_clock) {
        source_command_write(value);
        return;
    }
    if (g_cd.irq_flags == 0) {
        exec_command(value);
        return;
    }
    const int n = g_cd.param_count < kFifo ? g_cd.param_count : kFifo;
    g_cd.queued_cmd = value;
    std::memcpy(g_cd.queued_params, g_cd.params, static_cast<size_t>(n));
    g_cd.queued_param_count = n;
    g_cd.cmd_busy = 1;
    g_cd.param_count = 0;
    trace_command(value, g_cd.queued_params, n, 'Q');
    bisect_log("QUEUE", value, g_cd.queued_params, n);
}

void acknowledge(uint8_t value) {
    const uint8_t old = g_cd.irq_flags;
    const uint8_t ack = value & 0x1F;
    g_cd.irq_flags = static_cast<uint8_t>(old & ~ack);
    if ((old & 0x1F) && (old & 0x1F & ~ack) == 0) {
        g_cd.irq_presented = 0;
        tray_offer_lid_int5();
        if (g_cd.source_clock) g_cd.src_resp_at = now() + kInt1Retry;
    }
    if (value & 0x40) g_cd.param_count = 0;
    if (g_cd.int1_pending && g_cd.int1_retry_at == 0) g_cd.int1_retry_at = now() + kInt1Retry;
    process_pending();
    if (g_cd.source_clock)
        source_clock_commands();
    else if (g_cd.cmd_busy && g_cd.irq_flags == 0)
        run_queued();
}

uint32_t dma_read_internal(int pad) {
    uint32_t word = 0;
    if (g_cd.source_dma) {
        for (int i = 0; i < 4 && g_cd.src_fifo_pos < g_cd.src_fifo_size; i++)
            word |= uint32_t{s_source_fifo[g_cd.src_fifo_pos++]} << (8 * i);
        trace_dma_word(word);
        return word;
    }
    if (!(g_cd.request & 0x80)) return 0;
    const int32_t left = g_cd.data_fifo_size - g_cd.data_fifo_pos;
    if (g_cd.data_fifo_size <= 0 || left <= 0) return 0;
    if (!pad && left < 4) return 0;
    const int32_t n = left < 4 ? left : 4;
    for (int32_t i = 0; i < n; i++)
        word |= uint32_t{s_data_fifo[g_cd.data_fifo_pos + i]} << (8 * i);
    g_cd.data_fifo_pos += n;
    trace_dma_word(word);
    return word;
}

}  // namespace

int dma_channel_active() {
    return s_test_dma_probe ? s_test_dma_probe() : dma_cdrom_transfer_active();
}

void set_response(const uint8_t* bytes, int count) {
    if (count > kFifo) count = kFifo;
    std::memcpy(g_cd.response, bytes, static_cast<size_t>(count));
    g_cd.response_len = count;
    g_cd.response_pos = 0;
}

void answer(std::initializer_list<uint8_t> bytes, uint8_t type) {
    set_response(bytes.begin(), static_cast<int>(bytes.size()));
    set_irq(type);
}

void schedule_second(uint8_t cmd, int64_t delay) {
    g_cd.pending_cmd = cmd;
    g_cd.pending_active = 1;
    g_cd.pending_latched = 1;
    g_cd.pending_at = now() + static_cast<uint64_t>(clamp_delay(delay));
}

void set_irq(uint8_t type) {
    g_cd.irq_flags = type;
    g_cd.irq_presented = 0;
    // Wraps: a restored count may sit anywhere in its range.
    g_cd.irq_seq = static_cast<int32_t>(static_cast<uint32_t>(g_cd.irq_seq) + 1);
    if (g_cd.source_clock) g_cd.src_resp_at = 0;
    const uint64_t t = now();
    g_cd.irq_not_before = (type == 1 || g_cd.source_clock) ? t : t + kIrqDelay;
    s_timing_irq_seq = kNoRecord;  // a data path names its record after this
    trace_irq(type, 0);
    event_ring_record_aux(PSX_EV_DEQ, 19, type);
}

void fire_cdrom_irq() {
    if (g_cd.irq_flags && !(g_cd.irq_enable & g_cd.irq_flags & 7)) trace_irq(g_cd.irq_flags, 1);
    present_cdrom_irq();
}

namespace {

// An interrupt due while the CPU runs its exception handler waits for the
// handler's return, up to a limit.
inline bool waits_for_handler(uint64_t t) {
    return g_cd.irq_flags && !g_cd.irq_presented && g_cd.exception_probe && g_cd.exception_probe() &&
           t < g_cd.irq_not_before + kExceptionWaitLimit;
}

}  // namespace

void present_cdrom_irq() {
    const uint64_t t = now();
    if (t < g_cd.irq_not_before) return;
    if (waits_for_handler(t)) return;
    if (!(g_cd.irq_enable & g_cd.irq_flags & 7) || g_cd.irq_presented) return;
    psx_irq_raise(2, g_cd.irq_flags);
    g_cd.irq_presented = 1;
    g_cd.irq_presented_seq = g_cd.irq_seq;
    event_ring_record(PSX_EV_ISTAT_RAISE, 2);
    trace_cdrom('F', 0, g_cd.irq_flags, 1);
    if (g_cd.irq_flags == 1) timing_exposed();
}

void load_data_fifo(int force) {
    if (!(g_cd.request & 0x80)) return;
    if (g_cd.data_fifo_size >= 1 && g_cd.data_fifo_pos < g_cd.data_fifo_size) return;
    SectorRingSlot& slot = s_sector_ring[g_cd.ring_read & (kRingSlots - 1)];
    if (slot.size <= 0 || (!force && slot.loaded >= slot.size)) return;
    const int32_t n = slot.size > kRawSize ? kRawSize : slot.size;
    std::memcpy(s_data_fifo, slot.data, static_cast<size_t>(n));
    g_cd.data_fifo_size = n;
    g_cd.data_fifo_pos = 0;
    slot.loaded = slot.size;
}

void process_pending() {
    if (!g_cd.pending_active || now() < g_cd.pending_at) return;
    if (g_cd.drive_model) {
        if (g_cd.pending_cmd == 0x0A && g_cd.src_reset_at) {
            const uint64_t soon = now() + 256;
            g_cd.pending_at = soon > g_cd.src_reset_at ? soon : g_cd.src_reset_at;
            return;
        }
        source_drive_complete_explicit_seek();
        source_drive_head_update();
    }
    if (g_cd.irq_flags) return;
    if (g_cd.source_clock && now() < g_cd.src_resp_at) return;
    const uint8_t cmd = g_cd.pending_cmd;
    const uint64_t due = g_cd.pending_at;
    g_cd.pending_active = 0;
    g_cd.pending_at = 0;
    g_cd.response_len = 0;
    g_cd.response_pos = 0;
    build_second_response(cmd);
    if (cmd == 0x15 && g_cd.drive_model) source_drive_seekl_done(due);
    fire_cdrom_irq();
    bisect_log("DONE", cmd, nullptr, 0);
}

// No tray, command, read, play or owed-interrupt work and no reference-clock
// model: the drive only waits, so passing time changes nothing in it.
inline bool drive_quiet() {
    return !(g_cd.lid_notice_pending | g_cd.lid_open | g_cd.lid_irq_pending | g_cd.lid_deadline | g_cd.source_clock |
             g_cd.source_cdda_model | g_cd.pending_active | g_cd.cmd_busy | g_cd.int1_retry_at | g_cd.reading |
             g_cd.cdda_playing | g_cd.cdda_end_pending | uint32_t(g_cd.xa_eof_pending));
}

// Bringing the drive up to a cycle in one step does what steps cut anywhere
// on the way do: a command's answer comes at its event, while all other work
// (a queued command, reads, play, the tray, an owed or waiting interrupt, the
// reference clock) acts at the end of whichever step crosses its countdown.
inline bool drive_steps_compose() {
    return !(g_cd.lid_notice_pending | g_cd.lid_open | g_cd.lid_irq_pending | g_cd.lid_deadline | g_cd.source_clock |
             g_cd.source_cdda_model | g_cd.cmd_busy | g_cd.int1_retry_at | g_cd.reading | g_cd.cdda_playing |
             g_cd.cdda_end_pending | uint32_t(g_cd.xa_eof_pending)) &&
           (g_cd.irq_flags == 0 || g_cd.irq_presented);
}

namespace {

// The drive waits for the guest to acknowledge its interrupt, a register
// write: until the next access only countdowns move it. Those the scan does
// not take, which act at the end of whichever step crosses them, are cut
// here where steps of one cycle cut them.
uint32_t held_irq_cycles(uint64_t t) {
    psx_devices_serve_after_access();
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](uint32_t d) {
        if (d < best) best = d;
    };
    if (g_cd.lid_open && !g_cd.lid_irq_pending && g_cd.lid_deadline != kLidOpenUntilTold)
        take(until(g_cd.lid_deadline, t));
    if (g_cd.cdda_playing && has_disc()) take(g_cd.cdda_countdown > 0 ? static_cast<uint32_t>(g_cd.cdda_countdown) : 0);
    // A consumer behind a sped-up read holds the countdown for a native period.
    if (g_cd.reading && !g_cd.warm_active && read_holds_for_consumer(consumer_behind())) {
        const int32_t native = double_speed() ? kSectorDouble : kSectorSingle;
        if (g_cd.hold_cycles < native) take(static_cast<uint32_t>(native - g_cd.hold_cycles));
    }
    return best;
}

// The interrupt waits for the handler's return: the devices are served
// after it (psx_devices_exception_returning), at the wait's limit, and
// meanwhile where a held interrupt's countdowns cut the steps.
uint32_t handler_wait_cycles(uint64_t t) {
    psx_devices_serve_after_exception();
    const uint32_t limit = until(g_cd.irq_not_before + kExceptionWaitLimit, t);
    const uint32_t held = held_irq_cycles(t);
    return held < limit ? held : limit;
}

}  // namespace

// The interrupt deadline of a drive with work pending.
__attribute__((noinline)) uint32_t cycles_to_irq_scan() {
    const uint64_t t = now();
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](uint32_t d) {
        if (d < best) best = d;
    };
    if (g_cd.tray_model && g_cd.irq_flags == 0 && g_cd.lid_irq_pending)
        take(g_cd.src_resp_at == 0 ? 0 : until(g_cd.src_resp_at, t));
    if (g_cd.source_cdda_model && g_cd.cdda_playing)
        take(g_cd.cdda_countdown > 0 ? static_cast<uint32_t>(g_cd.cdda_countdown) : 0);
    if (g_cd.source_cdda_model && g_cd.source_cdda.response_len > 0 && g_cd.irq_flags == 0)
        take(until(g_cd.src_resp_at, t));
    if (g_cd.source_clock) {
        if (g_cd.cmd_busy && g_cd.irq_flags == 0)
            take(until(g_cd.src_resp_at > g_cd.src_cmd_at ? g_cd.src_resp_at : g_cd.src_cmd_at, t));
        if (g_cd.src_reset_at) take(until(g_cd.src_reset_at, t));
    }
    if (g_cd.irq_enable & g_cd.irq_flags & 7) {
        if (g_cd.source_clock)
            take(until(g_cd.irq_not_before, t));
        else if (g_cd.irq_presented)
            take(held_irq_cycles(t));
        else if (t >= g_cd.irq_not_before && waits_for_handler(t))
            take(handler_wait_cycles(t));
        else
            take(until(g_cd.irq_not_before, t));
    }
    if (g_cd.pending_active) {
        if (g_cd.pending_at > t)
            take(until(g_cd.pending_at, t));
        else if (g_cd.irq_flags == 0)
            take(0);
    }
    if (g_cd.int1_retry_at) {
        // An owed INT1 due behind other flags comes after their acknowledgement.
        const bool behind_flags = g_cd.int1_retry_at <= t && g_cd.int1_pending && g_cd.irq_flags && !g_cd.source_clock;
        take(behind_flags ? held_irq_cycles(t) : until(g_cd.int1_retry_at, t));
    }
    if (g_cd.reading && g_cd.read_countdown > 0 && !(g_cd.warm_active && consumer_behind()))
        take(static_cast<uint32_t>(g_cd.read_countdown));
    return best;
}

// The drive's advance when it has work or an interrupt to present.
__attribute__((noinline)) void advance_drive(uint32_t cycles) {
    tray_lid_notice();
    tray_advance();
    if (g_cd.source_clock) source_reset_advance();
    if (g_cd.source_cdda_model) source_cdda_present();
    process_pending();
    if (!g_cd.source_clock && g_cd.cmd_busy && g_cd.irq_flags == 0) run_queued();
    owed_int1_advance();
    read_stream_advance(cycles);
    cdda_advance(cycles);
    if (g_cd.xa_eof_pending && g_cd.irq_flags == 0) {
        g_cd.xa_eof_pending = 0;
        answer({g_cd.status}, 4);
    }
    tray_advance();
    if (g_cd.source_clock) source_clock_commands();
    present_cdrom_irq();
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

uint8_t cdrom_read(uint32_t addr) {
    if (addr - 0x1F801800u > 3u) return 0;
    tray_lid_notice();
    uint8_t v = 0;
    const uint8_t ix = g_cd.index & 3;
    switch (addr & 3) {
    case 0:
        v = status_register();
        break;
    case 1:
        if (ix < 2) {
            if (g_cd.response_pos < g_cd.response_len) v = g_cd.response[g_cd.response_pos++];
        } else {
            v = g_cd.volume_pending[ix == 2 ? 0 : 1];
        }
        break;
    case 2:
        v = ix < 2 ? data_byte() : g_cd.volume_pending[ix == 2 ? 2 : 3];
        break;
    default:
        v = (ix & 1) ? static_cast<uint8_t>(g_cd.irq_flags | 0xE0) : g_cd.irq_enable;
        break;
    }
    trace_access(addr, v, 0);
    return v;
}

void cdrom_write(uint32_t addr, uint32_t value) {
    if (addr - 0x1F801800u > 3u) return;
    tray_lid_notice();
    const uint8_t v = static_cast<uint8_t>(value);
    const uint8_t ix = g_cd.index & 3;
    trace_access(addr, v, 1);
    switch (addr & 3) {
    case 0:
        g_cd.index = v & 3;
        break;
    case 1:
        if (ix == 0)
            write_command(v);
        else if (ix == 3)
            g_cd.volume_pending[3] = v;
        break;
    case 2:
        if (ix == 0) {
            if (g_cd.source_clock)
                source_param_write(v);
            else if (g_cd.param_count < kFifo)
                g_cd.params[g_cd.param_count++] = v;
        } else if (ix == 1) {
            g_cd.irq_enable = v & 0x1F;
        } else {
            g_cd.volume_pending[ix == 2 ? 0 : 2] = v;
        }
        break;
    default:
        if (ix == 0)
            write_request(v);
        else if (ix == 1)
            acknowledge(v);
        else if (ix == 2)
            g_cd.volume_pending[1] = v;
        else if (v & 0x20)
            std::memcpy(g_cd.volume_applied, g_cd.volume_pending, 4);
        break;
    }
}

uint32_t cdrom_cycles_to_irq(uint32_t irq_mask) {
    if (!(irq_mask & 4)) return 0xFFFFFFFFu;
    // Every source of the scan needs one of these; the scheduler asks twice
    // per service, mostly of a drive that has none.
    if (!(g_cd.lid_irq_pending | g_cd.source_cdda_model | g_cd.source_clock | (g_cd.irq_enable & g_cd.irq_flags & 7) |
          g_cd.pending_active | g_cd.int1_retry_at | g_cd.reading))
        return 0xFFFFFFFFu;
    return cycles_to_irq_scan();
}

int cdrom_register_follows_events(uint32_t addr) {
    // The status and interrupt registers; the FIFOs' reads take bytes. Other
    // drive work than a command's answer moves them at no counted event.
    if ((addr & 3) != 0 && (addr & 3) != 3) return 0;
    return drive_steps_compose();
}

int cdrom_steps_compose(void) { return drive_steps_compose(); }

void cdrom_advance(uint32_t cycles) {
    // An idle drive with nothing left to present: every step is a no-op. The
    // scheduler calls this at every step, so the idle answer stays a leaf.
    if (drive_quiet() && (g_cd.irq_flags == 0 || g_cd.irq_presented)) return;
    advance_drive(cycles);
}

void cdrom_tick(void) { cdrom_advance(33868); }

void cdrom_set_exception_probe(CdromExceptionProbe probe) { g_cd.exception_probe = probe; }

uint32_t cdrom_dma_read(void) { return dma_read_internal(0); }
uint32_t cdrom_dma_read_padded(void) { return dma_read_internal(1); }

int cdrom_dma_ready(void) {
    if (g_cd.source_dma) return g_cd.src_fifo_pos < g_cd.src_fifo_size;
    if (!(g_cd.request & 0x80)) return 0;
    if (dma_channel_active() && g_cd.data_fifo_pos >= g_cd.data_fifo_size) {
        const SectorRingSlot& slot = s_sector_ring[g_cd.ring_read & (kRingSlots - 1)];
        if (slot.size > 0 && slot.loaded < slot.size) load_data_fifo(0);
    }
    const int32_t left = g_cd.data_fifo_size - g_cd.data_fifo_pos;
    if (left <= 0) note_if_starved();
    return left >= 4;
}

uint32_t cdrom_dma_sector_word_count(void) {
    const int32_t size = g_cd.data_fifo_size > 0 ? g_cd.data_fifo_size
                         : (g_cd.mode & 0x20)   ? 2340
                                                : 2048;
    return static_cast<uint32_t>(size + 3) / 4;
}

int32_t cdrom_get_setloc_lba(void) { return g_cd.setloc_lba; }

}  // extern "C"

namespace cdrom {
void cdrom_test_set_dma_probe(int (*probe)(void)) { s_test_dma_probe = probe; }
}  // namespace cdrom
