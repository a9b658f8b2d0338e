// The lockstep verifier against real guest code: the fixture libraries
// (tests/exec/fixtures/lockstep_fixture.c) do the work of the guest functions
// in tests/guest/lockstep_funcs.S as compiled code would, with one planted
// fault each, while the interpreter replays the guest code itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "exec/abi/psx_abi.h"
#include "exec/lockstep.h"
#include "support/elf_symbols.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace lockstep_test {
namespace {

using Json = nlohmann::json;
using CompiledFn = void (*)(CPUState*, uint32_t);

constexpr uint32_t kSrc = 0x80090000u;
constexpr uint32_t kDst = 0x80090100u;
constexpr uint32_t kCaller = 0x80031000u;
constexpr uint32_t kFrame = 7;
constexpr uint32_t kA = 0x12345678u, kB = 0x9ABCDEF0u;

class LockstepTest : public ::testing::Test {
public:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(17), "kx-ls-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
        psx_exceptions_reset();
        psx_icache_reset();
        i_mask = 0;
        ls_reset();
        s_frame_count = kFrame;
        std::string error;
        uint32_t entry = 0;
        cpu = kx_guest_cpu();
        ASSERT_TRUE(kx_guest_load_exe(std::string(KX_GUEST_DIR) + "/lockstep_funcs.exe", cpu, entry, error))
            << error;
        syms = kx_elf_symbols(std::string(KX_GUEST_DIR) + "/lockstep_funcs.elf");
        ASSERT_TRUE(syms.count("lk_mix"));
        for (uint32_t i = 0; i < 64; ++i) psx_write_word(kSrc + 4 * i, i == 0 ? kA : i == 1 ? kB : i * 3 + 1);
        psx_write_word(kDst, 0);
        psx_write_word(kDst + 4, 0);
    }
    void TearDown() override {
        ls_reset();
        for (void* h : handles) dlclose(h);
        handles.clear();
    }

    CompiledFn compiled(const std::string& variant, const std::string& func) {
        const std::string path = std::string(KX_MODULE_FIXTURE_DIR) + "/lockstep_" + variant + ".so";
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(h, nullptr) << dlerror();
        if (!h) return nullptr;
        handles.push_back(h);
        return reinterpret_cast<CompiledFn>(dlsym(h, (func + "_compiled").c_str()));
    }

    // One call of a guest function's compiled form with its arguments.
    void call(const std::string& variant, const std::string& func, std::initializer_list<uint32_t> args) {
        CompiledFn fn = compiled(variant, func);
        ASSERT_NE(fn, nullptr);
        uint32_t r = 4;
        for (uint32_t a : args) cpu.gpr[r++] = a;
        cpu.gpr[31] = kCaller;
        fn(&cpu, syms.at(func));
    }

    static Json block_report() {
        char buf[4096];
        ls_get_diverge_json(buf, sizeof buf);
        return Json::parse(buf);
    }
    static Json func_report() {
        char buf[4096];
        ls_get_func_json(buf, sizeof buf);
        return Json::parse(buf);
    }

    CPUState cpu{};
    std::map<std::string, uint32_t> syms;
    std::vector<void*> handles;
};

