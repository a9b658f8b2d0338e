// ROM patches (IPS, IPS32, BPS) and the launcher's one-shot checksums, as
// plain functions over memory buffers: no file access, no logging.
// Appliers return 1 with a malloc'd output the caller frees, or 0 with
// nothing allocated. An output longer than `max_len` (the largest ROM the
// target system takes) is refused before anything is allocated, so a small
// patch of run records cannot ask for gigabytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {
// 0 none, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const uint8_t* patch, size_t patch_len);
int ips_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, size_t max_len,
              uint8_t** out, size_t* out_len);
int bps_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, size_t max_len,
              uint8_t** out, size_t* out_len);
// Picks BPS or IPS/IPS32 by the patch's header.
int rom_patch_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, size_t max_len,
                    uint8_t** out, size_t* out_len);
// The largest ROM image a system takes, by its profile id ("snes", "n64",
// ...); 0 for a system without ROM images or one not known.
size_t rom_patch_max_rom_bytes(const char* system_id);

uint32_t didezoui_crc32_compute(const void* data, size_t len);
void didezoui_sha1_compute(const void* data, size_t len, uint8_t out[20]);
void didezoui_sha256_compute(const void* data, size_t len, uint8_t out[32]);
// 40 lower-case hexadecimal digits and a NUL.
void didezoui_sha1_hex(const uint8_t digest[20], char out[41]);
}
