// Least data-shard recorder: recording is never on; the shard folder is only
// kept.
#include <cstdio>

#include "core/exec_services.h"

namespace {
char s_folder[1024];
}

extern "C" {
int g_ds_recording = 0;
void ds_init(const char* root, const char* game) {
    if (root && game) std::snprintf(s_folder, sizeof s_folder, "%s/%s/datashards", root, game);
}
void ds_note_read(uint32_t, int) {}
void ds_note_write(uint32_t, int) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}
}
