#include "support/png_write.h"

#include <cstdio>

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
