// The guest kernel's threads and the top-level run loop. The BIOS keeps its
// thread control blocks in guest RAM; compiled code cannot unwind its native
// stack when the guest switches threads, so every switch, savestate resume
// and early exit from a handler long-jumps back into the run loop, which then
// reloads the current thread and dispatches it again. Fiber mode instead
// gives every guest thread a host fiber of its own.
//
// Jump point: frames between psx_scheduler_run's setjmp and any escape (all
// guest code and the runtime calls it makes) hold no object with a destructor
// and no lock; the long jump skips them. State that survives an escape is
// module state.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "core/debug_hooks.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/mod_function_entry.h"
#include "core/netplay_hooks.h"
#include "base/env_switches.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_FIBER_ASAN 1
#endif
#endif
#ifdef KX_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

struct PsxFiber {
    ucontext_t ctx;
    void* map;  // stack mapping with its guard page, null for the main fiber
    size_t map_size;
    void* stack;
    size_t stack_size;
    void (*entry)(void*);
    void* arg;
    const void* asan_bottom;  // the main fiber's stack, learned at its first switch
    size_t asan_size;
};

PsxThreadCtxRecord g_thread_ctx_ring[PSX_THREAD_CTX_RING];
uint64_t g_thread_ctx_ring_seq;

namespace {

// Run-loop state.
uint32_t s_code;
uint32_t s_target_tcb;
uint32_t s_resume_pc;
jmp_buf s_run_jmp;
uint8_t s_running;
uint8_t s_top_armed;
uint8_t s_check_at_resume;
uint8_t s_armed_pending;
uint8_t s_lobby_requested;
uint32_t s_return_tcb;
CPUState* s_run_cpu;
uint32_t s_pending_run_escape;

struct EscapeEntry {
    uint32_t seq, frame, code, tcb_a, tcb_b, resume_pc, pc, ra, sp;
};
EscapeEntry s_escape_ring[256];
uint32_t s_escape_seq;


struct HandlerSwitchStats {
    uint32_t switches, same_tcb, rejected, first_epc, first_tcb, first_frame;
};
HandlerSwitchStats s_hstats;

struct HostThread {
    uint32_t tcb;
    PsxFiber* fiber;
    PsxFiber* return_fiber;
    uint32_t return_tcb;
    CPUState* cpu;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t finished;
};
HostThread s_threads[PSX_HOST_THREADS_MAX];

PsxFiber* s_fiber_current;
PsxFiber* s_fiber_main;
PsxFiber* s_fiber_from;

int s_hle_env = -1;  // -1 unread, 0/1 from the environment, 2 unset
int s_hle_default = 1;
size_t s_stack_bytes;

PsxDispatchFn s_dispatch_fn;

inline uint32_t rd(CPUState* cpu, uint32_t a) { return cpu->read_word ? cpu->read_word(a) : psx_read_word(a); }
inline void wr(CPUState* cpu, uint32_t a, uint32_t v) {
    if (cpu->write_word)
        cpu->write_word(a, v);
    else
        psx_write_word(a, v);
}
inline uint32_t peek(uint32_t a) {
    uint32_t v = 0;
    psx_peek_word(a, &v);
    return v;
}
inline uint32_t push_sr(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0x0Fu) << 2); }
inline uint32_t pop_sr(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu); }

uint32_t peek_current_tcb() {
    uint32_t p = peek(0x108);
    return p ? peek(p) : 0;
}

void log_escape(uint32_t code, uint32_t a, uint32_t b, uint32_t resume_pc, const CPUState* cpu) {
    EscapeEntry& e = s_escape_ring[s_escape_seq % 256];
    e = {s_escape_seq, uint32_t(s_frame_count), code, a, b, resume_pc, cpu ? cpu->pc : 0, cpu ? cpu->gpr[31] : 0,
         cpu ? cpu->gpr[29] : 0};
    s_escape_seq++;
}

