#include "core/mmio.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/cdrom_regs.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/gpu_services.h"
#include "core/pst_io.h"
#include "core/render_pass.h"

namespace {

uint32_t s_memctrl[16];
uint32_t s_ram_size_reg;

PsxImaskTraceRecord s_imask_trace[PSX_IMASK_TRACE_SIZE];
uint32_t s_imask_trace_index;
uint64_t s_imask_trace_count;
uint32_t s_imask_bit7_set;
uint32_t s_imask_bit7_clear;

constexpr uint32_t kIrqBits = 0x7FFu;

uint32_t open_read() {
    ++g_io_openbus_reads;
    return 0;
}

void open_write() { ++g_io_openbus_writes; }

inline uint32_t merge(uint32_t old, uint32_t v, uint32_t m) { return (old & ~m) | (v & m); }

// Acknowledge: within the written lane, interrupt bits written as 0 clear.
void ack_istat(uint32_t keep) {
    uint32_t old = i_stat;
    i_stat = old & (keep | ~kIrqBits);
    if ((old & 1u) && !(i_stat & 1u)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

// The read ends the serial port's countdown when it is due; otherwise it
// does nothing.
void istat_read_side_effect() {
    if (!g_psx_render_pass_active && sio_reads_tick()) sio_tick(0);
}

inline void trace_read(uint32_t a, uint32_t v, int width) {
    if (__builtin_expect(g_debug_mmio_trace, 0)) g_debug_hooks->trace_mmio_read(a, v, width);
}

// trace_read, giving v: a repeated read's tail, which then keeps no frame.
__attribute__((noinline, cold)) uint32_t traced_cold(uint32_t a, uint32_t v, int width) {
    trace_read(a, v, width);
    return v;
}
inline uint32_t traced(uint32_t a, uint32_t v, int width) {
    if (__builtin_expect(g_debug_mmio_trace, 0)) return traced_cold(a, v, width);
    return v;
}

void gp0_write(uint32_t v) {
    uint32_t key = 0x1F801810u;
    if (debug_cpu_ptr && scph1001_relocated_store(0x80050B1Cu, 0xBFC38B1Cu))
        key = psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4);
    gpu_set_gp0_source(key);
    gpu_write_gp0(v);
}

// Whether a read of `width` bytes at a returns, while no device event has
// come since the last service and nothing was written since, what it would
// after the devices' catch-up, and leaves later reads as they were: the
// register changes only at events the deadline counts and by writes, and its
// read takes nothing. Addresses as the dispatchers below take them.
inline bool reads_follow_events(uint32_t a, int width) {
    if (a - 0x1F801080u < 0x80u) return dma_registers_follow_events();
    // Raised only at events; the read ticks the serial port's countdown.
    if (a - 0x1F801070u < 4u) return !sio_reads_tick();
    if (a - 0x1F801074u < 4u) return true;
    // Memory control and RAM_SIZE: no device behind them.
    if (a - 0x1F801000u < 0x40u || a - 0x1F801060u < 4u) return true;
    if (a - 0x1F801040u < 0x10u) return sio_register_follows_events(width == 1 ? a & ~3u : a);
    if (a - 0x1F801050u < 0x10u) return width != 1 && sio_register_follows_events(a);
    if (a == 0x1F801814u) return width == 4 && gpu_status_follows_events();
    if (a - 0x1F801800u < 0x10u) return width != 2 && cdrom_register_follows_events(a & 0x1F801803u);
    return false;
}

inline void count_accesses(uint64_t n) {
    g_mmio_access_count += n;
    g_shadow_mmio_hits += n * uint64_t(int64_t(g_shadow_mmio_watch));
}

inline void count_access() { count_accesses(1); }

inline bool access_prologue_read(uint32_t a, int width) {
    if (g_psx_render_pass_active && !render_pass_mmio_read_allowed(a, width)) return false;
    if (reads_follow_events(a, width)) psx_devices_sync_for_event_register();
    else psx_devices_mmio_sync();
    count_access();
    return true;
}

// A root counter's read while no device event is due: its value at the
// read's cycle is worked out from where the last service left the counters,
// so the read brings no device up to the counter and moves no state.
inline bool timer_read_between_events(uint32_t a, int width, uint32_t* v) {
    if (!timers_register_at(a) || g_psx_render_pass_active) return false;
    if (g_psx_cyc_local_acc || g_psx_cyc_batch) psx_cyc_batch_flush();
    return mmio_read_counter_at(a, width, psx_cycle_count, v);
}

// A GP0 word with no draw time, FIFO or reference GPU, while the DMA (whose
// query reads the GPU's queue) is idle: the GPU acts on it at once and no
// device's event or query answer moves. So for a channel's address or block
// count while no channel runs and neither model times them: a plain store.
inline bool write_keeps_events(uint32_t a, int width) {
    if (g_debug_mmio_trace) return false;
    if (a == 0x1F801810u) return width == 4 && gpu_queue_room_unbounded() && dma_idle();
    return a - 0x1F801080u < 0x70u && (a & 0xFu) < 8u && dma_idle() && !source_gpu_runtime_active();
}

__attribute__((always_inline)) inline void access_prologue_write(uint32_t a, uint32_t v, int width) {
    // Such a word reads nothing that moves between events: with none due,
    // the devices need not be brought up to it.
    if (!(write_keeps_events(a, width) && psx_devices_defer_for_kept_write())) {
        psx_devices_mmio_sync();
        if (write_keeps_events(a, width)) psx_devices_write_kept_events();
        else psx_devices_register_written();
    }
    count_access();
    if (__builtin_expect(g_debug_mmio_trace, 0)) g_debug_hooks->trace_mmio_write(a, v, width);
}

uint32_t dispatch_read32(uint32_t a) {
    if (a - 0x1F801000u < 0x40u) return s_memctrl[(a & 0x3Fu) >> 2];
    if (a - 0x1F801040u < 0x20u) return sio_read(a);
    if (a - 0x1F801060u < 4u) return a == 0x1F801060u ? s_ram_size_reg : open_read();
    if (a - 0x1F801070u < 4u) {
        istat_read_side_effect();
        return a == 0x1F801070u ? i_stat : open_read();
    }
    if (a - 0x1F801074u < 4u) return a == 0x1F801074u ? i_mask : open_read();
    if (a - 0x1F801080u < 0x80u) return dma_read(a);
    if (a - 0x1F801100u < 0x30u) return timers_read(a);
    if (a - 0x1F801800u < 0x10u) return cdrom_read(a & 0x1F801803u);
    if (a == 0x1F801810u) return gpu_read_gpuread();
    if (a == 0x1F801814u) return gpu_read_gpustat();
    if (a == 0x1F801820u || a == 0x1F801824u) return mdec_read(a);
    if (a - 0x1F801C00u < 0x400u) return spu_read(a);
    if (a - 0x1F802000u < 0x1000u) return 0;
    return open_read();
}

uint32_t dispatch_read16(uint32_t a) {
    const uint32_t s = (a & 2u) * 8;
    if (a - 0x1F801000u < 0x40u) return s_memctrl[(a & 0x3Fu) >> 2] >> s;
    if (a - 0x1F801040u < 0x20u) return sio_read(a);
    if (a - 0x1F801060u < 4u) return s_ram_size_reg >> s;
    if (a - 0x1F801070u < 4u) {
        istat_read_side_effect();
        return a <= 0x1F801072u ? i_stat >> s : open_read();
    }
    if (a - 0x1F801074u < 4u) return a <= 0x1F801076u ? i_mask >> s : open_read();
    if (a - 0x1F801080u < 0x80u) return dma_read(a & 0x1F8010FCu) >> s;
    if (a - 0x1F801100u < 0x30u) return timers_read(a);
    if (a - 0x1F801800u < 0x10u) return open_read();
    if (a - 0x1F801820u < 8u) return mdec_read(a & 0x1F801824u) >> s;
    if (a - 0x1F801C00u < 0x400u) return spu_read(a);
    return open_read();
}

uint32_t dispatch_read8(uint32_t a) {
    const uint32_t s = (a & 3u) * 8;
    if (a - 0x1F801000u < 0x40u) return s_memctrl[(a & 0x3Fu) >> 2] >> s;
    if (a - 0x1F801040u < 0x10u) return sio_read(a & ~3u);
    if (a - 0x1F801050u < 0x10u) return open_read();
    if (a - 0x1F801060u < 4u) return s_ram_size_reg >> s;
    if (a - 0x1F801070u < 4u) {
        istat_read_side_effect();
        return i_stat >> s;
    }
    if (a - 0x1F801074u < 4u) return i_mask >> s;
    if (a - 0x1F801080u < 0x80u) return dma_read(a & 0x1F8010FCu) >> s;
    if (a - 0x1F801100u < 0x30u) return open_read();
    if (a - 0x1F801800u < 0x10u) return cdrom_read(a & 0x1F801803u);
    if (a - 0x1F801820u < 8u) return mdec_read(a & 0x1F801824u) >> s;
    if (a - 0x1F801C00u < 0x400u) return open_read();
    if (a - 0x1F802000u < 0x1000u) return 0;
    return open_read();
}

void dispatch_write32(uint32_t a, uint32_t v) {
    if (a - 0x1F801000u < 0x40u) {
        s_memctrl[(a & 0x3Fu) >> 2] = v;
    } else if (a - 0x1F801040u < 0x20u) {
        sio_write(a, v);
    } else if (a - 0x1F801060u < 4u) {
        if (a == 0x1F801060u) s_ram_size_reg = v;
        else open_write();
    } else if (a - 0x1F801070u < 4u) {
        if (a == 0x1F801070u) ack_istat(v);
        else open_write();
    } else if (a - 0x1F801074u < 4u) {
        if (a == 0x1F801074u) interrupt_write_mask_masked(v, 0xFFFFFFFFu, 32);
        else open_write();
    } else if (a - 0x1F801080u < 0x80u) {
        dma_write(a, v);
    } else if (a - 0x1F801100u < 0x30u) {
        timers_write(a, v);
    } else if (a - 0x1F801800u < 0x10u) {
        cdrom_write(a & 0x1F801803u, v);
    } else if (a == 0x1F801810u) {
        gp0_write(v);
    } else if (a == 0x1F801814u) {
        gpu_write_gp1(v);
    } else if (a == 0x1F801820u || a == 0x1F801824u) {
        mdec_write(a, v);
    } else if (a - 0x1F801C00u < 0x400u) {
        // The SPU's bus is 16 bits wide: a word store writes both halves.
        spu_write(a, uint16_t(v));
        spu_write(a + 2, uint16_t(v >> 16));
    } else if (a - 0x1F802000u < 0x1000u) {
        // expansion region 2: ignored
    } else {
        open_write();
    }
}

void dispatch_write16(uint32_t a, uint32_t v) {
    v &= 0xFFFFu;
    const uint32_t s = (a & 2u) * 8, m = 0xFFFFu << s;
    if (a - 0x1F801000u < 0x40u) {
        uint32_t& r = s_memctrl[(a & 0x3Fu) >> 2];
        r = merge(r, v << s, m);
    } else if (a - 0x1F801040u < 0x20u) {
        sio_write(a, v);
    } else if (a - 0x1F801060u < 4u) {
        s_ram_size_reg = merge(s_ram_size_reg, v << s, m);
    } else if (a - 0x1F801070u < 4u) {
        if (a <= 0x1F801072u) ack_istat((v << s) | ~m);
        else open_write();
    } else if (a - 0x1F801074u < 4u) {
        if (a <= 0x1F801076u) interrupt_write_mask_masked(v << s, m, 16);
        else open_write();
    } else if (a - 0x1F801080u < 0x80u) {
        dma_write_masked(a & 0x1F8010FCu, v << s, m);
    } else if (a - 0x1F801100u < 0x30u) {
        timers_write(a, v);
    } else if (a - 0x1F801820u < 8u) {
        uint32_t wa = a & 0x1F801824u;
        mdec_write(wa, merge(mdec_read(wa), v << s, m));
    } else if (a - 0x1F801C00u < 0x400u) {
        spu_write(a, uint16_t(v));
    } else {
        open_write();
    }
}

void dispatch_write8(uint32_t a, uint32_t v) {
    v &= 0xFFu;
    const uint32_t s = (a & 3u) * 8, m = 0xFFu << s;
    if (a - 0x1F801000u < 0x40u) {
        uint32_t& r = s_memctrl[(a & 0x3Fu) >> 2];
        r = merge(r, v << s, m);
    } else if (a - 0x1F801040u < 0x20u) {
        sio_write(a & 0x1F80105Cu, v);
    } else if (a - 0x1F801060u < 4u) {
        s_ram_size_reg = merge(s_ram_size_reg, v << s, m);
    } else if (a - 0x1F801070u < 4u) {
        ack_istat((v << s) | ~m);
    } else if (a - 0x1F801074u < 4u) {
        interrupt_write_mask_masked(v << s, m, 8);
    } else if (a - 0x1F801080u < 0x80u) {
        dma_write_masked(a & 0x1F8010FCu, v << s, m);
    } else if (a - 0x1F801100u < 0x30u) {
        uint32_t wa = a & 0x1F80113Cu;
        timers_write(wa, merge(timers_read(wa), v << s, m));
    } else if (a - 0x1F801800u < 0x10u) {
        cdrom_write(a & 0x1F801803u, v);
    } else if (a - 0x1F801820u < 8u) {
        uint32_t wa = a & 0x1F801824u;
        mdec_write(wa, merge(mdec_read(wa), v << s, m));
    } else if (a - 0x1F802000u < 0x1000u) {
        // expansion region 2: ignored
    } else {
        open_write();
    }
}

}  // namespace

extern "C" {

uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint64_t g_mmio_access_count = 0;
uint64_t g_shadow_mmio_hits = 0;
int g_shadow_mmio_watch = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;

uint32_t mmio_read32(uint32_t addr) {
    uint32_t v;
    // A poll's I_STAT word with no countdown due: the read that follows the
    // events, past the dispatchers' chains.
    if (addr == 0x1F801070u && !g_psx_render_pass_active && !sio_reads_tick()) {
        psx_devices_sync_for_event_register();
        count_access();
        istat_read_side_effect();
        v = i_stat;
        trace_read(addr, v, 4);
        return v;
    }
    if (timer_read_between_events(addr, 4, &v)) return v;
    if (!access_prologue_read(addr, 4)) return 0;
    v = dispatch_read32(addr);
    trace_read(addr, v, 4);
    return v;
}

}  // extern "C"

namespace {

// The repeated quiet reads, as mmio_read_quiet_again makes them: through the
// dispatchers, or a register's own read where the address picks it.
template <int Width>
uint32_t quiet_dispatched(uint32_t a) {
    count_access();
    const uint32_t v =
        Width == 4 ? dispatch_read32(a) : Width == 2 ? dispatch_read16(a) & 0xFFFFu : dispatch_read8(a) & 0xFFu;
    return traced(a, v, Width);
}

// I_STAT's halves and bytes read its bits shifted down (a aligned).
template <int Width>
inline uint32_t istat_bits(uint32_t a) {
    return Width == 4 ? i_stat : (i_stat >> ((a & 3u) * 8)) & (Width == 2 ? 0xFFFFu : 0xFFu);
}

template <int Width>
__attribute__((noinline, cold)) uint32_t quiet_istat_ticking(uint32_t a) {
    count_access();
    istat_read_side_effect();
    return traced(a, istat_bits<Width>(a), Width);
}

// A poll's turns read I_STAT over and over: with no serial countdown the read
// has no side effect, so the common read keeps no frame.
template <int Width>
uint32_t quiet_istat(uint32_t a) {
    if (__builtin_expect(sio_reads_tick(), 0)) return quiet_istat_ticking<Width>(a);
    count_access();
    return traced(a, istat_bits<Width>(a), Width);
}

// A serial register as the dispatchers pick it (a byte read takes its
// word's register), while it follows the events: no countdown is due.
template <int Width>
uint32_t quiet_sio(uint32_t a) {
    count_access();
    const uint32_t v = sio_read_following(Width == 1 ? a & ~3u : a);
    return traced(a, Width == 4 ? v : Width == 2 ? v & 0xFFFFu : v & 0xFFu, Width);
}

uint32_t quiet_gpustat(uint32_t a) {
    count_access();
    return traced(a, gpu_read_gpustat(), 4);
}

// The drive's byte, also for a word read (width 4 or 1).
template <int Width>
uint32_t quiet_drive(uint32_t a) {
    count_access();
    return traced(a, cdrom_read(a & 0x1F801803u), Width);
}

// A DMA word (a aligned); a channel's CHCR without the register decode.
uint32_t quiet_dma(uint32_t a) {
    count_access();
    return traced(a, dma_read(a), 4);
}

// One reader a channel: its notes are known up front, and mmio_quiet_reads_again
// tells the channel from the reader.
template <int Ch>
uint32_t quiet_dma_chcr(uint32_t a) {
    count_access();
    return traced(a, dma_read_chcr(Ch), 4);
}
constexpr MmioQuietRead kQuietDmaChcr[7] = {quiet_dma_chcr<0>, quiet_dma_chcr<1>, quiet_dma_chcr<2>,
                                            quiet_dma_chcr<3>, quiet_dma_chcr<4>, quiet_dma_chcr<5>,
                                            quiet_dma_chcr<6>};

}  // namespace

extern "C" {

uint32_t mmio_read_quiet_again(uint32_t addr, int width) {
    if (width == 4) return quiet_dispatched<4>(addr);
    if (width == 2) return quiet_dispatched<2>(addr);
    return quiet_dispatched<1>(addr);
}

}  // extern "C"

namespace {

// A root counter's read of v, worked out: its count, width and trace.
inline uint32_t counter_read_made(uint32_t a, int width, uint32_t v) {
    count_access();
    if (width == 2) v &= 0xFFFFu;
    return traced(a, v, width);
}

}  // namespace

extern "C" {

MmioQuietRead mmio_quiet_reader(uint32_t addr, int width) {
    // The dispatchers' choices for an aligned read of these registers.
    if (!(addr & uint32_t(width - 1))) {
        if (addr - 0x1F801070u < 4u) return width == 4 ? quiet_istat<4> : width == 2 ? quiet_istat<2> : quiet_istat<1>;
        if (addr == 0x1F801814u && width == 4) return quiet_gpustat;
        if (addr - 0x1F801800u < 0x10u && width != 2) return width == 4 ? quiet_drive<4> : quiet_drive<1>;
        if (addr - 0x1F801080u < 0x80u && width == 4)
            return addr - 0x1F801080u < 0x70u && (addr & 0xFu) == 8u ? kQuietDmaChcr[(addr - 0x1F801080u) >> 4]
                                                                      : quiet_dma;
        // Not port 0's data register: its read takes the byte (port 1's,
        // which reads 0 and moves nothing, is in the range).
        if (addr - 0x1F801044u < (width == 1 ? 0xCu : 0x1Cu))
            return width == 4 ? quiet_sio<4> : width == 2 ? quiet_sio<2> : quiet_sio<1>;
    }
    return width == 4 ? quiet_dispatched<4> : width == 2 ? quiet_dispatched<2> : quiet_dispatched<1>;
}

}  // extern "C"

namespace {

// mmio_quiet_reads_again past I_STAT's readers, kept out of their path. A
// CHCR read moves nothing but its notes and counts, a GPUSTAT read its count.
__attribute__((noinline)) int other_reads_again(MmioQuietRead reader, uint64_t n) {
    if (g_debug_mmio_trace) return 0;
    const MmioQuietRead* chcr = std::find(std::begin(kQuietDmaChcr), std::end(kQuietDmaChcr), reader);
    if (chcr != std::end(kQuietDmaChcr)) {
        dma_note_chcr_reads(int(chcr - kQuietDmaChcr), n);
    } else if (reader == quiet_gpustat) {
        if (!gpu_gpustat_reads_again(n)) return 0;
    } else if ((reader != quiet_sio<4> && reader != quiet_sio<2> && reader != quiet_sio<1>) || !sio_reads_again(n)) {
        return 0;
    }
    count_accesses(n);
    return 1;
}

}  // namespace

extern "C" {

int mmio_quiet_reads_again(MmioQuietRead reader, uint64_t n) {
    if (reader != quiet_istat<4> && reader != quiet_istat<2> && reader != quiet_istat<1>)
        return other_reads_again(reader, n);
    // Only a countdown's tick or a trace's hook makes an I_STAT read more
    // than its count, and nothing else moves the bits between reads.
    if (sio_reads_tick() || g_debug_mmio_trace) return 0;
    count_accesses(n);
    return 1;
}

// A span of GPU words the DMA owes (see PSX_STORE_WATCH_DMA_AHEAD) moves a
// block upload's MADR at each word; the channel's other registers and a
// linked list's MADR change only at the span's end.
inline bool madr_owed(uint32_t a) { return a == 0x1F8010A0u && (g_psx_store_watch & PSX_STORE_WATCH_DMA_AHEAD); }

// Reference mode reads a DMA channel's word without the catch-up while no
// device event can come by (mmio_read_dma_between_events), so through a
// quiet span it reads the same at every cycle, as a register that follows
// the events does.
inline bool reads_quietly(uint32_t a, int width) {
    if (a - 0x1F801080u < 0x80u && source_gpu_runtime_active()) return width == 4 && !(a & 3u) && !madr_owed(a);
    return reads_follow_events(a, width);
}

int mmio_read_quiet(uint32_t addr, int width, uint64_t cycle, uint32_t* out) {
    if (g_psx_render_pass_active || !reads_quietly(addr, width) || !psx_devices_quiet_through(cycle)) return 0;
    // The register's own read, past the dispatchers' chain of ranges.
    *out = mmio_quiet_reader(addr, width)(addr);
    return 1;
}

int mmio_read_counter_at(uint32_t addr, int width, uint64_t cycle, uint32_t* out) {
    if (!timers_register_at(addr) || width == 1 || g_psx_render_pass_active || !psx_devices_quiet_through(cycle))
        return 0;
    const uint64_t serviced = psx_devices_time();
    uint32_t v;
    if (cycle < serviced || !timers_read_ahead(addr, cycle - serviced, &v)) return 0;
    *out = counter_read_made(addr, width, v);
    return 1;
}

uint32_t mmio_read_counter_again(uint32_t addr, int width, uint64_t cycle) {
    return counter_read_made(addr, width, timers_read_ahead_again(addr, cycle - psx_devices_time()));
}

int mmio_counter_reads_again(uint32_t addr, uint32_t v, uint64_t n) {
    if (g_debug_mmio_trace || !timers_read_ahead_holds(addr, v)) return 0;
    count_accesses(n);
    return 1;
}

uint64_t mmio_counter_reads_until(void) {
    const uint64_t span = timers_read_ahead_span();
    if (!span) return 0;
    // A paused counter's span has no end.
    const uint64_t at = psx_devices_time(), end = at + span < at ? ~uint64_t(0) : at + span;
    return std::min(psx_devices_quiet_until(), end);
}

int mmio_read_dma_between_events(uint32_t p, uint32_t* out) {
    if (p - 0x1F801080u >= 0x80u || (p & 3u) || g_psx_render_pass_active || madr_owed(p)) return 0;
    if (g_psx_cyc_local_acc || g_psx_cyc_batch) psx_cyc_batch_flush();
    // A channel's registers change only at the DMA's events and by writes
    // (which end the quiet), so a busy wait on one needs no catch-up a turn.
    if (!psx_devices_quiet_through(psx_cycle_count)) return 0;
    count_access();
    const uint32_t v = dispatch_read32(p);
    trace_read(p, v, 4);
    *out = v;
    return 1;
}

uint32_t mmio_read16(uint32_t addr) {
    uint32_t v;
    if (timer_read_between_events(addr, 2, &v)) return v;
    if (!access_prologue_read(addr, 2)) return 0;
    v = dispatch_read16(addr) & 0xFFFFu;
    trace_read(addr, v, 2);
    return v;
}

uint32_t mmio_read8(uint32_t addr) {
    if (!access_prologue_read(addr, 1)) return 0;
    uint32_t v = dispatch_read8(addr) & 0xFFu;
    trace_read(addr, v, 1);
    return v;
}

void mmio_write32(uint32_t addr, uint32_t value) {
    // A port upload's words: the GP0 path on its own, past the other ranges.
    if (addr == 0x1F801810u) {
        access_prologue_write(0x1F801810u, value, 4);
        gp0_write(value);
        return;
    }
    access_prologue_write(addr, value, 4);
    dispatch_write32(addr, value);
}

void mmio_write16(uint32_t addr, uint32_t value) {
    access_prologue_write(addr, value, 2);
    dispatch_write16(addr, value);
}

void mmio_write8(uint32_t addr, uint32_t value) {
    access_prologue_write(addr, value, 1);
    dispatch_write8(addr, value);
}

void render_pass_mmio_write(uint32_t addr, uint32_t value, int width) {
    if (width == 2) mmio_write16(addr, value & 0xFFFFu);
    else if (width == 4) mmio_write32(addr, value);
    else if (width == 1) mmio_write8(addr, value & 0xFFu);
}

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, int width) {
    const uint32_t old = i_mask;
    const uint32_t nw = ((old & ~lane_mask) | (value & lane_mask)) & kIrqBits;
    i_mask = nw;
    PsxImaskTraceRecord& r = s_imask_trace[s_imask_trace_index];
    r.old_mask = old;
    r.new_mask = nw;
    r.func_addr = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.width = uint8_t(width);
    r.bit7_set = (nw & 0x80u) && !(old & 0x80u);
    r.bit7_cleared = (old & 0x80u) && !(nw & 0x80u);
    r.in_exception = psx_get_in_exception() ? 1 : 0;
    if (r.bit7_set) ++s_imask_bit7_set;
    if (r.bit7_cleared) ++s_imask_bit7_clear;
    s_imask_trace_index = (s_imask_trace_index + 1) % PSX_IMASK_TRACE_SIZE;
    ++s_imask_trace_count;
    sio_card_handoff_on_imask(old, nw);
    psx_irq_refresh_cause_ip2();
}

void mmio_reset_registers(void) {
    std::memset(s_memctrl, 0, sizeof s_memctrl);
    s_ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
}

uint32_t memory_control_snapshot_bytes(void) { return PSX_MEMCTRL_SECTION_BYTES; }

void memory_control_get(uint32_t out[18]) {
    std::memcpy(out, s_memctrl, sizeof s_memctrl);
    out[16] = s_ram_size_reg;
    out[17] = memory_get_cache_ctrl();
}

void memory_control_set(const uint32_t in[18]) {
    std::memcpy(s_memctrl, in, sizeof s_memctrl);
    s_ram_size_reg = in[16];
    memory_set_cache_ctrl(in[17]);
}

void memory_control_snapshot_write(uint8_t* dst) {
    if (!dst) return;
    uint32_t vals[18];
    memory_control_get(vals);
    PstWriter w = pst_writer(dst, PSX_MEMCTRL_SECTION_BYTES);
    for (uint32_t v : vals) pst_w_u32(&w, v);
}

int memory_control_snapshot_read(const uint8_t* src, size_t size) {
    if (!src || size != PSX_MEMCTRL_SECTION_BYTES) return 0;
    uint32_t vals[18];
    PstReader r = pst_reader(src, size);
    for (uint32_t& v : vals)
        if (!pst_r_u32(&r, &v)) return 0;
    memory_control_set(vals);
    return 1;
}

uint32_t memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set; }
uint32_t memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_clear; }

void memory_imask_trace_reset(void) {
    std::memset(s_imask_trace, 0, sizeof s_imask_trace);
    s_imask_trace_index = 0;
    s_imask_trace_count = 0;
    s_imask_bit7_set = s_imask_bit7_clear = 0;
}

const PsxImaskTraceRecord* memory_get_imask_trace(uint32_t* write_index, uint64_t* count) {
    if (write_index) *write_index = s_imask_trace_index;
    if (count) *count = s_imask_trace_count;
    return s_imask_trace;
}

}  // extern "C"
