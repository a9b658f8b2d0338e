// The drive's multi-disc roster: which disc is in the tray.
#pragma once

// 1-based roster index of the mounted disc, 0 for none.
int cdrom_disc_selected();
// The roster path of a disc index, or "" for an index outside the roster.
const char* cdrom_disc_roster_path(int index);
