// Until the enhanced mix exists, it is always off.
#include "devices/spu_shadow.h"

bool spu_shadow_enabled() { return false; }

void spu_shadow_process(const int16_t*, int) {}

void spu_shadow_reset() {}
