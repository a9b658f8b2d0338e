// Reference-timed DMA machine: for verification runs selected channels are
// timed word by word on a 128-cycle grid, as the named reference profiles
// time them, including the cycles during which DMA halts the CPU. Anything
// outside the reproduced behaviour stops the run rather than diverging.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/cdrom_regs.h"
#include "core/code_pages.h"
#include "core/device_regs.h"
#include "core/gpu_services.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "devices/audio_trace.h"
#include "devices/dma_internal.h"
#include "devices/dma_trace.h"
#include "devices/spu.h"
#include "exec/dma_source.h"
#include "gpu/gpu_vram.h"
#include "gpu/gpu_ws.h"
#include "base/env_switches.h"

extern "C" {
uint32_t g_dma_cpu_read_wait = 0;
}

using namespace kxdma;

namespace {

constexpr int32_t kCreditCap = 0x40000000;
constexpr int kChannelOf[DSM_SLOTS] = {6, 2, 2, 3, 4, 0, 1};
// The order slots are served in at each edge.
constexpr int kServeOrder[DSM_SLOTS] = {DSM_MDEC_IN, DSM_MDEC_OUT, DSM_UPLOAD, DSM_LL, DSM_CD, DSM_SPU, DSM_OTC};

DsmMachine m;
uint32_t s_test_hold = 0;

struct ModelVar {
    const char* name;
    const char* accepted[3];
    const char* invalid_text;
};

const ModelVar kModels[] = {
    {"PSX_GPU_DMA_MODEL",
     {"octoshock-2.2.2-vram-upload", "octoshock-2.2.2-bounded-linked-list", "octoshock-2.2.2-bounded-quad"},
     "invalid source GPU model or missing route"},
    {"PSX_CD_DMA_MODEL", {"octoshock-2.2.2", nullptr, nullptr}, "invalid source CD model or missing route"},
    {"PSX_INPUT_ROUTE_DMA_MODEL", {"octoshock-2.2.2-otc", nullptr, nullptr},
     "invalid source OTC model or missing route"},
};

[[noreturn]] void refuse(const char* text) {
    std::fprintf(stderr, "[dma-model] %s\n", text);
    std::fflush(nullptr);
    std::exit(2);
}

inline uint32_t gpu_model() { return g.model_flags & 3u; }
inline ChannelRegs& regs_of(int slot) { return g.ch[kChannelOf[slot]]; }
inline uint32_t low_words(uint32_t bcr) { return (bcr & 0xFFFFu) ? (bcr & 0xFFFFu) : 0x10000u; }

bool any_running() {
    for (const DsmSlot& s : m.slot)
        if (s.running) return true;
    return false;
}

void stop_slot(int slot) {
    DsmSlot& s = m.slot[slot];
    s.running = 0;
    s.halts_cpu = 0;
    s.stage = 0;
}

// A CD slot that ends without completing closes its history and record.
void close_cd(int slot) {
    if (slot != DSM_CD) return;
    if (g.cd.active) cdrom_dma_history_close(g.ch[3].madr, 0);
    g.cd = {};
}

void bus_error(int slot) {
    stop_slot(slot);
    regs_of(slot).chcr &= ~(kStart | kTrigger);
    close_cd(slot);
    raise_bus_error_flag();
}

int32_t word_cost(int slot) {
    const ChannelRegs& c = regs_of(slot);
    if (slot == DSM_SPU) return 48;
    if (slot == DSM_CD) return (c.chcr & 1u) ? 1 : 9;
    return (c.chcr & 0x100u) ? 8 : 1;
}

// The current node's payload straight to GP0 (a stop written mid-node).
void flush_ll_node() {
    DsmSlot& s = m.slot[DSM_LL];
    for (uint32_t n = 0; s.stage && s.words_left && n < 2048; ++n) {
        if (s.cursor & 0x800000u) break;
        const uint32_t a = s.cursor & g_psx_ram_mask & 0x1FFFFCu;
        g_ends->gpu_set_gp0_source(a);
        g_ends->gpu_write_gp0(psx_read_word(a));
        s.cursor = (s.cursor + 4) & 0xFFFFFFu;
        --s.words_left;
    }
}

void take_ll_steps() {
    DsmSlot& s = m.slot[DSM_LL];
    ChannelRegs& c = g.ch[2];
    while (s.running && s.credit > 0) {
        if (!s.stage) {
            const int r = gpu_dma_source_ll_ready();
            if (r < 0) refuse("source GPU linked list: GPU state outside the profile");
            if (r == 0) {
                s.held = 1;
                return;
            }
            s.held = 0;
            if (c.madr & 0x800000u) {
                bus_error(DSM_LL);
                return;
            }
            const uint32_t node = c.madr;
            const uint32_t header = psx_read_word(node & 0x1FFFFCu);
            c.madr = header & 0xFFFFFFu;
            s.words_left = header >> 24;
            s.cursor = (node + 4) & 0xFFFFFFu;
            ++s.node_count;
            gpu_set_gp0_linked_list_node(node, s.words_left);
            s.credit -= s.words_left ? 15 : 10;
            s.stage = 1;
        }
        while (s.words_left && s.credit > 0) {
            const uint32_t a = s.cursor & g_psx_ram_mask & 0x1FFFFCu;
            const uint32_t w = psx_read_word(a);
            const uint32_t op = w >> 24;
            const bool bounded = (op >= 0xE1 && op <= 0xE6) || op == 0x00 || op == 0x01;
            if (!bounded && !source_gpu_runtime_active())
                refuse("source GPU linked list: command outside the bounded profile");
            g_ends->gpu_set_gp0_source(a);
            g_ends->gpu_write_gp0(w);
            s.cursor = (s.cursor + 4) & 0xFFFFFFu;
            --s.words_left;
            s.credit -= 1;
        }
        if (s.words_left) return;
        s.stage = 0;
        if (c.madr == 0xFFFFFFu) {
            stop_slot(DSM_LL);
            complete_transfer(2);
            return;
        }
    }
}

void take_otc_steps() {
    DsmSlot& s = m.slot[DSM_OTC];
    ChannelRegs& c = g.ch[6];
    while (s.running && s.credit >= 1) {
        if (!s.stage) {
            if (!(c.chcr & kTrigger)) {
                s.held = 1;
                return;
            }
            s.held = 0;
            s.words_left = s.blk_words = low_words(c.bcr);
            s.cursor = c.madr & 0xFFFFFFu;
            ++s.node_count;
            s.stage = 1;
        }
        if (s.cursor & 0x800000u) {
            bus_error(DSM_OTC);
            return;
        }
        const uint32_t v = s.words_left == 1 ? 0x00FFFFFFu : ((s.cursor - 4) & 0x1FFFFFu);
        const uint32_t a = s.cursor & g_psx_ram_mask & 0x7FFFFCu;
        g_dma_cur_madr = a;
        psx_write_word(a, v);
        s.cursor = (s.cursor - 4) & 0xFFFFFFu;
        --s.words_left;
        ++s.blk_pos;
        s.credit -= 1;
        if (s.words_left == 0) {
            stop_slot(DSM_OTC);
            complete_transfer(6);
        }
    }
}

void take_block_steps(int slot) {
    DsmSlot& s = m.slot[slot];
    ChannelRegs& c = regs_of(slot);
    const int ch = kChannelOf[slot];
    while (s.running && s.credit > 0) {
        if (!s.stage) {
            if (!dsm_ready(slot)) {
                s.held = 1;
                return;
            }
            s.stage = 1;
            s.held = 0;
            s.blk_pos = 0;
            ++s.node_count;
            s.blk_words = s.words_left = low_words(c.bcr);
            if (sync_mode(c.chcr) == 1) {
                c.bcr = (c.bcr & 0xFFFFu) | (((c.bcr >> 16) - 1) & 0xFFFFu) << 16;
                s.link = s.cursor = c.madr & 0xFFFFFFu;
                if (slot == DSM_UPLOAD) s.credit -= 7;
            } else {
                s.cursor = c.madr & 0xFFFFFFu;
            }
        }
        dsm_block_word(slot, s.credit);
        if (!s.running) return;
        if (s.words_left) continue;
        bool end = true;
        if (sync_mode(c.chcr) == 1) {
            c.madr = s.cursor;
            s.stage = 0;
            end = (c.bcr >> 16) == 0;
        }
        if (!end) continue;
        stop_slot(slot);
        if (ch == 3 && !(c.chcr & 1u))
            finish_async_cdrom_transfer(c.madr);
        else
            complete_transfer(ch);
        return;
    }
}

// Advances the MDEC reference decoder (when active) to t in grid steps, or
// just raises the clock.
void advance_mdec_clock(uint64_t t) {
    if (!mdec_source_active()) {
        m.mdec_clock = std::max(m.mdec_clock, t);
        return;
    }
    uint32_t steps = 0;
    while (m.mdec_clock < t) {
        uint64_t step = t - m.mdec_clock;
        step = std::min<uint64_t>(step, steps < 4096 ? 128 : 0x7FFFFFFF);
        mdec_source_advance(uint32_t(step));
        m.mdec_clock += step;
        ++steps;
    }
}

// The first grid edge after the latest slot's service.
uint64_t next_edge() {
    uint64_t last = 0;
    for (const DsmSlot& s : m.slot) last = std::max(last, s.served_until);
    return (last & ~uint64_t(127)) + 128;
}

// With nothing running, every slot counts as served to now's grid edge.
void serve_idle_to(uint64_t now) {
    const uint64_t floor = now & ~uint64_t(127);
    for (DsmSlot& s : m.slot) s.served_until = floor;
    m.mdec_clock = std::max(m.mdec_clock, floor);
}

bool slot_behind(uint64_t t) {
    for (const DsmSlot& s : m.slot)
        if (s.running && s.served_until < t) return true;
    return false;
}

void hold_cpu() {
    if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
    while (dma_cpu_source_halted()) {
        const uint64_t now = psx_get_cycle_count() + g_psx_cyc_batch;
        hold_advance(uint32_t(128u - (now & 127u)));
        dsm_service_edges(psx_get_cycle_count());
    }
}

struct FieldRef {
    const char* name;
    size_t offset;
    size_t size;
};

#define DSM_FIELD(f) {#f, offsetof(DsmSlot, f), sizeof(DsmSlot::f)}
const FieldRef kFields[] = {DSM_FIELD(running),   DSM_FIELD(halts_cpu), DSM_FIELD(stage),      DSM_FIELD(held),
                            DSM_FIELD(cursor),    DSM_FIELD(words_left), DSM_FIELD(blk_words), DSM_FIELD(blk_pos),
                            DSM_FIELD(node_count), DSM_FIELD(link),     DSM_FIELD(credit),     DSM_FIELD(served_until)};
#undef DSM_FIELD
const char* const kSlotNames[DSM_SLOTS] = {"otc", "upload", "ll", "cd", "spu", "mdec_in", "mdec_out"};

}  // namespace

