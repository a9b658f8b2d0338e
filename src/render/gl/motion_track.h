/* Motion tracking for plugins that render in-between frames: guest values
   (matrices, vectors, angles, scalars) tracked once per guest frame, paired
   with their values of the frame before, checked for plausible motion, and
   blended at a fraction of the frame, rotations on the sphere of rotations
   in the console's fixed point (4,096 = 1.0). Emulation thread; a set has
   no lock. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXMotionMatrix {
    int16_t m[9];
    int16_t pad;
    int32_t tr[3];
} PSXMotionMatrix;

typedef struct PSXMotionEntry {
    uint32_t address;
    uint32_t id;
    uint32_t seq;
    uint8_t kind;
    int32_t value[12];
} PSXMotionEntry;

typedef struct PSXMotionSet PSXMotionSet;

typedef struct PSXMotionLimits {
    double max_step;  /* per frame; <= 0 unlimited */
    double max_turn;  /* radians per pairing; <= 0 pi */
} PSXMotionLimits;

typedef struct PSXMotionStats {
    uint32_t entries, pairs, rejected, unmatched, frame_gap;
} PSXMotionStats;

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
PSXMotionSet* psx_motion_set_create(uint32_t n);
void psx_motion_set_destroy(PSXMotionSet* set);
void psx_motion_invalidate(PSXMotionSet* set);
void psx_motion_begin(PSXMotionSet* set, uint32_t frame);
void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out);
void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* matrix, int32_t with_rotation);
/* Kinds: 1 matrix, 2 matrix with only its translation blended, 3 three
   words, 4 three halfwords, 5 three 12-bit angles, 6 one word, 7 a rotation
   without translation. */
int psx_motion_track(PSXMotionSet* set, uint32_t kind, uint32_t address, uint32_t id);
uint32_t psx_motion_prepare(PSXMotionSet* set, const PSXMotionLimits* limits, PSXMotionStats* stats);
void psx_motion_apply(PSXMotionSet* set, double t);
/* 1 blended, 0 the current value (no pair), -1 not found. */
int psx_motion_blend_at(PSXMotionSet* set, uint32_t kind, uint32_t address, void* out, double t);
/* 1 when the rotations blended; 0 when out took b's rotation and
   translation. */
int psx_motion_blend_matrix(const PSXMotionMatrix* a, const PSXMotionMatrix* b, PSXMotionMatrix* out, double t,
                            double max_turn);

#ifdef __cplusplus
}
#endif