void log_context(uint8_t kind, const CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    PsxThreadCtxRecord& e = g_thread_ctx_ring[g_thread_ctx_ring_seq % PSX_THREAD_CTX_RING];
    e = {uint32_t(g_thread_ctx_ring_seq), uint32_t(s_frame_count), kind, tcb, resume_pc, cpu->gpr[29], cpu->gpr[31],
         cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_EPC]};
    g_thread_ctx_ring_seq++;
}

[[noreturn]] void crashf(const char* fmt, uint32_t a, uint32_t b, const char* text) {
    char msg[256];
    std::snprintf(msg, sizeof(msg), fmt, a, b, text);
    trap_crash(msg);
}

[[noreturn]] void sentinel_fatal(uint32_t tcb, const char* where) {
    char msg[256];
    std::snprintf(msg, sizeof(msg), "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXC_SENTINEL, tcb, where);
    trap_crash(msg);
}

// After a fiber switch comes back: perform an escape another fiber handed
// to this one.
void after_fiber_return() {
    if (s_pending_run_escape && s_fiber_current == s_fiber_main) {
        s_pending_run_escape = 0;
        std::longjmp(s_run_jmp, 1);
    }
}

[[noreturn]] void run_escape() {
    if (!s_running) trap_crash("scheduler: escape with no run loop");
    if (s_fiber_main && s_fiber_current != s_fiber_main) {
        // The run loop's jump point is on the main fiber's stack.
        s_pending_run_escape = 1;
        psx_fiber_switch(s_fiber_main);
        trap_crash("scheduler: escape resumed on a thread fiber");
    }
    std::longjmp(s_run_jmp, 1);
}

size_t page_size() {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? size_t(p) : 4096;
}

void fiber_after_switch(void* fake) {
#ifdef KX_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake, &bottom, &size);
    if (s_fiber_from && !s_fiber_from->map) {
        s_fiber_from->asan_bottom = bottom;
        s_fiber_from->asan_size = size;
    }
#else
    (void)fake;
#endif
}

void fiber_trampoline(unsigned hi, unsigned lo) {
    PsxFiber* f = reinterpret_cast<PsxFiber*>((uintptr_t(hi) << 32) | uintptr_t(lo));
    fiber_after_switch(nullptr);
    f->entry(f->arg);
    std::abort();
}

HostThread* thread_find(uint32_t tcb) {
    for (HostThread& t : s_threads)
        if (t.in_use && t.tcb == tcb) return &t;
    return nullptr;
}

HostThread* thread_find_or_alloc(uint32_t tcb) {
    if (HostThread* t = thread_find(tcb)) return t;
    for (HostThread& t : s_threads) {
        if (!t.in_use) {
            std::memset(&t, 0, sizeof(t));
            t.tcb = tcb;
            t.in_use = 1;
            return &t;
        }
    }
    trap_crash("BIOS thread fiber table full");
}

void thread_fiber_entry(void* arg) {
    HostThread* th = static_cast<HostThread*>(arg);
    CPUState* cpu = th->cpu;
    g_debug_hooks->log_thread_event(10, cpu, th->tcb, 0, cpu->pc);
    psx_sched_set_current_tcb(cpu, th->tcb);
    uint32_t pc = psx_restore_context_from_tcb(cpu, th->tcb);
    if (pc == PSX_EXC_SENTINEL) sentinel_fatal(th->tcb, "thread_fiber_entry dispatch");
    g_pc0_reason = 0;
    if (pc) {
        cpu->pc = pc;
        psx_kernel_dispatch(cpu, pc);
    }
    g_debug_hooks->log_thread_event(psx_get_in_exception() ? 26 : 13, cpu, th->tcb, 0, cpu->pc);
    g_debug_hooks->log_thread_event(11, cpu, th->tcb, 0, cpu->pc);
    th->finished = 1;
    if (th->return_fiber) {
        if (psx_sched_tcb_valid(cpu, th->return_tcb)) {
            psx_sched_set_current_tcb(cpu, th->return_tcb);
            psx_restore_context_from_tcb(cpu, th->return_tcb);
        }
        g_debug_hooks->log_thread_event(12, cpu, th->tcb, th->return_tcb, cpu->pc);
        psx_fiber_switch(th->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

int change_thread_fiber(CPUState* cpu, uint32_t nt) {
    ds_note_thread_switch();
    uint32_t cur = psx_sched_current_tcb(cpu);
    g_debug_hooks->log_thread_event(3, cpu, cur, nt, cpu->pc);
    if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, nt)) {
        g_debug_hooks->log_thread_event(4, cpu, cur, nt, cpu->pc);
        return psx_sched_refuse(cpu);
    }
    if (nt == cur) {
        g_debug_hooks->log_thread_event(5, cpu, cur, nt, cpu->pc);
        g_pc0_reason = 1;
        cpu->pc = 0;
        return 0;
    }
    if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
    if (!s_fiber_main) {
        s_fiber_main = psx_fiber_convert_thread();
        if (!s_fiber_main) trap_crash("psx_fiber_convert_thread failed");
    }
    HostThread* me = thread_find_or_alloc(cur);
    me->fiber = s_fiber_current;
    me->cpu = cpu;
    me->in_use = 1;
    me->owns_fiber = s_fiber_current != s_fiber_main;
    me->finished = 0;
    uint32_t st = psx_tcb_state(cpu, cur);
    bool reload = false;
    if (st == PSX_TCB_IN_USE || st == PSX_TCB_FREE) {
        psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
        reload = st == PSX_TCB_IN_USE;
        if (st == PSX_TCB_FREE) me->finished = 1;
    }
    if (st != PSX_TCB_IN_USE) g_debug_hooks->log_thread_event(6, cpu, cur, nt, cpu->pc);
    if (psx_tcb_state(cpu, nt) != PSX_TCB_IN_USE) {
        g_debug_hooks->log_thread_event(7, cpu, cur, nt, cpu->pc);
        return psx_sched_refuse(cpu);
    }
    HostThread* th = thread_find_or_alloc(nt);
    if (!(th->fiber && !th->finished)) {
        if (th->fiber && th->owns_fiber && th->fiber != s_fiber_current) psx_fiber_destroy(th->fiber);
        th->tcb = nt;
        th->cpu = cpu;
        th->return_fiber = nullptr;
        th->return_tcb = 0;
        th->owns_fiber = 1;
        th->finished = 0;
        th->fiber = psx_fiber_create(psx_thread_fiber_stack_bytes(), thread_fiber_entry, th);
        if (!th->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
    }
    th->return_fiber = me->fiber;
    th->return_tcb = cur;
    psx_sched_set_current_tcb(cpu, nt);
    psx_restore_context_from_tcb(cpu, nt);
    g_debug_hooks->log_thread_event(8, cpu, cur, nt, cpu->pc);
    psx_fiber_switch(th->fiber);
    // Back on this thread's fiber.
    after_fiber_return();
    if (reload) {
        psx_sched_set_current_tcb(cpu, cur);
        psx_restore_context_from_tcb(cpu, cur);
    }
    psx_exception_take_pending_escape();
    g_debug_hooks->log_thread_event(9, cpu, cur, nt, cpu->pc);
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}

void after_escape_reset() {
    psx_snapshot_host_call_reset();
    HookContextSnapshot idle;
    std::memset(&idle, 0, sizeof(idle));
    g_mod_runtime_services->context_restore(&idle);
    overlay_loader_shadow_scheduler_escape_fixup();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_precise_mode = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

}  // namespace

extern "C" {

void psx_kernel_set_dispatch_fn(PsxDispatchFn fn) { s_dispatch_fn = fn; }

void psx_kernel_dispatch(CPUState* cpu, uint32_t pc) {
    if (s_dispatch_fn)
        s_dispatch_fn(cpu, pc);
    else
        psx_dispatch(cpu, pc);
}

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXC_SENTINEL; }

int psx_hle_scheduler_enabled(void) {
    if (s_hle_env < 0) {
        s_hle_env = base_env_is_set("PSX_HLE_SCHEDULER") ? (base_env_on("PSX_HLE_SCHEDULER") ? 1 : 0) : 2;
    }
    return s_hle_env == 2 ? s_hle_default : s_hle_env;
}

void psx_hle_scheduler_set_default(int on) { s_hle_default = on ? 1 : 0; }

size_t psx_thread_fiber_stack_bytes(void) {
    if (!s_stack_bytes) {
        size_t kb = 1024;
        if (base_env_is_set("PSX_FIBER_STACK_KB")) kb = size_t(base_env_int("PSX_FIBER_STACK_KB", 0, 1 << 22).value_or(0));
        if (kb < 256) kb = 256;
        s_stack_bytes = kb * 1024;
    }
    return s_stack_bytes;
}

uint32_t psx_sched_current_tcb(CPUState* cpu) {
    uint32_t p = rd(cpu, 0x108);
    return p ? rd(cpu, p) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
    uint32_t p = rd(cpu, 0x108);
    if (p) wr(cpu, p, tcb);
}

int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb) {
    uint32_t base = rd(cpu, 0x110), size = rd(cpu, 0x114);
    uint32_t off = tcb - base;
    return base != 0 && size != 0 && off < size && off % PSX_TCB_SIZE == 0;
}

uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb) {
    return psx_sched_tcb_valid(cpu, tcb) ? rd(cpu, tcb) : 0;
}

uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
    for (uint32_t n = 1; n < 32; n++)
        if (n != 26) cpu->gpr[n] = rd(cpu, tcb + 0x08 + 4 * n);
    cpu->hi = rd(cpu, tcb + 0x8C);
    cpu->lo = rd(cpu, tcb + 0x90);
    cpu->cop0[PSX_COP0_SR] = pop_sr(rd(cpu, tcb + 0x94));
    cpu->cop0[PSX_COP0_CAUSE] = rd(cpu, tcb + 0x98);
    psx_irq_refresh_cause_ip2();
    uint32_t pc = rd(cpu, tcb + 0x88);
    if (pc == PSX_EXC_SENTINEL) sentinel_fatal(tcb, "restore_context_from_tcb");
    cpu->gpr[26] = pc;
    log_context(1, cpu, tcb, pc);
    g_debug_hooks->log_thread_event(2, cpu, tcb, 0, pc);
    return pc;
}

