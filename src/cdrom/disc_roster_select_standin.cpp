// Least roster service: the drive holds no roster yet, so no disc is selected.
#include "cdrom/disc_roster_select.h"

int cdrom_disc_selected() { return 0; }
const char* cdrom_disc_roster_path(int) { return ""; }

// Without a roster in the drive nothing is registered.
int cdrom_disc_roster_set(const char* const*, int, int) { return 0; }
int cdrom_disc_roster_count() { return 0; }
