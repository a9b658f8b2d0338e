/* Interpreting BIOS module: the stand-in for the toolkit's compiled BIOS
   module where none exists for the user's BIOS. It exports the module
   interface and runs every dispatch (BIOS ROM, kernel and game code) in the
   runtime's interpreter, its block cache included, in a loop of its own,
   while doing compiled code's share of the contracts: the dispatch depth,
   one dispatch-trace entry per dispatch, interrupt checks at block entries,
   the RFE escape check after an RFE, the BIOS high-level hook at kernel
   calls and the shell entry, plugins' native guest functions, and cpu->pc
   left at 0 on a normal return.

   A dispatch returns when control reaches its return address with the
   stack popped back to where it was (a deeper frame returning to the same
   address is a recursive call, not ours). Every call into clean code that
   the interpreter hands back through psx_dispatch_call nests one more loop
   on the host stack, so the run needs a deep stack; running out of it ends
   the run with a message instead of a crash.

   Escapes (exception return, thread switch, tool stop) long-jump across
   these frames: they hold nothing that needs undoing, and the runtime
   restores the dispatch depth itself. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"

#define EXPORT __attribute__((visibility("default")))

static PsxBiosModuleCallbacks s_cb;
static PsxBiosBackend s_backend;
static int32_t s_no_guest_functions;

/* Host stack bounds of the thread: its lowest address and how far above it
   the reserve kept for the runtime calls the innermost dispatch makes
   reaches, within the stack (lo 0 until learned). One record, read at once,
   so that a call looks the thread's copy up once. */
struct StackBounds {
    uintptr_t lo, reserve;
};
static _Thread_local struct StackBounds t_stack;
#define STACK_RESERVE ((uintptr_t)256 * 1024)

/* Apart from run, so that run keeps no frame pointer: the guard looks at its
   own frame, a few words below the caller's. */
__attribute__((noinline, cold)) static void stack_guard(void) {
    struct StackBounds b = t_stack;
    if (!b.lo) {
        pthread_attr_t attr;
        void* addr = 0;
        size_t size = 0;
        b.lo = 1;
        b.reserve = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
                b.lo = (uintptr_t)addr;
                b.reserve = size < STACK_RESERVE ? size : STACK_RESERVE;
            }
            pthread_attr_destroy(&attr);
        }
        t_stack = b;
    }
    /* Guest-thread fibers run on stacks of their own: checked only here. */
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    if (here - b.lo < b.reserve)
        psx_bios_interp_halt("interpreting BIOS module: guest call nesting exhausted the host stack");
}

/* The BIOS high-level hook, as a compiled module calls it at every A0, B0
   and C0 kernel call and at the image's shell entry: 1 when the call was
   answered there (v0 set), so that it returns to ra at once. */
static int hle_answers(CPUState* cpu, uint32_t pc) {
    PsxBiosHleHookFn hook = *s_cb.bios_hle_hook;
    if (!hook) return 0;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const uint32_t shell = s_backend.image ? s_backend.image->shell_entry_phys : 0;
    if (phys != 0xA0u && phys != 0xB0u && phys != 0xC0u && (shell == 0 || phys != shell)) return 0;
    return hook(cpu, phys);
}

/* Native guest functions of plugins live in the reserved window
   0x0F000000..0x0FFFFFFC (any view but KSEG2): while the runtime's flag is
   set, a call there is answered natively and returns to ra. */
static int guest_function_answers(CPUState* cpu, uint32_t pc) {
    if (!*s_cb.mod_guest_functions) return 0;
    if ((pc >> 30) == 3u || (pc & 3u) != 0 || ((pc & 0x1FFFFFFFu) >> 24) != 0x0Fu) return 0;
    return s_cb.mod_dispatch_guest_function(cpu, pc);
}

/* What a dispatch keeps across its calls, in memory: the runs are handed
   its address, so the caller's function is read back from it at the end
   and the usual call saves fewer registers. next is read only after a run
   without PSX_INTERP_JUMP or an entry with PSX_INTERP_LOOK, which write it:
   no run needs it cleared. */
struct RunFrame {
    PsxInterpReturn ret;
    uint32_t next;
    uint32_t outer_func;
};

/* A run's outcome r when it is more than a jump: the RFE escape check, and
   further runs from where a run went on, until control leaves sequential
   flow. Apart, so that the usual dispatch (one run that jumps) has no loop
   of its own around the run. */
__attribute__((noinline)) static int run_past(CPUState* cpu, struct RunFrame* f, int r) {
    for (;;) {
        if (r & PSX_INTERP_RFE) {
            if (!(r & PSX_INTERP_JUMP)) cpu->pc = f->next;
            s_cb.rfe_escape_check(cpu);
        }
        if (r & PSX_INTERP_JUMP) return r;
        r = psx_bios_interp_run(cpu, f->next, &f->next, &f->ret);
    }
}

