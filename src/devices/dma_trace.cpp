// DMA diagnostics: always-on rings of starts, completions and DICR writes,
// the CD-ROM transfer history, the sector-to-RAM log, state records, and the
// host CD-ROM write service. Fixed arrays written in place.
#include <cstring>

// device_regs.h first: it gives the DMA queries their C linkage.
#include "core/device_regs.h"
#include "devices/dma_trace.h"

#include "base/zero_pages.h"
#include "cdrom/cdrom_debug.h"
#include "core/core_services.h"
#include "core/memory.h"
#include "core/device_regs.h"
#include "devices/dma_internal.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "core/code_pages.h"

using namespace kxdma;

namespace {

// A megabyte and a half filled an entry at a time: on huge pages where the
// kernel offers them, so that a run does not take a fault every 46 transfers.
struct alignas(kBaseHugePageBytes) TraceRing {
    DmaTraceEntry e[DMA_TRACE_RING];
};
TraceRing s_trace_store;
DmaTraceEntry* const s_trace = s_trace_store.e;
[[maybe_unused]] const bool s_trace_huge = (base_prefer_huge_pages(&s_trace_store, sizeof s_trace_store), true);
uint64_t s_trace_total = 0;

CdDmaHistoryEntry s_hist[CD_DMA_HISTORY_RING];
uint64_t s_hist_total = 0;
CdDmaHistoryEntry s_open;
bool s_open_active = false;

struct CdLogEntry {
    int32_t lba;
    uint32_t dest, size;
};
CdLogEntry s_log[CD_DMA_LOG_RING];
uint16_t s_log_write = 0;
uint32_t s_log_total = 0;

DmaTraceEntry& next_trace() {
    DmaTraceEntry& e = s_trace[s_trace_total % DMA_TRACE_RING];
    e = DmaTraceEntry{};
    e.seq = s_trace_total++;
    e.cycle = psx_get_cycle_count();
    e.frame = parity_host_frame();
    e.dpcr = g.dpcr;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    return e;
}

CdromDebugSnapshot drive() {
    CdromDebugSnapshot d;
    cdrom_debug_snapshot(&d);
    return d;
}

}  // namespace

void trace_dma(uint32_t kind, int ch, uint32_t words, uint32_t dicr_before, uint32_t istat_before) {
    DmaTraceEntry& e = next_trace();
    e.kind = kind;
    e.ch = uint32_t(ch);
    e.words = kind == DMA_TRACE_START ? words : 0;
    if (ch >= 0 && ch < 7) {
        e.madr = g.ch[ch].madr;
        e.bcr = g.ch[ch].bcr;
        e.chcr = g.ch[ch].chcr;
    }
    e.dicr_before = dicr_before;
    e.dicr_after = with_master(g.dicr);
    e.i_stat_before = istat_before;
    e.i_stat_after = i_stat;
}

void trace_dma_dicr_write(uint32_t value, uint32_t mask, uint32_t dicr_before, uint32_t dicr_after,
                          uint32_t istat_before, uint32_t istat_after) {
    DmaTraceEntry& e = next_trace();
    e.kind = DMA_TRACE_WRITE;
    e.ch = 0xFFFFFFFFu;
    e.address = 0x1F8010F4u;
    e.value = value;
    e.mask = mask;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_after;
    e.i_stat_before = istat_before;
    e.i_stat_after = istat_after;
}

void dma_debug_clear_trace() { s_trace_total = 0; }

uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
    if (ring) *ring = s_trace;
    return s_trace_total;
}

void cdrom_dma_history_open(uint32_t requested_words) {
    const ChannelRegs& c = g.ch[3];
    const CdromDebugSnapshot d = drive();
    s_open = CdDmaHistoryEntry{};
    s_open.seq = s_hist_total++;
    s_open.frame_start = parity_host_frame();
    s_open.start_addr = s_open.final_addr = ram_word_addr(c.madr);
    s_open.requested_words = requested_words;
    s_open.bcr = c.bcr;
    s_open.chcr = c.chcr;
    s_open.dpcr = g.dpcr;
    s_open.dicr_start = with_master(g.dicr);
    s_open.i_stat_start = i_stat;
    s_open.func = g_debug_current_func_addr;
    s_open.pc = g_debug_last_store_pc;
    s_open.lba = d.delivered_lba;
    s_open.sector_size = d.fifo_size >= 1 ? d.fifo_size : int32_t(d.last_sector_len);
    s_open.sector_read_pos_start = d.fifo_pos;
    s_open.mode = d.mode;
    s_open.sector_available_start = d.data_available;
    s_open_active = true;
}

void cdrom_dma_history_word(uint32_t word) {
    if (!s_open_active) return;
    CdDmaHistoryEntry& e = s_open;
    if (e.first_count < 16) e.first_words[e.first_count++] = word;
    if (e.last_count < 16) {
        e.last_words[e.last_count++] = word;
    } else {
        std::memmove(e.last_words, e.last_words + 1, 15 * sizeof(uint32_t));
        e.last_words[15] = word;
    }
    ++e.moved_words;
}

