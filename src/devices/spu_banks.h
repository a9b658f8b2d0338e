// Sample banks: ADPCM data that mods register outside SPU RAM.
#pragma once

#include <cstdint>

// Frees every bank and advances the bank epoch.
void spu_sample_banks_reset();
// Copies the 16-byte block at byte offset address of a bank; false when the
// bank is missing, above 31, or shorter than address + 16.
bool spu_sample_bank_block(uint32_t bank, uint32_t address, uint8_t out[16]);

// Whether private voices (and with them sections that carry them) can run.
bool spu_private_voices_available();
