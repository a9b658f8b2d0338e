// Guest function overrides: the adding rules, the hook with its guards and
// the call of the original, the cycle credit, package arming, the accessors,
// the plugins' registration and a guest program whose call is replaced.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_func_override.h"
#include "exec/bios_backend.h"
#include "mods/mod_plugin_registry.h"
#include "mods/runtime/mod_override_registration.h"
#include "support/elf_symbols.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

int s_runs = 0;
int32_t count_and_handle(CPUState*) {
    ++s_runs;
    return 1;
}
int32_t decline(CPUState*) {
    ++s_runs;
    return 0;
}
int32_t other(CPUState*) { return 1; }

uint32_t far_event() { return 0xFFFFFFFFu; }

const std::string& bios_image() {
    static const std::string bios = kx_write_temp_image(kx_synthetic_bios(11), "kx-override-bios");
    return bios;
}

class FuncOverrideTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios_image().c_str()), 0);
        psx_cycles_reset_for_boot();
        func_override_reset_for_tests();
        s_runs = 0;
    }
    void TearDown() override {
        func_override_reset_for_tests();
        KestrixV4::mod_function_overrides_reset_for_tests();
        g_ls_replay_active = 0;
        g_event_step_conservative = 0;
        g_plp_cycle_diag = 0;
        psx_scheduler_set_test_device(nullptr, nullptr);
        psx_cycles_reset_for_boot();
    }
    static int call(uint32_t address) {
        CPUState cpu{};
        return g_psx_func_override_hook ? g_psx_func_override_hook(&cpu, address & 0x1FFFFFFCu) : 0;
    }
    static uint64_t calls_of(int index) {
        uint64_t calls = 0;
        func_override_get(index, nullptr, 0, nullptr, &calls);
        return calls;
    }
};

const uint32_t kGuards[5] = {0x27BDFFE8u, 0xAFBF0010u, 0x0C004000u, 0x00000000u, 0x8FBF0010u};
int32_t invoke_through(CPUState* cpu, PsxFuncOverrideFn callback, void*) { return callback(cpu); }

TEST_F(FuncOverrideTest, AddingResults) {
    int context = 0;
    struct Case {
        const char* name;
        std::function<int()> add;
        int expected;
    };
    const Case cases[] = {
        {"uncached view of a cached entry", [] { return func_override_add("b", 0xA0010000u, other, 0); }, 3},
        {"user view of a cached entry", [] { return func_override_add("b", 0x00010000u, other, 0); }, 3},
        {"physical 0, user view", [] { return func_override_add("z", 0x00000000u, other, 0); }, 2},
        {"physical 0, cached view", [] { return func_override_add("z", 0x80000000u, other, 0); }, 2},
        {"physical 0, uncached view", [] { return func_override_add("z", 0xA0000000u, other, 0); }, 2},
        {"physical 0, guarded", [] { return func_override_add_guarded("z", 0xA0000000u, other, kGuards, 1, 0); }, 2},
        {"physical 0, package", [] { return func_override_add_package("z", 0x80000000u, other, nullptr, 0, 0); }, 2},
        {"direct: null callback", [] { return func_override_add("x", 0x80020000u, nullptr, 0); }, 2},
        {"direct: credit -2", [] { return func_override_add("x", 0x80020000u, other, -2); }, 2},
        {"direct: credit -1", [] { return func_override_add("x", 0x80020000u, other, -1); }, 0},
        {"guarded: 0 guards", [] { return func_override_add_guarded("x", 0x80020100u, other, kGuards, 0, 0); }, 2},
        {"guarded: 5 guards", [] { return func_override_add_guarded("x", 0x80020100u, other, kGuards, 5, 0); }, 2},
        {"guarded: null words", [] { return func_override_add_guarded("x", 0x80020100u, other, nullptr, 1, 0); }, 2},
        {"guarded: null callback", [] { return func_override_add_guarded("x", 0x80020100u, nullptr, kGuards, 1, 0); }, 2},
        {"guarded: credit -2", [] { return func_override_add_guarded("x", 0x80020100u, other, kGuards, 1, -2); }, 2},
        {"guarded: 4 guards", [] { return func_override_add_guarded("x", 0x80020100u, other, kGuards, 4, 0); }, 0},
        {"package: 5 guards", [] { return func_override_add_package("x", 0x80020200u, other, kGuards, 5, 0); }, 2},
        {"package: null words, 1 guard", [] { return func_override_add_package("x", 0x80020200u, other, nullptr, 1, 0); }, 2},
        {"package: null callback", [] { return func_override_add_package("x", 0x80020200u, nullptr, nullptr, 0, 0); }, 2},
        {"package: credit -2", [] { return func_override_add_package("x", 0x80020200u, other, nullptr, 0, -2); }, 2},
        {"package: null words, no guards", [] { return func_override_add_package("x", 0x80020200u, other, nullptr, 0, 0); }, 0},
        {"scoped: null wrapper",
         [&] { return func_override_add_package_scoped("x", 0x80020300u, other, nullptr, 0, 0, nullptr, &context); }, 2},
        {"scoped: null context",
         [] { return func_override_add_package_scoped("x", 0x80020300u, other, nullptr, 0, 0, invoke_through, nullptr); }, 2},
        {"scoped: same address as a package entry",
         [&] { return func_override_add_package_scoped("x", 0x00020200u, other, nullptr, 0, 0, invoke_through, &context); }, 3},
        {"scoped", [&] { return func_override_add_package_scoped("x", 0x80020300u, other, nullptr, 0, 0, invoke_through, &context); }, 0},
    };
    ASSERT_EQ(func_override_add("a", 0x80010000u, other, 0), 0);
    int expected_count = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(c.add(), c.expected) << c.name;
        if (c.expected == 0) ++expected_count;
        EXPECT_EQ(func_override_count(), expected_count) << c.name;
    }
}

