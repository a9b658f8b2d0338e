/* Pose math for plugins that drive VR output: XR poses (metres, y up,
   looking along -z, unit quaternions) turned into the geometry unit's
   convention (4,096 = 1.0, y down, looking along +z) and into a render
   pass's pose, a guarded 3x3 inverse, a box-in-view test and a ray-box
   test. Pure functions; any thread. A non-finite input makes a function
   return its failure value without writing anything. */
#pragma once
#include <stdint.h>

#include "gpu/gte_enhance.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VrQuat {
    double x, y, z, w;
} VrQuat;

typedef struct VrVec3 {
    double x, y, z;
} VrVec3;

/* Half-angles of an eye's field of view in radians. */
typedef struct VrFov {
    double left, right, up, down;
} VrFov;

typedef struct VrBox {
    int16_t min_x, min_y, min_z, max_x, max_y, max_z;
} VrBox;

typedef struct VrInverseLimits {
    double min_det, max_det, max_entry;
} VrInverseLimits;

/* The eye's view relative to the reference pose, as a render pose with a
   projection for a width x height picture; 1, or 0 when refused. */
int vr_pose_to_view(VrQuat reference_orientation, VrVec3 reference_position, VrQuat eye_orientation,
                    VrVec3 eye_position, VrFov fov, int32_t width, int32_t height, GteRenderPose* out, double scale);
/* Maps points of pose A's frame into pose B's frame; 1, or 0. */
int vr_pose_to_transform(VrQuat orientation_a, VrVec3 position_a, VrQuat orientation_b, VrVec3 position_b,
                         double* out_rotation, double* out_translation, double scale);
/* 1 with the inverse when the determinant and every entry are within the
   limits; else 0 and out untouched. */
int psx_vr_inverse3x3(const double* m, VrInverseLimits limits, double* out);
/* 1 visible, 0 outside the view, -1 undecided or refused. */
int psx_vr_box_visible(VrBox box, const double* r1, const double* t1, const double* r2, const double* t2, int32_t width,
                       int32_t height, double fx, double fy, double cx, double cy);
/* 1 with the entry distance when the ray meets the box within
   [t_min, t_max]; else 0. */
int psx_vr_ray_box(VrVec3 origin, VrVec3 direction, VrBox box, double* out_distance, double t_min, double t_max);

#ifdef __cplusplus
}
#endif
