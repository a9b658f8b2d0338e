// What the interpreter's files share: the block cache's records and storage,
// the helpers that stepping and block runs both inline (the per-instruction
// cycle step, the load delay, the executed-PC mark) and the extras switch.
// Stepping and the instruction switch are in interpreter.cpp, the call/return
// trace in interp_callret.cpp, decoding, building and planning blocks in
// interp_block_cache.cpp, their runs in interp_block_run.cpp and the busy
// poll's turn counting in interp_poll_turns.cpp. Internal to exec; emulation
// thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"

namespace interp_internal {

// The helper functions here are static inline: each file keeps its own
// copy, which the compiler inlines as it did while they were one file's (an
// external inline copy was called out of line from stepping).

// Non-zero while anything beyond plain R3000A semantics must see each
// instruction: source mode, plugin hooks, widescreen sites, PGXP, observers
// (settled by interp_refresh_extras).
extern int g_extras;

// Register roles: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 the link register.
constexpr uint8_t RS = 1, RT = 2, RD = 4, LINK = 8;

constexpr uint8_t primary_role(uint32_t op) {
    switch (op) {
    case 1: return RS;
    case 3: return LINK;
    case 4: case 5: return RS | RT;
    case 6: case 7: return RS;
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: return RS | RT;
    case 15: return RT;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: return RS;
    case 40: case 41: case 42: case 43: case 46: return RS | RT;
    default: return 0;
    }
}

constexpr uint8_t special_role(uint32_t fn) {
    switch (fn) {
    case 0: case 2: case 3: return RT | RD;
    case 4: case 6: case 7: return RS | RT | RD;
    case 8: case 9: return RS | RD;
    case 16: case 18: return RD;
    case 17: case 19: return RS;
    case 24: case 25: case 26: case 27: return RS | RT;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
        return RS | RT | RD;
    default: return 0;
    }
}

struct RoleTables {
    uint8_t primary[64];
    uint8_t special[64];
    constexpr RoleTables() : primary(), special() {
        for (uint32_t i = 0; i < 64; ++i) {
            primary[i] = primary_role(i);
            special[i] = special_role(i);
        }
    }
};
constexpr RoleTables kRoles;

__attribute__((always_inline)) static inline uint32_t source_mask(uint32_t w) {
    const uint32_t op = w >> 26;
    uint32_t roles = op == 0 ? kRoles.special[w & 63] : kRoles.primary[op];
    if (op == 1 && (((w >> 16) & 0x1E) == 16)) roles |= LINK;  // BLTZAL, BGEZAL
    uint32_t m = 0;
    if (roles & RS) m |= 1u << ((w >> 21) & 31);
    if (roles & RT) m |= 1u << ((w >> 16) & 31);
    if (roles & RD) m |= 1u << ((w >> 11) & 31);
    if (roles & LINK) m |= 1u << 31;
    return m;
}

static inline void commit_pending_load(CPUState* cpu) {
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_reg < 32) cpu->gpr[cpu->load_delay_reg] = cpu->load_delay_value;
        cpu->gpr[0] = 0;
    }
    cpu->load_delay_reg = 0;
    cpu->load_delay_armed = 0;
}

// A load of v into register rt (not 0) issued now: a pending load of another
// register lands first, one of rt is replaced; v lands after the next
// instruction.
static inline void start_load_delay(CPUState* cpu, uint32_t rt, uint32_t v) {
    if (cpu->load_delay_reg && cpu->load_delay_reg != rt) commit_pending_load(cpu);
    cpu->load_delay_reg = rt;
    cpu->load_delay_value = v;
    cpu->load_delay_armed = 0;
}

__attribute__((always_inline)) static inline void note_exec_pc(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p >= 0x800000u || (pc & 3)) return;
    const uint32_t r = p & g_psx_ram_mask;
    const uint32_t bit = 1u << ((r >> 2) & 31);
    uint32_t& w = g_dirty_ram_exec_pc_bitmap[r >> 7];
    if (w & bit) return;
    w |= bit;
    const uint32_t page = r >> 12;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
}

