// Function-entry nesting of the mod runtime, saved around guest exception
// handlers and escapes.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An all-zero record is the idle state.
typedef struct ModFunctionEntryContext {
    uint32_t depth;
    uint32_t active;
    uint32_t reserved[6];
} ModFunctionEntryContext;

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* ctx);
// 1 while a plugin's function-entry hook or function override runs.
int psx_mod_function_entry_active(void);

#ifdef __cplusplus
}
#endif
