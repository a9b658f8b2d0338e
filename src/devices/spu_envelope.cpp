// Volume sweeps and ADSR envelopes. Both count time in a counter that fires
// a step whenever its bit 15 becomes set; the stepping itself is inline in
// spu_envelope.h so the renderer can decode the ADSR registers once a block.
#include "devices/spu_envelope.h"

void sweep_env_step(SpuSweep& sw, uint16_t reg) { spu_sweep_step(sw, reg); }

void adsr_run(int v, SpuVoice& vc) {
    const uint16_t* vr = spu_voice_regs(v);
    spu_adsr_step(spu_env_params(vr[SPU_V_ADSR_LO], vr[SPU_V_ADSR_HI]), vc);
}
