// A frame of GP0 words as a game sends it, for the OpenGL benchmarks: a
// clear, then 1,500 shaded and flat triangles and sprites.
#pragma once
#include <cstdint>
#include <vector>

inline std::vector<uint32_t> bench_gl_frame_words() {
    std::vector<uint32_t> v = {0x02102030u, 0u, 240u << 16 | 320u};
    for (int i = 0; i < 1500; ++i) {
        const uint32_t x = uint32_t(i * 37 % 300), y = uint32_t(i * 13 % 220);
        if (i % 3 == 0) {
            v.insert(v.end(), {0x30FF0000u, y << 16 | x, 0x0000FF00u, (y + 12) << 16 | (x + 20), 0x000000FFu,
                               (y + 18) << 16 | (x + 4)});
        } else if (i % 3 == 1) {
            v.insert(v.end(), {0x20808080u | uint32_t(i & 0x3F), y << 16 | x, (y + 3) << 16 | (x + 24),
                               (y + 20) << 16 | (x + 4)});
        } else {
            v.insert(v.end(), {0x60404040u, y << 16 | x, 8u << 16 | 16u});
        }
    }
    return v;
}
