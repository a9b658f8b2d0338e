#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "core/icache.h"
#include "exec/abi/psx_abi.h"

namespace {

class ICacheTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        unsetenv("PSX_ICACHE");
        psx_icache_reset();
        psx_icache_shadow_abort();
        g_ls_replay_active = 0;
        std::memset(&cpu, 0, sizeof cpu);
    }
    void TearDown() override {
        unsetenv("PSX_ICACHE");
        psx_icache_reset();
        psx_icache_shadow_abort();
        g_ls_replay_active = 0;
        g_psx_cpu_step_boundary_callback = nullptr;
        g_input_instruction_histogram_active = 0;
        g_input_instruction_histogram_callback = nullptr;
        BusTest::TearDown();
    }
    uint64_t fetch_cost(uint32_t pc) {
        const uint64_t before = psx_get_cycle_count();
        psx_icache_fetch_miss(&cpu, pc);
        return psx_get_cycle_count() - before;
    }
    static void put_ram(uint32_t off, uint32_t v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }
    CPUState cpu;
};

// Each case runs its fetches in order from a freshly reset cache.
TEST_F(ICacheTest, MissAndHitCosts) {
    struct Fetch {
        uint32_t pc;
        uint64_t cost;
    };
    struct Case {
        const char* name;
        std::vector<Fetch> fetches;
    } cases[] = {
        {"line fill then hit", {{0x80010000, 7}, {0x80010004, 0}, {0x8001000C, 0}, {0x80010000, 0}}},
        {"fill from the last word only", {{0x8001000C, 4}, {0x8001000C, 0}, {0x80010000, 7}}},
        {"fill from the middle", {{0x80010008, 5}, {0x8001000C, 0}, {0x80010004, 6}, {0x80010000, 7}}},
        {"uncached ROM never fills", {{0xBFC00000, 4}, {0xBFC00000, 4}}},
        {"uncached RAM mirror", {{0xA0010000, 4}, {0xA0010000, 4}}},
        {"KUSEG is cached", {{0x00010000, 7}, {0x00010004, 0}}},
        {"same index, other tag, evicts", {{0x80010000, 7}, {0x80011000, 7}, {0x80010000, 7}}},
    };
    for (const Case& c : cases) {
        psx_icache_reset();
        for (size_t i = 0; i < c.fetches.size(); ++i)
            EXPECT_EQ(fetch_cost(c.fetches[i].pc), c.fetches[i].cost) << c.name << " fetch " << i;
    }
}

TEST_F(ICacheTest, FillCopiesRamWordsFromTheFetchedWordOn) {
    for (uint32_t k = 0; k < 4; ++k) put_ram(0x10000 + 4 * k, 0x1000 + k);
    fetch_cost(0x80010004);
    const uint32_t base = (0x80010000u >> 2) & 0x3FF;
    EXPECT_EQ(g_psx_icache_tv[base], 0x80010002u);  // word 0 not loaded
    EXPECT_EQ(g_psx_icache_held[base], 0);
    for (uint32_t k = 1; k < 4; ++k) {
        EXPECT_EQ(g_psx_icache_tv[base + k], 0x80010000u | (k << 2));
        EXPECT_EQ(g_psx_icache_held[base + k], 1);
        EXPECT_EQ(g_psx_icache_data[base + k], 0x1000 + k);
    }
    // The copy is stale once RAM changes: the cache keeps the old word.
    put_ram(0x10008, 0xDEAD);
    EXPECT_EQ(fetch_cost(0x80010008), 0u);
    EXPECT_EQ(g_psx_icache_data[base + 2], 0x1002u);
    // A ROM fill is timed but holds no RAM copy.
    fetch_cost(0x9FC00000);
    EXPECT_EQ(g_psx_icache_held[(0x9FC00000u >> 2) & 0x3FF], 0);
}

TEST_F(ICacheTest, MissClearsTheLoadAbsorbEntry) {
    cpu.read_absorb_which = 5;
    cpu.read_absorb[5] = 3;
    fetch_cost(0x80010000);
    EXPECT_EQ(cpu.read_absorb[5], 0);
    EXPECT_EQ(cpu.read_absorb_which, 0);
    cpu.read_absorb[0] = 2;
    fetch_cost(0x80010004);  // a hit leaves it alone
    EXPECT_EQ(cpu.read_absorb[0], 2);
}

TEST_F(ICacheTest, SwitchedOffCostsNothing) {
    setenv("PSX_ICACHE", "0", 1);
    psx_icache_reset();
    EXPECT_EQ(g_psx_icache_active, 0);
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
    EXPECT_EQ(fetch_cost(0xBFC00000), 0u);
    EXPECT_EQ(g_psx_icache_tv[(0x80010000u >> 2) & 0x3FF], 1u);
    setenv("PSX_ICACHE", "1", 1);
    psx_icache_reset();
    EXPECT_EQ(g_psx_icache_active, 1);
}