uint32_t dsm_models_init() {
    const char* route = base_env("PSX_INPUT_ROUTE_FILE");
    uint32_t flags = 0;
    for (size_t i = 0; i < sizeof kModels / sizeof kModels[0]; ++i) {
        const ModelVar& mv = kModels[i];
        const char* v = base_env(mv.name);
        if (!v) continue;
        int known = -1;
        for (int k = 0; k < 3; ++k)
            if (mv.accepted[k] && std::strcmp(mv.accepted[k], v) == 0) known = k;
        if (known < 0 || !route || !route[0]) refuse(mv.invalid_text);
        if (i == 0) flags |= uint32_t(known + 1) | 0x10u;
        if (i == 1) flags |= 0x4u;
        if (i == 2) flags |= 0x8u;
    }
    return flags;
}

DsmMachine& dsm_machine() { return m; }
int dsm_channel(int slot) { return slot >= 0 && slot < DSM_SLOTS ? kChannelOf[slot] : -1; }
uint32_t dsm_flags() { return g.model_flags | (source_gpu_runtime_active() ? 0x20u : 0u); }

bool dsm_machine_valid(const DsmSlot& s, uint64_t clock) {
    if (s.running > 1 || s.halts_cpu > 1 || s.stage > 1 || s.held > 1) return false;
    if (!s.running && (s.halts_cpu || s.stage)) return false;
    return s.cursor <= 0xFFFFFFu && s.link <= 0xFFFFFFu && s.words_left <= 0x10000u && s.blk_words <= 0x10000u &&
           s.credit >= -2048 && s.credit <= kCreditCap && s.served_until <= clock;
}

