// A guest program polls the pad through the serial-port registers in the
// interpreter, with the machine's own clock pacing the bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/guest_exec.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"
#include "sio_test_util.h"
#include "support/synthetic_bios.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

TEST(SioGuestTest, ProgramReadsThePadLikeConsoleSoftware) {
    std::ifstream in(KX_GUEST_DIR "/pad_read.exe", std::ios::binary);
    ASSERT_TRUE(in) << "guest program missing";
    const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(exe.size(), 0x800u);
    const uint32_t entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    ASSERT_LE(uint64_t(size) + 0x800u, exe.size());

    static const std::string bios = kx_write_temp_image(kx_synthetic_bios(5), "kx-sio-bios");
    psx_mod_set_main_ram_8mb(0);
    ASSERT_EQ(memory_init(bios.c_str()), 0);
    psx_cycles_reset_for_boot();
    interrupts_init();
    sio_test::clear_model_env();
    sio_test::fresh_port();
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0x7FBE);

    for (uint32_t i = 0; i < size; ++i) psx_write_byte(load + i, exe[0x800 + i]);
    for (uint32_t i = 0; i < 11; ++i) psx_write_byte(0x80180000u + i, 0xEE);

    CPUState cpu = kx_guest_cpu();
    cpu.gpr[29] = 0x801FFFF0u;
    std::string error;
    ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    const uint64_t start = psx_get_cycle_count();
    const KxGuestRun run = kx_guest_run_to_exit(cpu, entry, 5000000);
    ASSERT_EQ(run.unsupported, "");
    ASSERT_TRUE(run.finished) << "program did not finish";
    EXPECT_EQ(cpu.gpr[2], 0u);

    const uint8_t want_rx[5] = {0xFF, 0x41, 0x5A, 0xBE, 0x7F};
    const uint8_t want_ack[5] = {1, 1, 1, 1, 0};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(psx_read_byte(0x80180000u + i), want_rx[i]) << "byte " << i;
        EXPECT_EQ(psx_read_byte(0x80180005u + i), want_ack[i]) << "ack of byte " << i;
    }
    EXPECT_EQ(psx_read_byte(0x8018000Au) & 0x80, 0x80) << "ACK visible to the first STAT read";
    EXPECT_GE(psx_get_cycle_count() - start, 4u * (1088 + 170)) << "bytes are paced by the guest clock";
    // Leave no open cycle batch behind for the tests that follow.
    psx_cycles_reset_for_boot();
    sio_init();
}

}  // namespace
