// Block runs: the fast entry, a quiet block of ALU instructions charged
// whole, the timed run instruction by instruction, the plan a loop's turn
// follows and the rerun of a loop's next turn. Emulation thread only.
#include "exec/interpreter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <tuple>

#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/exceptions.h"
#include "core/gpu_services.h"
#include "core/icache.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/plain_store.h"
#include "core/scheduler.h"
#include "core/state_services.h"
#include "core/timers.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_gte.h"
#include "exec/gte.h"
#include "exec/interp_internal.h"

using namespace interp_internal;

namespace {

int s_blocks_on = 1;
// The block whose last run took its branch back to its own entry:
// interp_block_rerun may run it again. (Its stores cannot have changed its
// words: a block stops before a store into its own page.)
Block* s_rerun = nullptr;
// No block: its hints lead to itself; at its PC (1) it runs nothing.
Block s_no_block{.pc = 1, .next = &s_no_block, .next_alt = &s_no_block};
// The block interp_block_run_known found last: its hints are the next
// lookup's.
Block* s_known = &s_no_block;

// Every word of [first, first + n) already marked in the executed bitmap
// (n at most 32, so two bitmap words at most).
__attribute__((always_inline)) inline bool block_noted(uint32_t first, uint32_t n) {
    const uint32_t w = first >> 5, lo = first & 31, hi = lo + n - 1;
    uint64_t v = g_dirty_ram_exec_pc_bitmap[w];
    if (hi > 31) v |= (uint64_t)g_dirty_ram_exec_pc_bitmap[w + 1] << 32;
    const uint64_t mask = ((2ull << hi) - 1) & ~((1ull << lo) - 1);
    return (v & mask) == mask;
}

// block_noted for b's words at RAM offset off, remembered while no mark is
// cleared.
__attribute__((always_inline)) inline bool block_all_noted(Block& b, uint32_t off) {
    if (b.noted_gen == g_dirty_ram_exec_marks_gen && b.noted_off == off) return true;
    if (!block_noted(off >> 2, b.n)) return false;
    b.noted_gen = g_dirty_ram_exec_marks_gen;
    b.noted_off = off;
    return true;
}

// Whether b's words at RAM offset off are known marked under the current
// count of clearings, without reading the bitmap: otherwise the run's own
// noting looks at the bitmap once (block_noted would look twice).
__attribute__((always_inline)) inline bool block_known_noted(const Block& b, uint32_t off, uint64_t gen) {
    return b.noted_gen == gen && b.noted_off == off;
}

// A noted_off that is no block's.
constexpr uint32_t kNotedNone = 0xFFFFFFFFu;

// Every word of b at RAM offset off noted after a run that can clear no
// mark (plain instructions), and remembered so.
__attribute__((always_inline)) inline void block_note_all(Block& b, uint32_t off) {
    const uint64_t gen = g_dirty_ram_exec_marks_gen;
    if (block_known_noted(b, off, gen)) return;
    note_exec_bits(off, b.note_bits);
    b.noted_gen = gen;
    b.noted_off = off;
}

// The executed-PC marks of b's words from its from-th on at RAM offset
// off, from the block's bits: a run of bits, which its copy shifted by from
// cuts to the words from there.
__attribute__((always_inline)) inline void note_block_tail(const Block& b, uint32_t off, uint32_t from) {
    note_exec_bits(off, b.note_bits & (b.note_bits << from));
}

// note_block_tail for the words [from, to).
__attribute__((always_inline)) inline void note_block_words(const Block& b, uint32_t off, uint32_t from, uint32_t to) {
    note_exec_bits(off, b.note_bits & (b.note_bits << from) & ~(b.note_bits << to));
}

// The address of b's first instruction as a load or store, from the
// registers as that instruction sees them.
__attribute__((always_inline)) inline uint32_t first_access_address(const CPUState* cpu, const Block& b) {
    return interp_aged_reg(cpu, b.ops[0].rs) + b.ops[0].imm;
}

// The cache model holds every word of the block.
inline bool block_cached(const Block& b, uint32_t pc, uint32_t n) {
    const uint32_t idx = (pc >> 2) & 0x3FFu;
    if (idx + n <= 0x400u) return same_words(g_psx_icache_tv + idx, b.tags, n);
    uint32_t miss = 0;  // the block wraps around the cache's end
    for (uint32_t k = 0; k < n; ++k) miss |= g_psx_icache_tv[(idx + k) & 0x3FFu] ^ (pc + 4 * k);
    return miss == 0;
}

// block_cached, remembered under the cache's count of tag changes: a block
// runs mostly with its lines still in the cache since its last test.
__attribute__((noinline)) bool block_held(Block& b, uint32_t pc, InterpBlockRun* out) {
    if (!block_cached(b, pc, b.n)) {
        out->cold = pc + 4 * b.n;
        return false;
    }
    b.icache_gen = g_psx_icache_gen;
    return true;
}

// A move to the GTE o of v. Once the file is canonical, a move needs to
// bring only its own register into that form (see g_interp_gte_canonical).
__attribute__((noinline)) void gte_move_to_file(CPUState* cpu, const BlockOp& o, uint32_t v) {
    const GteRegs regs{cpu->gte_data, cpu->gte_ctrl};
    if (o.kind == B_MTC2) {
        if (g_interp_gte_canonical) gte_regs_write_data_settled(regs, o.imm, v);
        else gte_regs_write_data(regs, o.imm, v);
    } else {
        if (g_interp_gte_canonical) gte_regs_write_ctrl_settled(regs, o.imm, v);
        else gte_regs_write_ctrl(regs, o.imm, v);
    }
    g_interp_gte_canonical = true;
}

// The same, the commonest moves inline: those that write one word only.
__attribute__((always_inline)) inline void gte_move_to(CPUState* cpu, const BlockOp& o, uint32_t v) {
    if (o.kind == B_MTC2 && g_interp_gte_canonical && gte_data_is_own_word(o.imm))
        gte_regs_write_own_word(GteRegs{cpu->gte_data, cpu->gte_ctrl}, o.imm, v);
    else gte_move_to_file(cpu, o, v);
}

// Plain instruction o, whose kind is `kind` (a constant where the caller
// knows it).
__attribute__((always_inline)) inline void run_plain_as(CPUState* cpu, uint32_t* r, const BlockOp& o, uint8_t kind) {
    switch (kind) {
    case B_SLL: r[o.rd] = r[o.rt] << o.imm; break;
    case B_SRL: r[o.rd] = r[o.rt] >> o.imm; break;
    case B_SRA: r[o.rd] = (uint32_t)((int32_t)r[o.rt] >> o.imm); break;
    case B_SLLV: r[o.rd] = r[o.rt] << (r[o.rs] & 31); break;
    case B_SRLV: r[o.rd] = r[o.rt] >> (r[o.rs] & 31); break;
    case B_SRAV: r[o.rd] = (uint32_t)((int32_t)r[o.rt] >> (r[o.rs] & 31)); break;
    case B_MTHI: cpu->hi = r[o.rs]; break;
    case B_MTLO: cpu->lo = r[o.rs]; break;
    case B_MTC2: case B_CTC2: gte_move_to(cpu, o, r[o.rt]); break;
    case B_ADDU: case B_ADD: r[o.rd] = r[o.rs] + r[o.rt]; break;  // ADD wraps here too
    case B_SUBU: case B_SUB: r[o.rd] = r[o.rs] - r[o.rt]; break;
    case B_AND: r[o.rd] = r[o.rs] & r[o.rt]; break;
    case B_OR: r[o.rd] = r[o.rs] | r[o.rt]; break;
    case B_XOR: r[o.rd] = r[o.rs] ^ r[o.rt]; break;
    case B_NOR: r[o.rd] = ~(r[o.rs] | r[o.rt]); break;
    case B_SLT: r[o.rd] = (int32_t)r[o.rs] < (int32_t)r[o.rt]; break;
    case B_SLTU: r[o.rd] = r[o.rs] < r[o.rt]; break;
    case B_ADDIU: case B_ADDI: r[o.rt] = r[o.rs] + o.imm; break;
    case B_SLTI: r[o.rt] = (int32_t)r[o.rs] < (int32_t)o.imm; break;
    case B_SLTIU: r[o.rt] = r[o.rs] < o.imm; break;
    case B_ANDI: r[o.rt] = r[o.rs] & o.imm; break;
    case B_ORI: r[o.rt] = r[o.rs] | o.imm; break;
    case B_XORI: r[o.rt] = r[o.rs] ^ o.imm; break;
    case B_LUI: r[o.rt] = o.imm; break;
    case B_NOP: break;
    default: __builtin_unreachable();  // blocks hold plain kinds only here (no GTE command or read)
    }
}
__attribute__((always_inline)) inline void run_plain(CPUState* cpu, uint32_t* r, const BlockOp& o) {
    run_plain_as(cpu, r, o, o.kind);
}

}  // namespace

bool g_interp_gte_canonical = false;

void interp_block_cache_set_enabled(int on) {
    s_blocks_on = on ? 1 : 0;
    psx_modes_changed();
}
int interp_block_cache_enabled() { return s_blocks_on; }
bool interp_cold_words_held(uint32_t pc, uint32_t end) {
    // A pc that left the block's words holds them all: its lookup is as usual.
    if (end - pc > 4 * kBlockMax) return true;
    // From the end: stepping fetches the lines in order, so a miss is
    // usually the last word's.
    for (uint32_t a = end; a != pc;) {
        a -= 4;
        if (g_psx_icache_tv[(a >> 2) & 0x3FFu] != a) return false;
    }
    return true;
}
uint64_t interp_block_runs() { return g_block_runs; }

namespace {
int block_run_body(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps, InterpBlockRun* out);
}

int interp_block_run(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps, InterpBlockRun* out) {
    s_rerun = nullptr;
    // The checks that fail most often come first and cost little.
    // Register 0 reads as 0 throughout: no block instruction writes it.
    if ((s_blocks_on ^ 1) | g_extras | g_ls_replay_active | g_event_step_conservative) return 0;
    if (g_psx_gcs_recip_q16 != 0x10000u || !interp_block_modes_off_epoch_pass(cpu)) return 0;
    return block_run_body(cpu, pc, return_pc, max_steps, out);
}

int interp_block_run_next(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps, InterpBlockRun* out) {
    s_rerun = nullptr;
    return block_run_body(cpu, pc, return_pc, max_steps, out);
}

