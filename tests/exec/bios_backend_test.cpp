#include <gtest/gtest.h>

#include <cstring>

#include "exec/abi/psx_abi.h"
#include "exec/bios_backend.h"

namespace {

CPUState* g_last_cpu;
uint32_t g_last_pc, g_last_ret;
int g_calls;

void record_dispatch(CPUState* cpu, uint32_t pc) {
    g_last_cpu = cpu;
    g_last_pc = pc;
    ++g_calls;
}
void record_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    g_last_cpu = cpu;
    g_last_pc = pc;
    g_last_ret = ret;
    ++g_calls;
}
int even_entries(uint32_t pc) { return (pc & 4) == 0; }
int hle_hook(CPUState*, uint32_t) { return 0; }

struct Backend {
    PsxBiosImageInfo image{};
    PsxBiosBackend b{};
    Backend(const char* id, uint32_t bundled, uint32_t crc = 0) {
        image.image_id = id;
        image.bundled = bundled;
        image.crc32 = crc;
        b.image = &image;
        b.dispatch = record_dispatch;
        b.dispatch_call = record_dispatch_call;
    }
};

class BiosBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_bios_registry_reset_for_tests();
        saved_builtin_ = psx_bios_builtin_registry[0];
        saved_count_ = psx_bios_builtin_registry_count;
        g_calls = 0;
    }
    void TearDown() override {
        psx_bios_builtin_registry[0] = saved_builtin_;
        psx_bios_builtin_registry_count = saved_count_;
        psx_bios_registry_reset_for_tests();
    }
    const PsxBiosBackend* saved_builtin_ = nullptr;
    uint32_t saved_count_ = 0;
};

TEST_F(BiosBackendTest, RegistryKeepsOneEntryPerBackendAndRefusesANinth) {
    Backend a("SCPH-1001", 0);
    EXPECT_EQ(psx_bios_register(&a.b), 1);
    EXPECT_EQ(psx_bios_register(&a.b), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);

    Backend more[8] = {{"M1", 0}, {"M2", 0}, {"M3", 0}, {"M4", 0}, {"M5", 0}, {"M6", 0}, {"M7", 0}, {"M8", 0}};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(psx_bios_register(&more[i].b), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
    EXPECT_EQ(psx_bios_register(&more[7].b), 0);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
    EXPECT_EQ(psx_bios_find("M8"), nullptr);
    // Already registered still succeeds when full.
    EXPECT_EQ(psx_bios_register(&more[3].b), 1);
    // Registration never activates.
    EXPECT_EQ(psx_bios_active, nullptr);
}

TEST_F(BiosBackendTest, NullAndImagelessBackendsAreRefused) {
    PsxBiosBackend no_image{};
    no_image.dispatch = record_dispatch;
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 0u);
}

