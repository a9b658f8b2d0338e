#include "core/idle_skip.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/cdrom_regs.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/device_regs.h"
#include "core/exec_services.h"
#include "core/netplay_hooks.h"
#include "exec/abi/psx_cpu_services.h"  // g_irq_deliver_count
#include "base/env_switches.h"

namespace {

constexpr uint32_t kNoStore = 0xFFFFFFFFu;
constexpr int32_t kNoPattern = -2;
constexpr int32_t kNoRegister = -1;
constexpr uint32_t kMaxMatches = 1000000u;

struct Detector {
    uint32_t candidate;
    uint32_t nested;
    int armed;
    uint32_t matches;
    uint32_t regs[32];  // r1-r31 used
    uint32_t hi, lo;
    uint32_t store_addr;
    uint32_t store_val;
    int32_t reg_index;
    uint32_t period;
    int32_t delta;
    int mem_counter;
    uint32_t saved_nested;
    uint64_t cycle;
    uint64_t store_count;
    uint64_t reg_access_count;
    uint64_t delivered;  // interrupts delivered by the last note
    uint64_t checks;     // interrupt checks made by the last note
    bool checked_within;  // the last iteration checked before its note too
};
Detector d;

// What one note found.
enum class Note {
    kOff,         // the detector does not watch here (switch, mode, exception)
    kRestarted,   // a new candidate
    kArmed,       // the candidate's first iteration was noted
    kIrregular,   // the iteration changed what an idle loop cannot
    kDevice,      // the iteration touched a device register
    kLearning,    // the pattern held, not yet often enough to skip
    kSkipped,     // guest time moved on
};

// Loops the dispatcher has judged, by entry PC: one found busy is left alone
// for `credit` later visits (doubling while it stays busy), one found to
// touch a device register for good, until its code changes; one that was
// skipped keeps its iteration, so a later visit skips once it has seen one
// iteration match it.
constexpr int kLoopSlots = 64;
constexpr uint16_t kBusyCreditMax = 1024;
struct LoopVerdict {
    uint32_t pc;
    uint16_t busy_streak;
    uint32_t period;  // 0: no idle iteration kept
    int32_t reg_index, delta;
};
LoopVerdict s_loops[kLoopSlots];

// A loop's visits, or a check site's checks (s_check_credits), left to pass
// over, by the same slots: the slot's PC only while some are left (else
// kNoLoop, never a PC), so that the usual look-up is one compare. kForGood
// (loops only): all of them.
constexpr uint32_t kNoLoop = 1;
constexpr uint32_t kForGood = 0;
struct LoopCredit {
    uint32_t pc;
    uint32_t credit;
};
constexpr LoopCredit kNoCredit{kNoLoop, 0};
// A table of one value in every slot.
template <class T>
constexpr std::array<T, kLoopSlots> every_slot(T v) {
    std::array<T, kLoopSlots> a{};
    a.fill(v);
    return a;
}
using Credits = std::array<LoopCredit, kLoopSlots>;
constexpr Credits kNoCredits = every_slot(kNoCredit);
Credits s_credits = kNoCredits;

// Takes one of a slot's counted visits.
inline void spend(LoopCredit& c) {
    if (--c.credit == 0) c.pc = kNoLoop;
}

// The slot of a PC in the verdict tables.
inline uint32_t slot_of(uint32_t pc) { return (pc >> 2) & (kLoopSlots - 1); }

// The device loop a visit was last passed over at: its usual next visit
// needs no look-up. kNoLoop when its verdict ended.
uint32_t s_last_device_loop = kNoLoop;

// A device loop of two blocks, by slot: the other block's entry (kNoLoop:
// none), whose verdict ends with this one's.
using Partners = std::array<uint32_t, kLoopSlots>;
constexpr Partners kNoPartners = every_slot(kNoLoop);
Partners s_partners = kNoPartners;

// Visits left to pass over a loop that stores at every turn (so never idle,
// with no store counted): as good as all, until its code changes or stores
// may be counted. Visits count it down, so any credit above a busy loop's
// most is a storing loop's.
constexpr uint32_t kStoringLoopCredit = 0xFFFFFFFFu;
static_assert(kStoringLoopCredit - kBusyCreditMax > (1u << 30));

void end_credit(uint32_t slot) {
    if (s_credits[slot].pc == s_last_device_loop) s_last_device_loop = kNoLoop;
    s_credits[slot] = kNoCredit;
    const uint32_t other = s_partners[slot];
    if (other == kNoLoop) return;
    s_partners[slot] = kNoLoop;
    if (s_credits[slot_of(other)].pc == other) end_credit(slot_of(other));
}

// Store counting may have come on: the storing loops are judged again.
void end_storing_loops() {
    for (uint32_t slot = 0; slot < kLoopSlots; ++slot)
        if (s_credits[slot].pc != kNoLoop && s_credits[slot].credit > kBusyCreditMax) end_credit(slot);
}

__attribute__((noinline)) void new_loop_slot(LoopVerdict& v, uint32_t pc) {
    v = LoopVerdict{pc, 0, 0, kNoPattern, 0};
    end_credit(slot_of(pc));
}

__attribute__((always_inline)) inline LoopVerdict& loop_slot(uint32_t pc) {
    LoopVerdict& v = s_loops[slot_of(pc)];
    if (v.pc != pc) new_loop_slot(v, pc);
    return v;
}

// Takes one of the visits a loop found busy lately is passed over for.
__attribute__((always_inline)) inline bool loop_passed_over(uint32_t pc) {
    if (pc == s_last_device_loop) return true;
    LoopCredit& c = s_credits[slot_of(pc)];
    if (c.pc != pc) return false;
    if (c.credit == kForGood) s_last_device_loop = pc;
    else spend(c);
    return true;
}

// A loop found to touch a device register: nothing it does is noted.
inline bool device_loop(uint32_t pc) {
    if (pc == s_last_device_loop) return true;
    const LoopCredit& c = s_credits[slot_of(pc)];
    return c.pc == pc && c.credit == kForGood;
}

// A loop found to touch a device register at every turn: so for good.
void device_loop_found(uint32_t pc) {
    loop_slot(pc).period = 0;
    s_credits[slot_of(pc)] = LoopCredit{pc, kForGood};
}

// A note at pc that found a device register read since the last note: at
// a block of a two-block busy poll, each turn of which reads one, both
// blocks are device loops until either's verdict ends.
void device_pair_note(const CPUState* cpu, uint32_t pc) {
    const uint32_t other = interp_poll_pair_partner(cpu, pc);
    if (!other || slot_of(other) == slot_of(pc)) return;
    device_loop_found(pc);
    device_loop_found(other);
    s_partners[slot_of(pc)] = other;
    s_partners[slot_of(other)] = pc;
}

// Interrupt checks whose notes found no loop, by PC: one whose iteration
// was irregular, or a candidate left after its first note for a check
// elsewhere (each call site of a busy function, say), is passed over for
// `credit` later quiet checks there, doubling while it stays so. The
// credits sit apart, as the loops' do, so that a quiet check's usual look-up
// is one compare.
struct CheckVerdict {
    uint32_t pc;
    uint16_t streak;
};
CheckVerdict s_checks[kLoopSlots];
Credits s_check_credits = kNoCredits;

CheckVerdict& check_slot(uint32_t pc) {
    CheckVerdict& v = s_checks[slot_of(pc)];
    if (v.pc != pc) {
        v = CheckVerdict{pc, 0};
        s_check_credits[slot_of(pc)] = kNoCredit;
    }
    return v;
}

void check_found_busy(uint32_t pc) {
    CheckVerdict& v = check_slot(pc);
    v.streak = uint16_t(std::min<int>(v.streak + 1, 10));
    s_check_credits[slot_of(pc)] = LoopCredit{pc, uint32_t(std::min<int>(1 << v.streak, kBusyCreditMax))};
}

// g_idle_check_gate: while no check site has come back to be noted again,
// one quiet pass in 64 asks, which bounds how late an idle site's next note
// comes, and fewer (down to one in 1024) while the passes that ask keep
// finding credit; while a site is armed or learning, every pass asks.
constexpr uint32_t kCheckGateBusy = 0x3Fu;
constexpr uint32_t kCheckGateWidest = 0x3FFu;
constexpr uint32_t kCheckGateWatching = 0;
// With the detector off the passes ask nothing; they still count, a bounded
// span at a time (a multiple of every gate's), so that a switch turned on
// without psx_idle_skip_set_switches is followed within that span.
constexpr uint32_t kCheckGateOffSpan = 0x10000u;

// The judged passes' count at the next pass that asks; the count now is
// s_gate_next - g_idle_check_wait.
uint32_t s_gate_next = kCheckGateBusy + 1;

// The next pass that asks: the first count past the current one with the
// gate's bits clear.
void gate_sync() {
    const uint32_t count = s_gate_next - g_idle_check_wait;
    s_gate_next = (count | g_idle_check_gate) + 1;
    g_idle_check_wait = s_gate_next - count;
}

// A note at pc took the candidate `was` away after its first note: was is
// found busy, whichever kind of note (a check's or a loop's turn) took it.
void candidate_left(uint32_t was, bool was_armed, uint32_t pc) {
    if (was && was != pc && !was_armed) check_found_busy(was);
}

int s_audited_only;
uint32_t s_sites[PSX_IDLE_MAX_SITES];
int s_site_count;

int s_dummy_flag;
const uint32_t kNoAddress = kNoStore;
int* s_track_flag = &s_dummy_flag;
const uint32_t* s_last_addr = &kNoAddress;
const uint32_t* s_last_val = &kNoAddress;
bool s_real_tracker;
PsxIdleHostWriter s_writer;

int read_switch(int* sw, const char* name) {
    if (*sw < 0) {
        *sw = base_env_on(name) ? 1 : 0;
    }
    return *sw;
}

bool in_sites(uint32_t pc) {
    for (int i = 0; i < s_site_count; ++i)
        if (s_sites[i] == pc) return true;
    return false;
}

void clear_pattern() {
    d.candidate = 0;
    d.nested = 0;
    d.armed = 0;
    d.matches = 0;
    d.period = 0;
    d.reg_index = kNoPattern;
    d.delta = 0;
    d.mem_counter = 0;
}

// Interrupt checks made so far, quiet ones included.
uint64_t checks_made() {
    uint64_t n = 0;
    psx_interrupt_check_path_diag(&n, nullptr, nullptr, nullptr, nullptr, nullptr);
    return n;
}

void save_regs(const CPUState* cpu) {
    std::memcpy(d.regs, cpu->gpr, sizeof d.regs);
    d.hi = cpu->hi;
    d.lo = cpu->lo;
}

void save_counts() {
    d.cycle = psx_cycle_count_now();
    d.store_count = g_guest_store_count;
    d.reg_access_count = g_mmio_access_count;
    d.delivered = g_irq_deliver_count;
    d.checks = checks_made();
}

// A tracked store the detector can count: a word in RAM or scratchpad.
bool countable_store(uint32_t a) {
    if ((a & 3u) || a >= 0xC0000000u) return false;
    const uint32_t p = a & 0x1FFFFFFFu;
    return p < g_psx_ram_size || (p - 0x1F800000u) < 0x400u;
}

void restart(uint32_t pc) {
    d.candidate = pc;
    d.period = 0;
    d.delta = 0;
    d.mem_counter = 0;
    d.armed = 0;
    d.store_addr = kNoStore;
    d.reg_index = kNoPattern;
    d.nested = 0;
    d.matches = 0;
    save_counts();
}

// A note that found no loop: irregular when pc is the candidate.
Note restart_note(uint32_t pc) {
    const bool same = pc == d.candidate;
    restart(pc);
    return same ? Note::kIrregular : Note::kRestarted;
}

bool try_skip(CPUState* cpu) {
    // The devices' distances count from their own time, which the guest's
    // clock may be ahead of.
    uint64_t budget = psx_idle_cycles_to_next_observable_event();
    const uint64_t now = psx_cycle_count_now(), dev = psx_devices_time();
    const uint64_t ahead = now > dev ? now - dev : 0;
    if (ahead >= budget) return false;
    budget -= ahead;
    const uint64_t period = d.period;
    if (period == 0 || budget <= period) return false;
    // Skipped iterations end where the note sees the event, unless a check
    // earlier in the iteration could see it first: then they end before it.
    uint64_t n = d.saved_nested || d.checked_within ? (budget - 1) / period : (budget + period - 1) / period;
    if (d.reg_index >= 1) {
        const uint32_t r = cpu->gpr[d.reg_index];
        n = std::min<uint64_t>(n, r == 0 ? 0 : r - 1);
    }
    if (d.mem_counter) {
        const int32_t v = int32_t(d.store_val);
        n = std::min<uint64_t>(n, v > 1 ? uint64_t(v - 1) : 0);
    }
    // A longer wait is skipped a bounded leap at a time: every leap still
    // ends short of the event.
    n = std::min<uint64_t>(n, PSX_IDLE_MAX_SKIP_CYCLES / period);
    if (n == 0) return false;
    if (d.reg_index >= 1) cpu->gpr[d.reg_index] -= uint32_t(n);
    if (d.mem_counter && s_writer) s_writer(d.store_addr, d.store_val - uint32_t(n));
    ++g_idle_skip_count;
    g_idle_skip_cycles += n * period;
    g_idle_skip_last_pc = d.candidate;
    g_idle_skip_last_quantum = d.period;
    psx_advance_cycles(uint32_t(n * period));
    d.matches = 0;
    save_regs(cpu);
    if (d.mem_counter) d.store_val -= uint32_t(n);
    else d.store_addr = kNoStore;
    save_counts();
    return true;
}

// The tracking flag feeds the store path's watch word; the word is rebuilt
// only when the flag changes.
void set_track(int on) {
    if (*s_track_flag == on) return;
    *s_track_flag = on;
    psx_store_watch_refresh();
}

}  // namespace

