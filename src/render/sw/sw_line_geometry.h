// The geometry of a GPU line that the hardware renderers share: the pixels
// of the software rasterizer's walk with its colour steps (drawn at 1x),
// and the quad one pixel across the minor axis that stands for the line at
// a higher scale. Pure functions, any thread.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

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

// Pixels the walk from (x0, y0) to (x1, y1) visits, both ends included.
inline int64_t sw_line_pixel_count(int x0, int y0, int x1, int y1) {
    return std::max(std::abs(int64_t(x1) - x0), std::abs(int64_t(y1) - y0)) + 1;
}

// Calls visit(x, y, colour) for each pixel of the software rasterizer's
// walk, both ends included, the 15-bit colour stepped from c0 to c1 as it
// steps it.
template <class Visit>
void sw_line_walk(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, Visit&& visit) {
    const int64_t dx = std::abs(int64_t(x1) - x0), dy = -std::abs(int64_t(y1) - y0);
    const int64_t n = std::max(dx, -dy), div = n <= 1 ? 1 : n;
    const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
    const int dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
    const bool shaded = c0 != c1;
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t x = x0, y = y0, err = dx + dy;
    for (int64_t k = 0;; ++k) {
        const uint16_t c =
            shaded ? uint16_t((r0 + k * dr / div) | ((g0 + k * dg / div) << 5) | ((b0 + k * db / div) << 10)) : c0;
        visit(x, y, c);
        if (x == x1 && y == y1) break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}
