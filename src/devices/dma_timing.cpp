// DMA transfers that take guest time: MDEC in and out, CD-ROM while the drive
// has data, the GPU block upload while the GP0 queue has room, and the
// delayed completions of GPU-to-RAM and SPU transfers; the scheduler's and
// the interrupt checks' deadline queries.
#include <algorithm>
#include <cstring>

#include "core/debug_hooks.h"
#include "core/event_ring.h"
#include "core/memory.h"
#include "core/device_regs.h"
#include "devices/dma_internal.h"
#include "devices/dma_trace.h"
#include "core/code_pages.h"
#include "core/render_pass.h"
#include "core/scheduler.h"
#include "core/gpu_services.h"
#include "exec/dma_source.h"

namespace kxdma {

namespace {

constexpr uint32_t kMdecCost[2] = {1, 14};
constexpr uint32_t kMdecBurst = 32;
constexpr uint32_t kMdecMaxWordsPerAdvance = PSX_SERVICE_MAX_SPAN;

inline bool in_capture_exclusion(uint32_t a) { return a >= 0x1C0000u && a <= 0x1FFFFFu; }

inline uint32_t step_addr(uint32_t a, uint32_t chcr) {
    return ram_word_addr((chcr & 2u) ? a - 4u : a + 4u);
}

uint32_t capture_len(uint32_t ram_addr, uint32_t total_words) {
    const uint64_t want = uint64_t(total_words) * 4u;
    const uint64_t room = ram_addr < g_psx_ram_size ? g_psx_ram_size - ram_addr : 0;
    return uint32_t(std::min(want, room));
}

void publish(int ch) {
    g_dma_cur_ch = ch;
    g_dma_cur_madr = g.ch[ch].madr;
    g_dma_cur_bcr = g.ch[ch].bcr;
    g_dma_initiator_pc = g.initiator_pc[ch];
}

void finish_async_mdec_transfer(int ch, uint32_t final_addr, uint32_t total) {
    if (ch == 0) mdec_debug_dma_in_end(final_addr, total);
    else mdec_debug_dma_out_end(final_addr, total);
    g.mdec[ch] = {};
    g.delayed[ch] = {};
    complete_transfer(ch);
}

// Moves up to `limit` MDEC output words upward from RAM offset a (updated)
// in runs: the decoder's words read at once, then stored with each store's
// notes. Only with the decoder's own ends and no watch that could see the
// reads and stores come in another order; the rest goes word by word.
uint32_t mdec_out_runs(uint32_t& a, uint32_t limit) {
    if (g_ends->mdec_read_word != mdec_dma_read_word || g_ends->mdec_read_ready != mdec_dma_read_ready ||
        mdec_source_active())
        return 0;
    constexpr uint32_t kRun = 64;
    uint32_t words[kRun];
    uint32_t moved = 0;
    while (moved < limit) {
        const uint32_t n = std::min({limit - moved, kRun, (g_psx_ram_size - a) / 4u});
        if (n == 0 || !psx_dma_ram_run_plain(a, n)) break;
        const uint32_t got = mdec_dma_read_words(words, n);
        psx_dma_store_ram_run(a, words, got);
        moved += got;
        a = ram_word_addr(a + 4u * got);
        if (got < n) break;
    }
    return moved;
}

// The channel is a template argument so that the cost is a constant: the
// scheduler steps this every few cycles while a transfer waits for credit.
template <int ch>
void advance_mdec_channel(uint32_t cycles) {
    AsyncTransfer& t = g.mdec[ch];
    ChannelRegs& c = g.ch[ch];
    if (!t.active || !(c.chcr & kStart) || !enabled(uint32_t(ch))) return;
    const bool from_ram = c.chcr & 1u;
    if ((ch == 0 && !from_ram) || (ch == 1 && from_ram)) {
        finish_async_mdec_transfer(ch, c.madr, t.total_words);
        return;
    }
    if (!(ch == 0 ? g_ends->mdec_write_ready() : g_ends->mdec_read_ready())) return;
    t.cycles_accum = sat_add(t.cycles_accum, cycles);
    constexpr uint32_t cost = kMdecCost[ch];
    if (t.cycles_accum < cost * std::min(t.remaining_words, kMdecBurst)) return;
    const uint32_t affordable = t.cycles_accum / cost;
    publish(ch);
    // Credit banked while the decoder waited is kept, but one advance moves
    // no more than the scheduler's longest span pays for at a cycle a word: a
    // saturated budget (a restored snapshot) would otherwise move billions of
    // words in one call. The rest follows on the next cycle.
    const uint32_t limit = std::min({affordable, t.remaining_words, kMdecMaxWordsPerAdvance});
    uint32_t a = ram_word_addr(c.madr);
    uint32_t moved = 0;
    if (ch == 0 && !(c.chcr & 2u)) {
        const uint8_t* ram = memory_get_ram_ptr();
        while (moved < limit && g_ends->mdec_write_ready()) {
            const uint32_t room = (g_psx_ram_size - a) / 4u;
            if (room == 0) break;
            const uint32_t chunk = std::min(limit - moved, room);
            const uint32_t took =
                g_ends->mdec_write_words(reinterpret_cast<const uint32_t*>(ram + a), chunk);
            if (took == 0) break;
            moved += std::min(took, chunk);
            a = ram_word_addr(a + 4u * std::min(took, chunk));
        }
    } else if (ch == 0) {
        while (moved < limit && g_ends->mdec_write_ready()) {
            g_ends->mdec_write_word(psx_read_word(a));
            a = ram_word_addr(a - 4u);
            ++moved;
        }
    } else {
        if (!(c.chcr & 2u)) moved = mdec_out_runs(a, limit);
        while (moved < limit && g_ends->mdec_read_ready()) {
            g_dma_cur_madr = a;
            psx_write_word(a, g_ends->mdec_read_word());
            a = step_addr(a, c.chcr);
            ++moved;
        }
    }
    if (moved == 0) return;
    t.cycles_accum -= moved * cost;
    t.remaining_words -= moved;
    c.madr = a;
    if (t.remaining_words == 0) finish_async_mdec_transfer(ch, a, t.total_words);
}

// Moves up to `limit` upload words at once while the GPU takes them as
// pixels of its VRAM write and RAM reads have no observer: the same reads,
// source notes and words as one word at a time. Returns the words moved.
uint32_t upload_run(uint32_t limit) {
    if (!gpu_word_runs_allowed()) return 0;
    constexpr uint32_t kRun = 64;
    ChannelRegs& c = g.ch[2];
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t step = (c.chcr & 2u) ? 0u - 4u : 4u;
    uint32_t words[kRun];
    uint32_t moved = 0;
    while (moved < limit) {
        const uint32_t m = std::min({limit - moved, kRun, gpu_vram_run_room()});
        if (m == 0) break;
        uint32_t a = c.madr & 0x1FFFFCu, last = a;
        const uint32_t* run = words;
        if (step == 4u && a + 4u * m <= 0x200000u && (a & g_psx_ram_mask) + 4u * m <= g_psx_ram_mask + 1u) {
            // Ascending words that do not wrap are read where they lie.
            run = reinterpret_cast<const uint32_t*>(ram + (a & g_psx_ram_mask));
            last = a + 4u * (m - 1u);
            a = (a + 4u * m) & 0x1FFFFCu;
        } else {
            for (uint32_t i = 0; i < m; ++i, a = (a + step) & 0x1FFFFCu) {
                std::memcpy(&words[i], ram + (a & g_psx_ram_mask), 4);
                last = a;
            }
        }
        gpu_write_gp0_vram_run(run, m);
        g_dma_cur_madr = last;
        gpu_set_gp0_source(last);
        c.madr = a;
        moved += m;
    }
    return moved;
}

void advance_gpu_upload(uint32_t cycles) {
    GpuUpload& u = g.upload;
    ChannelRegs& c = g.ch[2];
    if (!u.active || !enabled(2) || !(c.chcr & kStart)) return;
    publish(2);
    for (uint32_t n = 0; n < cycles && u.remaining_words && g_ends->gpu_queue_has_space(); ++n) {
        // The queue's room cannot change while the GPU takes pixels.
        if (const uint32_t run = upload_run(std::min(cycles - n, u.remaining_words))) {
            u.remaining_words -= run;
            n += run - 1;
            continue;
        }
        const uint32_t a = c.madr & 0x1FFFFCu;
        g_dma_cur_madr = a;
        g_ends->gpu_set_gp0_source(a);
        g_ends->gpu_write_gp0(psx_read_word(a));
        c.madr = ((c.chcr & 2u) ? a - 4u : a + 4u) & 0x1FFFFCu;
        --u.remaining_words;
    }
    if (u.remaining_words == 0) {
        u.active = 0;
        complete_transfer(2);
    }
}

void advance_cdrom(uint32_t cycles) {
    CdTransfer& t = g.cd;
    ChannelRegs& c = g.ch[3];
    if (!t.active || !(c.chcr & kStart) || (c.chcr & 1u) || !enabled(3) || !g_ends->cdrom_ready()) return;
    t.cycles_accum = sat_add(t.cycles_accum, cycles);
    publish(3);
    if (t.remaining_words == t.total_words && !in_capture_exclusion(t.ram_addr))
        g_ends->overlay_capture_before(t.ram_addr, capture_len(t.ram_addr, t.total_words));
    uint32_t a = ram_word_addr(c.madr);
    uint32_t moved = 0;
    while (t.remaining_words && moved < t.cycles_accum && g_ends->cdrom_ready()) {
        const uint32_t w = g_ends->cdrom_read();
        g_dma_cur_madr = a;
        psx_write_word(a, w);
        cdrom_dma_history_word(w);
        dirty_ram_mark_executable_range(a, 4);
        a = step_addr(a, c.chcr);
        --t.remaining_words;
        ++moved;
    }
    if (moved == 0) return;
    t.cycles_accum -= moved;
    c.madr = a;
    if (t.remaining_words == 0) finish_async_cdrom_transfer(a);
}

void advance_delayed(uint32_t cycles) {
    for (int ch = 0; ch < 7; ++ch) {
        DelayedCompletion& d = g.delayed[ch];
        if (!d.pending) continue;
        if (cycles < d.cycles_left) {
            d.cycles_left -= cycles;
        } else {
            d = {};
            complete_transfer(ch);
        }
    }
}

// Cycles until channel ch's step; 0xFFFFFFFF for none. Shared by the three
// queries; *immediate is set when the channel must be looked at next cycle
// whatever else is pending.
template <int ch>
uint32_t mdec_term(bool* immediate) {
    const AsyncTransfer& t = g.mdec[ch];
    const ChannelRegs& c = g.ch[ch];
    if (!t.active || !t.remaining_words || !(c.chcr & kStart) || !enabled(uint32_t(ch))) return kNone;
    const bool from_ram = c.chcr & 1u;
    if ((ch == 0) != from_ram) {
        *immediate = true;
        return 1;
    }
    if (!(ch == 0 ? g_ends->mdec_write_ready() : g_ends->mdec_read_ready())) return kNone;
    const uint32_t need = kMdecCost[ch] * std::min(t.remaining_words, kMdecBurst);
    return need > t.cycles_accum ? need - t.cycles_accum : 1u;
}

inline bool cd_term_live() {
    const CdTransfer& cd = g.cd;
    return cd.active && cd.remaining_words && (g.ch[3].chcr & kStart) && enabled(3);
}

uint32_t upload_term() {
    if (!g.upload.active || !enabled(2)) return kNone;
    if (!g_ends->gpu_queue_has_space()) return g_ends->gpu_queue_cycles_to_event();
    return cycles_to_visible_word(1, g.upload.remaining_words);
}

uint32_t walker_term() {
    const GpuLinkedListWalker& w = g.walker;
    if (!w.active || !(g.ch[2].chcr & kStart) || !enabled(2)) return kNone;
    if (g.walker_ahead) return g.walker_ahead;
    if (w.state == GPU_LL_PAYLOAD && !g_ends->gpu_queue_has_space()) return g_ends->gpu_queue_cycles_to_event();
    return ll_cycles_to_visible_step();
}

uint32_t reference_grid_term() {
    if (!any_model_active() || !dsm_busy()) return kNone;
    return uint32_t(128u - (psx_get_cycle_count() % 128u));
}

inline uint32_t credit_left(uint32_t remaining, uint32_t accum) {
    return remaining > accum ? remaining - accum : 0u;
}

bool channel_irq_deliverable(int ch) {
    return (g.dicr & 0x00800000u) && (g.dicr & (1u << (16 + ch)));
}

// Shared body of the two interrupt queries.
uint32_t irq_bound(uint32_t irq_mask, bool deliverable_only) {
    if (!(irq_mask & 8u)) return kNone;
    auto keep = [&](int ch) { return !deliverable_only || channel_irq_deliverable(ch); };
    uint32_t d = kNone;
    if (keep(2)) d = std::min(d, upload_term());
    for (int ch = 0; ch < 2; ++ch) {
        const AsyncTransfer& t = g.mdec[ch];
        if (t.active && t.remaining_words && keep(ch)) d = std::min(d, credit_left(t.remaining_words, t.cycles_accum));
    }
    if (g.cd.active && g.cd.remaining_words && keep(3))
        d = std::min(d, credit_left(g.cd.remaining_words, g.cd.cycles_accum));
    if (g.walker.active && keep(2)) d = std::min(d, dma_gpu_ll_cycles_to_event(&g.walker));
    for (int ch = 0; ch < 7; ++ch)
        if (g.delayed[ch].pending && keep(ch)) d = std::min(d, g.delayed[ch].cycles_left);
    return d;
}

}  // namespace

void finish_async_cdrom_transfer(uint32_t final_addr) {
    CdTransfer& t = g.cd;
    const uint32_t chcr = g.ch[3].chcr;
    if (!(chcr & 2u) && t.total_words != 0 && !in_capture_exclusion(t.ram_addr)) {
        const uint32_t len = capture_len(t.ram_addr, t.total_words);
        const int32_t lba = g_ends->cdrom_setloc_lba();
        if (lba >= 0) g_ends->cd_log_append(lba, t.ram_addr, len);
        g_ends->overlay_capture_on(t.ram_addr, len, memory_get_ram_ptr() + t.ram_addr);
    }
    g.ch[3].madr = final_addr;
    cdrom_dma_history_close(final_addr, 1);
    g.cd = {};
    g.delayed[3] = {};
    complete_transfer(3);
}


void start_async_mdec_transfer(int ch) {
    AsyncTransfer& t = g.mdec[ch];
    if (t.active) return;
    const ChannelRegs& c = g.ch[ch];
    uint32_t n = (c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) : 0x10000u;
    if (sync_mode(c.chcr) == 1) n *= (c.bcr >> 16) ? (c.bcr >> 16) : 1u;
    t = {};
    t.active = 1;
    ++g_busy_starts;
    t.total_words = t.remaining_words = n;
    if (ch == 0) mdec_debug_dma_in_start(c.madr, n);
    else mdec_debug_dma_out_start(c.madr, n);
    t.started = 1;
}

void start_async_cdrom_transfer() {
    CdTransfer& t = g.cd;
    if (t.active) return;
    const ChannelRegs& c = g.ch[3];
    const uint32_t low = c.bcr & 0xFFFFu;
    uint32_t n = low ? low : g_ends->cdrom_sector_word_count();
    if (sync_mode(c.chcr) == 1 && low) n *= (c.bcr >> 16) ? (c.bcr >> 16) : 1u;
    t = {};
    t.active = 1;
    ++g_busy_starts;
    t.total_words = t.remaining_words = n;
    t.ram_addr = ram_word_addr(c.madr);
    cdrom_dma_history_open(n);
    if (n == 0) {
        cdrom_dma_history_close(c.madr, 1);
        t = {};
        complete_transfer(3);
    }
}

void start_gpu_upload() {
    const ChannelRegs& c = g.ch[2];
    uint32_t n = (c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) : 0x10000u;
    if (sync_mode(c.chcr) == 1) n *= (c.bcr >> 16) ? (c.bcr >> 16) : 1u;
    g.upload = {};
    g.upload.total_words = g.upload.remaining_words = n;
    g.upload.active = 1;
    ++g_busy_starts;
    psx_next_service_cycle = 0;
}

void schedule_delayed_complete(int ch, uint32_t words, uint32_t cycles_per_word) {
    if (words == 0 || g_psx_render_pass_active) {
        complete_transfer(ch);
        return;
    }
    const uint64_t cycles = uint64_t(words) * cycles_per_word;
    DelayedCompletion& d = g.delayed[ch];
    d.pending = 1;
    ++g_busy_starts;
    d.words = words;
    d.cycles_left = cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles);
    event_ring_record_aux(PSX_EV_DMA_SCHED, uint32_t(ch), g.ch[ch].chcr);
}

