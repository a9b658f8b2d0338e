#include "base/png_write.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr size_t kStoredBlockMax = 65535;

const uint32_t* crc_table() {
  static uint32_t table[256];
  static std::once_flag once;
  std::call_once(once, [] {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  });
  return table;
}

uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n) {
  const uint32_t* t = crc_table();
  for (size_t i = 0; i < n; ++i) crc = t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t adler32(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;
  while (n > 0) {
    size_t run = n < 5552 ? n : 5552;  // largest run before b can overflow
    n -= run;
    while (run--) {
      a += *p++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return (b << 16) | a;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

void png_chunk(FILE* f, const char* type, const uint8_t* data, size_t length) {
  uint8_t be[4];
  put_be32(be, uint32_t(length));
  fwrite(be, 1, 4, f);
  uint32_t crc = crc_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(type), 4);
  fwrite(type, 1, 4, f);
  if (length > 0 && data) {
    crc = crc_update(crc, data, length);
    fwrite(data, 1, length, f);
  }
  put_be32(be, crc ^ 0xFFFFFFFFu);
  fwrite(be, 1, 4, f);
}

size_t png_stored_zlib_size(size_t raw_bytes) {
  const size_t blocks = raw_bytes == 0 ? 1 : (raw_bytes + kStoredBlockMax - 1) / kStoredBlockMax;
  return raw_bytes + 5 * blocks + 6;
}

void png_stored_zlib(const uint8_t* raw, size_t raw_bytes, uint8_t* out) {
  size_t o = 0;
  out[o++] = 0x78;
  out[o++] = 0x01;
  size_t done = 0;
  do {
    const size_t len = raw_bytes - done < kStoredBlockMax ? raw_bytes - done : kStoredBlockMax;
    const bool last = done + len == raw_bytes;
    out[o++] = last ? 1 : 0;
    out[o++] = uint8_t(len);
    out[o++] = uint8_t(len >> 8);
    out[o++] = uint8_t(~len);
    out[o++] = uint8_t((~len) >> 8);
    if (len) std::memcpy(out + o, raw + done, len);
    o += len;
    done += len;
  } while (done < raw_bytes);
  put_be32(out + o, adler32(raw, raw_bytes));
}

int png_write_rgb(FILE* f, const uint8_t* rgb, int width, int height) {
  if (!f || !rgb || width < 1 || height < 1) return 0;
  const size_t row = size_t(width) * 3;
  const size_t raw_bytes = size_t(height) * (row + 1);
  std::vector<uint8_t> raw, z;
  try {
    raw.resize(raw_bytes);
    z.resize(png_stored_zlib_size(raw_bytes));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* dst = raw.data() + size_t(y) * (row + 1);
    dst[0] = 0;  // filter: none
    std::memcpy(dst + 1, rgb + size_t(y) * row, row);
  }
  png_stored_zlib(raw.data(), raw_bytes, z.data());

  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  fwrite(sig, 1, 8, f);
  uint8_t ihdr[13];
  put_be32(ihdr, uint32_t(width));
  put_be32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // truecolour RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // no interlace
  png_chunk(f, "IHDR", ihdr, sizeof ihdr);
  png_chunk(f, "IDAT", z.data(), z.size());
  png_chunk(f, "IEND", nullptr, 0);
  return ferror(f) ? 0 : 1;
}

int png_write_file(const char* path, const uint8_t* rgb, int width, int height) {
  if (!path || !rgb || width < 1 || height < 1) return 0;
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  int ok = png_write_rgb(f, rgb, width, height);
  if (std::fclose(f) != 0) ok = 0;
  struct stat st;
  if (!ok && ::stat(path, &st) == 0 && S_ISREG(st.st_mode)) std::remove(path);
  return ok;
}