extern "C" {

int g_idle_skip_enabled = -1;
int g_idle_skip_ext = -1;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;
uint64_t g_idle_check_notes = 0;
uint32_t g_idle_check_gate = kCheckGateBusy;
uint32_t g_idle_check_wait = kCheckGateBusy + 1;

void psx_idle_skip_reset(void) {
    clear_pattern();
    std::memset(s_loops, 0, sizeof s_loops);
    s_credits = kNoCredits;
    s_last_device_loop = kNoLoop;
    s_partners = kNoPartners;
    std::memset(s_checks, 0, sizeof s_checks);
    s_check_credits = kNoCredits;
    g_idle_check_gate = kCheckGateBusy;
    s_gate_next = g_idle_check_wait = kCheckGateBusy + 1;
    d.cycle = psx_cycle_count;
    if (s_audited_only) set_track(0);
}

int psx_idle_skip_is_enabled(void) {
    if (psx_netplay_hooks_active_or_selfcheck()) return 0;
    return read_switch(&g_idle_skip_enabled, "PSX_IDLE_SKIP");
}

void psx_idle_skip_set_host_writer(PsxIdleHostWriter writer) {
    s_writer = writer;
    end_storing_loops();
}

void psx_idle_skip_set_store_tracker(int* flag, const uint32_t* last_addr, const uint32_t* last_value) {
    end_storing_loops();
    s_real_tracker = flag && last_addr && last_value;
    s_track_flag = s_real_tracker ? flag : &s_dummy_flag;
    s_last_addr = s_real_tracker ? last_addr : &kNoAddress;
    s_last_val = s_real_tracker ? last_value : &kNoAddress;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int count) {
    if (!pcs || count < 0) return;
    s_site_count = std::min(count, PSX_IDLE_MAX_SITES);
    std::memcpy(s_sites, pcs, sizeof(uint32_t) * size_t(s_site_count));
}

void psx_idle_skip_set_switches(int enabled, int ext) {
    if (enabled >= 0) {
        g_idle_skip_enabled = enabled;
        gate_sync();
    }
    if (ext >= 0) {
        if (ext != g_idle_skip_ext) end_storing_loops();
        g_idle_skip_ext = ext;
    }
}

void psx_idle_skip_set_audited_only(int flag) {
    s_audited_only = flag != 0;
    clear_pattern();
    if (s_audited_only) set_track(0);
}

uint32_t psx_idle_cycles_to_next_observable_event(void) {
    uint32_t b = interrupts_cycles_to_vblank();
    b = std::min(b, timers_cycles_to_irq(i_mask));
    b = std::min(b, cdrom_cycles_to_irq(i_mask));
    b = std::min(b, dma_cycles_to_irq(i_mask));
    b = std::min(b, sio_cycles_to_irq(i_mask));
    if (i_mask & (1u << 9)) b = std::min(b, psx_spu_sample_event_cycles_to_next());
    return std::max<uint32_t>(b, 1);
}

}  // extern "C"

