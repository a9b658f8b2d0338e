// A busy poll's turn counting: the turns of a two-block wait on a device
// register counted at once where only its counters change (see
// interp_poll_turns). Emulation thread only.
#include "exec/interpreter.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/mmio.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/psx_abi.h"
#include "exec/interp_internal.h"

using namespace interp_internal;

namespace {

// What a poll's turn may change, noted at A's entry.
struct PollNote {
    uint32_t end[kTurnEndWords];
    uint8_t timing[kTimingBytes];
    uint64_t cycle, runs, insns, mmio, stores, delivered, checks, quiet;
};
// The last note and the one before, taking turns (no copy a call).
PollNote s_polls[2];
uint32_t s_poll_last;

void note_poll(const CPUState* cpu, PollNote& n) {
    turn_end(cpu, n.end);
    std::memcpy(n.timing, cpu->read_absorb, kTimingBytes);
    n.cycle = psx_cycle_count + g_psx_cyc_batch;
    n.runs = g_block_runs;
    n.insns = g_dirty_ram_insns_run;
    n.mmio = g_mmio_access_count;
    n.stores = g_guest_store_count;
    n.delivered = g_irq_deliver_count;
    uint64_t masked = 0, idle = 0;
    psx_interrupt_check_path_diag(&n.checks, &masked, &idle, nullptr, nullptr, nullptr);
    n.quiet = masked + idle;
}

// What b's code allows of a poll's counters (see counters_only), worked out
// once a build: a counter is changed only by one ADDIU of its own value a
// turn and read only by it and by branches testing it against zero.
// adds: the registers such ADDIUs step; bad: those that cannot be counters
// (read or written otherwise, or stepped twice). In b.poll_shape,
// kShapeNever: no register set can (no closing branch, or one that links);
// kShapeOneAccess: no load or store past the first instruction. The masks
// lie apart by slot, so that a block's run reads no more than it did.
enum : uint8_t { kShapeKnown = 1, kShapeNever = 2, kShapeOneAccess = 4 };
struct ShapeMasks {
    uint32_t adds, bad;
};
ShapeMasks s_shape_masks[kBlockSlots];

__attribute__((noinline)) void learn_shape(Block& b) {
    uint32_t adds = 0, bad = 0;
    uint8_t shape = kShapeKnown | kShapeOneAccess;
    for (uint32_t k = 0; k < b.n; ++k) {
        const BlockOp& o = b.ops[k];
        if (k && is_access(o.kind)) shape &= uint8_t(~kShapeOneAccess);
        if (o.kind == B_ADDIU && o.rd == o.rs) {
            bad |= adds & (1u << o.rd);
            adds |= 1u << o.rd;
            continue;
        }
        // Every field a source, to be safe.
        const uint32_t reads = 1u << o.rs | 1u << o.rt;
        if (k == b.seq) {
            if (o.kind == B_BLTZAL || o.kind == B_BGEZAL || is_jal(o.kind)) shape |= kShapeNever;
            // A test against zero may read a counter.
            if ((o.kind == B_BEQ || o.kind == B_BNE) && (o.rs == 0) != (o.rt == 0)) continue;
            bad |= o.kind == B_BLEZ || o.kind == B_BGTZ || o.kind == B_BLTZ || o.kind == B_BGEZ ? 1u << o.rt : reads;
            continue;
        }
        bad |= reads | 1u << (is_load(o.kind) ? o.rt : o.kind < B_PLAIN_END ? o.rd : 0);
    }
    if (!b.term) shape |= kShapeNever;
    s_shape_masks[b.slot] = ShapeMasks{adds, bad};
    b.poll_shape = shape;
}

inline uint8_t shape_of(Block& b) {
    if (__builtin_expect(b.poll_shape == 0, 0)) learn_shape(b);
    return b.poll_shape;
}

// Whether c's and a's instructions leave every register in `counters` a
// counter of the turn, each stepped by exactly one ADDIU.
inline bool counters_only(Block& c, Block& a, uint32_t counters) {
    if ((shape_of(c) | shape_of(a)) & kShapeNever) return false;
    const ShapeMasks& x = s_shape_masks[c.slot];
    const ShapeMasks& y = s_shape_masks[a.slot];
    return (counters & ~(x.adds | y.adds)) == 0 && (counters & (x.bad | y.bad | (x.adds & y.adds))) == 0;
}

// Turns a counter that stepped from was to v can take, stepping so, keeping
// the sign it had, so that every zero test answers as it did.
uint64_t counter_turns(int32_t was, int32_t v) {
    if (was == 0 || v == 0 || (v > 0) != (was > 0)) return 0;
    const int64_t d = int32_t(uint32_t(v) - uint32_t(was));
    const int64_t lo = was > 0 ? 1 : INT32_MIN, hi = was > 0 ? INT32_MAX : -1;
    return d > 0 ? uint64_t(hi - v) / uint64_t(d) : uint64_t(v - lo) / uint64_t(-d);
}

// Whether b is the cached block at pc, closed by a branch.
bool closed_at(const Block& b, uint32_t pc) { return b.pc == pc && b.term; }

// b's words as RAM holds them. (Blocks are built only for main RAM.)
bool words_hold(const Block& b) {
    return block_words_hold(b, g_psx_ram + ((b.pc & 0x1FFFFFFFu) & g_psx_ram_mask));
}

// Whether b's closing branch, linking none, may go on to pc.
bool leads_to(const Block& b, uint32_t pc) {
    const BlockOp& br = b.ops[b.seq];
    if (br.kind > B_BGEZ && br.kind != B_J) return false;
    return br.imm == pc || (br.kind != B_J && b.pc + 4 * b.n == pc);
}

// C led by a load of a device register, its only access, from an address
// neither block changes; A with no access.
bool reads_device_each_turn(const CPUState* cpu, const Block& c, const Block& a) {
    const BlockOp& lead = c.ops[0];
    if ((c.mem | 2u) != 3u || a.mem != 0u || !is_load(lead.kind)) return false;
    for (uint32_t k = 1; k < c.seq + 2; ++k)
        if (is_access(c.ops[k].kind)) return false;
    for (const Block* b : {&c, &a})
        for (uint32_t k = 0; k < b->seq + 2; ++k) {
            const BlockOp& o = b->ops[k];
            if ((is_load(o.kind) ? o.rt : o.kind < B_PLAIN_END ? o.rd : 0) == lead.rs) return false;
        }
    const uint32_t addr = interp_aged_reg(cpu, lead.rs) + lead.imm;
    return addr < 0xC0000000u && (addr & 0x1FFFFFFFu) - 0x1F801000u < 0x2000u;
}

// The count past the first tests (see interp_poll_turns): was and now, the
// notes at the last two calls.
__attribute__((noinline)) int count_turns(CPUState* cpu, uint32_t c_pc, uint32_t a_pc, const PollNote& was,
                                          PollNote& now) {
    // The turn between the notes: two block runs, one register read (both
    // tested by the caller) and two quiet interrupt checks, nothing stored
    // and nothing delivered. (Blocks run only from cached words under the
    // cache model, and a run changes no tag, so the cache holds them for
    // every later turn too.)
    if (now.checks - was.checks != 2 ||
        now.quiet - was.quiet != 2 || now.stores != was.stores || now.delivered != was.delivered ||
        now.cycle <= was.cycle || !same_words(now.timing, was.timing, kTimingBytes / 4))
        return 0;
    // The code of the turn: C's block and A's, as RAM holds them now.
    Block& c = g_blocks[block_slot(c_pc)];
    Block& a = g_blocks[block_slot(a_pc)];
    // (Blocks are built only for main RAM.)
    auto ram = [](uint32_t pc) { return g_psx_ram + ((pc & 0x1FFFFFFFu) & g_psx_ram_mask); };
    // C's only access is its lead (a byte load of it marks C's byte loads).
    if (c.pc != c_pc || a.pc != a_pc || (c.mem | 2u) != 3u || a.mem != 0u || !block_words_hold(c, ram(c_pc)) ||
        !block_words_hold(a, ram(a_pc)) || !(shape_of(c) & kShapeOneAccess))
        return 0;
    // Registers that changed; the PC, HI, LO and the load-delay fields must not.
    // (The stack pointer, the link, the PC and beyond first, then the rest
    // without a branch a register.)
    if (!same_words(now.end + 29, was.end + 29, kTurnEndWords - 29)) return 0;
    const uint32_t counters = differing_words(now.end, was.end) & 0x1FFFFFFEu;
    if (!counters) return 0;  // an identical turn ends the wait only through the register
    if (!counters_only(c, a, counters)) return 0;
    const uint64_t acc = now.cycle - was.cycle;
    uint64_t m = psx_interrupts_quiet_repeatable(cpu) / 2;
    for (uint32_t c = counters; c && m; c &= c - 1) {
        const uint32_t r = __builtin_ctz(c);
        m = std::min(m, counter_turns(int32_t(was.end[r]), int32_t(now.end[r])));
    }
    // Every turn's charges come before the next service (no device event),
    // and the register reads the same at every turn's cycle: what C's run
    // read, as neither an event nor a store came since.
    const uint64_t next = psx_next_service_cycle;
    if (next <= now.cycle + acc) return 0;
    m = std::min(m, (next - 1 - now.cycle) / acc);
    const BlockOp& lead = c.ops[0];
    if (!is_load(lead.kind)) return 0;
    const uint32_t addr = (interp_aged_reg(cpu, lead.rs) + lead.imm) & 0x1FFFFFFFu;
    const int width = lead.kind == B_LW ? 4 : lead.kind >= B_LH ? 2 : 1;
    uint32_t v = 0;
    while (m && !mmio_read_quiet(addr, width, now.cycle + acc * m, &v)) m /= 2;
    if (m == 0) return 0;
    // The reads' own effects (their counts) as the turns would make them:
    // the checks answer as the first read's did.
    const MmioQuietRead again = mmio_quiet_reader(addr, width);
    if (!mmio_quiet_reads_again(again, m - 1))
        for (uint64_t i = 1; i < m; ++i) again(addr);
    for (uint32_t c = counters; c; c &= c - 1) {
        const uint32_t r = __builtin_ctz(c);
        cpu->gpr[r] += uint32_t(m) * (now.end[r] - was.end[r]);
    }
    psx_cycle_count += acc * m;
    g_block_runs += 2 * m;
    g_dirty_ram_insns_run += (now.insns - was.insns) * m;
    psx_interrupts_quiet_repeated(uint32_t(2 * m));
    note_poll(cpu, now);
    return 1;
}

}  // namespace

