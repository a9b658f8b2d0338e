// DMA snapshot sections: section 12 (the controller) and section 30 (the
// reference-timed machine, written only while a reference model is active).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/pst_io.h"

// Section 12 size for the current configuration (271 without reference models).
uint32_t dma_snapshot_bytes();
// Writes section 12; a null buffer only counts. Returns the bytes written
// (or counted), 0 when the buffer is too small.
uint32_t dma_snapshot_write(uint8_t* buffer, size_t size);
bool dma_snapshot_validate(const uint8_t* bytes, size_t size);
// Validates, then applies (a walk saved mid-node resumes where it was).
bool dma_snapshot_read(const uint8_t* bytes, size_t size);

// Section 30.
int dma_src_active();
uint32_t dma_src_wire_bytes();
void dma_src_wire_write(uint8_t* buffer);
bool dma_src_wire_read(const uint8_t* bytes, size_t size);