namespace {

// The note past its switches and the test for a device register read
// since the last note: the iteration's own pattern.
__attribute__((noinline)) Note note_iteration(CPUState* cpu, uint32_t pc, bool tracking) {
    const uint32_t key = d.candidate ? d.candidate : pc;
    const bool site_hit = tracking && in_sites(key);

    // A note from inside a helper the loop calls at a listed site.
    if (site_hit && d.candidate && pc != d.candidate && d.nested <= 7) {
        ++d.nested;
        return Note::kLearning;
    }

    uint32_t st_addr = kNoStore, st_val = 0;
    bool disqualified = false;
    const uint64_t stores = g_guest_store_count - d.store_count;
    if (stores != 0) {
        if (site_hit && stores == 1 && countable_store(*s_last_addr)) {
            st_addr = *s_last_addr;
            st_val = *s_last_val;
        } else {
            disqualified = true;
        }
    }

    if (pc != d.candidate || disqualified) {
        return restart_note(pc);
    }

    if (!d.armed) {
        save_regs(cpu);
        d.saved_nested = d.nested;
        d.store_addr = st_addr;
        d.store_val = st_val;
        d.reg_index = kNoPattern;
        d.period = 0;
        d.delta = 0;
        d.mem_counter = 0;
        d.nested = 0;
        d.matches = 0;
        d.armed = 1;
        d.cycle = psx_cycle_count_now();
        d.store_count = g_guest_store_count;
        d.checks = checks_made();
        return Note::kArmed;
    }

    // Which registers changed since the last iteration.
    int32_t index = kNoPattern, delta = 0;
    if (cpu->hi == d.hi && cpu->lo == d.lo) {
        int changed = 0, k = 0;
        for (int r = 1; r < 32; ++r) {
            if (cpu->gpr[r] != d.regs[r]) {
                ++changed;
                k = r;
            }
        }
        if (changed == 0) {
            index = kNoRegister;
        } else if (changed == 1 && cpu->gpr[k] == d.regs[k] - 1) {
            index = k;
            delta = -1;
        }
    }

    int mem = 0;
    if (st_addr == kNoStore) {
        if (d.store_addr != kNoStore) index = kNoPattern;
    } else if (st_addr == d.store_addr && int32_t(st_val) >= 2 && st_val == d.store_val - 1 &&
               (index < 1 || cpu->gpr[index] == st_val)) {
        mem = 1;
    } else {
        index = kNoPattern;
    }

    const uint64_t now = psx_cycle_count_now();
    const uint64_t p = now - d.cycle;
    bool learning = true, regular = true;
    if (index != kNoPattern && p >= 1 && p <= PSX_IDLE_MAX_PERIOD) {
        if (uint32_t(p) == d.period && index == d.reg_index && delta == d.delta && mem == d.mem_counter &&
            d.nested == d.saved_nested) {
            const uint32_t prev = d.matches;
            if (d.matches < kMaxMatches) ++d.matches;
            learning = prev < 3;
        } else {
            d.period = uint32_t(p);
            d.reg_index = index;
            d.delta = delta;
            d.mem_counter = mem;
            d.matches = 1;
            // An iteration this loop was skipped with before needs no
            // further proof.
            const LoopVerdict& v = loop_slot(d.candidate);
            if (v.period && v.period == d.period && v.reg_index == index && v.delta == delta && !mem &&
                d.nested == 0 && d.saved_nested == 0) {
                d.matches = 3;
                learning = false;
            }
        }
    } else {
        regular = false;
        d.period = 0;
        d.matches = 0;
        d.reg_index = kNoPattern;
        d.delta = 0;
        d.mem_counter = 0;
    }

    d.store_addr = st_addr;
    d.store_val = st_val;
    d.saved_nested = d.nested;
    d.checked_within = checks_made() - d.checks > 1;
    save_regs(cpu);
    d.nested = 0;
    save_counts();
    if (!regular) return Note::kIrregular;
    if (learning || (d.saved_nested != 0 && !d.mem_counter)) return Note::kLearning;
    if (!try_skip(cpu)) return Note::kLearning;
    if (!d.mem_counter && d.saved_nested == 0) {
        LoopVerdict& v = loop_slot(d.candidate);
        v.period = d.period;
        v.reg_index = d.reg_index;
        v.delta = d.delta;
    }
    return Note::kSkipped;
}


// Inlined into both callers: a loop that reads a device register, the usual
// one at a note, is told apart without the call.
__attribute__((always_inline)) inline Note note(CPUState* cpu, uint32_t pc) {
    if (g_ls_replay_active || g_idle_note_suppress || !cpu) return Note::kOff;
    if (psx_netplay_hooks_active_or_selfcheck() ||
        !read_switch(&g_idle_skip_enabled, "PSX_IDLE_SKIP")) {
        if (s_audited_only) set_track(0);
        return Note::kOff;
    }
    if (s_audited_only && !in_sites(pc)) {
        clear_pattern();
        set_track(0);
        return Note::kOff;
    }
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        d.candidate = 0;
        d.nested = 0;
        d.matches = 0;
        d.armed = 0;
        if (s_audited_only) set_track(0);
        return Note::kOff;
    }
    // The switch is read last: with no writer or tracker it cannot matter,
    // and a runner that sets up neither reads no environment here.
    const bool tracking = s_writer && s_real_tracker && read_switch(&g_idle_skip_ext, "PSX_IDLE_SKIP_EXT");
    set_track(tracking ? 1 : 0);
    // A device register read since the last note: no idle loop.
    if (g_mmio_access_count != d.reg_access_count) {
        const Note n = restart_note(pc);
        return n == Note::kIrregular ? Note::kDevice : n;
    }
    // A store since then with no store counters followed: none either, as
    // note_iteration finds, told apart without its call.
    if (!tracking && g_guest_store_count != d.store_count) return restart_note(pc);
    return note_iteration(cpu, pc, tracking);
}

