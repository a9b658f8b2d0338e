// The CPU side of render passes: what guest stores do during a pass, which
// device reads are refused, the checkpoint round trip, the state hash and
// the description of skipped nesting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/exec_services.h"
#include "core/memory.h"
#include "core/render_pass.h"
#include "exec/abi/cpu_state.h"
#include "render/gl/passes/render_pass.h"
#include "render/gl/passes/render_pass_gl.h"

namespace {

struct MmioLog {
    std::vector<uint32_t> addrs;
};
MmioLog* s_log = nullptr;
void log_write(uint32_t addr, uint32_t, int) {
    if (s_log) s_log->addrs.push_back(addr);
}

struct StoreCase {
    const char* what;
    uint32_t addr, value;
    int width;
    int isolated;
    int expect;      // -1 performed, else drop class
    bool to_device;  // handed to the device-write function
};

TEST(RenderPassStore, EachAddressGoesWhereItsClassSays) {
    const StoreCase cases[] = {
        {"KSEG2", 0xFFFE0130u, 1, 4, 0, kDropOther, false},
        {"isolated cache", 0x80001000u, 1, 4, 1, -1, false},
        {"RAM", 0x80001000u, 0x11223344u, 4, 0, -1, false},
        {"RAM mirror", 0x00201000u, 0x55u, 1, 0, -1, false},
        {"expansion", 0x1F000000u, 1, 4, 0, kDropOther, false},
        {"scratchpad", 0x1F800010u, 0xBEEFu, 2, 0, -1, false},
        {"past the registers", 0x1F804000u, 1, 4, 0, kDropOther, false},
        {"GP1 display on", 0x1F801814u, 0x04000001u, 4, 0, -1, true},
        {"GP1 texture query", 0x1F801814u, 0x10000007u, 4, 0, -1, true},
        {"GP1 display mode", 0x1F801814u, 0x08000001u, 4, 0, kDropGpu, false},
        {"GP1 halfword", 0x1F801814u, 0x0400u, 2, 0, kDropGpu, false},
        {"GP0 word", 0x1F801810u, 0x02000000u, 4, 0, -1, true},
        {"GP0 halfword", 0x1F801810u, 0x1234u, 2, 0, kDropGpu, false},
        {"interrupt mask", 0x1F801074u, 1, 4, 0, -1, true},
        {"DMA control", 0x1F8010F0u, 1, 4, 0, -1, true},
        {"DMA channel 2", 0x1F8010A8u, 1, 4, 0, -1, true},
        {"DMA channel 6", 0x1F8010E0u, 1, 4, 0, -1, true},
        {"DMA channel 3", 0x1F8010B0u, 1, 4, 0, kDropDma, false},
        {"SPU", 0x1F801D80u, 1, 2, 0, kDropSpu, false},
        {"CD-ROM", 0x1F801801u, 1, 1, 0, kDropCd, false},
        {"timer", 0x1F801100u, 1, 2, 0, kDropTimer, false},
        {"serial port", 0x1F801040u, 1, 1, 0, kDropOther, false},
    };
    std::vector<uint8_t> ram(2 << 20, 0), scratch(1024, 0);
    for (const StoreCase& k : cases) {
        SCOPED_TRACE(k.what);
        MmioLog log;
        s_log = &log;
        const RenderPassStoreContext ctx{ram.data(), uint32_t(ram.size()), scratch.data(), 1024, k.isolated,
                                         log_write};
        EXPECT_EQ(render_pass_store_to(&ctx, k.addr, k.value, k.width), k.expect);
        EXPECT_EQ(log.addrs.size(), k.to_device ? 1u : 0u);
        if (k.to_device) {
            EXPECT_EQ(log.addrs[0], k.addr & 0x1FFFFFFFu);
        }
        s_log = nullptr;
    }
    uint32_t word;
    std::memcpy(&word, &ram[0x1000], 4);
    EXPECT_EQ(word, 0x11223355u) << "the mirror folded onto the same RAM byte";
    EXPECT_EQ(scratch[0x10], 0xEF);
    EXPECT_EQ(scratch[0x11], 0xBE);
    // The class of an address alone performs nothing.
    EXPECT_EQ(render_pass_mmio_class(0x1F801814u, 0x08000000u, 4), kDropGpu);
    EXPECT_EQ(render_pass_mmio_class(0xBF801070u, 0, 4), -1);
}

TEST(RenderPassReads, UncheckpointedDevicesAreRefusedOnlyDuringAPass) {
    const struct {
        uint32_t addr;
        int allowed;
    } cases[] = {{0x1F801040u, 0}, {0x1F801800u, 0}, {0x1F801820u, 0}, {0x1F801C00u, 0}, {0x1F801070u, 1},
                 {0x1F801810u, 1}, {0x1F801100u, 1}, {0x1F801060u, 1}};
    render_pass_reset_session();
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    for (const auto& k : cases) EXPECT_EQ(render_pass_mmio_read_allowed(k.addr, 4), 1) << std::hex << k.addr;
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    testing::internal::CaptureStdout();
    for (const auto& k : cases) EXPECT_EQ(render_pass_mmio_read_allowed(k.addr, 1), k.allowed) << std::hex << k.addr;
    // The bus answers a refused read with 0 when no callback is armed.
    render_pass_mmio_read_allowed(0x1F801800u, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    RenderPassStats st;
    render_pass_get_stats(&st);
    EXPECT_EQ(st.device_reads, 5u);
    EXPECT_EQ(st.last_device_read, 0x1F801800u);
    EXPECT_EQ(st.last_device_read_width, 1u);
    EXPECT_STREQ(st.last_failure.reason, "device_read");
    // Only the first four of a session are printed.
    size_t lines = 0;
    for (size_t at = out.find("kestrix: render pass device read=0x1F80"); at != std::string::npos;
         at = out.find("kestrix: render pass device read=", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u);
    render_pass_reset_session();
}

// A CPU and the machine's memory as a checkpoint sees them.
class RenderPassCheckpoint : public ::testing::Test {
protected:
    void SetUp() override {
        render_pass_reset_session();
        cpu_ = CPUState{};
        for (int i = 0; i < 32; ++i) cpu_.gpr[i] = 0x1000u * uint32_t(i);
        cpu_.ld_which = 32;
        std::memset(memory_get_ram_ptr(), 0x5A, memory_get_ram_bytes());
        std::memset(memory_get_scratchpad_ptr(), 0x21, 1024);
    }
    CPUState cpu_{};
};

TEST_F(RenderPassCheckpoint, RestoreBringsBackWhatThePassChanged) {
    ASSERT_EQ(checkpoint_save(&cpu_, 0), 1);
    const uint64_t before = state_hash(&cpu_);
    EXPECT_EQ(state_hash(&cpu_), before) << "an unchanged machine hashes the same";
    memory_get_ram_ptr()[0x1234] ^= 0xFF;
    cpu_.gpr[4] = 77;
    const uint32_t mask = i_mask;
    i_mask = mask ^ 0x3u;
    const int depth = g_call_unit_depth;
    ++g_call_unit_depth;
    EXPECT_EQ(nesting_balanced(), 0);
    checkpoint_restore(&cpu_);
    EXPECT_EQ(memory_get_ram_ptr()[0x1234], 0x5A);
    EXPECT_EQ(cpu_.gpr[4], 0x4000u);
    EXPECT_EQ(i_mask, mask);
    EXPECT_EQ(g_call_unit_depth, depth);
    EXPECT_EQ(nesting_balanced(), 1);
    EXPECT_EQ(state_hash(&cpu_), before);
}

TEST_F(RenderPassCheckpoint, OneScratchpadByteChangesTheHash) {
    ASSERT_EQ(checkpoint_save(&cpu_, 0), 1);
    const uint64_t before = state_hash(&cpu_);
    memory_get_scratchpad_ptr()[1023] ^= 1;
    EXPECT_NE(state_hash(&cpu_), before);
    checkpoint_restore(&cpu_);
    EXPECT_EQ(state_hash(&cpu_), before);
}

TEST_F(RenderPassCheckpoint, DescribeNamesEverySkippedLevel) {
    ASSERT_EQ(checkpoint_save(&cpu_, 0), 1);
    char detail[192];
    EXPECT_EQ(nesting_describe(g_psx_cyc_bb_defer, detail, sizeof detail), 0);
    EXPECT_STREQ(detail, "");
    ++g_call_unit_depth;
    ++g_host_store_depth;
    psx_store_watch_refresh();
    g_precise_mode ^= 1;
    EXPECT_EQ(nesting_describe(g_psx_cyc_bb_defer - 2, detail, sizeof detail), 4);
    EXPECT_STREQ(detail, "cycle deferral +2, call unit +1, host store depth +1, precise flag");
    checkpoint_restore(&cpu_);
    EXPECT_EQ(nesting_describe(g_psx_cyc_bb_defer, detail, sizeof detail), 0);
}

TEST(RenderPassFold, WordsThenTailBytes) {
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint64_t w;
    std::memcpy(&w, bytes, 8);
    uint64_t h = (kRenderPassHashSeed ^ w) * 0x100000001B3ull;
    h = (h ^ 9u) * 0x100000001B3ull;
    h = (h ^ 10u) * 0x100000001B3ull;
    EXPECT_EQ(render_pass_fold(kRenderPassHashSeed, bytes, sizeof bytes), h);
}

// The write journal's rules, without OpenGL.
TEST(RenderPassJournal, InsidePassOrJournalAllowedThenLastEntryCoversAll) {
    RenderPassJournal j{};
    const int pass[4] = {0, 0, 320, 240};
    int r[4];
    EXPECT_EQ(render_pass_vram_policy(&j, pass, 1024, 512, 1, 10, 10, 50, 50, r), kWriteAllow);
    EXPECT_EQ(render_pass_vram_policy(&j, pass, 1024, 512, 1, 2000, 0, 8, 8, r), kWriteAllow) << "clipped away";
    EXPECT_EQ(render_pass_vram_policy(&j, pass, 1024, 512, 1, 600, 0, 0, 8, r), kWriteAllow) << "empty";
    ASSERT_EQ(render_pass_vram_policy(&j, pass, 1024, 512, 1, 1000, 500, 64, 64, r), kWriteJournal);
    EXPECT_EQ(r[0], 1000);
    EXPECT_EQ(r[2], 24) << "clipped to VRAM";
    EXPECT_EQ(r[3], 12);
    EXPECT_EQ(render_pass_vram_policy(&j, pass, 1024, 512, 0, 400, 0, 8, 8, r), kWriteRefuse) << "journaling off";

    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 7);
    const std::vector<uint16_t> original = vram;
    for (int i = 0; i < kJournalEntries - 1; ++i) {
        ASSERT_EQ(render_pass_vram_policy(&j, pass, 1024, 512, 1, 400 + i, 300, 1, 1, r), kWriteJournal);
        ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, r[0], r[1], r[2], r[3]), i);
        vram[300 * 1024 + 400 + i] = 0xFFFF;
    }
    EXPECT_EQ(render_pass_vram_policy(&j, pass, 1024, 512, 1, 400, 300, 1, 1, r), kWriteAllow) << "already saved";
    ASSERT_EQ(render_pass_vram_policy(&j, pass, 1024, 512, 1, 900, 10, 4, 4, r), kWriteJournal);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[2], 1024);
    EXPECT_EQ(r[3], 512);
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, r[0], r[1], r[2], r[3]), kJournalEntries - 1);
    vram[10 * 1024 + 900] = 0;
    EXPECT_EQ(render_pass_vram_policy(&j, pass, 1024, 512, 1, 700, 400, 30, 30, r), kWriteAllow);
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 1, 1), -1) << "full";
    render_pass_journal_rollback(&j, vram.data(), 1024);
    EXPECT_EQ(j.count, 0);
    EXPECT_EQ(vram, original);
    render_pass_journal_free(&j);
}

}  // namespace