TEST_F(ICacheTest, LockstepReplayOnlyCountsDuringShadowReplay) {
    g_ls_replay_active = 1;
    psx_cyc_batch_reroute();
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
    EXPECT_EQ(g_psx_icache_tv[(0x80010000u >> 2) & 0x3FF], 1u);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    psx_icache_fetch_miss(&cpu, 0x80010000);
    EXPECT_EQ(g_psx_icache_tv[(0x80010000u >> 2) & 0x3FF], 0x80010000u);
    psx_icache_shadow_replay_end();
    EXPECT_EQ(g_psx_icache_tv[(0x80010000u >> 2) & 0x3FF], 1u);
}

TEST_F(ICacheTest, IsolatedStoresThroughTheBus) {
    uint32_t sr = 0x10000;
    struct Case {
        const char* name;
        uint32_t cc;
        uint32_t value;
        uint64_t refetch_cost;  // of 0x80010000 after the store
    } cases[] = {
        {"invalidate", 0x804, 0, 7},
        {"bits 0-2 clear: nothing", 0x800, 0, 0},
        {"bit 11 clear: nothing", 0x004, 0, 0},
        {"tag test marks word 0 valid", 0x804, 1, 0},
        {"no tag test invalidates the whole line", 0x801, 0xF, 7},
    };
    for (const Case& c : cases) {
        psx_icache_reset();
        fetch_cost(0x80010000);
        memory_set_cache_ctrl(c.cc);
        memory_set_sr_ptr(&sr);
        psx_write_word(0x80010000, c.value);
        memory_set_sr_ptr(nullptr);
        memory_set_cache_ctrl(0);
        EXPECT_EQ(fetch_cost(0x80010000), c.refetch_cost) << c.name;
    }
    // Tag test writes the tag of the stored address with valid bits from the value.
    psx_icache_isc_store(0x804, 0x80020000, 0x5);
    const uint32_t base = (0x80020000u >> 2) & 0x3FC;
    EXPECT_EQ(g_psx_icache_tv[base + 0], 0x80020000u);
    EXPECT_EQ(g_psx_icache_tv[base + 1], 0x80020006u);
    EXPECT_EQ(g_psx_icache_tv[base + 2], 0x80020008u);
    EXPECT_EQ(g_psx_icache_tv[base + 3], 0x8002000Eu);
    psx_icache_isolated_store(0x80020000, 0x804);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(g_psx_icache_tv[base + k], 2u);
}

TEST_F(ICacheTest, SectionForms) {
    for (uint32_t k = 0; k < 4; ++k) put_ram(0x10000 + 4 * k, 0xA0 + k);
    fetch_cost(0x80010000);
    fetch_cost(0x9FC00100);  // cached ROM: a tag without a RAM copy
    std::vector<uint8_t> full(psx_icache_snapshot_bytes());
    ASSERT_EQ(full.size(), 9216u);
    psx_icache_snapshot_write(full.data());
    const uint32_t i0 = (0x80010000u >> 2) & 0x3FF;
    EXPECT_EQ(full[4 * i0 + 3], 0x80);  // tags little-endian
    EXPECT_EQ(full[4096 + 4 * i0], 0xA0);
    EXPECT_EQ(full[8192 + i0], 1);

    struct Case {
        const char* name;
        size_t size;
        int poke_at;  // -1 none
        uint8_t poke;
        int ok;
    } cases[] = {
        {"full section", 9216, -1, 0, 1},
        {"tags only", 4096, -1, 0, 1},
        {"held byte of 2", 9216, 8192 + 1000, 2, 0},
        {"held byte of 255", 9216, 8192, 255, 0},
        {"one byte short", 9215, -1, 0, 0},
        {"empty", 0, -1, 0, 0},
        {"tags plus data only", 8192, -1, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b(full.begin(), full.begin() + std::min(c.size, full.size()));
        if (c.poke_at >= 0) b[size_t(c.poke_at)] = c.poke;
        EXPECT_EQ(psx_icache_snapshot_validate(b.data(), c.size), c.ok) << c.name;
        psx_icache_reset();
        EXPECT_EQ(psx_icache_snapshot_read(b.data(), c.size), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(g_psx_icache_tv[i0], 1u) << c.name << ": a refused section changes nothing";
        }
    }
    EXPECT_EQ(psx_icache_snapshot_validate(nullptr, 9216), 0);

    // Full round trip restores data and held byte for byte.
    psx_icache_reset();
    put_ram(0x10000, 0xBEEF);  // RAM differs from the saved copy
    ASSERT_EQ(psx_icache_snapshot_read(full.data(), full.size()), 1);
    std::vector<uint8_t> again(9216);
    psx_icache_snapshot_write(again.data());
    EXPECT_EQ(again, full);
    EXPECT_EQ(g_psx_icache_data[i0], 0xA0u);

    // The tags-only form re-derives the copies from RAM as it is now.
    psx_icache_reset();
    ASSERT_EQ(psx_icache_snapshot_read(full.data(), 4096), 1);
    EXPECT_EQ(g_psx_icache_data[i0], 0xBEEFu);
    EXPECT_EQ(g_psx_icache_held[i0], 1);
    EXPECT_EQ(g_psx_icache_tv[(0x9FC00100u >> 2) & 0x3FF], 0x9FC00100u);
    EXPECT_EQ(g_psx_icache_held[(0x9FC00100u >> 2) & 0x3FF], 0);
}

TEST_F(ICacheTest, RederiveRules) {
    put_ram(0x100, 0x77);
    struct Case {
        uint32_t tag;
        uint8_t held;
    } cases[] = {
        {0x80000100, 1}, {0x00000100, 1}, {0x80000102, 0}, {0x80000101, 0},
        {0xA0000100, 0}, {0x9FC00100, 0}, {0x80800100, 0},
    };
    for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) g_psx_icache_tv[i] = cases[i].tag;
    psx_icache_rederive_data();
    for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(g_psx_icache_held[i], cases[i].held) << std::hex << cases[i].tag;
        if (cases[i].held) {
            EXPECT_EQ(g_psx_icache_data[i], 0x77u);
        }
    }
    psx_icache_attach_ram(nullptr, 0);
    psx_icache_rederive_data();
    EXPECT_EQ(g_psx_icache_held[0], 0);
    psx_icache_attach_ram(memory_get_ram_ptr(), g_psx_ram_size);
}

