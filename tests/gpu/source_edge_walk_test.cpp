// The reference rasterizer's edge walk: stepped a row at a time, down and
// (after a reverse) up, it gives on every row the x the console's division
// gives, for edges of every slope and sign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "gpu/source_gpu.h"

namespace {

int64_t edge_x(int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t y) {
  return source_gpu_ceil_div(xa * (yb - ya) + (xb - xa) * (y - ya), yb - ya);
}

struct Edge {
  const char* name;
  int64_t xa, ya, xb, yb;
};

TEST(SourceEdgeWalk, EveryRowEqualsTheDivision) {
  const Edge edges[] = {
      {"vertical", 40, 10, 40, 30},
      {"shallow right", 0, 0, 1023, 3},
      {"shallow left", 900, 5, -123, 9},
      {"steep right", 7, -20, 9, 491},
      {"steep left", -5, 300, -9, 0},
      {"slope -3/7", 100, 0, 97, 7},
      {"slope 3/7 upward", 97, 7, 100, 0},
      {"exact slope 2", -1024, -256, -1000, -244},
      {"negative coordinates", -2048, -1024, -1025, -513},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    const int64_t lo = std::min(e.ya, e.yb) - 3, hi = std::max(e.ya, e.yb) + 3;
    for (int64_t y0 : {lo, (lo + hi) / 2, e.ya, e.yb, hi}) {
      SourceEdgeWalk down{};
      down.start(e.xa, e.ya, e.xb, e.yb, y0);
      SourceEdgeWalk up = down;
      up.reverse();
      for (int64_t y = y0; y <= hi; ++y, down.next()) ASSERT_EQ(down.x, edge_x(e.xa, e.ya, e.xb, e.yb, y)) << y;
      for (int64_t y = y0 - 1; y >= lo; --y, up.next()) ASSERT_EQ(up.x, edge_x(e.xa, e.ya, e.xb, e.yb, y)) << y;
    }
  }
}

}  // namespace
