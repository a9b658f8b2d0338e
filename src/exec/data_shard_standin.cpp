// Least data-shard recorder: recording is never on.
#include "core/exec_services.h"

extern "C" {
int g_ds_recording = 0;
void ds_note_read(uint32_t, int) {}
void ds_note_write(uint32_t, int) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}
}