void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    if (resume_pc == PSX_EXC_SENTINEL) sentinel_fatal(tcb, "save_context_to_tcb");
    for (uint32_t n = 1; n < 32; n++)
        if (n != 26) wr(cpu, tcb + 0x08 + 4 * n, cpu->gpr[n]);
    wr(cpu, tcb + 0x88, resume_pc);
    wr(cpu, tcb + 0x8C, cpu->hi);
    wr(cpu, tcb + 0x90, cpu->lo);
    wr(cpu, tcb + 0x94, push_sr(cpu->cop0[PSX_COP0_SR]));
    wr(cpu, tcb + 0x98, cpu->cop0[PSX_COP0_CAUSE]);
    log_context(0, cpu, tcb, resume_pc);
    g_debug_hooks->log_thread_event(1, cpu, tcb, 0, resume_pc);
}

void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

int psx_scheduler_running(void) { return s_running; }
uint32_t psx_scheduler_escape_code(void) { return s_code; }

int psx_scheduler_can_resume_at(uint32_t pc) {
    return s_running && psx_hle_scheduler_enabled() && psx_is_dispatchable(pc);
}

void psx_scheduler_escape(uint32_t code, uint32_t target_tcb) {
    s_code = code;
    s_target_tcb = target_tcb;
    log_escape(code, peek_current_tcb(), target_tcb, 0, s_run_cpu);
    run_escape();
}

