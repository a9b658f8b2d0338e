/* Resident packs for compiled title code and plugins: disc files held in host
   memory so that the title can answer its own CD reads at once. All of these
   run on the emulation thread. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXResidentPack PSXResidentPack;
typedef struct PSXResidentSink PSXResidentSink;

typedef struct PSXResidentFileSpec {
    const char* name;        /* path of the file on the disc */
    uint32_t expected_size;  /* directory size of the original file; 0 accepts any */
    const char* sha256_hex;  /* 64 lower-case digits of the original's whole sectors, or NULL */
} PSXResidentFileSpec;

/* Called once per file after it was read; nonzero means success. */
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file, const uint8_t* data,
                                   uint32_t data_len, uint32_t stock, void* user);

typedef struct PSXResidentSpec {
    uint32_t struct_size;  /* at least sizeof(PSXResidentSpec) */
    const char* title;     /* cache folder name */
    const char* format;    /* pack file name prefix */
    const PSXResidentFileSpec* files;
    uint32_t file_count;
    uint32_t mode;            /* 0 lenient, 1 strict: a file that differs fails */
    uint32_t max_file_bytes;  /* 0: 737,280,000 */
    PSXResidentDeriveFn derive;
    void* user;
    uint32_t keep_packs;  /* older packs of the format kept; 0: 3 */
} PSXResidentSpec;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(PSXResidentSpec) == 72, "PSXResidentSpec layout");
static_assert(offsetof(PSXResidentSpec, derive) == 48, "PSXResidentSpec layout");
static_assert(sizeof(PSXResidentFileSpec) == 24, "PSXResidentFileSpec layout");
#endif
#endif

/* A guest address range, end excluded. */
typedef struct PSXResidentRange {
    uint32_t begin;
    uint32_t end;
} PSXResidentRange;

/* The pack stays valid until the next prepare with the same title and
   format. NULL when the request is invalid or the preparation failed. */
const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
/* For derive callbacks: adds a blob derived from `file`; 1 when added. */
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t tag, const uint8_t* params16,
                      const uint8_t* data, uint32_t length);

uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size,
                                 uint32_t* data_len);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes,
                                     uint32_t* file_index);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file,
                                    uint32_t* tag, uint8_t* params16, uint32_t* size);

/* 1 when the guest bytes of all ranges hash (SHA-256) to the lower-case hex. */
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* hex);
/* Logs what title code served; `op` is kept by pointer (pass a literal). */
void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);
/* JSON reports; 1 when the report and its terminating zero fit. */
int psx_resident_status_json(char* buffer, uint32_t capacity);
int psx_resident_events_json(char* buffer, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi,
                             uint32_t max_entries);

/* Completes the drive's pending read of `count` sectors from `data`
   (count x 2048 bytes) into guest RAM at `address`; 1 when done. */
int psx_mod_resident_cd_read(uint32_t address, const uint8_t* data, uint32_t lba, uint32_t count);
/* Hands 2048 bytes to the drive as its next sector; 1 when taken. */
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data);

#ifdef __cplusplus
}
#endif
