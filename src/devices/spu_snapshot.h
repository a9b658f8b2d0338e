// SPU snapshot section: registers, voices and internal state, little-endian
// and packed. Its length depends on whether private voices are in use and
// whether the reference model runs. SPU RAM travels as its own section
// (spu_get_ram_ptr, spu_get_ram_bytes). Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SPU_SNAPSHOT_BASE_BYTES = 3332;
constexpr uint32_t SPU_SNAPSHOT_PRIVATE_BYTES = 3144;
constexpr uint32_t SPU_SNAPSHOT_REFERENCE_BYTES = 2101;
constexpr uint32_t SPU_SNAPSHOT_MAX_BYTES =
    SPU_SNAPSHOT_BASE_BYTES + SPU_SNAPSHOT_PRIVATE_BYTES + SPU_SNAPSHOT_REFERENCE_BYTES;

// Section length for the running configuration.
uint32_t spu_snapshot_bytes();
// Whether a section of this length can belong to the running model.
bool spu_snapshot_len_ok(size_t length);
// Catches up rendering, then writes spu_snapshot_bytes() bytes. False when
// the buffer is null or the running configuration cannot be saved.
bool spu_snapshot_write(uint8_t* buffer);
// Checks a section without changing anything; on refusal *reason (when
// given) names what was wrong.
bool spu_snapshot_validate(const uint8_t* buffer, size_t length, const char** reason = nullptr);
// Validates, then applies the section; false with nothing changed on failure.
bool spu_snapshot_read(const uint8_t* buffer, size_t length);

// The pair for the copy a restore keeps to put the machine back should a
// section refuse to load. When the frames owed now would only reach the
// output ring (which either way of the restore empties) and the statistics,
// the write leaves them unrendered and records them all, and the read puts
// them back still owed, to be rendered from the same state later; a restore
// that succeeds then never renders audio it throws away. Otherwise they are
// spu_snapshot_write and spu_snapshot_read.
bool spu_snapshot_write_kept(uint8_t* buffer);
bool spu_snapshot_read_kept(const uint8_t* buffer, size_t length);

// CRC-32 values over three parts of a freshly written section: registers,
// hardware voices, and everything after them.
struct SpuPartDigests {
    uint32_t registers;
    uint32_t voices;
    uint32_t rest;
};
void spu_snapshot_part_digests(SpuPartDigests* digests);
