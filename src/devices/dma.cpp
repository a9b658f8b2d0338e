// DMA register file, channel starts, the transfers that run at once (GPU to
// RAM, SPU, PIO, OTC), completion with its DICR flag, and cancel.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/cdrom_regs.h"
#include "core/core_services.h"
#include "core/event_ring.h"
#include "core/interrupts.h"
#include "core/mmio.h"
#include "devices/audio_trace.h"
#include "core/device_regs.h"
#include "devices/dma_internal.h"
#include "exec/dma_source.h"
#include "devices/dma_trace.h"
#include "devices/spu.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "gpu/source_gpu.h"

extern "C" {
int g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
}

namespace kxdma {

State g;
uint64_t g_busy_starts;
uint64_t g_idle_starts;

namespace {

uint32_t ends_sector_words() { return cdrom_dma_sector_word_count(); }
int32_t ends_setloc_lba() { return cdrom_get_setloc_lba(); }

const DmaDeviceEnds kDefaultEnds = {
    gpu_set_gp0_source,
    gpu_write_gp0,
    gpu_read_gpuread,
    gpu_queue_has_space,
    gpu_queue_cycles_to_event,
    gpu_queue_silent_words,
    mdec_dma_write_ready,
    mdec_dma_read_ready,
    mdec_dma_write_words,
    mdec_dma_write_word,
    mdec_dma_read_word,
    cdrom_dma_ready,
    cdrom_dma_read,
    ends_sector_words,
    ends_setloc_lba,
    overlay_capture_before_dma,
    overlay_capture_on_dma,
    cd_dma_log_append,
};

constexpr uint32_t kRegBase = 0x1F801080u;
constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kDicr = 0x1F8010F4u;

inline uint32_t merge(uint32_t old, uint32_t v, uint32_t m) { return (old & ~m) | (v & m); }

inline uint32_t step_addr(uint32_t a, uint32_t chcr) {
    return ram_word_addr((chcr & 2u) ? a - 4u : a + 4u);
}

// Word count of bcr: low half (0 means 0x10000), times the block count in
// sync mode 1 (0 means 1).
uint64_t block_words(uint32_t bcr, uint32_t chcr) {
    uint64_t n = (bcr & 0xFFFFu) ? (bcr & 0xFFFFu) : 0x10000u;
    if (sync_mode(chcr) == 1) n *= (bcr >> 16) ? (bcr >> 16) : 1u;
    return n;
}

uint32_t execute_ch2_gpu() {
    ChannelRegs& c = g.ch[2];
    if (sync_mode(c.chcr) != 1) return 0;
    const uint32_t count = (c.bcr & 0xFFFFu) * (c.bcr >> 16);
    uint32_t a = ram_word_addr(c.madr);
    for (uint32_t i = 0; i < count; ++i) {
        g_dma_cur_madr = a;
        psx_write_word(a, g_ends->gpu_read_gpuread());
        a = step_addr(a, c.chcr);
    }
    c.madr = a;
    return count;
}

uint32_t execute_ch4_spu() {
    ChannelRegs& c = g.ch[4];
    const uint32_t count = uint32_t(block_words(c.bcr, c.chcr));
    const uint32_t start = ram_word_addr(c.madr);
    uint32_t a = start;
    const bool to_spu = c.chcr & 1u;
    for (uint32_t i = 0; i < count; ++i) {
        if (to_spu) {
            spu_dma_write(psx_read_word(a));
        } else {
            g_dma_cur_madr = a;
            psx_write_word(a, spu_dma_read());
        }
        a = step_addr(a, c.chcr);
    }
    audio_trace_event(to_spu ? AUDIO_EV_DMA : AUDIO_EV_DMA_READ, count, start);
    c.madr = a;
    return count;
}

uint32_t execute_ch5_pio() {
    ChannelRegs& c = g.ch[5];
    const uint32_t count = uint32_t(block_words(c.bcr, c.chcr));
    uint32_t a = ram_word_addr(c.madr);
    for (uint32_t i = 0; i < count; ++i) {
        if (c.chcr & 1u) {
            (void)psx_read_word(a);
        } else {
            g_dma_cur_madr = a;
            psx_write_word(a, 0);
        }
        a = step_addr(a, c.chcr);
    }
    c.madr = a;
    complete_transfer(5);
    return count;
}

// Clears up to n entries of an ordering table downward from a (updated) in
// runs stored with each store's notes, while nothing could tell them from
// word-by-word stores; returns the entries done. A run stops at word 0: the
// next entry wraps to the top of RAM.
uint32_t otc_runs(uint32_t& a, uint32_t n) {
    constexpr uint32_t kRun = 256;
    uint32_t words[kRun];
    uint32_t done = 0;
    while (done < n) {
        const uint32_t p = a & 0x7FFFFCu;
        const uint32_t k = std::min({n - done, kRun, p / 4u + 1u});
        if (!psx_dma_ram_run_plain(p - 4u * (k - 1u), k)) break;
        for (uint32_t j = 0; j < k; ++j) words[j] = (p - 4u * j - 4u) & 0x00FFFFFCu;
        if (done + k == n) words[k - 1] = kLlEnd;
        psx_dma_store_ram_run_down(p, words, k);
        done += k;
        a = ram_word_addr(p - 4u * k);
    }
    return done;
}

uint32_t execute_ch6_otc() {
    ChannelRegs& c = g.ch[6];
    const uint32_t n = (c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) : 0x10000u;
    uint32_t a = c.madr & g_psx_ram_mask & 0x7FFFFFu;
    for (uint32_t i = otc_runs(a, n); i < n; ++i) {
        const uint32_t v = (i + 1 == n) ? kLlEnd : ((a - 4u) & 0x00FFFFFCu);
        g_dma_cur_madr = a & 0x7FFFFCu;
        psx_write_word(a & 0x7FFFFCu, v);
        a = ram_word_addr(a - 4u);
    }
    complete_transfer(6);
    return n;
}

[[noreturn]] void halt_insane(int ch, uint64_t words) {
    const ChannelRegs& c = g.ch[ch];
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "DMA ch%d insane transfer length 0x%" PRIX64 " words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", ch,
                  words, c.madr, c.bcr, c.chcr);
    psx_fatal_halt(buf);
}

void write_dicr(uint32_t value, uint32_t mask) {
    const uint32_t before = g.dicr, istat_before = i_stat;
    const uint32_t w = mask & 0x00FF807Fu;
    uint32_t stored = (before & ~w) | (value & w);
    stored &= ~(value & mask) | 0x80FFFFFFu;
    stored &= 0x7FFFFFFFu;
    g.dicr = stored;
    if (!master_flag(before) && master_flag(stored)) psx_irq_raise(3, (stored >> 24) & 0x7Fu);
    trace_dma_dicr_write(value, mask, with_master(before), with_master(stored), istat_before, i_stat);
}

void write_chcr(int ch, uint32_t value, uint32_t mask) {
    if (any_model_active() && dsm_chcr_write(ch, value, mask)) return;
    ChannelRegs& c = g.ch[ch];
    const uint32_t old = c.chcr;
    const bool covers = mask & kStart;
    GpuLinkedListWalker& w = g.walker;
    if (ch == 2 && w.active && covers) {
        if (!(old & kStart) && !(value & kStart)) {
            c.chcr = merge(old, value, mask);
            return;
        }
        if (!(value & kStart) && enabled(2) &&
            (w.state == GPU_LL_BEGIN_NODE || w.state == GPU_LL_PAYLOAD)) {
            if (!ll_stop_wait(value, mask)) return;
        } else if ((value & kStart) && !(old & kStart)) {
            if (!(sync_mode(merge(old, value, mask)) == 2 && c.madr == w.cur)) ll_cancel();
        }
    }
    c.chcr = merge(c.chcr, value, mask);
    if (covers && !(value & kStart)) cancel_async_transfer(ch);
    else if (covers && (c.chcr & kStart)) try_execute(ch);
}

}  // namespace

