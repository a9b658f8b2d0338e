// The drive's C interface to the mounted disc. The handle is opaque; it
// wraps an image reader and lays the mod runtime's view of the disc over it.
#pragma once
#include <cstdint>

extern "C" {

void* iso_open(const char* path);
void iso_close(void* handle);
int iso_source_bin_path(void* handle, char* buffer, int size);

int iso_read_sector(void* handle, uint32_t lba, uint8_t* buffer, int length);
int iso_read_raw_sector(void* handle, uint32_t lba, uint8_t* buffer, int length);
int iso_read_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* out_valid);
int iso_read_cdda_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* out_valid);

// A file of the image's ISO9660 tree (not a directory): 1 with its extent
// and directory size.
int iso_find_file(void* handle, const char* path, uint32_t* out_lba, uint32_t* out_size);

uint32_t iso_sector_count(void* handle);
int iso_track_count(void* handle);
uint32_t iso_track_start_lba(void* handle, int track);
uint32_t iso_track_pregap_lba(void* handle, int track);
int iso_track_is_audio(void* handle, int track);

int iso_cdda_track_count(void* handle);
uint32_t iso_cdda_track_start_lba(void* handle, int track);
uint32_t iso_cdda_track_pregap_lba(void* handle, int track);
int iso_cdda_track_is_audio(void* handle, int track);
uint32_t iso_cdda_sector_count(void* handle);
int iso_read_cdda_sector(void* handle, uint32_t lba, uint8_t* buffer, int length);

// One Q record from a track's start, number and kind.
void psx_source_subq(uint32_t lba, uint32_t track_start, int track, int audio, uint8_t* out12);

}  // extern "C"

// Body of iso_read_cdda_subq.
int read_source_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* out_valid);
