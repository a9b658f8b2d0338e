// GPU linked-list DMA: the walker machine, the DMA's callbacks that read guest
// memory (or a mod's host draw window) into GP0, the scheduler's steps, the
// CPU hold while a list draws, and its statistics.
#include <algorithm>
#include <cstring>

#include "base/host_clock.h"
#include "base/zero_pages.h"
#include "core/core_services.h"
#include "core/event_ring.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "exec/abi/psx_mod_machine.h"
#include "core/scheduler.h"
#include "core/device_regs.h"
#include "devices/dma_internal.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_mod_gpu.h"
#include "gpu/gpu_ws.h"
#include "core/gpu_timeline.h"
#include "core/gpu_services.h"
#include "exec/abi/psx_mod_services.h"
#include "core/mod_function_entry.h"
#include "core/render_pass.h"

namespace {
// The walk over the DMA's own callbacks (defined with them below), inlined
// into the walker's step while the CPU is held. plain: words may go in runs
// (gpu_word_runs_allowed()) and no host draw window is set.
template <bool plain>
void ll_walk_gpu(GpuLinkedListWalker* w, uint32_t budget);
}  // namespace

namespace kxdma {

namespace {

constexpr uint32_t kWalkLimit = 0x40000u;
constexpr uint32_t kHoldNodeLimit = 0x80000u;

struct HostDrawWindow {
    uint32_t base, size;
    const uint8_t* view;
};

HostDrawWindow s_windows[2];
DmaLlStats s_stats;
uint64_t s_walk_start_cycle;
uint32_t s_polls;
DmaHoldTotals s_hold;
DmaHoldRecord s_hold_ring[DMA_HOLD_RING];
uint64_t s_hold_seq;

inline uint32_t load_le(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The window whose view covers the word at addr, or null.
const HostDrawWindow* window_for(uint32_t addr, uint32_t bytes) {
    for (const HostDrawWindow& w : s_windows)
        if (w.view && w.size && addr >= w.base && uint64_t(addr) + bytes <= uint64_t(w.base) + w.size) return &w;
    return nullptr;
}

bool any_window() { return s_windows[0].view || s_windows[1].view; }

// Only an address with the arena's bit can lie in the GPU DMA arena; any
// other resolves to its RAM word, here without the call.
inline uint32_t ll_resolve(void*, uint32_t addr) {
    if (!(addr & 0x800000u)) return ram_word_addr(addr);
    return psx_mod_gpu_dma_resolve_address(addr);
}

uint32_t ll_read(void*, uint32_t addr) {
    if (any_window())
        if (const HostDrawWindow* w = window_for(addr, 4)) return load_le(w->view + (addr - w->base));
    return psx_read_word(addr);
}

void ll_observe_header(void*, uint32_t addr, uint32_t header) { gpu_ws_validate_linked_list_header(addr, header); }

bool ll_begin_node(void*, uint32_t addr, uint32_t count) {
    gpu_ws_validate_linked_list_node(addr, count);
    gpu_set_gp0_linked_list_node(addr, count);
    return true;
}

void ll_emit(void*, uint32_t addr, uint32_t word) {
    g_ends->gpu_set_gp0_source(addr);
    g_ends->gpu_write_gp0(word);
}

uint64_t walk_cycles() {
    const uint64_t now = psx_get_cycle_count();
    return now >= s_walk_start_cycle ? now - s_walk_start_cycle : 0;
}

void note_walk_end(const GpuLinkedListWalker& w) {
    s_stats.nodes_last = w.nodes;
    s_stats.words_last = w.words;
    s_stats.cycles_last = walk_cycles();
    s_stats.nodes_max = std::max(s_stats.nodes_max, w.nodes);
    s_stats.words_max = std::max(s_stats.words_max, w.words);
    s_stats.cycles_max = std::max(s_stats.cycles_max, s_stats.cycles_last);
}

void ll_complete(void*, int error) {
    const GpuLinkedListWalker& w = g.walker;
    ++s_stats.completes;
    note_walk_end(w);
    gpu_timeline_note(5, w.nodes, w.words);
    g.ch[2].madr = error ? w.cur : kLlEnd;
    gpu_ws_end_linked_list();
    complete_transfer(2);
}

void start_async_gpu_linked_list() {
    GpuLinkedListWalker& w = g.walker;
    ChannelRegs& c = g.ch[2];
    if (w.active) {
        ++s_stats.starts_dropped;
        return;
    }
    if ((c.madr & 0x800000u) && !psx_mod_gpu_dma_memory_contains((c.madr & 0xFFFFFCu) | 0x80000000u, 4)) {
        c.chcr &= ~(kStart | kTrigger);
        raise_bus_error_flag();
        return;
    }
    const uint32_t a = psx_mod_gpu_dma_resolve_address(c.madr);
    gpu_ws_begin_linked_list(a);
    gpu_ws_prepass_linked_list(a);
    dma_gpu_ll_start(&w, a, kWalkLimit);
    gpu_timeline_note(4, a, 0);
    event_ring_record_aux(PSX_EV_DMA_SCHED, 2, c.chcr);
    ++s_stats.starts;
    s_walk_start_cycle = psx_get_cycle_count();
    s_polls = 0;
}

// Payload words of one command starting with word w, or 0 when the command
// may not be drawn at once.
uint32_t host_draw_command_words(uint32_t w) {
    const uint32_t op = w >> 24;
    if (op >= 0xE1u && op <= 0xE6u) return 1;
    if ((op >> 5) == 1u) {
        const uint32_t v = (w & (1u << 27)) ? 4u : 3u;
        return 1u + v + ((w & (1u << 26)) ? v : 0u) + ((w & (1u << 28)) ? v - 1u : 0u);
    }
    return 0;
}

// Runs the current node at once when it lies in a host draw window and holds
// only environment and polygon commands. Returns true when it did.
bool host_draw_shortcut() {
    GpuLinkedListWalker& w = g.walker;
    if (w.state < GPU_LL_READ_HEADER || w.state > GPU_LL_PAYLOAD) return false;
    const uint32_t cur = psx_mod_gpu_dma_resolve_address(w.cur);
    const HostDrawWindow* win = window_for(cur, 4);
    if (!win) return false;
    const uint32_t header = load_le(win->view + (cur - win->base));
    const uint32_t n = header >> 24;
    if (uint64_t(cur) + (uint64_t(n) + 1u) * 4u > uint64_t(win->base) + win->size) return false;
    if (!dma_ll_host_draw_node_ok(win->view + (cur - win->base) + 4u, n)) return false;
    uint32_t budget;
    if (w.state == GPU_LL_READ_HEADER) budget = n + 1u;
    else if (w.emitted < w.count) budget = w.count - w.emitted;
    else return false;
    const uint32_t before = w.words;
    dma_gpu_ll_advance(&w, budget, &gpu_ll_ops, nullptr);
    ++s_hold.host_draw_nodes;
    s_hold.host_draw_words += w.words - before;
    return true;
}

void publish_walker() {
    g_dma_cur_ch = 2;
    g_dma_cur_madr = g.walker.cur;
    g_dma_cur_bcr = g.ch[2].bcr;
    g_dma_initiator_pc = g.initiator_pc[2];
}

// ll_scheduled_advance for a walker that runs (active, started, enabled) over
// at least one cycle and no more than ll_cycles_to_visible_step(): its one
// step of them. room_known: the GPU queue is known to have room now, so it
// is not asked. plain: as for ll_walk_gpu.
inline void advance_within_step(uint32_t cycles, bool room_known, bool plain) {
    if (g.walker_ahead) {
        ll_scheduled_advance(cycles);
        return;
    }
    GpuLinkedListWalker& w = g.walker;
    publish_walker();
    if (!room_known && w.state == GPU_LL_PAYLOAD && !g_ends->gpu_queue_has_space()) return;
    if (plain) ll_walk_gpu<true>(&w, cycles);
    else ll_walk_gpu<false>(&w, cycles);
}

// With words going straight to the GPU and its queue always with room: the
// words after the payload word at addr, up to `left` more in the node, that
// complete the command it starts while that command only gathers before its
// last word, which then ends the step instead. Never the list's last word, so
// that the walk ends on a step of its own as before.
__attribute__((always_inline)) inline uint32_t command_rest(uint32_t addr, uint32_t left, bool last_node) {
    if (addr & 0x800000u) return 0;
    const uint32_t rest = gpu_idle_command_rest(load_le(memory_get_ram_ptr() + ram_word_addr(addr)));
    return rest < left || (rest == left && !last_node) ? rest : 0u;
}

// With words going straight to an idle GPU with room always: the words of
// the command that starts at the payload word at addr, when it lies in plain
// RAM within the node's `left` words and does not end the list; 0 otherwise.
[[gnu::always_inline]] inline uint32_t whole_command_words(uint32_t addr, uint32_t left, bool last_node) {
    if (addr & 0x800000u) return 0;
    const uint32_t n = gpu_idle_command_words(load_le(memory_get_ram_ptr() + ram_word_addr(addr)));
    if (n == 0 || n > left || (n == left && last_node) || ((addr + 4u * (n - 1u)) & 0x800000u)) return 0;
    return n;
}

// Hands the n words (whole_command_words) from the current node's next
// payload word on to the GPU as one command, and moves the walker past them
// as its walk would, which reads one word a cycle and lets the command act
// at its last.
void move_whole_command(GpuLinkedListWalker& w, uint32_t n) {
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t addr = w.cur + 4u * w.emitted + 4u;
    const uint32_t first = ram_word_addr(addr), last = ram_word_addr(addr + 4u * (n - 1u));
    if (last == first + 4u * (n - 1u)) {
        gpu_write_gp0_command(ram + first, n, first, last);
    } else {
        // The command wraps at the end of RAM.
        uint32_t words[12];
        for (uint32_t k = 0; k < n; ++k) words[k] = load_le(ram + ram_word_addr(addr + 4u * k));
        gpu_write_gp0_command(words, n, first, last);
    }
    w.emitted += n;
    w.words += n;
    if (w.emitted >= w.count) {
        w.state = GPU_LL_READ_HEADER;
        w.cur = ll_resolve(nullptr, w.next);
    }
    w.wait = 1;
}

// The walker's step while it walks alone with words going straight to the
// GPU and its room always, when that step ends on a whole command in plain
// RAM (alone_step's span through the empty nodes before it, or the next
// command of its node): takes it at once, within `budget` cycles, as
// ll_walk would. Returns the cycles stepped, or 0 when the step is another
// (nothing is done).
uint32_t whole_command_step(uint64_t budget) {
    GpuLinkedListWalker& w = g.walker;
    if (w.wait != 1 || g.walker_ahead) return 0;
    if (w.state == GPU_LL_PAYLOAD) {
        if (!w.accepted || w.emitted >= w.count) return 0;
        const uint32_t n = whole_command_words(w.cur + 4u * w.emitted + 4u, w.count - w.emitted, w.next == kLlEnd);
        if (n == 0 || n > budget) return 0;
        psx_cycle_count += n;
        publish_walker();
        move_whole_command(w, n);
        return n;
    }
    if (w.state != GPU_LL_READ_HEADER) return 0;
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t most = kHoldNodeLimit - w.nodes;
    uint32_t a = w.cur, empties = 0, h;
    for (;;) {
        if (a & 0x800000u) return 0;
        h = load_le(ram + ram_word_addr(a));
        if (h >> 24) break;
        if ((h & 0xFFFFFFu) == kLlEnd || empties + 2u > most) return 0;
        ++empties;
        a = h & 0xFFFFFFu;
    }
    const uint32_t count = h >> 24, next = h & 0xFFFFFFu;
    if (empties + 2u > most || (count == 1 && next == kLlEnd)) return 0;
    const uint32_t n = whole_command_words(ram_word_addr(a) + 4u, count, next == kLlEnd);
    const uint32_t cycles = 1u + empties + n;
    if (n == 0 || cycles > budget) return 0;
    psx_cycle_count += cycles;
    publish_walker();
    // The headers as ll_walk reads them: each empty node notes itself.
    for (;;) {
        w.cur = ll_resolve(nullptr, w.cur);
        h = load_le(ram + w.cur);
        ll_observe_header(nullptr, w.cur, h);
        w.count = h >> 24;
        w.emitted = 0;
        w.next = h & 0xFFFFFFu;
        ++w.nodes;
        ++w.words;
        if (w.count) break;
        ++w.node_rank;
        w.accepted = ll_begin_node(nullptr, w.cur, 0);
        w.cur = ll_resolve(nullptr, w.next);
    }
    w.accepted = ll_begin_node(nullptr, w.cur, w.count);
    w.state = GPU_LL_PAYLOAD;
    move_whole_command(w, n);
    return cycles;
}

// The walker's step while it walks alone: ll_cycles_to_visible_step(), but a
// header read goes on through the empty nodes after it, which only note
// themselves, up to the header of a node with words; with room_always, on to
// that node's first word as well, and with `straight` (words go straight to
// the GPU) through a command that only gathers to its last word. The step
// never reads the list's last header or takes its last word, so the walk
// ends on a step of its own as before, and never passes the hold's node
// limit between steps.
uint32_t alone_step(bool room_always, bool straight) {
    const GpuLinkedListWalker& w = g.walker;
    const uint32_t first = ll_cycles_to_visible_step();
    if (!ram_reads_unobserved()) return first;
    if (w.state == GPU_LL_PAYLOAD) {
        if (!(room_always && straight && w.accepted && w.emitted < w.count)) return first;
        return first + command_rest(w.cur + 4u * w.emitted + 4u, w.count - w.emitted - 1u, w.next == kLlEnd);
    }
    if (w.state != GPU_LL_READ_HEADER) return first;
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t most = kHoldNodeLimit - w.nodes;
    uint32_t a = w.cur, empties = 0;
    // A node in the GPU DMA arena is read through the arena: the step ends
    // with its header.
    while (!(a & 0x800000u)) {
        const uint32_t h = load_le(ram + ram_word_addr(a));
        const uint32_t next = h & 0xFFFFFFu, count = h >> 24;
        if (count) {
            if (!(room_always && empties + 2u <= most && (count > 1 || next != kLlEnd))) return first + empties;
            const uint32_t rest = straight ? command_rest(ram_word_addr(a) + 4u, count - 1u, next == kLlEnd) : 0u;
            return first + empties + 1u + rest;
        }
        if (next == kLlEnd) return empties ? first + empties - 1u : first;
        if (empties + 2u > most) break;
        ++empties;
        a = next;
    }
    return first + empties;
}

// Whether the walker may step alone while the CPU is held: no other DMA
// moves RAM or raises anything meanwhile, and nothing but its own words
// drives the GPU queue.
bool walk_may_step_alone() {
    return !g_event_step_conservative && !g_psx_cyc_local_acc && !any_window() && !any_model_active() &&
           !gpu_queue_serviced_per_cycle() && !busy_besides_walker();
}

// Steps the walker exactly as the service would (a cycle at a time, or a
// span of silent words at once) over the cycles before the other devices'
// next event, then lets one service bring them over the same cycles at
// once. Returns false when no cycle was stepped (the next event is due now).
bool walk_alone() {
    GpuLinkedListWalker& w = g.walker;
    psx_cyc_batch_flush();
    if (psx_devices_time() != psx_cycle_count) psx_devices_service_to_now();
    if (!w.active) return true;  // the catch-up ended the walk
    const uint64_t until = psx_devices_next_event_except_dma();
    if (psx_cycle_count + 1 >= until) return false;
    psx_in_device_service = 1;
    const uint32_t saved_limit = g_psx_cyc_batch_limit;
    g_psx_cyc_batch_limit = 0;
    uint32_t stepped = 0;
    // Each step is dma_advance's: with no model active and the walker the
    // only busy channel, that is the walker's own step (and what its
    // completion starts), inside one DMA execution for the whole walk.
    ++g_dma_exec_depth;
    psx_store_watch_dma_refresh();
    // Whether another channel is busy: only the steps below change that, so
    // it is asked once after each instead of again before the next.
    bool others = busy_besides_walker();
    // The GPU's own room test, once true, stays true while only time passes
    // (its silent-word count only reads): the loop's test then holds for the
    // step's later test too. Other ends are asked again.
    const bool room_lasts = g_ends->gpu_queue_has_space == gpu_queue_has_space &&
                            g_ends->gpu_queue_silent_words == gpu_queue_silent_words;
    // Without a draw-time or queue model the GPU's room test is 1 whatever
    // its words do: it is then not asked before each step.
    const bool room_always = room_lasts && gpu_queue_room_unbounded();
    // Neither the GPU's ends nor RAM's read observers change while the CPU is
    // held, and walking alone needs no window.
    const bool plain = gpu_word_runs_allowed();
    const bool whole = room_always && plain;
    while (psx_cycle_count + 1 < until && w.active && (g.ch[2].chcr & kStart) && enabled(2) &&
           w.nodes < kHoldNodeLimit &&
           !(w.state == GPU_LL_PAYLOAD && !room_always && !g_ends->gpu_queue_has_space())) {
        const uint64_t budget = until - 1 - psx_cycle_count;
        uint32_t n;
        if (others) {
            n = uint32_t(std::min<uint64_t>(ll_cycles_to_visible_step(), budget));
            psx_cycle_count += n;
            dma_advance(n);
            others = busy_besides_walker();
        } else {
            // Nothing else was busy before the step: only a start in it
            // can have changed that.
            const uint64_t starts = g_busy_starts;
            n = whole ? whole_command_step(budget) : 0u;
            if (n == 0) {
                n = uint32_t(std::min<uint64_t>(alone_step(room_always, plain), budget));
                psx_cycle_count += n;
                advance_within_step(n, room_lasts, plain);
            }
            if (g_busy_starts != starts && busy_besides_walker()) {
                advance_after_walker(n);
                others = busy_besides_walker();
            }
        }
        stepped += n;
    }
    g_dma_cur_ch = -1;
    --g_dma_exec_depth;
    psx_store_watch_dma_refresh();
    psx_in_device_service = 0;
    g_psx_cyc_batch_limit = saved_limit;
    if (stepped == 0) return false;
    g.walker_ahead = stepped;
    psx_devices_service_to_now();
    g.walker_ahead = 0;
    return true;
}

void hold_cpu_for_gpu_linked_list() {
    if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
    GpuLinkedListWalker& w = g.walker;
    const uint64_t start_cycle = psx_get_cycle_count();
    const uint64_t host_start = base_host_now_ns();
    const uint32_t words_start = w.words;
    uint32_t steps = 0;
    for (;;) {
        if (!w.active || !(g.ch[2].chcr & kStart) || !enabled(2) || w.nodes >= kHoldNodeLimit) break;
        if (w.state == GPU_LL_PAYLOAD && !g_ends->gpu_queue_has_space()) break;
        const uint32_t s = w.words;
        if (any_window() && host_draw_shortcut()) continue;
        if (!walk_may_step_alone() || !walk_alone()) {
            hold_advance(ll_cycles_to_visible_step());
            psx_devices_service_to_now();
        }
        ++steps;
        if (!w.active || w.words == s) break;
    }

    const uint64_t now = psx_get_cycle_count();
    const uint64_t held = now >= start_cycle ? now - start_cycle : 0;
    const uint64_t host_ns = base_host_now_ns();
    const uint64_t host_us = host_ns >= host_start ? (host_ns - host_start) / 1000u : 0;
    const bool in_exc = psx_get_in_exception() != 0;
    DmaHoldRecord& r = s_hold_ring[s_hold_seq % DMA_HOLD_RING];
    r.seq = s_hold_seq++;
    r.cycle = start_cycle;
    r.held_cycles = uint32_t(std::min<uint64_t>(held, 0xFFFFFFFFu));
    r.words = w.words - words_start;
    r.steps = steps;
    r.host_us = uint32_t(std::min<uint64_t>(host_us, 0xFFFFFFFFu));
    r.frame = uint32_t(s_frame_count);
    r.kick_pc = g_debug_last_store_pc;
    r.madr = g.ch[2].madr;
    r.in_exc = in_exc;
    r.still_active = w.active;
    ++s_hold.count;
    s_hold.held_cycles += held;
    s_hold.host_us += host_us;
    s_hold.words += r.words;
    s_hold.steps += steps;
    if (in_exc) {
        ++s_hold.exc_count;
        s_hold.exc_held_cycles += held;
        s_hold.exc_host_us += host_us;
    }
}

}  // namespace

void hold_advance(uint32_t n) {
    if (uint32_t b = g_psx_cyc_batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (uint64_t(b) + n > 0xFFFFFFFFu) {
            psx_cycle_count += b;
            if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle)
                psx_devices_service_to_now();
        } else {
            n += b;
        }
    }
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}


void ll_reset() {
    g.walker = {};
    s_windows[0] = s_windows[1] = {};
    s_stats = {};
    s_walk_start_cycle = 0;
    s_polls = 0;
    s_hold = {};
    base_zero_pages(s_hold_ring, sizeof s_hold_ring);
    s_hold_seq = 0;
}

void ll_channel_start() {
    GpuLinkedListWalker& w = g.walker;
    if (!(w.active && g.ch[2].madr == w.cur)) start_async_gpu_linked_list();
    psx_next_service_cycle = 0;
    // A render pass draws the whole list now; a list that never ends stops
    // at the node limit instead of hanging the pass.
    while (g_psx_render_pass_active && w.active && w.nodes < kHoldNodeLimit)
        dma_gpu_ll_advance(&w, 0x10000u, &gpu_ll_ops, nullptr);
    hold_cpu_for_gpu_linked_list();
}

void ll_cancel() {
    GpuLinkedListWalker& w = g.walker;
    if (!w.active) return;
    note_walk_end(w);
    DmaLlCancelRecord& r = s_stats.cancel_ring[s_stats.cancel_count % 8u];
    r.pc = g_debug_last_store_pc;
    r.chcr = g.ch[2].chcr;
    r.nodes = w.nodes;
    r.words = w.words;
    r.cycles = uint32_t(std::min<uint64_t>(walk_cycles(), 0xFFFFFFFFu));
    r.polls = s_polls;
    ++s_stats.cancel_count;
    ++s_stats.cancels;
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&w);
}

