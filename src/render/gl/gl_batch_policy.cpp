// Which textured primitives may share a batch: the blend class and whether a
// primitive must be drawn alone. Pure functions, any thread.
#include "render/gl/gl_internal.h"

namespace kxgl {

BatchPolicy gl_batch_policy_lle(int semi_mode, int check_mask, int bank_batches) {
    BatchPolicy p{};
    if (semi_mode < 0)
        p.blend_class = -1;
    else if (check_mask == 0 && semi_mode != 2)
        p.blend_class = 4;
    else
        p.blend_class = semi_mode;
    p.solo = bank_batches == 0 && semi_mode >= 0;
    return p;
}

BatchPolicy gl_batch_policy_hle(int semi_mode, int check_mask, int bank_batches) {
    // Opaque and the semi modes 0, 1 and 3 share the dual-source class;
    // subtraction and mask checking keep their own.
    if (semi_mode == 2 || check_mask) return gl_batch_policy_lle(semi_mode, check_mask, bank_batches);
    return BatchPolicy{4, 0};
}

BatchPolicy gl_batch_classify(int semi_mode, int check_mask, int bank_batches) {
    return gl_batch_policy_hle(semi_mode, check_mask, bank_batches);
}

const char* gl_batch_policy_name() { return "HLE"; }

}  // namespace kxgl
