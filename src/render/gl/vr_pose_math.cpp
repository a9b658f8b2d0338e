// Pose math for VR plugins. Rotations are row-major 3x3; S = diag(1, -1, -1)
// turns the XR convention (y up, looking along -z) into the geometry unit's
// (y down, looking along +z).
#include "render/gl/vr_pose_math.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Mat = std::array<double, 9>;
using Vec = std::array<double, 3>;

bool is_finite(double v) { return std::isfinite(v); }
bool is_finite(const VrVec3& v) { return is_finite(v.x) && is_finite(v.y) && is_finite(v.z); }
bool finite_all(const double* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!is_finite(p[i])) return false;
    return true;
}

// The rotation of an orientation whose squared norm lies within 0.5..1.5.
bool rotation(const VrQuat& q, Mat& m) {
    if (!is_finite(q.x) || !is_finite(q.y) || !is_finite(q.z) || !is_finite(q.w)) return false;
    const double n2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(n2 >= 0.5 && n2 <= 1.5)) return false;
    const double n = std::sqrt(n2);
    const double x = q.x / n, y = q.y / n, z = q.z / n, w = q.w / n;
    m = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    return true;
}

// aᵀ·b
Mat transposed_times(const Mat& a, const Mat& b) {
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[k * 3 + i] * b[k * 3 + j];
    return r;
}

// aᵀ·v
Vec transposed_times(const Mat& a, const Vec& v) {
    Vec r{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r[i] += a[k * 3 + i] * v[k];
    return r;
}

// S·G·S flips the signs of the entries that mix x with y or z.
Mat convert(Mat g) {
    for (int i : {1, 2, 3, 6}) g[i] = -g[i];
    return g;
}

Vec convert(Vec v) { return {v[0], -v[1], -v[2]}; }

bool valid_scale(double scale) { return is_finite(scale) && scale >= 1 && scale <= 65536; }

// Rounded half away from zero.
int32_t round_i32(double v) { return int32_t(std::llround(v)); }

}  // namespace

extern "C" {

int vr_pose_to_view(VrQuat reference_orientation, VrVec3 reference_position, VrQuat eye_orientation,
                    VrVec3 eye_position, VrFov fov, int32_t width, int32_t height, GteRenderPose* out, double scale) {
    Mat r1, r2;
    if (!out || !rotation(reference_orientation, r1) || !rotation(eye_orientation, r2)) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512 || !valid_scale(scale)) return 0;
    if (!is_finite(reference_position) || !is_finite(eye_position)) return 0;
    for (double a : {fov.left, fov.right, fov.up, fov.down})
        if (!is_finite(a) || std::fabs(a) >= 1.56) return 0;
    const double tl = std::tan(fov.left), tr = std::tan(fov.right), tu = std::tan(fov.up), td = std::tan(fov.down);
    if (tr - tl <= 0.05 || tu - td <= 0.05) return 0;

    const Mat g = convert(transposed_times(r1, r2));
    Vec d = transposed_times(r1, Vec{eye_position.x - reference_position.x, eye_position.y - reference_position.y,
                                     eye_position.z - reference_position.z});
    for (double& c : d) {
        c *= scale;
        if (!(std::fabs(c) <= 65536)) return 0;
    }
    d = convert(d);
    const double fx = width / (tr - tl), fy = height / (tu - td);
    const double cx = -(tl * fx) - width / 2.0, cy = tu * fy - height / 2.0;
    for (double v : {fx, fy, cx, cy})
        if (!(std::fabs(v) <= 32767)) return 0;

    GteRenderPose pose{};
    pose.enabled = int32_t(sizeof(GteRenderPose));
    for (int i = 0; i < 9; ++i) pose.rotation[i] = round_i32(4096 * g[i]);
    pose.view_x = round_i32(d[0]);
    pose.view_y = round_i32(d[1]);
    pose.view_z = round_i32(d[2]);
    pose.projective = 1;
    pose.base_h = 0;
    pose.scale_x = round_i32(65536 * fx);
    pose.scale_y = round_i32(65536 * fy);
    pose.offset_x = round_i32(65536 * cx);
    pose.offset_y = round_i32(65536 * cy);
    pose.eye = 1;
    for (int i = 0; i < 9; ++i) pose.eye_rotation[i] = g[i];
    for (int i = 0; i < 3; ++i) pose.eye_translation[i] = d[i];
    *out = pose;
    return 1;
}