namespace {

// Quiet timing: no load pending, no latency left to absorb, none about to
// retire. Each plain instruction then charges exactly one cycle.
__attribute__((always_inline)) inline bool timing_quiet(const CPUState* cpu) {
    if (cpu->load_delay_reg != 0 || cpu->ld_which != 32 || cpu->read_absorb_which > 31) return false;
    // Two vector loads: 64-bit ones went through a copy on the stack.
    Words4 a, b;
    std::memcpy(&a, cpu->read_absorb, 16);
    std::memcpy(&b, cpu->read_absorb + 16, 16);
    a |= b;
    uint64_t h[2];
    std::memcpy(h, &a, 16);
    return (h[0] | h[1]) == 0;
}

// Whether an instruction charging at most `worst` cycles adds them all to
// the open (or the opening) batch without folding it: no device service
// runs inside a block.
__attribute__((always_inline)) inline bool batch_fits(uint32_t worst) {
    const uint32_t b = g_psx_cyc_batch;
    const uint32_t limit = b ? g_psx_cyc_batch_limit : psx_cyc_batch_limit_now();
    return b + worst < limit && b + worst >= b;
}

// Whether charges of up to `worst` cycles stay short of the next device
// service. The batch may fold on the way (at 64 cycles), but a fold that
// runs no service only moves cycles to the counter, so the block need not
// stop there. No service due (0) fails the compare by itself.
__attribute__((always_inline)) inline bool before_service(uint32_t worst) {
    return psx_cycle_count + g_psx_cyc_batch + worst < psx_next_service_cycle;
}

// Whether a load of that kind at a takes the bus's fast RAM path (the
// load part of mem_plain below). switches: psx_cyc_load_switches_ok() when
// the caller has read it, -1 to read it here, last.
__attribute__((always_inline)) inline bool load_plain(uint8_t kind, uint32_t a, bool byte_loads_ok, int switches = -1) {
    bool ok;
    switch (kind) {
    case B_LB: case B_LBU: ok = byte_loads_ok; break;
    case B_LH: case B_LHU: ok = !(a & 1); break;
    case B_LWL: case B_LWR: ok = true; break;  // the aligned word's
    default: ok = !(a & 3); break;
    }
    return ok && psx_cyc_load_address_ok(a) && (switches < 0 ? psx_cyc_load_switches_ok() : switches != 0);
}

// What LWL or LWR (k) at a leaves in a register that held cur, w being the
// aligned word there.
__attribute__((always_inline)) inline uint32_t load_merge(uint8_t k, uint32_t cur, uint32_t w, uint32_t a) {
    const uint32_t sh = (a & 3) * 8;
    if (k == B_LWL) return (cur & (0x00FFFFFFu >> sh)) | (w << (24 - sh));
    return (cur & uint32_t(0xFFFFFF00ull << (24 - sh))) | (w >> sh);
}

// The word SWL or SWR (k) of v at a writes over m, the aligned word there.
__attribute__((always_inline)) inline uint32_t store_merge(uint8_t k, uint32_t m, uint32_t v, uint32_t a) {
    const uint32_t sh = (a & 3) * 8;
    if (k == B_SWL) return (m & uint32_t(0xFFFFFF00ull << sh)) | (v >> (24 - sh));
    return (m & (0x00FFFFFFu >> (24 - sh))) | (v << sh);
}

// The aligned RAM word at a (any address: the offset is masked into RAM).
__attribute__((always_inline)) inline uint32_t ram_word(uint32_t a) {
    uint32_t m;
    std::memcpy(&m, g_psx_ram + ((a & 0x1FFFFFFCu) & g_psx_ram_mask), 4);
    return m;
}

// Set in a store's RAM offset when the store lands on a page whose code has
// run: it clears the page's executed-PC marks as stepping's store does.
constexpr uint32_t kBusStore = 0x80000000u;

// Whether the load or store o reads or writes plain RAM with operands base
// and value, where stepping would take the bus's fast path; *ram_off gets
// a store's RAM offset, with kBusStore for one into a page whose code has run
// (the block's own included: the store's own executed-PC mark makes it
// one). Misaligned (the unaligned pairs access their aligned word), device,
// scratchpad and watched accesses are left to stepping, and so are stores
// into the block's own words [own, own + own_n). kind: o's (a constant
// where the caller knows it). Modes false: the caller found
// psx_store_modes_plain().
template <bool Modes = true>
__attribute__((always_inline)) inline bool mem_plain_as(const BlockOp& o, uint8_t kind, uint32_t base, uint32_t value,
                                                        bool byte_loads_ok, uint32_t own, uint32_t own_n,
                                                        uint32_t* ram_off) {
    uint32_t a = base + o.imm;
    uint32_t width = 4;
    switch (kind) {
    case B_LB: case B_LBU: case B_LH: case B_LHU: case B_LW: case B_LWL: case B_LWR:
        return load_plain(kind, a, byte_loads_ok);
    case B_SWL: case B_SWR:
        // The merged word at the aligned address (read as the bus's read of RAM
        // gives it: block_run_timed checks the read function).
        value = store_merge(kind, ram_word(a), value, a);
        a &= ~3u;
        break;
    case B_SB:
        width = 1;
        value &= 0xFFu;
        break;
    case B_SH:
        if (a & 1) return false;
        width = 2;
        value &= 0xFFFFu;
        break;
    default:
        if (a & 3) return false;
        break;
    }
    bool code;
    const uint32_t q = psx_store_offset_code<Modes>(a, value, width, &code);
    *ram_off = code ? 0xFFFFFFFFu : q;
    if (!code && q != 0xFFFFFFFFu && (q >> 12) != (own >> 12)) return true;
    if (q == 0xFFFFFFFFu || (q < own + 4 * own_n && q + width > own)) return false;
    *ram_off = q | kBusStore;
    return true;
}
template <bool Modes = true>
__attribute__((always_inline)) inline bool mem_plain(const BlockOp& o, uint32_t base, uint32_t value, bool byte_loads_ok,
                                                     uint32_t own, uint32_t own_n, uint32_t* ram_off) {
    return mem_plain_as<Modes>(o, o.kind, base, value, byte_loads_ok, own, own_n, ram_off);
}

// The load-delay model switch, read from the environment while undecided.
inline int load_delay_model() { return g_psx_load_delay < 0 ? psx_load_delay_enabled() : g_psx_load_delay; }

// The load pipeline's timing fields kept in locals for a block whose worst
// case fits the open batch or stays short of the next service: no charge in
// it can run a service, so the charges are summed and added once.
// The byte stores into the absorb table would otherwise make the compiler
// reload every field after each of them.
struct LocalTiming {
    uint8_t* absorb;
    uint32_t which, fudge, ld, ld_abs;
    uint32_t acc;   // cycles charged since the last flush
    int model;      // the load-delay model switch
    LocalTiming() : absorb(nullptr), which(0), fudge(0), ld(0), ld_abs(0), acc(0), model(0) {}  // unused: Defer
    explicit LocalTiming(CPUState* cpu)
        : absorb(cpu->read_absorb), which(cpu->read_absorb_which), fudge(cpu->read_fudge), ld(cpu->ld_which),
          ld_abs(cpu->ld_absorb), acc(0), model(load_delay_model()) {}
    // Over a copy of the timing fields (kTimingBytes from read_absorb on).
    explicit LocalTiming(uint8_t* fields)
        : absorb(fields), which(fields[kWhichAt]), fudge(fields[kWhichAt + 1]), ld(fields[kWhichAt + 2]), acc(0),
          model(load_delay_model()) {
        std::memcpy(&ld_abs, fields + kLdAbsorbAt, 4);
    }
    void store(uint8_t* fields) const {
        fields[kWhichAt] = uint8_t(which);
        fields[kWhichAt + 1] = uint8_t(fudge);
        fields[kWhichAt + 2] = uint8_t(ld);
        std::memcpy(fields + kLdAbsorbAt, &ld_abs, 4);
    }
    static constexpr uint32_t kWhichAt = offsetof(CPUState, read_absorb_which) - offsetof(CPUState, read_absorb);
    static constexpr uint32_t kLdAbsorbAt = offsetof(CPUState, ld_absorb) - offsetof(CPUState, read_absorb);
    static_assert(offsetof(CPUState, read_fudge) == offsetof(CPUState, read_absorb_which) + 1 &&
                  offsetof(CPUState, ld_which) == offsetof(CPUState, read_absorb_which) + 2);
    // Hands the fields and the charges back (before anything else reads them).
    void flush(CPUState* cpu) {
        cpu->read_absorb_which = uint8_t(which);
        cpu->read_fudge = uint8_t(fudge);
        cpu->ld_which = uint8_t(ld);
        cpu->ld_absorb = ld_abs;
        if (acc) charge(acc);
        acc = 0;
    }
    // psx_cyc_charge under the block's conditions (no scale, local count,
    // deferral, replay or service): a closed batch, as every block entry
    // leaves it, opens here without the general path.
    static void charge(uint32_t n) { charge_here(n); }
    // charge inlined, for a plan's end, which every plan run takes.
    // Ahead: the next service is known past the cycle count (a run entered
    // once: a batch closed at its end was closed at its entry, whose checks
    // found a worst case of a cycle or more short of the service, and
    // nothing in the run moves either).
    template <bool Ahead = false>
    __attribute__((always_inline)) static void charge_here(uint32_t n) {
        if (g_psx_cyc_batch == 0) {
            assert(!Ahead || psx_next_service_cycle > psx_cycle_count);
            const uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
            const uint32_t limit = !Ahead ? psx_cyc_batch_limit_now() : ahead < 64u ? uint32_t(ahead) : 64u;
            if (n < limit) {
                g_psx_cyc_batch_limit = limit;
                g_psx_cyc_batch = n;
                return;
            }
        }
        psx_cyc_charge(n);
    }
    // charge_here<true> for an entry's run's end. A charge past the batch's
    // limit goes straight to the count, as the general path takes it, when
    // nothing else takes charges (no scale, replay, conservative stepping,
    // service, local count or deferral): the entry's checks found the
    // service past the run. Folded: a branched end, after which the caller's
    // interrupt check folds the batch at once: a charge that would open one
    // goes to the count too, as the fold leaves it. Ahead: as charge_here's
    // (else tested here).
    template <bool Folded, bool Ahead = true>
    __attribute__((always_inline)) static void charge_end(uint32_t n) {
        if (g_psx_cyc_batch == 0 && (Ahead || psx_next_service_cycle > psx_cycle_count)) {
            assert(psx_next_service_cycle > psx_cycle_count);
            const uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
            const uint32_t limit = ahead < 64u ? uint32_t(ahead) : 64u;
            if (n < 64u && n < ahead) {  // n < limit
                if constexpr (Folded) {
                    psx_cycle_count += n;
                    g_psx_cyc_batch_limit = 0;
                } else {
                    g_psx_cyc_batch_limit = limit;
                    g_psx_cyc_batch = n;
                }
                return;
            }
            if (n < ahead && g_psx_gcs_recip_q16 == 0x10000u && !(g_ls_replay_active | g_event_step_conservative) &&
                !psx_in_device_service && !g_psx_cyc_local_acc && g_psx_cyc_bb_defer < 1) {
                g_psx_cyc_batch_limit = limit;
                psx_cycle_count += n;
                return;
            }
        }
        psx_cyc_charge(n);
    }
    void reload(const CPUState* cpu) {
        which = cpu->read_absorb_which;
        fudge = cpu->read_fudge;
        ld = cpu->ld_which;
        ld_abs = cpu->ld_absorb;
    }
    // cyc_step with no timing destination.
    __attribute__((always_inline)) void step(uint32_t mask) {
        const uint32_t w = which > 32 ? 32 : which;
        if (absorb[w]) --absorb[w];
        else ++acc;
        for (uint32_t m = mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
        const uint32_t index = ld > 32 ? 32 : ld;
        absorb[index] = uint8_t(ld_abs);
        fudge = index;
        which = uint8_t(which | (index & 31));
        ld = 32;
    }
    // psx_cyc_load_timing: the load's base cycle and its access (RAM's by
    // default).
    __attribute__((always_inline)) void load(uint32_t rt, uint32_t mask, uint32_t access = 5) {
        uint32_t w = which > 32 ? 32 : which;
        if (absorb[w]) --absorb[w];
        else ++acc;
        for (uint32_t m = mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
        uint32_t slot = ld == rt ? 0 : ld;
        if (slot > 32) slot = 32;
        absorb[slot] = uint8_t(ld_abs);
        fudge = slot;
        w |= slot & 31;
        absorb[w > 32 ? 32 : w] = 0;
        which = 0;
        ld_abs = access;
        acc += access + psx_cyc_no_pending_extra(fudge);
        ld = rt;
    }
    // The main-RAM path of psx_cyc_load_byte's timing (no DMA read wait).
    __attribute__((always_inline)) void load_byte(uint32_t rt, uint32_t mask) {
        uint32_t c = 1;
        if (absorb[which & 31]) {
            --absorb[which & 31];
            c = 0;
        }
        for (uint32_t m = mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
        uint32_t slot = ld == rt ? 0u : ld;
        if (slot > 32) slot = 32;
        absorb[slot] = uint8_t(ld_abs);
        absorb[(which | slot) & 31] = 0;
        fudge = slot;
        which = 0;
        ld_abs = 5;
        ld = rt;
        acc += c + 5 + psx_cyc_no_pending_extra(slot);
    }
};

// A move from HI or LO at now, the unit ready at `ready`: one cycle is
// covered by the move's own issue; a longer wait is charged, taking from the
// absorb table (at most kMulDivMax: block_run_timed). Returns when the unit
// is ready after it.
template <class C>
__attribute__((always_inline)) inline C unit_move_wait(LocalTiming& t, C ready, C now) {
    if (ready == now + 1) return now;
    if (ready > now) {
        const uint32_t c = uint32_t(ready - now);
        uint8_t& a = t.absorb[t.which & 31];
        a = a > c ? uint8_t(a - c) : 0;
        t.acc += c;
    }
    return ready;
}

// The timing calls of the block's first `count` instructions, of its branch
// and of its slot, in the order the instructions make them. Byte loads take
// the main-RAM path (no DMA read wait); a first load of a device register
// (lead: its access cycles) the register's, which is the same for each width.
// Record: note b's unit and GTE offsets (md_at, md_waits_add) on the way; a
// template, so that the replays that do not keep the inlined loop they had.
// Sim: the moves from HI or LO wait in the replay as run_muldiv<true> has
// them, from the unit's clock in u (md_waits_add 2: a block without the GTE).
struct UnitClock {
    uint32_t ready;  // cycles past the entry at which the unit is ready
    bool set;        // the run leaves it so (else as the entry found it)
};
// A deferred run's waits once a move found the unit otherwise than its memo.
constexpr uint32_t kUnitRelay = 1u << 31;
template <bool Record = false, bool Sim = false>
__attribute__((always_inline)) inline void timing_replay(LocalTiming& t, Block& b, uint32_t count, bool branch,
                                                         bool slot, uint32_t lead, UnitClock* u = nullptr) {
    auto one = [&](uint32_t k) {
        const BlockOp& o = b.ops[k];
        t.step(b.masks[k]);
        if ((Record || Sim) && (is_muldiv(o.kind) || is_gte(o.kind))) {
            if (Record) b.md_at[k] = uint16_t(t.acc);
            if constexpr (Sim) {
                const uint32_t now = t.acc;
                if (o.kind != B_MFHI && o.kind != B_MFLO) {
                    u->ready = now + b.md_lat[k];
                    u->set = true;
                    return;
                }
                // A move notes how far off the unit's ready was (see
                // run_muldiv_deferred).
                if (Record) b.md_lat[k] = uint8_t(u->ready > now ? u->ready - now : 0);
                const uint32_t left = unit_move_wait(t, u->ready, now);
                if (left != u->ready) {
                    u->ready = left;
                    u->set = true;
                }
            } else if ((o.kind == B_MFHI || o.kind == B_MFLO) && t.absorb[t.which & 31]) {
                b.md_waits_add = 0;
            }
        }
        if (!t.model || !is_load(o.kind)) return;
        if (k == 0 && lead) t.load(o.rt, b.masks[k], lead);
        else if (o.kind >= B_LH) t.load(o.rt, b.masks[k]);
        else t.load_byte(o.rt, b.masks[k]);
    };
    for (uint32_t k = 0; k < count; ++k) one(k);
    if (branch) t.step(b.masks[b.seq]);
    if (slot) one(b.seq + 1);
}

// A block entered from a few fields by turns would work its timing out at
// each entry with one memo: the memos that ones from other fields replace
// are kept, the latest first, and a miss from a kept one's fields under its
// model takes it back.
template <class To, class From>
void memo_copy(To& to, const From& from) {
    std::memcpy(to.pre_in, from.pre_in, kTimingBytes);
    std::memcpy(to.pre_out, from.pre_out, kTimingBytes);
    to.pre_acc = from.pre_acc;
    to.pre_model = from.pre_model;
    to.pre_same = from.pre_same;
    to.md_waits_add = from.md_waits_add;
    to.md_r0 = from.md_r0;
    std::memcpy(to.md_at, from.md_at, sizeof to.md_at);
    std::memcpy(to.md_lat, from.md_lat, sizeof to.md_lat);
}
// b's memo kept first, the kept ones before `upto` one place later (the
// one at `upto` gone).
void memo_keep(Block& b, uint32_t upto = kKeptMemos - 1) {
    for (uint32_t i = upto; i > 0; --i) b.kept[i] = b.kept[i - 1];
    memo_copy(b.kept[0], b);
}
// True when a kept memo is from `fields` under `model`: it becomes b's, and
// b's is kept.
__attribute__((noinline)) bool memo_recall(Block& b, const uint8_t* fields, uint8_t model) {
    for (uint32_t i = 0; i < kKeptMemos; ++i) {
        const Block::Memo& m = b.kept[i];
        if (m.pre_model != model || !same_timing(fields, m.pre_in)) continue;
        const Block::Memo found = m;
        memo_keep(b, i);
        memo_copy(b, found);
        return true;
    }
    return false;
}

// A run from b's memo's fields: its outcome.
__attribute__((always_inline)) inline void memo_apply(CPUState* cpu, const Block& b, uint32_t waits) {
    if (!b.pre_same) copy_timing(cpu->read_absorb, b.pre_out);
    if (b.pre_acc + waits) LocalTiming::charge(b.pre_acc + waits);
}

// A whole run from fields other than the memo's: true when the kept memo
// is from them and gave the run its outcome; else the memo is kept.
__attribute__((noinline)) bool memo_retake(CPUState* cpu, Block& b, uint32_t lead, uint32_t waits) {
    if (memo_recall(b, cpu->read_absorb, uint8_t(g_psx_load_delay | int(lead << 1)))) {
        memo_apply(cpu, b, waits);
        return true;
    }
    if (b.pre_model != kPreNone) memo_keep(b);
    return false;
}

// Hands the timing of a block run whose instructions ran without their
// timing calls to the CPU state, whose timing fields the run left as it found
// them: the calls made now in order. A whole run's outcome is kept for the
// next run from the same fields (block_timing_settle).
__attribute__((noinline)) void block_timing_replay(CPUState* cpu, Block& b, uint32_t count, bool branch, bool slot,
                                                   bool whole, uint32_t lead, uint32_t waits) {
    uint8_t* fields = cpu->read_absorb;
    // A whole run that misses the memo (not one a move found the unit
    // otherwise in).
    if (whole && !(waits & kUnitRelay) && memo_retake(cpu, b, lead, waits)) return;
    LocalTiming t(cpu);
    if (whole) copy_timing(b.pre_in, fields);
    if (b.md_waits_add == 2) {
        // The waits are the replay's (waits holds only kUnitRelay). A memo
        // that what a part run noted no longer matches is dropped.
        if (!whole && (waits & kUnitRelay)) b.pre_model = kPreNone;
        waits = 0;
        UnitClock u{b.md_r0, false};
        if (whole) timing_replay<true, true>(t, b, count, branch, slot, lead, &u);
        else timing_replay<false, true>(t, b, count, branch, slot, lead, &u);
        if (u.set) cpu->muldiv_ready_cycle = psx_cycle_count + g_psx_cyc_batch + u.ready;
    } else if (whole && (b.mem & (kMemMulDiv | 4u | kMemGte))) {
        b.md_waits_add = 1;
        timing_replay<true>(t, b, count, branch, slot, lead);
    } else {
        timing_replay(t, b, count, branch, slot, lead);
    }
    const uint32_t acc = t.acc;
    t.acc = 0;
    t.flush(cpu);
    if (whole) {
        copy_timing(b.pre_out, fields);
        b.pre_acc = acc;
        b.pre_model = uint8_t(t.model | lead << 1);
        b.pre_same = same_words(b.pre_in, b.pre_out, kTimingBytes / 4);
    }
    if (acc + waits) LocalTiming::charge(acc + waits);
}

// The timing of a whole run of b (a block with the unit) from the fields
// at `fields`, in which no move from HI or LO waits, kept as its last whole
// run's (pre_in to pre_out, pre_acc) with the unit's offsets; the fields
// stay as they are. Where a wait would take from the absorb table, the run
// waits in it instead as it would with the unit busy as the CPU state has it
// and each operation's latency the last run's (md_waits_add 2); the unit's
// clock the run leaves goes to *u.
template <bool Sim>
__attribute__((always_inline)) inline void timing_memo(Block& b, const uint8_t* fields, UnitClock* u = nullptr) {
    alignas(8) uint8_t copy[kTimingBytes];
    std::memcpy(copy, fields, kTimingBytes);
    std::memcpy(b.pre_in, fields, kTimingBytes);
    LocalTiming t(copy);
    const bool branch = b.term != 0;
    timing_replay<true, Sim>(t, b, b.seq, branch, branch, 0, u);
    t.store(copy);
    std::memcpy(b.pre_out, copy, kTimingBytes);
    b.pre_acc = t.acc;
    b.pre_model = uint8_t(t.model);
    b.pre_same = same_words(b.pre_in, b.pre_out, kTimingBytes / 4);
}

// The cycles the unit stays busy past now (0: ready).
inline uint32_t unit_busy(const CPUState* cpu) {
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    return cpu->muldiv_ready_cycle > now ? uint32_t(cpu->muldiv_ready_cycle - now) : 0;
}

// (A miss takes back the kept memo where it can: a hit again.)
__attribute__((noinline)) void block_timing_memo(Block& b, const CPUState* cpu) {
    const uint8_t* fields = cpu->read_absorb;
    if (memo_recall(b, fields, uint8_t(load_delay_model()))) {
        b.md_misses = 0;
        return;
    }
    if (b.pre_model != kPreNone) memo_keep(b);
    b.md_waits_add = 1;
    timing_memo<false>(b, fields);
    if (b.md_waits_add || (b.mem & (4u | kMemGte))) return;
    const uint32_t r0 = unit_busy(cpu);
    UnitClock u{r0, false};
    b.md_waits_add = 2;
    b.md_r0 = uint8_t(r0);
    timing_memo<true>(b, fields, &u);
}

// After a whole run of b (md_waits_add 2) in which a move found the unit
// otherwise than the memo: its timing from the fields it began with and what
// it noted, and the unit's clock it leaves (kept as the memo).
__attribute__((noinline)) void block_unit_relay(CPUState* cpu, Block& b) {
    UnitClock u{b.md_r0, false};
    timing_memo<true>(b, cpu->read_absorb, &u);
    if (u.set) cpu->muldiv_ready_cycle = psx_cycle_count + g_psx_cyc_batch + u.ready;
}

// As block_timing_replay, but a whole run from the fields and under the
// model and lead the block's last whole run began with ends as that one did.
// waits: the cycles moves from HI or LO waited for the unit in the run, which
// only add to its charge (md_waits_add).
__attribute__((always_inline)) inline void block_timing_settle(CPUState* cpu, Block& b, uint32_t count, bool branch,
                                                               bool slot, uint32_t lead = 0, uint32_t waits = 0) {
    uint8_t* fields = cpu->read_absorb;
    const bool whole = count == b.seq && branch == (b.term != 0) && slot == branch;
    if (whole && !(waits & kUnitRelay) && b.pre_model == (g_psx_load_delay | int(lead << 1)) && same_timing(fields, b.pre_in)) {
        memo_apply(cpu, b, waits);
        return;
    }
    block_timing_replay(cpu, b, count, branch, slot, whole, lead, waits);
}

// What a load of kind k reads from plain RAM at a, extended as the load
// extends it.
__attribute__((always_inline)) inline uint32_t ram_load(uint8_t k, uint32_t a) {
    const uint8_t* m = g_psx_ram + (a & g_psx_ram_mask);  // the mask (2 or 8 MiB) holds no segment bit
    if (k == B_LW) {
        uint32_t v;
        std::memcpy(&v, m, 4);
        return v;
    }
    if (k >= B_LH) {
        uint16_t h;
        std::memcpy(&h, m, 2);
        return k == B_LH ? (uint32_t)(int16_t)h : h;
    }
    return k == B_LB ? (uint32_t)(int8_t)*m : *m;
}

// A store of kind k of v at RAM offset off made by the instruction at ipc,
// counted as the bus counts guest stores.
__attribute__((always_inline)) inline void ram_store(uint8_t k, uint32_t off, uint32_t v, uint32_t ipc) {
    g_debug_last_store_pc = ipc;
    ++g_guest_store_count;
    uint8_t* m = g_psx_ram + off;
    if (k == B_SB) *m = uint8_t(v);
    else if (k == B_SH) std::memcpy(m, &v, 2);
    else std::memcpy(m, &v, 4);
}

// The bytes a store of kind k writes (SWL and SWR: the word they merge into).
constexpr uint32_t store_width(uint8_t k) { return k == B_SB ? 1u : k == B_SH ? 2u : 4u; }

// A store of kind k of v at RAM offset off (kBusStore set) made by the
// instruction at ipc, as the bus's store function makes it. Marked: marks
// the caller would set in that page just before are left to the store's
// clearing (see psx_store_ram_but_code_marks).
template <bool Marked = false>
__attribute__((noinline)) void bus_store(uint8_t k, uint32_t off, uint32_t v, uint32_t ipc) {
    g_debug_last_store_pc = ipc;
    psx_store_ram_but_code_marks(off & ~kBusStore, v, store_width(k), Marked);
}

// A store's RAM offset that sends it through the CPU's write functions, as
// stepping makes it: one to a device register or the scratchpad (see
// port_address). It has kBusStore set; no RAM offset is ever this.
constexpr uint32_t kPortStore = 0xFFFFFFFFu;

// A store of kind k of v at a made by the instruction at ipc, as stepping
// makes it (its address aligned).
__attribute__((noinline)) void port_store(CPUState* cpu, uint8_t k, uint32_t a, uint32_t v, uint32_t ipc) {
    g_debug_last_store_pc = ipc;
    if (k == B_SB) cpu->write_byte(a, v & 0xFFu);
    else if (k == B_SH) cpu->write_half(a, v & 0xFFFFu);
    else cpu->write_word(a, v);
}

// Whether closing branch t goes, a being its rs and b its rt (see kTruth).
__attribute__((always_inline)) inline int branch_taken(const BlockOp& t, uint32_t a, uint32_t b) {
    const uint32_t cond = uint32_t(a == b) | uint32_t((int32_t)a < 0) << 1 | uint32_t(a == 0) << 2;
    return (t.rd >> cond) & 1;
}

// Whether a run must stop before b's closing branch, a call the caller does
// not take (see InterpBlockRun::calls) or one whose call/return trace entry
// stepping begins before its slot.
__attribute__((always_inline)) inline bool call_refused(const Block& b, const InterpBlockRun* out) {
    const int call = b.call;
    return __builtin_expect(call != 0, 0) && (!out->calls || (call == 2 && callret_armed()));
}

// The register branch t links (0: none).
inline uint32_t link_reg(const BlockOp& t) {
    return t.kind == B_BLTZAL || t.kind == B_BGEZAL ? 31u : is_jal(t.kind) ? t.rt : 0u;
}

// After the slot of b's closing branch at bpc (to target when taken): a call
// is handed to the caller, which goes on with it as stepping does; else the
// branch's successor, and a loop back to the entry may run again.
__attribute__((always_inline)) inline int branch_end(CPUState* cpu, Block& b, uint32_t pc, uint32_t bpc,
                                                     uint32_t target, int taken, InterpBlockRun* out) {
    const BlockOp& t = b.ops[b.seq];
    if (const int call = b.call) {
        out->call = call;
        out->call_pc = bpc;
        out->next = target;
        return 1;
    }
    cpu->pc = taken ? target : bpc + 8;
    if (taken && target == pc && !is_jal(t.kind)) s_rerun = &b;
    return 1;
}

// A MULT, MULTU, DIV or DIVU op o of kind `kind`: its result into HI and
// LO; gives the cycles the unit stays busy.
__attribute__((always_inline)) inline uint32_t muldiv_start(CPUState* cpu, const BlockOp& o, uint8_t kind) {
    const uint32_t va = cpu->gpr[o.rs], vb = cpu->gpr[o.rt];
    switch (kind) {
    case B_MULT: return muldiv_mult(cpu, va, vb);
    case B_MULTU: return muldiv_multu(cpu, va, vb);
    case B_DIV: return muldiv_div(cpu, va, vb);
    default: return muldiv_divu(cpu, va, vb);  // B_DIVU
    }
}

// The multiply/divide unit's instruction o after its cycle step, as stepping
// runs it: an operation's result at once, the unit busy for its latency; a
// move from HI or LO waits for it. Local: the cycle count and the timing
// fields are the clock's plus t's (no service can run inside the block);
// else the calls stepping makes.
template <bool Local>
__attribute__((always_inline)) inline void run_muldiv(CPUState* cpu, LocalTiming& t, const BlockOp& o) {
    uint32_t* r = cpu->gpr;
    if (o.kind == B_MFHI || o.kind == B_MFLO) {
        if constexpr (Local) {
            const uint64_t now = psx_cycle_count + g_psx_cyc_batch + t.acc;
            const uint64_t ready = cpu->muldiv_ready_cycle;
            const uint64_t left = unit_move_wait(t, ready, now);
            if (left != ready) cpu->muldiv_ready_cycle = left;
        } else {
            psx_muldiv_stall(cpu);
        }
        if (o.rd) r[o.rd] = o.kind == B_MFHI ? cpu->hi : cpu->lo;
        return;
    }
    const uint32_t latency = muldiv_start(cpu, o, o.kind);
    if constexpr (Local) cpu->muldiv_ready_cycle = psx_cycle_count + g_psx_cyc_batch + t.acc + latency;
    else psx_muldiv_set(cpu, latency);
}

// The clock of a run whose timing is settled after it (a block with the unit
// run from its memo's pre_in, md_waits_add set): the cycle count at its
// entry, and the waits for the unit so far (md_waits_add 2: none, or
// kUnitRelay once a move found the unit otherwise than the memo; the clock
// then runs off, and the replay after the run sets the unit's).
struct DeferredClock {
    uint64_t entry;
    uint32_t waits;
};

// A move from HI or LO at now in a run of b with md_waits_add 2: the memo's
// run found the unit ready as far off (md_lat), as the run's timing depends
// on the unit only there. If not, the first to differ either follows no
// operation of the run, so the entry found the unit busy otherwise, noted
// here; or follows operations whose latencies the run noted.
__attribute__((noinline)) void unit_move_check(DeferredClock& c, uint64_t entry, Block& b, uint32_t k, uint64_t ready,
                                               uint64_t now) {
    const uint64_t d = ready > now ? ready - now : 0;
    if (d == b.md_lat[k] || (c.waits & kUnitRelay)) return;
    c.waits = kUnitRelay;
    for (uint32_t j = 0; j < k; ++j)
        if (is_muldiv(b.ops[j].kind) && b.ops[j].kind != B_MFHI && b.ops[j].kind != B_MFLO) return;
    b.md_r0 = uint8_t(ready > entry ? ready - entry : 0);
}

// run_muldiv's Local case for instruction k of such a run: the charges up
// to its step are the memo's md_at[k] plus the waits before it; a wait
// adds its cycles alone (md_waits_add 2: the memo's offsets hold them).
// An operation notes its latency for a replay. o is b.ops[k], of kind
// `kind` (a constant where the caller knows it); entry: the run's entry
// cycle, taken apart from c so that a plan's step keeps it out of memory.
__attribute__((always_inline)) inline void run_muldiv_deferred_as(CPUState* cpu, DeferredClock& c, uint64_t entry,
                                                                  Block& b, uint32_t k, const BlockOp& o,
                                                                  uint8_t kind) {
    uint32_t* r = cpu->gpr;
    const uint64_t now = entry + b.md_at[k] + c.waits;
    if (kind == B_MFHI || kind == B_MFLO) {
        const uint64_t ready = cpu->muldiv_ready_cycle;
        if (__builtin_expect(b.md_waits_add == 2, 0)) unit_move_check(c, entry, b, k, ready, now);
        else if (ready > now + 1) c.waits += uint32_t(ready - now);
        if (ready == now + 1) cpu->muldiv_ready_cycle = now;
        if (o.rd) r[o.rd] = kind == B_MFHI ? cpu->hi : cpu->lo;
        return;
    }
    const uint32_t latency = muldiv_start(cpu, o, kind);
    cpu->muldiv_ready_cycle = now + latency;
    b.md_lat[k] = uint8_t(latency);
}
__attribute__((always_inline)) inline void run_muldiv_deferred(CPUState* cpu, DeferredClock& c, Block& b,
                                                               uint32_t k) {
    run_muldiv_deferred_as(cpu, c, c.entry, b, k, b.ops[k], b.ops[k].kind);
}

// The cycles a GTE instruction stepped at now waits for a running command:
// at most kGteMax (block_run_timed).
__attribute__((always_inline)) inline uint32_t gte_wait(const CPUState* cpu, uint64_t now) {
    return cpu->gte_ready_cycle > now ? uint32_t(cpu->gte_ready_cycle - now) : 0;
}

// What a move from the GTE o reads.
__attribute__((always_inline)) inline uint32_t gte_read(CPUState* cpu, const BlockOp& o) {
    const GteRegs regs{cpu->gte_data, cpu->gte_ctrl};
    return o.kind == B_MFC2 ? gte_regs_read_data(regs, o.imm) : gte_regs_read_ctrl(regs, o.imm);
}

// A GTE instruction o after its cycle step, as stepping runs it: it waits
// for a running command; a command then starts, busy for its latency; a move
// from the GTE lands its value as a load's does while COP2 is usable, at once
// otherwise. Local: now is the cycle count after the step (no service can
// run inside the block), and the wait's cycles are returned for the caller
// to charge; else the calls stepping makes. Out of line: the GTE's own calls
// outweigh the call, and the timed run keeps no more live.
template <bool Local>
__attribute__((noinline)) uint32_t run_gte(CPUState* cpu, const BlockOp& o, uint64_t now) {
    uint32_t wait = 0;
    if constexpr (Local) {
        wait = gte_wait(cpu, now);
        now += wait;
    } else {
        psx_gte_stall(cpu);
    }
    uint32_t* r = cpu->gpr;
    if (o.kind == B_MTC2 || o.kind == B_CTC2) {
        run_plain(cpu, r, o);
        return wait;
    }
    if (o.kind == B_COP2) {
        if constexpr (Local) {
            gte_execute_on(cpu, o.imm, g_interp_gte_canonical);
            cpu->gte_ready_cycle = now + o.rt;
        } else {
            gte_execute(cpu, o.imm);
        }
        return wait;
    }
    const uint32_t v = gte_read(cpu, o);
    const uint32_t rt = o.rt;
    if (!rt) return wait;
    if (!((cpu->cop0[PSX_COP0_SR] >> 30) & 1)) {
        r[rt] = v;  // a pending load of rt still lands over it
        return wait;
    }
    start_load_delay(cpu, rt, v);
    return wait;
}

// timed_step's rest for an unaligned pair's half at a, out of the common
// path. Mode: 0 the timing calls stepping makes, 1 the timing in t, 2 the
// timing left to block_timing_settle.
template <int Mode>
__attribute__((noinline)) void unaligned_step(CPUState* cpu, LocalTiming& t, const BlockOp& o, uint32_t mask,
                                              uint32_t a, uint32_t ram_off, uint32_t ipc) {
    uint32_t* r = cpu->gpr;
    const uint32_t rt = o.rt;
    if (o.kind >= B_SB) {
        // The bus's read of the aligned word (RAM: see mem_plain), merged.
        const uint32_t v = store_merge(o.kind, ram_word(a), r[rt], a);
        if (ram_off & kBusStore) bus_store(B_SW, ram_off, v, ipc);
        else ram_store(B_SW, ram_off, v, ipc);
        return;
    }
    // The aligned word's load, merged into rt as it stands after the ageing:
    // a load of rt still in flight is what it merges into.
    uint32_t w;
    if constexpr (Mode == 0) {
        w = psx_cyc_load_word(cpu, a & ~3u, rt, mask);
    } else {
        if (Mode == 1 && t.model) t.load(rt, mask);
        w = ram_word(a);
    }
    const uint32_t cur = (rt && cpu->load_delay_reg == rt) ? cpu->load_delay_value : r[rt];
    const uint32_t v = load_merge(o.kind, cur, w, a);
    if (!rt) return;
    start_load_delay(cpu, rt, v);
}

// One instruction exactly as stepping runs it with no extras on (the load
// delay's ageing, the executed-PC mark, the cycle step, the instruction), for
// an instruction the caller found may run here (ram_off: a store's offset).
// Local: the timing fields live in t (see LocalTiming). Defer: the timing
// calls are left to block_timing_settle.
// clock: with Defer, a block with the unit's (k: o's index in b).
template <bool Local, bool Defer = false>
__attribute__((always_inline)) inline void timed_step(CPUState* cpu, LocalTiming& t, const BlockOp& o, uint32_t mask,
                                                      uint32_t ipc, bool note, uint32_t ram_off,
                                                      DeferredClock* clock = nullptr, Block* b = nullptr,
                                                      uint32_t k = 0) {
    uint32_t* r = cpu->gpr;
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_armed) commit_pending_load(cpu);
        else cpu->load_delay_armed = 1;
    }
    if (note) note_exec_pc(ipc);
    if constexpr (Local && !Defer) t.step(mask);
    else if constexpr (!Local) cyc_step(cpu, mask, 32);
    if (o.kind < B_PLAIN_END) {
        // The instruction's own write wins over a pending load.
        const uint32_t dest = o.rd;
        if (cpu->load_delay_reg && dest == cpu->load_delay_reg) {
            // An overflowing ADD, SUB or ADDI leaves the pending load to land.
            bool writes = true;
            if (__builtin_expect(o.kind == B_ADD || o.kind == B_SUB || o.kind == B_ADDI, 0)) {
                const uint32_t a = r[o.rs], b = o.kind == B_ADDI ? o.imm : r[o.rt];
                writes = o.kind == B_SUB ? !((a ^ b) & (a ^ (a - b)) & 0x80000000u)
                                         : !(~(a ^ b) & (a ^ (a + b)) & 0x80000000u);
            }
            if (writes) {
                cpu->load_delay_reg = 0;
                cpu->load_delay_armed = 0;
            }
        }
        if (__builtin_expect(o.kind >= B_MULT && o.kind <= B_CFC2, 0)) {  // the unit's or the GTE's
            if (is_gte(o.kind)) {
                // The cycle count after the step: with Defer, as
                // run_muldiv_deferred has it (a wait only adds its cycles).
                if constexpr (Defer)
                    clock->waits += run_gte<true>(cpu, o, clock->entry + b->md_at[k] + clock->waits);
                else if constexpr (Local)
                    t.acc += run_gte<true>(cpu, o, psx_cycle_count + g_psx_cyc_batch + t.acc);
                else
                    run_gte<false>(cpu, o, 0);
            } else if constexpr (Defer) {
                run_muldiv_deferred(cpu, *clock, *b, k);
            } else {
                run_muldiv<Local>(cpu, t, o);
            }
        } else {
            run_plain(cpu, r, o);
        }
        return;
    }
    const uint32_t a = r[o.rs] + o.imm;
    if (__builtin_expect(is_unaligned(o.kind), 0)) {
        unaligned_step<!Local ? 0 : Defer ? 2 : 1>(cpu, t, o, mask, a, ram_off, ipc);
        return;
    }
    if (o.kind >= B_SB) {
        if (ram_off & kBusStore) {
            if (__builtin_expect(ram_off == kPortStore, 0)) port_store(cpu, o.kind, a, r[o.rt], ipc);
            else bus_store(o.kind, ram_off, r[o.rt], ipc);
        } else {
            ram_store(o.kind, ram_off, r[o.rt], ipc);
        }
        return;
    }
    const uint32_t rt = o.rt;
    uint32_t v;
    if (Local && o.kind >= B_LH) {
        // The fast RAM path of psx_cyc_load_word and psx_cyc_load_half.
        if (!Defer && t.model) t.load(rt, mask);
        const uint8_t* m = g_psx_ram + (a & 0x1FFFFFFFu & g_psx_ram_mask);
        if (o.kind == B_LW) {
            std::memcpy(&v, m, 4);
        } else {
            uint16_t h;
            std::memcpy(&h, m, 2);
            v = o.kind == B_LH ? (uint32_t)(int16_t)h : h;
        }
    } else if (o.kind == B_LW) {
        v = psx_cyc_load_word(cpu, a, rt, mask);
    } else if (o.kind >= B_LH) {
        v = psx_cyc_load_half(cpu, a, rt, mask);
        if (o.kind == B_LH) v = (uint32_t)(int16_t)v;
    } else if (Local && (Defer || g_dma_exec_depth == 0)) {
        if (!Defer && t.model) t.load_byte(rt, mask);
        v = g_psx_ram[a & 0x1FFFFFFFu & g_psx_ram_mask];
        if (o.kind == B_LB) v = (uint32_t)(int8_t)v;
    } else {
        if constexpr (Local) t.flush(cpu);
        v = psx_cyc_load_byte(cpu, a, rt, mask) & 0xFF;
        if constexpr (Local) t.reload(cpu);
        if (o.kind == B_LB) v = (uint32_t)(int8_t)v;
    }
    if (!rt) return;
    // The loaded value lands after the next instruction.
    start_load_delay(cpu, rt, v);
}

// The bytes a load of kind k reads.
constexpr uint32_t load_width(uint8_t k) { return k >= B_LW ? 4u : k >= B_LH ? 2u : 1u; }

// The bytes a load or store of kind k reads or writes.
constexpr uint32_t access_width(uint8_t k) { return k >= B_SB ? store_width(k) : load_width(k); }

// Whether a load or store of kind k at a reads or writes the scratchpad or
// a device register through the bus, aligned: nothing but the access and
// its timing differs from a RAM access's.
inline bool port_address(uint8_t k, uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    return !is_unaligned(k) && a < 0xC0000000u && !(a & (access_width(k) - 1)) &&
           (p - 0x1F800000u < 0x400u || p - 0x1F801000u < 0x2000u);
}

// Whether o, whose charge may fold the batch or whose access needs the
// bus, may end a run as stepping runs it (mem_ok: the bus's functions are
// plain): a plain instruction; an aligned load, which reads through the bus
// after its charges; a store to the scratchpad or a device register (a RAM
// store's offset is worked out before its charge, which may run a service
// that changes its page's notes). Out of line: the timed run's loop keeps
// its registers.
__attribute__((noinline)) bool runs_last(const CPUState* cpu, const BlockOp& o, bool mem_ok) {
    if (o.kind < B_PLAIN_END) return !is_muldiv(o.kind) && !is_gte(o.kind);
    if (!mem_ok || is_unaligned(o.kind)) return false;
    const uint32_t a = interp_aged_reg(cpu, o.rs) + o.imm;
    if (is_load(o.kind)) return !(a & (load_width(o.kind) - 1));
    return port_address(o.kind, a);
}

// The cycles a load of a device register at p charges beyond what
// worst_cycles counts for a RAM load (the register's wait states above
// RAM's), so that a block led by it still bounds its charges.
inline uint32_t register_load_extra(uint8_t k, uint32_t p) {
    const uint32_t wait = psx_cyc_wait_states(p, load_width(k));
    return wait > 3 ? wait - 3 : 0;
}

// The access cycles of a load of kind k of the device register at p that
// leads a block (the bus's wait states and the base, in place of RAM's).
inline uint32_t register_lead_cycles(uint8_t k, uint32_t p) { return psx_cyc_wait_states(p, load_width(k)) + 2; }

// The cycles from the start of a run of b from the timing fields at
// `fields` to the read of its lead (lead: the load's access cycles): the
// bus reads the register before the load's last two cycles.
// That is LocalTiming's step and load over a copy of the fields, worked out
// from the two absorb entries they look at: the load's slot is always 32
// (the step retires the pending load), whose extra 2 cycles the read's last
// two cover, so only the two base cycles vary.
__attribute__((noipa)) uint32_t lead_read_offset(const Block& b, const uint8_t* fields, uint32_t lead) {
    const uint32_t which = fields[LocalTiming::kWhichAt], ld = fields[LocalTiming::kWhichAt + 2];
    const uint32_t step_at = which > 32 ? 32 : which, step_absorb = fields[step_at];
    const uint32_t retired = ld > 32 ? 32 : ld;
    const uint32_t load_which = which | (retired & 31);
    const uint32_t load_at = load_which > 32 ? 32 : load_which;
    // The load's entry after the step: the retired load's absorb, a source
    // register's cleared one, the step's taken one, or as it was.
    uint32_t load_absorb;
    if (load_at == retired) load_absorb = fields[LocalTiming::kLdAbsorbAt];
    else if (load_at < 32 && (b.masks[0] & ~1u) >> load_at & 1u) load_absorb = 0;
    else if (load_at == step_at) load_absorb = step_absorb ? step_absorb - 1 : 0;
    else load_absorb = fields[load_at];
    return lead + (step_absorb == 0) + (load_absorb == 0);
}

// The lead's read of the register at p, made without bringing the devices
// to it: a root counter's at the cycle the read falls on (at), any other's
// when it reads the same up to the turn's last cycle (end). 0, with nothing
// read, where the bus must take it.
inline bool lead_read(uint32_t p, uint32_t width, uint64_t at, uint64_t end, uint32_t* v) {
    if (timers_register_at(p)) return mmio_read_counter_at(p, int(width), at, v);
    return mmio_read_quiet(p, int(width), end, v);
}

// The block's first instruction when it is a load of a device register that
// reads the same at any cycle the block can reach (a busy poll), or of a root
// counter's that can be worked out at the cycle of the read, as stepping
// runs it but for the devices' sync, which would bring them to a cycle with
// nothing to do, and the timing calls: returns the load's access cycles for
// them (the bus's wait states and the base, in place of RAM's). 0, with
// nothing done, where stepping must take it. worst: the block's worst case
// with the register's extra wait.
__attribute__((noinline)) uint32_t register_load_first(CPUState* cpu, const Block& b, uint32_t pc, bool note,
                                                       uint32_t worst) {
    const BlockOp& o = b.ops[0];
    const uint32_t a = interp_aged_reg(cpu, o.rs) + o.imm;
    const uint32_t p = a & 0x1FFFFFFFu;
    const uint32_t width = load_width(o.kind);
    if (!load_delay_model() || (a & (width - 1)) || a >= 0xC0000000u || !psx_cyc_load_switches_ok()) return 0;
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    const uint32_t lead = register_lead_cycles(o.kind, p);
    const uint32_t at = timers_register_at(p) ? lead_read_offset(b, cpu->read_absorb, lead) : 0;
    uint32_t v;
    if (!lead_read(p, width, now + at, now + worst, &v)) return 0;
    if (o.kind == B_LB) v = uint32_t(int32_t(int8_t(v)));
    else if (o.kind == B_LH) v = uint32_t(int32_t(int16_t(v)));
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_armed) commit_pending_load(cpu);
        else cpu->load_delay_armed = 1;
    }
    if (note) note_exec_pc(pc);
    if (o.rt) {
        start_load_delay(cpu, o.rt, v);
    }
    return lead;
}

