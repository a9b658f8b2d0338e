// Least segment-miss record: dispatches into code the compiled segment does
// not hold are not recorded yet.
#include "exec/abi/psx_abi.h"

extern "C" void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
