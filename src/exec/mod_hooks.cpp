// The mod hook port's defaults and the hook flags: with no mod runtime
// installed no hook runs, no flag is set and every call is left to the game.
#include "exec/mod_hooks.h"

#include "core/exec_services.h"

extern "C" {
int32_t g_psx_mod_function_entry_hooks = 0;
int32_t g_psx_mod_guest_functions = 0;
int32_t g_psx_mod_instruction_hooks = 0;
PsxFuncOverrideHookFn g_psx_func_override_hook = nullptr;
uint32_t g_psx_mod_entry_note_pc = 0;
uint8_t g_psx_mod_text_notes = 0;

void psx_mod_entry_note_set(uint32_t pc) { g_psx_mod_entry_note_pc = pc; }
void psx_mod_text_notes_set(int on) {
    __atomic_store_n(&g_psx_mod_text_notes, uint8_t(on != 0), __ATOMIC_RELAXED);
    fntrace_gate_set(FNTRACE_GATE_TEXT, on != 0);
}
}

namespace {

int no_function_entry(CPUState*, uint32_t) { return 0; }
int no_entry_hook(uint32_t) { return 0; }
void no_instruction(CPUState*, uint32_t, uint32_t) {}
uint32_t same_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
void no_dispatch_note(uint32_t) {}
void no_text_on_dispatch(CPUState*, uint32_t) {}

constexpr PsxModHooks kDefaultHooks = {
    no_function_entry, no_function_entry, no_entry_hook, no_instruction,
    same_address,      no_function_entry, no_dispatch_note, no_text_on_dispatch,
};

}  // namespace

extern "C" {
const PsxModHooks* g_psx_mod_hooks = &kDefaultHooks;
const PsxModHooks* psx_mod_hooks_default(void) { return &kDefaultHooks; }
void psx_mod_hooks_set(const PsxModHooks* hooks) { g_psx_mod_hooks = hooks ? hooks : &kDefaultHooks; }
}
