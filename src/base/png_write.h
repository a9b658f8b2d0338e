// The runtime's own PNG writer: 8-bit RGB in one IDAT of stored deflate
// blocks, so screenshots need no image library and come out byte-exact.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// One chunk: length, type, data, CRC-32 of type and data. data may be null
// when length is 0.
void png_chunk(FILE* f, const char* type, const uint8_t* data, size_t length);

// rgb holds height rows of width * 3 bytes, top row first, no padding.
// Writes signature, IHDR, IDAT and IEND at the stream's position. Returns 1
// when the stream shows no write error afterwards, 0 for bad sizes, a
// failed allocation or a write error. The caller closes the file.
int png_write_rgb(FILE* f, const uint8_t* rgb, int width, int height);

// Writes the picture to the file at path. A file that cannot be written
// whole is removed (only a regular file: never a device the path named), so
// a partial picture never stands under the name. Returns 1 on success.
int png_write_file(const char* path, const uint8_t* rgb, int width, int height);

// The stored zlib stream png_write_rgb puts in IDAT for raw (already
// filtered) data; exposed for tests of the block layout.
size_t png_stored_zlib_size(size_t raw_bytes);
void png_stored_zlib(const uint8_t* raw, size_t raw_bytes, uint8_t* out);
