// SPU event ring and the state snapshots read by the debug server.
#include "devices/spu_events.h"

#include "devices/spu_clock.h"
#include "devices/spu_internal.h"
#include "core/frame_counter.h"
#include "base/zero_pages.h"

#include <algorithm>
#include <cstring>

namespace {

// A fixed ring so that logging never allocates; old events are overwritten.
SpuEventRecord* const s_events = base_map_zeroed_array<SpuEventRecord>(SPU_EVENT_RING);
uint32_t s_event_index = 0;
uint64_t s_event_seq = 0;

uint32_t active_mask() {
    uint32_t m = 0;
    for (int v = 0; v < SPU_HW_VOICES; ++v)
        if (g_spu.voices[v].active) m |= 1u << v;
    return m;
}

uint32_t reg_pair(uint32_t lo_index) {
    return g_spu.regs[lo_index] | (uint32_t(g_spu.regs[lo_index + 1]) << 16);
}

}  // namespace

void spu_event_log(uint8_t kind, uint8_t voice, uint16_t pitch, uint32_t address, uint16_t adsr_lo,
                   uint16_t adsr_hi, uint16_t vol_l, uint16_t vol_r) {
    SpuEventRecord& e = s_events[s_event_index & (SPU_EVENT_RING - 1)];
    e.seq = s_event_seq;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.voice = voice;
    e.pitch = pitch;
    e.address = address;
    e.adsr_lo = adsr_lo;
    e.adsr_hi = adsr_hi;
    e.vol_l = vol_l;
    e.vol_r = vol_r;
    s_event_index = (s_event_index + 1) & (SPU_EVENT_RING - 1);
    ++s_event_seq;
}

void spu_event_reset() {
    // Only records that were ever written can hold anything.
    const uint64_t used = std::min<uint64_t>(s_event_seq, SPU_EVENT_RING);
    std::memset(s_events, 0, size_t(used) * sizeof(SpuEventRecord));
    s_event_index = 0;
    s_event_seq = 0;
}

uint64_t spu_event_total() { return s_event_seq; }

uint32_t spu_event_get(SpuEventRecord* out, uint32_t max) {
    if (!out || max == 0) return 0;
    const uint32_t n = uint32_t(std::min<uint64_t>({s_event_seq, SPU_EVENT_RING, max}));
    // The newest record sits just before the write index.
    const uint32_t first = (s_event_index - n) & (SPU_EVENT_RING - 1);
    for (uint32_t i = 0; i < n; ++i) out[i] = s_events[(first + i) & (SPU_EVENT_RING - 1)];
    return n;
}

SpuDebugInfo* spu_debug_info(SpuDebugInfo* info) {
    if (!info) return nullptr;
    const SpuState& st = g_spu;
    info->ctrl = st.regs[SPU_R_CTRL];
    info->active_mask = active_mask();
    info->main_l = int16_t(spu_volume_of(st.regs[SPU_R_MAIN_L], st.main_sweep[0]) >> 1);
    info->main_r = int16_t(spu_volume_of(st.regs[SPU_R_MAIN_R], st.main_sweep[1]) >> 1);
    info->cd_l = int16_t(st.regs[SPU_R_CD_VOL_L]);
    info->cd_r = int16_t(st.regs[SPU_R_CD_VOL_R]);
    info->key_on_count = st.key_on_count;
    info->render_frames = st.frames_rendered;
    info->nonzero_frames = st.frames_nonzero;
    info->last_peak = st.last_peak;
    info->peak = st.peak;
    info->cd_frames = spu_cd_ring_count();
    info->cd_push_frames = spu_cd_ring_pushed();
    info->cd_overflow_frames = spu_cd_ring_overflows();
    info->cd_underflow_frames = spu_cd_ring_underflows();
    return info;
}

void spu_get_voice_state(int voice, SpuVoiceState* state) {
    if (!state) return;
    std::memset(state, 0, sizeof(*state));
    if (voice < 0 || voice >= SPU_HW_VOICES) return;
    const SpuVoice& vc = g_spu.voices[voice];
    const uint16_t* vr = &g_spu.regs[voice * 8];
    state->active = uint32_t(vc.active);
    state->vol_l = vr[SPU_V_VOL_L];
    state->vol_r = vr[SPU_V_VOL_R];
    state->pitch = vr[SPU_V_PITCH];
    state->start = vr[SPU_V_START];
    state->adsr_lo = vr[SPU_V_ADSR_LO];
    state->adsr_hi = vr[SPU_V_ADSR_HI];
    state->loop = vr[SPU_V_REPEAT];
    state->cur_addr = vc.cur_addr;
    state->repeat_addr = vc.repeat_addr;
    state->flags = vc.flags;
    state->sample_idx = uint8_t(vc.sample_index);
    state->phase = uint16_t(vc.pitch_counter);
    state->env = vc.env_level;
    state->env_phase = vc.env_phase;
    state->vol_cur_l = spu_volume_of(vr[SPU_V_VOL_L], g_spu.voice_sweep[voice][0]);
    state->vol_cur_r = spu_volume_of(vr[SPU_V_VOL_R], g_spu.voice_sweep[voice][1]);
}

SpuGlobalState* spu_get_global_state(SpuGlobalState* state) {
    if (!state) return nullptr;
    const SpuState& st = g_spu;
    std::memset(state, 0, sizeof(*state));
    state->ctrl = st.regs[SPU_R_CTRL];
    state->main_vol_l = st.regs[SPU_R_MAIN_L];
    state->main_vol_r = st.regs[SPU_R_MAIN_R];
    state->kon = st.kon_latch;
    state->koff = st.koff_latch;
    state->pmon = reg_pair(SPU_R_PMON_L);
    state->non = reg_pair(SPU_R_NON_L);
    state->eon = reg_pair(SPU_R_EON_L);
    state->endx = st.endx;
    state->active_mask = active_mask();
    state->irq_flag = st.irq_flag;
    state->reverb_on = (st.regs[SPU_R_CTRL] >> 7) & 1;
    state->irq_addr = uint32_t(st.regs[SPU_R_IRQ_ADDR]) * 8;
    state->reverb_mbase = uint32_t(st.regs[SPU_R_REV_BASE]) * 8;
    state->reverb_cur = st.reverb_cur;
    state->capture_pos = st.capture_pos;
    state->noise_lfsr = st.noise_lfsr;
    for (int v = 0; v < SPU_HW_VOICES; ++v) {
        if (st.regs[v * 8 + SPU_V_VOL_L] & 0x8000) state->sweep_l_mask |= 1u << v;
        if (st.regs[v * 8 + SPU_V_VOL_R] & 0x8000) state->sweep_r_mask |= 1u << v;
    }
    state->sweep_main = ((st.regs[SPU_R_MAIN_L] >> 15) & 1) | (((st.regs[SPU_R_MAIN_R] >> 15) & 1) << 1);
    return state;
}