TEST_F(FuncOverrideTest, FullTableRefusesAndStaysAsItWas) {
    for (uint32_t i = 0; i < PSX_FUNC_OVERRIDE_CAP; ++i)
        ASSERT_EQ(func_override_add(("f" + std::to_string(i)).c_str(), 0x80010000u + 4 * i, other, 0), 0) << i;
    EXPECT_EQ(func_override_add("one more", 0x80090000u, other, 0), 1);
    EXPECT_EQ(func_override_add_package("one more", 0x80090000u, other, nullptr, 0, 0), 1);
    EXPECT_EQ(func_override_count(), PSX_FUNC_OVERRIDE_CAP);
    char name[64];
    uint32_t address = 0;
    ASSERT_EQ(func_override_get(PSX_FUNC_OVERRIDE_CAP - 1, name, sizeof name, &address, nullptr), 1);
    EXPECT_STREQ(name, "f127");
    EXPECT_EQ(address, 0x00010000u + 4 * 127);
    EXPECT_EQ(func_override_get(PSX_FUNC_OVERRIDE_CAP, name, sizeof name, &address, nullptr), 0);
    EXPECT_EQ(func_override_get(-1, name, sizeof name, &address, nullptr), 0);
}

TEST_F(FuncOverrideTest, InstallSetsTheHookOnlyWhileAnEntryExists) {
    func_override_install();
    EXPECT_EQ(g_psx_func_override_hook, nullptr);
    ASSERT_EQ(func_override_add_package("p", 0x80010000u, other, nullptr, 0, 0), 0);
    EXPECT_EQ(g_psx_func_override_hook, nullptr);  // adding does not publish
    func_override_install();
    EXPECT_NE(g_psx_func_override_hook, nullptr);
    EXPECT_EQ(func_override_reset_package_armed(), 1);
    EXPECT_EQ(g_psx_func_override_hook, nullptr);
    func_override_install();
    EXPECT_EQ(g_psx_func_override_hook, nullptr);
}

