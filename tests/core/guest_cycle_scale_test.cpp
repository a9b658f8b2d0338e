#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "core/guest_cycle_scale.h"
#include "core/scheduler.h"
#include "exec/abi/machine_entry.h"
#include "core/exec_services.h"

namespace {

std::map<uint32_t, uint32_t> g_ram;  // physical address -> value
std::vector<uint32_t> g_reads;
uint32_t fake_reader(uint32_t address, uint32_t size) {
    g_reads.push_back(address);
    auto it = g_ram.find(address);
    const uint32_t v = it == g_ram.end() ? 0 : it->second;
    return size == 4 ? v : v & ((1u << (8 * size)) - 1);
}

class GuestCycleScaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        psx_guest_cycle_scale_reset();
        g_psx_gcs_batch = 0;
        g_ram.clear();
        g_reads.clear();
    }
    void TearDown() override {
        psx_guest_cycle_scale_reset();
        g_psx_gcs_batch = 0;
        psx_cycles_reset_for_boot();
    }
};

TEST_F(GuestCycleScaleTest, ConfiguredScaleIsClampedAndItsReciprocalRounded) {
    struct Case {
        uint32_t set, configured, recip;
    } cases[] = {
        {0, 1, 0x10000}, {1, 1, 0x10000}, {2, 2, 0x8000}, {3, 3, 21845},
        {7, 7, 9362},    {64, 64, 1024},  {65, 64, 1024}, {100, 64, 1024},
    };
    for (const Case& c : cases) {
        psx_guest_cycle_scale_set(c.set);
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.configured) << c.set;
        EXPECT_EQ(psx_guest_cycle_scale(), c.configured) << c.set;
        EXPECT_EQ(psx_mod_guest_cycle_scale(), c.configured) << c.set;
        EXPECT_EQ(g_psx_gcs_recip_q16, c.recip) << c.set;
    }
}

TEST_F(GuestCycleScaleTest, ScaledChargesCarryTheFraction) {
    psx_guest_cycle_scale_set(3);
    const uint64_t start = psx_get_cycle_count();
    const uint32_t fracs[] = {21845, 43690, 65535};
    for (uint32_t f : fracs) {
        psx_cpu_charge(1);
        EXPECT_EQ(psx_get_cycle_count(), start);
        EXPECT_EQ(g_psx_gcs_frac, f);
    }
    psx_cpu_charge(1);
    EXPECT_EQ(psx_get_cycle_count(), start + 1);
    // A change of the effective scale drops the fraction.
    psx_guest_cycle_scale_set(4);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    // The same scale again keeps it.
    psx_cpu_charge(1);
    psx_guest_cycle_scale_set(4);
    EXPECT_EQ(g_psx_gcs_frac, 0x4000u);
}

TEST_F(GuestCycleScaleTest, InstructionStepWithAndWithoutScaleBatching) {
    for (int batch : {0, 1}) {
        psx_cycles_reset_for_boot();
        psx_guest_cycle_scale_reset();
        g_psx_gcs_batch = batch;
        psx_guest_cycle_scale_set(2);
        CPUState cpu{};
        for (int i = 0; i < 10; ++i) psx_cyc_step(&cpu);
        psx_cyc_batch_flush();
        EXPECT_EQ(psx_get_cycle_count(), 5u) << "batch " << batch;
    }
}

TEST_F(GuestCycleScaleTest, RamGateRefusals) {
    struct Case {
        const char* name;
        uint32_t address, size;
        int ok;
    } cases[] = {
        {"word in RAM", 0x80010000, 4, 1},
        {"misaligned word", 0x80010002, 4, 0},
        {"misaligned half", 0x80010001, 2, 0},
        {"odd byte", 0x80010001, 1, 1},
        {"scratchpad", 0x1F800000, 4, 0},
        {"beyond 8 MiB", 0x80800000, 4, 0},
        {"size 3", 0x80010000, 3, 0},
        {"size 0", 0x80010000, 0, 0},
        {"KSEG1 mirror", 0xA0010000, 2, 1},
    };
    for (const Case& c : cases) {
        psx_guest_cycle_scale_ram_gate_clear();
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(c.address, c.size, 0xFFFFFFFF, 0), c.ok) << c.name;
    }
    psx_guest_cycle_scale_ram_gate_clear();
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1000 + 4 * i, 4, ~0u, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x2000, 4, ~0u, 0), 0) << "a ninth gate";
}

