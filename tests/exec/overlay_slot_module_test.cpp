// A module of our own, loaded through the real loader, runs a guest function
// that reaches the runtime only through the overlay table's slots (cycle
// charge, GTE moves and RTPS, SYSCALL); the machine state it leaves shows
// that each slot reached its service.
#include <gtest/gtest.h>

#include <string>

#include "core/core_services.h"
#include "core/kernel_fixture.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_backend.h"

namespace {

constexpr uint32_t kFunctionPc = 0x80010000u;
constexpr uint32_t kSyscallPc = 0x80010030u;
constexpr uint32_t kBlockCycles = 7u;
constexpr uint32_t kAfterSyscall = 0x80010034u;

int g_vector_runs;
uint32_t g_vector_epc, g_vector_cause, g_vector_sr;
void syscall_vector(CPUState* cpu) {
    ++g_vector_runs;
    g_vector_epc = cpu->cop0[PSX_COP0_EPC];
    g_vector_cause = cpu->cop0[PSX_COP0_CAUSE];
    g_vector_sr = cpu->cop0[PSX_COP0_SR];
    cpu->pc = kAfterSyscall;
}

class OverlaySlotModule : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        psx_bios_registry_reset_for_tests();
        g_vector_runs = 0;
    }
    void TearDown() override {
        psx_bios_registry_reset_for_tests();
        KernelTest::TearDown();
    }
};

TEST_F(OverlaySlotModule, GeneratedCodeReachesTheGteSyscallAndChargeServices) {
    const std::string path = std::string(KX_MODULE_FIXTURE_DIR) + "/slot_module.so";
    char text[256] = "";
    ::testing::internal::CaptureStdout();
    const PsxBiosBackend* b = psx_bios_module_load(path.c_str(), text, sizeof text);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(b, nullptr) << text;
    ASSERT_EQ(psx_bios_activate(b), 1);

    install_vector();
    on(0x80000080u, syscall_vector);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    const uint64_t t0 = psx_get_cycle_count();
    psx_dispatch(&cpu, kFunctionPc);

    // RTPS of (100, 50, 1000) with an identity rotation, H = 500 and the
    // screen offset (160, 120): half scale, so SX = 210, SY = 145.
    const uint32_t sxy2 = (145u << 16) | 210u;
    EXPECT_EQ(cpu.gte_data[14], sxy2);
    EXPECT_EQ(cpu.gte_data[19], 1000u) << "SZ3";
    EXPECT_EQ(cpu.gte_data[9], 100u) << "IR1";
    EXPECT_EQ(cpu.gpr[2], sxy2) << "MFC2 of SXY2 through the read slot";

    // The block's own cycles, then MFC2 waiting out the command's latency.
    const uint32_t latency = psx_gte_cmd_latency(0x01);
    EXPECT_EQ(cpu.gte_ready_cycle, t0 + kBlockCycles + latency);
    EXPECT_EQ(psx_get_cycle_count() - t0, uint64_t(kBlockCycles) + latency);

    // The SYSCALL entered the guest's exception vector.
    EXPECT_EQ(g_vector_runs, 1);
    EXPECT_EQ(g_vector_epc, kSyscallPc);
    EXPECT_EQ(g_vector_cause & 0x7Cu, 0x20u) << "ExcCode 8";
    EXPECT_EQ(g_vector_sr & 0x3Fu, 0x04u) << "mode stack pushed";
    EXPECT_EQ(cpu.pc, kAfterSyscall);
}

}  // namespace