namespace kxdma {

void dsm_reset() {
    m = DsmMachine{};
    m.mdec_clock = psx_get_cycle_count();
    g_dma_cpu_read_wait = 0;
}

bool dsm_busy() { return any_running() || mdec_source_active(); }

int dsm_kick_machine(int ch) {
    switch (ch) {
    case 0: return mdec_source_active() ? DSM_MDEC_IN : -1;
    case 1: return mdec_source_active() ? DSM_MDEC_OUT : -1;
    case 2:
        if (!gpu_model()) return -1;
        if (sync_mode(g.ch[2].chcr) == 2) return gpu_model() >= 2 ? DSM_LL : -1;
        return DSM_UPLOAD;
    case 3: return (g.model_flags & 0x4u) ? DSM_CD : -1;
    case 4: return (g.model_flags & 0x10u) ? DSM_SPU : -1;
    case 6: return (g.model_flags & 0x8u) ? DSM_OTC : -1;
    default: return -1;
    }
}

void dsm_start(int slot) {
    ChannelRegs& c = regs_of(slot);
    const uint32_t sm = sync_mode(c.chcr);
    const bool from_ram = c.chcr & 1u;
    if (slot == DSM_LL && !from_ram) refuse("source GPU linked list: direction to RAM");
    if ((sm == 2 || sm == 3) && slot != DSM_OTC && slot != DSM_LL) refuse("source DMA: SyncMode 2/3 outside channel 2");
    if (slot == DSM_UPLOAD && sm == 1 && from_ram) {
        const uint64_t words = uint64_t(low_words(c.bcr)) * ((c.bcr >> 16) ? (c.bcr >> 16) : 0x10000u);
        if (words > gpu_dma_vram_upload_words())
            refuse("source GPU upload: the GPU is not expecting this many VRAM words");
    }
    if (slot == DSM_CD && !from_ram) {
        start_async_cdrom_transfer();
        if (!g.cd.active) return;  // nothing to move: already complete
    }
    if (slot == DSM_SPU)
        audio_trace_event(from_ram ? AUDIO_EV_DMA : AUDIO_EV_DMA_READ, low_words(c.bcr), ram_word_addr(c.madr));
    DsmSlot& s = m.slot[slot];
    s = DsmSlot{};
    s.running = 1;
    s.credit = 64;
    s.served_until = psx_get_cycle_count();
    // No slot is ever served past the MDEC clock (snapshots rely on it).
    advance_mdec_clock(s.served_until);
    dsm_take_steps(slot);
    if (s.running && s.credit > 0) s.credit = 0;
    dsm_eval_halt_stall();
    if (s.halts_cpu && !source_gpu_runtime_active()) hold_cpu();
}

bool dsm_chcr_write(int ch, uint32_t& value, uint32_t mask) {
    ChannelRegs& c = g.ch[ch];
    const uint32_t old = c.chcr;
    uint32_t merged = (old & ~mask) | (value & mask);
    merged = ch == 6 ? ((merged & 0x51000000u) | 2u) : (merged & 0x71770703u);
    int running = -1;
    for (int s = 0; s < DSM_SLOTS; ++s)
        if (m.slot[s].running && kChannelOf[s] == ch) running = s;
    if (running >= 0) {
        c.chcr = merged;
        if (!(merged & kStart)) {
            DsmSlot& s = m.slot[running];
            if (running == DSM_LL) {
                flush_ll_node();
            } else {
                int32_t budget = 2048;
                while (s.running && s.stage && s.words_left && budget > 0) dsm_block_word(running, budget);
            }
            if (s.running) {
                stop_slot(running);
                close_cd(running);
            }
        }
        return true;
    }
    if (!(old & kStart) && (merged & kStart)) {
        c.chcr = merged;
        if (dsm_kick_machine(ch) >= 0) {
            try_execute(ch);
            return true;
        }
        c.chcr = old;
    }
    if (ch <= 4) {
        // The plain path merges the masked value itself.
        value = merged;
        return false;
    }
    c.chcr = merged;
    if (ch == 6) {
        if ((old & kStart) && !(merged & kStart)) g.delayed[6] = {};
        if (!(old & kStart) && (merged & kStart)) try_execute(6);
    }
    return true;
}

bool dsm_write_begin() {
    if (m.in_write || !any_model_active()) return false;
    m.in_write = 1;
    if (!source_gpu_runtime_active()) {
        const uint64_t now = psx_get_cycle_count();
        dsm_service_edges(now);
        if (slot_behind(now)) dsm_serve_at(now);
    }
    return true;
}

void dsm_write_done() {
    dsm_eval_halt_stall();
    m.in_write = 0;
}

}  // namespace kxdma

