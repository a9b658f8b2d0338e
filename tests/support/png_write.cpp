#include "support/png_write.h"

#include <cstdio>
#include <cstring>

#include "base/png_write.h"

bool test_write_png_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
  if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * height * 3) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const int ok = png_write_rgb(f, rgb.data(), width, height);
  return std::fclose(f) == 0 && ok == 1;
}

bool test_write_png_bgr555(const std::string& path, int width, int height, const std::vector<uint16_t>& px) {
  if (width <= 0 || height <= 0 || px.size() != size_t(width) * height) return false;
  std::vector<uint8_t> rgb;
  rgb.reserve(px.size() * 3);
  for (uint16_t p : px)
    for (int shift : {0, 5, 10}) {
      const int c = (p >> shift) & 31;
      rgb.push_back(uint8_t((c << 3) | (c >> 2)));
    }
  return test_write_png_rgb(path, width, height, rgb);
}

bool test_write_png_rgba(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * height * 4) return false;
  const size_t row = size_t(width) * 4;
  std::vector<uint8_t> raw(size_t(height) * (row + 1), 0);
  for (int y = 0; y < height; ++y) std::memcpy(raw.data() + size_t(y) * (row + 1) + 1, rgba.data() + y * row, row);
  std::vector<uint8_t> z(png_stored_zlib_size(raw.size()));
  png_stored_zlib(raw.data(), raw.size(), z.data());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::fwrite(sig, 1, sizeof sig, f);
  uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = uint8_t(uint32_t(width) >> (24 - 8 * i));
    ihdr[4 + i] = uint8_t(uint32_t(height) >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // truecolour with alpha
  png_chunk(f, "IHDR", ihdr, sizeof ihdr);
  png_chunk(f, "IDAT", z.data(), z.size());
  png_chunk(f, "IEND", nullptr, 0);
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}
