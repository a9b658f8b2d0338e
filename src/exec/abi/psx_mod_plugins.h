/* Plain-named plugin registration for code loaded at run time. Each returns
   1 when the registry stored the callback or hook, 0 otherwise (also for a
   null id). */
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PsxModPluginFn)(void);
typedef void (*PsxModPcmFn)(int16_t* samples, uint32_t count);
typedef void (*PsxModEntryFn)(CPUState* cpu, uint32_t address);
typedef int32_t (*PsxModFilterFn)(CPUState* cpu, uint32_t address);
typedef uint32_t (*PsxModMemoryAddressFn)(const CPUState* cpu, uint32_t address, uint32_t instruction,
                                          uint32_t value);

int psx_mod_register_vblank_plugin(const char* id, PsxModPluginFn callback);
int psx_mod_register_pcm_plugin(const char* id, PsxModPcmFn callback);
int psx_mod_register_activation_plugin(const char* id, PsxModPluginFn callback);
int psx_mod_register_session_reset_plugin(const char* id, PsxModPluginFn callback);
int psx_mod_register_savestate_plugin(const char* id, PsxModPluginFn callback);
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PsxModEntryFn callback);
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, PsxModFilterFn callback);
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, PsxModEntryFn callback);
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t instruction,
                                        PsxModEntryFn callback);
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t instruction,
                                           PsxModMemoryAddressFn callback);

#ifdef __cplusplus
}
#endif
