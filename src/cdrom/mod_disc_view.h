// The mod runtime's view of the mounted disc: an appended extent of extra
// data sectors, a replacement CD audio layout and per-sector patches of the
// committed plan. The disc access interface asks it on every call.
#pragma once
#include <cstdint>

uint32_t mod_runtime_disc_extent_start();
uint32_t mod_runtime_disc_sector_count(uint32_t image_sector_count);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, int length);
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, int length);
int mod_runtime_cdda_track_count();
uint32_t mod_runtime_cdda_track_start(int track);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, int length,
                                 uint32_t* out_disc_lba);

// Until plans can be committed, tests give the view behaviour through these
// hooks; a null table (the default) means no plan is committed.
struct ModDiscViewTestHooks {
    uint32_t (*extent_start)();
    uint32_t (*sector_count)(uint32_t image_sector_count);
    int (*read_extent)(uint32_t lba, int raw, uint8_t* buffer, int length);
    void (*patch_sector)(uint32_t lba, int raw, uint8_t* buffer, int length);
    int (*cdda_track_count)();
    uint32_t (*cdda_track_start)(int track);
    int (*read_cdda_sector)(uint32_t lba, uint8_t* buffer, int length, uint32_t* out_disc_lba);
};
void mod_disc_view_set_test_hooks(const ModDiscViewTestHooks* hooks);
