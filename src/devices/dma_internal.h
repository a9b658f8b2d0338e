// The DMA state block and the steps its three files share.
#pragma once
#include <cstdint>

#include "devices/dma.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/cpu_timing.h"

namespace kxdma {

constexpr uint32_t kStart = 1u << 24;    // CHCR start/busy
constexpr uint32_t kTrigger = 1u << 28;  // CHCR manual trigger
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kLlEnd = 0x00FFFFFFu;

struct ChannelRegs {
    uint32_t madr, bcr, chcr;
};

struct AsyncTransfer {
    uint8_t active, started;
    uint32_t total_words, remaining_words, cycles_accum;
};

struct CdTransfer {
    uint8_t active, started;
    uint32_t total_words, remaining_words, cycles_accum;
    uint32_t ram_addr;
};

struct GpuUpload {
    uint8_t active;
    uint32_t total_words, remaining_words;
};

struct DelayedCompletion {
    uint8_t pending;
    uint32_t words, cycles_left;
};

struct State {
    ChannelRegs ch[7];
    uint32_t dpcr, dicr;
    uint32_t model_flags;  // reference models selected at init (none in this build)
    uint32_t initiator_pc[7];
    AsyncTransfer mdec[2];
    CdTransfer cd;
    GpuUpload upload;
    DelayedCompletion delayed[7];
    GpuLinkedListWalker walker;
    // Cycles the walker stepped on its own while the CPU was held, which the
    // next service's advance passes over (0 outside a hold).
    uint32_t walker_ahead;
};

extern State g;

// Whether a channel other than the linked-list walker has a transfer or a
// completion under way.
[[gnu::always_inline]] inline bool busy_besides_walker() {
    return g.mdec[0].active | g.mdec[1].active | g.upload.active | g.cd.active | g.delayed[0].pending |
           g.delayed[1].pending | g.delayed[2].pending | g.delayed[3].pending | g.delayed[4].pending |
           g.delayed[5].pending | g.delayed[6].pending;
}
// Transfers and completions started so far, never reset: while it stays
// put, busy_besides_walker() cannot turn true.
extern uint64_t g_busy_starts;
// g_busy_starts when busy_besides_walker() was last found false.
extern uint64_t g_idle_starts;
// busy_besides_walker(), not asked again while no start came since it was
// last found false.
[[gnu::always_inline]] inline bool busy_besides_walker_since_idle() {
    if (g_busy_starts == g_idle_starts) return false;
    if (busy_besides_walker()) return true;
    g_idle_starts = g_busy_starts;
    return false;
}
// Whether any channel, the walker included, has a transfer or a completion
// under way.
[[gnu::always_inline]] inline bool any_channel_busy() { return g.walker.active || busy_besides_walker_since_idle(); }
extern const DmaDeviceEnds* g_ends;
// Whether no one observes RAM reads (lockstep, data-shard recording, the
// debugger's read watch): a RAM word may then be loaded straight.
inline bool ram_reads_unobserved() { return !(g_ls_mode | g_ds_recording | g_ram_read_watch_active); }
// Whether words may go to the GPU in runs read straight from RAM: the GPU's
// own ends take them and no RAM read is observed.
bool gpu_word_runs_allowed();

inline uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3u; }
inline bool enabled(uint32_t ch) { return (g.dpcr >> (4 * ch + 3)) & 1u; }
// DICR bit 31: force, or master enable with any flag.
inline bool master_flag(uint32_t dicr) {
    return (dicr & 0x8000u) || ((dicr & 0x00800000u) && (dicr & 0x7F000000u));
}
inline uint32_t with_master(uint32_t dicr) { return (dicr & 0x7FFFFFFFu) | (master_flag(dicr) ? 0x80000000u : 0u); }
bool any_model_active();
inline uint32_t ram_word_addr(uint32_t a) { return a & g_psx_ram_mask & 0x7FFFFCu; }

// 9.109 steps.
void try_execute(int ch);
void complete_transfer(int ch);
void cancel_async_transfer(int ch);
// Sets DICR bit 15 (a bus error reported to the guest), raising interrupt 3
// when the master flag rises.
void raise_bus_error_flag();

// Timed transfers.
void start_async_mdec_transfer(int ch);
void start_async_cdrom_transfer();
void start_gpu_upload();
void schedule_delayed_complete(int ch, uint32_t words, uint32_t cycles_per_word);
// Cycles until the GPU acts on a word fed to it, when the next word comes in
// `first` cycles, one a cycle after it, and `left` words remain up to one
// that ends the transfer or its node: the silent words before that (see
// gpu_queue_silent_words) may go at the end of a span. Under a RAM read
// watch each word goes on its own cycle, the watch reporting each read.
inline uint32_t cycles_to_visible_word(uint32_t first, uint32_t left) {
    if (left < 2 || g_ram_read_watch_active) return first;
    const uint32_t silent = g_ends->gpu_queue_silent_words();
    return first + (left - 1 < silent ? left - 1 : silent);
}
// Ends the CD-ROM transfer toward RAM: capture, log and history, madr =
// final_addr, completion.
void finish_async_cdrom_transfer(uint32_t final_addr);
// Advances guest time by n cycles while DMA holds the CPU, folding in the
// compiled code's pending batch first.
void hold_advance(uint32_t n);

// Reference-timed machine (dma_source.cpp).
void dsm_reset();
// The machine's slot for a start of channel ch under the active models, or -1.
int dsm_kick_machine(int ch);
// Starts a slot from try_execute.
void dsm_start(int slot);
// A chcr write while models are active; false when the plain path applies.
bool dsm_chcr_write(int ch, uint32_t& value, uint32_t mask);
// Brings the machine to now before a register write (true: the caller
// re-evaluates after the write with dsm_write_done).
bool dsm_write_begin();
void dsm_write_done();
bool dsm_busy();

// Linked list.
void ll_reset();
void ll_channel_start();
void ll_cancel();
void ll_scheduled_advance(uint32_t cycles);
// What dma_advance steps after the walker: the GPU upload, the CD-ROM
// transfer and the delayed completions.
void advance_after_walker(uint32_t cycles);
// n reads of channel 2's CHCR noted at once.
void ll_note_chcr_reads(uint64_t n);
// Cycles until the walker's next step that anything else may see, with room
// in the GP0 queue (see cycles_to_visible_word).
inline uint32_t ll_cycles_to_visible_step() {
    const GpuLinkedListWalker& w = g.walker;
    const uint32_t first = dma_gpu_ll_cycles_to_event(&w);
    // The node's last word leads to its header read, or ends the list.
    return w.state == GPU_LL_PAYLOAD && w.emitted < w.count ? cycles_to_visible_word(first, w.count - w.emitted)
                                                              : first;
}
// A guest stop of channel 2 inside a node's payload: lets guest time run
// until the walker leaves the node (madr then names the next node). Returns
// false when the GPU reports no event: chcr takes the write, madr the
// current node, and the write ends there.
bool ll_stop_wait(uint32_t value, uint32_t mask);

// Saturating add of cycle credit.
inline uint32_t sat_add(uint32_t a, uint32_t b) {
    uint64_t s = uint64_t(a) + b;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s);
}

}  // namespace kxdma
