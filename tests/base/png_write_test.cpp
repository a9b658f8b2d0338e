#include "base/png_write.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "support/png_read.h"

namespace {

TEST(PngWrite, StoredBlocksSplitAt65535WithFinalFlagOnlyOnLast) {
  // A 320x240 RGB picture: 240 rows of 1 + 960 bytes.
  const size_t raw_bytes = 240 * (1 + 960);
  ASSERT_EQ(raw_bytes, 230640u);
  std::vector<uint8_t> raw(raw_bytes);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7);
  std::vector<uint8_t> z(png_stored_zlib_size(raw_bytes));
  ASSERT_EQ(z.size(), raw_bytes + 4 * 5 + 6);
  png_stored_zlib(raw.data(), raw_bytes, z.data());

  EXPECT_EQ(z[0], 0x78);
  EXPECT_EQ(z[1], 0x01);
  size_t o = 2;
  const size_t want[] = {65535, 65535, 65535, 34035};
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(z[o], b == 3 ? 1 : 0);
    const size_t len = z[o + 1] | (z[o + 2] << 8);
    const size_t nlen = z[o + 3] | (z[o + 4] << 8);
    EXPECT_EQ(len, want[b]);
    EXPECT_EQ(nlen, len ^ 0xFFFF);
    o += 5 + len;
  }
  const uint32_t adler = (uint32_t(z[o]) << 24) | (z[o + 1] << 16) | (z[o + 2] << 8) | z[o + 3];
  EXPECT_EQ(adler, uint32_t(adler32(adler32(0, nullptr, 0), raw.data(), uInt(raw.size()))));

  // zlib itself must accept the stream.
  std::vector<uint8_t> back(raw_bytes);
  uLongf back_len = back.size();
  ASSERT_EQ(uncompress(back.data(), &back_len, z.data(), uLong(z.size())), Z_OK);
  EXPECT_EQ(back, raw);
}

TEST(PngWrite, FileDecodesToTheSamePixels) {
  const auto path = std::filesystem::temp_directory_path() / "kx_png_write_test.png";
  const int w = 37, h = 5;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13 + 1);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(png_write_rgb(f, rgb.data(), w, h), 1);
  std::fclose(f);
  int rw = 0, rh = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(test_read_png_rgb(path.string(), rw, rh, back));
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
  EXPECT_EQ(back, rgb);
  std::filesystem::remove(path);
}

TEST(PngWrite, RefusesEmptyPicturesAndReportsWriteErrors) {
  uint8_t px[3] = {1, 2, 3};
  FILE* f = std::fopen("/dev/null", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(png_write_rgb(f, px, 0, 1), 0);
  EXPECT_EQ(png_write_rgb(f, px, 1, 0), 0);
  EXPECT_EQ(png_write_rgb(f, nullptr, 1, 1), 0);
  std::fclose(f);
  if (FILE* full = std::fopen("/dev/full", "wb")) {
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(png_write_rgb(full, px, 1, 1), 0);
    std::fclose(full);
  }
}

}  // namespace
