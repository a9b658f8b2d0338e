// The GTE's entries on the CPU record: execution with and without the
// latency charge, and register moves that reach the right array.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/core_services.h"
#include "exec/abi/psx_gte.h"

namespace {

constexpr uint32_t kRtps = 0x0180001u;

void load_vertex(CPUState& cpu) {
  gte_write_ctrl(&cpu, 0, 0x00001000u);
  gte_write_ctrl(&cpu, 2, 0x00001000u);
  gte_write_ctrl(&cpu, 4, 0x1000u);
  gte_write_ctrl(&cpu, 24, 160u << 16);
  gte_write_ctrl(&cpu, 25, 120u << 16);
  gte_write_ctrl(&cpu, 26, 500u);
  gte_write_data(&cpu, 0, (50u << 16) | 100u);
  gte_write_data(&cpu, 1, 1000u);
}

TEST(GteCpuEntries, ExecuteChargesTheLatencyAndTheHleFormChargesNothing) {
  struct Case {
    const char* name;
    void (*run)(CPUState*, uint32_t);
    bool charges;
  };
  const Case cases[] = {{"gte_execute", gte_execute, true}, {"psx_hle_gte_execute", psx_hle_gte_execute, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPUState cpu{};
    load_vertex(cpu);
    const uint64_t now = psx_get_cycle_count();
    cpu.gte_ready_cycle = now;  // the previous command is done
    c.run(&cpu, kRtps);
    EXPECT_EQ(cpu.gte_data[14], (145u << 16) | 210u) << "SXY2 of the projected vertex";
    EXPECT_EQ(cpu.gte_ready_cycle, c.charges ? now + psx_gte_cmd_latency(kRtps) : now);
    EXPECT_EQ(psx_get_cycle_count(), now) << "no wait for a finished command";
  }
}

TEST(GteCpuEntries, MovesReachTheirOwnArray) {
  CPUState cpu{};
  gte_write_ctrl(&cpu, 26, 0x9000u);  // H reads back sign-extended
  gte_write_data(&cpu, 1, 0x8000u);   // VZ0 likewise
  EXPECT_EQ(cpu.gte_ctrl[26], 0xFFFF9000u);
  EXPECT_EQ(cpu.gte_data[1], 0xFFFF8000u);
  EXPECT_EQ(cpu.gte_data[26], 0u);
  EXPECT_EQ(gte_read_ctrl(&cpu, 26), 0xFFFF9000u);
  EXPECT_EQ(gte_read_data(&cpu, 1), 0xFFFF8000u);
  gte_write_data(&cpu, 32, 1u);  // out of range: ignored, reads 0
  EXPECT_EQ(gte_read_data(&cpu, 32), 0u);
  EXPECT_EQ(gte_read_ctrl(&cpu, 40), 0u);
}

}  // namespace