void ll_scheduled_advance(uint32_t cycles) {
    GpuLinkedListWalker& w = g.walker;
    const uint32_t stepped = std::min(cycles, g.walker_ahead);
    g.walker_ahead -= stepped;
    if (!w.active || !(g.ch[2].chcr & kStart) || !enabled(2)) return;
    publish_walker();
    uint32_t budget = cycles - stepped;
    while (budget) {
        if (w.state == GPU_LL_PAYLOAD && !g_ends->gpu_queue_has_space()) break;
        // Silent words leave the queue's room as it is: one call takes them.
        const uint32_t step = std::min(budget, ll_cycles_to_visible_step());
        dma_gpu_ll_advance(&w, step, &gpu_ll_ops, nullptr);
        budget -= step;
        if (!w.active) break;
    }
}

void ll_note_chcr_reads(uint64_t n) {
    s_stats.reads_total += n;
    if (g.walker.active) {
        s_stats.reads_in_walk += n;
        s_polls += uint32_t(n);
    }
}

bool ll_stop_wait(uint32_t value, uint32_t mask) {
    GpuLinkedListWalker& w = g.walker;
    ChannelRegs& c = g.ch[2];
    // Guest time cannot run inside a device service or while it is frozen;
    // the walk is then stopped where it stands.
    if (psx_in_device_service || g_psx_guest_time_frozen) return true;
    // A node has at most 255 payload words; the bound only guards against a
    // GPU whose queue never drains.
    for (uint32_t guard = 0; guard < 0x10000u && w.active &&
                             (w.state == GPU_LL_BEGIN_NODE || w.state == GPU_LL_PAYLOAD);
         ++guard) {
        uint32_t step = 1;
        if (!g_ends->gpu_queue_has_space()) {
            step = g_ends->gpu_queue_cycles_to_event();
            if (step == kNone) {
                c.chcr = (c.chcr & ~mask) | (value & mask);
                c.madr = w.cur;
                psx_next_service_cycle = 0;
                return false;
            }
        }
        psx_advance_cycles(step);
        psx_devices_service_to_now();
    }
    if (w.active && w.state == GPU_LL_READ_HEADER) c.madr = w.cur;
    return true;
}

}  // namespace kxdma