TEST_F(FuncOverrideTest, GuardsDecideWhetherTheOverrideRuns) {
    const uint32_t at = 0x80030000u;
    for (uint32_t j = 0; j < 4; ++j) psx_write_word(at + 4 * j, kGuards[j]);
    struct Case {
        const char* name;
        std::vector<uint32_t> guards;
        int result;  // of each of three calls
        uint64_t calls, misses;
    };
    const uint32_t wrong = kGuards[0] ^ 1u;
    const Case cases[] = {
        {"four guards match", {kGuards[0], kGuards[1], kGuards[2], kGuards[3]}, 1, 3, 0},
        {"first guard differs", {wrong, kGuards[1]}, 0, 0, 3},
        {"last guard differs", {kGuards[0], kGuards[1], kGuards[2], kGuards[3] ^ 0x100u}, 0, 0, 3},
    };
    for (const Case& c : cases) {
        func_override_reset_for_tests();
        s_runs = 0;
        ASSERT_EQ(func_override_add_guarded(c.name, at, count_and_handle, c.guards.data(), int(c.guards.size()), 0), 0);
        func_override_install();
        for (int k = 0; k < 3; ++k) EXPECT_EQ(call(0x00030000u), c.result) << c.name;
        uint64_t calls = 0, misses = 0;
        int guarded = 0;
        func_override_get_ex(0, nullptr, 0, nullptr, &calls, &misses, &guarded, nullptr);
        EXPECT_EQ(s_runs, int(c.calls)) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(misses, c.misses) << c.name;
        EXPECT_EQ(guarded, int(c.guards.size())) << c.name;
    }
    // An override that declines still counts its call, and the original runs.
    func_override_reset_for_tests();
    s_runs = 0;
    ASSERT_EQ(func_override_add("declines", at, decline, 50), 0);
    func_override_install();
    const uint64_t before = psx_get_cycle_count();
    EXPECT_EQ(call(at), 0);
    EXPECT_EQ(calls_of(0), 1u);
    EXPECT_EQ(psx_get_cycle_count(), before);
    EXPECT_EQ(call(0x80040000u), 0);  // no entry there
}

// A code backend whose call entry enters the override hook first, as the
// dispatcher does, and otherwise "runs" the function by counting it.
struct FakeBackend {
    static inline int originals = 0;
    static inline uint32_t last_ra = 0, last_return = 0, last_pc = 0;
    static void dispatch(CPUState*, uint32_t) {}
    static void dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
        last_ra = cpu->gpr[31];
        last_return = return_pc;
        last_pc = pc;
        cpu->gpr[31] = 0xDEAD0000u;  // the callee may clobber r31
        if (g_psx_func_override_hook && g_psx_func_override_hook(cpu, pc & 0x1FFFFFFCu)) return;
        ++originals;
        // The original code calling itself once more, as recursive code does.
        if (recurse_once && originals == 1) recursive_handled = g_psx_func_override_hook(cpu, pc & 0x1FFFFFFCu);
    }
    static inline bool recurse_once = false;
    static inline int recursive_handled = -1;
};

class FuncOverrideCallTest : public FuncOverrideTest {
protected:
    void SetUp() override {
        FuncOverrideTest::SetUp();
        saved_ = psx_bios_active;
        image_.bundled = 0;
        backend_.image = &image_;
        backend_.dispatch = FakeBackend::dispatch;
        backend_.dispatch_call = FakeBackend::dispatch_call;
        ASSERT_EQ(psx_bios_activate(&backend_), 1);
        FakeBackend::originals = 0;
    }
    void TearDown() override {
        if (saved_) psx_bios_activate(saved_);
        else psx_bios_active = nullptr;
        FuncOverrideTest::TearDown();
    }
    PsxBiosImageInfo image_{};
    PsxBiosBackend backend_{};
    const PsxBiosBackend* saved_ = nullptr;
};

int32_t wraps_original(CPUState* cpu) {
    ++s_runs;
    func_override_call_original(cpu);
    return 1;
}

TEST_F(FuncOverrideCallTest, CallOriginalRunsItOnceAndCallsCountsTheOuterCall) {
    ASSERT_EQ(func_override_add("wrap", 0x80050000u, wraps_original, 0), 0);
    func_override_install();
    CPUState cpu{};
    cpu.gpr[31] = 0x80012348u;
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(g_psx_func_override_hook(&cpu, 0x00050000u), 1);
        EXPECT_EQ(FakeBackend::originals, k);
        EXPECT_EQ(s_runs, k);
        EXPECT_EQ(calls_of(0), uint64_t(k));
        EXPECT_EQ(FakeBackend::last_pc, 0x80050000u);
        EXPECT_EQ(FakeBackend::last_return, 0x80012348u);
        EXPECT_EQ(cpu.gpr[31], 0x80012348u);
        EXPECT_EQ(func_override_active(), 0);
    }

    // Outside an override nothing is dispatched.
    func_override_call_original(&cpu);
    EXPECT_EQ(FakeBackend::originals, 2);
}

int32_t wraps_original_once(CPUState* cpu) {
    if (++s_runs == 1) func_override_call_original(cpu);
    return 1;
}