const DmaDeviceEnds* g_ends = &kDefaultEnds;

bool any_model_active() { return g.model_flags != 0 || mdec_source_active(); }

void raise_bus_error_flag() {
    const bool before = master_flag(g.dicr);
    g.dicr |= 0x8000u;
    if (!before) psx_irq_raise(3, (g.dicr >> 24) & 0x7Fu);
}

void complete_transfer(int ch) {
    ChannelRegs& c = g.ch[ch];
    const uint32_t dicr_before = g.dicr, istat_before = i_stat;
    c.chcr &= 0xEEFFFFFFu;
    const uint32_t enable = 1u << (16 + ch);
    const bool flag = any_model_active() ? (g.dicr & enable) != 0
                                         : (g.dicr & enable) && (g.dicr & 0x00800000u);
    if (flag) {
        const bool before = master_flag(g.dicr);
        g.dicr |= 1u << (24 + ch);
        if (!before && master_flag(g.dicr)) psx_irq_raise(3, (g.dicr >> 24) & 0x7Fu);
    }
    trace_dma(DMA_TRACE_COMPLETE, ch, 0, with_master(dicr_before), istat_before);
    event_ring_record_aux(PSX_EV_DMA_DONE, uint32_t(ch), c.chcr);
    event_ring_record_aux(PSX_EV_DEQ, uint32_t(ch + 1), c.chcr);
}