int dsm_ready(int slot) {
    switch (slot) {
    case DSM_MDEC_IN: return g_ends->mdec_write_ready() ? 1 : 0;
    case DSM_MDEC_OUT: return g_ends->mdec_read_ready() ? 1 : 0;
    case DSM_UPLOAD:
        // Only an explicit "not now" holds a block upload.
        return (g.ch[2].chcr & 1u) ? (gpu_dma_source_ll_ready() != 0) : 1;
    case DSM_LL: return gpu_dma_source_ll_ready() > 0;
    default: return 1;
    }
}

void dsm_block_word(int slot, int32_t& credit) {
    DsmSlot& s = m.slot[slot];
    ChannelRegs& c = regs_of(slot);
    const int ch = kChannelOf[slot];
    const bool per_word_regs = sync_mode(c.chcr) == 0 && (c.chcr & 0x100u);
    if (per_word_regs) {
        s.cursor = c.madr & 0xFFFFFFu;
        s.words_left = c.bcr & 0xFFFFu;
    }
    if (s.cursor & 0x800000u) {
        bus_error(slot);
        return;
    }
    const uint32_t a = s.cursor & g_psx_ram_mask & 0x7FFFFCu;
    const bool to_device = c.chcr & 1u;
    g_dma_cur_ch = ch;
    g_dma_cur_madr = a;
    switch (ch) {
    case 0:
        if (to_device)
            g_ends->mdec_write_word(psx_read_word(a));
        else
            psx_write_word(a, 0);
        break;
    case 1:
        if (!to_device) {
            int32_t offset = 0;
            const uint32_t w = mdec_source_dma_read(&offset);
            const uint32_t dest = (s.cursor + 4u * uint32_t(offset)) & g_psx_ram_mask & 0x7FFFFCu;
            g_dma_cur_madr = dest;
            psx_write_word(dest, w);
        } else {
            (void)psx_read_word(a);
        }
        break;
    case 2:
        if (to_device) {
            g_ends->gpu_set_gp0_source(a);
            g_ends->gpu_write_gp0(psx_read_word(a));
        } else {
            psx_write_word(a, g_ends->gpu_read_gpuread());
        }
        break;
    case 3:
        if (!to_device) {
            const uint32_t w = cdrom_dma_read_padded();
            psx_write_word(a, w);
            cdrom_dma_history_word(w);
            dirty_ram_mark_executable_range(a, 4);
        } else {
            (void)psx_read_word(a);
        }
        break;
    case 4:
        if (to_device)
            spu_dma_write(psx_read_word(a));
        else
            psx_write_word(a, spu_dma_read());
        break;
    default: break;
    }
    s.cursor = ((c.chcr & 2u) ? s.cursor - 4u : s.cursor + 4u) & 0xFFFFFFu;
    if (s.words_left) --s.words_left;
    ++s.blk_pos;
    credit -= word_cost(slot);
    if (ch == 3) g.cd.remaining_words = s.words_left;
    if (per_word_regs) {
        c.madr = s.cursor;
        c.bcr = (c.bcr & 0xFFFF0000u) | (s.words_left & 0xFFFFu);
    }
}