TEST_F(FuncOverrideCallTest, RecursiveCallFromTheOriginalIsOverriddenAgain) {
    ASSERT_EQ(func_override_add("wrap", 0x80050000u, wraps_original_once, 0), 0);
    func_override_install();
    FakeBackend::recurse_once = true;
    CPUState cpu{};
    EXPECT_EQ(g_psx_func_override_hook(&cpu, 0x00050000u), 1);
    FakeBackend::recurse_once = false;
    EXPECT_EQ(FakeBackend::originals, 1);
    EXPECT_EQ(FakeBackend::recursive_handled, 1);
    EXPECT_EQ(s_runs, 2);
    EXPECT_EQ(calls_of(0), 2u);
}

TEST_F(FuncOverrideCallTest, GuestCallSetsTheReturnAddressForTheCallOnly) {
    CPUState cpu{};
    cpu.gpr[31] = 0x80011110u;
    func_override_guest_call(&cpu, 0x80060000u, 0x80022220u);
    EXPECT_EQ(FakeBackend::last_ra, 0x80022220u);
    EXPECT_EQ(FakeBackend::last_return, 0x80022220u);
    EXPECT_EQ(FakeBackend::last_pc, 0x80060000u);
    EXPECT_EQ(FakeBackend::originals, 1);
    EXPECT_EQ(cpu.gpr[31], 0x80011110u);
}

TEST_F(FuncOverrideTest, CycleCredit) {
    struct Case {
        const char* name;
        uint32_t batch, limit;
        int32_t credit;
        int replay, conservative;
        uint64_t ahead;      // next service point after the counter; 0: none set
        uint64_t moved;      // counter change
        uint32_t batch_after;
        uint64_t services;   // device services run
        uint64_t stepped;    // cycles stepped one at a time through the devices
    };
    const Case cases[] = {
        {"credit 12, 5 waiting", 5, 64, 12, 0, 0, 1000, 17, 0, 0, 0},
        {"credit -1", 5, 64, -1, 0, 0, 1000, 0, 5, 0, 0},
        {"credit 0", 5, 64, 0, 0, 0, 1000, 0, 5, 0, 0},
        {"no batch, service point reached", 0, 0, 12, 0, 0, 10, 12, 0, 1, 0},
        {"no service point set", 0, 0, 12, 0, 0, 0, 12, 0, 1, 0},
        {"batch plus credit beyond 32 bits", 0xFFFFFFF0u, 0xFFFFFFFFu, 0x20, 0, 0, uint64_t(1) << 40,
         0x100000010ull, 0, 0, 0},
        {"conservative stepping", 5, 64, 12, 0, 1, 1000, 17, 0, 0, 17},
        {"lockstep replay outside a window", 5, 64, 12, 1, 0, 1000, 0, 0, 0, 0},
    };
    static uint64_t stepped = 0;
    for (const Case& c : cases) {
        func_override_reset_for_tests();
        psx_cycles_reset_for_boot();
        psx_scheduler_set_test_device(far_event, [](uint32_t n) {
            if (n == 1) ++stepped;
        });
        ASSERT_EQ(func_override_add(c.name, 0x80070000u, other, c.credit), 0);
        func_override_install();
        psx_cycle_count = 1000;
        psx_devices_service_to_now();
        psx_next_service_cycle = c.ahead ? 1000 + c.ahead : 0;
        g_psx_cyc_batch = c.batch;
        g_psx_cyc_batch_limit = c.limit;
        g_ls_replay_active = c.replay;
        g_event_step_conservative = c.conservative;
        psx_check_modes_refresh();
        psx_cyc_batch_reroute();
        g_plp_cycle_diag = 1;
        g_plp_svc_calls = 0;
        stepped = 0;
        EXPECT_EQ(call(0x80070000u), 1) << c.name;
        g_ls_replay_active = 0;
        g_event_step_conservative = 0;
        psx_check_modes_refresh();
        EXPECT_EQ(psx_cycle_count - 1000, c.moved) << c.name;
        EXPECT_EQ(g_psx_cyc_batch, c.batch_after) << c.name;
        EXPECT_EQ(g_plp_svc_calls, c.services) << c.name;
        EXPECT_EQ(stepped, c.stepped) << c.name;
        g_psx_cyc_batch = 0;
    }
}