using namespace kxdma;

const GpuLinkedListOps gpu_ll_ops = {ll_resolve, ll_read, ll_observe_header, ll_begin_node, ll_emit, ll_complete};

void dma_gpu_ll_start(GpuLinkedListWalker* w, uint32_t addr, uint32_t limit) {
    *w = {};
    w->active = 1;
    w->state = GPU_LL_READ_HEADER;
    w->start = w->cur = addr;
    w->wait = 1;
    w->limit = limit;
    w->node_rank = 0xFFFFFFFFu;
}

void dma_gpu_ll_cancel(GpuLinkedListWalker* w) { *w = {}; }

namespace {

// A walker's callbacks through a table, each optional but the read.
struct TableOps {
    const GpuLinkedListOps* t;
    void* ctx;
    uint32_t resolve(uint32_t a) const { return t->resolve_address ? t->resolve_address(ctx, a) : a; }
    uint32_t read(uint32_t a) const { return t->read_word(ctx, a); }
    void observe(uint32_t a, uint32_t h) const {
        if (t->observe_header) t->observe_header(ctx, a, h);
    }
    int begin(uint32_t a, uint32_t n) const { return t->begin_node ? t->begin_node(ctx, a, n) : 1; }
    void emit(uint32_t a, uint32_t word) const {
        if (t->emit_word) t->emit_word(ctx, a, word);
    }
    void complete(int error) const {
        if (t->complete) t->complete(ctx, error);
    }
    uint32_t payload_run(uint32_t, uint32_t) const { return 0; }
};

// The DMA's own callbacks (gpu_ll_ops), called directly so that a word's
// resolve, read and hand-over are not three calls through pointers. plain:
// as for ll_walk_gpu; the words then go to the GPU without the ends' table.
template <bool plain>
struct GpuOps {
    uint32_t resolve(uint32_t a) const { return ll_resolve(nullptr, a); }
    // A resolved word outside the arena is a RAM word: with no window and no
    // read observer it is loaded here, as the runs below load theirs.
    uint32_t read(uint32_t a) const {
        if (!(a & 0x800000u) && (plain || (ram_reads_unobserved() && !any_window()))) {
            uint32_t v;
            std::memcpy(&v, memory_get_ram_ptr() + (a & g_psx_ram_mask), 4);
            return v;
        }
        return ll_read(nullptr, a);
    }
    void observe(uint32_t a, uint32_t h) const { ll_observe_header(nullptr, a, h); }
    int begin(uint32_t a, uint32_t n) const { return ll_begin_node(nullptr, a, n); }
    void emit(uint32_t a, uint32_t word) const {
        if (!plain) return ll_emit(nullptr, a, word);
        gpu_set_gp0_source(a);
        gpu_write_gp0(word);
    }
    void complete(int error) const { ll_complete(nullptr, error); }
    // Hands over up to `limit` payload words from `addr` on at once while the
    // GPU's own ends take them as parameters of the command it gathers and
    // RAM reads have no observer: the same reads and words as ll_emit one at
    // a time. Returns the words moved.
    uint32_t payload_run(uint32_t addr, uint32_t limit) const {
        // A single word costs less through ll_emit.
        if (limit < 2 || (!plain && (any_window() || !gpu_word_runs_allowed()))) return 0;
        uint32_t words[16];
        const uint32_t n = std::min({limit, gpu_gather_run_room(), 16u});
        if (n < 2) return 0;
        const uint8_t* ram = memory_get_ram_ptr();
        uint32_t moved = 0, last = 0;
        for (; moved < n; ++moved) {
            const uint32_t a = ll_resolve(nullptr, addr + 4u * moved);
            if (a & 0x800000u) break;  // the GPU DMA arena
            std::memcpy(&words[moved], ram + (a & g_psx_ram_mask), 4);
            last = a;
        }
        if (moved == 0) return 0;
        gpu_write_gp0_gather_run(words, moved);
        gpu_set_gp0_source(last);
        return moved;
    }
};

template <class Ops>
[[gnu::always_inline]] inline void ll_walk(GpuLinkedListWalker* w, uint32_t budget, const Ops& ops) {
    uint32_t cost = w->wait;
    for (;;) {
        if (cost > budget) {
            w->wait = cost - budget;
            return;
        }
        budget -= cost;
        w->wait = 0;
        bool done = false;
        switch (w->state) {
            case GPU_LL_READ_HEADER: {
                w->cur = ops.resolve(w->cur);
                const uint32_t h = ops.read(w->cur);
                ops.observe(w->cur, h);
                w->count = h >> 24;
                w->emitted = 0;
                w->next = h & 0xFFFFFFu;
                ++w->nodes;
                ++w->words;
                if (w->count > 0) {
                    w->state = GPU_LL_BEGIN_NODE;
                    w->accepted = 1;
                    cost = 0;
                } else {
                    ++w->node_rank;
                    w->accepted = ops.begin(w->cur, 0);
                    if (w->next == kLlEnd) done = true;
                    else w->cur = ops.resolve(w->next);
                    cost = 1;
                }
                break;
            }
            case GPU_LL_BEGIN_NODE:
                w->accepted = ops.begin(w->cur, w->count);
                w->state = GPU_LL_PAYLOAD;
                cost = 1;
                break;
            case GPU_LL_PAYLOAD: {
                // Words short of the node's last that the budget covers may
                // go over together; the first is paid for already.
                if (w->accepted && w->emitted + 1u < w->count) {
                    const uint32_t limit = std::min(budget, w->count - w->emitted - 2u) + 1u;
                    if (const uint32_t r = ops.payload_run(w->cur + 4u * w->emitted + 4u, limit)) {
                        w->emitted += r;
                        w->words += r;
                        budget -= r - 1u;
                        cost = 1;
                        break;
                    }
                }
                const uint32_t a = ops.resolve(w->cur + 4u * w->emitted + 4u);
                if (w->accepted) ops.emit(a, ops.read(a));
                ++w->emitted;
                ++w->words;
                cost = 1;
                if (w->emitted >= w->count) {
                    if (w->next == kLlEnd) {
                        done = true;
                    } else {
                        w->state = GPU_LL_READ_HEADER;
                        w->cur = ops.resolve(w->next);
                    }
                }
                break;
            }
            default:
                w->error = 1;
                w->active = w->state = 0;
                w->wait = 0;
                ops.complete(1);
                return;
        }
        if (done) {
            w->active = w->state = 0;
            w->wait = 0;
            ops.complete(w->error);
            return;
        }
    }
}

template <bool plain>
[[gnu::always_inline]] inline void ll_walk_gpu(GpuLinkedListWalker* w, uint32_t budget) {
    ll_walk(w, budget, GpuOps<plain>{});
}

}  // namespace

