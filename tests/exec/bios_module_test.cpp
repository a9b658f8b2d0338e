#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_backend.h"
#include "core/exec_services.h"
#include "exec/exec_test_helpers.h"

namespace {

using kxtest::fixture;

std::vector<std::string> g_notes;
PsxBiosModuleCallbacks g_seen_module_table;
const PsxOverlayCallbacks* g_seen_overlay_table;

}  // namespace

// Called by the fixture modules through the program's exported symbols.
extern "C" void kx_fixture_note(const char* what) { g_notes.push_back(what); }
extern "C" void kx_fixture_seen_tables(const PsxOverlayCallbacks* overlay, const PsxBiosModuleCallbacks* module_table) {
    g_seen_overlay_table = overlay;
    std::memcpy(&g_seen_module_table, module_table, sizeof g_seen_module_table);
}

namespace {

class BiosModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_bios_registry_reset_for_tests();
        g_notes.clear();
        std::memset(&g_seen_module_table, 0, sizeof g_seen_module_table);
        g_seen_overlay_table = nullptr;
    }
    void TearDown() override { psx_bios_registry_reset_for_tests(); }

    // Fills the registry with distinct dummy backends.
    void fill_registry() {
        static PsxBiosImageInfo image{};
        static PsxBiosBackend dummies[PSX_BIOS_REGISTRY_CAPACITY];
        for (auto& d : dummies) {
            d.image = &image;
            psx_bios_register(&d);
        }
        ASSERT_EQ(psx_bios_registry_count, PSX_BIOS_REGISTRY_CAPACITY);
    }
};

// Expected text of a library that cannot be opened: whatever the dynamic
// loader reports for it.
std::string dlopen_error(const std::string& path) {
    dlerror();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) {
        dlclose(h);
        return "(opened)";
    }
    return dlerror();
}

TEST_F(BiosModuleTest, EachFailureIsReportedWithItsTextAndNothingIsRegistered) {
    const std::string dir = ::testing::TempDir();
    const std::string not_elf = dir + "kx-not-a-module-" + std::to_string(::getpid()) + ".so";
    {
        FILE* f = std::fopen(not_elf.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a shared library\n", f);
        std::fclose(f);
    }
    const std::string ok_copy = dir + "kx-module-ok-" + std::to_string(::getpid()) + ".so";
    std::filesystem::copy_file(fixture("module_ok"), ok_copy, std::filesystem::copy_options::overwrite_existing);
    struct Case {
        std::string path;
        std::string reason;
        bool init_called;
        bool full_registry = false;
    };
    const Case cases[] = {
        {"", "module file missing", false},
        {dir + "kx-no-such-module.so", "module file missing", false},
        {KX_MODULE_FIXTURE_DIR, "module file missing", false},  // a directory
        {not_elf, dlopen_error(not_elf), false},
        {fixture("module_unresolved"), dlopen_error(fixture("module_unresolved")), false},
        {fixture("module_three_exports"), "not a BIOS module (exports missing)", false},
        {fixture("module_abi2"), "ABI tag 00000002 != host 00000003", false},
        {fixture("module_hash"), "codegen hash 12345678 != host 68ad6057", false},
        {fixture("module_init_refuses"), "module init refused the callback tables", true},
        {fixture("module_null_descriptor"), "module descriptor incomplete", true},
        {fixture("module_no_image"), "module descriptor incomplete", true},
        {fixture("module_no_dispatch"), "module descriptor incomplete", true},
        {fixture("module_no_dispatch_call"), "module descriptor incomplete", true},
        // A copy of the good module: other tests keep the original loaded for
        // the life of the process, and this case must show the refused load
        // is closed again.
        {ok_copy, "backend registry full", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        psx_bios_registry_reset_for_tests();
        g_notes.clear();
        if (c.full_registry) fill_registry();
        const uint32_t before = psx_bios_registry_seeded_count();
        char text[256];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(psx_bios_module_load(c.path.c_str(), text, sizeof text), nullptr);
        EXPECT_EQ(text, c.reason);
        EXPECT_EQ(psx_bios_registry_seeded_count(), before);
        EXPECT_EQ(!g_notes.empty() && g_notes[0] == "init", c.init_called);
        // A refused init never asks for the descriptor.
        if (c.reason == "module init refused the callback tables") {
            EXPECT_EQ(g_notes, std::vector<std::string>{"init"});
        }
        // A failed module is closed again (the open failures never opened).
        if (std::filesystem::is_regular_file(c.path)) {
            void* still = dlopen(c.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
            EXPECT_EQ(still, nullptr);
            if (still) dlclose(still);
        }
    }
    std::remove(not_elf.c_str());
    std::remove(ok_copy.c_str());
}

TEST_F(BiosModuleTest, ReasonIsTruncatedToTheCapacity) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(psx_bios_module_load(fixture("module_abi2").c_str(), text, sizeof text), nullptr);
    EXPECT_STREQ(text, "ABI tag");
    char untouched = 'x';
    EXPECT_EQ(psx_bios_module_load("", &untouched, 0), nullptr);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(psx_bios_module_load("", nullptr, 16), nullptr);
}

TEST_F(BiosModuleTest, LoadedModuleIsRegisteredLoggedAndRunsThroughDispatch) {
    const std::string path = fixture("module_ok");
    char text[256] = "";
    ::testing::internal::CaptureStdout();
    const PsxBiosBackend* b = psx_bios_module_load(path.c_str(), text, sizeof text);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(b, nullptr) << text;
    const std::string line = "loaded " + path + " (KX-TEST-1, CRC CAFEF00D)";
    EXPECT_EQ(psx_bios_module_last_message(), line);
    EXPECT_EQ(out, "psx_bios_module: " + line + "\n");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"init", "backend"}));

    // Registered, not activated; loading again keeps one entry.
    EXPECT_EQ(psx_bios_find("KX-TEST-1"), b);
    EXPECT_EQ(psx_bios_active, nullptr);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_bios_module_load(path.c_str(), text, sizeof text), b);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);

    // The module, built against the public header, charges cycles through
    // the program's exported state.
    ASSERT_EQ(psx_bios_activate(b), 1);
    EXPECT_EQ(psx_bios_image.crc32, 0xCAFEF00Du);
    EXPECT_EQ(psx_bios_kernel_body_count, 2u);
    EXPECT_EQ(psx_bios_kernel_bodies[1].key, 0x900u);
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);
    EXPECT_EQ(psx_bios_kernel_patch_ranges[0].end, 0x690u);
    psx_cycles_reset_for_boot();
    CPUState cpu{};
    cpu.pc = 0x1234;
    const uint64_t t0 = psx_get_cycle_count();
    psx_dispatch(&cpu, 0xBFC00000u);
    EXPECT_EQ(cpu.gpr[2], 0xBFC00000u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(psx_get_cycle_count() - t0, 3u);
    psx_dispatch_call(&cpu, 0x80010000u, 0x80020008u);
    EXPECT_EQ(cpu.gpr[3], 0x80020008u);
    EXPECT_EQ(psx_bios_is_entry(0x80010000u), 1);
    EXPECT_EQ(psx_bios_is_entry(0x80010004u), 0);
}

