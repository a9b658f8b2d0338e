#include <gtest/gtest.h>

#include "core/core_services.h"

TEST(GteLatency, CyclesPerCommand) {
  struct {
    uint32_t cmd, cycles;
  } cases[] = {{0x01, 14},  {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},
               {0x13, 18},  {0x14, 12}, {0x16, 43}, {0x1B, 16}, {0x1C, 10}, {0x1E, 13},
               {0x20, 29},  {0x28, 4},  {0x29, 7},  {0x2A, 16}, {0x2D, 4},  {0x2E, 4},
               {0x30, 22},  {0x3D, 4},  {0x3E, 4},  {0x3F, 38}, {0x00, 14}, {0x1A, 7},
               {0x02, 0},   {0x3C, 0},  {0x15, 0},
               // Only the op field counts.
               {0x1F80030, 22}, {0x0098012, 7}};
  for (const auto& c : cases) EXPECT_EQ(psx_gte_cmd_latency(c.cmd), c.cycles) << std::hex << c.cmd;
}