void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) crashf("savestate restore: non-dispatchable resume PC 0x%08X", pc, 0, "");
    s_code = PSX_ESC_RESUME_AT;
    s_resume_pc = pc;
    s_top_armed = 1;
    s_check_at_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    run_escape();
}

int psx_scheduler_arm_resume(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) return 0;
    s_code = PSX_ESC_RESUME_AT;
    s_resume_pc = pc;
    s_top_armed = 1;
    s_check_at_resume = 1;
    s_armed_pending = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    return 1;
}

void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t entry_epc) {
    psx_publish_note(7, pc, entry_epc);
    s_code = PSX_ESC_RESUME_AT;
    s_resume_pc = pc;
    log_escape(PSX_ESC_RESUME_AT, peek_current_tcb(), 0, pc, cpu);
    run_escape();
}

int psx_scheduler_top_level_resume_active(void) { return s_top_armed; }
void psx_scheduler_top_level_resume_clear(void) { s_top_armed = 0; }
uint32_t psx_scheduler_return_tcb(void) { return s_return_tcb; }

void psx_scheduler_snapshot_write(uint8_t* buffer, size_t size) {
    if (!buffer || size != PSX_SCHEDULER_SECTION_BYTES) return;
    std::memset(buffer, 0, PSX_SCHEDULER_SECTION_BYTES);
    for (int k = 0; k < 4; ++k) buffer[k] = uint8_t(s_return_tcb >> (8 * k));
}

