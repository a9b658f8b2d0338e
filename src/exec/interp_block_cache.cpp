// The block cache's decoding: a block's instructions from its RAM words,
// and the plan a loop's turn follows. Emulation thread only.
#include "exec/interpreter.h"
#include "exec/gte.h"
#include "exec/interp_internal.h"

#include "core/core_services.h"

namespace interp_internal {

Block g_blocks[kBlockSlots];
PlanOp g_plans[kBlockSlots][kPlanMax];
uint32_t g_plan_counters[kBlockSlots];
uint64_t g_block_runs = 0;

namespace {

// The commands the GTE knows, by their low six bits; any other halts the
// machine, which stepping reports.
constexpr uint64_t kGteCommands = (1ull << 0x01) | (1ull << 0x06) | (1ull << 0x0C) | (1ull << 0x10) | (1ull << 0x11) |
                                  (1ull << 0x12) | (1ull << 0x13) | (1ull << 0x14) | (1ull << 0x16) | (1ull << 0x1B) |
                                  (1ull << 0x1C) | (1ull << 0x1E) | (1ull << 0x20) | (1ull << 0x28) | (1ull << 0x29) |
                                  (1ull << 0x2A) | (1ull << 0x2D) | (1ull << 0x2E) | (1ull << 0x30) | (1ull << 0x3D) |
                                  (1ull << 0x3E) | (1ull << 0x3F);

BlockOp decode_block_op(uint32_t pc, uint32_t w) {
    BlockOp o{0, B_NONE, uint8_t((w >> 21) & 31), uint8_t((w >> 16) & 31), uint8_t((w >> 11) & 31)};
    const uint32_t op = w >> 26;
    const uint32_t simm_u = (uint32_t)simm(w);
    switch (op) {
    case 0:
        switch (w & 63) {
        case 0: o.kind = B_SLL; o.imm = (w >> 6) & 31; break;
        case 2: o.kind = B_SRL; o.imm = (w >> 6) & 31; break;
        case 3: o.kind = B_SRA; o.imm = (w >> 6) & 31; break;
        case 4: o.kind = B_SLLV; break;
        case 6: o.kind = B_SRLV; break;
        case 7: o.kind = B_SRAV; break;
        case 8: o.kind = B_JR; break;
        case 17: o.kind = B_MTHI; break;
        case 19: o.kind = B_MTLO; break;
        case 32: o.kind = B_ADD; break;
        case 33: o.kind = B_ADDU; break;
        case 34: o.kind = B_SUB; break;
        case 35: o.kind = B_SUBU; break;
        case 36: o.kind = B_AND; break;
        case 37: o.kind = B_OR; break;
        case 38: o.kind = B_XOR; break;
        case 39: o.kind = B_NOR; break;
        case 42: o.kind = B_SLT; break;
        case 43: o.kind = B_SLTU; break;
        case 16: o.kind = B_MFHI; break;
        case 18: o.kind = B_MFLO; break;
        case 24: o.kind = B_MULT; break;
        case 25: o.kind = B_MULTU; break;
        case 26: o.kind = B_DIV; break;
        case 27: o.kind = B_DIVU; break;
        case 9:
            o.kind = B_JALR;
            o.rt = o.rd;  // the link register
            break;
        case 12: case 13: break;
        default: o.kind = B_NOP; break;  // unknown functions do nothing
        }
        break;
    case 1:
        o.imm = pc + 4 + (simm_u << 2);
        switch (o.rt) {
        case 0: o.kind = B_BLTZ; break;
        case 1: o.kind = B_BGEZ; break;
        case 16: o.kind = B_BLTZAL; break;
        case 17: o.kind = B_BGEZAL; break;
        default: break;
        }
        break;
    case 2: case 3:
        o.kind = op == 2 ? B_J : B_JAL;
        o.imm = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFFu) << 2);
        if (op == 3) o.rt = 31;  // the link register
        break;
    case 4: case 5: case 6: case 7:
        o.kind = uint8_t(B_BEQ + (op - 4));
        o.imm = pc + 4 + (simm_u << 2);
        break;
    case 8: o.kind = B_ADDI; o.imm = simm_u; break;
    case 9: o.kind = B_ADDIU; o.imm = simm_u; break;
    case 10: o.kind = B_SLTI; o.imm = simm_u; break;
    case 11: o.kind = B_SLTIU; o.imm = simm_u; break;
    case 12: o.kind = B_ANDI; o.imm = w & 0xFFFFu; break;
    case 13: o.kind = B_ORI; o.imm = w & 0xFFFFu; break;
    case 14: o.kind = B_XORI; o.imm = w & 0xFFFFu; break;
    case 15: o.kind = B_LUI; o.imm = w << 16; break;
    case 18:  // the GTE; imm: the register moved, or the command
        if (o.rs == 4 || o.rs == 6) {
            o.kind = o.rs == 4 ? B_MTC2 : B_CTC2;
            o.imm = o.rd;
        } else if (o.rs == 0 || o.rs == 2) {
            o.kind = o.rs == 0 ? B_MFC2 : B_CFC2;
            o.imm = o.rd;
            o.rd = 0;
        } else if (o.rs >= 16 && ((kGteCommands >> (w & 63)) & 1u) && psx_gte_cmd_latency(w) <= kGteMax) {
            o.kind = B_COP2;
            o.imm = w & 0x1FFFFFFu;
            o.rt = uint8_t(psx_gte_cmd_latency(w));
            o.rs = o.rd = 0;
        }
        break;
    case 32: o.kind = B_LB; o.imm = simm_u; break;
    case 33: o.kind = B_LH; o.imm = simm_u; break;
    case 34: o.kind = B_LWL; o.imm = simm_u; break;
    case 35: o.kind = B_LW; o.imm = simm_u; break;
    case 36: o.kind = B_LBU; o.imm = simm_u; break;
    case 37: o.kind = B_LHU; o.imm = simm_u; break;
    case 38: o.kind = B_LWR; o.imm = simm_u; break;
    case 40: o.kind = B_SB; o.imm = simm_u; break;
    case 41: o.kind = B_SH; o.imm = simm_u; break;
    case 42: o.kind = B_SWL; o.imm = simm_u; break;
    case 43: o.kind = B_SW; o.imm = simm_u; break;
    case 46: o.kind = B_SWR; o.imm = simm_u; break;
    default: break;
    }
    // A plain instruction writing only register 0 changes nothing (a move
    // from HI or LO still waits for the unit, a GTE instruction for a command).
    const bool no_gpr = o.kind == B_MTHI || o.kind == B_MTLO || o.kind == B_MTC2 || o.kind == B_CTC2 ||
                        (is_muldiv(o.kind) && o.kind != B_MFHI && o.kind != B_MFLO);
    if (o.kind < B_PLAIN_END && !no_gpr && !is_muldiv(o.kind) && !is_gte(o.kind) &&
        (o.kind < B_ADDIU ? o.rd : o.rt) == 0)
        o.kind = B_NOP;
    // Plain instructions keep the register they write in rd (0: none).
    if (o.kind >= B_ADDIU && o.kind < B_PLAIN_END) o.rd = o.rt;
    else if (no_gpr || o.kind == B_NOP) o.rd = 0;
    // Closing branches keep their condition as a truth table in rd, indexed
    // by (rs == rt) | (rs < 0) << 1 | (rs == 0) << 2.
    static constexpr uint8_t kTruth[] = {0xAA, 0x55, 0xFC, 0x03, 0xCC, 0x33, 0xCC, 0x33, 0xFF, 0xFF, 0xFF, 0xFF};
    static_assert(sizeof kTruth == B_NONE - B_SEQ_END);
    if (o.kind >= B_SEQ_END && o.kind != B_NONE) o.rd = kTruth[o.kind - B_SEQ_END];
    return o;
}