// From planted fault to the kind each verifier reports; dst as the compiled
// code left it shows that the replay wrote nothing.
TEST_F(LockstepTest, EachPlantedFaultGivesItsKind) {
    struct Case {
        const char* variant;
        const char* func;
        bool function_verifier;
        const char* kind;
        uint32_t dst0, dst4;
    };
    const uint32_t sum = kA + kB;
    const Case cases[] = {
        {"none", "lk_mix", false, "none", sum, 0},
        {"write_val", "lk_mix", false, "write-val", sum + 1, 0},
        {"read_addr", "lk_mix", false, "read-addr", kA + 7, 0},
        {"write_addr", "lk_mix", false, "write-addr", 0, sum},
        // One access fewer: only the function verifier reports it.
        {"omit_store", "lk_mix", false, "none", 0, 0},
        {"none", "lk_mix", true, "none", sum, 0},
        {"gpr", "lk_mix", true, "gpr", sum, 0},
        {"hi", "lk_mix", true, "hi", sum, 0},
        {"lo", "lk_mix", true, "lo", sum, 0},
        {"pc", "lk_mix", true, "pc", sum, 0},
        {"write_val", "lk_mix", true, "write-val", sum + 1, 0},
        {"read_addr", "lk_mix", true, "read-addr", kA + 7, 0},
        {"write_addr", "lk_mix", true, "write-addr", 0, sum},
        {"omit_store", "lk_mix", true, "trace-exhausted", 0, 0},
        {"extra_read", "lk_mix", true, "trace-leftover", sum, 0},
        {"none", "lk_spin", true, "path-cap", 0, 0},
        {"none", "lk_bad", true, "unsupported", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + c.func + (c.function_verifier ? " function" : " block"));
        SetUp();
        if (c.function_verifier) ls_func_set_window(kFrame, kFrame);
        else ls_set_window(kFrame - 1, kFrame + 1);
        const std::string f = c.func;
        if (f == "lk_mix") call(c.variant, f, {kSrc, kDst});
        else if (f == "lk_spin") call(c.variant, f, {300000});
        else call(c.variant, f, {1});
        const Json r = c.function_verifier ? func_report() : block_report();
        EXPECT_EQ(r["kind"], c.kind) << r.dump();
        EXPECT_EQ(r["found"], std::string(c.kind) == "none" ? 0 : 1);
        EXPECT_EQ(r[c.function_verifier ? "segments_checked" : "blocks_checked"], 1) << r.dump();
        if (f == "lk_mix") {
            EXPECT_EQ(psx_read_word(kDst), c.dst0);
            EXPECT_EQ(psx_read_word(kDst + 4), c.dst4);
        }
        EXPECT_EQ(g_ls_replay_active, 0);
        TearDown();
    }
}

TEST_F(LockstepTest, ReportsCarryTheMismatchAndAtMost48TraceEntries) {
    ls_func_set_window(0, 100);
    call("gpr", "lk_mix", {kSrc, kDst});
    Json r = func_report();
    EXPECT_EQ(r["reg"], 2);
    EXPECT_EQ(r["interp_expected"], "0x88888888");  // kA ^ kB
    EXPECT_EQ(r["compiled_actual"], "0x88888889");
    EXPECT_EQ(r["trace"], Json::array({"R4:80090000=12345678", "R4:80090004=9ABCDEF0", "W4:80090100=ACF13568"}));
    EXPECT_EQ(r["frame"], kFrame);

    SetUp();
    ls_set_window(0, 100);
    call("write_val", "lk_sum", {kSrc, 60, kDst});
    r = block_report();
    EXPECT_EQ(r["kind"], "write-val");
    EXPECT_EQ(r["div_idx"], 61);
    EXPECT_EQ(r["addr"], "0x80090100");
    EXPECT_EQ(r["trace"].size(), 48u);
    const uint32_t want = psx_read_word(kDst) - 1;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", want);
    EXPECT_EQ(r["interp_expected"], hex);
}

