/* Two filters over 32-bit 0xAARRGGBB pictures, exported for hosts and
   plugins: a two-frame blend, and a flash guard that spreads sudden changes
   of the mean colour over a few frames. Each works in place, keeps one copy
   of the last frame and is single-threaded per state object. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DidezoFrameBlend DidezoFrameBlend;
typedef struct DidezoFlashGuard DidezoFlashGuard;

typedef struct DidezoFlashGuardStats {
    uint64_t frames;
    uint64_t damped;
    uint64_t flashes;
    uint32_t max_delta;
    uint32_t alert_active;
} DidezoFlashGuardStats;

DidezoFrameBlend* didezo_frame_blend_create(void);
void didezo_frame_blend_destroy(DidezoFrameBlend* state);
void didezo_frame_blend_reset(DidezoFrameBlend* state);
/* Averages the frame with the one stored and stores the frame; 1 when it
   was averaged. */
int didezo_frame_blend_apply(DidezoFrameBlend* state, uint32_t* pixels, int32_t width, int32_t height,
                             uint64_t stride);
/* Averages the frame with the stored one and keeps the stored one; 1 when
   it was averaged. */
int didezo_frame_blend_apply_holding(DidezoFrameBlend* state, uint32_t* pixels, int32_t width, int32_t height,
                                     uint64_t stride);

DidezoFlashGuard* didezo_flash_guard_create(void);
void didezo_flash_guard_destroy(DidezoFlashGuard* guard);
/* Clamped to 0..255; 0 switches the guard off. */
void didezo_flash_guard_set_limit(DidezoFlashGuard* guard, int32_t limit);
int32_t didezo_flash_guard_get_limit(const DidezoFlashGuard* guard);
void didezo_flash_guard_reset(DidezoFlashGuard* guard);
/* 1 when the frame was damped toward the last frame shown. */
int didezo_flash_guard_apply(DidezoFlashGuard* guard, uint32_t* pixels, int32_t width, int32_t height,
                             uint64_t stride);
void didezo_flash_guard_get_stats(const DidezoFlashGuard* guard, DidezoFlashGuardStats* out);

#ifdef __cplusplus
}
#endif