// The executed-PC bits of n words (1 to 32) from word `first` of RAM on, over
// its bitmap word and the next.
constexpr uint64_t exec_run_mask(uint32_t first, uint32_t n) { return ((2ull << (n - 1)) - 1) << (first & 31); }

// note_exec_run for the words whose bits `want` (exec_run_mask) holds from
// the bitmap word of RAM offset r on, in r's page.
// The two bitmap words are read and written as one (the bitmap has a word
// past its end for that): where want has no bit in the second, it is
// written back as it was.
__attribute__((always_inline)) static inline void note_exec_bits(uint32_t r, uint64_t want) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the pair's first word is its low half");
    uint32_t* const at = g_dirty_ram_exec_pc_bitmap + (r >> 7);
    uint64_t have;
    std::memcpy(&have, at, sizeof have);
    const uint64_t now = have | want;
    if (now == have) return;
    std::memcpy(at, &now, sizeof now);
    const uint32_t page = r >> 12;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
}

// note_exec_pc for the n words from pc on, within one page of main RAM and n
// at most 32, at once: the page is marked only when a word's mark is new.
__attribute__((always_inline)) static inline void note_exec_run(uint32_t pc, uint32_t n) {
    if (n == 0) return;
    const uint32_t r = (pc & 0x1FFFFFFFu) & g_psx_ram_mask;
    note_exec_bits(r, exec_run_mask(r >> 2, n));
}

static inline int32_t simm(uint32_t w) { return (int16_t)(w & 0xFFFF); }

