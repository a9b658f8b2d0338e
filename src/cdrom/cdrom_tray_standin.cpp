// Least tray: always closed, never opened, so there is no lid notice and no
// lid interrupt to offer.
#include "cdrom/cdrom_state.h"

namespace cdrom {
void tray_lid_notice() {}
void tray_advance() {}
void tray_offer_lid_int5() {}
}  // namespace cdrom