// Block::entry of a block just built.
uint8_t entry_kind(const Block& b) {
    // A JALR's call asks the armed call/return trace (call_refused).
    if (b.n == 0 || (b.call == 2 && callret_armed())) return kEntryAny;
    const bool led = is_access(b.ops[0].kind);
    if (b.mem & (3u | kMemMulDiv | kMemGte)) return led ? kEntryMemLed : kEntryMem;
    return (b.mem & 4u) || led ? kEntryAny : kEntryPlain;
}

}  // namespace

void build_block(Block& b, uint32_t pc, const uint8_t* ram) {
    const uint32_t left = (0x1000u - (pc & 0xFFFu)) >> 2;  // words to the end of the page
    b.pc = pc;
    b.slot = block_slot(pc);
    b.next = b.next_alt = &b;
    b.poll_shape = 0;
    b.n = b.seq = b.term = b.mem = b.worst = 0;
    b.noted_gen = 0;
    b.icache_gen = 0;
    b.pre_model = kPreNone;
    for (Block::Memo& m : b.kept) m.pre_model = kPreNone;
    b.md_waits_add = b.md_misses = b.plan_pend = b.md_r0 = 0;
    std::memset(b.md_lat, 0, sizeof b.md_lat);
    b.plan_state = kPlanUnbuilt;
    b.call = 0;
    b.entry = kEntryAny;
    b.loads = 0;
    for (uint32_t k = 0; k < kBlockMax; ++k) b.tags[k] = pc + 4 * k;
    std::memcpy(&b.words[0], ram, 4);
    // The GTE's waits in a run add up to no more than what it is busy for:
    // each command's latency here, and what it had left at entry (which the
    // timed run adds).
    auto tally = [&](const BlockOp& o) {
        b.worst += o.kind == B_COP2 ? 1u + o.rt : is_gte(o.kind) ? 1u : worst_cycles(o.kind);
        if (o.kind >= B_PLAIN_END) b.mem |= 1u;
        if (is_load(o.kind)) b.loads = 1;
        if (o.kind == B_LB || o.kind == B_LBU) b.mem |= 2u;
        if (o.kind == B_MTC2 || o.kind == B_CTC2) b.mem |= 4u;
        if (o.kind >= B_SB && o.kind <= B_SWR) b.mem |= 8u;
        if (is_unaligned(o.kind)) b.mem |= kMemUnaligned;
        if (is_muldiv(o.kind)) b.mem |= kMemMulDiv;
        if (o.kind >= B_COP2 && o.kind <= B_CFC2) b.mem |= kMemGte;
    };
    uint32_t k = 0;
    while (k < kBlockMax && k < left) {
        uint32_t w;
        std::memcpy(&w, ram + 4 * k, 4);
        const BlockOp o = decode_block_op(pc + 4 * k, w);
        if (o.kind < B_SEQ_END) {
            // The page's last word may end the block: its successor's page
            // is checked by the caller, as after a step.
            b.words[k] = w;
            b.masks[k] = source_mask(w);
            tally(o);
            b.ops[k++] = o;
            continue;
        }
        if (o.kind != B_NONE && k + 2 <= kBlockMax && k + 2 <= left) {
            uint32_t sw;
            std::memcpy(&sw, ram + 4 * (k + 1), 4);
            const BlockOp so = decode_block_op(pc + 4 * (k + 1), sw);
            if (so.kind < B_SEQ_END) {
                tally(so);
                b.worst += worst_cycles(o.kind);  // the branch's own cycle
                b.words[k] = w;
                b.ops[k] = o;
                b.masks[k] = source_mask(w);
                b.words[k + 1] = sw;
                b.ops[k + 1] = so;
                b.masks[k + 1] = source_mask(sw);
                b.seq = k;
                b.term = 1;
                b.n = k + 2;
                b.call = o.kind == B_JAL ? 1 : o.kind == B_JALR && o.rt == 31 ? 2 : 0;
                b.note_bits = exec_run_mask(pc >> 2, b.n);
                b.entry = entry_kind(b);
                return;
            }
        }
        break;
    }
    b.seq = b.n = k;
    b.note_bits = k ? exec_run_mask(pc >> 2, k) : 0;
    b.entry = entry_kind(b);
}
void refresh_call_entries() {
    for (Block& b : g_blocks)
        if (b.call == 2) b.entry = entry_kind(b);
}

