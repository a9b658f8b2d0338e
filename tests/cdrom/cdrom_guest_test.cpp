// A guest program drives the drive through the bus and the interpreter.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/guest_exec.h"
#include "cdrom_harness.h"
#include "config/ps1_exe.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"
#include "support/synthetic_bios.h"

namespace {


TEST(CdromGuest, CommandsThroughInterpreter) {
    const std::filesystem::path exe_path = KX_GUEST_DIR "/cdrom_cmds.exe";
    if (!std::filesystem::exists(exe_path)) GTEST_SKIP() << "guest program not built: " << exe_path;
    std::string error;
    auto exe = Kestrix::PS1ExeParser::parse_file(exe_path, error);
    ASSERT_TRUE(exe) << error;

    static const std::string bios = kx_write_temp_image(kx_synthetic_bios(5), "kx-cdrom-bios");
    psx_mod_set_main_ram_8mb(0);
    ASSERT_EQ(memory_init(bios.c_str()), 0);
    psx_cycles_reset_for_boot();
    interp_clear_unsupported();
    cdtest::Drive drive;  // data disc mounted

    CPUState cpu = kx_guest_cpu();
    uint32_t entry = 0;
    ASSERT_TRUE(kx_guest_load_exe(exe_path, cpu, entry, error)) << error;
    ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    const KxGuestRun run = kx_guest_run_to_exit(cpu, entry, 50000000);
    ASSERT_EQ(run.unsupported, "");
    ASSERT_TRUE(run.finished) << "program did not finish";

    auto out = [](int i) { return psx_read_word(0x800F0000u + 4u * static_cast<uint32_t>(i)); };
    EXPECT_EQ(out(0), 3u);
    EXPECT_EQ(out(1), 0x94u);
    EXPECT_EQ(out(2), 0x09u);
    EXPECT_EQ(out(3), 0x19u);
    EXPECT_EQ(out(4), 0xC0u);
    EXPECT_EQ(out(5), 3u);
    EXPECT_EQ(out(6), 0x02u);
    EXPECT_EQ(out(7), 3u);
    EXPECT_EQ(out(8), 2u);
    const uint32_t id[8] = {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
    for (int i = 0; i < 8; i++) EXPECT_EQ(out(9 + i), id[i]) << i;
    EXPECT_EQ(out(17) & 0x80u, 0x80u);
    EXPECT_EQ(out(18), 3u);
    EXPECT_EQ(out(19), 0x94u);
    EXPECT_EQ(cpu.gpr[2], 0u);
}

}  // namespace