// The note at a check, past the device loops' test.
__attribute__((noinline)) void note_check(CPUState* cpu, uint32_t pc) {
    ++g_idle_check_notes;
    const uint32_t was = d.candidate;
    const bool was_armed = d.armed != 0;
    const bool device = g_mmio_access_count != d.reg_access_count;
    uint32_t gate = kCheckGateBusy;
    switch (note(cpu, pc)) {
    case Note::kIrregular:
        check_found_busy(pc);
        break;
    case Note::kDevice:
        check_found_busy(pc);
        device_pair_note(cpu, pc);
        break;
    case Note::kRestarted:
        candidate_left(was, was_armed, pc);
        if (device) device_pair_note(cpu, pc);
        break;
    case Note::kArmed:
    case Note::kLearning:
    case Note::kSkipped:
        check_slot(pc).streak = 0;
        gate = kCheckGateWatching;
        break;
    case Note::kOff:
        break;
    }
    if (gate != g_idle_check_gate) {
        g_idle_check_gate = gate;
        gate_sync();
    }
}

}  // namespace

extern "C" {

// Inlined into the full interrupt check under LTO: the check at a device
// loop, the usual one, makes no call.
__attribute__((always_inline)) int psx_idle_note_check(CPUState* cpu, uint32_t pc) {
    if (device_loop(pc)) return 0;
    note_check(cpu, pc);
    return 1;
}

__attribute__((always_inline)) int psx_idle_check_at_device_loop(uint32_t pc) { return device_loop(pc); }

__attribute__((always_inline)) int psx_idle_check_passed_over_inline(uint32_t pc) {
    if (g_idle_skip_enabled == 0) {
        s_gate_next += kCheckGateOffSpan;
        g_idle_check_wait += kCheckGateOffSpan;
        return 1;
    }
    LoopCredit& c = s_check_credits[slot_of(pc)];
    int passed = 0;
    if (c.pc == pc) {
        // An asking pass stands for the gate's span of passes, so it spends
        // as much credit: a site's next note comes no later than ungated.
        const uint32_t span = g_idle_check_gate + 1;
        if (c.credit <= span) c = kNoCredit;
        else c.credit -= span;
        g_idle_check_gate |= (g_idle_check_gate << 1) & kCheckGateWidest;
        passed = 1;
    }
    gate_sync();
    return passed;
}

// Out of line: inlined into the module loop's pass, it costs that pass more.
__attribute__((noinline)) int psx_idle_check_passed_over(uint32_t pc) { return psx_idle_check_passed_over_inline(pc); }

// Inlined into the interpreter's turns under LTO: a loop that reads a
// device register is found busy at every visit, so this is the usual answer.
__attribute__((always_inline)) int psx_idle_loop_passed_over(uint32_t pc) { return loop_passed_over(pc); }

// Inlined into the interpreter's turns under LTO: the device loop's visit,
// the usual one there, asks nothing more.
__attribute__((always_inline)) int psx_idle_device_loop_passed(uint32_t pc) { return pc == s_last_device_loop; }

void psx_idle_loop_code_changed(uint32_t pc) {
    if (s_credits[slot_of(pc)].pc == pc) end_credit(slot_of(pc));
}

}  // extern "C"