// Inlined into the dispatcher's poll turn under LTO: a pair's first turn,
// the usual call, only notes.
__attribute__((always_inline)) int interp_poll_turns(CPUState* cpu, uint32_t c_pc, uint32_t a_pc, uint32_t turns,
                                                     int may_count) {
    const PollNote& was = s_polls[s_poll_last];
    s_poll_last ^= 1u;
    PollNote& now = s_polls[s_poll_last];
    note_poll(cpu, now);
    if (turns < 2 || !may_count || g_psx_cyc_batch || g_psx_gcs_recip_q16 != 0x10000u || g_psx_cyc_local_acc ||
        g_event_step_conservative || now.runs - was.runs != 2 || now.mmio - was.mmio != 1)
        return 0;
    return count_turns(cpu, c_pc, a_pc, was, now);
}

uint32_t interp_poll_pair_partner(const CPUState* cpu, uint32_t pc) {
    const Block& x = g_blocks[block_slot(pc)];
    // The usual block at a note fails the first tests.
    if (!closed_at(x, pc) || (x.mem != 0u && (x.mem | 2u) != 3u)) return 0;
    for (const uint32_t other : {x.ops[x.seq].imm, x.pc + 4 * x.n}) {
        const Block& y = g_blocks[block_slot(other)];
        if (other == pc || !closed_at(y, other) || !leads_to(x, other) || !leads_to(y, pc)) continue;
        if ((x.mem ? reads_device_each_turn(cpu, x, y) : reads_device_each_turn(cpu, y, x)) && words_hold(x) &&
            words_hold(y))
            return other;
    }
    return 0;
}

int interp_block_stores(uint32_t pc) {
    const Block& b = g_blocks[block_slot(pc)];
    return b.pc == pc && (b.mem & 8u) && words_hold(b);
}
