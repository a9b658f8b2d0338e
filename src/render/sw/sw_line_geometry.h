// The quad one pixel across the minor axis that stands for a GPU line above
// 1x in the OpenGL and Vulkan renderers (at 1x both draw the pixels of the
// console's walk, SwLineWalk in sw_raster.h). Pure function, any thread.
#pragma once
#include <cmath>

// The four corners of a line's quad, in the order start-minus, end-minus,
// start-plus, end-plus: triangles (0, 1, 2) and (1, 2, 3) cover it.
struct SwLineQuad {
    float x[4], y[4];
};

// The parallelogram one pixel across the minor axis and half a pixel past
// each end along the major one, through the pixel centres of (x0, y0) and
// (x1, y1), so that it covers both end pixels.
inline SwLineQuad sw_line_quad(float x0, float y0, float x1, float y1) {
    const float p0x = x0 + 0.5f, p0y = y0 + 0.5f, p1x = x1 + 0.5f, p1y = y1 + 0.5f;
    const float dx = p1x - p0x, dy = p1y - p0y;
    float ex, ey, tx, ty;
    if (std::fabs(dx) >= std::fabs(dy)) {
        ex = dx < 0 ? -0.5f : 0.5f;
        ey = dx != 0 ? dy * ex / dx : 0.0f;
        tx = 0.0f;
        ty = 0.5f;
    } else {
        ey = dy < 0 ? -0.5f : 0.5f;
        ex = dx * ey / dy;
        tx = 0.5f;
        ty = 0.0f;
    }
    const float sx = p0x - ex, sy = p0y - ey, qx = p1x + ex, qy = p1y + ey;
    return SwLineQuad{{sx - tx, qx - tx, sx + tx, qx + tx}, {sy - ty, qy - ty, sy + ty, qy + ty}};
}
