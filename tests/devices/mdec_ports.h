// The MDEC's two ports as the CPU sees them.
#pragma once
#include <cstdint>

inline constexpr uint32_t kMdecData = 0x1F801820u, kMdecStatus = 0x1F801824u;
