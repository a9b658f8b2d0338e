// The port through which the machine and the renderers reach the mod
// runtime's hook context (saved around guest exception handlers, escapes,
// render passes and every plugin callback) and its guest-memory rules for
// plugin services. The machine owns it; app fills it with the mod runtime's
// services at boot. Emulation thread.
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

typedef struct ModRuntimeServices {
    void (*context_save)(HookContextSnapshot* out);
    void (*context_restore)(const HookContextSnapshot* ctx);
    // 1 while a plugin's function-entry hook or filter, a package override
    // handler or a function replacement runs.
    int (*function_entry_active)(void);
    // 1 while a plugin service call must not reach the shared game (a
    // host-output hook on a sandbox copy).
    int (*host_output_scope)(void);
    // Guest memory as plugins see it: peeks while in host-output scope,
    // dropped writes where the plan forbids them.
    uint32_t (*read_byte)(uint32_t address);
    uint32_t (*read_half)(uint32_t address);
    uint32_t (*read_word)(uint32_t address);
    void (*write_half)(uint32_t address, uint16_t value);
    void (*write_word)(uint32_t address, uint32_t value);
    // 1 with the option's value (NUL-terminated) for a package's feature.
    int (*option_value)(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                        unsigned size);
} ModRuntimeServices;

// The services in use; never null. The defaults keep an idle context, are
// never in host-output scope, reach guest memory plainly and know no option.
extern const ModRuntimeServices* g_mod_runtime_services;
const ModRuntimeServices* mod_runtime_services_default(void);
// Null restores the defaults.
void mod_runtime_services_set(const ModRuntimeServices* services);

#ifdef __cplusplus
}
#endif
