// Least binding dispatcher: a PS1 run reloads the keyboard and gamepad stores
// from the files on disk so the launcher starts from what the runtime wrote;
// the model keeps the binding texts its initialisation gave it.
#include <cstring>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"
#include "launcher/pad_binds_store.h"
#include "launcher/psx_keybinds_store.h"

void launcher_bindings_load(LauncherModel* model, const char*, const char* keybinds_path) {
    if (!model || !model->profile || !model->profile->id || std::strcmp(model->profile->id, "psx") != 0) return;
    const char* kb = keybinds_path && *keybinds_path ? keybinds_path : "keybinds.ini";
    rui_psx_binds_init(kb);
    char input_path[1024];
    rui_pad_binds_sibling_path(kb, "input.ini", input_path, sizeof input_path);
    rui_psx_pad_binds_init(input_path);
}
