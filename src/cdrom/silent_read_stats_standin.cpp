// Least silent-read statistics: the drive does not count them yet.
#include "core/silent_read_stats.h"

void cdrom_silent_read_stats(uint32_t* read_starts, uint32_t* silent_reads, uint32_t* silent_run_max) {
    if (read_starts) *read_starts = 0;
    if (silent_reads) *silent_reads = 0;
    if (silent_run_max) *silent_run_max = 0;
}
