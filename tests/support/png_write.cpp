#include "support/png_write.h"

#include <zlib.h>

#include "base/file_util.h"

namespace {

void put32(std::string& s, uint32_t v) {
  s.push_back(char(v >> 24));
  s.push_back(char(v >> 16));
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, uint32_t(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

}  // namespace

bool test_write_png_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
  if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * height * 3) return false;
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    raw.append(reinterpret_cast<const char*>(rgb.data()) + size_t(y) * width * 3, size_t(width) * 3);
  }
  uLongf zlen = compressBound(uLong(raw.size()));
  std::string z(zlen, '\0');
  if (compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
               uLong(raw.size())) != Z_OK)
    return false;
  z.resize(zlen);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, uint32_t(width));
  put32(ihdr, uint32_t(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return base_write_file_atomic(path, png);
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
