// Envelope and sweep stepping, inline so the renderer's voice loop can use
// parameters decoded once per block.
#pragma once

#include "devices/spu_internal.h"

struct SpuRate {
    int32_t step;
    uint32_t inc;
};

// An ADSR register pair decoded into per-phase rates.
struct SpuEnvParams {
    SpuRate attack;
    uint32_t attack_rate;
    bool attack_exp;
    int32_t decay_base;
    uint32_t decay_inc;
    uint32_t sustain_threshold;
    SpuRate sustain;
    uint32_t sustain_rate;
    bool sustain_dec;
    bool sustain_exp;
    int32_t release_base;
    uint32_t release_inc;
    bool release_exp;
};

// Step and counter increment of a 7-bit rate (shift in bits 6-2, step in
// bits 1-0) for a base step s0.
inline SpuRate spu_rate_of(uint32_t r, int32_t s0) {
    SpuRate x;
    x.step = r < 44 ? s0 * (1 << ((47 - r) / 4)) : s0;
    x.inc = r < 48 ? 0x8000u : 0x8000u >> ((r - 44) / 4);
    return x;
}

// Exponential increase above 0x6000 slows by rate band.
inline void spu_slow_high_increase(uint32_t r, SpuRate& x) {
    if (r < 40) {
        x.step >>= 2;
    } else if (r < 44) {
        x.step >>= 1;
        x.inc = 0x4000;
    } else {
        x.inc >>= 2;
    }
}

// An increment of 0 still advances once every 32768 steps, except for the
// frozen rate.
inline void spu_min_inc(SpuRate& x, bool frozen) {
    if (x.inc == 0 && !frozen) x.inc = 1;
}

inline SpuEnvParams spu_env_params(uint16_t lo, uint16_t hi) {
    SpuEnvParams p;
    p.attack_rate = (lo >> 8) & 0x7F;
    p.attack_exp = lo & 0x8000;
    p.attack = spu_rate_of(p.attack_rate, 7 - int32_t(p.attack_rate & 3));
    const uint32_t d = (lo >> 4) & 0xF;
    p.decay_base = d < 11 ? -8 * (1 << (11 - d)) : -8;
    p.decay_inc = d >= 12 ? 0x8000u >> (d - 11) : 0x8000u;
    p.sustain_threshold = ((lo & 0xFu) + 1) * 0x800;
    p.sustain_rate = (hi >> 6) & 0x7F;
    p.sustain_dec = hi & 0x4000;
    p.sustain_exp = hi & 0x8000;
    const int32_t s0 = p.sustain_dec ? int32_t(p.sustain_rate & 3) - 8 : 7 - int32_t(p.sustain_rate & 3);
    p.sustain = spu_rate_of(p.sustain_rate, s0);
    const uint32_t q = hi & 0x1F;
    p.release_base = q < 11 ? -8 * (1 << (11 - q)) : -8;
    p.release_exp = hi & 0x20;
    p.release_inc = q >= 12 ? 0x8000u >> (q - 11) : 0x8000u;
    if (p.release_inc == 0 && q != 31) p.release_inc = 1;
    return p;
}

// The envelope steps take any voice holder with env_level, env_counter and
// env_phase: the record itself, or a copy of its fields that the renderer
// keeps in registers through a block.

// Decay, release and sustain: on a fired step a result that leaves 15 bits
// settles on the floor instead.
template <class Voice>
[[gnu::always_inline]] inline void spu_step_to_floor(Voice& vc, const SpuRate& x, uint16_t floor) {
    vc.env_counter += x.inc;
    if (!(vc.env_counter & 0x8000)) return;
    vc.env_counter = 0;
    const uint16_t next = uint16_t(vc.env_level + x.step);
    vc.env_level = (next & 0x8000) ? floor : next;
}

template <class Voice>
[[gnu::always_inline]] inline void spu_decay_step(const SpuEnvParams& p, Voice& vc) {
    SpuRate x;
    x.step = (p.decay_base * int32_t(vc.env_level)) >> 15;
    x.inc = p.decay_inc;
    spu_step_to_floor(vc, x, 0);
    if (vc.env_level < p.sustain_threshold) vc.env_phase = SPU_PHASE_SUSTAIN;
}

// The sustain phase's step and counter increment at a level. Always
// inlined: the frame loops step a sustain every frame, and a call there
// spills their registers around it.
[[gnu::always_inline]] inline SpuRate spu_sustain_rate(const SpuEnvParams& p, uint16_t level) {
    SpuRate x = p.sustain;
    if (p.sustain_exp) {
        if (p.sustain_dec)
            x.step = (x.step * int32_t(level)) >> 15;
        else if ((level & 0x6000) == 0x6000)
            spu_slow_high_increase(p.sustain_rate, x);
    }
    spu_min_inc(x, p.sustain_rate == 0x7F);
    return x;
}

// One envelope step (the output of this frame used the level before it).
template <class Voice>
[[gnu::always_inline]] inline void spu_adsr_step(const SpuEnvParams& p, Voice& vc) {
    switch (vc.env_phase) {
    case SPU_PHASE_ATTACK: {
        if (vc.env_level == 0x7FFF) {
            vc.env_phase = SPU_PHASE_DECAY;
            spu_decay_step(p, vc);
            return;
        }
        SpuRate x = p.attack;
        if (p.attack_exp && (vc.env_level & 0x6000) == 0x6000) spu_slow_high_increase(p.attack_rate, x);
        spu_min_inc(x, p.attack_rate == 0x7F);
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
        spu_decay_step(p, vc);
        return;
    case SPU_PHASE_SUSTAIN:
        spu_step_to_floor(vc, spu_sustain_rate(p, vc.env_level), p.sustain_dec ? 0 : 0x7FFF);
        return;
    case SPU_PHASE_RELEASE:
    default: {
        SpuRate x;
        x.step = p.release_exp ? (p.release_base * int32_t(vc.env_level)) >> 15 : p.release_base;
        x.inc = p.release_inc;
        spu_step_to_floor(vc, x, 0);
        return;
    }
    }
}

// One sweep step of a volume register's level in sweep mode.
inline void spu_sweep_apply(SpuSweep& sw, uint16_t reg) {
    const uint32_t rate = reg & 0x7F;
    const bool negative = reg & 0x1000;
    const bool decreasing = reg & 0x2000;
    const bool exponential = reg & 0x4000;
    int32_t t = negative ? -int32_t(sw.level) : int32_t(sw.level);
    if (t < 0) t = 0;
    if (t > 0x7FFF) t = 0x7FFF;
    const int32_t s0 = decreasing ? int32_t(reg & 3) - 8 : 7 - int32_t(reg & 3);
    SpuRate x = spu_rate_of(rate, s0);
    if (exponential) {
        if (decreasing)
            x.step = (t * x.step) >> 15;
        else if ((t & 0x6000) == 0x6000)
            spu_slow_high_increase(rate, x);
    }
    spu_min_inc(x, rate == 0x7F);
    sw.counter += x.inc;
    if (sw.counter & 0x8000) {
        sw.counter = 0;
        t += x.step;
        if (t < 0) t = 0;
        if (t > 0x7FFF) t = 0x7FFF;
        sw.level = int16_t(negative ? -t : t);
    }
}

// One sweep step of a volume register's level (none outside sweep mode).
[[gnu::always_inline]] inline void spu_sweep_step(SpuSweep& sw, uint16_t reg) {
    if (reg & 0x8000) spu_sweep_apply(sw, reg);
}