// The block instruction by instruction with exact timing, stopping before
// an instruction whose charge could fold the batch or whose memory access
// needs the bus's full path. 1 when at least one instruction ran.
// Local: the whole block's worst case fits the open batch or stays short of
// the next service (the timing fields then live in locals); otherwise each
// instruction is checked. Led: the block starts with a load off main RAM,
// which runs when register_load_first takes it, or else through the bus
// (bus_lead: register_load_first was tried).
template <bool Local, bool Defer, bool Led = false>
int block_run_timed_as(CPUState* cpu, Block& b, uint32_t pc, uint32_t off, InterpBlockRun* out,
                       bool mem_ok, bool byte_loads_ok, uint32_t worst = 0, bool bus_lead = false) {
    LocalTiming lt = Defer ? LocalTiming() : LocalTiming(cpu);
    // The executed-PC marks of the instructions from `from` on are set
    // together where something may read them (a store through the bus, which
    // may clear them: the rest of the run sets them again) and at the end.
    bool note = !block_all_noted(b, off);
    uint32_t from = 0;
    uint32_t* r = cpu->gpr;
    const uint32_t seq = b.seq;
    uint32_t k = 0;
    uint32_t lead = 0;  // the access cycles of a device register's load run first
    DeferredClock clock{0, 0};
    if (Defer && (b.mem & (kMemMulDiv | 4u | kMemGte))) clock.entry = psx_cycle_count + g_psx_cyc_batch;
    if constexpr (Local && Led) {
        if (!bus_lead && mem_ok && (lead = register_load_first(cpu, b, pc, note, worst)) != 0) {
            if constexpr (!Defer) {
                lt.step(b.masks[0]);
                lt.load(b.ops[0].rt, b.masks[0], lead);
            }
            k = 1;
        } else if (mem_ok && port_address(b.ops[0].kind, first_access_address(cpu, b))) {
            // A register that no quiet look covers (a root counter at its
            // target or wrap) is read through the bus, as stepping reads it,
            // with the timing of each call made in place.
            if constexpr (Defer) {
                return block_run_timed_as<true, false, true>(cpu, b, pc, off, out, mem_ok, byte_loads_ok, worst, true);
            } else {
                const uint64_t serviced = psx_devices_time();
                timed_step<false, false>(cpu, lt, b.ops[0], b.masks[0], pc, false, 0);
                lt.reload(cpu);
                k = 1;
                // A service in the read may have moved the deadline or written
                // RAM: the run ends after the read.
                if (psx_devices_time() != serviced || !(batch_fits(worst) || before_service(worst))) {
                    if (note) note_exec_run(pc, 1);
                    lt.flush(cpu);
                    out->seq = 1;
                    out->branched = 0;
                    out->next = pc + 4;
                    ++g_block_runs;
                    return 1;
                }
            }
        }
    }
    // The run ends with instruction k run as stepping runs it: one whose
    // charge may fold the batch, or whose access needs the bus (see
    // runs_last).
    bool last = false;
    for (; k < seq; ++k) {
        const BlockOp& o = b.ops[k];
        if (!Local && !batch_fits(worst_cycles(o.kind))) {
            last = runs_last(cpu, o, mem_ok);
            break;
        }
        uint32_t ram_off = 0;
        if (o.kind >= B_PLAIN_END &&
            !(mem_ok && mem_plain(o, interp_aged_reg(cpu, o.rs), o.kind >= B_SB ? interp_aged_reg(cpu, o.rt) : 0u,
                                  byte_loads_ok, off, b.n, &ram_off))) {
            last = runs_last(cpu, o, mem_ok);
            break;
        }
        if (ram_off & kBusStore) {
            if (note) note_exec_run(pc + 4 * from, k + 1 - from);
            note = true;
            from = k + 1;
        }
        timed_step<Local, Defer>(cpu, lt, b.ops[k], b.masks[k], pc + 4 * k, false, ram_off, &clock, &b, k);
    }
    if (note) note_exec_run(pc + 4 * from, k - from);
    if (last) {
        // It runs here as stepping runs it, its timing (which may fold the
        // batch) and the bus's read or write (which may bring the devices up
        // to now) included, once the run's charges are made; the run ends
        // after it, so the next one checks its charges against the next
        // service anew.
        if constexpr (Defer) block_timing_settle(cpu, b, k, false, false, lead, clock.waits);
        else if constexpr (Local) lt.flush(cpu);
        if (b.ops[k].kind >= B_SB) b.mem |= kMemPort;
        timed_step<false, false>(cpu, lt, b.ops[k], b.masks[k], pc + 4 * k, true, kPortStore);
        ++k;
        out->seq = k;
        out->branched = 0;
        out->next = pc + 4 * k;
        ++g_block_runs;
        return 1;
    }
    out->seq = k;
    out->branched = 0;
    out->next = pc + 4 * k;
    // The run ends before the branch: 0 when nothing ran (the timing stands
    // as it was).
    auto end_before_branch = [&]() __attribute__((always_inline)) {
        if (k == 0) return 0;
        if constexpr (Defer) block_timing_settle(cpu, b, k, false, false, lead, clock.waits);
        else if constexpr (Local) lt.flush(cpu);
        ++g_block_runs;
        return 1;
    };
    if (k < seq || !b.term) return end_before_branch();
    const BlockOp& t = b.ops[seq];
    const BlockOp& so = b.ops[seq + 1];
    const uint32_t bpc = pc + 4 * seq;
    if ((!Local && !batch_fits(1 + worst_cycles(so.kind))) || call_refused(b, out)) return end_before_branch();
    const uint32_t link = link_reg(t);
    uint32_t slot_off = 0;
    if (so.kind >= B_PLAIN_END) {
        // The slot's operands after the branch: any pending load has landed
        // by then, and the link is written.
        auto slot_reg = [&](uint32_t x) {
            if (link && x == link) return bpc + 8;
            return (x && cpu->load_delay_reg == x) ? cpu->load_delay_value : r[x];
        };
        if (!(mem_ok && mem_plain(so, slot_reg(so.rs), slot_reg(so.rt), byte_loads_ok, off, b.n, &slot_off))) {
            // A store to a device register or the scratchpad ends the run
            // through the bus (see below).
            if (!(mem_ok && so.kind >= B_SB && port_address(so.kind, slot_reg(so.rs) + so.imm)))
                return end_before_branch();
            slot_off = kPortStore;
        }
    }
    ++g_block_runs;
    // The branch, as stepping runs it.
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_armed) commit_pending_load(cpu);
        else cpu->load_delay_armed = 1;
    }
    if (note) note_exec_pc(bpc);
    if constexpr (Local && !Defer) lt.step(b.masks[seq]);
    else if constexpr (!Local) cyc_step(cpu, b.masks[seq], 32);
    const uint32_t a = r[t.rs];
    const int taken = branch_taken(t, a, r[t.rt]);
    uint32_t target = t.imm;
    out->branched = 1;
    if (t.kind == B_JR || t.kind == B_JALR) {
        target = a;
        if (target & 3) {
            if constexpr (Defer) block_timing_settle(cpu, b, k, true, false, lead, clock.waits);
            else if constexpr (Local) lt.flush(cpu);
            interp_exception(cpu, 4, target, bpc);  // before its slot and its link
            return 1;
        }
    }
    if (link) {
        // Linked whether taken or not, over a pending load of the register.
        if (cpu->load_delay_reg == link) {
            cpu->load_delay_reg = 0;
            cpu->load_delay_armed = 0;
        }
        r[link] = bpc + 8;
    }
    if constexpr (Led) out->led = lead != 0;
    if (__builtin_expect(slot_off == kPortStore, 0)) {
        // The slot's store as stepping makes it, its timing included, once
        // the run's charges are made: it may bring the devices up to now,
        // and what they do there (a DMA into RAM, the cycle scale's gate)
        // leaves the next turn to the entry's checks.
        if constexpr (Defer) block_timing_settle(cpu, b, k, true, false, lead, clock.waits);
        else if constexpr (Local) lt.flush(cpu);
        b.mem |= kMemPort;
        timed_step<false, false>(cpu, lt, so, b.masks[seq + 1], bpc + 4, note, kPortStore);
        ++g_dirty_ram_insns_run;  // the slot, counted as a delay slot is
        const int ran = branch_end(cpu, b, pc, bpc, target, taken, out);
        s_rerun = nullptr;
        return ran;
    }
    timed_step<Local, Defer>(cpu, lt, so, b.masks[seq + 1], bpc + 4, note, slot_off, &clock, &b, seq + 1);
    if constexpr (Defer) block_timing_settle(cpu, b, k, true, true, lead, clock.waits);
    else if constexpr (Local) lt.flush(cpu);
    ++g_dirty_ram_insns_run;  // the slot, counted as a delay slot is
    return branch_end(cpu, b, pc, bpc, target, taken, out);
}

