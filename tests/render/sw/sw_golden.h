// Golden images of the software rasterizer tests in tests/fixtures/render/sw:
// NAME.raw holds the pixels (little-endian 16-bit), NAME.png shows them.
// KX_UPDATE_GOLDENS=1 rewrites them; a mismatch leaves NAME.got.raw and
// NAME.got.png beside the golden.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "support/png_write.h"

inline std::string sw_golden_bytes(const std::vector<uint16_t>& px) {
  std::string s;
  for (uint16_t p : px) {
    s.push_back(char(p & 0xFF));
    s.push_back(char(p >> 8));
  }
  return s;
}

// detail: added to the failure message.
inline void sw_check_golden(const std::string& name, int width, int height, const std::vector<uint16_t>& got,
                            const std::string& detail = "") {
  const std::string base = std::string(KX_FIXTURE_DIR) + "/render/sw/" + name;
  const std::string got_bytes = sw_golden_bytes(got);
  if (std::getenv("KX_UPDATE_GOLDENS")) {
    ASSERT_TRUE(base_write_file_atomic(base + ".raw", got_bytes));
    ASSERT_TRUE(test_write_png_bgr555(base + ".png", width, height, got));
  }
  std::string want;
  std::string err;
  const bool have = base_read_file(base + ".raw", want, &err, 1 << 16);
  if (!have || want != got_bytes) {
    base_write_file_atomic(base + ".got.raw", got_bytes);
    test_write_png_bgr555(base + ".got.png", width, height, got);
    ADD_FAILURE() << name << (have ? ": differs from the golden" : ": no golden (" + err + ")")
                  << "; wrote " << base << ".got.raw/.png" << detail;
  }
}
