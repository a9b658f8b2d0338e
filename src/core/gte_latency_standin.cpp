// GTE command latency in cycles, by op.
#include "core/core_services.h"

namespace {
constexpr uint8_t kLatency[64] = {
    14, 14, 0,  0,  0,  0,  7,  0,  0,  0,  0, 0,  5, 0,  0,  0,   // 0x00
    7,  7,  7,  18, 12, 0,  43, 0,  0,  0,  7, 16, 10, 0, 13, 0,   // 0x10
    29, 0,  0,  0,  0,  0,  0,  0,  4,  7,  16, 0, 0,  4, 4,  0,   // 0x20
    22, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0,  0,  4, 4,  38,  // 0x30
};
}  // namespace

uint32_t psx_gte_cmd_latency(uint32_t cmd) { return kLatency[cmd & 0x3F]; }