void cdrom_dma_history_close(uint32_t final_addr, int completed) {
    if (!s_open_active) return;
    const CdromDebugSnapshot d = drive();
    CdDmaHistoryEntry& e = s_open;
    e.frame_end = parity_host_frame();
    e.final_addr = final_addr & 0x00FFFFFFu;
    e.dicr_end = with_master(g.dicr);
    e.i_stat_end = i_stat;
    e.sector_read_pos_end = d.fifo_pos;
    e.sector_available_end = d.data_available;
    e.completed = completed ? 1 : 0;
    s_hist[e.seq % CD_DMA_HISTORY_RING] = e;
    s_open_active = false;
}

void dma_debug_clear_cdrom_history() {
    s_hist_total = 0;
    s_open = CdDmaHistoryEntry{};
    s_open_active = false;
}

uint64_t dma_debug_get_cdrom_history(const CdDmaHistoryEntry** ring) {
    if (ring) *ring = s_hist;
    return s_hist_total;
}

void cd_dma_log_append(int32_t lba, uint32_t dest, uint32_t size) {
    s_log[s_log_write++] = CdLogEntry{lba, dest, size};
    ++s_log_total;
}

uint32_t cd_dma_log_get_total() { return s_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* address, uint32_t* size) {
    if (index >= s_log_total || s_log_total - index > CD_DMA_LOG_RING) {
        if (lba) *lba = -1;
        return;
    }
    const CdLogEntry& e = s_log[index % CD_DMA_LOG_RING];
    if (lba) *lba = e.lba;
    if (address) *address = e.dest;
    if (size) *size = e.size;
}

void dma_debug_get_state(DmaDebugState* out) {
    if (!out) return;
    *out = DmaDebugState{};
    out->dpcr = g.dpcr;
    out->dicr = with_master(g.dicr);
    for (int ch = 0; ch < 7; ++ch) {
        DmaDebugChannel& o = out->ch[ch];
        o.madr = g.ch[ch].madr;
        o.bcr = g.ch[ch].bcr;
        o.chcr = g.ch[ch].chcr;
        const DelayedCompletion& d = g.delayed[ch];
        uint8_t rec_active = 0;
        uint32_t rem = 0, acc = 0;
        if (ch < 2) {
            rec_active = g.mdec[ch].active;
            rem = g.mdec[ch].remaining_words;
            acc = g.mdec[ch].cycles_accum;
        } else if (ch == 3) {
            rec_active = g.cd.active;
            rem = g.cd.remaining_words;
            acc = g.cd.cycles_accum;
        } else if (ch == 2 && g.walker.active) {
            rec_active = 1;
            rem = g.walker.count > g.walker.emitted ? g.walker.count - g.walker.emitted : 0;
            acc = g.walker.wait;
        }
        if (rec_active) {
            o.active = 1;
            o.remaining_words = rem;
            o.cycles_accum = acc;
        } else if (d.pending) {
            o.active = 1;
            o.remaining_words = d.words;
            o.cycles_accum = d.cycles_left;
        }
    }
}

void dma_debug_get_gpu_ot_stats(DmaOtStats* out) {
    if (!out) return;
    DmaLlStats s;
    dma_debug_get_ll_stats(&s);
    *out = DmaOtStats{};
    out->starts = s.starts;
    out->starts_dropped = s.starts_dropped;
    out->completes = s.completes;
    out->cancels = s.cancels;
    out->nodes_last = s.nodes_last;
    out->nodes_max = s.nodes_max;
    out->words_last = s.words_last;
    out->words_max = s.words_max;
    out->cycles_last = s.cycles_last;
    out->cycles_max = s.cycles_max;
    out->active = g.walker.active ? 1u : 0u;
    out->reads_total = s.reads_total;
    out->reads_in_walk = s.reads_in_walk;
    out->initiator_pc = g.initiator_pc[2];
    out->cancel_ring_count = s.cancel_count;
    std::memcpy(out->cancel_ring, s.cancel_ring, sizeof out->cancel_ring);
}

int dma_host_cdrom_write(uint32_t address, const void* data, uint32_t length, int32_t lba) {
    if ((address & 3u) || (length & 3u) || (!data && length)) return 0;
    const uint32_t p = address & g_psx_ram_mask & 0x7FFFFCu;
    if (p >= g_psx_ram_size || uint64_t(p) + length > g_psx_ram_size) return 0;
    if (length == 0) return 1;

    const int depth = g_dma_exec_depth, ch = g_dma_cur_ch;
    const uint32_t madr = g_dma_cur_madr, bcr = g_dma_cur_bcr;
    ++g_dma_exec_depth;
    psx_store_watch_dma_refresh();
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = length / 4;
    const uint32_t masked = address & g_psx_ram_mask;
    const bool excluded = masked >= 0x1C0000u && masked <= 0x1FFFFFu;
    if (!excluded) g_ends->overlay_capture_before(p, length);
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (uint32_t off = 0; off < length; off += 4) {
        uint32_t w;
        std::memcpy(&w, src + off, 4);
        g_dma_cur_madr = p + off;
        psx_write_word(p + off, w);
    }
    dirty_ram_mark_executable_range(p, length);
    if (!excluded) {
        if (lba >= 0) g_ends->cd_log_append(lba, p, length);
        g_ends->overlay_capture_on(p, length, memory_get_ram_ptr() + p);
    }
    g_dma_exec_depth = depth;
    psx_store_watch_dma_refresh();
    g_dma_cur_ch = ch;
    g_dma_cur_madr = madr;
    g_dma_cur_bcr = bcr;
    return 1;
}
