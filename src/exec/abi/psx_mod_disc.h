/* The disc as plugins see it and change it: sector runs and CD audio tracks
   appended behind the disc and files replaced on it (only while plugins are
   being activated), and files read by name through the modified view.
   Exported under plain names. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One appended audio track: a slice of the current plugin's resource
   (resource, offset, sectors; disc_track 0) or an audio track of the base
   disc (disc_track; the rest zero or null). */
typedef struct PsxModCddaTrack {
    const char* resource;
    uint64_t offset;
    uint32_t sectors;
    uint32_t disc_track;
} PsxModCddaTrack;

/* Appends `sector_count` 2,336-byte Mode 2 bodies of the current plugin's
   resource from `offset` behind the disc; 1 with the first sector. */
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sector_count, uint32_t* first_sector);
/* Appends all the tracks or none; 1 with each track's first sector and
   length, else both arrays zeroed. */
int psx_mod_append_cdda_tracks(const PsxModCddaTrack* tracks, uint32_t count, uint32_t* first_sectors,
                               int32_t* sector_counts);
/* Places a new copy of the file behind the disc and points its directory
   record at it; 1 with the copy's first sector. */
int psx_mod_replace_disc_file(const char* path, const void* data, uint32_t size, uint32_t* first_sector);
/* 1 with the file's bytes (buf null and buf_length 0: the size only). */
int psx_mod_read_disc_file(const char* path, void* buf, uint32_t buf_length, uint32_t* size);
/* 1 with the file's first LBA and directory size on the modified view. */
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);
/* The disc selected in the drive's multi-disc roster; 0 without a roster. */
int psx_mod_mounted_disc(void);

#ifdef __cplusplus
}
#endif