int psx_scheduler_snapshot_validate(const uint8_t* buffer, size_t size, CPUState* cpu) {
    if (!buffer || !cpu || size != PSX_SCHEDULER_SECTION_BYTES) return 0;
    for (size_t k = 4; k < PSX_SCHEDULER_SECTION_BYTES; ++k)
        if (buffer[k]) return 0;
    const uint32_t tcb = uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 | uint32_t(buffer[2]) << 16 |
                         uint32_t(buffer[3]) << 24;
    return tcb == 0 || psx_sched_tcb_valid(cpu, tcb);
}

int psx_scheduler_snapshot_read(const uint8_t* buffer, size_t size, CPUState* cpu) {
    if (!psx_scheduler_snapshot_validate(buffer, size, cpu)) return 0;
    s_return_tcb = uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 | uint32_t(buffer[2]) << 16 |
                   uint32_t(buffer[3]) << 24;
    s_code = PSX_ESC_NONE;
    s_target_tcb = 0;
    s_resume_pc = 0;
    s_top_armed = 0;
    return 1;
}
void psx_scheduler_set_return_tcb(uint32_t tcb) { s_return_tcb = tcb; }

void psx_request_return_to_lobby(void) {
    s_lobby_requested = 1;
    if (s_running) {
        s_code = PSX_ESC_LOBBY;
        run_escape();
    }
}
int psx_return_to_lobby_requested(void) { return s_lobby_requested; }
void psx_clear_return_to_lobby(void) { s_lobby_requested = 0; }

void psx_changethread_in_handler_stats(uint32_t out[6]) {
    if (!out) return;
    out[0] = s_hstats.switches;
    out[1] = s_hstats.same_tcb;
    out[2] = s_hstats.rejected;
    out[3] = s_hstats.first_epc;
    out[4] = s_hstats.first_tcb;
    out[5] = s_hstats.first_frame;
}

void psx_sched_note_handler_switch(uint32_t epc, uint32_t tcb) {
    if (s_hstats.switches == 0) {
        s_hstats.first_epc = epc;
        s_hstats.first_tcb = tcb;
        s_hstats.first_frame = uint32_t(s_frame_count);
    }
    if (s_hstats.switches != 0xFFFFFFFFu) s_hstats.switches++;
}
void psx_sched_note_handler_same_tcb(void) {
    if (s_hstats.same_tcb != 0xFFFFFFFFu) s_hstats.same_tcb++;
}
void psx_sched_note_handler_rejected(void) {
    if (s_hstats.rejected != 0xFFFFFFFFu) s_hstats.rejected++;
}

