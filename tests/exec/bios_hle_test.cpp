// BIOS high-level emulation: the B0 event calls on a kernel event table, the
// boot skip at the shell entry and the call ring.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/exec_services.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_backend.h"
#include "exec/bios_hle_plan.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace bios_hle_test {
namespace {

constexpr uint32_t kArray = 0x80008000u;
constexpr uint32_t kDeliverRet = 0x80001230u;
constexpr uint32_t kShell = 0x00030000u;

std::vector<std::pair<uint32_t, uint32_t>> g_writes;  // device writes, in order
std::vector<std::pair<uint32_t, uint32_t>> g_handler_calls;  // (target, ra)

void recording_write(uint32_t addr, uint32_t value) {
    if ((addr & 0x1FFFFFFFu) >= 0x1F800000u) g_writes.push_back({addr, value});
    else psx_write_word(addr, value);
}
void record_dispatch(CPUState*, uint32_t) {}
void record_handler(CPUState* cpu, uint32_t pc, uint32_t ret) {
    g_handler_calls.push_back({pc, cpu->gpr[31]});
    EXPECT_EQ(ret, kDeliverRet);
    EXPECT_EQ(g_exec_phase, 3);
}

class BiosHleTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(5), "kx-hle-bios");
        psx_bios_registry_reset_for_tests();
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        psx_hle_ring_reset();
        fntrace_restore_game_started(0);
        image_.image_id = "SCPH-1001";
        image_.deliver_event_ret = kDeliverRet;
        image_.shell_entry_phys = kShell;
        backend_.image = &image_;
        backend_.dispatch = record_dispatch;
        backend_.dispatch_call = record_handler;
        ASSERT_EQ(psx_bios_activate(&backend_), 1);
        psx_bios_hle_configure(1, 1);
        cpu_ = kx_guest_cpu();
        cpu_.write_word = recording_write;
        g_writes.clear();
        g_handler_calls.clear();
        table(4 * 28);
    }
    void TearDown() override {
        psx_bios_hle_configure(0, 0);
        fntrace_restore_game_started(0);
        psx_bios_registry_reset_for_tests();
    }

    void table(uint32_t bytes, uint32_t base = kArray) {
        psx_write_word(0x120, base);
        psx_write_word(0x124, bytes);
        for (uint32_t a = 0; a < bytes; a += 4) psx_write_word(kArray + a, 0);
    }
    uint32_t field(uint32_t block, uint32_t off) { return psx_read_word(kArray + block * 28 + off); }
    void block(uint32_t i, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t handler) {
        const uint32_t v[] = {cls, status, spec, mode, handler};
        for (uint32_t k = 0; k < 5; ++k) psx_write_word(kArray + i * 28 + 4 * k, v[k]);
    }

    // A B0 call as the module makes it: 1 when answered, with v0 and cycles.
    int b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint64_t* cost = nullptr) {
        cpu_.gpr[9] = fn;
        cpu_.gpr[4] = a0;
        cpu_.gpr[5] = a1;
        cpu_.gpr[6] = a2;
        cpu_.gpr[7] = a3;
        cpu_.gpr[31] = 0x80011110u;
        cpu_.gpr[2] = 0xDEADu;
        const uint64_t before = psx_get_cycle_count();
        const int r = g_psx_bios_hle_hook(&cpu_, 0xB0u);
        if (cost) *cost = psx_get_cycle_count() - before;
        return r;
    }

    PsxBiosImageInfo image_{};
    PsxBiosBackend backend_{};
    CPUState cpu_{};
};

