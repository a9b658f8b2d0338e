// Text translation is not built yet: uploads are left as they are.
#include "gpu/text_xlate.h"

void text_xlate_vram_upload(int32_t, int32_t, int32_t, int32_t) {}