// The load-delay fields where a plan step p stands, from the values in flight.
inline void plan_pending(CPUState* cpu, const PlanOp& p, const uint32_t* tmp) {
    if (p.last_tmp > 1) return;  // no load has written them
    cpu->load_delay_value = tmp[p.last_tmp];
    cpu->load_delay_reg = p.pend_reg;
    cpu->load_delay_armed = p.pend_armed;
}

// A plan's lead read held through a repeat (see block_run_plan): a root
// counter's worked out at its cycle in the turn (off cycles in), any other
// register's by its own reader.
struct HeldRead {
    MmioQuietRead reader;
    uint32_t at, off;
    int width;
    bool counter;
    template <bool Counter>
    uint32_t as() const {
        return Counter ? mmio_read_counter_again(at, width, psx_cycle_count + g_psx_cyc_batch + off) : reader(at);
    }
    uint32_t operator()() const { return counter ? as<true>() : as<false>(); }
};

// The turns that follow two of a plan which read `held` and ended alike but
// for the counters (r's registers in `counters`, which each add step[x] a
// turn): each reads the register, and one that reads held again ends as they
// did. Out of line, so that the loop keeps its values in registers. Stops
// at a turn that reads another value (1, with it in *v) or at one after
// which no turn may repeat (0); repeat and repeated count down and up.
// Counter, Counted: read.counter, counters != 0, each loop its own.
template <bool Counter, bool Counted>
__attribute__((noinline)) int held_turns(HeldRead read, uint32_t held, uint32_t* r, uint32_t counters,
                                         const uint32_t* step, uint32_t acc, uint64_t until, uint32_t& repeat,
                                         uint32_t& repeated, uint32_t* v) {
    uint32_t left = repeat, ran = 0;
    int changed = 0;
    bool bulk = true;
    for (;;) {
        const uint32_t x = read.as<Counter>();
        if (x != held) {
            *v = x;
            changed = 1;
            break;
        }
        // The turns this one lets follow (as the test below counts them),
        // when their reads read held again and change nothing else: all of
        // them at once, with this one. A register that declines is not asked
        // again in these turns (a serial countdown ticks at each read, a
        // counter's count moves).
        uint32_t more = 0;
        if (bulk) {
            if (!g_psx_savestate_pending && psx_cycle_count < until)
                more = uint32_t(std::min<uint64_t>(left, (until - 1 - psx_cycle_count) / acc));
            if (!(Counter ? mmio_counter_reads_again(read.at, x, more) : mmio_quiet_reads_again(read.reader, more))) {
                more = 0;
                bulk = false;
            }
        }
        if constexpr (Counted) {
            for (uint32_t c = counters; c; c &= c - 1) {
                const uint32_t k = __builtin_ctz(c);
                r[k] += (more + 1) * step[k];
            }
        }
        g_block_runs += uint64_t(more) + 1;
        g_dirty_ram_insns_run += uint64_t(more) + 1;
        if (more) {
            psx_cycle_count += uint64_t(more) * acc;
            left -= more;
            ran += more;
            break;
        }
        if (!left || g_psx_savestate_pending || psx_cycle_count + acc >= until) break;
        psx_cycle_count += acc;
        --left;
        ++ran;
    }
    repeat = left;
    repeated += ran;
    return changed;
}

