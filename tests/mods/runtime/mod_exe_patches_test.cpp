// The committed plan's executable patches: the expected-byte guard and the
// writes at the game's entry point, and the check and rewrite after a restore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/code_pages.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "exec/mod_hooks.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/disc_images.h"

namespace {

using namespace KestrixV4;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kCode = 0x80034000u;  // page 0x34
const std::string kFp(64, 'a');

ModResolution::Write exe_write(uint32_t address, Bytes expected, Bytes replace) {
    ModResolution::Write w;
    w.target = ModPatchTarget::main_exe;
    w.address = address;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    return w;
}

void poke(uint32_t address, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + uint32_t(i), bytes[i]);
}
Bytes peek(uint32_t address, std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(psx_read_byte(address + uint32_t(i)));
    return out;
}
bool page_marked(uint32_t address) {
    const uint32_t page = (address & 0x1FFFFFFFu) >> 12;
    return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1u;
}

std::vector<std::string> g_calls;

class ExePatches : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        std::filesystem::create_directories(dir_.path() / "mods");
        ASSERT_TRUE(mod_runtime_initialize(dir_.path() / "mods", "SLUS_000.00", kEntry, "", &error)) << error;
        poke(kCode, Bytes(16, 0));
        dirty_ram_reset_for_boot();
        g_calls.clear();
    }
    void TearDown() override {
        mod_clear_plugins_for_tests();
        std::string ignored;
        mod_runtime_initialize(dir_.path() / "gone" / "mods", "", 0, "", &ignored);
    }
    void commit(std::vector<ModResolution::Write> writes, std::vector<ModResolution::Plugin> plugins = {}) {
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = kFp;
        plan.writes = std::move(writes);
        plan.plugins = std::move(plugins);
        ASSERT_TRUE(install_plan(plan, false, false, nullptr)) << runtime_mods().last_error;
    }
    // Runs `step` and returns what it printed on standard output and error.
    template <typename Step>
    std::pair<std::string, std::string> printed(Step&& step) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        step();
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr()};
    }

    kxtest::TempDir dir_;
};

TEST_F(ExePatches, EntryPointAppliesGuardedWritesThroughEitherAlias) {
    for (uint32_t pc : {kEntry, 0xA0010000u, 0x00010000u}) {
        SCOPED_TRACE(pc);
        SetUp();
        poke(kCode, {1, 2, 3, 4});
        commit({exe_write(kCode, {1, 2, 3, 4}, {9, 8, 7, 6})});
        // Dispatch calls in only at the entry the opening noted.
        EXPECT_EQ(g_psx_mod_entry_note_pc, kEntry & 0x1FFFFFFFu);
        mod_runtime_on_dispatch(0x80010004u);  // not the entry point
        EXPECT_EQ(peek(kCode, 4), (Bytes{1, 2, 3, 4}));
        auto [out, err] = printed([&] { mod_runtime_on_dispatch(pc); });
        EXPECT_EQ(peek(kCode, 4), (Bytes{9, 8, 7, 6}));
        EXPECT_TRUE(page_marked(kCode));
        EXPECT_EQ(out, "kestrix: applied mod plan " + kFp + "\n");
        EXPECT_EQ(err, "");
        // Only the first dispatch writes.
        poke(kCode, {1, 2, 3, 4});
        mod_runtime_on_dispatch(pc);
        EXPECT_EQ(peek(kCode, 4), (Bytes{1, 2, 3, 4}));
        TearDown();
    }
}