TEST_F(BiosHleTest, EventCallsOnTheKernelTable) {
    block(1, 0xF0000001u, 0x2000, 0x20, 0x2000, 0);
    struct Step {
        const char* name;
        uint32_t fn, a0, a1, a2, a3;
        uint32_t v0;
        uint64_t cost;
        uint32_t block, status;  // the status of `block` afterwards
    };
    const Step steps[] = {
        {"OpenEvent takes the first free block", 0x08, 0xF0000002u, 0x0100, 0x1000, 0x80012000u, 0xF1000000u, 46, 0, 0x1000},
        {"OpenEvent skips a used block", 0x08, 0xF0000003u, 0x0200, 0x2000, 0, 0xF1000002u, 58, 2, 0x1000},
        {"EnableEvent", 0x0C, 0xF1000002u, 0, 0, 0, 1, 40, 2, 0x2000},
        {"TestEvent on an enabled block", 0x0B, 0xF1000002u, 0, 0, 0, 0, 40, 2, 0x2000},
        {"DeliverEvent marks a mark-mode block", 0x07, 0xF0000003u, 0x0200, 0, 0, 0, 12 * 4 + 36, 2, 0x4000},
        {"TestEvent on a delivered block", 0x0B, 0xF1000002u, 0, 0, 0, 1, 40, 2, 0x2000},
        {"DisableEvent", 0x0D, 2, 0, 0, 0, 1, 40, 2, 0x1000},
        {"EnableEvent on a free block leaves it free", 0x0C, 3, 0, 0, 0, 1, 40, 3, 0},
        {"CloseEvent", 0x09, 0xF1000002u, 0, 0, 0, 1, 36, 2, 0},
        {"OpenEvent fills the last block", 0x08, 7, 8, 0x2000, 0, 0xF1000002u, 58, 2, 0x1000},
        {"OpenEvent takes block 3", 0x08, 7, 8, 0x2000, 0, 0xF1000003u, 64, 3, 0x1000},
        {"OpenEvent on a full array", 0x08, 7, 8, 0x2000, 0, 0xFFFFFFFFu, 6 * 4 + 40, 3, 0x1000},
    };
    for (const Step& s : steps) {
        uint64_t cost = 0;
        ASSERT_EQ(b0(s.fn, s.a0, s.a1, s.a2, s.a3, &cost), 1) << s.name;
        EXPECT_EQ(cpu_.gpr[2], s.v0) << s.name;
        EXPECT_EQ(cost, s.cost) << s.name;
        EXPECT_EQ(field(s.block, 4), s.status) << s.name;
    }
    // What OpenEvent wrote.
    EXPECT_EQ(field(0, 0), 0xF0000002u);
    EXPECT_EQ(field(0, 8), 0x0100u);
    EXPECT_EQ(field(0, 12), 0x1000u);
    EXPECT_EQ(field(0, 16), 0x80012000u);
    EXPECT_TRUE(g_handler_calls.empty());
}

TEST_F(BiosHleTest, MalformedTablesAndOtherCallsAreLeftToTheBios) {
    struct Case {
        const char* name;
        uint32_t base, bytes, fn;
    };
    const Case cases[] = {
        {"size 27", kArray, 27, 0x08},
        {"size 114716", kArray, 114716, 0x08},
        {"no array", 0, 28 * 4, 0x08},
        {"another B0 function", kArray, 28 * 4, 0x3D},
    };
    uint32_t a0 = 0;
    for (const Case& c : cases) {
        ++a0;  // distinct calls, so that none folds into the previous one
        psx_write_word(0x120, c.base);
        psx_write_word(0x124, c.bytes);
        const uint64_t seq = psx_hle_ring_seq();
        uint64_t cost = 1;
        EXPECT_EQ(b0(c.fn, a0, 2, 3, 4, &cost), 0) << c.name;
        EXPECT_EQ(cost, 0u) << c.name;
        EXPECT_EQ(cpu_.gpr[2], 0xDEADu) << c.name;
        ASSERT_EQ(psx_hle_ring_seq(), seq + 1) << c.name;
        PsxHleCall e{};
        ASSERT_EQ(psx_hle_ring_entry(seq, &e), 1);
        EXPECT_EQ(e.route, 0u) << c.name;
        EXPECT_EQ(e.fn, c.fn) << c.name;
    }
    // The largest size the kernel can hold is answered.
    table(114715);
    EXPECT_EQ(b0(0x08, 1, 2, 3, 4), 1);
    EXPECT_EQ(cpu_.gpr[2], 0xF1000000u);
    // A0 and C0 calls are recorded and run by the BIOS; so is everything
    // while the kernel-call tier is off.
    cpu_.gpr[9] = 0x3C;
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu_, 0xA0u), 0);
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu_, 0xC0u), 0);
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(b0(0x08, 1, 2, 3, 4), 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (didezoiled BIOS)");
    psx_bios_hle_configure(1, 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(BiosHleTest, DeliverEventCallsHandlerBlocksInArrayOrder) {
    block(0, 0xF0000009u, 0x2000, 0x40, 0x1000, 0x80013000u);
    block(1, 0xF0000009u, 0x2000, 0x41, 0x1000, 0x80013100u);  // another spec
    block(2, 0xF0000009u, 0x1000, 0x40, 0x1000, 0x80013200u);  // disabled
    block(3, 0xF0000009u, 0x2000, 0x40, 0x1000, 0x80013300u);
    const int phase = g_exec_phase;
    ASSERT_EQ(b0(0x07, 0xF0000009u, 0x40), 1);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x80013000u, kDeliverRet}, {0x80013300u, kDeliverRet}};
    EXPECT_EQ(g_handler_calls, want);
    EXPECT_EQ(cpu_.gpr[31], 0x80011110u);  // ra restored
    EXPECT_EQ(g_exec_phase, phase);
    EXPECT_EQ(field(0, 4), 0x2000u);  // handler mode leaves the status
}

