// Least drawing batches: flat and textured drawing are not built, so no batch
// ever holds vertices and there is nothing to draw before an upload.
#include "render/vulkan/vk_internal.h"

namespace kxvk {
void flush_geometry() {}
void flush_textured() {}
}  // namespace kxvk
