// Least roster service: the drive holds no roster yet, so no disc is selected.
#include "cdrom/disc_roster_select.h"

int cdrom_disc_selected() { return 0; }
const char* cdrom_disc_roster_path(int) { return ""; }
