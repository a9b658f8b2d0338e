// The blended primitives of one hardware batch at 1x, for the OpenGL and
// Vulkan renderers. Both keep each colour channel as a 5-bit level times 8,
// but a fixed-function blend leaves the low bits of its 8-bit result (half a
// level, a quarter, the 255 clamp) that a later blend over the pixel would
// read where the console reads the 15-bit level. The renderer clears them
// after the batch, so no primitive of a batch may blend over another's
// pixels: this tells which may share one. The same rule serves batches
// under mask check, whose texel mask bits reach the stencil only after the
// batch's colour pass. Pure, any thread.
#pragma once
#include <algorithm>
#include <cmath>

struct SwBlendRun {
    static constexpr int kBoxes = 64;
    int n = 0;
    int box[kBoxes][4];  // pixels each may cover, half-open
    float last[6];       // the last triangle, for the edge a quad's halves share
    bool last_fixed = false;

    // Two triangles with an edge in common and their third corners on
    // either side of it cover no pixel twice, by the fill rule.
    static bool halves(const float* a, const float* b) {
        int in_b[3] = {-1, -1, -1}, shared = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (in_b[i] < 0 && a[2 * i] == b[2 * j] && a[2 * i + 1] == b[2 * j + 1]) in_b[i] = j, ++shared;
        if (shared != 2) return false;
        const int lone = in_b[0] < 0 ? 0 : in_b[1] < 0 ? 1 : 2;
        const int p = (lone + 1) % 3, q = (lone + 2) % 3, other = 3 - in_b[p] - in_b[q];
        const auto side = [&](const float* r) {
            return (a[2 * q] - a[2 * p]) * (r[1] - a[2 * p + 1]) - (a[2 * q + 1] - a[2 * p + 1]) * (r[0] - a[2 * p]);
        };
        return side(a + 2 * lone) * side(b + 2 * other) < 0.0f;
    }

    // A line (count 2) or triangle (3) at xy joins the run; false, leaving
    // the run as it was, when it may cover a pixel of the run's. Vertices
    // that may still move by a fraction (closed seams) take a wider box.
    bool join(const float* xy, int count, bool moves) {
        if (n == kBoxes) return false;
        const bool tri = count == 3;
        float lo[2] = {xy[0], xy[1]}, hi[2] = {xy[0], xy[1]};
        for (int i = 1; i < count; ++i)
            for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], xy[2 * i + k]), hi[k] = std::max(hi[k], xy[2 * i + k]);
        // A triangle covers pixel centres inside it; a line its end pixels too.
        const int grow = moves ? 1 : 0, end = tri ? 0 : 1;
        const int b[4] = {int(std::floor(lo[0])) - grow, int(std::floor(lo[1])) - grow,
                          int(std::ceil(hi[0])) + grow + end, int(std::ceil(hi[1])) + grow + end};
        const bool fixed = tri && !moves;
        const int check = n - (fixed && last_fixed && halves(xy, last) ? 1 : 0);
        for (int i = 0; i < check; ++i) {
            const int* o = box[i];
            if (b[0] < o[2] && o[0] < b[2] && b[1] < o[3] && o[1] < b[3]) return false;
        }
        std::copy(b, b + 4, box[n++]);
        last_fixed = fixed;
        if (tri) std::copy(xy, xy + 6, last);
        return true;
    }

    // The box around all of the run's primitives; false when it is empty.
    bool bounds(int out[4]) const {
        if (!n) return false;
        std::copy(box[0], box[0] + 4, out);
        for (int i = 1; i < n; ++i)
            for (int k = 0; k < 4; ++k) out[k] = k < 2 ? std::min(out[k], box[i][k]) : std::max(out[k], box[i][k]);
        return true;
    }
};
