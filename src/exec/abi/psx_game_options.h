/* Game option fields: guest RAM fields that hold the game's own option
   settings, kept across runs in a small text file. Start-up binds them,
   compiled title code asks for the stored value at the field's initialising
   store, and the values are written back at process exit. Emulation thread
   (and the exit handler once emulation has stopped). */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_GAME_OPTION_CAP 32

/* Binds up to 32 fields (parallel arrays; names entries and the minimum and
   maximum arrays may be null) and loads their last values from path. */
void game_options_configure(const char* path, const uint32_t* addresses, const uint8_t* sizes,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums,
                            int count);
/* The value the game should store at address: the loaded value of the first
   field there, or value when none was loaded. */
uint32_t psx_game_option_store(uint32_t address, uint32_t value);
/* Writes the fields' current values to the file. */
void game_options_save_now(void);
/* The state as JSON (always complete JSON when size >= 3); returns its
   length. */
int game_options_debug_json(char* buffer, size_t size);

/* The bound field count and the file path ("" before configuration). */
int game_options_count(void);
const char* game_options_file(void);

#ifdef __cplusplus
}
#endif
