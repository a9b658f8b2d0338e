/* Guest function overrides: native code that replaces a whole guest function.
   The dispatcher and the interpreter reach the table through
   g_psx_func_override_hook (psx_abi.h), which is null while the table is
   empty. Title code adds direct overrides; plugins register theirs with
   psx_mod_register_function_override and the mod runtime arms them per
   session. Emulation thread only; no locking. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_FUNC_OVERRIDE_CAP 128
#define PSX_FUNC_OVERRIDE_MAX_GUARDS 4

/* Non-zero when the call was handled (the guest returns to its caller). */
typedef int32_t (*PsxFuncOverrideFn)(CPUState* cpu);
/* Wrapper through which package overrides run (the plugin made current). */
typedef int32_t (*PsxFuncOverrideInvokeFn)(CPUState* cpu, PsxFuncOverrideFn callback, void* context);

/* Results of the adding functions. */
#define PSX_FUNC_OVERRIDE_ADDED 0
#define PSX_FUNC_OVERRIDE_FULL 1
#define PSX_FUNC_OVERRIDE_INVALID 2
#define PSX_FUNC_OVERRIDE_EXISTS 3

/* credit: guest cycles charged per handled call; -1 ("self": the override
   accounts for its own time) and 0 charge nothing; below -1 is invalid. */
int func_override_add(const char* name, uint32_t address, PsxFuncOverrideFn callback, int32_t credit);
int func_override_add_guarded(const char* name, uint32_t address, PsxFuncOverrideFn callback,
                              const uint32_t* guard_words, int guard_count, int32_t credit);
int func_override_add_package(const char* name, uint32_t address, PsxFuncOverrideFn callback,
                              const uint32_t* guard_words, int guard_count, int32_t credit);
int func_override_add_package_scoped(const char* name, uint32_t address, PsxFuncOverrideFn callback,
                                     const uint32_t* guard_words, int guard_count, int32_t credit,
                                     PsxFuncOverrideInvokeFn invoke, void* context);

/* Points g_psx_func_override_hook at the hook while the table holds an entry,
   else sets it to null. */
void func_override_install(void);
/* Removes every package entry (direct ones keep their order); returns how
   many it removed. */
int func_override_reset_package_armed(void);

/* 1 while an override callback runs. */
int func_override_active(void);
/* From inside an override: runs the overridden function's own code once.
   Does nothing outside an override. */
void func_override_call_original(CPUState* cpu);
/* Calls the guest function at address with r31 = return_address; r31 is
   restored afterwards. */
void func_override_guest_call(CPUState* cpu, uint32_t address, uint32_t return_address);

/* Entries in adding order. The getters return 0 for an index outside
   0..count-1; the name is cut to the buffer and always terminated. */
int func_override_count(void);
int func_override_get(int index, char* name, size_t name_size, uint32_t* address, uint64_t* calls);
int func_override_get_ex(int index, char* name, size_t name_size, uint32_t* address, uint64_t* calls,
                         uint64_t* guard_misses, int* guarded, int* credit);

/* Plugin form: name is a plugin id or "plugin-id:function". Returns 1 when the
   override was recorded for arming (and the plugin's override marker set),
   0 when refused. */
int psx_mod_register_function_override(const char* name, uint32_t address, PsxFuncOverrideFn callback,
                                       const uint32_t* guard_words, int guard_count, int32_t credit);

/* Test seam: empties the table, the active address and the original mark,
   and clears the hook pointer. */
void func_override_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
