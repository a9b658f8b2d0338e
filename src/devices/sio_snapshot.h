// Snapshot forms of the serial port, both controller ports and the card
// protocol position: the body used by replays and rollback, and the
// savestate section (body plus a tail of pad fields). Reads validate first
// and leave the live state untouched when they refuse.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t sio_replay_snapshot_bytes(void);
// Writes sio_replay_snapshot_bytes() bytes; 1 on success.
int sio_replay_snapshot_write(uint8_t* buffer);
int sio_replay_snapshot_shape_ok(size_t size);
int sio_replay_snapshot_validate(const uint8_t* data, size_t size);
int sio_replay_snapshot_read(const uint8_t* data, size_t size);

uint32_t sio_snapshot_bytes(void);
// Writes sio_snapshot_bytes() bytes; 1 on success.
int sio_snapshot_write(uint8_t* buffer);
int sio_snapshot_shape_ok(size_t size);
int sio_snapshot_validate(const uint8_t* data, size_t size);
int sio_snapshot_read(const uint8_t* data, size_t size);

// Where the register, pad, card and transfer parts end, and the section size.
void sio_snapshot_section_ends(uint32_t out[5]);
// Sizes of the pad, card and transfer parts, the old tail size (8 without
// reference models, else 0) and 296.
void sio_source_survey_sizes(uint32_t out[5]);

#ifdef __cplusplus
}
#endif
