// Host side of the interpreting BIOS module (see exec/bios_interp.h).
#include "exec/bios_interp.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/checksum.h"
#include "core/core_services.h"
#include "core/exceptions.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/psx_cpu_services.h"
#include "exec/interpreter.h"
#include "base/text_copy.h"

namespace {

PsxBiosImageInfo s_image = {};
char s_sha256[65] = "";
const char kInterpId[] = "interpreter";

// No loop: not a PC (they are word aligned).
constexpr uint32_t kNoBusyLoop = 1;

// The tools' watch (see psx_interp_set_watch) and what the module's loop
// tests of it at each block entry, worked out again at each change.
struct Watch {
    PsxInterpWatchFn fn = nullptr;
    uint32_t pc = 0;
    int blocks = 1;
    // The watched PC with a watch set, else 1 (no PC: the entry's one test
    // then fails too).
    uint32_t at = 1;
    // The watched PC with a watch set, else 0: where no block run goes past.
    uint32_t stop_pc = 0;
    // A watch is set and sees the block entries.
    int blocks_on = 0;
};
Watch s_watch;

void watch_changed() {
    s_watch.at = s_watch.fn ? s_watch.pc : 1u;
    s_watch.stop_pc = s_watch.fn ? s_watch.pc : 0u;
    s_watch.blocks_on = s_watch.fn && s_watch.blocks;
}

// The PC of the last block entry the module asked for, and a loop entered
// there at each turn whose turns are no longer shown to the idle detector
// (found busy, or the detector off).
uint32_t s_last_entry = 0;
uint32_t s_busy_entry = kNoBusyLoop;
// The check notes counted when the module last entered a block.
uint64_t s_last_notes = 0;

// A stepped loop's turn shown to the idle detector; true after a skip, when
// the full check must follow.
__attribute__((noinline)) bool stepped_turn(CPUState* cpu, uint32_t pc) {
    // A loop found busy lately (a device loop's usual answer) makes no call.
    if (g_idle_skip_enabled == 0 || psx_idle_loop_passed_over(pc)) {
        s_busy_entry = pc;
        return false;
    }
    const int verdict = psx_idle_loop_turn(cpu, pc);
    if (verdict == PSX_IDLE_TURN_BUSY) s_busy_entry = pc;
    return verdict == PSX_IDLE_TURN_SKIPPED;
}

std::string s_module_override;
int s_catchall_enabled = 1;
const PsxBiosBackend* s_catchall = nullptr;

bool regular_file(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct DeepStackCall {
    void (*fn)(void*);
    void* arg;
};

void* deep_stack_entry(void* p) {
    auto* call = static_cast<DeepStackCall*>(p);
    call->fn(call->arg);
    return nullptr;
}

// Instruction fetch: RAM, the BIOS ROM, else the bus.
inline uint32_t fetch_code(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    uint32_t v;
    if (__builtin_expect(p < 0x800000u, 1)) {
        std::memcpy(&v, g_psx_ram + ((p & g_psx_ram_mask) & ~3u), 4);
        return v;
    }
    if (p - 0x1FC00000u < PSX_BIOS_SIZE) {
        std::memcpy(&v, memory_get_bios_ptr() + ((p - 0x1FC00000u) & ~3u), 4);
        return v;
    }
    return psx_read_word(pc);
}

inline bool is_break(uint32_t word) { return (word & 0xFC00003Fu) == 0x0000000Du; }

[[noreturn]] __attribute__((noinline)) void halt_unsupported() {
    const InterpUnsupported& u = interp_unsupported();
    char msg[160];
    std::snprintf(msg, sizeof msg, "interpreting BIOS module: %s 0x%08X at 0x%08X", u.reason, u.word, u.pc);
    interp_clear_unsupported();
    psx_fatal_halt(msg);
}

// Ordinary code lies between the kernel vectors and the native window: one
// range test passes it.
inline bool ordinary_range(uint32_t phys) { return phys - 0x100u < 0x0F000000u - 0x100u; }

// The kernel calls A0, B0 and C0 (in one range test) and the window of
// native guest functions.
inline bool kernel_call_or_window(uint32_t phys) {
    return (phys - 0xA0u <= 0x20u && (phys & 0xFu) == 0) || (phys >> 24) == 0x0Fu;
}

// Where the module's loop must see control itself: its return, the kernel
// calls and shell entry the high-level hook answers, and the window of
// native guest functions. 0 where it need not; the run's result otherwise,
// which tells the return (psx_interp_returns), so that the module does not
// test for it again.
inline int module_stop(const CPUState* cpu, uint32_t pc, const PsxInterpReturn* ret) {
    constexpr int kReturned = PSX_INTERP_JUMP | PSX_INTERP_RETURNED;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // psx_interp_returns, with its jump to 0 left to the range test below.
    if (pc == ret->return_pc && cpu->gpr[29] >= ret->entry_sp) return kReturned;
    if (phys == s_image.shell_entry_phys) return PSX_INTERP_JUMP;
    if (__builtin_expect(ordinary_range(phys), 1)) return 0;
    if (pc == 0) return kReturned;
    return kernel_call_or_window(phys) ? PSX_INTERP_JUMP : 0;
}

// Ordinary code, between the kernel vectors and the native window and not
// the shell entry: no console call, and nothing the module answers itself.
inline bool ordinary_code(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return ordinary_range(phys) && phys != s_image.shell_entry_phys;
}

// Where the module may answer a call itself (see psx_bios_interp_enter_run):
// the kernel calls and shell entry the high-level hook answers, and the
// window of native guest functions.
inline bool module_answers_at(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (__builtin_expect(ordinary_code(pc), 1)) return false;
    return phys == s_image.shell_entry_phys || kernel_call_or_window(phys);
}

// The BIOS console calls, seen at a block entry at pc.
// Whether pc is one of the two kernel vectors a console call goes through
// (A0 or B0).
inline bool console_vector(uint32_t pc) { return ((pc & 0x1FFFFFFFu) | 0x10u) == 0xB0u; }

void console_call(const CPUState* cpu, uint32_t pc) {
    // A0's putchar is 3C, B0's 3D.
    if (console_vector(pc) && cpu->gpr[9] == ((pc & 0x10u) ? 0x3Du : 0x3Cu))
        psx_guest_tty_putchar(int(cpu->gpr[4] & 0xFFu));
}

// The module's step after a block run whose branch ran: its entry of the
// block the branch reached (cpu->pc) when its interrupt check has nothing to
// do, and whether that block is the one just run, entered again with
// nothing acting in between. Also the rerun's gate between a loop's turns:
// nonzero when the module's loop must take over.
// No modes epoch is this (see g_psx_modes_epoch).
constexpr uint32_t kModesUnchecked = 0xFFFFFFFFu;

struct BlockEntry {
    PsxInterpReturn ret;  // a copy: the stop test reads it at each entry
    uint32_t pc;  // the entry of the block just run
    PsxInterpWatchFn watch;  // the watch and its s_watch.at, as the entry found them
    uint32_t watch_at;
    int entered;  // the gate's step: non-zero, the module's return value (the run goes no further)
    bool again;
    uint32_t again_sp;  // the stack pointer when `again` was set
    // A loop whose turns this run no longer shows the idle detector (found
    // busy, or the detector off); kNoBusyLoop at first.
    uint32_t busy_pc;
    // The modes epoch a block run that the loop made last checked the modes
    // at, followed by nothing but quiet checks, watches that did not act and
    // calls that came back with interp_block_modes_off_epoch_pass: while it
    // stands the next run needs no check of them (see
    // interp_block_run_next); kModesUnchecked when something else ran.
    uint32_t modes_at;
};

// The modes epoch of the loop that makes a call, for the callee's loop to
// take over (kModesUnchecked outside a call): it holds by the same rule
// there once the checks the epoch does not stand for still pass.
uint32_t s_call_modes = kModesUnchecked;

// A loop's turn as the idle detector sees it (see psx_idle_block_loop_turn): 1
// when the detector wants the next turn too, 2 after a skip, which ends the
// run so that the module's full interrupt check comes before the next turn.
__attribute__((noinline)) int idle_turn(CPUState* cpu, BlockEntry& e, uint32_t pc) {
    // e.again still tells whether the last step was this loop's turn too.
    switch (psx_idle_block_loop_turn(cpu, pc, !e.again)) {
    case PSX_IDLE_TURN_WATCH:
        return 1;
    case PSX_IDLE_TURN_SKIPPED:
        e.again = false;
        return 2;
    default:
        e.busy_pc = pc;
        return 0;
    }
}

// Inlined into the module's loop, which makes this step after most block
// runs; the rerun's gate calls it through enter_next_block. The module's
// return value goes to entered (e.entered for the gate): the loop's own step
// keeps it out of memory.
__attribute__((always_inline)) inline int enter_step(CPUState* cpu, BlockEntry& e, uint32_t* repeat, int& entered) {
    uint32_t pc = cpu->pc;
    // The block the last call let run again, entered once more with the same
    // stack pointer (a loop's next turn): it is no module stop now either.
    const bool no_stop = e.again && pc == e.pc && cpu->gpr[29] == e.again_sp;
    // e.again and entered are written once on each way out, so that the
    // caller's loop reads them back from registers.
    const int stopped = no_stop ? 0 : module_stop(cpu, pc, &e.ret);
    if (stopped || !psx_check_interrupts_quiet(cpu)) {
        e.again = false;
        entered = stopped ? stopped : PSX_INTERP_JUMP;
        return 1;
    }
    bool watched = false;
    // A block watch is for tools: the usual entry goes straight past it.
    if (__builtin_expect(s_watch.blocks_on, 0) && s_watch.fn(cpu, pc, PSX_INTERP_WATCH_BLOCK)) {
        watched = true;
        g_interp_gte_canonical = false;  // the tool may have written the file
        e.modes_at = kModesUnchecked;
        pc = cpu->pc;
        // The console calls are at module stops only.
        if (module_stop(cpu, pc, &e.ret)) {
            console_call(cpu, pc);
            e.again = false;
            entered = PSX_INTERP_JUMP | PSX_INTERP_ENTERED;
            return 1;
        }
    }
    // pc is cpu->pc here: nothing since its last read writes it.
    // With no watch its PC is no part of the run: at tells the change that matters.
    const bool again = pc == e.pc && !watched && e.watch == s_watch.fn && e.watch_at == s_watch.at;
    // Read only while e.again is set.
    if (again) e.again_sp = cpu->gpr[29];
    entered = 0;
    // The quiet check leaves idle loops to the detector here, at their turns.
    bool idle_watch = false;
    // Whether the detector saw this turn: then more than the quiet check ran.
    bool noted = false;
    // With the detector off, or the loop found busy, the run shows this
    // loop's turns no more: later turns cost the one test, as they would
    // with the detector off.
    if (again && e.busy_pc != pc) {
        // A device loop's visit, the usual one with the detector on, first:
        // it is passed over with nothing spent (and with the detector off,
        // passing over is all a visit does).
        if (psx_idle_device_loop_passed(pc) || g_idle_skip_enabled == 0 || psx_idle_loop_passed_over(pc)) {
            e.busy_pc = pc;
        } else {
            // A skip clears e.again; otherwise again stands.
            const int turn = idle_turn(cpu, e, pc);
            if (turn == 2) {
                entered = PSX_INTERP_JUMP;
                return 1;
            }
            idle_watch = turn == 1;
            noted = true;
        }
    }
    e.again = again;
    // The next turn's own check at the loop's top: the watched PC.
    const int stop = !again || (e.watch && pc == e.watch_at);
    // Later turns of the same loop find what this one found, unless a block
    // watch must see each of them.
    // Otherwise nothing but pure tests came after the quiet check, and no
    // block watch ran (that would mean no repeats or no again).
    if (repeat)
        *repeat = stop || idle_watch || s_watch.blocks_on ? 0
                  : noted || g_psx_check_modes          ? psx_interrupts_quiet_repeatable(cpu)
                                                        : psx_interrupts_quiet_repeatable_past_pass();
    return stop;
}

int enter_next_block(CPUState* cpu, void* ctx, uint32_t* repeat) {
    BlockEntry& e = *static_cast<BlockEntry*>(ctx);
    return enter_step(cpu, e, repeat, e.entered);
}

// A busy poll's two blocks (see interp_poll_turns): C's entry, A's and the
// turns run in a row.
struct PollPair {
    uint32_t c, a, turns;
};

// After a run of C entered from a branch and the check at A's entry (cpu->pc).
__attribute__((noinline, cold)) void poll_turn(CPUState* cpu, const BlockEntry& e, PollPair& p) {
    p.turns = p.c == e.pc && p.a == cpu->pc ? p.turns + 1 : 1;
    p.c = e.pc;
    p.a = cpu->pc;
    // No watch may see the two entries, and neither may be a stop. (A first
    // turn counts nothing: the tests are left out.)
    const bool seen = e.watch && (s_watch.blocks || e.watch_at == p.c || e.watch_at == p.a);
    const bool may_count =
        p.turns >= 2 && !seen && !module_stop(cpu, p.c, &e.ret) && !module_stop(cpu, p.a, &e.ret);
    interp_poll_turns(cpu, p.c, p.a, p.turns, may_count);
}

// The block entry's end: the tools' block watch and the console calls.
__attribute__((noinline)) uint32_t entry_watch_and_console(CPUState* cpu, uint32_t pc) {
    if (s_watch.blocks_on && s_watch.fn(cpu, pc, PSX_INTERP_WATCH_BLOCK)) pc = cpu->pc;
    console_call(cpu, pc);
    return pc;
}

// The block entry past a quiet check that failed (quiet false) or at a
// stepped loop's turn: the idle detector's turn, the full check, and the
// delivery it made. Apart, so that the usual entry saves no registers.
__attribute__((noinline)) uint32_t entry_after_check(CPUState* cpu, uint32_t pc, bool quiet) {
    // The quiet check before delivers nothing: the count is as at the entry.
    const uint64_t delivered = g_irq_deliver_count;
    if (!quiet || stepped_turn(cpu, pc)) psx_check_interrupts_at(cpu, pc);
    s_last_notes = g_idle_check_notes;
    if (g_irq_deliver_count != delivered && cpu->pc) pc = cpu->pc;
    return entry_watch_and_console(cpu, pc);
}

}  // namespace

extern "C" {

void psx_interp_set_watch(PsxInterpWatchFn fn) {
    s_watch.fn = fn;
    watch_changed();
}
void psx_interp_set_watch_pc(uint32_t pc) {
    s_watch.pc = pc;
    watch_changed();
}
void psx_interp_set_watch_blocks(int on) {
    s_watch.blocks = on;
    watch_changed();
}

// What the module reaches by name; referencing it here keeps each symbol
// linked into (and exported by) every program that can pick the module.
extern const void* const psx_bios_interp_exports[];
const void* const psx_bios_interp_exports[] = {
    reinterpret_cast<const void*>(&psx_bios_interp_image),
    reinterpret_cast<const void*>(&psx_bios_interp_run),
    reinterpret_cast<const void*>(&psx_bios_interp_enter_block),
    reinterpret_cast<const void*>(&psx_bios_interp_enter_run),
    reinterpret_cast<const void*>(&psx_bios_interp_rom),
    reinterpret_cast<const void*>(&psx_bios_interp_halt),
};

const PsxBiosImageInfo* psx_bios_interp_image(void) { return &s_image; }

}  // extern "C"

namespace {

// An entry where the module may answer a call itself: nothing runs.
inline int look_first(uint32_t pc, uint32_t* next_out) {
    *next_out = pc;
    return PSX_INTERP_LOOK;
}

// The block entry's ways past its quiet check (quiet: whether it passed) at
// pc: the full check's, the watch's and console calls', and the usual one,
// which does nothing more.
// Look: with a way of its own where the module may answer a call itself.
enum class EntryWay { usual, check, watch, look };
template <bool Look>
__attribute__((always_inline)) inline EntryWay entry_way(uint32_t pc, bool quiet) {
    // The quiet check leaves the idle detector out: only a loop whose turns
    // enter here at one PC (one stepped through) is shown to it, a turn at
    // a time until it is judged, as the block loops' turns are. A function
    // called from a loop enters here at each of its turns too, but the check
    // at the call's return notes that loop itself: noting both would make
    // each note restart the other's candidate, every turn, for ever.
    const bool turn = pc == s_last_entry && g_idle_check_notes == s_last_notes;
    if (!turn) s_busy_entry = kNoBusyLoop;
    s_last_entry = pc;
    if (!quiet || (turn && pc != s_busy_entry)) return EntryWay::check;
    // A quiet pass delivers nothing.
    s_last_notes = g_idle_check_notes;
    if (s_watch.blocks_on) return EntryWay::watch;
    if (__builtin_expect(ordinary_code(pc), 1)) return EntryWay::usual;
    if (console_vector(pc)) return EntryWay::watch;
    return Look && module_answers_at(pc) ? EntryWay::look : EntryWay::usual;
}

// The entry's end on its way: where execution goes on.
__attribute__((always_inline)) inline uint32_t entry_end(CPUState* cpu, uint32_t pc, bool quiet, EntryWay way) {
    if (way == EntryWay::check) return entry_after_check(cpu, pc, quiet);
    if (way == EntryWay::watch) return entry_watch_and_console(cpu, pc);
    return pc;
}

// The block entry past its quiet check, at cpu->pc.
__attribute__((always_inline)) inline uint32_t enter_past_quiet(CPUState* cpu, bool quiet) {
    const uint32_t pc = cpu->pc;
    return entry_end(cpu, pc, quiet, entry_way<false>(pc, quiet));
}

// The entry while a check mode is on, whose quiet check makes a call: apart,
// so that the usual entry sets up no frame.
__attribute__((noinline)) uint32_t enter_with_modes(CPUState* cpu) {
    return enter_past_quiet(cpu, psx_check_interrupts_quiet(cpu));
}

// The run from where an entry went on (see psx_bios_interp_enter_run).
__attribute__((always_inline)) inline int run_entered(CPUState* cpu, uint32_t pc, uint32_t* next_out,
                                                      const PsxInterpReturn* ret) {
    if (__builtin_expect(!module_answers_at(pc), 1)) return psx_bios_interp_run(cpu, pc, next_out, ret);
    return look_first(pc, next_out);
}

// The entry's ways that make calls, then the run: apart, so that the usual
// entry saves no registers.
__attribute__((noinline)) int run_past_entry(CPUState* cpu, uint32_t pc, bool quiet, EntryWay way,
                                             uint32_t* next_out, const PsxInterpReturn* ret) {
    return run_entered(cpu, entry_end(cpu, pc, quiet, way), next_out, ret);
}
__attribute__((noinline)) int run_with_modes(CPUState* cpu, uint32_t* next_out, const PsxInterpReturn* ret) {
    return run_entered(cpu, enter_with_modes(cpu), next_out, ret);
}

}  // namespace

extern "C" {

uint32_t psx_bios_interp_enter_block(CPUState* cpu, uint32_t pc) {
    cpu->pc = pc;
    // The quiet check reads none of the entry's notes and writes neither them
    // nor cpu->pc. With no mode on it makes no call.
    if (__builtin_expect(g_psx_check_modes != 0, 0)) return enter_with_modes(cpu);
    return enter_past_quiet(cpu, psx_check_interrupts_quiet(cpu));
}

// Kept out of psx_bios_interp_enter_run, its only caller here: the module's
// calls reach it by its own symbol.
__attribute__((noinline)) int psx_bios_interp_run(CPUState* cpu, uint32_t pc, uint32_t* next_out,
                                                  const PsxInterpReturn* ret) {
    // pc is the entry of the block just run, which branched back to it with
    // nothing but the quiet interrupt check and an idle watch in between.
    bool again = false;
    // A nested run per guest call sets up only what is read before it is
    // written: each turn sets pc and the watch before any step reads them,
    // every step writes entered, and again_sp is read only while again is set.
    BlockEntry entry;
    entry.ret = *ret;
    entry.again = false;
    entry.busy_pc = kNoBusyLoop;
    // The first run a call starts takes over its caller's modes.
    entry.modes_at = s_call_modes;
    s_call_modes = kModesUnchecked;
    if (entry.modes_at != kModesUnchecked && !interp_block_modes_off_epoch_pass(cpu)) entry.modes_at = kModesUnchecked;
    // No pair yet: c is no block's entry, so a and turns are written before
    // they are read.
    PollPair poll;
    poll.c = kNoBusyLoop;
    // Whether the block about to run was entered straight from a branch.
    bool from_branch = false;
    // Set up once: a run that ran writes branched, and next when it did not
    // branch; call (with call_pc and next) only for a call, which the loop
    // puts back to 0 once taken. led and gated are written on some paths
    // only, so each turn clears them. The runs read calls alone.
    InterpBlockRun block;
    block.calls = 1;
    block.call = 0;
    block.cold = 0;
    // Anything may have written the GTE file since the last run.
    g_interp_gte_canonical = false;
    for (;;) {
        // One test passes the usual entry: at is no PC without a watch.
        const PsxInterpWatchFn watch = s_watch.fn;
        const uint32_t watch_at = s_watch.at;
        // A block never passes over the watched PC.
        const uint32_t return_pc = s_watch.stop_pc;
        if (__builtin_expect(pc == watch_at, 0) && watch && watch(cpu, pc, PSX_INTERP_WATCH_PC)) return PSX_INTERP_JUMP;
        entry.pc = pc;
        entry.watch = watch;
        entry.watch_at = watch_at;
        block.gated = 0;
        block.led = 0;
        // Such a block runs again without its entry checks (its first word,
        // unchanged, is no BREAK), and so do its further turns.
        bool ran = again && interp_block_rerun(cpu, pc, &block, enter_next_block, &entry);
        again = false;
        // A stepped instruction's outcome, or a call's once its block ran the
        // jump and slot: the loop goes on at next unless control moved.
        int r = 0;
        // Written (0 unless the step or call says where) only on the ways
        // that read it.
        uint32_t next;
        if (!ran) {
            // A block that still holds its words knows its first one: the
            // usual entry reads no code. Its run leaves entry.modes_at as
            // it is: the epoch before the run, which equals it here (a
            // service the run makes, a device store or the batch's fold,
            // may change a mode).
            int known = entry.modes_at == g_psx_modes_epoch ? interp_block_run_known(cpu, pc, return_pc, &block) : -1;
            uint32_t word = 0;
            if (known == 0) {
                // pc as an opaque value: the compiler otherwise keeps the
                // lookup's masked pc live across every run for this rare read.
                uint32_t at = pc;
                asm("" : "+r"(at));
                word = fetch_code(at);
                // The BREAK's watch comes first: it may change the code or the modes.
                if (watch && is_break(word)) known = -1;
            }
            if (known < 0) {
                word = fetch_code(pc);
                if (watch && is_break(word) && watch(cpu, pc, PSX_INTERP_WATCH_BREAK)) return PSX_INTERP_JUMP;
                // Only a step leads here in the refused block's words. Once
                // the cache holds those left, the block built there runs.
                if (block.cold && !interp_cold_words_held(pc, block.cold)) {
                    known = 0;
                } else {
                    block.cold = 0;
                    const uint32_t modes = g_psx_modes_epoch;
                    known = interp_block_may_start(cpu, word) &&
                            (entry.modes_at == modes ? interp_block_run_next(cpu, pc, return_pc, ~0ull, &block)
                                                     : interp_block_run(cpu, pc, return_pc, ~0ull, &block));
                    if (known) entry.modes_at = modes;
                }
            }
            ran = known;
            if (!ran) {
                next = 0;
                r = interp_exec_word(cpu, pc, word, &next);
            }
        }
        const bool call = ran && block.call;
        if (call) {
            s_call_modes = entry.modes_at;
            // call is 1 for JAL, 2 for JALR: its low bit is the JAL flag.
            r = interp_call_after_slot(cpu, block.call_pc, block.next, block.call & 1);
            s_call_modes = kModesUnchecked;
            next = r ? 0 : block.call_pc + 8;
            block.call = 0;
        }
        if (!ran || call) {
            g_interp_gte_canonical = false;  // a step or a call may run anything
            // A call that came back leaves the modes checked while the epoch
            // stands and the checks it does not stand for still pass.
            if (!call || r || !interp_block_modes_off_epoch_pass(cpu)) entry.modes_at = kModesUnchecked;
            from_branch = false;
            if (r && interp_unsupported().set) halt_unsupported();
            r = (r ? PSX_INTERP_JUMP : 0) | (g_rfe_escape_pending ? PSX_INTERP_RFE : 0);
            if (r) {
                *next_out = next;
                return r;
            }
            pc = next;
            continue;
        }
        if (!block.branched) {
            from_branch = false;
            pc = block.next;
            continue;
        }
        // C's run, entered from A's branch: its turn is noted at A's entry.
        // Neither led nor gated is the usual run: one test passes both, which
        // lie side by side.
        static_assert(offsetof(InterpBlockRun, led) == offsetof(InterpBlockRun, gated) + sizeof(int));
        uint64_t led_gated;
        std::memcpy(&led_gated, reinterpret_cast<const unsigned char*>(&block) + offsetof(InterpBlockRun, gated),
                    sizeof led_gated);
        if (__builtin_expect(led_gated != 0, 0)) {
            // Apart, through the step's out-of-line copy: the usual way keeps no
            // poll at hand.
            const bool polled = block.led && from_branch && cpu->pc != pc;
            // A rerun's gate may have made this step already.
            if (!block.gated) enter_next_block(cpu, &entry, nullptr);
            if (entry.entered) return entry.entered;
            again = entry.again;
            from_branch = true;
            if (polled) {
                poll_turn(cpu, entry, poll);
                entry.modes_at = kModesUnchecked;
            }
            pc = cpu->pc;
            continue;
        }
        int entered;
        enter_step(cpu, entry, nullptr, entered);
        if (entered) return entered;
        again = entry.again;
        from_branch = true;
        pc = cpu->pc;
    }
}

int psx_bios_interp_enter_run(CPUState* cpu, uint32_t pc, uint32_t* next_out, const PsxInterpReturn* ret) {
    cpu->pc = pc;
    // As psx_bios_interp_enter_block, with the ways that make calls apart.
    if (__builtin_expect(g_psx_check_modes != 0, 0)) return run_with_modes(cpu, next_out, ret);
    const bool quiet = psx_check_interrupts_quiet(cpu);
    const EntryWay way = entry_way<true>(pc, quiet);
    if (__builtin_expect(way == EntryWay::usual, 1)) return psx_bios_interp_run(cpu, pc, next_out, ret);
    if (way == EntryWay::look) return look_first(pc, next_out);
    return run_past_entry(cpu, pc, quiet, way, next_out, ret);
}

const uint8_t* psx_bios_interp_rom(void) { return memory_get_bios_ptr(); }

void psx_bios_interp_halt(const char* message) { psx_fatal_halt(message); }

}  // extern "C"

bool psx_bios_interp_set_image(const uint8_t* data, size_t size) {
    if (!data || size == 0 || size > (size_t(8) << 20)) return false;
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= size; i += 4)
        sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
               uint32_t(data[i + 3]) << 24;
    uint8_t digest[32];
    psx_sha256_compute(data, size, digest);
    for (int i = 0; i < 32; ++i) std::snprintf(s_sha256 + 2 * i, 3, "%02x", digest[i]);
    s_image = {};
    s_image.size = uint32_t(size);
    s_image.crc32 = crc32_compute(data, size);
    s_image.image_wordsum = sum;
    s_image.sha256 = s_sha256;
    s_image.image_id = kInterpId;
    s_image.bundled = 0;
    return true;
}