TEST_F(BiosBackendTest, FindComparesIdsByteForByte) {
    Backend anon(nullptr, 0), a("SCPH-1001", 0), b("SCPH-7502", 0);
    for (Backend* x : {&anon, &a, &b}) ASSERT_EQ(psx_bios_register(&x->b), 1);
    EXPECT_EQ(psx_bios_find("SCPH-1001"), &a.b);
    EXPECT_EQ(psx_bios_find("SCPH-7502"), &b.b);
    EXPECT_EQ(psx_bios_find("scph-1001"), nullptr);
    EXPECT_EQ(psx_bios_find("SCPH-100"), nullptr);
    EXPECT_EQ(psx_bios_find(""), nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
}

TEST_F(BiosBackendTest, BuiltInAndSelectableBackends) {
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    Backend built_in("OpenBIOS", 1), user("SCPH-1001", 0);
    ASSERT_EQ(psx_bios_register(&built_in.b), 1);
    EXPECT_EQ(psx_bios_bundled(), &built_in.b);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    ASSERT_EQ(psx_bios_register(&user.b), 1);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
}

TEST_F(BiosBackendTest, SeedingTakesOnlyCountedNonNullBuiltInEntries) {
    Backend built_in("OpenBIOS", 1);
    struct Case {
        const PsxBiosBackend* entry;
        uint32_t count;
        uint32_t registered;
    } cases[] = {{&built_in.b, 0, 0}, {&built_in.b, 1, 1}, {nullptr, 1, 0}};
    for (const Case& c : cases) {
        psx_bios_registry_reset_for_tests();
        psx_bios_builtin_registry[0] = c.entry;
        psx_bios_builtin_registry_count = c.count;
        EXPECT_EQ(psx_bios_registry_seeded_count(), c.registered) << c.count;
        // Seeding happens once.
        EXPECT_EQ(psx_bios_registry_seeded_count(), c.registered);
    }
    EXPECT_EQ(psx_bios_bundled(), nullptr);

    // A built-in entry is taken as listed, even without an image record; the
    // queries step over it.
    PsxBiosBackend imageless{};
    psx_bios_registry_reset_for_tests();
    psx_bios_builtin_registry[0] = &imageless;
    psx_bios_builtin_registry_count = 1;
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
    EXPECT_EQ(psx_bios_find("OpenBIOS"), nullptr);
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
}

TEST_F(BiosBackendTest, ActivationPublishesTheImageAndKernelTablesAndResetsHle) {
    static const PsxKernelBody bodies[] = {{0x500, 0x500, 0x540}};
    static const PsxKernelPatchRange ranges[] = {{0x510, 0x514}, {0x520, 0x524}};
    Backend a("SCPH-1001", 0, 0x37157331u);
    a.image.kbless_ram_lo = 0x500;
    a.image.kbless_ram_hi = 0xF000;
    a.image.kbless_rom_off = 0x10500;
    a.image.shell_entry_phys = 0x30000;
    a.image.deliver_event_ret = 0x4000;
    a.image.size = 524288;
    a.image.image_wordsum = 0xDEADBEEF;
    a.image.sha256 = "ff";
    a.b.kernel_bodies = bodies;
    a.b.kernel_body_count = 1;
    a.b.kernel_patch_ranges = ranges;
    a.b.kernel_patch_range_count = 2;

    g_psx_bios_hle_hook = hle_hook;
    ASSERT_EQ(psx_bios_activate(&a.b), 1);
    EXPECT_EQ(psx_bios_active, &a.b);
    EXPECT_EQ(std::memcmp(&psx_bios_image, &a.image, sizeof psx_bios_image), 0);
    EXPECT_EQ(psx_bios_image.image_id, a.image.image_id);  // points into the backend
    EXPECT_EQ(psx_bios_kernel_bodies, bodies);
    EXPECT_EQ(psx_bios_kernel_body_count, 1u);
    EXPECT_EQ(psx_bios_kernel_patch_ranges, ranges);
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 2u);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);

    // A later activation replaces the published record.
    Backend b("SCPH-7502", 0, 0x12345678u);
    ASSERT_EQ(psx_bios_activate(&b.b), 1);
    EXPECT_EQ(psx_bios_image.crc32, 0x12345678u);
    EXPECT_EQ(psx_bios_kernel_bodies, nullptr);
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 0u);
}

TEST_F(BiosBackendTest, FailedActivationKeepsThePreviousBackend) {
    Backend a("SCPH-1001", 0, 0x37157331u);
    ASSERT_EQ(psx_bios_activate(&a.b), 1);
    PsxBiosBackend no_image{};
    no_image.dispatch = record_dispatch;
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    EXPECT_EQ(psx_bios_active, &a.b);
    EXPECT_EQ(psx_bios_image.crc32, 0x37157331u);
}

TEST_F(BiosBackendTest, DispatchPassesArgumentsUnchanged) {
    Backend a("SCPH-1001", 0);
    ASSERT_EQ(psx_bios_activate(&a.b), 1);
    CPUState cpu{};
    psx_dispatch(&cpu, 0xBFC00000u);
    EXPECT_EQ(g_last_cpu, &cpu);
    EXPECT_EQ(g_last_pc, 0xBFC00000u);
    psx_dispatch_call(&cpu, 0x80010000u, 0x80020000u);
    EXPECT_EQ(g_last_pc, 0x80010000u);
    EXPECT_EQ(g_last_ret, 0x80020000u);
    EXPECT_EQ(g_calls, 2);
}

TEST_F(BiosBackendTest, EntryQueryOfTheActiveBackend) {
    EXPECT_EQ(psx_bios_is_entry(0x80010000u), 0);  // none active
    Backend a("SCPH-1001", 0);
    ASSERT_EQ(psx_bios_activate(&a.b), 1);
    EXPECT_EQ(psx_bios_is_entry(0x80010000u), 0);  // no query
    a.b.is_entry = even_entries;
    EXPECT_EQ(psx_bios_is_entry(0x80010000u), 1);
    EXPECT_EQ(psx_bios_is_entry(0x80010004u), 0);
}

using BiosBackendDeathTest = BiosBackendTest;

// Returning silently would look to the run loop like a normal stop.
TEST_F(BiosBackendDeathTest, DispatchWithoutABackendHalts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CPUState cpu{};
    EXPECT_EXIT(psx_dispatch(&cpu, 0xBFC00000u), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(psx_dispatch_call(&cpu, 0x80010000u, 0), ::testing::ExitedWithCode(1), "");
    Backend a("SCPH-1001", 0);
    a.b.dispatch = nullptr;
    a.b.dispatch_call = nullptr;
    ASSERT_EQ(psx_bios_activate(&a.b), 1);
    EXPECT_EXIT(psx_dispatch(&cpu, 0xBFC00000u), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(psx_dispatch_call(&cpu, 0x80010000u, 0), ::testing::ExitedWithCode(1), "");
}

}  // namespace
