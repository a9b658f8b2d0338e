// Least render-pass store path: no render transaction exists to checkpoint
// memory, so a store is refused (reason 5) rather than applied unjournaled;
// an isolated-cache store has already had its whole effect.
#include "core/render_pass.h"

extern "C" int render_pass_store_to(const RenderPassStoreContext* ctx, uint32_t, uint32_t, int) {
    return ctx && ctx->isolated ? -1 : 5;
}
