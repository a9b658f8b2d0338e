// No mod plan can be committed yet, so the view is the plain disc: no
// extent, no CD audio layout, no patches. Test hooks may stand in for a plan.
#include "cdrom/mod_disc_view.h"

namespace {
const ModDiscViewTestHooks* g_hooks = nullptr;
}

void mod_disc_view_set_test_hooks(const ModDiscViewTestHooks* hooks) { g_hooks = hooks; }

uint32_t mod_runtime_disc_extent_start() {
    return g_hooks && g_hooks->extent_start ? g_hooks->extent_start() : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t image_sector_count) {
    return g_hooks && g_hooks->sector_count ? g_hooks->sector_count(image_sector_count)
                                            : image_sector_count;
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, int length) {
    return g_hooks && g_hooks->read_extent ? g_hooks->read_extent(lba, raw, buffer, length) : 0;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, int length) {
    if (g_hooks && g_hooks->patch_sector) g_hooks->patch_sector(lba, raw, buffer, length);
}

int mod_runtime_cdda_track_count() {
    return g_hooks && g_hooks->cdda_track_count ? g_hooks->cdda_track_count() : 0;
}

uint32_t mod_runtime_cdda_track_start(int track) {
    return g_hooks && g_hooks->cdda_track_start ? g_hooks->cdda_track_start(track) : 0;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, int length,
                                 uint32_t* out_disc_lba) {
    return g_hooks && g_hooks->read_cdda_sector
               ? g_hooks->read_cdda_sector(lba, buffer, length, out_disc_lba)
               : 0;
}
