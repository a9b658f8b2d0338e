// SPU reference model: the hardware voices' decode rings, envelopes, sweeps,
// key events at frame ends and the ring-resampled reverb, followed in
// verification runs that use the bounded GPU DMA models.
#include "devices/spu_banks.h"
#include "devices/spu_events.h"
#include "devices/spu_internal.h"

#include <cstring>

extern const int16_t spu_gauss_table[512];

struct spu_adpcm_sample {
    static constexpr int32_t coefficients[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
};

namespace {

inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The decoder's IRQ comparison: the IRQ address names either the byte
// address or its block start.
inline void irq_compare(uint32_t a) {
    if ((g_spu.regs[SPU_R_CTRL] & 0x8040) != 0x8040 || g_spu.irq_flag) return;
    const uint32_t target = uint32_t(g_spu.regs[SPU_R_IRQ_ADDR]) * 8;
    if (target == a || target == (a & 0x7FFF0)) spu_irq_fire(g_spu.regs[SPU_R_IRQ_ADDR]);
}

// A byte of the voice's sample source: SPU RAM, or its bank, where bytes
// past the end read as the end-of-data block.
uint8_t source_byte(const SpuVoice& vc, uint32_t a) {
    a &= 0x7FFFF;
    if (vc.bank == 0) return g_spu.ram[a];
    uint8_t block[16];
    if (!spu_sample_bank_block(vc.bank, a & ~0xFu, block)) return (a & 0xF) == 1 ? 1 : 0;
    return block[a & 0xF];
}

int32_t decode_nibble(uint32_t nibble, uint32_t shift) {
    if (shift > 12) return (nibble & 8) ? -128 : 0;
    return int32_t(int16_t(uint16_t(nibble << 12))) >> 12 << (12 - shift);
}

void decode_step(int v, SpuVoice& vc, SpuSourceDecode& d) {
    const bool ram = vc.bank == 0;
    uint32_t a = vc.cur_addr & 0x7FFFF;
    if ((a & 0xF) == 0) {
        if (vc.flags & 1) {
            g_spu.endx |= 1u << v;
            if (!(vc.flags & 2)) {
                const uint32_t non = g_spu.regs[SPU_R_NON_L] | (uint32_t(g_spu.regs[SPU_R_NON_H]) << 16);
                if (!((non >> v) & 1)) {
                    vc.env_level = 0;
                    vc.env_phase = SPU_PHASE_RELEASE;
                }
                spu_log_voice_event(SPU_EV_END_STOP, v, vc.repeat_addr);
            } else {
                spu_log_voice_event(SPU_EV_END_LOOP, v, vc.repeat_addr);
            }
            a = vc.repeat_addr & 0x7FFFF;
        }
        if (ram) irq_compare(a);
        const uint8_t header = source_byte(vc, a);
        d.shift = header & 0xF;
        d.filter = header >> 4;
        vc.flags = source_byte(vc, a + 1);
        if ((vc.flags & 4) && !d.cpu_repeat) {
            vc.repeat_addr = a;
            g_spu.regs[v * 8 + SPU_V_REPEAT] = uint16_t(a >> 3);
        }
        a = (a + 2) & 0x7FFFF;
    }
    if (ram) irq_compare(a);
    const uint32_t bytes = uint32_t(source_byte(vc, a)) | (uint32_t(source_byte(vc, a + 1)) << 8);
    const int32_t* k = d.filter <= 4 ? spu_adpcm_sample::coefficients[d.filter] : spu_adpcm_sample::coefficients[0];
    int32_t h1 = vc.adpcm_h1, h2 = vc.adpcm_h2;
    for (uint32_t i = 0; i < 4; ++i) {
        const int32_t raw = decode_nibble((bytes >> (4 * i)) & 0xF, d.shift);
        const int32_t s = clamp16(raw + ((h1 * k[0]) >> 6) + ((h2 * k[1]) >> 6));
        d.samples[(d.write_pos + i) & 31] = int16_t(s);
        h2 = h1;
        h1 = s;
    }
    vc.adpcm_h1 = int16_t(h1);
    vc.adpcm_h2 = int16_t(h2);
    d.write_pos = uint8_t((d.write_pos + 4) & 31);
    d.fill = uint8_t(d.fill + 4);
    vc.cur_addr = (a + 2) & 0x7FFFF;
}

int32_t interpolate(const SpuSourceDecode& d, uint32_t counter) {
    const uint32_t n = (counter >> 4) & 0xFF;
    const int16_t* g = spu_gauss_table;
    const int32_t sum = g[255 - n] * d.samples[d.read_pos & 31] + g[511 - n] * d.samples[(d.read_pos + 1) & 31] +
                        g[256 + n] * d.samples[(d.read_pos + 2) & 31] + g[n] * d.samples[(d.read_pos + 3) & 31];
    return int16_t(sum >> 15);
}

// One envelope step with the reference rules: shift and raw step of the
// phase's rate, direction and curve.
void env_step(SpuVoice& vc, uint32_t shift, uint32_t raw_step, bool decreasing, bool exponential) {
    int32_t s = decreasing ? int32_t(raw_step) - 8 : 7 - int32_t(raw_step);
    uint32_t inc = shift < 12 ? 0x8000u : (shift <= 26 ? 0x8000u >> (shift - 11) : 0u);
    if (shift < 12) s = int32_t(uint32_t(s) << (11 - shift));
    const int32_t level = int16_t(vc.env_level);
    if (!exponential || decreasing) {
        if (exponential && decreasing) s = (s * level) >> 15;
    } else if (level >= 0x6000) {
        if (shift < 10) {
            s >>= 2;
        } else if (shift == 10) {
            s >>= 1;
            inc = 0x4000;
        } else {
            inc >>= 2;
        }
    }
    if (inc == 0 && shift * 4 + raw_step != 0x7F) inc = 1;
    vc.env_counter = (vc.env_counter + inc) & 0xFFFF;
    if (!(vc.env_counter & 0x8000)) return;
    vc.env_counter = 0;
    int32_t next = level + s;
    if (decreasing)
        next = next < 0 ? 0 : (next > 32767 ? 32767 : next);
    else
        next = clamp16(next);
    vc.env_level = uint16_t(next);
}

void ref_adsr_run(int v, SpuVoice& vc) {
    const uint16_t lo = g_spu.regs[v * 8 + SPU_V_ADSR_LO];
    const uint16_t hi = g_spu.regs[v * 8 + SPU_V_ADSR_HI];
    switch (vc.env_phase) {
    case SPU_PHASE_ATTACK:
        env_step(vc, (lo >> 10) & 0x1F, (lo >> 8) & 3, false, lo & 0x8000);
        if (int16_t(vc.env_level) >= 32767) vc.env_phase = SPU_PHASE_DECAY;
        break;
    case SPU_PHASE_DECAY:
        env_step(vc, (lo >> 4) & 0xF, 0, true, true);
        if (int32_t(int16_t(vc.env_level)) < int32_t((lo & 0xF) + 1) * 0x800) vc.env_phase = SPU_PHASE_SUSTAIN;
        break;
    case SPU_PHASE_SUSTAIN:
        env_step(vc, (hi >> 8) & 0x1F, (hi >> 6) & 3, hi & 0x4000, hi & 0x8000);
        break;
    default:
        if ((hi & 0x1F) == 31) break;
        env_step(vc, hi & 0x1F, 0, true, hi & 0x20);
        break;
    }
}

// Reverb work-area word address of register value r plus e words.
uint32_t rvb_byte_address(uint16_t r, int32_t e) {
    uint32_t w = ((uint32_t(r) * 4 + uint32_t(e)) & 0x3FFFF) + g_spu.reverb_cur / 2;
    if (w & 0x40000) w += uint32_t(g_spu.regs[SPU_R_REV_BASE]) * 4;
    return (w * 2) & 0x7FFFE;
}

void rvb_irq(uint32_t byte_address) {
    if ((g_spu.regs[SPU_R_CTRL] & 0x8040) != 0x8040 || g_spu.irq_flag) return;
    if (uint16_t(byte_address / 8) == g_spu.regs[SPU_R_IRQ_ADDR]) spu_irq_fire(g_spu.regs[SPU_R_IRQ_ADDR]);
}

inline int32_t rs(uint32_t byte_offset) { return int16_t(g_spu.regs[byte_offset >> 1]); }
inline uint16_t rr(uint32_t byte_offset) { return g_spu.regs[byte_offset >> 1]; }

// Odd taps of the 39-tap half-band filter, c1 to c19.
constexpr int32_t kHalfBand[10] = {0x2806, -0xB90, 0x534, -0x268, 0x10A, -0x67, 0x23, -10, 2, -1};

int32_t downsample(const int16_t* x, uint32_t p) {
    int32_t sum = 0x4000 * x[(p + 45) & 63];
    for (int j = 0; j < 10; ++j) {
        const uint32_t k = uint32_t(2 * j + 1);
        sum += kHalfBand[j] * (x[(p + 45 - k) & 63] + x[(p + 45 + k) & 63]);
    }
    return clamp16(sum >> 15);
}

int32_t upsample(const int16_t* y, uint32_t q) {
    int32_t sum = 0;
    for (uint32_t j = 1; j <= 10; ++j) sum += kHalfBand[j - 1] * (y[(q + 23 - j) & 31] + y[(q + 22 + j) & 31]);
    return clamp16(sum >> 14);
}

inline int32_t neg_vol(int32_t v) { return v == -32768 ? 32767 : -v; }

// One half-rate step for one side (0 left, 1 right).
void reverb_side(int side, int32_t in) {
    const int o = side;  // right-side registers sit one halfword above the left ones
    const uint16_t m_same = rr(0x1D4 + 2 * o), m_diff = rr(0x1E4 + 2 * o);
    const uint16_t d_same = rr(0x1E0 + 2 * o), d_diff_other = rr(0x1F2 - 2 * o);
    const int32_t v_iir = rs(0x1C4), v_wall = rs(0x1CE);
    const int32_t v_apf1 = rs(0x1D0), v_apf2 = rs(0x1D2);

    const int32_t x1 = clamp16((in + ((src_rvb_tap_load(d_same, 0) * v_wall) >> 14)) >> 1);
    const int32_t x2 = clamp16((in + ((src_rvb_tap_load(d_diff_other, 0) * v_wall) >> 14)) >> 1);
    const int32_t c = src_rvb_tap_load(m_same, -1);
    const int32_t d = src_rvb_tap_load(m_diff, -1);
    auto iir = [&](int32_t x, int32_t h) {
        int32_t hp;
        if (v_iir == -32768)
            hp = h == -32768 ? 0 : int32_t(uint32_t(-h) << 16);
        else
            hp = h * (0x8000 - v_iir);
        return clamp16((((x * v_iir) >> 14) + (hp >> 14)) >> 1);
    };
    src_rvb_tap_store(m_same, iir(x1, c));
    src_rvb_tap_store(m_diff, iir(x2, d));

    const uint16_t m_apf1 = rr(0x1F4 + 2 * o), m_apf2 = rr(0x1F8 + 2 * o);
    const int32_t a1 = src_rvb_tap_load(uint16_t(m_apf1 - rr(0x1C0)), 0);
    const int32_t a2 = src_rvb_tap_load(uint16_t(m_apf2 - rr(0x1C2)), 0);
    const uint16_t comb[4] = {rr(0x1D8 + 2 * o), rr(0x1DC + 2 * o), rr(0x1E8 + 2 * o), rr(0x1EC + 2 * o)};
    const int32_t vcomb[4] = {rs(0x1C6), rs(0x1C8), rs(0x1CA), rs(0x1CC)};
    int32_t sum = (a1 * neg_vol(v_apf1)) >> 14;
    for (int i = 0; i < 4; ++i) sum += (src_rvb_tap_load(comb[i], 0) * vcomb[i]) >> 14;
    const int32_t t1 = clamp16(sum >> 1);
    const int32_t t2 = clamp16(a1 + ((((a2 * neg_vol(v_apf2)) >> 14) + ((t1 * v_apf1) >> 14)) >> 1));
    src_rvb_tap_store(m_apf1, t1);
    src_rvb_tap_store(m_apf2, t2);
    g_spu.ref.rvb_out[side][(g_spu.ref.rvb_pos / 2) & 31] = int16_t(clamp16(a2 + ((t2 * v_apf2) >> 15)));
}

}  // namespace

int32_t src_rvb_tap_load(uint16_t reg, int32_t word_offset) {
    const uint32_t a = rvb_byte_address(reg, word_offset);
    rvb_irq(a);
    return int16_t(uint16_t(g_spu.ram[a] | (g_spu.ram[a + 1] << 8)));
}

void src_rvb_tap_store(uint16_t reg, int32_t sample) {
    if (!(g_spu.regs[SPU_R_CTRL] & 0x80)) return;
    const uint32_t a = rvb_byte_address(reg, 0);
    rvb_irq(a);
    g_spu.ram[a] = uint8_t(sample);
    g_spu.ram[a + 1] = uint8_t(sample >> 8);
}

void spu_ref_reset() {
    std::memset(&g_spu.ref, 0, sizeof(g_spu.ref));
    for (int v = 0; v < SPU_HW_VOICES; ++v) g_spu.voices[v].env_phase = SPU_PHASE_RELEASE;
}

void spu_ref_sweep_step(SpuSweep& sw, uint16_t r) {
    if (!(r & 0x8000)) {
        sw.level = int16_t(uint16_t(r << 1));
        return;
    }
    const uint32_t shift = (r >> 2) & 0x1F;
    const int32_t step = r & 3;
    const bool phase = r & 0x1000, decreasing = r & 0x2000, exponential = r & 0x4000;
    int32_t s = decreasing == phase ? 7 - step : step - 8;
    if (shift <= 11) s = int32_t(uint32_t(s) << (11 - shift));
    uint32_t inc = shift >= 12 ? 0x8000u >> (shift - 11) : 0x8000u;
    const int32_t level = sw.level;
    if (!exponential || decreasing) {
        if (exponential && decreasing) s = (level * s) >> 15;
    } else if (level > 0x5FFF) {
        if (shift <= 9) {
            s >>= 2;
        } else if (shift == 10) {
            s >>= 1;
            inc = 0x4000;
        } else {
            inc >>= 2;
        }
    }
    if (inc == 0 && (r & 0x7F) != 0x7F) inc = 1;
    sw.counter += inc;
    if (!(sw.counter & 0x8000)) return;
    sw.counter = 0;
    int32_t v = level + s;
    if (!decreasing)
        v = clamp16(v);
    else if (phase)
        v = v > 0 ? 0 : (v < -32768 ? -32768 : v);
    else
        v = v < 0 ? 0 : (v > 32767 ? 32767 : v);
    sw.level = int16_t(v);
}

void spu_ref_voices(int32_t sums[4], int16_t noise, uint32_t pos) {
    SpuState& st = g_spu;
    SpuReference& ref = st.ref;
    const uint32_t non = st.regs[SPU_R_NON_L] | (uint32_t(st.regs[SPU_R_NON_H]) << 16);
    const uint32_t eon = st.regs[SPU_R_EON_L] | (uint32_t(st.regs[SPU_R_EON_H]) << 16);
    const uint32_t pmon = st.regs[SPU_R_PMON_L] | (uint32_t(st.regs[SPU_R_PMON_H]) << 16);
    for (int v = 0; v < SPU_HW_VOICES; ++v) {
        SpuVoice& vc = st.voices[v];
        SpuSourceDecode& d = ref.source_decode[v];
        if (d.fill < 11)
            decode_step(v, vc, d);
        else if (vc.bank == 0)
            irq_compare((vc.cur_addr - 2) & 0x7FFFF);

        const int32_t sample = ((non >> v) & 1) ? int32_t(noise) : interpolate(d, vc.pitch_counter);
        const int32_t out = (int32_t(int16_t(vc.env_level)) * sample) >> 15;
        const int32_t before = ref.prev_out;
        ref.prev_out = out;

        if (ref.key_on_delay[v] != 0) {
            --ref.key_on_delay[v];
        } else {
            ref_adsr_run(v, vc);
            const uint16_t pitch = st.regs[v * 8 + SPU_V_PITCH];
            int32_t step = pitch;
            if (v > 0 && ((pmon >> v) & 1)) step = pitch + ((before * int32_t(int16_t(pitch))) >> 15);
            if (step > 0x3FFE) step = 0x3FFF;
            if (step < 0) step = 0;
            vc.pitch_counter += uint32_t(step);
            const uint32_t n = vc.pitch_counter >> 12;
            vc.pitch_counter &= 0xFFF;
            d.read_pos = uint8_t((d.read_pos + n) & 31);
            d.fill = uint8_t(d.fill > n ? d.fill - n : 0);
        }

        if (v == 1 || v == 3) {
            const uint32_t a = pos + (v == 1 ? 0x800u : 0xC00u);
            spu_irq_test(a, a + 1);
            st.ram[a] = uint8_t(out);
            st.ram[a + 1] = uint8_t(out >> 8);
        }

        const int32_t vol_l = st.voice_sweep[v][0].level;
        const int32_t vol_r = st.voice_sweep[v][1].level;
        const int32_t pl = (vol_l * out) >> 15;
        const int32_t pr = (vol_r * out) >> 15;
        sums[0] += pl;
        sums[1] += pr;
        if ((eon >> v) & 1) {
            sums[2] += pl;
            sums[3] += pr;
        }
    }
}

void spu_ref_reverb(int32_t in_l, int32_t in_r, int32_t* out_l, int32_t* out_r) {
    SpuReference& ref = g_spu.ref;
    const uint32_t p = ref.rvb_pos & 63;
    ref.rvb_in[0][p] = int16_t(clamp16(in_l));
    ref.rvb_in[1][p] = int16_t(clamp16(in_r));
    const uint32_t q = p / 2;
    int32_t term[2];
    if (!(p & 1)) {
        term[0] = ref.rvb_out[0][(q + 22) & 31];
        term[1] = ref.rvb_out[1][(q + 22) & 31];
    } else {
        const int32_t vin[2] = {rs(0x1FC), rs(0x1FE)};
        for (int side = 0; side < 2; ++side) {
            const int32_t x = (downsample(ref.rvb_in[side], p) * vin[side]) >> 14;
            reverb_side(side, x);
        }
        uint32_t cur = (g_spu.reverb_cur + 2) & 0x7FFFE;
        if (cur == 0) cur = uint32_t(g_spu.regs[SPU_R_REV_BASE]) * 8;
        g_spu.reverb_cur = cur;
        term[0] = upsample(ref.rvb_out[0], q);
        term[1] = upsample(ref.rvb_out[1], q);
    }
    *out_l = (term[0] * rs(0x184)) >> 15;
    *out_r = (term[1] * rs(0x186)) >> 15;
    ref.rvb_pos = uint8_t((p + 1) & 63);
}

void spu_ref_frame_end() {
    SpuReference& ref = g_spu.ref;
    const uint32_t koff = ref.pending_koff, kon = ref.pending_kon;
    ref.pending_koff = 0;
    ref.pending_kon = 0;
    spu_key_off(koff);
    spu_key_on(kon);
    if (!(g_spu.regs[SPU_R_CTRL] & 0x8000)) {
        for (int v = 0; v < SPU_HW_VOICES; ++v) {
            g_spu.voices[v].env_phase = SPU_PHASE_RELEASE;
            g_spu.voices[v].env_level = 0;
        }
    }
}