void dma_gpu_ll_advance(GpuLinkedListWalker* w, uint32_t budget, const GpuLinkedListOps* ops, void* ctx) {
    if (!ops || budget == 0 || !w->active || !ops->read_word) return;
    if (ops == &gpu_ll_ops) ll_walk_gpu<false>(w, budget);
    else ll_walk(w, budget, TableOps{ops, ctx});
}

bool dma_ll_host_draw_node_ok(const uint8_t* payload, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
        const uint32_t len = host_draw_command_words(load_le(payload + 4u * i));
        if (len == 0 || len > n - i) return false;
        i += len;
    }
    return true;
}

int dma_gpu_linked_list_active() { return g.walker.active ? 1 : 0; }

void dma_debug_host_draw(uint64_t* nodes_out, uint64_t* words_out) {
    if (nodes_out) *nodes_out = s_hold.host_draw_nodes;
    if (words_out) *words_out = s_hold.host_draw_words;
}

void dma_debug_get_ll_stats(DmaLlStats* out) {
    if (out) *out = s_stats;
}

uint64_t dma_debug_get_gpu_hold(DmaHoldTotals* totals, const DmaHoldRecord** ring) {
    if (totals) *totals = s_hold;
    if (ring) *ring = s_hold_ring;
    return s_hold_seq;
}

const GpuLinkedListWalker* dma_debug_walker() { return &g.walker; }

extern "C" int psx_mod_set_host_gpu_draw_range(int index, uint32_t addr, uint32_t size) {
    if (index < 0 || index > 1 || addr >= 0xC0000000u || g_mod_runtime_services->host_output_scope()) return 0;
    HostDrawWindow& w = s_windows[index];
    if (size == 0) {
        w = {addr & 0xFFFFFFu, 0, nullptr};
        return 1;
    }
    if ((addr & 3u) || (size & 3u) || !psx_mod_gpu_dma_memory_contains(addr, size)) return 0;
    const uint8_t* view = psx_mod_gpu_dma_read_view(addr, size);
    if (!view) return 0;
    w = {addr & 0xFFFFFFu, size, view};
    return 1;
}