TEST_F(BiosModuleTest, AnonymousModuleWithoutEntryQueryIsAccepted) {
    const std::string path = fixture("module_anon");
    char text[256] = "";
    ::testing::internal::CaptureStdout();
    const PsxBiosBackend* b = psx_bios_module_load(path.c_str(), text, sizeof text);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(b, nullptr) << text;
    EXPECT_EQ(b->is_entry, nullptr);
    EXPECT_EQ(psx_bios_module_last_message(), "loaded " + path + " (?, CRC CAFEF00D)");
    ASSERT_EQ(psx_bios_activate(b), 1);
    EXPECT_EQ(psx_bios_is_entry(0x80010000u), 0);
}

TEST_F(BiosModuleTest, ModuleReceivesBothTablesInSlotOrder) {
    char text[256] = "";
    ::testing::internal::CaptureStdout();
    ASSERT_NE(psx_bios_module_load(fixture("module_ok").c_str(), text, sizeof text), nullptr) << text;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_seen_overlay_table, overlay_loader_callbacks());

    auto addr = [](auto p) { return reinterpret_cast<uint64_t>(p); };
    const uint64_t expected[25] = {
        200,
        addr(&psx_arith_overflow),
        addr(&psx_break),
        addr(&psx_unaligned_access),
        addr(&psx_rfe_escape_check),
        addr(&dirty_ram_dispatch),
        addr(&dirty_ram_is_dirty),
        addr(&dirty_ram_text_native_ok),
        addr(&psx_kernel_bless_dispatchable),
        addr(&psx_game_address_in_text),
        addr(&fntrace_is_game_started),
        addr(&fntrace_record),
        addr(&debug_server_trace_dispatch),
        addr(&debug_server_log_probe),
        addr(&psx_segment_miss_record_kind),
        addr(&g_psx_bios_hle_hook),
        addr(&g_psx_dispatch_depth),
        addr(&g_dispatch_static_hits),
        addr(&g_debug_current_func_addr),
        addr(&g_psx_bail_flattened),
        addr(&g_psx_ram_mask),
        addr(&s_frame_count),
        addr(&g_psx_mod_guest_functions),
        addr(&psx_mod_dispatch_guest_function),
        addr(&g_psx_func_override_hook),
    };
    uint64_t seen[25];
    static_assert(sizeof seen == sizeof(PsxBiosModuleCallbacks));
    std::memcpy(seen, &g_seen_module_table, sizeof seen);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(seen[i], expected[i]) << "slot " << i;

    // The table handed to built-in backends is the same, every byte written.
    PsxBiosModuleCallbacks filled;
    std::memset(&filled, 0xAA, sizeof filled);
    psx_bios_module_fill_callbacks(&filled);
    EXPECT_EQ(std::memcmp(&filled, &g_seen_module_table, sizeof filled), 0);
}

}  // namespace
