// The port through which the disc access interface asks the mod runtime's
// view of the mounted disc on every call: an appended extent of extra data
// sectors, a replacement CD audio layout and per-sector patches of the
// committed plan. The drive owns it; app fills it with the mod runtime's
// view, and a test may install its own. Emulation thread.
#pragma once
#include <cstdint>

struct ModDiscView {
    uint32_t (*extent_start)();
    uint32_t (*sector_count)(uint32_t image_sector_count);
    int (*read_extent)(uint32_t lba, int raw, uint8_t* buffer, int length);
    void (*patch_sector)(uint32_t lba, int raw, uint8_t* buffer, int length);
    int (*cdda_track_count)();
    uint32_t (*cdda_track_start)(int track);
    int (*read_cdda_sector)(uint32_t lba, uint8_t* buffer, int length, uint32_t* out_disc_lba);
};

// The view in use; never null. The defaults are the plain disc: no extent,
// no patches, the image's own audio tracks.
extern const ModDiscView* g_mod_disc_view;
const ModDiscView* mod_disc_view_default();
// Null restores the defaults.
void mod_disc_view_set(const ModDiscView* view);
