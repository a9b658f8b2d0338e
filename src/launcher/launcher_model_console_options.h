// The options of the cartridge consoles that share the launcher model: the
// Transfer Pak, battery saves, MSU-1, the solar sensor, integer scaling, HD
// packs, the game password, the Zapper and ROM patches. Each checks a flag or
// profile only other consoles' game infos set. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;

extern "C" {
// Transfer Pak ports 0..3 within the usable port count.
void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* m, int port);
bool launcher_model_tpak_enabled(const LauncherModel* m, int port);
void launcher_model_toggle_tpak(LauncherModel* m, int port);

// Battery saves.
long long launcher_native_save_size(const char* path);
const char* launcher_model_native_save_path(const LauncherModel* m);
void launcher_model_import_sram(LauncherModel* m, const char* source);
void launcher_model_clear_sram(LauncherModel* m);

// MSU-1.
void launcher_model_toggle_msu1(LauncherModel* m);
void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir);
void launcher_model_apply_msu1_patch(LauncherModel* m);
void launcher_model_skip_msu1_patch(LauncherModel* m);

// Solar sensor, integer scale, HD pack.
void launcher_model_set_solar_zip(LauncherModel* m, const char* text);
void launcher_model_set_solar_country(LauncherModel* m, const char* text);
void launcher_model_set_solar_source(LauncherModel* m, int fixed);
void launcher_model_set_solar_manual_step(LauncherModel* m, int step);
void launcher_model_set_solar_full_sun(LauncherModel* m, int value);
void launcher_model_toggle_integer_scale(LauncherModel* m);
void launcher_model_toggle_hdpack(LauncherModel* m);
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir);

// Game password (launcher_model_password_reload is in launcher_model.h).
void launcher_model_password_commit(LauncherModel* m, const char* text);

// Zapper.
void launcher_model_toggle_zapper_mouse(LauncherModel* m);
void launcher_model_toggle_zapper_crosshair(LauncherModel* m);

// ROM patch.
void launcher_model_set_rom_patch(LauncherModel* m, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* m);
void launcher_model_toggle_rom_patch(LauncherModel* m);
// 1 ready to launch, 0 failed (the reason in patch_status).
int launcher_model_prepare_rom_patch(LauncherModel* m);
}

// Clears a port's inspection and, with a ROM set, inspects it again.
void lm_inspect_tpak(LauncherModel* m, int port);
bool lm_copy_file(const char* from, const char* to);
// out holds 600 bytes.
void lm_msu1_target_path(const char* image, char* out);
// A new malloc'd buffer of at least one byte; free with std::free.
bool lm_read_whole_file(const char* path, uint8_t** out_data, size_t* out_size);
const char* lm_path_extension(const char* path);