uint32_t turn_counters(const Block& b) {
    if (!b.term) return 0;
    uint32_t adds = 0, twice = 0, touched = 1u;  // register 0 is never one
    for (uint32_t k = 0; k < b.seq + 2; ++k) {
        const BlockOp& o = b.ops[k];
        if (o.kind == B_ADDIU && o.rd == o.rs) {
            twice |= adds & (1u << o.rd);
            adds |= 1u << o.rd;
            continue;
        }
        // Every register field counts, a source or not, to be safe; a
        // closing branch keeps its truth table in rd.
        touched |= 1u << o.rs | 1u << o.rt;
        if (k != b.seq) touched |= 1u << o.rd;
    }
    // The stack pointer decides whether a turn repeats.
    return adds & ~twice & ~touched & ~(1u << 29);
}

namespace {

// The step of a plain instruction or one of the multiply/divide unit's, of
// kind k: its own where it has one.
uint8_t plain_step(uint8_t k) {
    switch (k) {
    case B_SLL: return P_SLL;
    case B_SRL: return P_SRL;
    case B_SRA: return P_SRA;
    case B_SLLV: return P_SLLV;
    case B_SRLV: return P_SRLV;
    case B_SRAV: return P_SRAV;
    case B_ADDU: case B_ADD: return P_ADDU;  // an ADD wraps in a block run too
    case B_SUBU: case B_SUB: return P_SUBU;
    case B_AND: return P_AND;
    case B_OR: return P_OR;
    case B_XOR: return P_XOR;
    case B_NOR: return P_NOR;
    case B_SLT: return P_SLT;
    case B_SLTU: return P_SLTU;
    case B_ADDIU: case B_ADDI: return P_ADDIU;
    case B_SLTI: return P_SLTI;
    case B_SLTIU: return P_SLTIU;
    case B_ANDI: return P_ANDI;
    case B_ORI: return P_ORI;
    case B_XORI: return P_XORI;
    case B_LUI: return P_LUI;
    case B_MULT: return P_MULT;
    case B_MULTU: return P_MULTU;
    case B_DIV: return P_DIV;
    case B_DIVU: return P_DIVU;
    case B_MFHI: return P_MFHI;
    case B_MFLO: return P_MFLO;
    default: return P_PLAIN;
    }
}

// The step of a load of kind k, not an unaligned half: every such kind has
// its own. Then that of a closing branch: its own where it links nothing.
static_assert(B_LBU == B_LB + 1 && B_LH == B_LB + 2 && B_LHU == B_LB + 3 && B_LW == B_LB + 4 && B_LWL == B_LB + 5,
              "the loads that are not unaligned halves are LB .. LW");
uint8_t load_step(uint8_t k) {
    switch (k) {
    case B_LB: return P_LB;
    case B_LBU: return P_LBU;
    case B_LH: return P_LH;
    case B_LHU: return P_LHU;
    default: return P_LOAD_WORD;
    }
}
// A load step's form that lands its value at once too.
uint8_t land_step(uint8_t op) {
    switch (op) {
    case P_LB: return P_LB_LAND;
    case P_LBU: return P_LBU_LAND;
    case P_LH: return P_LH_LAND;
    case P_LHU: return P_LHU_LAND;
    default: return P_LOAD_WORD_LAND;
    }
}
uint8_t branch_step(uint8_t k) {
    switch (k) {
    case B_BEQ: return P_BEQ;
    case B_BNE: return P_BNE;
    case B_BLEZ: return P_BLEZ;
    case B_BGTZ: return P_BGTZ;
    case B_BLTZ: return P_BLTZ;
    case B_BGEZ: return P_BGEZ;
    case B_J: case B_JAL: return P_J;
    case B_JR: return P_JR;
    default: return P_BRANCH;
    }
}

// The form of a move to the GTE o.
uint8_t gte_move_form(const BlockOp& o) {
    if (o.kind != B_MTC2) return PM_CALL;
    if (gte_data_is_own_word(o.imm)) return PM_OWN_WORD;
    return gte_data_is_sxy(o.imm) ? PM_SXY : PM_CALL;
}

}  // namespace

