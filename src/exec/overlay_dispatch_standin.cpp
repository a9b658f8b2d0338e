// Least overlay dispatch: no overlay library is ever loaded, so no target is
// a candidate and nothing runs natively; fingerprinting is off.
#include "exec/overlay_dispatch.h"

extern "C" {
int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
int overlay_loader_is_candidate(uint32_t) { return 0; }
void overlay_loader_resident_shard(uint32_t, uint32_t* crc_out, uint8_t* resident_out) {
    if (crc_out) *crc_out = 0;
    if (resident_out) *resident_out = 0;
}
int overlay_fingerprint_enabled(void) { return 0; }
void overlay_loader_revalidate_mappings(void) {}
void overlay_fingerprint_snapshot(CPUState*, uint32_t) {}
void overlay_fingerprint_log(uint32_t, int) {}
}