void dsm_take_steps(int slot) {
    if (slot == DSM_LL)
        take_ll_steps();
    else if (slot == DSM_OTC)
        take_otc_steps();
    else
        take_block_steps(slot);
}

void dsm_serve_at(uint64_t t) {
    advance_mdec_clock(t);
    ++g_dma_exec_depth;
    psx_store_watch_dma_refresh();
    for (int slot : kServeOrder) {
        DsmSlot& s = m.slot[slot];
        if (s.served_until < t) {
            if (s.running) {
                const uint64_t gain = std::min<uint64_t>(t - s.served_until, kCreditCap);
                s.credit = int32_t(std::min<int64_t>(int64_t(s.credit) + int64_t(gain), kCreditCap));
            }
            s.served_until = t;
        }
        if (!s.running) continue;
        dsm_take_steps(slot);
        if (s.running && s.credit > 0) s.credit = 0;
    }
    --g_dma_exec_depth;
    psx_store_watch_dma_refresh();
    g_dma_cur_ch = -1;
    dsm_eval_halt_stall();
}

void dsm_service_edges(uint64_t now) {
    const uint64_t edge = next_edge();
    if (now < edge) return;
    if (!any_running() && !mdec_source_active()) {
        serve_idle_to(now);
        dsm_eval_halt_stall();
        return;
    }
    for (uint64_t e = edge; e <= now; e += 128) dsm_serve_at(e);
}

