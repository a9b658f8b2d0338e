// Guest-function overrides that plugins registered, kept until the session's
// plugin arming adds them to the override table. Emulation thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exec/abi/psx_func_override.h"

namespace KestrixV4 {

struct ModFunctionOverride {
    std::string name;       // "plugin-id" or "plugin-id:function"
    std::string plugin_id;  // the part before ":", or the whole name
    uint32_t address = 0;   // as registered
    PsxFuncOverrideFn callback = nullptr;
    std::vector<uint32_t> guard_words;
    int32_t credit = 0;
    bool armed = false;
};

// In registration order; session arming sets and clears `armed`.
std::vector<ModFunctionOverride>& mod_function_overrides();
// Test seam: forgets every registration.
void mod_function_overrides_reset_for_tests();

}  // namespace KestrixV4
