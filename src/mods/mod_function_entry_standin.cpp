// Least mod function-entry state: no plugin hooks run yet, so the context is
// always idle; of hooked native code only function overrides can be running.
#include <cstring>

#include "core/mod_function_entry.h"
#include "exec/abi/psx_func_override.h"

extern "C" {
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
    if (out) std::memset(out, 0, sizeof(*out));
}
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
int psx_mod_function_entry_active(void) { return func_override_active(); }
}