/* The dispatch's loop past its first run r, when that run did not find the
   return at once. Apart, so that the usual call (a leaf's one run ends it)
   keeps only the CPU and the entry PC across its calls. */
__attribute__((noinline)) static void run_on(CPUState* cpu, struct RunFrame* f, int r) {
    uint32_t pc;
    for (;;) {
        /* The usual outcomes first, where the rest finds nothing to do: the
           return the run found, and a jump (maybe to the return, unseen). */
        if (__builtin_expect(r == (PSX_INTERP_JUMP | PSX_INTERP_RETURNED), 1)) return;
        if (__builtin_expect(r == PSX_INTERP_JUMP, 1)) {
            pc = cpu->pc;
            if (psx_interp_returns(cpu, pc, &f->ret)) return;
            r = psx_bios_interp_enter_run(cpu, pc, &f->next, &f->ret);
            continue;
        }
        if (__builtin_expect(r == PSX_INTERP_LOOK, 0)) {
            pc = f->next;
            if (hle_answers(cpu, pc) || guest_function_answers(cpu, pc)) {
                pc = cpu->gpr[31];
                if (psx_interp_returns(cpu, pc, &f->ret)) return;
                r = psx_bios_interp_enter_run(cpu, pc, &f->next, &f->ret);
                continue;
            }
            r = psx_bios_interp_run(cpu, pc, &f->next, &f->ret);
        }
        if (__builtin_expect(r != PSX_INTERP_JUMP, 0)) r = run_past(cpu, f, r);
        pc = cpu->pc;
        if (r & PSX_INTERP_ENTERED) {
            /* Entered already: only the look is left. */
            f->next = pc;
            r = PSX_INTERP_LOOK;
            continue;
        }
        if (psx_interp_returns(cpu, pc, &f->ret)) return;
        r = psx_bios_interp_enter_run(cpu, pc, &f->next, &f->ret);
    }
}

static void run(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    /* Every eighth level of nesting looks at the stack: only a dispatch
       nests one, and each level takes far less than an eighth of the
       reserve, so the thread's bounds need not be looked up at each call. */
    if ((*s_cb.dispatch_depth & 7) == 0) stack_guard();
    struct RunFrame f;
    f.ret.return_pc = return_pc;
    f.outer_func = *s_cb.debug_current_func_addr;
    ++*s_cb.dispatch_depth;
    *s_cb.debug_current_func_addr = pc;
    s_cb.fntrace_record(cpu, pc);
    f.ret.entry_sp = cpu->gpr[29];
    /* The entry runs on at once where neither answer can come (see
       psx_bios_interp_enter_run); elsewhere the module looks first. The
       return the run found is the usual outcome (a leaf call's one run
       ends so). */
    const int r = psx_bios_interp_enter_run(cpu, pc, &f.next, &f.ret);
    if (__builtin_expect(r != (PSX_INTERP_JUMP | PSX_INTERP_RETURNED), 0)) run_on(cpu, &f, r);
    *s_cb.debug_current_func_addr = f.outer_func;
    --*s_cb.dispatch_depth;
    cpu->pc = 0;
}

static void interp_dispatch(CPUState* cpu, uint32_t pc) { run(cpu, pc, cpu->gpr[31]); }

EXPORT uint32_t psx_bios_module_abi(void) { return PSX_BIOS_MODULE_ABI; }

EXPORT uint32_t psx_bios_module_codegen_hash(void) { return PSX_CODEGEN_HASH; }

EXPORT int psx_bios_module_init(const PsxOverlayCallbacks* overlay_table,
                                const PsxBiosModuleCallbacks* module_table) {
    (void)overlay_table;
    /* The table lives only for this call: keep a copy. Every slot this
       module uses must be there. */
    if (!module_table || (uint32_t)module_table->size < sizeof(PsxBiosModuleCallbacks)) return 0;
    if (!module_table->rfe_escape_check || !module_table->fntrace_record ||
        !module_table->dispatch_depth || !module_table->debug_current_func_addr ||
        !module_table->bios_hle_hook)
        return 0;
    memcpy(&s_cb, module_table, sizeof s_cb);
    /* Without the flag or the call there are no native guest functions: the
       flag then points at a 0, so that each entry makes one test. */
    if (!s_cb.mod_guest_functions || !s_cb.mod_dispatch_guest_function) s_cb.mod_guest_functions = &s_no_guest_functions;
    return 1;
}

EXPORT const PsxBiosBackend* psx_bios_module_backend(void) {
    memset(&s_backend, 0, sizeof s_backend);
    s_backend.image = psx_bios_interp_image();
    s_backend.dispatch = interp_dispatch;
    /* A call is a run to its return address, with no hop of its own. */
    s_backend.dispatch_call = run;
    return &s_backend;
}
