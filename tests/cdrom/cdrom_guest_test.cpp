// A guest program drives the drive through the bus and the interpreter.
#include <gtest/gtest.h>

#include <filesystem>

#include "cdrom_harness.h"
#include "config/ps1_exe.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"
#include "support/synthetic_bios.h"

namespace {

constexpr uint32_t kBreakExit = 0x03FF000Du;  // break 0x3ff at the program's end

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

    const uint32_t load = exe->header.load_address();
    for (size_t i = 0; i + 4 <= exe->text.size(); i += 4) {
        uint32_t w = uint32_t(exe->text[i]) | uint32_t(exe->text[i + 1]) << 8 |
                     uint32_t(exe->text[i + 2]) << 16 | uint32_t(exe->text[i + 3]) << 24;
        psx_write_word(load + static_cast<uint32_t>(i), w);
    }
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    cpu.gpr[29] = 0x801FFF00u;
    uint32_t pc = exe->header.entry_pc();
    for (long i = 0; i < 50000000 && fetch_word(pc) != kBreakExit && !interp_unsupported().set; ++i) {
        uint32_t next = 0;
        pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
    }
    ASSERT_FALSE(interp_unsupported().set) << interp_unsupported().reason;
    ASSERT_EQ(fetch_word(pc), kBreakExit) << "program did not finish";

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