bool build_plan(const Block& b, PlanOp* plan, uint32_t pend_reg, bool pend_armed) {
    const uint32_t seq = b.seq;
    const BlockOp& br = b.ops[seq];
    const BlockOp& so = b.ops[seq + 1];
    // A move from the GTE into a register is a load here.
    auto gte_load = [](const BlockOp& o) { return (o.kind == B_MFC2 || o.kind == B_CFC2) && o.rt; };
    // A JAL's slot that checks an address before the jump must not read the
    // link, which the jump writes first.
    const bool call = b.term && br.kind == B_JAL;
    if (b.term && (br.kind == B_BLTZAL || br.kind == B_BGEZAL || br.kind == B_JALR || (is_load(so.kind) && so.rt) ||
                   gte_load(so) || (call && so.kind >= B_PLAIN_END && (so.rs == 31 || so.rt == 31))))
        return false;
    // With a command in the block each GTE instruction may wait for one.
    const bool gte = b.mem & kMemGte;
    uint32_t n = 0;
    bool fits = true;
    // A load pending at entry holds the first slot, as if made just before.
    uint8_t pend = uint8_t(pend_reg), armed = pend_reg && pend_armed, pend_tmp = 0, last = pend_reg ? 0 : 2;
    auto emit = [&](uint8_t op, const BlockOp& o, uint32_t k) -> PlanOp& {
        PlanOp& p = plan[n < kPlanMax ? n : kPlanMax - 1];
        fits = fits && n < kPlanMax;
        ++n;
        p = PlanOp{o, op, uint8_t(k), 0, 32, 0, pend, armed, last};
        return p;
    };
    // The operand rule of an instruction reading registers once its own
    // ageing has landed an armed load (any: the slot, after the branch's too).
    // Only a step naming the register reads it: the rest read r[] as it stands.
    auto in_flight = [&](PlanOp& p, bool any) {
        if (pend && (armed || any) && (p.o.rs == pend || p.o.rt == pend)) {
            p.use_reg = pend;
            p.use_tmp = pend_tmp;
        }
    };
    // The load in flight whose landing may be its own (P_LOAD_WORD_LAND;
    // its plan index, or kPlanMax: none), and the instruction after it. Not
    // the plan's first step, which a loop's lead read may take instead.
    uint32_t early = kPlanMax, early_k = 0;
    auto land = [&](uint32_t k) {
        const uint8_t land_reg = pend;
        pend = armed = 0;
        if (early < kPlanMax) {
            plan[early].op = land_step(plan[early].op);
            early = kPlanMax;
            return;
        }
        PlanOp& p = emit(P_LAND, BlockOp{0, B_NOP, 0, 0, land_reg}, k);
        p.tmp = pend_tmp;
    };
    auto age = [&](uint32_t k) {
        if (!pend) return;
        if (armed) land(k);
        else armed = 1;
    };
    auto overflow_cancel = [&](const BlockOp& o) {
        return (o.kind == B_ADD || o.kind == B_SUB || o.kind == B_ADDI) && pend && !armed && o.rd == pend;
    };
    // Whether a move since the last GTE step that may start a command left
    // the GTE idle (PlanOp::gte_idle).
    bool gte_idle = false;
    // Whether a move from the unit since its last operation left it idle: a
    // move waits for a running operation only, which the first move waited
    // for (PlanOp::unit_idle).
    bool unit_idle = false;
    auto plain = [&](const BlockOp& o, uint32_t k) {
        age(k);
        if (pend && o.rd == pend) pend = armed = 0;  // the instruction's own write wins
        const bool waits = gte && is_gte(o.kind);
        if (o.kind == B_NOP) return;
        const bool move = waits && o.kind <= B_CTC2;
        PlanOp& p = emit(move ? P_GTE_MOVE : waits ? P_GTE : plain_step(o.kind), o, k);
        p.tmp = waits ? gte_move_form(o) : 0;
        if (move) p.gte_idle = gte_idle;
        if (waits) gte_idle = move;
        const bool unit_move = o.kind == B_MFHI || o.kind == B_MFLO;
        if (unit_move) p.unit_idle = unit_idle;
        if (is_muldiv(o.kind)) unit_idle = unit_move;
    };
    // A load's value, in slot, in flight into rt once its instruction aged
    // the load delay: one into another register lands now.
    auto issue = [&](uint32_t rt, uint8_t slot, uint32_t k) {
        age(k);
        if (!rt) return;
        if (pend && pend != rt) land(k);
        early = kPlanMax;
        pend = uint8_t(rt);
        armed = 0;
        pend_tmp = last = slot;
    };
    auto free_slot = [&] { return uint8_t(last < 2 ? 1 - last : 0); };
    auto load_check = [&](const BlockOp& o, uint32_t k, bool slot) {
        PlanOp& p = emit(is_unaligned(o.kind) ? P_LOAD_MERGE : load_step(o.kind), o, k);
        in_flight(p, slot);
        // The base's source decided here: the usual load reads r[] unchecked.
        if (p.op != P_LOAD_MERGE && p.use_reg == o.rs) p.op = P_LOAD_IN;
        p.tmp = free_slot();
        return p.tmp;
    };
    for (uint32_t k = 0; k < seq; ++k) {
        const BlockOp& o = b.ops[k];
        // A word load's landing stays its own only past a plain instruction
        // in its delay (no check, no GTE step) that leaves its register
        // alone, at a plain one, which lands it before any step of its own.
        if (early < kPlanMax &&
            (o.kind >= B_PLAIN_END || is_gte(o.kind) ||
             (k == early_k && (o.rs == pend || o.rt == pend || o.rd == pend))))
            early = kPlanMax;
        if (gte_load(o)) {
            const uint8_t slot = free_slot();
            PlanOp& p = emit(P_GTE_READ, o, k);
            p.tmp = slot;
            p.gte_idle = gte_idle;
            gte_idle = gte;
            issue(o.rt, slot, k);
        } else if (o.kind < B_PLAIN_END) {
            if (overflow_cancel(o)) return false;
            plain(o, k);
        } else if (is_load(o.kind)) {
            const uint8_t slot = load_check(o, k, false);
            const uint32_t at = n - 1;
            issue(o.rt, slot, k);
            if (o.kind >= B_LB && o.kind <= B_LW && o.rt && at > 0 && at < kPlanMax && plan[at].op != P_LOAD_IN) {
                early = at;
                early_k = k + 1;
            }
        } else {
            if (is_unaligned(o.kind)) {
                in_flight(emit(P_STORE_MERGE, o, k), false);
                emit(P_STORE_WRITE, o, k);
            } else if (pend && armed && (o.rs == pend || o.rt == pend) && o.kind != B_SW) {
                // A byte or half store reading a value in flight is the pair:
                // the fused kinds read r[] alone.
                in_flight(emit(P_STORE_CHECK, o, k), false);
                emit(P_STORE_WRITE, o, k);
            } else {
                const bool reads = pend && armed && (o.rs == pend || o.rt == pend);
                in_flight(emit(reads ? P_SW_IN : o.kind == B_SB ? P_SB : o.kind == B_SH ? P_SH : P_SW, o, k), false);
            }
            age(k);
        }
    }
    // Past the loop a landing is a step of its own: the branch's checks
    // come before it.
    early = kPlanMax;
    // A block that runs on into the next word ends with the load it left
    // in flight.
    if (!b.term) {
        emit(P_FALL, BlockOp{0, B_NOP, 0, 0, 0}, seq);
        return fits;
    }
    // Every check stops before the branch, so they come first.
    if (br.kind == B_JR) in_flight(emit(P_JR_CHECK, br, seq), false);
    if (is_load(so.kind)) load_check(so, seq, true);  // into r0: timing only
    else if (so.kind >= B_PLAIN_END) in_flight(emit(is_unaligned(so.kind) ? P_STORE_MERGE : P_STORE_CHECK, so, seq), true);
    age(seq);
    emit(branch_step(br.kind), br, seq);
    if (call) {
        // The link, over a load of it still in flight, before the slot.
        if (pend == 31) pend = armed = 0;
        emit(P_LUI, BlockOp{b.pc + 4 * seq + 8, B_LUI, 0, 31, 31}, seq);
    }
    if (so.kind < B_PLAIN_END) {
        if (overflow_cancel(so)) return false;
        plain(so, seq + 1);
    } else {
        age(seq + 1);
        if (so.kind >= B_SB) emit(P_STORE_WRITE, so, seq + 1);
    }
    emit(call ? P_CALL_END : P_END, BlockOp{0, B_NOP, 0, 0, 0}, seq);
    return fits;
}

}  // namespace interp_internal
