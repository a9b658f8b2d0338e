// A guest program builds an ordering table with channel 6, draws it with
// channel 2 and counts interrupt 3; the words that reach GP0 match a golden
// list.
#include <cstring>
#include <string>

#include "support/guest_exec.h"
#include "config/ps1_exe.h"
#include "dma_test_util.h"
#include "exec/interpreter.h"
#include "gpu/gpu.h"

using namespace dma_test;

namespace {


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

    CPUState cpu = kx_guest_cpu();
    cpu.gpr[28] = exe->header.word(0x14);
    const uint64_t gp0_before = gpu_get_gp0_count();
    ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    const KxGuestRun run = kx_guest_run_to_exit(cpu, exe->header.entry_pc(), 2000000);
    ASSERT_EQ(run.unsupported, "");
    ASSERT_TRUE(run.finished) << "the program did not finish";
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