namespace {

// A turn as psx_idle_loop_turn takes it; lasting: the loop is one cached
// block, whose rebuild (psx_idle_loop_code_changed) ends a verdict for good,
// and the turn is not its visit's first, so a device access since the last
// note was the loop's own.
int loop_turn(CPUState* cpu, uint32_t pc, bool lasting) {
    // The turn that begins a visit: a loop found busy lately is left alone.
    if (loop_passed_over(pc)) return PSX_IDLE_TURN_BUSY;
    LoopVerdict& v = loop_slot(pc);
    const uint32_t was = d.candidate;
    const bool was_armed = d.armed != 0;
    // A turn after an interrupt's handler, or long after the candidate's
    // last note, begins a new visit.
    if (pc != d.candidate || g_irq_deliver_count != d.delivered ||
        psx_cycle_count_now() - d.cycle > PSX_IDLE_MAX_PERIOD)
        d.candidate = 0;
    const bool stored = g_guest_store_count != d.store_count;
    switch (note(cpu, pc)) {
    case Note::kSkipped:
        loop_slot(pc).busy_streak = 0;
        return PSX_IDLE_TURN_SKIPPED;
    case Note::kRestarted:
        candidate_left(was, was_armed, pc);
        return PSX_IDLE_TURN_WATCH;
    case Note::kArmed:
    case Note::kLearning:
        return PSX_IDLE_TURN_WATCH;
    case Note::kDevice:
        if (lasting) {
            device_loop_found(pc);
            return PSX_IDLE_TURN_BUSY;
        }
        [[fallthrough]];
    case Note::kIrregular: {
        LoopVerdict& w = loop_slot(pc);
        w.busy_streak = uint16_t(std::min<int>(v.busy_streak + 1, 10));
        uint32_t credit = uint32_t(std::min<int>(1 << w.busy_streak, kBusyCreditMax));
        // Every turn runs the whole block at pc: one holding a store stores
        // at every turn, as this one did.
        if (stored && !(s_writer && s_real_tracker && g_idle_skip_ext != 0) && interp_block_stores(pc))
            credit = kStoringLoopCredit;
        s_credits[slot_of(pc)] = LoopCredit{pc, credit};
        w.period = 0;
        return PSX_IDLE_TURN_BUSY;
    }
    case Note::kOff:
        break;
    }
    return PSX_IDLE_TURN_BUSY;
}

}  // namespace

extern "C" {

int psx_idle_loop_turn(CPUState* cpu, uint32_t pc) { return loop_turn(cpu, pc, false); }
int psx_idle_block_loop_turn(CPUState* cpu, uint32_t pc, int first_turn) { return loop_turn(cpu, pc, !first_turn); }

}  // extern "C"