void psx_scheduler_run(CPUState* cpu) {
    s_run_cpu = cpu;
    s_running = 1;
    if (s_armed_pending)
        s_armed_pending = 0;
    else
        s_code = PSX_ESC_NONE;
    if (setjmp(s_run_jmp) != 0) after_escape_reset();
    for (;;) {
        CPUState* c = s_run_cpu;
        uint32_t code = s_code;
        if (code == PSX_ESC_STOP || code == PSX_ESC_LOBBY) {
            s_running = 0;
            return;
        }
        if (code == PSX_ESC_FATAL) {
            s_running = 0;
            trap_crash("scheduler: structured FATAL escape");
        }
        uint32_t pc;
        if (code == PSX_ESC_RESUME_AT && s_resume_pc) {
            pc = s_resume_pc;
            c->pc = pc;
            s_code = PSX_ESC_NONE;
            psx_irq_arm_compiled_resume_pc(pc);
            if (s_check_at_resume) {
                s_check_at_resume = 0;
                psx_check_interrupts_dispatch_entry(c, pc);
            }
        } else {
            uint32_t tcb = psx_sched_current_tcb(c);
            if (psx_sched_tcb_valid(c, tcb)) {
                pc = psx_restore_context_from_tcb(c, tcb);
                if (!psx_is_dispatchable(pc))
                    crashf("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc, "");
            } else {
                pc = c->pc;
            }
            c->pc = pc;
            s_code = PSX_ESC_NONE;
        }
        psx_kernel_dispatch(c, pc);
        // The guest code returned out of the top-level call.
        uint32_t cur = psx_sched_current_tcb(c);
        uint32_t ret = s_return_tcb;
        if (psx_sched_tcb_valid(c, ret) && ret != cur) {
            s_return_tcb = 0;
            psx_sched_set_current_tcb(c, ret);
            s_code = PSX_ESC_THREAD_SWITCH;
            log_escape(PSX_ESC_THREAD_SWITCH, cur, ret, 0, c);
            continue;
        }
        uint32_t rpc = 0;
        if (g_psx_netplay_hooks->rb_recover_null_pc(c, &rpc) && rpc) {
            s_code = PSX_ESC_RESUME_AT;
            s_resume_pc = rpc;
            continue;
        }
        s_code = PSX_ESC_STOP;
        s_running = 0;
        return;
    }
}

int psx_sched_change_thread(CPUState* cpu, uint32_t nt) {
    if (!psx_hle_scheduler_enabled()) return change_thread_fiber(cpu, nt);
    uint32_t cur = psx_sched_current_tcb(cpu);
    g_debug_hooks->log_thread_event(3, cpu, cur, nt, cpu->pc);
    if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, nt)) {
        g_debug_hooks->log_thread_event(4, cpu, cur, nt, cpu->pc);
        return psx_sched_refuse(cpu);
    }
    if (nt == cur) {
        g_debug_hooks->log_thread_event(5, cpu, cur, nt, cpu->pc);
        cpu->pc = 0;
        return 0;
    }
    if (psx_tcb_state(cpu, nt) != PSX_TCB_IN_USE) {
        g_debug_hooks->log_thread_event(7, cpu, cur, nt, cpu->pc);
        return psx_sched_refuse(cpu);
    }
    if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
    uint32_t st = psx_tcb_state(cpu, cur);
    if (st == PSX_TCB_IN_USE || st == PSX_TCB_FREE) psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
    psx_sched_set_current_tcb(cpu, nt);
    s_return_tcb = cur;
    s_code = PSX_ESC_THREAD_SWITCH;
    s_target_tcb = nt;
    log_escape(PSX_ESC_THREAD_SWITCH, cur, nt, 0, cpu);
    g_debug_hooks->log_thread_event(8, cpu, cur, nt, cpu->pc);
    if (parity_trace_is_armed())
        g_debug_hooks->parity_trace_record(3, cpu->pc, cpu->gpr[31], cpu->gpr[29], nt, traps_parity_rw, cpu);
    run_escape();
}

