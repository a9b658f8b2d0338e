// Whether the drive is loading data: what load acceleration asks before it
// fast-forwards a polling loop. Emulation thread only.
#include "cdrom/cdrom_state.h"
#include "core/cdrom_regs.h"
#include "exec/abi/psx_abi.h"

namespace {
// A burst of data sectors counts as a load this many frames after it ends.
constexpr int32_t kLoadTailFrames = 30;
}

int cdrom_load_in_progress(void) {
    using cdrom::g_cd;
    if (g_cd.xa_streaming) return 0;
    if (g_cd.reading) return 1;
    if (g_cd.delivered_lba < 0) return 0;
    // The frame of the newest sector is kept in 32 bits: compare modulo 2^32.
    const int32_t age = int32_t(uint32_t(s_frame_count) - uint32_t(g_cd.last_sector_frame));
    return age >= 0 && age <= kLoadTailFrames ? 1 : 0;
}
