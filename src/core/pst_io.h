// Bounded little-endian byte cursors for snapshot sections. A writer without
// a buffer (cur == nullptr) only counts, which is how section sizes are found.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PstWriter {
    uint8_t* cur;
    uint8_t* end;
    uint64_t count;
} PstWriter;

typedef struct PstReader {
    const uint8_t* cur;
    const uint8_t* end;
} PstReader;

PstWriter pst_writer(void* buf, size_t size);
PstWriter pst_counter(void);
PstReader pst_reader(const void* buf, size_t size);

// Each returns 1, or 0 when the cursor is null or the value would not fit
// (nothing is written or consumed then).
int pst_w_u8(PstWriter* w, uint8_t v);
int pst_w_i16(PstWriter* w, int16_t v);
int pst_w_u16(PstWriter* w, uint16_t v);
int pst_w_i32(PstWriter* w, int32_t v);
int pst_w_u32(PstWriter* w, uint32_t v);
int pst_w_u64(PstWriter* w, uint64_t v);
int pst_w_bytes(PstWriter* w, const void* src, size_t n);

int pst_r_u8(PstReader* r, uint8_t* out);
int pst_r_i16(PstReader* r, int16_t* out);
int pst_r_u16(PstReader* r, uint16_t* out);
int pst_r_i32(PstReader* r, int32_t* out);
int pst_r_u32(PstReader* r, uint32_t* out);
int pst_r_u64(PstReader* r, uint64_t* out);
int pst_r_bytes(PstReader* r, void* dst, size_t n);
// Bytes left to read (0 for a null reader).
size_t pst_r_remaining(const PstReader* r);

#ifdef __cplusplus
}
#endif
