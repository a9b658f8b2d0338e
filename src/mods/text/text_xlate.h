// In-game translation of Shift-JIS text: the tables under the title's
// "translations" folder, their helpers, and the debug report. The machine
// reaches the dispatch and upload hooks through its ports (exec's
// PsxModHooks, the GPU's GpuModHooks), which app fills with them;
// text_xlate_init is declared in mods/title_mod_settings.h and
// text_xlate_set_language in mods/mod_session.h.
//
// Start-up loads the tables; the dispatch hook, the upload hook and the
// debug report run on the emulation thread. One mutex guards the tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "exec/abi/cpu_state.h"

// Translation of the strings the call's argument registers point at.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t target);
// Lets the translation patch a finished CPU-to-VRAM upload.
void text_xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h);

// Pairs of hex digits from the start, high digit first; stops at the first
// pair holding another character and ignores a trailing odd digit.
std::vector<uint8_t> hex_to_bytes(std::string_view text);
// The bytes of hex_to_bytes in pairs, low byte first; an odd or zero byte
// count gives no pixels.
std::vector<uint16_t> hex_to_halfwords(std::string_view text);
// The key of the translation table: FNV-1a 64 with the module's own basis.
uint64_t text_xlate_hash(const uint8_t* bytes, size_t length);
// Full-width Shift-JIS code for an ASCII code; full-width space otherwise.
uint16_t fw_sjis_for_ascii(uint32_t code);
// False when the bytes hold a control byte other than 0x0A and 0x10 outside
// a double-byte pair.
bool sj_clean_text(const uint8_t* bytes, size_t length);

// The "xlate" debug answer for `sub` (null: "stats"), NUL-terminated in the
// buffer. Returns the characters produced, which exceeds `size` when the
// answer was cut; 0 for a null buffer or a size below 1.
int32_t text_xlate_debug_json(const char* sub, char* buffer, size_t size);

// Test seam: forgets tables, captures, counters, flags and the environment
// switches read once, as at program start.
void text_xlate_reset_for_tests();