void cancel_async_transfer(int ch) {
    if (ch == 0 || ch == 1) g.mdec[ch] = {};
    if (ch == 2) {
        g.upload = {};
        ll_cancel();
    }
    if (ch == 3) {
        if (g.cd.active) cdrom_dma_history_close(g.ch[3].madr, 0);
        g.cd = {};
    }
    g.delayed[ch] = {};
}

void try_execute(int ch) {
    ChannelRegs& c = g.ch[ch];
    if (!(c.chcr & kStart) || !enabled(uint32_t(ch))) return;
    // A channel the reference machine times: its slot waits for the trigger
    // itself.
    const int slot = any_model_active() ? dsm_kick_machine(ch) : -1;
    if (slot < 0) {
        if (ch == 6 && !(c.chcr & kTrigger)) return;
        c.chcr &= ~kTrigger;
    }

    const bool cd_sector = ch == 3 && (c.bcr & 0xFFFFu) == 0;
    const uint64_t words = cd_sector ? g_ends->cdrom_sector_word_count() : block_words(c.bcr, c.chcr);
    trace_dma(DMA_TRACE_START, ch, uint32_t(words), with_master(g.dicr), i_stat);
    event_ring_record_aux(PSX_EV_DMA_KICK, uint32_t(ch), c.chcr);
    event_ring_record_aux(PSX_EV_ENQ, uint32_t(ch + 1), uint32_t(words));
    if ((sync_mode(c.chcr) == 1 || cd_sector) && words > 0x80000u) halt_insane(ch, words);

    g.initiator_pc[ch] = g_debug_last_store_pc;
    g_dma_initiator_pc = g_debug_last_store_pc;
    ++g_dma_exec_depth;
    psx_store_watch_dma_refresh();
    g_dma_cur_ch = ch;
    g_dma_cur_madr = c.madr;
    g_dma_cur_bcr = c.bcr;

    if (slot >= 0) {
        dsm_start(slot);
        --g_dma_exec_depth;
        psx_store_watch_dma_refresh();
        g_dma_cur_ch = -1;
        return;
    }

    const bool from_ram = c.chcr & 1u;
    switch (ch) {
        case 0:
        case 1: start_async_mdec_transfer(ch); break;
        case 2:
            if (from_ram && sync_mode(c.chcr) == 2) ll_channel_start();
            else if (from_ram) start_gpu_upload();
            else schedule_delayed_complete(2, execute_ch2_gpu(), 1);
            break;
        case 3:
            if (from_ram) c.chcr &= ~(kStart | kTrigger);
            else start_async_cdrom_transfer();
            break;
        case 4: schedule_delayed_complete(4, execute_ch4_spu(), 48); break;
        case 5: execute_ch5_pio(); break;
        case 6: execute_ch6_otc(); break;
        default: {
            char buf[96];
            std::snprintf(buf, sizeof buf, "DMA ch%d: transfer triggered but not implemented (CHCR=0x%08X)", ch,
                          c.chcr);
            psx_fatal_halt(buf);
        }
    }

    --g_dma_exec_depth;
    psx_store_watch_dma_refresh();
    g_dma_cur_ch = -1;
}

}  // namespace kxdma