__attribute__((always_inline)) static inline void cyc_step(CPUState* cpu, uint32_t source_mask_bits, uint32_t dest_reg) {
    uint8_t* absorb = cpu->read_absorb;
    uint32_t which = cpu->read_absorb_which;
    if (which > 32) which = 32;
    if (absorb[which]) --absorb[which];
    else if (!g_ls_replay_active) psx_cyc_charge(1);
    for (uint32_t m = source_mask_bits & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
    uint32_t ld = cpu->ld_which;
    uint32_t index = (dest_reg == ld && dest_reg < 32) ? 0 : ld;
    if (index > 32) index = 32;
    absorb[index] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = (uint8_t)index;
    cpu->read_absorb_which = (uint8_t)(cpu->read_absorb_which | (index & 31));
    cpu->ld_which = 32;
}

constexpr uint32_t kBlockMax = 32;      // a batch never holds more than 63 cycles
constexpr uint32_t kBlockSlots = 4096;  // direct-mapped by entry PC
constexpr uint32_t kKeptMemos = 2;      // a block's timing memos besides its own
// The load pipeline's timing fields, read_absorb to ld_absorb, lie together.
constexpr uint32_t kTimingBytes = offsetof(CPUState, ld_absorb) + 4 - offsetof(CPUState, read_absorb);
static_assert(kTimingBytes == 40, "timing fields of CPUState");

enum BlockKind : uint8_t {
    B_SLL, B_SRL, B_SRA, B_SLLV, B_SRLV, B_SRAV, B_MTHI, B_MTLO, B_ADDU, B_SUBU, B_ADD, B_SUB, B_AND, B_OR,
    B_XOR, B_NOR, B_SLT, B_SLTU, B_NOP,
    // The multiply/divide unit: its latency and a move's wait for it need the
    // cycle count, so only a timed run takes these (see is_muldiv).
    B_MULT, B_MULTU, B_DIV, B_DIVU, B_MFHI, B_MFLO,
    // The GTE (it follows the unit: see timed_step): moves to its registers
    // (imm: which), its commands (imm: the command, rt: its latency) and moves
    // from its registers (imm: which, rt: the register written, which a
    // pending load of it may land over). Each waits for a running command, so
    // only a timed run takes a command or a move from it (see is_gte), or a
    // move to it while one runs.
    B_MTC2, B_CTC2, B_COP2, B_MFC2, B_CFC2,
    B_ADDIU, B_ADDI, B_SLTI, B_SLTIU, B_ANDI, B_ORI, B_XORI, B_LUI,
    B_PLAIN_END,  // kinds below are plain ALU instructions
    B_LB = B_PLAIN_END, B_LBU, B_LH, B_LHU, B_LW,
    B_LWL, B_LWR,  // the unaligned pairs: the aligned word's access, merged into rt
    B_SB, B_SH, B_SW, B_SWL, B_SWR,
    B_SEQ_END,  // kinds below close a block
    B_BEQ = B_SEQ_END, B_BNE, B_BLEZ, B_BGTZ, B_BLTZ, B_BGEZ, B_BLTZAL, B_BGEZAL, B_J, B_JR,
    // Jumps that link rt (JALR's rd; 0: none). A call (JAL, JALR into r31)
    // hands its callee to the caller's call handling once its slot has run.
    B_JAL, B_JALR,
    B_NONE,
};
constexpr bool is_load(uint8_t k) { return k >= B_LB && k <= B_LWR; }
// A load or store of any width.
constexpr bool is_access(uint8_t k) { return k >= B_PLAIN_END && k < B_SEQ_END; }
constexpr bool is_unaligned(uint8_t k) { return k == B_LWL || k == B_LWR || k == B_SWL || k == B_SWR; }
constexpr bool is_jal(uint8_t k) { return k == B_JAL || k == B_JALR; }
constexpr bool is_muldiv(uint8_t k) { return k >= B_MULT && k <= B_MFLO; }
constexpr bool is_gte(uint8_t k) { return k >= B_MTC2 && k <= B_CFC2; }

// The longest the unit stays busy after an operation starts (a divide's).
constexpr uint32_t kMulDivMax = 37;
// The longest the GTE stays busy after a command starts.
constexpr uint32_t kGteMax = 43;

// The multiply/divide unit's results, shared by stepping and block runs; each
// returns how long the unit stays busy. A divide by zero and the one signed
// overflow give the console's fixed results instead of trapping.
__attribute__((always_inline)) static inline uint32_t muldiv_mult(CPUState* cpu, uint32_t va, uint32_t vb) {
    const int64_t p = (int64_t)(int32_t)va * (int32_t)vb;
    cpu->lo = (uint32_t)p;
    cpu->hi = (uint32_t)((uint64_t)p >> 32);
    return psx_mult_latency_of(va ^ uint32_t(int32_t(va) >> 31));
}
__attribute__((always_inline)) static inline uint32_t muldiv_multu(CPUState* cpu, uint32_t va, uint32_t vb) {
    const uint64_t p = (uint64_t)va * vb;
    cpu->lo = (uint32_t)p;
    cpu->hi = (uint32_t)(p >> 32);
    return psx_mult_latency_of(va);
}
__attribute__((always_inline)) static inline uint32_t muldiv_div(CPUState* cpu, uint32_t va, uint32_t vb) {
    const int32_t n = (int32_t)va, d = (int32_t)vb;
    if (d == 0) {
        cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
        cpu->hi = (uint32_t)n;
    } else if ((uint32_t)n == 0x80000000u && d == -1) {
        cpu->lo = 0x80000000u;
        cpu->hi = 0;
    } else {
        cpu->lo = (uint32_t)(n / d);
        cpu->hi = (uint32_t)(n % d);
    }
    return kMulDivMax;
}
__attribute__((always_inline)) static inline uint32_t muldiv_divu(CPUState* cpu, uint32_t va, uint32_t vb) {
    if (vb == 0) {
        cpu->lo = 0xFFFFFFFFu;
        cpu->hi = va;
    } else {
        cpu->lo = va / vb;
        cpu->hi = va % vb;
    }
    return kMulDivMax;
}

// The most cycles one instruction charges: a RAM load adds its base cycle,
// five of access and two when no load was pending to the step's one; a move
// from HI or LO may wait for the whole of the unit's latency.
// A GTE instruction may wait for the whole of a command's (the block's worst
// case counts them tighter: see build_block).
constexpr uint32_t worst_cycles(uint8_t k) {
    return is_load(k) ? 9u : k == B_MFHI || k == B_MFLO ? 1u + kMulDivMax : is_gte(k) ? 1u + kGteMax : 1u;
}

struct BlockOp {
    uint32_t imm;  // shift amount, extended immediate or branch target
    uint8_t kind, rs, rt, rd;
};

struct Block {
    uint32_t pc;    // entry PC; 0 = empty
    uint32_t n;     // instructions, a closing branch and its slot included; 0 = none runs here
    uint32_t seq;   // sequential instructions before the branch
    uint32_t term;  // 1 when closed by a branch and its slot
    uint32_t mem;   // bit 0 any load or store, bit 1 a byte load, bit 2 a move to the GTE, bit 3 a store,
                    // bit 4 the multiply/divide unit (kMemMulDiv), bit 5 an unaligned pair's half (kMemUnaligned),
                    // bit 6 a GTE command or a move from the GTE (kMemGte), bit 7 a store to a
                    // device register or the scratchpad was run (kMemPort, set by the run)
    uint32_t worst; // the most cycles the whole block charges
    // Every word's executed-PC mark was seen set at RAM offset noted_off
    // under this count of clearings (g_dirty_ram_exec_marks_gen).
    uint64_t noted_gen;
    uint32_t noted_off;
    uint32_t slot;  // the block's own slot
    uint64_t note_bits;  // exec_run_mask of the block's n words (the entry's bit position depends on pc alone)
    uint64_t icache_gen;  // the cache model held every word under this g_psx_icache_gen (0: not known)
    // The timing of the block's last whole run: the CPU state's timing bytes
    // it began and ended with, the cycles it charged and the load-delay model
    // it ran under, with the access cycles of a device register's load that
    // led it (pre_model = model | access << 1; kPreNone: none yet). A run from
    // the same bytes under the same model and lead ends the same way.
    uint8_t pre_in[kTimingBytes], pre_out[kTimingBytes];
    uint32_t pre_acc;
    uint8_t pre_model;
    uint8_t pre_same;    // pre_out equals pre_in: such a run leaves the fields as it found them
    uint8_t plan_state;  // kPlanUnbuilt, kPlanReady or kPlanNone
    uint8_t call;        // the closing branch is a call: 1 a JAL, 2 a JALR into r31 (0: none)
    // The module loop's way into the block (kEntry*), set by build_block from
    // n, the first op, mem and call; a run only adds kMemPort to mem, which
    // a block with a store already counts as not plain.
    uint8_t entry;
    uint8_t loads;  // 1 when a load reads memory (an unaligned pair's half too), as the fast loads' switches decide
    // What a run reads lies together from the top, so a short block's run
    // touches few cache lines; the cache model's tags come last.
    uint32_t words[kBlockMax];
    BlockOp ops[kBlockMax];
    uint32_t masks[kBlockMax];  // each instruction's source registers, as the cycle step reads them
    // A block with the multiply/divide unit or the GTE: the cycles charged
    // when each of its unit or GTE instructions has made its step, in the
    // run pre_in..pre_out
    // (which waits for the unit nowhere), and whether the wait of each move
    // from HI or LO only adds cycles there (the entry it would take from the
    // absorb table is empty). Then a run from pre_in charges pre_acc plus
    // its waits, which the run counts from these offsets (md_waits_add 1).
    // Where a wait takes from the table (md_waits_add 2), the memo's run
    // waits as the unit had it: busy for md_r0 cycles past the entry, each
    // operation's latency md_lat's, each move finding the unit md_lat
    // cycles from ready. A run from pre_in that finds the same charges
    // pre_acc alone; one that does not notes what it found, and its timing
    // is worked out again after it.
    uint16_t md_at[kBlockMax];
    uint8_t md_lat[kBlockMax];
    uint8_t md_waits_add;
    uint8_t md_r0;
    uint8_t md_misses;  // runs in a row whose fields were not pre_in's
    uint8_t plan_pend;  // the load pending where the plan begins (see plan_entry)
    uint32_t tags[kBlockMax];  // the cache model's tag of each word: its PC
    // The memos (the pre_ and md_ fields above but md_misses) that ones from
    // other fields last replaced, the latest first (pre_model kPreNone:
    // none), for a block entered from a few fields by turns: a miss from
    // their fields takes one back (memo_recall).
    struct Memo {
        uint8_t pre_in[kTimingBytes], pre_out[kTimingBytes];
        uint32_t pre_acc;
        uint8_t pre_model, pre_same, md_waits_add, md_r0;
        uint16_t md_at[kBlockMax];
        uint8_t md_lat[kBlockMax];
    } kept[kKeptMemos];
    // What a busy poll's turn counting found of the block's code at its
    // first such turn, since the build (0: not yet; see interp_poll_turns).
    uint8_t poll_shape;
    // The last two blocks the module's loop found by the hash right after
    // this one (hints, see interp_block_run_known; the block itself when
    // built).
    Block* next;
    Block* next_alt;
};
constexpr uint8_t kPreNone = 0xFF;
// Block::entry: kEntryAny tests everything at entry (an empty block, one
// with a move to the GTE or closed by JALR into r31 while the call/return
// trace is armed, and an unbuilt slot); kEntryPlain runs plain instructions
// only; kEntryMem has a load, store, the unit or a GTE command or read and is
// led by none of a load or store, kEntryMemLed is. The last three may close
// with a call, which interp_block_run_known's caller takes.
enum : uint8_t { kEntryAny, kEntryPlain, kEntryMem, kEntryMemLed };
constexpr uint32_t kMemMulDiv = 16u;
constexpr uint32_t kMemUnaligned = 32u;
constexpr uint32_t kMemGte = 64u;
constexpr uint32_t kMemPort = 128u;
// kPlanLoops: ready, but followed only by a loop's turns (an entry's run
// through it stopped short).
enum : uint8_t { kPlanUnbuilt, kPlanReady, kPlanLoops, kPlanNone };

// How a P_GTE_MOVE writes on a canonical file: an MTC2 to a register that
// is its own word alone (gte_data_is_own_word) or to SXY0-SXY2 inline, any
// other through the register file's call.
enum PlanGteMove : uint8_t { PM_CALL, PM_OWN_WORD, PM_SXY };

// A block's whole run as straight-line steps, for runs entered with the
// load pending (or none) it was laid out for: where each loaded value
// lands is then known when the block is built, so the run keeps it in a
// local instead of the CPU's load-delay fields. Checks stop the run before
// instruction k with the load-delay fields as stepping would leave them
// there.
enum PlanKind : uint8_t {
    P_PLAIN,        // o: a plain instruction without a step of its own below
    // o: the plain instruction of that kind (an ADD, SUB or ADDI as its
    // unsigned form), without a second dispatch on its kind
    P_SLL, P_SRL, P_SRA, P_SLLV, P_SRLV, P_SRAV, P_ADDU, P_SUBU, P_AND, P_OR, P_XOR, P_NOR, P_SLT, P_SLTU,
    P_ADDIU, P_SLTI, P_SLTIU, P_ANDI, P_ORI, P_XORI, P_LUI,
    // o: the multiply/divide unit's instruction of that kind (a plan entered
    // once, its clock deferred)
    P_MULT, P_MULTU, P_DIV, P_DIVU, P_MFHI, P_MFLO,
    P_GTE,          // o: a GTE command (or a read into r0), its wait on the deferred clock
    P_GTE_MOVE,     // o: a move to the GTE, after its wait; tmp: its form (PlanGteMove)
    P_GTE_READ,     // o: a move from the GTE, after its wait: its value in flight in tmp, as a load's
    P_LAND,         // o.rd gets the value in flight in tmp
    P_LOAD_WORD,    // checks o's address, reads the word into tmp (most loads of a waiting loop)
    // P_LOAD_WORD whose value also lands in o.rt at once, its P_LAND left
    // out: the one instruction before its landing neither reads nor writes
    // o.rt and stops no run (see build_plan)
    P_LOAD_WORD_LAND,
    P_LB, P_LBU, P_LH, P_LHU,  // P_LOAD_WORD for a load of that kind
    P_LB_LAND, P_LBU_LAND, P_LH_LAND, P_LHU_LAND,  // P_LOAD_WORD_LAND for a load of that kind
    // P_LOAD_WORD for a load of o.kind (not an unaligned half) through a base
    // in flight (use_tmp): the kinds above read o.rs from r[] alone
    P_LOAD_IN,
    P_LOAD_MERGE,   // P_LOAD_WORD for an unaligned pair's half, merged into rt as it stands
    P_STORE_CHECK,  // checks o's address; keeps its offset and value
    P_STORE_MERGE,  // P_STORE_CHECK of an unaligned pair's half: keeps the merged word
    P_STORE_WRITE,  // writes what the last check kept (o.kind: width; k: its instruction)
    // P_STORE_CHECK and P_STORE_WRITE in one, for a store of that kind before
    // the branch that reads no value in flight
    P_SB, P_SH, P_SW,
    P_SW_IN,  // P_SW of a store that reads a value in flight
    P_JR_CHECK,     // a JR whose target is unaligned raises: stepping does it
    P_BRANCH,       // o: the closing branch
    P_BEQ, P_BNE, P_BLEZ, P_BGTZ, P_BLTZ, P_BGEZ, P_J, P_JR,  // P_BRANCH of that kind
    P_FALL,         // the end of a block without a closing branch
    P_CALL_END,     // P_END of a block closed by JAL: the call goes back to the caller
    P_END,
};
struct PlanOp {
    BlockOp o;
    uint8_t op;        // PlanKind
    uint8_t k;         // the instruction a failed check stops before
    uint8_t tmp;       // a load step: the slot it fills; P_LAND: the slot it empties
    uint8_t use_reg;   // a register whose value is in flight in use_tmp when read here (32: none)
    union {
        uint8_t use_tmp;
        // P_GTE_MOVE, P_GTE_READ (which read no operand so): 1 when an
        // earlier move in the plan, with no command after it, left the GTE
        // idle at this step, which then waits for nothing (see build_plan).
        uint8_t gte_idle;
        // P_MFHI, P_MFLO (which read no operand so): 1 when an earlier move
        // from the unit in the plan, with no operation after it, left the
        // unit idle at this step (see build_plan).
        uint8_t unit_idle;
    };
    uint8_t pend_reg;  // the load pending at k (or at the end): register (0: none), armed,
    uint8_t pend_armed;
    uint8_t last_tmp;  // and the slot of the last load that wrote the load-delay fields (2: none)
};
constexpr uint32_t kPlanMax = 48;
// The slot of the block entered at pc. The bits above the 16 KB that the
// slots span are folded in: long blocks leave most slots between their
// entries unused, and code running through more than 16 KB (a sled of zero
// words between the vectors and a program) would otherwise evict every
// block each time round. Always inlined: the module loop had called it.
__attribute__((always_inline)) constexpr uint32_t block_slot(uint32_t pc) {
    return ((pc >> 2) ^ (pc >> 14)) & (kBlockSlots - 1);
}
extern Block g_blocks[kBlockSlots];
// Each slot's plan, built on a loop's first planned turn.
extern PlanOp g_plans[kBlockSlots][kPlanMax];
// With a slot's plan, its turn's counters (see turn_counters); kept apart
// so that a block's run reads no more cache lines than it did.
extern uint32_t g_plan_counters[kBlockSlots];
// Blocks run whole since start-up.
extern uint64_t g_block_runs;

// Decodes the block at pc from its RAM words (ram points at pc's word).
void build_block(Block& b, uint32_t pc, const uint8_t* ram);
// Works out again the entry of every block closed by JALR into r31, which
// the call/return trace's arming decides (see Block::entry).
void refresh_call_entries();
// Lays out b's plan in plan (see PlanOp): the load delay stepped through
// from entry, where a load into register pend_reg (0: none) is pending, armed
// when pend_armed, its value in the plan's first slot. A block whose slot
// loads into a register leaves none (a loop's turns would end with that
// load pending); one without a closing branch ends at P_FALL with whatever
// its last load left in flight. Nor does a block whose
// run depends on more than its code: a linking branch or jump but JAL (a
// JAL's slot checking an address off the link too), an ADD, SUB or ADDI
// that may cancel a pending load only when it does not overflow, or too many
// steps. A JAL's plan links before its slot and ends at P_CALL_END. A block with the multiply/divide unit gets one, but only
// runs entered once take it. In a block with a GTE command or a move from the
// GTE every GTE instruction waits on the run's deferred clock, and a move
// from it lands as a load's value (COP2 usable: see block_run_timed); one in
// the slot into a register leaves no plan, as a load there does. A move
// after another, with no command between them, is marked gte_idle: the first
// one's wait brought the turn's clock up to the command's end, and a later
// step's clock is no earlier (md_at and the waits only grow in a turn).
bool build_plan(const Block& b, PlanOp* plan, uint32_t pend_reg = 0, bool pend_armed = false);
// The load-delay fields' pending load as a plan's entry names it
// (Block::plan_pend): its register and whether it is armed, 0 for none.
__attribute__((always_inline)) inline uint32_t plan_entry(const CPUState* cpu) {
    const uint32_t reg = cpu->load_delay_reg;
    return reg ? reg | uint32_t(cpu->load_delay_armed != 0) << 6 : 0;
}
// The registers that b's closed turn changes only by one ADDIU of its own
// value and that nothing else in it reads or writes: the rest of the turn
// runs the same whatever they hold.
uint32_t turn_counters(const Block& b);

// n words at a and b are equal: four at a time, the last four overlapping
// those already compared, and one by one only below four.
typedef uint32_t Words4 __attribute__((vector_size(16)));

// Copies the kTimingBytes timing bytes from src to dst in three 16-byte
// moves (the last two overlapping): a block's run makes this copy often, and
// a plain copy of 40 bytes compiled to a slow string move.
__attribute__((always_inline)) static inline void copy_timing(void* dst, const void* src) {
    static_assert(kTimingBytes == 40);
    Words4 a, b, c;
    std::memcpy(&a, src, 16);
    std::memcpy(&b, static_cast<const uint8_t*>(src) + 16, 16);
    std::memcpy(&c, static_cast<const uint8_t*>(src) + 24, 16);
    std::memcpy(dst, &a, 16);
    std::memcpy(static_cast<uint8_t*>(dst) + 16, &b, 16);
    std::memcpy(static_cast<uint8_t*>(dst) + 24, &c, 16);
}
__attribute__((always_inline)) static inline bool same_words(const void* a, const void* b, uint32_t n) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    if (n < 4) {
        uint32_t t = 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t u, v;
            std::memcpy(&u, x + 4 * k, 4);
            std::memcpy(&v, y + 4 * k, 4);
            t |= u ^ v;
        }
        return t == 0;
    }
    Words4 d = {0, 0, 0, 0};
    auto four = [&](uint32_t k) __attribute__((always_inline)) {
        Words4 u, v;
        std::memcpy(&u, x + 4 * k, 16);
        std::memcpy(&v, y + 4 * k, 16);
        d |= u ^ v;
    };
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) four(k);
    if (k < n) four(n - 4);
    uint64_t h[2];
    std::memcpy(h, &d, 16);
    return (h[0] | h[1]) == 0;
}

