#include "core/cdrom_regs.h"
#include "cdrom/cdrom_state.h"

extern "C" int cdrom_has_disc(void) { return cdrom::has_disc() ? 1 : 0; }