TEST_F(FuncOverrideTest, ResetPackageArmedKeepsDirectEntriesInOrder) {
    EXPECT_EQ(func_override_reset_package_armed(), 0);
    ASSERT_EQ(func_override_add("D1", 0x80010000u, other, 0), 0);
    func_override_install();
    const PsxFuncOverrideHookFn installed = g_psx_func_override_hook;
    EXPECT_EQ(func_override_reset_package_armed(), 0);
    EXPECT_EQ(g_psx_func_override_hook, installed);

    int context = 0;
    ASSERT_EQ(func_override_add_package_scoped("P1", 0x80010100u, other, nullptr, 0, 0, invoke_through, &context), 0);
    ASSERT_EQ(func_override_add("D2", 0x80010200u, other, 0), 0);
    func_override_install();
    EXPECT_EQ(func_override_reset_package_armed(), 1);
    ASSERT_EQ(func_override_count(), 2);
    char name[64];
    func_override_get(0, name, sizeof name, nullptr, nullptr);
    EXPECT_STREQ(name, "D1");
    func_override_get(1, name, sizeof name, nullptr, nullptr);
    EXPECT_STREQ(name, "D2");
    EXPECT_NE(g_psx_func_override_hook, nullptr);
    EXPECT_EQ(call(0x80010100u), 0);  // the package entry is gone
    EXPECT_EQ(call(0x80010200u), 1);
}

// A package wrapper sees its context and the override's callback.
void* s_seen_context = nullptr;
int32_t remember_context(CPUState* cpu, PsxFuncOverrideFn callback, void* context) {
    s_seen_context = context;
    return callback(cpu);
}

TEST_F(FuncOverrideTest, NamesAndAccessors) {
    int context = 0;
    const std::string long_name(80, 'n');
    ASSERT_EQ(func_override_add(long_name.c_str(), 0x80010000u, other, -1), 0);
    ASSERT_EQ(func_override_add(nullptr, 0x80010100u, other, 0), 0);
    const uint32_t guard = 0;
    ASSERT_EQ(func_override_add_package_scoped("pkg", 0x80010200u, count_and_handle, &guard, 1, 7,
                                               remember_context, &context),
              0);
    struct Case {
        const char* name;
        int index;
        size_t size;
        std::string expected_name;
        uint32_t address;
        int guarded, credit;
    };
    const Case cases[] = {
        {"cut to 63", 0, 64, std::string(63, 'n'), 0x00010000u, 0, -1},
        {"cut to the buffer", 0, 5, "nnnn", 0x00010000u, 0, -1},
        {"one-byte buffer", 0, 1, "", 0x00010000u, 0, -1},
        {"no name", 1, 64, "", 0x00010100u, 0, 0},
        {"package", 2, 64, "pkg", 0x00010200u, 1, 7},
    };
    for (const Case& c : cases) {
        char name[64];
        std::memset(name, 'x', sizeof name);
        uint32_t address = 0;
        int guarded = -9, credit = -9;
        ASSERT_EQ(func_override_get_ex(c.index, name, c.size, &address, nullptr, nullptr, &guarded, &credit), 1)
            << c.name;
        EXPECT_EQ(std::string(name), c.expected_name) << c.name;
        EXPECT_EQ(address, c.address) << c.name;
        EXPECT_EQ(guarded, c.guarded) << c.name;
        EXPECT_EQ(credit, c.credit) << c.name;
    }
    // A zero-sized buffer is left alone.
    char untouched[2] = {'x', 0};
    EXPECT_EQ(func_override_get(0, untouched, 0, nullptr, nullptr), 1);
    EXPECT_EQ(untouched[0], 'x');

    func_override_install();
    EXPECT_EQ(call(0x80010200u), 1);
    EXPECT_EQ(s_seen_context, &context);
    EXPECT_EQ(s_runs, 1);
}