TEST_F(GuestCycleScaleTest, RamGatesHoldTheScaleAtOneUntilAVBlankFindsThemAllMatching) {
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_ram_reader(fake_reader);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80010000, 2, 0x1FFFF, 0x12345), 1);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0xA0020000, 1, 0xF0, 0x30), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u) << "effective 1 at once";
    struct Step {
        uint32_t w1, w2;
        uint32_t scale;
        size_t reads;
    } steps[] = {
        {0x2345, 0x3F, 4, 2},  // mask and expected are truncated to the halfword
        {0x2345, 0x4F, 1, 2},
        {0x9999, 0x3F, 1, 1},  // stops at the first mismatch
        {0xFFFF2345, 0x31, 4, 2},
    };
    for (const Step& s : steps) {
        g_ram[0x10000] = s.w1;
        g_ram[0x20000] = s.w2;
        g_reads.clear();
        psx_guest_cycle_scale_vblank();
        EXPECT_EQ(psx_guest_cycle_scale(), s.scale) << std::hex << s.w1 << " " << s.w2;
        EXPECT_EQ(g_reads.size(), s.reads);
    }
    psx_guest_cycle_scale_ram_gate_clear();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    // Without a reader the VBlank evaluation does nothing.
    psx_guest_cycle_scale_set_ram_reader(nullptr);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x10000, 4, ~0u, 0), 1);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
}

TEST_F(GuestCycleScaleTest, ModGate) {
    psx_guest_cycle_scale_set(8);
    psx_guest_cycle_scale_set_gated(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(psx_mod_set_guest_cycle_scale_gate(1), 0);
    EXPECT_EQ(psx_guest_cycle_scale(), 8u);
    EXPECT_EQ(psx_mod_set_guest_cycle_scale_gate(0), 0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_set_gated(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 8u);
}

TEST_F(GuestCycleScaleTest, SectionBytesAndRestore) {
    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_gate_open(1);
    psx_guest_cycle_scale_set_ram_reader(fake_reader);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x100, 4, ~0u, 7), 1);
    g_ram[0x100] = 7;
    psx_guest_cycle_scale_vblank();
    psx_cpu_charge(1);
    ASSERT_EQ(psx_guest_cycle_scale(), 3u);
    uint8_t b[PSX_GCS_SECTION_BYTES];
    psx_guest_cycle_scale_section_write(b);
    const uint8_t golden[12] = {0x55, 0x55, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b, golden, 12), 0);

    // Restore into a machine whose gate is closed and whose gates do not match.
    psx_guest_cycle_scale_gate_open(0);
    g_ram[0x100] = 8;
    psx_guest_cycle_scale_vblank();
    ASSERT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(psx_guest_cycle_scale_section_read(b, 11), 0);
    EXPECT_EQ(psx_guest_cycle_scale_section_read(nullptr, 12), 0);
    ASSERT_EQ(psx_guest_cycle_scale_section_read(b, 12), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0x5555u);
    uint8_t again[12];
    psx_guest_cycle_scale_section_write(again);
    EXPECT_EQ(std::memcmp(again, golden, 12), 0);

    // A restore that leaves the scale at 1 drops the fraction; fraction bits
    // above 16 are never taken.
    const PsxGuestCycleScaleState closed = {0x1234, 0, 1};
    psx_guest_cycle_scale_restore(&closed);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    const PsxGuestCycleScaleState wide = {0xFFFF0001u, 5, 9};
    psx_guest_cycle_scale_restore(&wide);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 1u);
    PsxGuestCycleScaleState out;
    psx_guest_cycle_scale_snapshot(&out);
    EXPECT_EQ(out.gate_open, 1u);
    EXPECT_EQ(out.ram_gate_match, 1u);
}

}  // namespace