void psx_bios_interp_set_anchors_for_tests(uint32_t shell_entry_phys, uint32_t deliver_event_ret,
                                           const char* image_id) {
    s_image.shell_entry_phys = shell_entry_phys;
    s_image.deliver_event_ret = deliver_event_ret;
    s_image.image_id = image_id ? image_id : kInterpId;
}

std::string psx_bios_interp_module_path() {
    if (!s_module_override.empty()) return s_module_override;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string dir(exe);
        const size_t slash = dir.rfind('/');
        if (slash != std::string::npos) {
            const std::string beside = dir.substr(0, slash) + "/kx_bios_interp.so";
            if (regular_file(beside)) return beside;
        }
    }
#ifdef KX_BIOS_INTERP_MODULE
    return KX_BIOS_INTERP_MODULE;
#else
    return "kx_bios_interp.so";
#endif
}

void psx_bios_interp_set_module_path(const std::string& path) { s_module_override = path; }

void psx_bios_catchall_set_enabled(int on) { s_catchall_enabled = on ? 1 : 0; }
int psx_bios_catchall_enabled() { return s_catchall_enabled; }

const PsxBiosBackend* psx_bios_catchall_backend(char* error_text, size_t error_capacity) {
    if (!s_catchall_enabled) {
        base_copy_text(error_text, error_capacity, "interpreting BIOS module switched off");
        return nullptr;
    }
    if (s_catchall) return s_catchall;
    const std::string path = psx_bios_interp_module_path();
    const PsxBiosBackend* b = psx_bios_module_load(path.c_str(), error_text, error_capacity);
    if (b) s_catchall = b;
    return b;
}

int psx_bios_is_catchall(const PsxBiosBackend* backend) { return backend && backend == s_catchall; }

const PsxBiosBackend* psx_bios_backend_for_image(uint32_t crc32, uint32_t size, char* error_text,
                                                 size_t error_capacity) {
    const uint32_t n = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (!b || !b->image || b->image->bundled || psx_bios_is_catchall(b)) continue;
        if (b->image->crc32 == crc32 && b->image->size == size) return b;
    }
    return psx_bios_catchall_backend(error_text, error_capacity);
}

void psx_bios_catchall_reset_for_tests() { s_catchall = nullptr; }

bool psx_run_on_deep_stack(size_t stack_bytes, void (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    DeepStackCall call{fn, arg};
    pthread_t thread;
    bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
              pthread_create(&thread, &attr, deep_stack_entry, &call) == 0;
    pthread_attr_destroy(&attr);
    if (ok) pthread_join(thread, nullptr);
    return ok;
}
