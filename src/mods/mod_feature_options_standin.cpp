// Least mod feature options: no mod runtime keeps features yet, so every
// change is refused and there is no selection to save.
#include "mods/mod_feature_options.h"

int psx_mod_feature_enable(const char*, const char*, bool) { return 0; }
int psx_mod_feature_set_option(const char*, const char*, const char*, const char*) { return 0; }
int psx_mod_set_option_live(const char*, const char*, const char*, const char*) { return 0; }
int psx_mod_save_selection() { return 0; }
