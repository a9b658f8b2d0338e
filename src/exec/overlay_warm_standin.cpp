// Least overlay image warm-up: images are never loaded ahead of use here, so
// both counts stay 0.
#include "exec/overlay_loader.h"

extern "C" {
int64_t g_overlay_image_warm_loaded = 0;
int64_t g_overlay_image_warm_pending = 0;
}