void advance_after_walker(uint32_t cycles) {
    advance_gpu_upload(cycles);
    advance_cdrom(cycles);
    advance_delayed(cycles);
}

}  // namespace kxdma

using namespace kxdma;

int dma_cdrom_transfer_active() {
    return g.cd.active && (g.ch[3].chcr & kStart) && !(g.ch[3].chcr & 1u) && enabled(3);
}

extern "C" {

}  // extern "C"

namespace {
// dma_advance's work once a model or a channel is busy; kept apart so the
// idle answer at every service saves no registers.
[[gnu::noinline]] void advance_busy(uint32_t cycles) {
    // The reference machine serves its slots on the 128-cycle grid (the
    // reference GPU service drives it itself when active).
    if (any_model_active() && dsm_busy() && !source_gpu_runtime_active()) dsm_service_edges(psx_get_cycle_count());
    if (!any_channel_busy()) return;
    ++g_dma_exec_depth;
    psx_store_watch_dma_refresh();
    advance_mdec_channel<0>(cycles);
    advance_mdec_channel<1>(cycles);
    if (g.walker.active) ll_scheduled_advance(cycles);
    advance_after_walker(cycles);
    g_dma_cur_ch = -1;
    --g_dma_exec_depth;
    psx_store_watch_dma_refresh();
}
}  // namespace

