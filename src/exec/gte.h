// The geometry coprocessor (COP2): register file, register moves and command
// execution. The register file lives in the guest CPU record as 32 data words
// followed by 32 control words, kept in a canonical form that compiled code
// may read and write directly; this module works on those words through a
// GteRegs view so that it does not depend on the CPU record's layout.
#pragma once
#include <cstdint>

#include "exec/gte_nclip.h"

struct CPUState;

// The two register arrays of the CPU record (gte_data, gte_ctrl).
struct GteRegs {
  uint32_t* data;
  uint32_t* ctrl;
};

namespace Kestrix {

class GTE {
 public:
  // Working copy of the registers for the duration of one command.
  struct GTEState {
    int16_t VX0, VY0, VZ0, VX1, VY1, VZ1, VX2, VY2, VZ2;
    uint32_t SXY0, SXY1, SXY2;  // SXYP reads as SXY2
    uint16_t SZ0, SZ1, SZ2, SZ3;
    uint8_t RGBC[4];
    uint32_t RGB0, RGB1, RGB2, RES1;
    int16_t RT[9];
    int32_t TRX, TRY, TRZ;
    int16_t LLM[9];
    int32_t RBK, GBK, BBK;
    int16_t LCM[9];
    int32_t RFC, GFC, BFC, OFX, OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR0, IR1, IR2, IR3;
    int32_t MAC0, MAC1, MAC2, MAC3;
    uint16_t OTZ;
    uint32_t LZCS;  // LZCR is worked out from it when packed
    uint32_t FLAG;
  };

  // Commands; cmd is the 25-bit command field (sf = bit 19, lm = bit 10).
  // Each clears FLAG, computes, and sets FLAG bit 31 from the error summary.
  static void gte_rtps(GTEState& s, uint32_t cmd);
  static void gte_rtpt(GTEState& s, uint32_t cmd);
  static void gte_nclip(GTEState& s, uint32_t cmd);
  static void gte_avsz3(GTEState& s, uint32_t cmd);
  static void gte_avsz4(GTEState& s, uint32_t cmd);
  static void gte_nccs(GTEState& s, uint32_t cmd);
  static void gte_ncct(GTEState& s, uint32_t cmd);
  static void gte_ncds(GTEState& s, uint32_t cmd);
  static void gte_ncdt(GTEState& s, uint32_t cmd);
  static void gte_ncs(GTEState& s, uint32_t cmd);
  static void gte_nct(GTEState& s, uint32_t cmd);
  static void gte_dpcs(GTEState& s, uint32_t cmd);
  static void gte_dpct(GTEState& s, uint32_t cmd);
  static void gte_dpcl(GTEState& s, uint32_t cmd);
  static void gte_intpl(GTEState& s, uint32_t cmd);
  static void gte_cdp(GTEState& s, uint32_t cmd);
  static void gte_cc(GTEState& s, uint32_t cmd);
  static void gte_mvmva(GTEState& s, uint32_t cmd);
  static void gte_op(GTEState& s, uint32_t cmd);
  static void gte_sqr(GTEState& s, uint32_t cmd);
  static void gte_gpf(GTEState& s, uint32_t cmd);
  static void gte_gpl(GTEState& s, uint32_t cmd);

  // Register moves on a working copy, with the same read and write rules as
  // the register-file functions below.
  static void gte_mtc2(GTEState& s, uint32_t index, uint32_t value);
  static uint32_t gte_mfc2(const GTEState& s, uint32_t index);
  static void gte_ctc2(GTEState& s, uint32_t index, uint32_t value);
  static uint32_t gte_cfc2(const GTEState& s, uint32_t index);

  static void unpack(GTEState& s, const uint32_t* data, const uint32_t* ctrl);
  static void pack(const GTEState& s, uint32_t* data, uint32_t* ctrl);
};

}  // namespace Kestrix

// FLAG bits that count towards the error summary (bit 31).
constexpr uint32_t kGteFlagErrorMask = 0x7F87E000u;

// Who issued a command: the CPU record handed to the projection hook (may be
// null), the guest return-address register (site key of projected vertices)
// and the guest PC of the instruction (0 when unknown, for the halt message).
struct GteCaller {
  CPUState* cpu;
  uint32_t ra;
  uint32_t pc;
};

// Executes one command on the register file without charging latency.
// An op without a command halts the machine.
void gte_regs_execute(GteRegs regs, uint32_t cmd, const GteCaller& caller);
// The same on a file already in canonical form (see
// gte_regs_write_data_settled): it skips bringing the file into that form.
void gte_regs_execute_settled(GteRegs regs, uint32_t cmd, const GteCaller& caller);
// psx_hle_gte_execute, on a file known canonical when settled.
void gte_execute_on(CPUState* cpu, uint32_t command, bool settled);