int psx_sched_refuse(CPUState* cpu) {
    uint32_t tcb = psx_sched_current_tcb(cpu);
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    if (!tcb) {
        sr = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
        cpu->pc = cpu->cop0[PSX_COP0_EPC];
        return 1;
    }
    for (uint32_t n = 1; n < 32; n++) cpu->gpr[n] = rd(cpu, tcb + 0x08 + 4 * n);
    cpu->hi = rd(cpu, tcb + 0x8C);
    cpu->lo = rd(cpu, tcb + 0x90);
    sr = pop_sr(rd(cpu, tcb + 0x94));
    cpu->pc = rd(cpu, tcb + 0x88);
    if (psx_get_in_exception()) {
        g_exc_escape_reason = 2;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    return 1;
}

// Fibers.
PsxFiber* psx_fiber_convert_thread(void) {
    if (s_fiber_main) return s_fiber_main;
    PsxFiber* f = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!f) return nullptr;
    s_fiber_main = f;
    s_fiber_current = f;
    return f;
}

PsxFiber* psx_fiber_current(void) { return s_fiber_current; }

PsxFiber* psx_fiber_create(size_t requested, void (*entry)(void*), void* arg) {
    if (!entry) return nullptr;
    const size_t page = page_size();
    const size_t stack_size = ((requested < 131072 ? 131072 : requested) + page - 1) / page * page;
    PsxFiber* f = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!f) return nullptr;
    // A guard page below the stack makes a runaway guest recursion fault at
    // once instead of overwriting whatever lies below.
    size_t map_size = stack_size + page;
    void* map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        std::free(f);
        return nullptr;
    }
    if (mprotect(map, page, PROT_NONE) != 0 || getcontext(&f->ctx) != 0) {
        munmap(map, map_size);
        std::free(f);
        return nullptr;
    }
    f->map = map;
    f->map_size = map_size;
    f->stack = static_cast<char*>(map) + page;
    f->stack_size = stack_size;
    f->entry = entry;
    f->arg = arg;
    f->ctx.uc_stack.ss_sp = f->stack;
    f->ctx.uc_stack.ss_size = stack_size;
    f->ctx.uc_link = nullptr;
    uintptr_t v = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->ctx, reinterpret_cast<void (*)()>(fiber_trampoline), 2, unsigned(uint64_t(v) >> 32),
                unsigned(v & 0xFFFFFFFFu));
    return f;
}

void psx_fiber_switch(PsxFiber* to) {
    if (!to || to == s_fiber_current) return;
    if (!s_fiber_current && !psx_fiber_convert_thread()) return;
    PsxFiber* from = s_fiber_current;
    s_fiber_current = to;
    s_fiber_from = from;
    void* fake = nullptr;
#ifdef KX_FIBER_ASAN
    if (to->map)
        __sanitizer_start_switch_fiber(&fake, to->stack, to->stack_size);
    else
        __sanitizer_start_switch_fiber(&fake, to->asan_bottom, to->asan_size);
#endif
    swapcontext(&from->ctx, &to->ctx);
    fiber_after_switch(fake);
}

void psx_fiber_destroy(PsxFiber* f) {
    if (!f || f == s_fiber_current) return;
    if (f == s_fiber_main) s_fiber_main = nullptr;
    if (f->map) munmap(f->map, f->map_size);
    std::free(f);
}

size_t psx_fiber_stack_size(const PsxFiber* f) { return f ? f->stack_size : 0; }

}  // extern "C"
