// Least drive diagnostics: the drive does not describe itself yet, so the
// record says "no sector" (lba -1, sizes and positions 0).
#include "cdrom/cdrom_debug.h"

int cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (out) *out = CdromDebugSnapshot{-1, 0, 0, 0, 0, 0};
    return 0;
}