void dsm_eval_halt_stall() {
    bool halted = false;
    for (int slot = 0; slot < DSM_SLOTS; ++slot) {
        DsmSlot& s = m.slot[slot];
        s.halts_cpu = slot != DSM_LL && s.running && s.stage && s.words_left && !(regs_of(slot).chcr & 0x700u);
        halted = halted || s.halts_cpu;
    }
    uint32_t wait = 0;
    const ChannelRegs& c = g.ch[2];
    if (m.slot[DSM_UPLOAD].running && !halted && sync_mode(c.chcr) == 1 && !(c.chcr & 0x100u)) {
        const uint32_t n = c.bcr & 0xFFFFu;
        wait = n == 0 ? 0 : std::min(n - 1, 200u);
        if ((c.chcr & 1u) && gpu_dma_source_ll_ready() == 0) wait = 0;
    }
    m.wait_live = wait;
    if (!source_gpu_runtime_active()) g_dma_cpu_read_wait = wait;
}

extern "C" {

uint32_t dma_cpu_read_penalty(void) { return g_dma_cpu_read_wait; }

uint32_t dma_cpu_read_wait_boundary(uint32_t x) {
    g_dma_cpu_read_wait = m.wait_live;
    return x;
}

int dma_cpu_source_halted(void) {
    if (s_test_hold != 0) {
        --s_test_hold;
        return 1;
    }
    for (const DsmSlot& s : m.slot)
        if (s.halts_cpu) return 1;
    return 0;
}

void dma_source_hold_cpu_for_test(uint32_t queries) { s_test_hold = queries; }

int dma_source_transfer_active(void) { return any_running() ? 1 : 0; }

uint32_t dma_source_transfer_active_mask(void) {
    uint32_t mask = 0;
    for (int slot = 0; slot < DSM_SLOTS; ++slot)
        if (m.slot[slot].running) mask |= 1u << kChannelOf[slot];
    return mask;
}

void dma_source_dma_live(int* upload, int* ll, int* spu) {
    if (upload) *upload = m.slot[DSM_UPLOAD].running;
    if (ll) *ll = m.slot[DSM_LL].running;
    if (spu) *spu = m.slot[DSM_SPU].running;
}

void dma_source_gpu_service_at_exact(uint64_t cycle) {
    if (slot_behind(cycle))
        dsm_serve_at(cycle);
    else
        dsm_eval_halt_stall();
}

void dma_source_mdec_service_at_exact(uint64_t cycle) { dma_source_gpu_service_at_exact(cycle); }

void dma_source_gpu_service_at(uint64_t cycle) {
    // The reference GPU ticks this every 128 cycles, mostly with no slot
    // running and the decoder unused: the edges then only keep the grid and
    // nothing holds the CPU, as the two calls below would leave it.
    if (!any_running() && !mdec_source_active()) {
        if (cycle >= next_edge()) serve_idle_to(cycle);
        for (DsmSlot& s : m.slot) s.halts_cpu = 0;
        m.wait_live = 0;
        if (!source_gpu_runtime_active()) g_dma_cpu_read_wait = 0;
        return;
    }
    dsm_service_edges(cycle);
    dma_source_gpu_service_at_exact(cycle);
}

int dma_src_perturb(const char* name) {
    if (!name) return 0;
    const std::string n(name);
    if (n == "wait.live") {
        m.wait_live ^= 1u;
        return 1;
    }
    if (n == "wait.published") {
        g_dma_cpu_read_wait ^= 1u;
        return 1;
    }
    if (n == "mdec.clock") {
        m.mdec_clock ^= 1u;
        return 1;
    }
    const size_t dot = n.find('.');
    if (dot == std::string::npos) return 0;
    for (int slot = 0; slot < DSM_SLOTS; ++slot) {
        if (n.compare(0, dot, kSlotNames[slot]) != 0 || std::strlen(kSlotNames[slot]) != dot) continue;
        for (const FieldRef& f : kFields) {
            if (n.compare(dot + 1, std::string::npos, f.name) != 0) continue;
            // Little-endian: the lowest bit lives in the field's first byte.
            reinterpret_cast<uint8_t*>(&m.slot[slot])[f.offset] ^= 1u;
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