// same_words for the kTimingBytes timing bytes at a and b: three 16-byte
// compares (the last two overlapping), and-ed into one byte mask.
__attribute__((always_inline)) static inline bool same_timing(const void* a, const void* b) {
    static_assert(kTimingBytes == 40);
#if defined(__SSE2__)
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    auto eq = [&](uint32_t at) __attribute__((always_inline)) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at)));
    };
    return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(eq(0), eq(16)), eq(24))) == 0xFFFF;
#else
    return same_words(a, b, kTimingBytes / 4);
#endif
}

// The block's words still in RAM at ram. From four words on, four at a time
// from both ends, overlapping in the middle: no loop below 17 words, which
// most blocks are.
__attribute__((always_inline)) static inline bool block_words_hold(const Block& b, const uint8_t* ram) {
    const uint32_t n = b.n;
    if (n < 4) return same_words(ram, b.words, n ? n : 1);
#if defined(__SSE2__)
    // Lanes compared equal, and-ed: one byte mask tells at the end.
    auto four = [&](uint32_t k) __attribute__((always_inline)) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ram + 4 * k)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.words + k)));
    };
    __m128i e = _mm_and_si128(four(0), four(n - 4));
    if (n > 8) {
        e = _mm_and_si128(e, _mm_and_si128(four(4), four(n - 8)));
        for (uint32_t k = 8; k + 8 < n; k += 4) e = _mm_and_si128(e, four(k));
    }
    return _mm_movemask_epi8(e) == 0xFFFF;
