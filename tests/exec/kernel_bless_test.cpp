#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "core/kernel_bless.h"
#include "support/synthetic_bios.h"

namespace {

constexpr uint32_t kLo = 0x500, kHi = 0x600, kRomOff = 0x1000;
const PsxKernelBody kBodies[] = {{0x500, 0x500, 0x540}, {0x540, 0x540, 0x580}};
const PsxKernelPatchRange kPatches[] = {{0x510, 0x514}};

class KernelBlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(5), "kx-kbless-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        unsetenv("PSX_KERNEL_BLESS");
        std::memset(&psx_bios_image, 0, sizeof psx_bios_image);
        psx_bios_image.kbless_ram_lo = kLo;
        psx_bios_image.kbless_ram_hi = kHi;
        psx_bios_image.kbless_rom_off = kRomOff;
        psx_bios_kernel_bodies = kBodies;
        psx_bios_kernel_body_count = 2;
        psx_bios_kernel_patch_ranges = kPatches;
        psx_bios_kernel_patch_range_count = 1;
        // The kernel copy as the BIOS leaves it: the ROM bytes, with a patch.
        std::memcpy(g_psx_ram + kLo, memory_get_bios_ptr() + kRomOff, kHi - kLo);
        g_psx_ram[0x512] ^= 0xFF;
        psx_kernel_bless_reset_for_boot();
    }
    void TearDown() override {
        unsetenv("PSX_KERNEL_BLESS");
        std::memset(&psx_bios_image, 0, sizeof psx_bios_image);
        psx_bios_kernel_bodies = nullptr;
        psx_bios_kernel_body_count = 0;
        psx_bios_kernel_patch_ranges = nullptr;
        psx_bios_kernel_patch_range_count = 0;
        psx_kernel_bless_reset_for_boot();
    }
};

TEST_F(KernelBlessTest, PatchRangeDifferencesBlessAndStoresForgetVerdicts) {
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);  // differs only inside the patch range
    EXPECT_EQ(psx_kernel_bless_state(), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x520), 0);  // inside the window, not a key
    const uint8_t orig = g_psx_ram[0x545];
    g_psx_ram[0x545] = orig ^ 1;  // host edit without notification
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    g_psx_ram[0x545] = orig;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);  // the diverged verdict stays
    psx_write_byte(0x800005F0u, 0);  // a store in the window outside every body
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    psx_write_byte(0x80000545u, orig);  // a guest store into the body resets its verdict
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    uint64_t stats[8];
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[0], 2u);
    EXPECT_EQ(stats[1], 2u);
    EXPECT_EQ(stats[6], 1u);
}

TEST_F(KernelBlessTest, OffReasons) {
    setenv("PSX_KERNEL_BLESS", "0", 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(psx_kernel_bless_state(), 0);
    EXPECT_STREQ(psx_kernel_bless_off_reason(), "PSX_KERNEL_BLESS=0");

    unsetenv("PSX_KERNEL_BLESS");
    psx_kernel_bless_reset_for_boot();
    psx_bios_image.kbless_ram_hi = kLo;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_STREQ(psx_kernel_bless_off_reason(), "image has no bless window");
}

TEST(KernelPatchTable, OverlapsAndEnds) {
    EXPECT_EQ(psx_kernel_patch_overlaps(kPatches, 1, 0x50C, 4), 0);
    EXPECT_EQ(psx_kernel_patch_overlaps(kPatches, 1, 0x50C, 5), 1);
    EXPECT_EQ(psx_kernel_patch_overlaps(kPatches, 1, 0x510, 0), 0);
    EXPECT_EQ(psx_kernel_patch_overlaps(kPatches, 1, 0xFFFFFFF0u, 0x100), 0);
    EXPECT_EQ(psx_kernel_patch_ends_at(kPatches, 1, 0x514), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(kPatches, 1, 0x510), 0);
}

}  // namespace
