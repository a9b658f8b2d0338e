// The built-in enhancement plugins. Static initialisers of the program run
// these registrations before main; each returns whether everything it
// registers was new, so calling one again (tests do, after clearing the
// registry) registers what is missing.
#pragma once

extern "C" {
bool psx_register_builtin_speed_plugins(void);
bool psx_register_builtin_debug_plugin(void);
bool psx_register_builtin_pgxp_plugin(void);
bool psx_register_builtin_bezel_plugin(void);
bool psx_register_builtin_ram_plugins(void);
bool psx_register_builtin_hd_textures_plugin(void);
bool psx_register_builtin_crt_filter_plugin(void);
bool psx_register_builtin_image_filtering_plugin(void);
bool psx_register_builtin_enhanced_audio_plugin(void);
bool psx_register_builtin_rewind_plugin(void);
bool psx_register_builtin_internal_resolution_plugin(void);
bool psx_register_builtin_post_processing_plugin(void);
}

// Every registration above, in the order the program makes them.
void mod_register_builtin_plugins();
