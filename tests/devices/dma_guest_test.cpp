// A guest program builds an ordering table with channel 6, draws it with
// channel 2 and counts interrupt 3; the words that reach GP0 match a golden
// list.
#include <cstring>
#include <string>

#include "config/ps1_exe.h"
#include "dma_test_util.h"
#include "exec/interpreter.h"
#include "gpu/gpu.h"

using namespace dma_test;

namespace {

constexpr uint32_t kBreakExit = 0x03FF000Du;  // break 0x3ff at _guest_exit

CPUState guest_cpu() {
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    return cpu;
}

TEST_F(DmaTest, GuestDrawsAnOrderingTable) {
    std::string error;
    auto exe = Kestrix::PS1ExeParser::parse_file(KX_GUEST_DIR "/dma_ot.exe", error);
    ASSERT_TRUE(exe) << error;
    gpu_init();
    dma_init();  // channels disabled: the program enables what it uses
    fake().pass_to_gpu = true;
    const uint32_t load = exe->header.load_address() & 0x1FFFFFu;
    ASSERT_LE(uint64_t(load) + exe->text.size(), 0x200000u);
    std::memcpy(memory_get_ram_ptr() + load, exe->text.data(), exe->text.size());

    CPUState cpu = guest_cpu();
    cpu.gpr[28] = exe->header.word(0x14);
    cpu.gpr[29] = 0x801FFF00u;
    const uint64_t gp0_before = gpu_get_gp0_count();
    uint32_t pc = exe->header.entry_pc();
    int steps = 0;
    for (; steps < 2000000 && fetch_word(pc) != kBreakExit && !interp_unsupported().set; ++steps) {
        uint32_t next = 0;
        pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
    }
    ASSERT_FALSE(interp_unsupported().set) << interp_unsupported().reason;
    ASSERT_EQ(fetch_word(pc), kBreakExit) << "the program did not finish";
    EXPECT_EQ(cpu.gpr[2], 0u) << "interrupt 3 seen once per transfer";

    const std::vector<uint32_t> golden = {
        0xE1000205u, 0xE3000000u,                                      // env packet
        0xE407F13Fu, 0xE5000000u,                                      // drawing area packet
        0x02102030u, 0x00100010u, 0x00080008u,                         // fill
        0x20405060u, 0x00200020u, 0x00200040u, 0x00400030u,            // flat triangle
    };
    std::vector<uint32_t> got;
    for (const Gp0Word& g : fake().gp0) got.push_back(g.word);
    EXPECT_EQ(got, golden);
    EXPECT_EQ(gpu_get_gp0_count() - gp0_before, golden.size()) << "every word reached the GP0 port";
    EXPECT_EQ(r(reg(2, kMadr)), 0x00FFFFFFu);
    EXPECT_EQ(dma_channels_busy_mask(), 0u);
}

}  // namespace