extern "C" {

void dma_advance(uint32_t cycles) {
    if (cycles == 0 || (!any_model_active() && !any_channel_busy())) return;
    advance_busy(cycles);
}

int dma_idle(void) { return !any_model_active() && !any_channel_busy(); }

uint32_t dma_cycles_to_internal_event(void) {
    // Every term below is then kNone.
    if (dma_idle()) return kNone;
    uint32_t d = upload_term();
    // A block upload with room in the GP0 queue steps every cycle and nothing
    // can come sooner, so the rest is not asked; unless the CD-ROM term is
    // live, as its ready check fills the drive's FIFO.
    if (d <= 1 && !cd_term_live()) return 1;
    bool immediate = false;
    d = std::min(d, mdec_term<0>(&immediate));
    if (immediate) return 1;
    d = std::min(d, mdec_term<1>(&immediate));
    if (immediate) return 1;
    if (cd_term_live()) {
        if (g.ch[3].chcr & 1u) return 1;
        if (g_ends->cdrom_ready()) d = std::min(d, 1u);
    }
    d = std::min(d, walker_term());
    for (const DelayedCompletion& p : g.delayed)
        if (p.pending) d = std::min(d, p.cycles_left);
    d = std::min(d, reference_grid_term());
    return d ? d : 1u;
}

uint32_t dma_cycles_to_irq(uint32_t irq_mask) { return irq_bound(irq_mask, false); }
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask) { return irq_bound(irq_mask, true); }

}  // extern "C"
