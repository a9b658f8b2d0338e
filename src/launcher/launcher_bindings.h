// The binding stores of every console profile, reached through one
// dispatcher. UI thread only.
#pragma once

struct LauncherModel;

// Loads the bindings of the model's console profile from the runtime's
// config.ini and keybinds.ini (either may be null).
void launcher_bindings_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
