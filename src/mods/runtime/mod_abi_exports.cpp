// The function-override and game-option services generated code reaches by
// name. Referring to this table keeps each of them linked into (and exported
// by) a program that can load a module; app refers to it.
#include "exec/abi/psx_func_override.h"
#include "exec/abi/psx_game_options.h"
#include "mods/mod_machine_hooks.h"

extern "C" {

const void* const psx_mod_abi_exports[] = {
    reinterpret_cast<const void*>(&func_override_add),
    reinterpret_cast<const void*>(&func_override_add_guarded),
    reinterpret_cast<const void*>(&func_override_add_package),
    reinterpret_cast<const void*>(&func_override_add_package_scoped),
    reinterpret_cast<const void*>(&func_override_install),
    reinterpret_cast<const void*>(&func_override_reset_package_armed),
    reinterpret_cast<const void*>(&func_override_active),
    reinterpret_cast<const void*>(&func_override_call_original),
    reinterpret_cast<const void*>(&func_override_guest_call),
    reinterpret_cast<const void*>(&func_override_count),
    reinterpret_cast<const void*>(&func_override_get),
    reinterpret_cast<const void*>(&func_override_get_ex),
    reinterpret_cast<const void*>(&psx_mod_register_function_override),
    reinterpret_cast<const void*>(&psx_game_option_store),
    reinterpret_cast<const void*>(&game_options_configure),
    reinterpret_cast<const void*>(&game_options_save_now),
    reinterpret_cast<const void*>(&game_options_debug_json),
};

}  // extern "C"
