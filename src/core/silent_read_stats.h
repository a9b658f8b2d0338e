// CD-ROM read statistics read by the run report.
#pragma once
#include <cstdint>

// Read starts, reads that delivered no data interrupt, and the longest run
// of such reads; each pointer may be null.
void cdrom_silent_read_stats(uint32_t* read_starts, uint32_t* silent_reads, uint32_t* silent_run_max);
