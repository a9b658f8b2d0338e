// Until sample banks exist, no bank holds data: a voice bound to one plays
// the end-of-data block and stops.
#include "devices/spu_banks.h"

void spu_sample_banks_reset() {}

bool spu_sample_bank_block(uint32_t, uint32_t, uint8_t*) { return false; }
