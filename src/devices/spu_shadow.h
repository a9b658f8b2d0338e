// Enhanced mix: an optional higher-quality re-mix of the SPU's voices.
#pragma once

#include "devices/spu_internal.h"

#include <cstdint>

// The voice tap of one block, held per voice along the frames so that both
// the voice-by-voice render and the float mix run along contiguous rows.
// Voice v's entries are valid for frames below frames[v]: a voice only
// stops inside a block, never starts, so the frames it played are a prefix.
struct SpuShadowTap {
    // The previous, current, next and next-but-one samples of the decoded
    // block (indexes clamped to it).
    int16_t samples[SPU_ALL_VOICES][SPU_BLOCK_MAX_FRAMES][4];
    // The pitch counter's fraction (12 bits): t = counter / 4096.
    uint16_t pitch_counter[SPU_ALL_VOICES][SPU_BLOCK_MAX_FRAMES];
    // Before the frame's envelope step.
    uint16_t env_level[SPU_ALL_VOICES][SPU_BLOCK_MAX_FRAMES];
    // The volumes used for the frame, halved: per frame for the voices in
    // vol_sweeps, else one pair for the whole block.
    int16_t vol_l[SPU_ALL_VOICES][SPU_BLOCK_MAX_FRAMES];
    int16_t vol_r[SPU_ALL_VOICES][SPU_BLOCK_MAX_FRAMES];
    uint64_t vol_sweeps;
    int16_t fixed_vol_l[SPU_ALL_VOICES];
    int16_t fixed_vol_r[SPU_ALL_VOICES];
    uint16_t frames[SPU_ALL_VOICES];
    // Per frame: main volumes halved, and the SPU enable bit.
    int16_t main_l[SPU_BLOCK_MAX_FRAMES];
    int16_t main_r[SPU_BLOCK_MAX_FRAMES];
    uint32_t spu_enable[SPU_BLOCK_MAX_FRAMES];
};

// The programmatic switch; the decision is taken again at the next query.
void spu_shadow_set_enabled(int on);
// PSX_AUDIO_SHADOW, when set, overrides the switch.
bool spu_shadow_enabled();
// Per rendered block: replaces the block with the float mix while the
// verifier trusts it.
void spu_shadow_process(int16_t* block, int count);
void spu_shadow_reset();

struct ShadowVerifier {
    float env_canon[2];
    float env_shadow[2];
    float canon_hist[1024][2];
    float shadow_hist[1024][2];
    uint32_t hist_count;
    uint32_t block_count;
    int32_t strikes;
    float gain;
    uint8_t calibrated;
    float ratio_samples[3];
    uint32_t ratio_sample_count;
    uint8_t engaged;
    uint32_t required_good;
    uint32_t good_streak;
    uint64_t fallback_count;
    char reason[160];
    float last_correlation;
    float last_ratio;
    uint8_t low_correlation;
};

void shadow_verifier_init(ShadowVerifier* v);
// Feeds one frame (samples as fractions of full scale): 0 when no window was
// judged, 1 for a good window, 2 for a bad one.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);

struct SpuShadowInfo {
    int32_t active;
    int32_t engaged;
    uint64_t fallback_count;
    float correlation;
    float level_ratio;
    float gain;
    char text[160];
};
// A null pointer is ignored.
void spu_shadow_get_info(SpuShadowInfo* out);

// The voice tap of the last rendered block.
const SpuShadowTap* spu_shadow_tap_buffer();
uint32_t spu_shadow_tap_count();
