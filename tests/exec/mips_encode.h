// Encoders of the MIPS instructions the execution tests assemble guest code
// from; loads and stores take (rt, offset, base) as the assembler writes them.
#pragma once
#include <cstdint>

namespace kxtest::mips {

constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

inline constexpr uint32_t NOP = 0;
inline constexpr uint32_t JR_RA = 0x03E00008u;
inline constexpr uint32_t ADDU_V0_A0_A1 = 0x00851021u;

constexpr uint32_t ADDU(uint32_t d, uint32_t s, uint32_t t) { return R(33, s, t, d); }
constexpr uint32_t ADDIU(uint32_t t, uint32_t s, int32_t i) { return I(9, s, t, i); }
constexpr uint32_t LUI(uint32_t t, uint32_t v) { return I(15, 0, t, int32_t(v)); }
constexpr uint32_t BEQ(uint32_t s, uint32_t t, int32_t off) { return I(4, s, t, off); }
constexpr uint32_t BNE(uint32_t s, uint32_t t, int32_t off) { return I(5, s, t, off); }
constexpr uint32_t J(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t JAL(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t JR(uint32_t s) { return R(8, s, 0, 0); }
constexpr uint32_t LB(uint32_t t, int32_t off, uint32_t s) { return I(32, s, t, off); }
constexpr uint32_t LH(uint32_t t, int32_t off, uint32_t s) { return I(33, s, t, off); }
constexpr uint32_t LW(uint32_t t, int32_t off, uint32_t s) { return I(35, s, t, off); }
constexpr uint32_t LBU(uint32_t t, int32_t off, uint32_t s) { return I(36, s, t, off); }
constexpr uint32_t LHU(uint32_t t, int32_t off, uint32_t s) { return I(37, s, t, off); }
constexpr uint32_t SB(uint32_t t, int32_t off, uint32_t s) { return I(40, s, t, off); }
constexpr uint32_t SH(uint32_t t, int32_t off, uint32_t s) { return I(41, s, t, off); }
constexpr uint32_t SW(uint32_t t, int32_t off, uint32_t s) { return I(43, s, t, off); }
constexpr uint32_t MTC0(uint32_t t, uint32_t d) { return (16u << 26) | (4u << 21) | (t << 16) | (d << 11); }

}  // namespace kxtest::mips
