// The port through which the interpreter, the dispatchers and the overlay
// table reach the mod runtime's plugin hooks, and the flags generated code
// tests before calling in. The machine owns the port; app fills it at boot
// with the mod runtime's hooks. Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"  // the hook flags

#ifdef __cplusplus
extern "C" {
#endif

// 1 when immediate-selector patches are live.
extern int g_psx_mod_immediate_live;

// The instruction to execute at pc (the word itself when no site applies).
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
// The selector of an immediate group (0 to 63); 0 for a group above 63.
uint32_t psx_mod_immediate_select(uint32_t group);

// The hooks are called only while their flag (psx_abi.h) is set, so a
// machine without mods pays one branch per instruction or call.
typedef struct PsxModHooks {
    // Non-zero when a hook ran the function (cpu->pc holds the continuation).
    // Called while g_psx_mod_function_entry_hooks is non-zero.
    int (*function_entry)(CPUState* cpu, uint32_t target);
    // Called for every dispatched call after the entry hooks declined it.
    int (*try_function_replacement)(CPUState* cpu, uint32_t target);
    // 1 when a function-entry hook is registered for pc (the overlay
    // dispatcher then leaves pc to the hook).
    int (*function_entry_has_hook)(uint32_t pc);
    void (*instruction)(CPUState* cpu, uint32_t pc, uint32_t word);
    uint32_t (*memory_address)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
    // Runs a plugin's native guest function at pc; non-zero when it ran.
    int (*dispatch_guest_function)(CPUState* cpu, uint32_t pc);
    // Every dispatched guest function: the committed plan's executable
    // patches at the game's entry point, and the text translation of the
    // strings the call's argument registers point at.
    void (*on_dispatch)(uint32_t pc);
    void (*text_on_dispatch)(CPUState* cpu, uint32_t target);
} PsxModHooks;

// Gates of the two dispatch notes, set by the mod runtime, so that a dispatch
// with no note to make calls neither: on_dispatch is called only for a target
// whose low 29 bits are g_psx_mod_entry_note_pc (the game's entry as the
// runtime last opened it), text_on_dispatch only while g_psx_mod_text_notes
// is non-zero (capture or translation on; accessed as a relaxed atomic, since
// another thread may switch the translation).
extern uint32_t g_psx_mod_entry_note_pc;
extern uint8_t g_psx_mod_text_notes;
// The mod runtime sets the gates through these.
void psx_mod_entry_note_set(uint32_t pc);
void psx_mod_text_notes_set(int on);

// The hooks in use; never null. The defaults run no hook.
extern const PsxModHooks* g_psx_mod_hooks;
const PsxModHooks* psx_mod_hooks_default(void);
// Null restores the defaults.
void psx_mod_hooks_set(const PsxModHooks* hooks);

#ifdef __cplusplus
}
#endif