#else
    auto four = [&](uint32_t k) __attribute__((always_inline)) {
        Words4 u, v;
        std::memcpy(&u, ram + 4 * k, 16);
        std::memcpy(&v, b.words + k, 16);
        return u ^ v;
    };
    Words4 d = four(0) | four(n - 4);
    if (n > 8) {
        d |= four(4) | four(n - 8);
        for (uint32_t k = 8; k + 8 < n; k += 4) d |= four(k);
    }
    uint64_t h[2];
    std::memcpy(h, &d, 16);
    return (h[0] | h[1]) == 0;
#endif
}

// What a turn of a plan may change in the CPU state: the registers (the PC
// word between them stays), HI and LO, and the load-delay fields.
constexpr uint32_t kTurnEndWords = 35 + 3;
static_assert(offsetof(CPUState, lo) - offsetof(CPUState, gpr) == 34 * 4, "gpr, pc, hi and lo lie together");
static inline void turn_end(const CPUState* cpu, uint32_t* w) {
    std::memcpy(w, cpu->gpr, 35 * 4);
    w[35] = cpu->load_delay_reg;
    w[36] = cpu->load_delay_value;
    w[37] = cpu->load_delay_armed;
}

// Bit r set where words a[r] and b[r] differ, for r below 32: eight 4-word
// compares packed into two byte masks (a poll's turn asks this often).
static inline uint32_t differing_words(const uint32_t* a, const uint32_t* b) {
#if defined(__SSE2__)
    // Spelled out: as a loop over an array the compares went through the stack.
    auto e = [&](int k) __attribute__((always_inline)) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * k)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * k)));
    };
    const __m128i lo = _mm_packs_epi16(_mm_packs_epi32(e(0), e(1)), _mm_packs_epi32(e(2), e(3)));
    const __m128i hi = _mm_packs_epi16(_mm_packs_epi32(e(4), e(5)), _mm_packs_epi32(e(6), e(7)));
    return ~(uint32_t(_mm_movemask_epi8(lo)) | uint32_t(_mm_movemask_epi8(hi)) << 16);
#else
    uint32_t m = 0;
    for (uint32_t r = 0; r < 32; ++r) m |= uint32_t(a[r] != b[r]) << r;
    return m;
#endif
}

}  // namespace interp_internal
