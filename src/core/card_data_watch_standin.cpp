// Least card data watch: arming records nothing yet.
#include "core/diag.h"

extern "C" void card_data_writes_arm(uint8_t, int32_t, int32_t, int) {}
