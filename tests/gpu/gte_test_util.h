// Register file for GTE tests and symbolic register numbers.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "exec/gte.h"

namespace gte_test {

struct RegFile {
  uint32_t data[32]{};
  uint32_t ctrl[32]{};
  GteRegs regs() { return GteRegs{data, ctrl}; }
};

// Data registers are 0-31, control registers 32-63.
enum Reg : uint32_t {
  VXY0 = 0, VZ0, VXY1, VZ1, VXY2, VZ2, RGBC, OTZ, IR0, IR1, IR2, IR3, SXY0, SXY1, SXY2, SXYP,
  SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2, RES1, MAC0, MAC1, MAC2, MAC3, IRGB, ORGB, LZCS, LZCR,
  RT11RT12 = 32, RT13RT21, RT22RT23, RT31RT32, RT33, TRX, TRY, TRZ, L11L12, L13L21, L22L23,
  L31L32, L33, RBK, GBK, BBK, LR1LR2, LR3LG1, LG2LG3, LB1LB2, LB3, RFC, GFC, BFC, OFX, OFY, H,
  DQA, DQB, ZSF3, ZSF4, FLAG
};

inline uint32_t pair(int lo, int hi) {
  return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

inline void put(RegFile& f, uint32_t reg, uint32_t value) {
  if (reg < 32) gte_regs_write_data(f.regs(), reg, value);
  else gte_regs_write_ctrl(f.regs(), reg - 32, value);
}

inline uint32_t get(RegFile& f, uint32_t reg) {
  return reg < 32 ? gte_regs_read_data(f.regs(), reg) : gte_regs_read_ctrl(f.regs(), reg - 32);
}

// One in 16.16 fixed point.
constexpr int32_t kOne = 65536;

constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t kLm = 1u << 10;

constexpr uint32_t mvmva(uint32_t mx, uint32_t v, uint32_t cv) {
  return 0x12u | (mx << 17) | (v << 15) | (cv << 13);
}

}  // namespace gte_test