TEST_F(LockstepTest, CountsSkipsAndKeepsTheFirstDivergenceForGood) {
    struct Step {
        const char* name;
        void (*run)(LockstepTest&);
        const char* counter;
    };
    const Step steps[] = {
        {"an interrupt inside the armed segment",
         [](LockstepTest& t) {
             ls_func_enter(t.syms.at("lk_mix"), &t.cpu);
             ls_at_leader(t.syms.at("lk_mix") & 0x1FFFFFFFu, &t.cpu);
             ls_note_exception_entry();
             ls_func_exit(t.syms.at("lk_mix"), &t.cpu, 1);
         },
         "skipped_irq"},
        {"a second entry while armed",
         [](LockstepTest& t) {
             ls_func_enter(t.syms.at("lk_mix"), &t.cpu);
             t.call("none", "lk_mix", {kSrc, kDst});
         },
         "skipped_conflict"},
        {"a trace past 65,536 entries",
         [](LockstepTest& t) {
             ls_func_enter(t.syms.at("lk_mix"), &t.cpu);
             ls_at_leader(t.syms.at("lk_mix") & 0x1FFFFFFFu, &t.cpu);
             for (int i = 0; i <= 65536; ++i) psx_read_word(kSrc);
             ls_func_exit(t.syms.at("lk_mix"), &t.cpu, 1);
         },
         "skipped_overflow"},
        {"an exit that was not handled",
         [](LockstepTest& t) {
             ls_func_enter(t.syms.at("lk_mix"), &t.cpu);
             ls_func_exit(t.syms.at("lk_mix"), &t.cpu, 1);
         },
         "skipped_unhandled"},
        {"a frame outside the window",
         [](LockstepTest& t) {
             s_frame_count = 99;
             t.call("write_val", "lk_mix", {kSrc, kDst});
         },
         "skipped_disabled"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        SetUp();
        ls_func_set_window(kFrame, kFrame);
        s.run(*this);
        const Json r = func_report();
        EXPECT_EQ(r[s.counter], 1) << r.dump();
        EXPECT_EQ(r["found"], 0);
        EXPECT_EQ(g_ls_mode, 0);
        TearDown();
    }

    // The first divergence stays; once found nothing records or arms.
    SetUp();
    ls_func_set_window(kFrame, kFrame);
    call("write_val", "lk_mix", {kSrc, kDst});
    call("gpr", "lk_mix", {kSrc, kDst});
    EXPECT_EQ(func_report()["kind"], "write-val");
    EXPECT_EQ(func_report()["segments_checked"], 1);
    ls_func_enter(syms.at("lk_mix"), &cpu);
    ls_at_leader(syms.at("lk_mix") & 0x1FFFFFFFu, &cpu);
    EXPECT_EQ(g_ls_mode, 0);
    ls_set_window(kFrame, kFrame);
    call("read_addr", "lk_mix", {kSrc, kDst});
    call("write_addr", "lk_mix", {kSrc, kDst});
    EXPECT_EQ(block_report()["kind"], "read-addr");
    ls_at_leader(syms.at("lk_mix") & 0x1FFFFFFFu, &cpu);
    EXPECT_EQ(g_ls_mode, 0);
}

TEST_F(LockstepTest, SwitchesOffAndRecordOnly) {
    // hi = 0 disables both verifiers whatever lo is.
    ls_set_window(kFrame, 0);
    ls_func_set_window(0, 0);
    call("write_val", "lk_mix", {kSrc, kDst});
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(block_report()["blocks_checked"], 0);
    EXPECT_EQ(func_report()["segments_checked"], 0);
    EXPECT_EQ(func_report()["skipped_disabled"], 0);

    // Record-only counts without replaying.
    ls_func_set_window(kFrame, kFrame);
    ls_func_set_record_only(1);
    call("write_val", "lk_mix", {kSrc, kDst});
    EXPECT_EQ(func_report()["segments_checked"], 1);
    EXPECT_EQ(func_report()["found"], 0);

    // The suppression count never drops below 0.
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
    ls_suppress_begin();
    ls_suppress_begin();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 1);
    ls_suppress_end();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
}

TEST_F(LockstepTest, ShadowCheckRecordsThenReplaysAnotherRun) {
    ASSERT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    psx_read_word(kSrc);
    psx_write_word(kDst, 5);
    uint32_t ops = 0;
    int exception = 1;
    ASSERT_EQ(ls_shadow_record_end(&ops, &exception), 1);
    EXPECT_EQ(ops, 2u);
    EXPECT_EQ(exception, 0);

    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    // A replay sends the interrupt checks down their full path.
    EXPECT_NE(g_psx_check_modes, 0u);
    EXPECT_EQ(psx_read_word(kSrc), kA);
    psx_write_word(kDst, 6);
    int kind = 0;
    uint32_t pc = 0, addr = 0, expected = 0, actual = 0;
    EXPECT_EQ(ls_shadow_replay_end(&ops, &kind, &pc, &addr, &expected, &actual), 0);
    EXPECT_EQ(g_psx_check_modes, 0u);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(expected, 6u);
    EXPECT_EQ(actual, 5u);
    EXPECT_EQ(psx_read_word(kDst), 5u);

    // A store with the cache isolated cannot be replayed.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_shadow_record_unreplayable(kDst, 1);
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
}

}  // namespace
}  // namespace lockstep_test