using namespace kxdma;

void dma_init() {
    g = State{};
    g.model_flags = dsm_models_init();
    dsm_reset();
    g.dpcr = any_model_active() ? 0u : 0x07654321u;
    ll_reset();
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    g_dma_exec_depth = 0;
    psx_store_watch_dma_refresh();
    g_dma_initiator_pc = 0;
    g_dma_cur_ch = -1;
    g_dma_cur_madr = 0;
    g_dma_cur_bcr = 0;
}

uint32_t dma_get_dicr() { return with_master(g.dicr); }
uint32_t dma_get_dpcr() { return g.dpcr; }

uint32_t dma_channels_busy_mask() {
    uint32_t m = 0;
    for (int ch = 0; ch < 7; ++ch)
        if (g.ch[ch].chcr & kStart) m |= 1u << ch;
    return m;
}

const DmaDeviceEnds* dma_default_device_ends() { return &kDefaultEnds; }
void dma_set_device_ends(const DmaDeviceEnds* ends) { g_ends = ends ? ends : &kDefaultEnds; }

namespace kxdma {
bool gpu_word_runs_allowed() {
    return g_ends == &kDefaultEnds && ram_reads_unobserved();
}
}  // namespace kxdma

namespace {
void write_register(uint32_t addr, uint32_t value, uint32_t mask);
}  // namespace

extern "C" {

int dma_registers_follow_events(void) { return !any_model_active() && !source_gpu_runtime_active(); }

uint32_t dma_read(uint32_t addr) {
    if (addr == kDicr) return with_master(g.dicr);
    if (addr == kDpcr) return g.dpcr;
    if (addr - kRegBase < 0x70u && !(addr & 3u)) {
        const int ch = int((addr - kRegBase) >> 4);
        uint32_t reg = addr & 0xFu;
        if (reg == 0xCu && any_model_active()) reg = 0x8u;
        switch (reg) {
            case 0x0: return g.ch[ch].madr;
            case 0x4: return g.ch[ch].bcr;
            case 0x8: return dma_read_chcr(ch);
            default: return 0;
        }
    }
    ++g_io_openbus_reads;
    return 0;
}

uint32_t dma_read_chcr(int ch) {
    dma_note_chcr_reads(ch, 1);
    return g.ch[ch].chcr;
}

void dma_note_chcr_reads(int ch, uint64_t n) {
    if (ch == 2) ll_note_chcr_reads(n);
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    // Verification runs bring the reference GPU service (and the DMA machine
    // it drives) up to now before the register changes.
    if (source_gpu_runtime_active()) source_gpu_runtime_dma_write();
    const bool machine = dsm_write_begin();
    write_register(addr, value, mask);
    if (machine) dsm_write_done();
}

}  // extern "C"

namespace {

void write_register(uint32_t addr, uint32_t value, uint32_t mask) {
    if (addr == kDicr) {
        // The reference profiles keep bit 6 of DICR unset.
        write_dicr(value, any_model_active() ? mask & ~0x40u : mask);
        return;
    }
    if (addr == kDpcr) {
        const uint32_t before = g.dpcr;
        g.dpcr = merge(g.dpcr, value, mask);
        // A channel started before its enable bit was set runs once it is set.
        if (!any_model_active())
            for (int ch = 0; ch < 7; ++ch)
                if (enabled(uint32_t(ch)) && !((before >> (4 * ch + 3)) & 1u) && (g.ch[ch].chcr & kStart))
                    try_execute(ch);
        return;
    }
    if (addr - kRegBase < 0x70u && !(addr & 3u)) {
        const int ch = int((addr - kRegBase) >> 4);
        uint32_t reg = addr & 0xFu;
        if (reg == 0xCu && any_model_active()) reg = 0x8u;
        ChannelRegs& c = g.ch[ch];
        switch (reg) {
            case 0x0: c.madr = merge(c.madr, value, mask) & 0x00FFFFFFu; break;
            case 0x4: c.bcr = merge(c.bcr, value, mask); break;
            case 0x8: write_chcr(ch, value, mask); break;
            default: break;  // the fourth word holds nothing
        }
        return;
    }
    ++g_io_openbus_writes;
}

}  // namespace
