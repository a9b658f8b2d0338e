// Least memory-map note of the game entry: the map keeps no phase yet.
#include "core/core_services.h"

extern "C" void psx_memory_note_game_entry(uint32_t) {}