inline int run_held_turns(HeldRead read, uint32_t held, uint32_t* r, uint32_t counters, const uint32_t* step,
                           uint32_t acc, uint64_t until, uint32_t& repeat, uint32_t& repeated, uint32_t* v) {
    auto run = read.counter ? (counters ? held_turns<true, true> : held_turns<true, false>)
                            : (counters ? held_turns<false, true> : held_turns<false, false>);
    return run(read, held, r, counters, step, acc, until, repeat, repeated, v);
}

// b's run through its plan, as block_run_timed_as<true, true> runs it from
// timing fields its last whole run began with, the load pending that the
// plan was laid out for and every memory rule open (byte loads too).
// note: the executed-PC marks of the instructions run are set at the end
// (nothing in a plan reads them), those before a store through the bus
// before it; else every one is already set. An entry's run (see Turns)
// remembers a whole run's marks (entry_noted), and one that stops short
// leaves the block's later entries to the timed run (kPlanLoops).
// A whole turn back to pc calls the gate (when given); when it lets the next
// turn follow and that turn starts as this one did (equal timing fields,
// nothing pending, the worst case fitting), it runs here, else 2: the
// caller's rerun takes it.
// lead: a block led by a load of a device register whose reads follow the
// devices' events or of a root counter's, the access cycles of that load
// (0: none); each turn reads it as register_load_first does, and worst (the
// block's worst case with the register's extra wait) bounds the turns.
// Turns: a loop's turn with its gate; otherwise any other entry, which has
// no gate, no lead and runs once (its own copy, without the turns' set-up),
// and alone takes the multiply/divide unit (its clock as the timed run's
// deferred one) and stores through the bus (which a turn's stop leaves to
// the timed run). The GTE's clock is deferred so in every run: each turn
// charges what the last whole run charged plus its own waits for the GTE.
// A loop's turns get gate, ctx, lead and worst as the arguments after out,
// or gate and ctx alone for a block led by no device register (its own
// copy, without the lead's set-up and tests; its worst case is the
// block's); an entry's run has none, so all its arguments lie in registers,
// and it notes the marks where they are not known set.
template <bool Turns, typename... TurnArgs>
__attribute__((noinline)) int block_run_plan(CPUState* cpu, Block& b, const PlanOp* plan, uint32_t pc,
                                             InterpBlockRun* out, TurnArgs... turn_args) {
    static_assert(sizeof...(TurnArgs) == (Turns ? 2 : 0) || (Turns && sizeof...(TurnArgs) == 4));
    const uint32_t off = pc & g_psx_ram_mask;  // the mask (2 or 8 MiB) holds no segment bit
    InterpTurnGate gate = nullptr;
    void* ctx = nullptr;
    uint32_t lead = 0, worst = 0;
    bool note = false;
    if constexpr (sizeof...(TurnArgs) == 4) {
        std::tie(gate, ctx, lead, worst) = std::tuple<InterpTurnGate, void*, uint32_t, uint32_t>(turn_args...);
    } else if constexpr (Turns) {
        std::tie(gate, ctx) = std::tuple<InterpTurnGate, void*>(turn_args...);
        worst = b.worst;
    } else {
        note = !block_known_noted(b, off, g_dirty_ram_exec_marks_gen);
        // A whole run notes every word, so it is remembered as noted under
        // the count of clearings before it (the plan reads neither field):
        // a clearing in the run moves the count past it (the count only
        // grows), and a run that stops short forgets it.
        if (note) {
            b.noted_gen = g_dirty_ram_exec_marks_gen;
            b.noted_off = off;
        }
    }
    uint32_t* r = cpu->gpr;
    // The first slot holds a load pending at entry (b.plan_pend); the
    // second, like the store's offset and value and the branch's outcome
    // below, is read only after a step of the same turn wrote it, so none of
    // them is set at the start.
    uint32_t tmp[2];
    tmp[0] = cpu->load_delay_value;
    uint32_t st_off, st_v;
    uint32_t from = 0;  // the first instruction whose mark is set at the end
    bool own_clear = false;  // a store through the bus cleared the block's page (see bus_write)
    // Its waits, written at each turn's start (its entry goes unused: each
    // step with the unit reads the cycle count, which stays put in a run).
    DeferredClock clock;
    // The pc after the branch and its slot, whichever way it went (the
    // branch step's k is the block's seq).
    uint32_t target;
    // Turns the gate lets follow without a call, and those run so far.
    uint32_t repeat = 0, repeated = 0, repeat_sp = 0;
    uint64_t repeat_until = 0;  // cycle counts below which a turn may repeat
    uint32_t repeat_cap = 0;    // a repeated turn's charge opens no batch below it
    // A turn that stores nothing and moves nothing to the GTE changes only
    // the registers (and the counts below): one that ends with the registers
    // the turn before it ended with ends every later turn so too.
    // The first two repeated turns are compared once per gate: a loop whose
    // turns differ (a counter) pays for no more. A turn that reads a device
    // register is never counted so: each one reads it, and one that reads
    // what the compared turns read runs as they ran.
    const bool pure = !(b.mem & (12u | kMemGte));
    const uint32_t lead_at = lead ? (r[plan->o.rs] + plan->o.imm) & 0x1FFFFFFFu : 0;
    // A root counter's lead is read at its cycle in each turn: the turns
    // start from pre_in.
    const bool counter_lead = lead && timers_register_at(lead_at);
    const uint32_t lead_off = counter_lead ? lead_read_offset(b, b.pre_in, lead) : 0;
    // The lead's checks passed at this gate's first turn: the repeated turns
    // after it stay short of where they would fail (repeat_until).
    bool lead_held = false;
    // The held lead's own read, decoded once per plan run.
    MmioQuietRead lead_reader = nullptr;
    uint32_t lead_v = 0, held_v = 0;  // what this turn's lead read; what the compared turns' did
    uint32_t last_end[kTurnEndWords];
    enum : uint8_t { kTakeEnd, kCompareEnd, kEndsDiffer } end_check = kTakeEnd;
    // The fast loads' switches, read once per gate: only a service or the
    // gate's watch can turn them, and neither runs during a turn or between
    // repeated ones. An entry's run is entered with them on where the block
    // loads (see entry_plan_now), and nothing in it turns them.
    bool fast_loads = Turns && psx_cyc_load_switches_ok();
    auto switches = [&]() __attribute__((always_inline)) { return Turns ? int(fast_loads) : 1; };
    auto operand = [&](const PlanOp& q, uint32_t x) __attribute__((always_inline)) {
        return x == q.use_reg ? tmp[q.use_tmp] : r[x];
    };
    // The lead's read of the register (its address checked): false, with
    // nothing read, where the bus must take it; a held one has no checks.
    const int lead_width = lead ? int(load_width(plan->o.kind)) : 0;
    // The lambdas are inlined where GCC first sees them: else their closures
    // are built at every plan run's start.
    auto read_held = [&]() __attribute__((always_inline)) {
        return HeldRead{lead_reader, lead_at, lead_off, lead_width, counter_lead};
    };
    auto read_lead = [&](uint32_t* v) __attribute__((always_inline)) {
        if (lead_held) {
            *v = read_held()();
            return true;
        }
        const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
        if (!lead_read(lead_at, uint32_t(lead_width), now + lead_off, now + worst, v)) return false;
        lead_held = true;
        if (!counter_lead) lead_reader = mmio_quiet_reader(lead_at, lead_width);
        return true;
    };
    // What the lead's load leaves in flight.
    auto lead_value = [&](uint32_t v) __attribute__((always_inline)) {
        lead_v = v;
        if (plan->o.kind == B_LB) v = uint32_t(int32_t(int8_t(v)));
        else if (plan->o.kind == B_LH) v = uint32_t(int32_t(int16_t(v)));
        tmp[plan->tmp] = v;
    };
    // Whether this turn ended as the one whose end is in last_end did, but
    // for the counters (steps: what each added).
    auto ends_repeat = [&](uint32_t counters, uint32_t* steps) __attribute__((always_inline)) {
        uint32_t end_now[kTurnEndWords];
        turn_end(cpu, end_now);
        // Counters may differ: nothing else in the turn sees them.
        for (uint32_t c = counters; c; c &= c - 1) {
            const uint32_t x = __builtin_ctz(c);
            steps[x] = end_now[x] - last_end[x];
            end_now[x] = last_end[x];
        }
        return same_words(end_now, last_end, kTurnEndWords);
    };
    // Each step jumps straight to the next one's code.
    static const void* const kStep[] = {
        &&plain,  &&sll,   &&srl,    &&sra,         &&sllv,        &&srlv,        &&srav,     &&addu,   &&subu,
        &&and_,   &&or_,   &&xor_,   &&nor,         &&slt,         &&sltu,        &&addiu,    &&slti,   &&sltiu,
        &&andi,   &&ori,   &&xori,   &&lui,         &&mult,        &&multu,       &&div,      &&divu,   &&mfhi,
        &&mflo,   &&gte,   &&gte_move, &&gte_read,  &&land,        &&load_word, &&load_word_land, &&lb,      &&lbu,
        &&lh,     &&lhu,   &&lb_land, &&lbu_land, &&lh_land, &&lhu_land, &&load_in, &&load_merge, &&store_check, &&store_merge, &&store_write, &&sb,      &&sh,     &&sw,
        &&sw_in,  &&jr_check, &&branch, &&beq,
        &&bne,    &&blez,  &&bgtz,   &&bltz,        &&bgez,        &&j,           &&jr,       &&fall,   &&call_end,
        &&end};
    static_assert(sizeof kStep / sizeof kStep[0] == P_END + 1);
    const PlanOp* p;
#define NEXT_STEP goto* kStep[(++p)->op]
turn:
    p = plan;
    clock.waits = 0;
    if (lead) goto port;
    goto* kStep[p->op];
port: {
    // The lead, the plan's first step, at the address the run began with:
    // it reads the same up to the turn's last cycle, or a counter's value
    // is worked out at the read's, so no device is brought up to the read.
    const uint32_t a = r[p->o.rs] + p->o.imm;
    uint32_t v;
    if ((a & 0x1FFFFFFFu) != lead_at || a >= 0xC0000000u || !fast_loads || !read_lead(&v)) goto stop;
    lead_value(v);
    NEXT_STEP;
}
plain:
    run_plain(cpu, r, p->o);
    NEXT_STEP;
#define PLAIN_STEP(label, kind)                            \
    label:                                                 \
    run_plain_as(cpu, r, p->o, kind);                      \
    NEXT_STEP;
    PLAIN_STEP(sll, B_SLL)
    PLAIN_STEP(srl, B_SRL)
    PLAIN_STEP(sra, B_SRA)
    PLAIN_STEP(sllv, B_SLLV)
    PLAIN_STEP(srlv, B_SRLV)
    PLAIN_STEP(srav, B_SRAV)
    PLAIN_STEP(addu, B_ADDU)
    PLAIN_STEP(subu, B_SUBU)
    PLAIN_STEP(and_, B_AND)
    PLAIN_STEP(or_, B_OR)
    PLAIN_STEP(xor_, B_XOR)
    PLAIN_STEP(nor, B_NOR)
    PLAIN_STEP(slt, B_SLT)
    PLAIN_STEP(sltu, B_SLTU)
    PLAIN_STEP(addiu, B_ADDIU)
    PLAIN_STEP(slti, B_SLTI)
    PLAIN_STEP(sltiu, B_SLTIU)
    PLAIN_STEP(andi, B_ANDI)
    PLAIN_STEP(ori, B_ORI)
    PLAIN_STEP(xori, B_XORI)
    PLAIN_STEP(lui, B_LUI)
#undef PLAIN_STEP
    // Nothing in a run entered once charges before its end.
#define MULDIV_STEP(label, kind)                                                                 \
    label:                                                                                       \
    run_muldiv_deferred_as(cpu, clock, psx_cycle_count + g_psx_cyc_batch, b, p->k, p->o, kind);  \
    NEXT_STEP;
    MULDIV_STEP(mult, B_MULT)
    MULDIV_STEP(multu, B_MULTU)
    MULDIV_STEP(div, B_DIV)
    MULDIV_STEP(divu, B_DIVU)
#undef MULDIV_STEP
    // A move the builder found the unit idle for waits for nothing (unless
    // the memo's offsets hold the waits, which a move then checks).
#define UNIT_MOVE_STEP(label, kind)                                                              \
    label:                                                                                       \
    if (p->unit_idle && b.md_waits_add != 2) {                                                   \
        if (p->o.rd) r[p->o.rd] = kind == B_MFHI ? cpu->hi : cpu->lo;                            \
        NEXT_STEP;                                                                               \
    }                                                                                            \
    run_muldiv_deferred_as(cpu, clock, psx_cycle_count + g_psx_cyc_batch, b, p->k, p->o, kind);  \
    NEXT_STEP;
    UNIT_MOVE_STEP(mfhi, B_MFHI)
    UNIT_MOVE_STEP(mflo, B_MFLO)
#undef UNIT_MOVE_STEP
gte:
    // The cycle count after the step, as the timed run's deferred clock has
    // it: nothing in a turn charges before its end.
    clock.waits +=
        run_gte<true>(cpu, p->o, psx_cycle_count + g_psx_cyc_batch + b.md_at[p->k] + clock.waits);
    NEXT_STEP;
gte_move:
    // The builder knows the register: on a canonical file the commonest
    // moves write inline, without a look at the kind or the index (an SXY
    // move calls while precision tracking notes its value).
    if (!p->gte_idle)
        clock.waits += gte_wait(cpu, psx_cycle_count + g_psx_cyc_batch + b.md_at[p->k] + clock.waits);
    if (p->tmp == PM_OWN_WORD && g_interp_gte_canonical)
        gte_regs_write_own_word(GteRegs{cpu->gte_data, cpu->gte_ctrl}, p->o.imm, r[p->o.rt]);
    else if (p->tmp == PM_SXY && g_interp_gte_canonical && !pgxp_active())
        gte_regs_write_sxy(GteRegs{cpu->gte_data, cpu->gte_ctrl}, p->o.imm, r[p->o.rt]);
    else gte_move_to_file(cpu, p->o, r[p->o.rt]);
    NEXT_STEP;
gte_read:
    if (!p->gte_idle) clock.waits += gte_wait(cpu, psx_cycle_count + g_psx_cyc_batch + b.md_at[p->k] + clock.waits);
    tmp[p->tmp] = g_interp_gte_canonical
                      ? gte_regs_read_settled(p->o.kind == B_MFC2 ? cpu->gte_data : cpu->gte_ctrl, p->o.imm)
                      : gte_read(cpu, p->o);
    NEXT_STEP;
land:
    r[p->o.rd] = tmp[p->tmp];
    NEXT_STEP;
#define LOAD_STEP(label, kind)                                     \
    label: {                                                       \
        const uint32_t a = r[p->o.rs] + p->o.imm;                  \
        if (!load_plain(kind, a, true, switches())) goto stop;     \
        tmp[p->tmp] = ram_load(kind, a);                           \
        NEXT_STEP;                                                 \
    }
    LOAD_STEP(load_word, B_LW)
    LOAD_STEP(lb, B_LB)
    LOAD_STEP(lbu, B_LBU)
    LOAD_STEP(lh, B_LH)
    LOAD_STEP(lhu, B_LHU)
#undef LOAD_STEP
    // The slot keeps it too: a later stop or end reads the load-delay value there.
#define LOAD_LAND_STEP(label, kind)                                \
    label: {                                                       \
        const uint32_t a = r[p->o.rs] + p->o.imm;                  \
        if (!load_plain(kind, a, true, switches())) goto stop;     \
        const uint32_t v = ram_load(kind, a);                      \
        tmp[p->tmp] = v;                                           \
        r[p->o.rt] = v;                                            \
        NEXT_STEP;                                                 \
    }
    LOAD_LAND_STEP(load_word_land, B_LW)
    LOAD_LAND_STEP(lb_land, B_LB)
    LOAD_LAND_STEP(lbu_land, B_LBU)
    LOAD_LAND_STEP(lh_land, B_LH)
    LOAD_LAND_STEP(lhu_land, B_LHU)
#undef LOAD_LAND_STEP
load_in: {
    const uint32_t a = tmp[p->use_tmp] + p->o.imm;
    if (!load_plain(p->o.kind, a, true, switches())) goto stop;
    tmp[p->tmp] = ram_load(p->o.kind, a);
    NEXT_STEP;
}
load_merge: {
    const uint32_t a = operand(*p, p->o.rs) + p->o.imm;
    if (!load_plain(p->o.kind, a, true, switches())) goto stop;
    // Into the load of rt still in flight, if any: the one pending here.
    const uint32_t rt = p->o.rt;
    const uint32_t cur = rt && rt == p->pend_reg ? tmp[p->last_tmp] : r[rt];
    tmp[p->tmp] = load_merge(p->o.kind, cur, ram_word(a), a);
    NEXT_STEP;
}
store_check:
    st_v = operand(*p, p->o.rt);
    // A turn's store through the bus, which may clear marks, is left to the
    // timed run.
    if (!mem_plain<Turns>(p->o, operand(*p, p->o.rs), st_v, true, off, b.n, &st_off) ||
        (Turns && (st_off & kBusStore)))
        goto stop;
    NEXT_STEP;
store_merge: {
    // As store_check, the merged word written whole at the aligned offset.
    const uint32_t v = operand(*p, p->o.rt), base = operand(*p, p->o.rs), a = base + p->o.imm;
    if (!mem_plain<Turns>(p->o, base, v, true, off, b.n, &st_off) || (Turns && (st_off & kBusStore))) goto stop;
    st_v = store_merge(p->o.kind, ram_word(a), v, a);
    NEXT_STEP;
}
store_write:
    if (!Turns && (st_off & kBusStore)) goto bus_write;
    ram_store(p->o.kind, st_off, st_v, pc + 4 * p->k);
    NEXT_STEP;
bus_write:
    // As the timed run makes it: the marks up to the store before it (it may
    // clear them), the rest at the end. A store into the block's own page
    // clears them whatever they were: once set they mark the page, which
    // the store then clears whole. The store touches RAM and marks only, so
    // the load switches stand.
    // After one such store nothing in the run marks the page until a store
    // elsewhere notes the words before it: the page's marks stay clear, the
    // next store into it clears nothing, and no block is noted under the
    // count of clearings the last one left, so that count may stand.
    if ((st_off & ~kBusStore) >> 12 == off >> 12) {
        if (own_clear) {
            ram_store(p->o.kind, st_off & ~kBusStore, st_v, pc + 4 * p->k);
        } else {
            bus_store<true>(p->o.kind, st_off, st_v, pc + 4 * p->k);
            own_clear = true;
        }
    } else {
        if (note) note_block_words(b, off, from, p->k + 1u);
        bus_store(p->o.kind, st_off, st_v, pc + 4 * p->k);
        own_clear = false;
    }
    note = true;
    from = p->k + 1;
    NEXT_STEP;
    // A store_check and its store_write in one step.
    // The offset and value stay out of st_off and st_v (kept in memory for
    // store_write) unless the bus takes the store.
#define STORE_STEP(label, kind, reg)                                                             \
    label: {                                                                                     \
        const uint32_t v = reg(p->o.rt);                                                         \
        uint32_t so;                                                                             \
        if (!mem_plain_as<Turns>(p->o, kind, reg(p->o.rs), v, true, off, b.n, &so)) goto stop;    \
        if (so & kBusStore) {                                                                    \
            if (Turns) goto stop;                                                                \
            /* into the block's page, cleared already (see bus_write) */                         \
            if (own_clear && (so & ~kBusStore) >> 12 == off >> 12) {                             \
                ram_store(kind, so & ~kBusStore, v, pc + 4 * p->k);                              \
                from = p->k + 1;                                                                 \
                NEXT_STEP;                                                                       \
            }                                                                                    \
            st_off = so;                                                                         \
            st_v = v;                                                                            \
            goto bus_write;                                                                      \
        }                                                                                        \
        ram_store(kind, so, v, pc + 4 * p->k);                                                   \
        NEXT_STEP;                                                                               \
    }
#define REG_NOW(x) r[x]
#define REG_IN(x) operand(*p, x)
    STORE_STEP(sb, B_SB, REG_NOW)
    STORE_STEP(sh, B_SH, REG_NOW)
    STORE_STEP(sw, B_SW, REG_NOW)
    STORE_STEP(sw_in, B_SW, REG_IN)
#undef REG_IN
#undef REG_NOW
#undef STORE_STEP
jr_check:
    if (operand(*p, p->o.rs) & 3) goto stop;
    NEXT_STEP;
branch: {
    const uint32_t a = r[p->o.rs];
    target = branch_taken(p->o, a, r[p->o.rt]) ? (p->o.kind == B_JR ? a : p->o.imm) : pc + 4 * p->k + 8;
    NEXT_STEP;
}
#define BRANCH_STEP(label, go)                       \
    label:                                           \
    target = (go) ? p->o.imm : pc + 4 * p->k + 8;    \
    NEXT_STEP;
    BRANCH_STEP(beq, r[p->o.rs] == r[p->o.rt])
    BRANCH_STEP(bne, r[p->o.rs] != r[p->o.rt])
    BRANCH_STEP(blez, int32_t(r[p->o.rs]) <= 0)
    BRANCH_STEP(bgtz, int32_t(r[p->o.rs]) > 0)
    BRANCH_STEP(bltz, int32_t(r[p->o.rs]) < 0)
    BRANCH_STEP(bgez, int32_t(r[p->o.rs]) >= 0)
    BRANCH_STEP(j, 1)
#undef BRANCH_STEP
jr:
    target = r[p->o.rs];
    NEXT_STEP;
#undef NEXT_STEP
fall: {
    // As the timed run ends a whole block without a closing branch: the
    // memo's timing, one run, no slot.
    plan_pending(cpu, *p, tmp);
    if (!Turns && __builtin_expect(clock.waits & kUnitRelay, 0)) {
        block_unit_relay(cpu, b);
        clock.waits = 0;
    }
    if (!b.pre_same) copy_timing(cpu->read_absorb, b.pre_out);
    ++g_block_runs;
    if (note) note_block_tail(b, off, from);
    out->seq = b.seq;
    out->branched = 0;
    out->next = pc + 4 * b.seq;
    if (const uint32_t acc = b.pre_acc + clock.waits) {
        if constexpr (Turns) LocalTiming::charge(acc);  // (a turn ends in its branch)
        else LocalTiming::charge_end<false>(acc);
    }
    return 1;
}
    // A run's end past its branch and slot: the load-delay fields, the
    // unit's relay, the timing fields and the counts. (Rewriting equal
    // timing fields would only make the next run's comparison wait for the
    // stores.)
#define BRANCH_RAN()                                                  \
    plan_pending(cpu, *p, tmp);                                       \
    if (!Turns && __builtin_expect(clock.waits & kUnitRelay, 0)) {    \
        block_unit_relay(cpu, b);                                     \
        clock.waits = 0;                                              \
    }                                                                 \
    if (!b.pre_same) copy_timing(cpu->read_absorb, b.pre_out);        \
    ++g_block_runs;                                                   \
    ++g_dirty_ram_insns_run; /* the slot, counted as a delay slot is */
call_end: {
    // As end, for an entry's run (no turns follow a call), the call handed
    // to the caller as branch_end hands it: cpu->pc stays.
    BRANCH_RAN()
    if (note) note_block_tail(b, off, from);
    out->seq = b.seq;
    out->branched = 1;
    out->call = b.call;
    out->call_pc = pc + 4 * b.seq;
    out->next = target;
    if (const uint32_t acc = b.pre_acc + clock.waits) {
        if constexpr (Turns) LocalTiming::charge_here(acc);
        else LocalTiming::charge_end<false>(acc);
    }
    return 1;
}
end: {
    BRANCH_RAN()
    // An entry's run has no lead: its caller's led stays clear.
    if constexpr (Turns) out->led = lead != 0;
    const uint32_t acc = b.pre_acc + clock.waits;
    if (repeat && target == pc && r[29] == repeat_sp && !g_psx_savestate_pending &&
        psx_cycle_count + acc < repeat_until && acc < repeat_cap) {
        // The gate would find what it found last time: its quiet check's
        // flush of this turn's charge is the addition alone.
        psx_cycle_count += acc;
        g_psx_cyc_batch_limit = 0;
        --repeat;
        ++repeated;
        if (pure && end_check != kEndsDiffer && repeat && acc) {
            if (end_check == kTakeEnd) {
                turn_end(cpu, last_end);
                held_v = lead_v;
                end_check = kCompareEnd;
            } else {
                uint32_t step[32];
                end_check = kEndsDiffer;
                const uint32_t counters = g_plan_counters[b.slot];
                if (lead_v == held_v && ends_repeat(counters, step)) {
                    if (!lead) {
                        // The repeats left before the bound run as this one
                        // did: they are counted at once, and the turn after
                        // them runs here.
                        const uint32_t m =
                            uint32_t(std::min<uint64_t>(repeat, (repeat_until - 1 - psx_cycle_count) / acc));
                        for (uint32_t c = counters; c; c &= c - 1) {
                            const uint32_t x = __builtin_ctz(c);
                            r[x] += m * step[x];
                        }
                        psx_cycle_count += uint64_t(m) * acc;
                        repeat -= m;
                        repeated += m;
                        g_block_runs += m;
                        g_dirty_ram_insns_run += m;
                        goto turn;
                    }
                    // Two turns from the same registers (but for the counters)
                    // read the same and ended the same: every later turn reads
                    // the register, and one that reads that again ends so too.
                    // The address, its checks and the read's charge are the
                    // compared turns'; the bounds are the repeat's. Their
                    // reads held it.
                    uint32_t v;
                    const HeldRead held = read_held();
                    if (!run_held_turns(held, held_v, r, counters, step, acc, repeat_until, repeat, repeated, &v))
                        goto turn_out;
                    // Another value: the rest of the turn runs its steps.
                    lead_value(v);
                    p = plan;
                    goto* kStep[(++p)->op];
                }
            }
        }
        goto turn;
    }
turn_out:
    // Only a run without a gate notes, so never one whose turns repeat.
    if (note) note_block_tail(b, off, from);  // the block's words lie in one page
    const uint32_t seq = b.seq;
    // A branched run's next is not read (cpu->pc holds the successor).
    out->seq = seq;
    out->branched = 1;
    const uint32_t next_pc = target;
    cpu->pc = next_pc;
    // The gate or the caller makes the interrupt check next.
    if (acc) LocalTiming::charge_end<true, !Turns>(acc);
    if (repeated) psx_interrupts_quiet_repeated(repeated);
    repeated = 0;
    if (next_pc != pc) return 1;
    s_rerun = &b;
    if (!gate) return 1;
    if (gate(cpu, ctx, &repeat)) {
        out->gated = 1;
        return 1;
    }
    // Nothing but the gate ran since this turn's start, so the rerun's
    // other conditions hold as they held for it, but for what the GTE has
    // left of a command (a block with the GTE has no lead: see
    // block_run_timed), which joins the next turn's worst case; a repeated
    // turn's is at most kGteMax.
    const bool gte = b.mem & kMemGte;
    const uint32_t next_worst = gte ? b.worst + gte_wait(cpu, psx_cycle_count + g_psx_cyc_batch) : worst;
    // (With the batch closed, as the gate's check leaves it, batch_fits adds
    // nothing to before_service.)
    if (!b.pre_same || cpu->load_delay_reg || !(before_service(next_worst) || batch_fits(next_worst))) return 2;
    repeat_sp = r[29];
    end_check = kTakeEnd;
    fast_loads = psx_cyc_load_switches_ok();
    // A repeated turn's charge would open no batch and, with the worst case
    // of the turn after it, stays short of the next service: the batch stays
    // closed (as the gate's check left it) and the next service where it is
    // while turns repeat.
    repeat_until = 0;
    repeat_cap = psx_cyc_batch_limit_now();
    const uint32_t turn_worst = gte ? b.worst + kGteMax : worst;
    if (repeat && acc < repeat_cap && psx_next_service_cycle > turn_worst)
        repeat_until = psx_next_service_cycle - turn_worst;
    // A lead's read stays quiet no further; a root counter's is worked out
    // ahead no further either (its target, its wrap).
    if (lead) {
        const uint64_t quiet = psx_devices_quiet_until();
        repeat_until = std::min(repeat_until, quiet > worst ? quiet - worst : 0);
        if (counter_lead) {
            const uint64_t reads = mmio_counter_reads_until();
            repeat_until = std::min(repeat_until, reads > lead_off ? reads - lead_off : 0);
        }
    }
    lead_held = false;
    s_rerun = nullptr;
    goto turn;
}
#undef BRANCH_RAN
stop:
    if (repeated) psx_interrupts_quiet_repeated(repeated);
    // The run ends before the instruction that failed its check, as the
    // timed run ends there; nothing ran when it is the first.
    const uint32_t k = p->k;
    plan_pending(cpu, *p, tmp);
    if (note) {
        note_exec_run(pc + 4 * from, k - from);
        b.noted_off = kNotedNone;
    }
    // An entry's run through it stopped short: the block's entries stay
    // with the timed run (see block_run_timed).
    if (!Turns) b.plan_state = kPlanLoops;
    out->seq = k;
    out->branched = 0;
    out->next = pc + 4 * k;
    if (k == 0) return 0;
    block_timing_settle(cpu, b, k, false, false, lead, clock.waits);
    ++g_block_runs;
    return 1;
}