TEST_F(BiosHleTest, IdenticalCallsFoldIntoOneRingEntry) {
    const uint64_t seq = psx_hle_ring_seq();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(b0(0x0B, 2), 1);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    PsxHleCall e{};
    ASSERT_EQ(psx_hle_ring_entry(seq, &e), 1);
    EXPECT_EQ(e.repeat, 5u);
    EXPECT_EQ(e.route, 1u);
    EXPECT_EQ(e.vec, 0xB0u);
    EXPECT_EQ(e.fn, 0x0Bu);
    EXPECT_EQ(e.a0, 2u);
    EXPECT_EQ(e.ra, 0x80011110u);
    EXPECT_GT(e.cycle_last, e.cycle);
    // A different argument starts a new entry; the old one folds again while
    // it is among the newest eight.
    ASSERT_EQ(b0(0x0B, 3), 1);
    ASSERT_EQ(b0(0x0B, 2), 1);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 2);
    ASSERT_EQ(psx_hle_ring_entry(seq, &e), 1);
    EXPECT_EQ(e.repeat, 6u);
    // The current thread's block is recorded.
    psx_write_word(0x108, 0x80009000u);
    psx_write_word(0x80009000u, 0x80009100u);
    ASSERT_EQ(b0(0x0B, 2), 1);
    ASSERT_EQ(psx_hle_ring_entry(seq + 2, &e), 1);
    EXPECT_EQ(e.tcb, 0x80009100u);
    EXPECT_EQ(psx_hle_ring_entry(seq + 3, &e), 0);
    // A reset forgets everything: nothing folds into a forgotten entry.
    psx_hle_ring_reset();
    EXPECT_EQ(psx_hle_ring_seq(), 0u);
    EXPECT_EQ(psx_hle_ring_entry(0, &e), 0);
    ASSERT_EQ(b0(0x0B, 2), 1);
    EXPECT_EQ(psx_hle_ring_seq(), 1u);
    ASSERT_EQ(psx_hle_ring_entry(0, &e), 1);
    EXPECT_EQ(e.repeat, 1u);
}

TEST_F(BiosHleTest, BootSkipWritesTheShellsGpuStateOnce) {
    cpu_.gpr[31] = 0x80011110u;
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu_, kShell + 4), 0);  // not the shell entry
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu_, kShell), 1);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x1F801814u, 0x08000027u}, {0x1F801814u, 0x05000800u}, {0x1F801814u, 0x06C60260u},
        {0x1F801814u, 0x0703FC10u}, {0x1F801810u, 0xE100060Bu}, {0x1F801810u, 0xE3000800u},
        {0x1F801810u, 0xE4077E7Fu}, {0x1F801810u, 0xE5001000u}, {0x1F801814u, 0x03000000u},
    };
    EXPECT_EQ(g_writes, want);
    EXPECT_EQ(cpu_.gpr[2], 0u);
    PsxHleCall e{};
    ASSERT_EQ(psx_hle_ring_entry(psx_hle_ring_seq() - 1, &e), 1);
    EXPECT_EQ(e.vec, kShell);
    EXPECT_EQ(e.fn, 0u);
    EXPECT_EQ(e.route, 2u);
    // Once per configuration.
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu_, kShell), 0);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu_, kShell), 1);

    // An id with a character after a listed one: skipped without GPU writes.
    image_.image_id = "SCPH-1001A";
    ASSERT_EQ(psx_bios_activate(&backend_), 1);
    psx_bios_hle_configure(1, 1);
    g_writes.clear();
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu_, kShell), 1);
    EXPECT_TRUE(g_writes.empty());

    // After the game has started the real shell runs.
    psx_bios_hle_configure(1, 1);
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu_, kShell), 0);

    // Without the anchor the boot skip cannot be enabled.
    image_.shell_entry_phys = 0;
    ASSERT_EQ(psx_bios_activate(&backend_), 1);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
}

}  // namespace
}  // namespace bios_hle_test
