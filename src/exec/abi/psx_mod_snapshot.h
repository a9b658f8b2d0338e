/* Mod snapshot sections: plugins register, under their package id, records
   that go into one blob ("MSNP") the savestate container stores with the
   machine, and the store asks for readiness, the layout cookie, the blob and
   its checks. Exported under plain names. Emulation thread only. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxModSnapshotProvider {
    uint32_t id; /* section layout id, non-zero */
    uint32_t (*size)(void);
    int (*write)(uint8_t* dst, uint32_t size);
    int (*validate)(const uint8_t* payload, uint32_t size);
    int (*read)(const uint8_t* payload, uint32_t size);
    int (*ready)(void); /* may be null */
} PsxModSnapshotProvider;

typedef int (*PsxModSnapshotReadyFn)(void);
typedef int (*PsxModSnapshotValidateFn)(const uint8_t* payload, uint32_t size);
typedef void (*PsxModSnapshotLoadedFn)(const uint8_t* state, uint32_t size);

/* Names are package ids: 1 to 96 of a-z 0-9 "-" "." "_", not starting or
   ending with ".", unique across providers and guards. 1 registered. */
int psx_mod_register_snapshot_provider(const char* name, const PsxModSnapshotProvider* provider);
/* A guard only defers snapshots (ready) and, with an id and validate, still
   accepts old records of that name and id. */
int psx_mod_register_snapshot_guard(const char* name, PsxModSnapshotReadyFn ready, uint32_t id,
                                    PsxModSnapshotValidateFn validate);
int psx_mod_register_snapshot_loaded_observer(const char* name, PsxModSnapshotLoadedFn callback);

/* 0 while a registration of an active package asks to wait. */
int psx_mod_snapshot_ready(void);
/* 0 without active providers, else a hash of their names and ids (never 0). */
uint32_t psx_mod_snapshot_layout_cookie(void);
int psx_mod_snapshot_layout_cookie_matches(uint32_t stored);
/* 1 with a malloc'ed blob (the caller frees it), or with a null blob and
   size 0 when no provider is active; 0 on failure. */
int psx_mod_snapshot_capture(uint8_t** blob, uint32_t* size);
int psx_mod_snapshot_validate(const uint8_t* blob, uint32_t size);
/* 0 when the blob does not parse or a provider refused its record. */
int psx_mod_snapshot_read(const uint8_t* blob, uint32_t size);
/* After a restore, with the whole savestate image. */
void psx_mod_snapshot_notify_loaded(const uint8_t* state, uint32_t size);

#ifdef __cplusplus
}
#endif