// Whether b's loads and stores may take plain RAM as the bus's own
// functions would (b.mem bit 0 set): the CPU's write functions and, for an
// unaligned pair (SWL and SWR read the word they merge into through the bus,
// which gives plain RAM's word only unhooked), its read function.
__attribute__((always_inline)) inline bool block_mem_ok(const CPUState* cpu, const Block& b) {
    bool ok = cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
              cpu->write_byte == psx_write_byte && !g_ram_read_watch_active;
    if (b.mem & kMemUnaligned) ok = ok && cpu->read_word == psx_read_word && psx_cyc_load_switches_ok();
    return ok;
}

// Whether b is led by a load off main RAM (a device register's, which
// block_run_timed takes first): no plan holds such a lead.
__attribute__((always_inline)) inline bool led_off_ram(const CPUState* cpu, const Block& b) {
    const BlockOp& first = b.ops[0];
    return is_load(first.kind) && !is_unaligned(first.kind) && !psx_cyc_load_address_ok(first_access_address(cpu, b));
}

// The fast loads' switches on and the stores' modes plain, as an entry's
// plan run takes them (no plan run entered once can turn them).
__attribute__((always_inline)) inline bool entry_modes_plain(const Block& b) {
    return (!b.loads || psx_cyc_load_switches_ok()) && (!(b.mem & 8u) || psx_store_modes_plain());
}