TEST_F(FuncOverrideTest, PluginRegistrationRefusals) {
    const uint32_t guard = 0x27BDFFE8u;
    struct Case {
        const char* name;
        const char* id;
        uint32_t address;
        PsxFuncOverrideFn callback;
        const uint32_t* words;
        int count;
        int32_t credit;
        int expected;
    };
    const Case cases[] = {
        {"null name", nullptr, 0x80010000u, other, nullptr, 0, 0, 0},
        {"empty name", "", 0x80010000u, other, nullptr, 0, 0, 0},
        {"empty plugin part", ":fn", 0x80010000u, other, nullptr, 0, 0, 0},
        {"empty function part", "demo.plugin:", 0x80010000u, other, nullptr, 0, 0, 0},
        {"unaligned", "demo.plugin", 0x80010002u, other, nullptr, 0, 0, 0},
        {"physical 0", "demo.plugin", 0xA0000000u, other, nullptr, 0, 0, 0},
        {"null callback", "demo.plugin", 0x80010000u, nullptr, nullptr, 0, 0, 0},
        {"5 guards", "demo.plugin", 0x80010000u, other, kGuards, 5, 0, 0},
        {"null words", "demo.plugin", 0x80010000u, other, nullptr, 1, 0, 0},
        {"credit -2", "demo.plugin", 0x80010000u, other, nullptr, 0, -2, 0},
        {"whole id", "demo.plugin", 0x80010000u, other, &guard, 1, -1, 1},
        {"same name, other view", "demo.plugin", 0xA0010000u, other, nullptr, 0, 0, 0},
        {"same name, other address", "demo.plugin", 0x80010010u, other, nullptr, 0, 0, 1},
        {"id and function", "other.plugin:draw_text", 0x80010000u, other, nullptr, 0, 5, 1},
    };
    size_t recorded = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mod_register_function_override(c.id, c.address, c.callback, c.words, c.count, c.credit),
                  c.expected)
            << c.name;
        if (c.expected) ++recorded;
        EXPECT_EQ(KestrixV4::mod_function_overrides().size(), recorded) << c.name;
    }
    const auto& list = KestrixV4::mod_function_overrides();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].plugin_id, "demo.plugin");
    EXPECT_EQ(list[0].guard_words, std::vector<uint32_t>{guard});
    EXPECT_EQ(list[0].credit, -1);
    EXPECT_FALSE(list[0].armed);
    EXPECT_EQ(list[2].name, "other.plugin:draw_text");
    EXPECT_EQ(list[2].plugin_id, "other.plugin");
    EXPECT_TRUE(KestrixV4::mod_plugin_registered("demo.plugin"));
    EXPECT_TRUE(KestrixV4::mod_plugin_registered("other.plugin"));
    EXPECT_FALSE(KestrixV4::mod_plugin_registered("other.plugin:draw_text"));
    // Registration records for arming; the table is untouched.
    EXPECT_EQ(func_override_count(), 0);
}

// A guest program calls a function that a direct override replaces: the
// override's result reaches v0, the original never runs, and the counter
// moves by the credit.
int32_t sum_natively(CPUState* cpu) {
    cpu->gpr[2] = cpu->gpr[4] * 100 + cpu->gpr[5];
    return 1;
}

TEST_F(FuncOverrideTest, GuestCallIsReplacedThroughTheInterpreter) {
    const std::string exe = std::string(KX_GUEST_DIR) + "/func_override.exe";
    const auto syms = kx_elf_symbols(std::string(KX_GUEST_DIR) + "/func_override.elf");
    ASSERT_TRUE(syms.count("slow_sum") && syms.count("result") && syms.count("original_runs"));
    std::string error;
    ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    // replaced: the symbol whose address the override names (null: none);
    // "result" is never called, so the hook is set but declines the call.
    struct Case {
        const char* name;
        const char* replaced;
        int32_t credit;
        uint32_t result, original_runs, override_calls;
    };
    const Case cases[] = {
        {"no override", nullptr, 0, 42, 1, 0},
        {"override of another address", "result", 0, 42, 1, 0},
        {"override, credit self", "slow_sum", -1, 2022, 0, 1},
        {"override, credit 5000", "slow_sum", 5000, 2022, 0, 1},
    };
    uint64_t cycles_self = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(memory_init(bios_image().c_str()), 0);
        psx_cycles_reset_for_boot();
        func_override_reset_for_tests();
        CPUState cpu = kx_guest_cpu();
        uint32_t entry = 0;
        ASSERT_TRUE(kx_guest_load_exe(exe, cpu, entry, error)) << error;
        if (c.replaced) {
            ASSERT_EQ(func_override_add(c.replaced, syms.at(c.replaced), sum_natively, c.credit), 0);
            func_override_install();
        }
        const KxGuestRun run = kx_guest_run_to_exit(cpu, entry, 100000);
        ASSERT_TRUE(run.finished) << c.name << ": " << run.unsupported;
        EXPECT_EQ(psx_read_word(syms.at("result")), c.result) << c.name;
        EXPECT_EQ(psx_read_word(syms.at("original_runs")), c.original_runs) << c.name;
        if (c.replaced) {
            EXPECT_EQ(calls_of(0), c.override_calls) << c.name;
        }
        const uint64_t cycles = psx_get_cycle_count();
        if (c.credit == -1) cycles_self = cycles;
        if (c.credit > 0) {
            EXPECT_EQ(cycles - cycles_self, uint64_t(c.credit)) << c.name;
        }
    }
}

}  // namespace