int vr_pose_to_transform(VrQuat orientation_a, VrVec3 position_a, VrQuat orientation_b, VrVec3 position_b,
                         double* out_rotation, double* out_translation, double scale) {
    Mat ra, rb;
    if (!out_rotation || !out_translation || !rotation(orientation_a, ra) || !rotation(orientation_b, rb)) return 0;
    if (!valid_scale(scale) || !is_finite(position_a) || !is_finite(position_b)) return 0;
    Vec t = transposed_times(rb, Vec{position_a.x - position_b.x, position_a.y - position_b.y,
                                     position_a.z - position_b.z});
    for (double& c : t) {
        c *= scale;
        if (!is_finite(c) || std::fabs(c) > 65536) return 0;
    }
    const Mat r = convert(transposed_times(rb, ra));
    t = convert(t);
    for (int i = 0; i < 9; ++i) out_rotation[i] = r[i];
    for (int i = 0; i < 3; ++i) out_translation[i] = t[i];
    return 1;
}

int psx_vr_inverse3x3(const double* m, VrInverseLimits limits, double* out) {
    if (!m || !out || !finite_all(m, 9)) return 0;
    if (!is_finite(limits.min_det) || !is_finite(limits.max_det) || !is_finite(limits.max_entry)) return 0;
    if (limits.min_det < 0 || !(limits.max_det > 0) || !(limits.max_entry > 0)) return 0;
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) + m[1] * (m[5] * m[6] - m[3] * m[8]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!(std::fabs(det) >= limits.min_det && std::fabs(det) <= limits.max_det)) return 0;
    const Mat adj = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                     m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                     m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    Mat inv;
    for (int i = 0; i < 9; ++i) {
        inv[i] = adj[i] / det;
        if (!is_finite(inv[i]) || std::fabs(inv[i]) > limits.max_entry) return 0;
    }
    for (int i = 0; i < 9; ++i) out[i] = inv[i];
    return 1;
}

int psx_vr_box_visible(VrBox box, const double* r1, const double* t1, const double* r2, const double* t2, int32_t width,
                       int32_t height, double fx, double fy, double cx, double cy) {
    if (!r1 || !t1 || !r2 || !t2 || width < 1 || height < 1) return -1;
    if (!finite_all(r1, 9) || !finite_all(t1, 3) || !finite_all(r2, 9) || !finite_all(t2, 3)) return -1;
    if (!is_finite(fx) || !is_finite(fy) || !is_finite(cx) || !is_finite(cy) || !(fx > 0) || !(fy > 0)) return -1;
    if (box.min_x > box.max_x || box.min_y > box.max_y || box.min_z > box.max_z) return -1;
    unsigned inside = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const double c[3] = {double(corner & 1 ? box.max_x : box.min_x), double(corner & 2 ? box.max_y : box.min_y),
                             double(corner & 4 ? box.max_z : box.min_z)};
        double p[3], q[3];
        for (int i = 0; i < 3; ++i) p[i] = t1[i] + r1[i * 3] * c[0] + r1[i * 3 + 1] * c[1] + r1[i * 3 + 2] * c[2];
        for (int i = 0; i < 3; ++i) q[i] = t2[i] + r2[i * 3] * p[0] + r2[i * 3 + 1] * p[1] + r2[i * 3 + 2] * p[2];
        if (!finite_all(q, 3) || std::fabs(q[0]) >= 32760 || std::fabs(q[1]) >= 32760 || std::fabs(q[2]) >= 65530)
            return -1;
        if (q[2] >= -1) inside |= 1;
        if (fx * q[0] + (cx + 2) * q[2] >= -2) inside |= 2;
        if ((width - cx + 2) * q[2] - fx * q[0] >= -2) inside |= 4;
        if (fy * q[1] + (cy + 2) * q[2] >= -2) inside |= 8;
        if ((height - cy + 2) * q[2] - fy * q[1] >= -2) inside |= 16;
    }
    return inside == 31 ? 1 : 0;
}

int psx_vr_ray_box(VrVec3 origin, VrVec3 direction, VrBox box, double* out_distance, double t_min, double t_max) {
    if (!out_distance || !is_finite(origin) || !is_finite(direction) || !is_finite(t_min) || !is_finite(t_max) || t_min > t_max)
        return 0;
    const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    const double lo[3] = {double(box.min_x), double(box.min_y), double(box.min_z)};
    const double hi[3] = {double(box.max_x), double(box.max_y), double(box.max_z)};
    for (int axis = 0; axis < 3; ++axis) {
        if (lo[axis] > hi[axis]) return 0;
        if (std::fabs(d[axis]) < 1e-9) {
            if (o[axis] < lo[axis] || o[axis] > hi[axis]) return 0;
            continue;
        }
        const double inv = 1.0 / d[axis];
        const double s1 = (lo[axis] - o[axis]) * inv, s2 = (hi[axis] - o[axis]) * inv;
        t_min = std::max(t_min, std::min(s1, s2));
        t_max = std::min(t_max, std::max(s1, s2));
        if (t_min > t_max) return 0;
    }
    *out_distance = t_min;
    return 1;
}

}  // extern "C"