// A block with the unit: its memo says each wait only adds cycles, and the
// unit is busy for no more than any wait the memo allows.
__attribute__((always_inline)) inline bool unit_memo_fits(const CPUState* cpu, const Block& b) {
    return b.md_waits_add && cpu->muldiv_ready_cycle <= psx_cycle_count + g_psx_cyc_batch + kMulDivMax;
}

// The bits of Block::mem that ask entry_plan_now for more than the memory
// functions and the timing fields: byte loads, the GTE, the unit, an
// unaligned pair's half, a store to a device register.
constexpr uint32_t kPlanEntryRare = 2u | 4u | kMemMulDiv | kMemUnaligned | kMemGte | kMemPort;

// Whether block_run_timed would run an entry (no loop's turn) of b through
// b's plan straight away, decided without a call so that the usual entry
// saves no registers: a block with no lead, the GTE idle, under settled
// switches, the memo of the unit's or the GTE's clock (if any) hit. True
// makes the hit's own note; false changes nothing and leaves the choice to
// block_run_timed. RamLed: b is led by a load or store the caller found to
// be of main RAM (the test below).
template <bool RamLed = false>
__attribute__((always_inline)) inline bool entry_plan_now(const CPUState* cpu, Block& b) {
    // The checks that fail most often (a lead's block, a batch near its
    // end) come first. With no batch open (the usual entry) the next
    // service's test comes first: it holds for most entries, and a block of
    // 64 cycles or more fits no batch.
    const uint32_t worst = b.worst;
    if (b.pre_model != uint32_t(g_psx_load_delay) || b.plan_state != kPlanReady ||
        !(g_psx_cyc_batch ? batch_fits(worst) || before_service(worst) : before_service(worst) || batch_fits(worst)))
        return false;
    // The load pending as the plan's entry names it (plan_entry), read from
    // its side: its register is the low bits, so one compare also refuses a
    // register of 32 or more, and the armed flag matters only with a load.
    // With neither side naming a load (the usual entry) one test passes it.
    const uint32_t pend = b.plan_pend, reg = cpu->load_delay_reg;
    if ((reg | pend) && (reg != (pend & 63u) || uint32_t(cpu->load_delay_armed != 0) != pend >> 6)) return false;
    const uint32_t m = b.mem;
    if (!RamLed && led_off_ram(cpu, b)) return false;
    // The fast loads' switches and the stores' watch and cache isolation,
    // which no plan run entered once can turn: its loads and stores need
    // not read them.
    if (!entry_modes_plain(b)) return false;
    // A block of plain loads and stores (or none) skips the tests of the
    // rest in one.
    if (__builtin_expect(!(m & kPlanEntryRare), 1)) {
        if ((m & 1u) && !block_mem_ok(cpu, b)) return false;
        return same_timing(cpu->read_absorb, b.pre_in);
    }
    // Of the rest, only the unit, with no memory access (an unaligned pair's
    // half is one): the tests below that such a block asks, in one pass.
    if (!(m & (kPlanEntryRare | 1u) & ~kMemMulDiv)) {
        if (!unit_memo_fits(cpu, b)) return false;
        if (!same_timing(cpu->read_absorb, b.pre_in)) return false;
        b.md_misses = 0;
        return true;
    }
    // The GTE idle (no wait joins the worst case) and, for a command or a
    // move from it, COP2 usable.
    if ((m & (4u | kMemGte)) && (cpu->gte_ready_cycle > psx_cycle_count + g_psx_cyc_batch ||
                                 ((m & kMemGte) && !((cpu->cop0[PSX_COP0_SR] >> 30) & 1))))
        return false;
    // block_run_timed's dma_ok.
    if ((m & kMemPort) || ((m & 2u) && g_dma_exec_depth != 0)) return false;
    // Byte loads with the poll-proof wait decided as none.
    if ((m & 1u) && !(block_mem_ok(cpu, b) && (!(m & 2u) || g_psx_poll_proof == 0))) return false;
    // A block with the unit or the GTE keeps its clock in the run: its
    // memo must say each wait only adds cycles.
    const bool clocked = m & (kMemMulDiv | kMemGte);
    if (clocked && (m & kMemMulDiv ? !unit_memo_fits(cpu, b) : !b.md_waits_add)) return false;
    if (!same_timing(cpu->read_absorb, b.pre_in)) return false;
    if (clocked) b.md_misses = 0;
    return true;
}

// What the GTE has left of its command at a block's entry: 0 when idle,
// more than kGteMax when it began after now (a changed cycle scale).
__attribute__((noinline)) uint32_t gte_entry_wait(const CPUState* cpu) {
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (cpu->gte_ready_cycle <= now) return 0;
    return cpu->gte_ready_cycle - now > kGteMax ? kGteMax + 1 : uint32_t(cpu->gte_ready_cycle - now);
}

template <bool Again = false>
__attribute__((always_inline)) inline int block_run_timed(CPUState* cpu, Block& b, uint32_t pc, uint32_t off,
                                              InterpBlockRun* out, InterpTurnGate gate = nullptr,
                                              void* ctx = nullptr) {
    bool mem_ok = true, byte_loads_ok = true;
    if (b.mem & 1u) {
        mem_ok = block_mem_ok(cpu, b);
        // A byte load charges the poll-proof wait; it runs here only where
        // that adds nothing (reference mode's RAM byte load then takes the
        // same steps). The wait's switch is read here when undecided: only
        // the load-delay model's path reads it otherwise, so with the model
        // off it would stay undecided.
        if (b.mem & 2u) {
            const int proof = g_psx_poll_proof;
            byte_loads_ok = proof == 0 || (proof < 0 && psx_poll_proof_cycles() == 0);
        }
    }
    // A block led by a load off main RAM: a device register's, which the run
    // may take first (no plan holds one). Its wait beyond RAM's joins the
    // block's worst case.
    const BlockOp& first = b.ops[0];
    const bool first_load = is_load(first.kind) && !is_unaligned(first.kind);
    const uint32_t lead_at = first_load ? first_access_address(cpu, b) : 0;
    const bool led = first_load && !psx_cyc_load_address_ok(lead_at);
    uint32_t worst = led ? b.worst + register_load_extra(first.kind, lead_at & 0x1FFFFFFFu) : b.worst;
    // A move from HI or LO waits at most kMulDivMax cycles when the unit's
    // last operation began no later than now, as it always has but for a
    // changed cycle scale.
    if ((b.mem & kMemMulDiv) && cpu->muldiv_ready_cycle > psx_cycle_count + g_psx_cyc_batch + kMulDivMax) return 0;
    // So does a GTE instruction for a command. What the GTE has left joins
    // the worst case (see build_block). A block with a command, a move from
    // the GTE or a wait for it keeps the unit's or the GTE's clock in the
    // run (clock_mem). A block with a command or a move from the GTE
    // follows its plan, its waits deferred, where its moves land as loads
    // do (COP2 usable: no instruction in a block changes that); one with
    // moves to it only, where none waits. Else clock_mem's bit 2 refuses it.
    uint32_t clock_mem = b.mem & (kMemMulDiv | kMemGte);
    if (__builtin_expect(b.mem & (4u | kMemGte), 0)) {
        const uint32_t wait = gte_entry_wait(cpu);
        if (wait > kGteMax) return 0;
        worst += wait;
        if (wait) clock_mem |= kMemGte;
        if ((b.mem & kMemGte) ? !((cpu->cop0[PSX_COP0_SR] >> 30) & 1) : wait != 0) clock_mem |= 4u;
    }
    // When the whole block's worst case fits, so does every instruction's.
    if (batch_fits(worst) || before_service(worst)) {
        // The timing is settled after the run (a byte load under a DMA's
        // read wait makes its charge in place), but for the unit's and the
        // GTE's, which depend on the cycle count along the way.
        const bool md = b.mem & kMemMulDiv;
        // A block that stored to a device register makes its charges as they
        // come: they are made before each such store (kMemPort).
        const bool dma_ok = !(b.mem & (2u | kMemPort)) || (!(b.mem & kMemPort) && g_dma_exec_depth == 0);
        bool deferred = !clock_mem && dma_ok;
        // A block with the unit or the GTE settles its timing after the run
        // too when a run from the fields it starts with makes each wait only
        // add cycles (a wait for the GTE always does); its memo, built here
        // when they are new, says so.
        // A block entered from ever new fields would build one at each run:
        // after a few misses in a row it is built only now and then.
        if (__builtin_expect(clock_mem != 0, 0) && !led && dma_ok) {
            bool hit = b.pre_model == uint8_t(load_delay_model()) &&
                       same_timing(cpu->read_absorb, b.pre_in);
            if (hit) {
                b.md_misses = 0;
            } else if (b.md_misses < 4 || (b.md_misses & 31) == 0) {
                ++b.md_misses;
                block_timing_memo(b, cpu);
                hit = true;
            } else {
                ++b.md_misses;
            }
            deferred = hit && b.md_waits_add;
        }
        if (deferred) {
            // A loop's next turn (Again), from the fields its last whole run
            // began with and with nothing pending, follows the block's plan;
            // that run set every executed-PC mark of the block. Any other
            // entry of a block without a lead follows it too, with the load
            // pending that the plan was laid out for, until a run through it
            // stops short: that block's entries then stay with the run below,
            // its loop's turns keep the plan.
            // A lead of a device register joins the plan when the last whole
            // run took it so too (pre_model). A block with the unit follows
            // its plan only entered once: its waits add to each run's charge.
            const uint32_t plan_lead = led ? register_lead_cycles(first.kind, lead_at & 0x1FFFFFFFu) : 0;
            // A call the caller does not take stops the timed run before it.
            // An entry's plan run takes the fast loads' switches as on and
            // the stores' modes as plain (see entry_plan_now).
            const bool entry_plan = !Again && !led && b.plan_state <= kPlanReady && cpu->load_delay_reg < 32 &&
                                    !call_refused(b, out) && entry_modes_plain(b);
            const uint32_t pend = plan_entry(cpu);
            // (A block with the unit or the GTE got here from fields its memo
            // began with.)
            // A block that waits for the GTE may have no plan (see above).
            // A block without the unit or the GTE entered from the fields of
            // a kept memo takes it back now, as the timed run's settling
            // would after the run: a memo is the same for the same fields.
            const uint32_t model = uint32_t(g_psx_load_delay | int(plan_lead << 1));
            if (!(clock_mem & 4u) && (Again ? pend == 0 && !md : entry_plan) &&
                (!led || g_psx_load_delay == 1) && mem_ok && byte_loads_ok && b.pre_model == model &&
                (clock_mem || same_timing(cpu->read_absorb, b.pre_in) ||
                 memo_recall(b, cpu->read_absorb, uint8_t(model)))) {
                PlanOp* plan = g_plans[b.slot];
                // A plan is laid out for the first entry that takes it; a
                // loop's turns, which begin with nothing pending, have one
                // laid out anew for them.
                if (b.plan_state == kPlanUnbuilt || (Again && b.plan_pend != 0 && b.plan_state != kPlanNone)) {
                    b.plan_pend = uint8_t(pend);
                    bool built = build_plan(b, plan, pend & 63u, (pend >> 6) != 0);
                    if (!built && pend) {
                        b.plan_pend = 0;
                        built = build_plan(b, plan);
                    }
                    b.plan_state = built ? kPlanReady : kPlanNone;
                    g_plan_counters[b.slot] = turn_counters(b);
                }
                if (b.plan_pend == pend && (b.plan_state == kPlanReady || (Again && b.plan_state == kPlanLoops))) {
                    // An entry's plan has no lead (entry_plan): its outcome is the run's.
                    if constexpr (!Again) {
                        return block_run_plan<false>(cpu, b, plan, pc, out);
                    } else {
                        const uint64_t runs = g_block_runs;
                        // Where no register leads, the turns need no worst
                        // but the block's: a block with the GTE works its
                        // own out, and one with moves to it alone waits for
                        // nothing here.
                        const int ran = led ? block_run_plan<true>(cpu, b, plan, pc, out, gate, ctx, plan_lead, worst)
                                            : block_run_plan<true>(cpu, b, plan, pc, out, gate, ctx);
                        // A lead the plan's first turn could not read quietly
                        // (all as it was at entry) is read below.
                        if (ran || !led || g_block_runs != runs) return ran;
                    }
                }
            }
            if (led) return block_run_timed_as<true, true, true>(cpu, b, pc, off, out, mem_ok, byte_loads_ok, worst);
            return block_run_timed_as<true, true>(cpu, b, pc, off, out, mem_ok, byte_loads_ok);
        }
        if (led) return block_run_timed_as<true, false, true>(cpu, b, pc, off, out, mem_ok, byte_loads_ok, worst);
        return block_run_timed_as<true, false>(cpu, b, pc, off, out, mem_ok, byte_loads_ok);
    }
    return block_run_timed_as<false, false>(cpu, b, pc, off, out, mem_ok, byte_loads_ok);
}

