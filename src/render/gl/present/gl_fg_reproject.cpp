// Reprojection's pieces that need no GL: the scale that turns a list's
// perspective depths into view depths.
#include <algorithm>
#include <vector>

#include "render/gl/present/present_internal.h"

namespace kxgl {

double rp_pz_scale(const FgPrimList& list) {
    std::vector<float> ratios;
    try {
        for (uint32_t i = 0; i < list.count; ++i) {
            const FgPrim& p = list.items[i];
            for (int v = 0; v < 3; ++v)
                if (p.src[v] && p.cam[v][2] >= 1.0f && p.extra[v] >= 1.0f) ratios.push_back(p.cam[v][2] / p.extra[v]);
        }
    } catch (...) {
        return 1.0;
    }
    // Too few identified vertices to trust a median.
    if (ratios.size() <= 15) return 1.0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

}  // namespace kxgl
