// A mod feature's switch and options as the in-game menu changes them while
// the game runs, and saving the selection they make. 1 accepted, 0 refused.
// Switches write state.toml and re-resolve the preview (failures leave their
// message in the runtime's last error); the running plan stays as it is.
#pragma once

int psx_mod_feature_enable(const char* mod, const char* feature, bool on);
int psx_mod_feature_set_option(const char* mod, const char* feature, const char* option, const char* value);
// A change for the running session only, told to the feature's plugins; -1
// in netplay unless every plugin of the feature is host-only.
int psx_mod_set_option_live(const char* mod, const char* feature, const char* option, const char* value);
int psx_mod_save_selection();