// Whether block_run_timed<true> would go straight to b's laid-out plan for
// a loop's turns with no lead and the block's own worst case, having done
// nothing else: the usual rerun of a loop without the unit or the GTE, its
// fields those its memo began with, nothing pending. Decided without the
// timed run's set-up; false leaves every case to it.
__attribute__((always_inline)) inline bool rerun_plan_now(const CPUState* cpu, const Block& b) {
    // A led block's memo has its lead in pre_model: the first test ends its
    // rerun's look here.
    if (b.pre_model != uint32_t(g_psx_load_delay)) return false;
    const uint32_t m = b.mem;
    const uint32_t worst = b.worst;
    if ((m & (kMemMulDiv | 4u | kMemGte | kMemPort)) || cpu->load_delay_reg != 0 || b.plan_pend != 0 ||
        (b.plan_state != kPlanReady && b.plan_state != kPlanLoops) || !(batch_fits(worst) || before_service(worst)))
        return false;
    // block_run_timed's mem_ok, byte_loads_ok (the wait decided) and dma_ok.
    if ((m & 1u) && !block_mem_ok(cpu, b)) return false;
    if ((m & 2u) && (g_psx_poll_proof != 0 || g_dma_exec_depth != 0)) return false;
    return !led_off_ram(cpu, b) && same_timing(cpu->read_absorb, b.pre_in);
}

}  // namespace

int interp_block_rerun(CPUState* cpu, uint32_t pc, InterpBlockRun* out, InterpTurnGate gate, void* ctx) {
    Block* const last = s_rerun;
    s_rerun = nullptr;
    out->gated = 0;
    if (!last || last->pc != pc) return 0;
    // Nothing that ran since can have changed the modes, the block's words
    // or the cache model; the timed run checks the rest (the batch, the next
    // service, each memory operand).
    const uint32_t off = (pc & 0x1FFFFFFFu) & g_psx_ram_mask;
    int r;
    if (rerun_plan_now(cpu, *last)) {
        if ((r = block_run_plan<true>(cpu, *last, g_plans[last->slot], pc, out, gate, ctx)) != 2)
            return r;
        s_rerun = nullptr;
    }
    while ((r = block_run_timed<true>(cpu, *last, pc, off, out, gate, ctx)) == 2) s_rerun = nullptr;
    return r;
}

namespace {

__attribute__((noinline)) int block_run_timed_entry(CPUState* cpu, Block& b, uint32_t pc, InterpBlockRun* out) {
    return block_run_timed(cpu, b, pc, (pc & 0x1FFFFFFFu) & g_psx_ram_mask, out);
}

// A plain run's jump to an address not word-aligned: it raises before its
// slot, whose cycle is not spent. Apart, so that the run calls nothing.
__attribute__((noinline)) int plain_jump_fault(CPUState* cpu, Block& b, uint32_t pc, uint32_t off, uint32_t target,
                                               uint32_t bpc, InterpBlockRun* out) {
    if (!block_known_noted(b, off, g_dirty_ram_exec_marks_gen)) note_exec_run(pc, b.n - 1);
    --g_psx_cyc_batch;
    out->branched = 1;
    interp_exception(cpu, 4, target, bpc);
    return 1;
}

// A block's run of plain instructions only, under quiet timing, its
// cycles fitting the open batch or opening one (see block_run_body). Gte:
// the block moves to the GTE (b.mem bit 2). Without, the run makes no call
// but tail calls, so it holds less on the stack. Inline: the module's
// loop, whose frame already saves the registers, runs it in place.
template <bool Gte>
__attribute__((always_inline)) inline int plain_run(CPUState* cpu, Block& b, uint32_t pc, InterpBlockRun* out) {
    const uint32_t n = b.n;
    const uint32_t off = (pc & 0x1FFFFFFFu) & g_psx_ram_mask;
    // The block's cycles, as n single charges would add them when none of
    // them folds the batch.
    const uint32_t batch = g_psx_cyc_batch;
    if (batch) {
        const uint32_t s = batch + n;
        if (s < batch || s >= g_psx_cyc_batch_limit) return block_run_timed_entry(cpu, b, pc, out);
        g_psx_cyc_batch = s;
    } else {
        const uint32_t limit = psx_cyc_batch_limit_now();
        if (n >= limit) return block_run_timed_entry(cpu, b, pc, out);
        g_psx_cyc_batch_limit = limit;
        g_psx_cyc_batch = n;
    }
    uint8_t* absorb = cpu->read_absorb;
    absorb[32] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = 32;
    ++g_block_runs;
    // Executed-PC marks as each step would leave them (a slot only when it
    // runs), set after the run: nothing in it reads them. A store into the
    // page clears them, so this is not rare.
    uint32_t* r = cpu->gpr;
    const uint32_t seq = b.seq;
    for (uint32_t k = 0; k < seq; ++k) {
        const BlockOp& o = b.ops[k];
        if (!Gte && (o.kind == B_MTC2 || o.kind == B_CTC2)) __builtin_unreachable();
        run_plain(cpu, r, o);
    }
    out->seq = seq;
    if (!b.term) {
        block_note_all(b, off);
        out->branched = 0;
        out->next = pc + 4 * n;
        return 1;
    }
    const BlockOp& t = b.ops[seq];
    const uint32_t bpc = pc + 4 * seq;
    const uint32_t a = r[t.rs];
    const int taken = branch_taken(t, a, r[t.rt]);
    uint32_t target = t.imm;
    if (__builtin_expect(t.kind >= B_BLTZAL, 0)) {
        if (t.kind == B_JR || t.kind == B_JALR) {
            target = a;
            if (__builtin_expect(target & 3, 0)) return plain_jump_fault(cpu, b, pc, off, target, bpc, out);
        }
        // Linked whether taken or not (no load is pending here).
        if (const uint32_t link = link_reg(t)) r[link] = bpc + 8;
    }
    block_note_all(b, off);
    const BlockOp& slot = b.ops[seq + 1];
    if (!Gte && (slot.kind == B_MTC2 || slot.kind == B_CTC2)) __builtin_unreachable();
    run_plain(cpu, r, slot);
    ++g_dirty_ram_insns_run;  // the slot, counted as a delay slot is
    out->branched = 1;
    // A loop of plain instructions: its next turn may follow as a timed
    // block's does (and so reach its plan).
    return branch_end(cpu, b, pc, bpc, target, taken, out);
}
template <bool Gte>
__attribute__((noinline)) int block_run_plain(CPUState* cpu, Block& b, uint32_t pc, InterpBlockRun* out) {
    return plain_run<Gte>(cpu, b, pc, out);
}

// The run block_run_body chooses for a block it may run (RamLed: see
// entry_plan_now; Loop: the module's loop, which runs a plain block in place;
// Kind: b.entry where the caller knows it, which answers the tests of mem).
template <bool RamLed = false, bool Loop = false, uint8_t Kind = kEntryAny>
__attribute__((always_inline)) inline int block_run_chosen(CPUState* cpu, Block& b, uint32_t pc, InterpBlockRun* out) {
    // A move to the GTE waits for a running command, which the timed run
    // counts, as it does for a command and a move from the GTE.
    const uint32_t m = Kind == kEntryPlain ? 0u : b.mem;
    if (Kind == kEntryPlain || (Kind == kEntryAny && !(m & (3u | kMemMulDiv | kMemGte)))) {
        if (!(m & 4u)) {
            if (timing_quiet(cpu)) {
                if constexpr (Loop) return plain_run<false>(cpu, b, pc, out);
                return block_run_plain<false>(cpu, b, pc, out);
            }
        } else if (cpu->gte_ready_cycle <= psx_cycle_count + g_psx_cyc_batch && timing_quiet(cpu)) {
            return block_run_plain<true>(cpu, b, pc, out);
        }
    }
    // A block of kEntryMem is led by no load (entry_plan_now's test for RamLed).
    if (entry_plan_now<RamLed || Kind == kEntryMem>(cpu, b)) return block_run_plan<false>(cpu, b, g_plans[b.slot], pc, out);
    return block_run_timed_entry(cpu, b, pc, out);
}

// block_run_chosen for a block with a call.
__attribute__((noinline)) int block_run_calling(CPUState* cpu, Block& b, uint32_t pc, InterpBlockRun* out) {
    // A call the caller does not take: the timed run stops before it.
    if (call_refused(b, out)) return block_run_timed_entry(cpu, b, pc, out);
    return block_run_chosen(cpu, b, pc, out);
}

// block_run_found past the cache model's check (a block of a Kind but
// kEntryAny has no call or one the module's loop takes, a JALR's only while
// the call/return trace is not armed).
template <bool RamLed = false, bool Loop = false, uint8_t Kind = kEntryAny>
__attribute__((always_inline)) inline int block_run_cached(CPUState* cpu, Block& b, uint32_t pc, InterpBlockRun* out) {
    // A JALR's call asks the call/return trace (a call; call_refused).
    if (Kind == kEntryAny)
        if (const int call = b.call; __builtin_expect(call != 0, 0) && (!out->calls || call == 2))
            return block_run_calling(cpu, b, pc, out);
    return block_run_chosen<RamLed, Loop, Kind>(cpu, b, pc, out);
}

template <bool RamLed = false, bool Loop = false, uint8_t Kind = kEntryAny>
__attribute__((always_inline)) inline int block_run_found(CPUState* cpu, Block& b, uint32_t pc, uint32_t return_pc,
                                                          uint64_t max_steps, InterpBlockRun* out) {
    const uint32_t n = b.n;
    // No block holds more than kBlockMax steps: a larger bound needs no test.
    // A block of a Kind but kEntryAny runs something.
    if ((Kind == kEntryAny && n == 0) || (max_steps < kBlockMax && b.seq + b.term > max_steps)) return 0;
    if (return_pc && return_pc - pc - 4 < 4 * b.seq) return 0;
    // Under the cache model a block runs only with all its words held; it
    // then takes the same run as without the model (the in-place ones too).
    if (g_psx_icache_active > 0 && b.icache_gen != g_psx_icache_gen && !block_held(b, pc, out)) return 0;
    return block_run_cached<RamLed, Loop, Kind>(cpu, b, pc, out);
}

// block_run_body for a block built anew.
__attribute__((noinline)) int block_run_built(CPUState* cpu, Block& b, uint32_t pc, uint32_t return_pc,
                                              uint64_t max_steps, InterpBlockRun* out) {
    const uint32_t off = (pc & 0x1FFFFFFFu) & g_psx_ram_mask;
    build_block(b, pc, g_psx_ram + off);
    psx_idle_loop_code_changed(pc);
    return block_run_found(cpu, b, pc, return_pc, max_steps, out);
}

// block_run_body's lookup of the block at pc (built anew where its words
// changed).
__attribute__((always_inline)) inline int block_run_at(CPUState* cpu, uint32_t pc, uint32_t return_pc,
                                                       uint64_t max_steps, InterpBlockRun* out) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p >= 0x800000u || (pc & 3)) return 0;

    const uint32_t off = p & g_psx_ram_mask;
    const uint8_t* ram = g_psx_ram + off;
    // The block's address as an opaque value: the compiler otherwise works
    // it out again from the slot (three instructions) at each use.
    Block* slot = &g_blocks[block_slot(pc)];
    asm("" : "+r"(slot));
    Block& b = *slot;
    if (b.pc != pc || !block_words_hold(b, ram)) return block_run_built(cpu, b, pc, return_pc, max_steps, out);
    return block_run_found(cpu, b, pc, return_pc, max_steps, out);
}

// block_run_body under a step budget that may stop a block.
__attribute__((noinline)) int block_run_bounded(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps,
                                                InterpBlockRun* out) {
    return block_run_at(cpu, pc, return_pc, max_steps, out);
}

// Every way out of the functions below it is a tail call or a plain return,
// so that the usual entries save no registers.
__attribute__((noinline)) int block_run_body(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps,
                                             InterpBlockRun* out) {
    // No block holds more than kBlockMax steps: a larger budget stops none,
    // and the usual run keeps no budget at hand.
    if (max_steps < kBlockMax) return block_run_bounded(cpu, pc, return_pc, max_steps, out);
    return block_run_at(cpu, pc, return_pc, ~0ull, out);
}
// block_run_known_tested for a block that runs nothing: no run (as
// block_run_found answers), though one that may start ends the rerun's hold.
__attribute__((noinline)) int block_run_known_started(CPUState* cpu, const Block& b) {
    if (interp_block_may_start(cpu, b.words[0])) s_rerun = nullptr;
    return 0;
}
// block_run_known_tested for a block led by a load or store at a, off main
// RAM.
__attribute__((noinline)) int block_run_known_off_ram(CPUState* cpu, Block& b, uint32_t pc, uint32_t return_pc,
                                                      InterpBlockRun* out, uint32_t a) {
    if (!interp_block_access_may_start(b.words[0] >> 26, a)) return 0;
    s_rerun = nullptr;
    return block_run_found(cpu, b, pc, return_pc, ~0ull, out);
}
// block_run_known_other for a block that runs nothing or whose first
// word's start test reads the registers (a load or store).
__attribute__((noinline)) int block_run_known_tested(CPUState* cpu, Block& b, uint32_t pc, uint32_t return_pc,
                                                     InterpBlockRun* out) {
    if (b.n == 0) return block_run_known_started(cpu, b);
    // The first word is that load or store (its base and offset, ops[0]'s).
    // One of main RAM starts a block, and an aligned load's plan entry test
    // then passes: the address is worked out once.
    const uint32_t a = first_access_address(cpu, b);
    if (!psx_cyc_load_address_ok(a)) return block_run_known_off_ram(cpu, b, pc, return_pc, out, a);
    s_rerun = nullptr;
    return block_run_found<true>(cpu, b, pc, return_pc, ~0ull, out);
}
// interp_block_run_known past the lookup for a block of neither kind it
// runs in place: apart, so that the loop holds one copy of each run.
__attribute__((noinline)) int block_run_known_other(CPUState* cpu, Block& b, uint32_t pc, uint32_t return_pc,
                                                    InterpBlockRun* out) {
    if (b.n == 0 || is_access(b.ops[0].kind)) return block_run_known_tested(cpu, b, pc, return_pc, out);
    s_rerun = nullptr;
    return block_run_found(cpu, b, pc, return_pc, ~0ull, out);
}
}  // namespace

// Inlined into the module's loop (under LTO), whose frame already saves the registers.
__attribute__((always_inline)) int interp_block_run_known(CPUState* cpu, uint32_t pc, uint32_t return_pc, InterpBlockRun* out) {
    assert(out->calls);
    // A block lies only in the slot of its own PC, so a hinted block at pc
    // is the one the hash finds: the usual entry, which follows one of the
    // last two after the block before, makes no hash. The unbuilt slots,
    // at PC 0, have no hints: PC 0 takes the path that makes no lookup.
    // The hint that hits comes first next time.
    Block* slot = s_known->next;
    if (slot->pc != pc) {
        Block* const first = slot;
        slot = s_known->next_alt;
        if (slot->pc != pc) {
            if ((pc & 0x1FFFFFFFu) >= 0x800000u || (pc & 3) || pc == 0) return -1;
            slot = &g_blocks[block_slot(pc)];
            if (slot->pc != pc) return -1;
        }
        s_known->next_alt = first;
        s_known->next = slot;
    }
    s_known = slot;
    asm("" : "+r"(slot));
    Block& b = *slot;
    // The RAM mask (2 or 8 MiB) holds no segment bit: it alone gives the offset.
    if (!block_words_hold(b, g_psx_ram + (pc & g_psx_ram_mask))) return -1;
    // A block's first instruction but a load or store starts a block
    // whatever the registers hold (see decode_block_op): so do those of
    // the two kinds below.
    const uint8_t kind = b.entry;
    if (__builtin_expect(kind == kEntryPlain, 1)) {
        s_rerun = nullptr;
        return block_run_found<false, true, kEntryPlain>(cpu, b, pc, return_pc, ~0ull, out);
    }
    if (kind == kEntryMem || kind == kEntryMemLed) {
        // A lead of main RAM starts the block (block_run_known_tested's
        // test), which then runs as one of kEntryMem: one copy of that run
        // serves both.
        if (kind == kEntryMemLed) {
            const uint32_t a = first_access_address(cpu, b);
            if (!psx_cyc_load_address_ok(a)) return block_run_known_off_ram(cpu, b, pc, return_pc, out, a);
        }
        s_rerun = nullptr;
        return block_run_found<false, true, kEntryMem>(cpu, b, pc, return_pc, ~0ull, out);
    }
    return block_run_known_other(cpu, b, pc, return_pc, out);
}
