// Least reference MDEC decoder: this build has none (mdec_init refuses a run
// that asks for it), so the default decoder always answers.
#include "core/device_regs.h"

extern "C" int mdec_source_active(void) { return 0; }