// H as used by the perspective division (field-of-view scale applied).
uint32_t gte_effective_h(uint16_t h);

// Register moves on the register file (MFC2/CFC2 reads, MTC2/CTC2 writes).
// Indexes of 32 or more read as 0 and are ignored on write.
uint32_t gte_regs_read_data(GteRegs regs, uint32_t index);
uint32_t gte_regs_read_ctrl(GteRegs regs, uint32_t index);
void gte_regs_write_data(GteRegs regs, uint32_t index, uint32_t value);
void gte_regs_write_ctrl(GteRegs regs, uint32_t index, uint32_t value);
// The same writes on a file already in canonical form (as any write above
// leaves it while nothing writes raw words in between): they skip bringing
// the rest of the file into that form and leave it so.
void gte_regs_write_data_settled(GteRegs regs, uint32_t index, uint32_t value);
void gte_regs_write_ctrl_settled(GteRegs regs, uint32_t index, uint32_t value);

// Data registers whose canonical form is their own word as moved, its low
// half sign-extended (VZ0-2, IR0) or zero-extended (OTZ, SZ0-3): the
// vertices, colours, OTZ, IR0, SZ and MAC. A settled move to one writes
// just that word, so the block runs make it inline.
inline constexpr uint32_t kGteOwnWordData = 0x0FFF01FFu;
__attribute__((always_inline)) inline bool gte_data_is_own_word(uint32_t index) {
  return index < 32 && ((kGteOwnWordData >> index) & 1u);
}
// gte_regs_write_data_settled for such an index. Per index: the bits kept,
// and the sign bit that is extended (0 where none is).
inline constexpr struct {
  uint32_t mask, sign;
} kGteOwnWordForm[32] = {
    {~0u, 0},         {0xFFFF, 0x8000}, {~0u, 0}, {0xFFFF, 0x8000}, {~0u, 0}, {0xFFFF, 0x8000}, {~0u, 0},
    {0xFFFF, 0},      {0xFFFF, 0x8000}, {},       {},               {},       {},               {},
    {},               {},               {0xFFFF, 0}, {0xFFFF, 0},   {0xFFFF, 0}, {0xFFFF, 0},   {~0u, 0},
    {~0u, 0},         {~0u, 0},         {~0u, 0}, {~0u, 0},         {~0u, 0}, {~0u, 0},         {~0u, 0},
};
__attribute__((always_inline)) inline void gte_regs_write_own_word(GteRegs regs, uint32_t index, uint32_t value) {
  const auto& f = kGteOwnWordForm[index];
  gte_nclip_clear_zero_decision();
  regs.data[index] = ((value & f.mask) ^ f.sign) - f.sign;
}

// gte_regs_write_data_settled for SXY0-SXY2 (12-14), but for precision's
// note of the value: SXYP reads as SXY2.
inline constexpr bool gte_data_is_sxy(uint32_t index) { return index >= 12 && index <= 14; }
__attribute__((always_inline)) inline void gte_regs_write_sxy(GteRegs regs, uint32_t index, uint32_t value) {
  gte_nclip_clear_zero_decision();
  regs.data[index] = value;
  if (index == 14) regs.data[15] = value;
}
// A move from a file in canonical form reads the word as it stands (what
// gte_regs_read_data and gte_regs_read_ctrl give for an index below 32).
__attribute__((always_inline)) inline uint32_t gte_regs_read_settled(const uint32_t* file, uint32_t index) {
  return file[index];
}

// Puts raw words into canonical form, drops precision tracking and advances
// the geometry-correction generation (for wholesale state restores).
void gte_regs_canonicalize(GteRegs regs);

// Replay scope: guest code re-executed for verification; side effects on
// enhancement state are left out while it is open. Scopes do not nest.
int gte_replay_side_effects_begin();
void gte_replay_side_effects_end();
int gte_replay_side_effects_active();
// Speculative precision scopes: guest code run natively on a copy of the
// state. They nest; precision invalidations inside wait for the outermost end.
void gte_precision_speculative_begin();
void gte_precision_speculative_end();
// 1 while a speculative precision scope is open.
int gte_precision_speculative_active();

// No command counter exists; always 0.
uint64_t gte_get_exec_count();

// Packed 15-bit colour of IR1-IR3 (IRGB/ORGB read-back).
uint32_t gte_pack_ir_colour(int16_t ir1, int16_t ir2, int16_t ir3);
// Leading-bit count of LZCS (LZCR).
uint32_t gte_leading_bits(uint32_t lzcs);

// SWC2 of data register reg to address: the precise copy of an SXY register
// follows the stored word.
extern "C" void gte_precision_store_word(uint32_t address, uint32_t reg);