TEST_F(ICacheTest, ShadowStateMachine) {
    fetch_cost(0x80010000);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);  // nothing recorded
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    fetch_cost(0x80020000);  // the recorded run moves on
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    // The replay sees the cache as the recorded run started.
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
    EXPECT_EQ(fetch_cost(0x80020000), 7u);
    psx_icache_shadow_replay_end();
    EXPECT_EQ(psx_icache_shadow_state(), 0);
    EXPECT_EQ(fetch_cost(0x80020000), 0u);  // the real state is back
    // Abort from replay restores; abort elsewhere only resets the state.
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    psx_icache_reset();
    psx_icache_shadow_abort();
    EXPECT_EQ(fetch_cost(0x80020000), 0u);
    psx_icache_shadow_replay_end();  // wrong state: nothing
    EXPECT_EQ(psx_icache_shadow_state(), 0);
}

std::vector<uint32_t> g_fetched_pcs;
uint64_t g_seen_cycle;
void boundary(CPUState*, uint32_t pc, uint64_t cycle) {
    g_fetched_pcs.push_back(pc);
    g_seen_cycle = cycle;
}
void histogram(uint32_t pc) { g_fetched_pcs.push_back(pc | 1); }

TEST_F(ICacheTest, FetchHookObservers) {
    g_fetched_pcs.clear();
    g_psx_cpu_step_boundary_callback = boundary;
    g_input_instruction_histogram_callback = histogram;
    EXPECT_EQ(psx_cpu_step_boundary_enabled(0), 1);
    g_psx_cyc_batch = 3;  // pending charges are flushed before the callback
    g_psx_cyc_batch_limit = 64;
    const uint64_t now = psx_get_cycle_count();
    psx_icache_fetch_fn(&cpu, 0x80010000);
    EXPECT_EQ(g_seen_cycle, now);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    g_input_instruction_histogram_active = 1;
    psx_icache_fetch(&cpu, 0x80010004);
    EXPECT_EQ(g_fetched_pcs, (std::vector<uint32_t>{0x80010000, 0x80010004, 0x80010005}));
    input_instruction_histogram_sample(0x100);  // regardless of the active flag
    g_input_instruction_histogram_active = 0;
    input_instruction_histogram_sample(0x200);
    EXPECT_EQ(g_fetched_pcs.size(), 5u);
    // Lockstep replay silences the boundary unless forced.
    g_ls_replay_active = 1;
    psx_cyc_batch_reroute();
    EXPECT_EQ(psx_cpu_step_boundary_enabled(0), 0);
    EXPECT_EQ(psx_cpu_step_boundary_enabled(1), 1);
    psx_cpu_step_boundary_fn(&cpu, 0x80010008);
    EXPECT_EQ(g_fetched_pcs.size(), 5u);
}

}  // namespace
