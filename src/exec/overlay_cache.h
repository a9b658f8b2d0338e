// Overlay cache: library names, folder scans and the cache-index queries
// other parts of the runtime make. Emulation thread, except the name parse
// and the folder helpers, which touch no loader state.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One library file met by a folder scan.
typedef struct OverlayScanRecord {
    char name[40];
    char path[768];
    uint32_t region;
    uint32_t key;
    int64_t mtime;
} OverlayScanRecord;
typedef int (*OverlayScanFn)(const OverlayScanRecord* record, void* user);

// 1 when name is a library name ("%08X_%08X.so", optionally with a third
// "_%08X"); region and key may be null.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* key);
// Calls fn for every library file of folder until it returns non-zero;
// without fn it only counts. Returns the number of library files seen.
int psx_overlay_posix_scan_cache_dir(const char* folder, OverlayScanFn fn, void* user);
// 1 when a "cg*" sub-folder of tier_folder other than expected holds a
// library; its name goes to out when given.
int psx_overlay_posix_find_other_cache_tag(const char* tier_folder, const char* expected, char* out,
                                           size_t out_size);
// The resolved absolute path; 0 when it cannot be resolved or does not fit.
int overlay_path_canonicalize(const char* path, char* out, size_t out_size);
// 1 when a fully indexed library named region and key matches RAM now.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t key);

#ifdef __cplusplus
}
#endif
