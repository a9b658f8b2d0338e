// Volume sweeps and ADSR envelopes. Both count time in a counter that fires
// a step whenever its bit 15 becomes set.
#include "devices/spu_internal.h"

namespace {

struct Rate {
    int32_t step;
    uint32_t inc;
};

// Step and counter increment of a 7-bit rate (shift in bits 6-2, step in
// bits 1-0) for a base step s0.
inline Rate rate_of(uint32_t r, int32_t s0) {
    Rate x;
    x.step = r < 44 ? s0 * (1 << ((47 - r) / 4)) : s0;
    x.inc = r < 48 ? 0x8000u : 0x8000u >> ((r - 44) / 4);
    return x;
}

// Exponential increase above 0x6000 slows by rate band.
inline void slow_high_increase(uint32_t r, Rate& x) {
    if (r < 40) {
        x.step >>= 2;
    } else if (r < 44) {
        x.step >>= 1;
        x.inc = 0x4000;
    } else {
        x.inc >>= 2;
    }
}

inline void min_inc(Rate& x, bool frozen) {
    if (x.inc == 0 && !frozen) x.inc = 1;
}

// Decay, release and sustain: on a fired step a result that leaves 15 bits
// settles on the floor instead.
inline void step_to_floor(SpuVoice& vc, const Rate& x, uint16_t floor) {
    vc.env_counter += x.inc;
    if (!(vc.env_counter & 0x8000)) return;
    vc.env_counter = 0;
    const uint16_t next = uint16_t(vc.env_level + x.step);
    vc.env_level = (next & 0x8000) ? floor : next;
}

void decay_step(SpuVoice& vc, uint16_t lo) {
    const uint32_t d = (lo >> 4) & 0xF;
    const int32_t base = d < 11 ? -8 * (1 << (11 - d)) : -8;
    Rate x;
    x.step = (base * int32_t(vc.env_level)) >> 15;
    x.inc = d >= 12 ? 0x8000u >> (d - 11) : 0x8000u;
    step_to_floor(vc, x, 0);
    const uint32_t threshold = ((lo & 0xFu) + 1) * 0x800;
    if (vc.env_level < threshold) vc.env_phase = SPU_PHASE_SUSTAIN;
}

}  // namespace

void sweep_env_step(SpuSweep& sw, uint16_t reg) {
    if (!(reg & 0x8000)) return;
    const uint32_t rate = reg & 0x7F;
    const bool negative = reg & 0x1000;
    const bool decreasing = reg & 0x2000;
    const bool exponential = reg & 0x4000;
    int32_t t = negative ? -int32_t(sw.level) : int32_t(sw.level);
    if (t < 0) t = 0;
    if (t > 0x7FFF) t = 0x7FFF;
    const int32_t s0 = decreasing ? int32_t(reg & 3) - 8 : 7 - int32_t(reg & 3);
    Rate x = rate_of(rate, s0);
    if (exponential) {
        if (decreasing)
            x.step = (t * x.step) >> 15;
        else if ((t & 0x6000) == 0x6000)
            slow_high_increase(rate, x);
    }
    min_inc(x, rate == 0x7F);
    sw.counter += x.inc;
    if (sw.counter & 0x8000) {
        sw.counter = 0;
        t += x.step;
        if (t < 0) t = 0;
        if (t > 0x7FFF) t = 0x7FFF;
        sw.level = int16_t(negative ? -t : t);
    }
}

void adsr_run(int v, SpuVoice& vc) {
    const uint16_t* vr = spu_voice_regs(v);
    const uint16_t lo = vr[SPU_V_ADSR_LO];
    const uint16_t hi = vr[SPU_V_ADSR_HI];
    switch (vc.env_phase) {
    case SPU_PHASE_ATTACK: {
        if (vc.env_level == 0x7FFF) {
            vc.env_phase = SPU_PHASE_DECAY;
            decay_step(vc, lo);
            return;
        }
        const uint32_t r = (lo >> 8) & 0x7F;
        Rate x = rate_of(r, 7 - int32_t(r & 3));
        if ((lo & 0x8000) && (vc.env_level & 0x6000) == 0x6000) slow_high_increase(r, x);
        min_inc(x, r == 0x7F);
        vc.env_counter += x.inc;
        if (vc.env_counter & 0x8000) {
            vc.env_counter = 0;
            const uint16_t old = vc.env_level;
            const uint16_t next = uint16_t(old + x.step);
            vc.env_level = ((next & 0x8000) && !(old & 0x8000)) ? 0x7FFF : next;
        }
        return;
    }
    case SPU_PHASE_DECAY:
        decay_step(vc, lo);
        return;
    case SPU_PHASE_SUSTAIN: {
        const uint32_t r = (hi >> 6) & 0x7F;
        const bool decreasing = hi & 0x4000;
        const bool exponential = hi & 0x8000;
        const int32_t s0 = decreasing ? int32_t(r & 3) - 8 : 7 - int32_t(r & 3);
        Rate x = rate_of(r, s0);
        if (exponential) {
            if (decreasing)
                x.step = (x.step * int32_t(vc.env_level)) >> 15;
            else if ((vc.env_level & 0x6000) == 0x6000)
                slow_high_increase(r, x);
        }
        min_inc(x, r == 0x7F);
        step_to_floor(vc, x, decreasing ? 0 : 0x7FFF);
        return;
    }
    case SPU_PHASE_RELEASE:
    default: {
        const uint32_t q = hi & 0x1F;
        Rate x;
        x.step = q < 11 ? -8 * (1 << (11 - q)) : -8;
        if (hi & 0x20) x.step = (x.step * int32_t(vc.env_level)) >> 15;
        x.inc = q >= 12 ? 0x8000u >> (q - 11) : 0x8000u;
        min_inc(x, q == 31);
        step_to_floor(vc, x, 0);
        return;
    }
    }
}
