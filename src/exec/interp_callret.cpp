// The call/return trace: a ring of the calls the interpreter's JALR makes
// from inside an armed window of caller PCs, each entry with the registers
// before and after the call. Emulation thread only.
#include "exec/interpreter.h"
#include "exec/interp_internal.h"


namespace {

constexpr int kRingSize = 64;
CallRetEntry s_ring[kRingSize];
uint64_t s_ring_seq = 0;
uint32_t s_window_lo = 0, s_window_hi = 0;

}  // namespace

void callret_set_window(uint32_t low, uint32_t high) {
    s_window_lo = low;
    s_window_hi = high;
    s_ring_seq = 0;
    // A JALR's block asks the armed trace at each entry, and only then.
    interp_internal::refresh_call_entries();
}

void callret_window(uint32_t* low, uint32_t* high) {
    if (low) *low = s_window_lo;
    if (high) *high = s_window_hi;
}

int callret_armed() { return s_window_hi > s_window_lo; }

int callret_begin(CPUState* cpu, uint32_t pc, uint32_t target) {
    if (!callret_armed() || pc < s_window_lo || pc >= s_window_hi) return -1;
    const int slot = (int)(s_ring_seq++ % kRingSize);
    CallRetEntry& e = s_ring[slot];
    e = CallRetEntry{};
    e.cycle = psx_get_cycle_count();
    e.frame = (uint32_t)s_frame_count;
    e.caller_pc = pc;
    e.target = target;
    e.sp = cpu->gpr[29];
    e.ra = cpu->gpr[31];
    e.s0 = cpu->gpr[16];
    e.s3 = cpu->gpr[19];
    e.d_static_hits = (uint32_t)g_dispatch_static_hits;
    return slot;
}

void callret_end(int slot, CPUState* cpu, uint32_t code) {
    if (slot < 0 || slot >= kRingSize) return;
    CallRetEntry& e = s_ring[slot];
    e.code = code;
    e.pc_after = cpu->pc;
    e.ra_after = cpu->gpr[31];
    e.sp_after = cpu->gpr[29];
    e.s0_after = cpu->gpr[16];
    e.s3_after = cpu->gpr[19];
    e.v0 = cpu->gpr[2];
    e.call_bail = (uint32_t)g_psx_call_bail;
    e.d_static_hits = (uint32_t)g_dispatch_static_hits - e.d_static_hits;
    e.func_addr = g_debug_current_func_addr;
}

const CallRetEntry* callret_ring(uint64_t* sequence_out) {
    if (sequence_out) *sequence_out = s_ring_seq;
    return s_ring;
}
