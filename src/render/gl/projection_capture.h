/* Projection capture and replay for render passes: every perspective
   projection of a guest frame is captured with its call site, vertices and
   transform, matched against the frame before, and inside a render pass the
   same command gets the transform blended for the pass's fraction. Also
   render passes as the source of frame interpolation. Emulation thread. */
#pragma once
#include <stdint.h>

#include "render/gl/motion_track.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXProjectionRecord {
    uint64_t key;
    uint64_t vertex0, vertex1, vertex2;  // XY word, then Z in the high half
    uint32_t ra;
    uint32_t command;
    PSXMotionMatrix matrix;
    PSXMotionMatrix prev;
    uint8_t blendable;
} PSXProjectionRecord;

typedef struct PSXProjectionSet PSXProjectionSet;

typedef struct PSXProjectionStats {
    uint32_t entries, blended, moving, unmatched, rejected, dropped, replayed;
} PSXProjectionStats;

typedef struct RenderPassFrameRequest {
    uint32_t struct_size;  // at least 20
    uint32_t frames;
    uint32_t delay;
    uint16_t x, y, w, h;
} RenderPassFrameRequest;

/* Null for 0 or more than 262,144 records, or when memory is short. */
PSXProjectionSet* psx_projection_create(uint32_t n);
void psx_projection_destroy(PSXProjectionSet* set);
void psx_projection_invalidate(PSXProjectionSet* set);
/* Every set forgets its captures and the hook is removed: at each session's
   arming and after a save-state load. */
void psx_projection_reset_session(void);
void psx_projection_capture_begin(PSXProjectionSet* set);
void psx_projection_capture_end(PSXProjectionSet* set, uint32_t frame_gap, double max_speed);
void psx_projection_replay_begin(PSXProjectionSet* set, uint32_t t16);
void psx_projection_replay_end(PSXProjectionSet* set);
void psx_projection_stats(const PSXProjectionSet* set, PSXProjectionStats* out);
/* The geometry unit's hook: 1 when it substituted the transform. */
int psx_projection_command(struct CPUState* cpu, uint32_t command);
/* Render passes become the frame-interpolation source at the rate the mod
   option names (a number, else the display refresh). */
int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id, const char* option_id,
                                      int32_t flip);
/* Plans and runs the passes of one interpolated frame; the number that
   completed. */
int psx_mod_render_pass_frame(struct CPUState* ctx, const RenderPassFrameRequest* request,
                              int (*callback)(struct CPUState* ctx, void* user, uint32_t alpha), void* user);

#ifdef __cplusplus
}
#endif
