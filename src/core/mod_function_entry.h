// The mod runtime's hook context, saved around guest exception handlers,
// escapes and every plugin callback.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// An all-zero record is the idle state. The plugin is the committed plan's
// plugin record, opaque here.
typedef struct HookContextSnapshot {
    int32_t function_entry_depth;
    uint32_t replacement_depth;
    const void* current_plugin;
    CPUState* current_cpu;
    uint8_t finish_requested;
} HookContextSnapshot;

void mod_runtime_function_entry_context_save(HookContextSnapshot* out);
void mod_runtime_function_entry_context_restore(const HookContextSnapshot* ctx);
// 1 while a plugin's function-entry hook or filter, a package override
// handler or a function replacement runs.
int psx_mod_function_entry_active(void);

#ifdef __cplusplus
}
#endif
