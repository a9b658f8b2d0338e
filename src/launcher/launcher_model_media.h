// The launcher model's media half: which image the game starts, the disc set
// of a multi-disc game, the disc check, cartridge identification by checksums
// and the BIOS status line. UI thread only; results go to model fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"

// Verdicts of `rom_verdict`.
enum : int {
    kRomVerdictNone = 0,
    kRomVerified = 1,
    kRomNotVerified = 2,
    kRomWrong = 3,
    kRomNotRecognised = 4,
    kRomArchive = 5,
    kRomUnreadable = 6,
};

extern "C" {
const char* launcher_model_rom_path(const LauncherModel* m);
const char* launcher_model_effective_rom_path(const LauncherModel* m);
bool launcher_model_rom_verified(const LauncherModel* m);
bool launcher_model_rom_has_fingerprint(const LauncherModel* m);
int launcher_model_rom_headline(const LauncherModel* m, char* buf, size_t size);
int launcher_model_rom_report(const LauncherModel* m, char* buf, size_t size);

int launcher_model_disc_count(const LauncherModel* m);
int launcher_model_disc_selected(const LauncherModel* m);
int launcher_model_disc_number(const LauncherModel* m, int index);
const char* launcher_model_disc_label(LauncherModel* m, int index);
const char* launcher_model_disc_path(const LauncherModel* m, int index);
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int index);
bool launcher_model_disc_ready(const LauncherModel* m, int index);
int launcher_model_discs_ready_count(const LauncherModel* m);
void launcher_model_set_disc_path(LauncherModel* m, int index, const char* path);
// Fills the missing discs from the name of one present disc; answers how many.
int launcher_model_autofill_sibling_discs(LauncherModel* m);

bool launcher_model_disc_serial_ok(const LauncherModel* m);
bool launcher_model_disc_serial_refused(const LauncherModel* m);
char* launcher_model_disc_note(const LauncherModel* m, char* buf, size_t size, bool* reveal);
// True on two calls in a row for each new note.
bool launcher_model_disc_note_reveal(LauncherModel* m);
float launcher_model_scroll_into_view(float row_top, float row_bottom, float view_top, float view_bottom,
                                      float margin);
}

void lm_identify_rom(LauncherModel* m, const uint8_t* data, size_t size);
void lm_rom_requirement(const LauncherModel* m, char out[640]);
void lm_appendf(char* buf, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void lm_bind_disc_selection(LauncherModel* m);
void run_verify(LauncherModel* m);
// First line of a remembered-path file in the working folder, then in the
// executable's folder, when the path it names opens.
bool lm_try_cached_rom_name(const char* name, char out[1024]);