TEST_F(ExePatches, EntryPointGuardMismatchWritesNothing) {
    poke(kCode, {1, 2, 0x55, 4});
    poke(kCode + 8, {0});
    commit({exe_write(kCode + 8, {}, {0xEE}), exe_write(kCode, {1, 2, 3, 4}, {9, 8, 7, 6})});
    auto [out, err] = printed([] { mod_runtime_on_dispatch(kEntry); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "kestrix: mod plan " + kFp +
                       " rejected at 0x80034002 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(peek(kCode, 4), (Bytes{1, 2, 0x55, 4}));
    EXPECT_EQ(peek(kCode + 8, 1), (Bytes{0}));
    EXPECT_FALSE(page_marked(kCode));
    EXPECT_TRUE(runtime_mods().exe_writes_applied);
}

TEST_F(ExePatches, EntryPointPlanShapes) {
    ModResolution::Write fields = exe_write(kCode, {}, {});
    fields.fields = {{1, {0xA1}}, {5, {0xB1, 0xB2}}};
    ModResolution::Write disc = exe_write(0x100, {0}, {1});
    disc.target = ModPatchTarget::disc_raw;
    struct Case {
        const char* name;
        std::vector<ModResolution::Write> writes;
        Bytes ram;  // the 8 bytes at kCode afterwards
        bool prints;
    };
    const Case cases[] = {
        {"unguarded", {exe_write(kCode, {}, {5, 6})}, {5, 6, 0, 0, 0, 0, 0, 0}, true},
        {"overlap, later wins", {exe_write(kCode, {0, 0, 0}, {1, 1, 1}), exe_write(kCode + 1, {}, {2})},
         {1, 2, 1, 0, 0, 0, 0, 0}, true},
        {"sparse fields", {fields}, {0, 0xA1, 0, 0, 0, 0xB1, 0xB2, 0}, true},
        {"disc writes only", {disc}, Bytes(8, 0), true},
        {"no writes", {}, Bytes(8, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        commit(c.writes);
        auto [out, err] = printed([] { mod_runtime_on_dispatch(kEntry); });
        EXPECT_EQ(peek(kCode, 8), c.ram);
        EXPECT_EQ(out, c.prints ? "kestrix: applied mod plan " + kFp + "\n" : "");
        EXPECT_EQ(err, "");
        EXPECT_TRUE(runtime_mods().exe_writes_applied);
        TearDown();
    }
}

TEST_F(ExePatches, NothingBeforeInitialisation) {
    commit({exe_write(kCode, {}, {7})});
    runtime_mods().initialized = false;  // as after a failed opening
    mod_runtime_on_dispatch(0);
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(peek(kCode, 1), (Bytes{0}));
}

// A restore before the entry point: the saved RAM decides.
TEST_F(ExePatches, RestoreBeforeEntryChecksTheSavedRam) {
    struct Case {
        const char* name;
        Bytes saved;
        bool passes;
    };
    const Case cases[] = {
        {"patched run", {9, 8, 7, 6}, true},
        {"unpatched run", {1, 2, 3, 4}, true},
        {"half patched run", {9, 8, 3, 4}, true},
        {"foreign run", {1, 2, 0x77, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        commit({exe_write(kCode, {1, 2, 3, 4}, {9, 8, 7, 6})});
        poke(kCode, c.saved);
        auto [out, err] = printed([] { mod_runtime_on_savestate_loaded(); });
        if (c.passes) {
            EXPECT_EQ(peek(kCode, 4), (Bytes{9, 8, 7, 6}));
            EXPECT_EQ(out, "kestrix: reapplied mod plan " + kFp + " after savestate restore\n");
            EXPECT_EQ(err, "");
            EXPECT_TRUE(runtime_mods().exe_writes_applied);
        } else {
            EXPECT_EQ(peek(kCode, 4), c.saved);
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "kestrix: mod plan " + kFp +
                               " rejected after savestate restore at 0x80034002 (expected-byte guard failed)\n");
            EXPECT_FALSE(runtime_mods().exe_writes_applied);
        }
        TearDown();
    }
}

TEST_F(ExePatches, PlannedByteMapTakesTheLaterOfOverlappingWrites) {
    commit({exe_write(kCode, {1, 2}, {5, 5}), exe_write(kCode + 1, {2}, {6})});
    // Byte 1 holds the earlier write's byte: the saved run could not have had it.
    poke(kCode, {5, 5});
    EXPECT_NE(printed([] { mod_runtime_on_savestate_loaded(); }).second.find("rejected after savestate restore at 0x80034001"),
              std::string::npos);
    EXPECT_EQ(peek(kCode, 2), (Bytes{5, 5}));
    poke(kCode, {5, 6});
    EXPECT_EQ(printed([] { mod_runtime_on_savestate_loaded(); }).second, "");
    EXPECT_TRUE(runtime_mods().exe_writes_applied);
}

TEST_F(ExePatches, RestoreAfterEntryRewritesAndCallsPluginsInPlanOrder) {
    mod_register_savestate_plugin("z.first", [] {
        g_calls.push_back("z.first:" + (runtime_mods().current_plugin ? runtime_mods().current_plugin->id : ""));
    });
    mod_register_savestate_plugin("a.second", [] { g_calls.push_back("a.second"); });
    ModResolution::Plugin first, none, second;
    first.id = "z.first";
    none.id = "no.callback";
    second.id = "a.second";
    poke(kCode, {1, 2});
    commit({exe_write(kCode, {1, 2}, {3, 4})}, {first, none, second});
    printed([] { mod_runtime_on_dispatch(kEntry); });
    poke(kCode, {0x11, 0x22});  // after the entry point the restore writes unguarded
    auto [out, err] = printed([] { mod_runtime_on_savestate_loaded(); });
    EXPECT_EQ(peek(kCode, 2), (Bytes{3, 4}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"z.first:z.first", "a.second"}));
    EXPECT_EQ(runtime_mods().current_plugin, nullptr);
    EXPECT_EQ(out, "kestrix: reapplied mod plan " + kFp + " after savestate restore\n");
}

// A plan the entry-point guard refused stays refused: a restore writes only
// when the restored RAM passes the guard.
TEST_F(ExePatches, PlanRefusedAtEntryIsGuardedAgainAfterRestore) {
    poke(kCode, {0x77, 2});
    commit({exe_write(kCode, {1, 2}, {3, 4})});
    printed([] { mod_runtime_on_dispatch(kEntry); });
    ASSERT_EQ(peek(kCode, 2), (Bytes{0x77, 2}));
    auto [out, err] = printed([] { mod_runtime_on_savestate_loaded(); });
    EXPECT_EQ(peek(kCode, 2), (Bytes{0x77, 2}));
    EXPECT_NE(err.find("rejected after savestate restore at 0x80034000"), std::string::npos);
    poke(kCode, {1, 2});
    printed([] { mod_runtime_on_savestate_loaded(); });
    EXPECT_EQ(peek(kCode, 2), (Bytes{3, 4}));
}

TEST_F(ExePatches, OwnViewPlanIsNotRewrittenAfterRestore) {
    poke(kCode, {1});
    commit({exe_write(kCode, {1}, {2})});
    runtime_mods().own_view_plan = true;
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(peek(kCode, 1), (Bytes{1}));
}

}  // namespace
