// The overlay shadow diff: calls of the fixture library's functions
// (tests/exec/fixtures/shadow_fixture.c) run in the interpreter for real and
// natively against the recording; what a difference records, the
// continuation rounds, the per-entry cap, thread switches, escapes and the
// dumps. Also the fingerprint log.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_backend.h"
#include "exec/gte.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shadow.h"
#include "exec/shadow_diff.h"
#include "support/config_fixtures.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"
#include "exec/exec_test_helpers.h"
#include "exec/mips_encode.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace overlay_shadow_test {
namespace {

std::jmp_buf s_escape_jmp;
bool s_escape_armed = false;

}  // namespace
}  // namespace overlay_shadow_test

// Guest cycles the fixture's functions charge.
extern "C" {
uint32_t kx_shadow_cycles = 2;
}

// Called by the fixture's escape function: unwinds as an exception escape
// does, through the loader's fix-up.
extern "C" void kx_shadow_escape(void) {
    if (!overlay_shadow_test::s_escape_armed) return;
    overlay_shadow_test::s_escape_armed = false;
    overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch());
    std::longjmp(overlay_shadow_test::s_escape_jmp, 1);
}

namespace overlay_shadow_test {
namespace {

using namespace kxtest::mips;

constexpr uint32_t J_CONT = 0x08040110u;  // j 0x80100440
constexpr uint32_t ADDIU_V0_1 = 0x24420001u;
constexpr uint32_t kExtra = 0x80100400u, kInner = 0x80100404u, kAgree = 0x80100410u, kCont = 0x80100420u;
constexpr uint32_t kContTarget = 0x80100440u, kSwitch = 0x80100480u, kEscape = 0x80100490u;
constexpr uint32_t kOther = 0x801004A0u;
constexpr uint32_t kReturn = 0x80020000u;
constexpr uint32_t kConfigHash = 0x12345678u;

// The code backend the continuation rounds go through: counts its calls and
// returns as the mode says.
enum class Cont { kReturnNormally, kReturnToCaller, kStay };
Cont s_cont_mode = Cont::kReturnNormally;
int s_cont_calls = 0;
uint32_t s_cont_pc = 0;
void cont_dispatch(CPUState* cpu, uint32_t pc) { cpu->pc = pc; }
void cont_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    ++s_cont_calls;
    s_cont_pc = pc;
    if (s_cont_mode == Cont::kStay) {
        cpu->pc = pc;
        return;
    }
    cpu->gpr[2] += 1;  // the continuation's addiu v0, v0, 1
    cpu->pc = s_cont_mode == Cont::kReturnToCaller ? return_pc : 0;
}
const PsxBiosImageInfo kImage{};
const PsxBiosBackend kContBackend{&kImage, cont_dispatch, cont_dispatch_call, nullptr, 0, 0, nullptr, 0, 0, nullptr};

using kxtest::ram_crc;

class OverlayShadowTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(21), "kx-shadow-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        dirty_ram_reset_for_boot();
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_exceptions_reset();
        psx_icache_reset();
        g_overlay_region_floor = 0x98000u;
        overlay_loader_reset_for_tests();
        psx_bios_registry_reset_for_tests();
        ASSERT_EQ(psx_bios_activate(&kContBackend), 1);
        s_cont_mode = Cont::kReturnNormally;
        s_cont_calls = 0;
        kx_shadow_cycles = 2;
        cpu = kx_guest_cpu();
        for (uint32_t at : {kExtra, kAgree, kSwitch, kEscape, kOther}) code(at, {JR_RA, ADDU_V0_A0_A1});
        code(kCont, {J_CONT, ADDU_V0_A0_A1});
        code(kContTarget, {JR_RA, ADDIU_V0_1});
        std::string manifest;
        for (uint32_t at : {kExtra, kAgree, kCont, kSwitch, kEscape, kOther}) manifest += fn(at, at, 8);
        manifest += fn(kInner, kInner, 4);
        const fs::path folder = root.path() / "GAME" / "gcc" / overlay_loader_arch_abi() / "cg19_68ad6057_gc12345678_f0";
        fs::create_directories(folder);
        fs::copy_file(std::string(KX_OVERLAY_FIXTURE_DIR) + "/overlay_shadow.so", folder / "80100000_00000001.so");
        std::ofstream(folder / "80100000_00000001.ranges", std::ios::binary) << manifest;
    }
    void TearDown() override {
        overlay_loader_reset_for_tests();
        psx_bios_registry_reset_for_tests();
        unsetenv("PSX_OVERLAY_DIFF");
        unsetenv("PSX_OVERLAY_DIFF_ADDR");
    }

    static void code(uint32_t at, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) psx_write_word(at + 4 * uint32_t(i), words[i]);
    }
    static std::string fn(uint32_t entry, uint32_t start, uint32_t len) {
        char b[96];
        std::snprintf(b, sizeof b, "F %08X %08X\nR %08X %X\n", entry, ram_crc(start, len), start, len);
        return b;
    }
    void init(const char* diff_addr = nullptr) {
        setenv("PSX_OVERLAY_DIFF", "1", 1);
        if (diff_addr) setenv("PSX_OVERLAY_DIFF_ADDR", diff_addr, 1);
        overlay_loader_init(root.path().c_str(), "GAME", kConfigHash);
    }
    // The candidate of an entry, loading its library through one dispatch
    // with the shadow diff off.
    int candidate(uint32_t entry) {
        int c = ovl::idx_find(entry & 0x1FFFFFFFu);
        if (c < 0) {
            overlay_loader_set_diff_mode(0);
            CPUState scratch = cpu;
            overlay_loader_dispatch(&scratch, entry);
            overlay_loader_set_diff_mode(1);
            c = ovl::idx_find(entry & 0x1FFFFFFFu);
        }
        return c;
    }
    // One shadow run of the call of entry with a0 = 40, a1 = 2, t0 = 7.
    void shadow(uint32_t entry) {
        cpu.gpr[4] = 40;
        cpu.gpr[5] = 2;
        cpu.gpr[8] = 7;
        cpu.gpr[31] = kReturn;
        const int c = candidate(entry);
        ASSERT_GE(c, 0);
        ASSERT_EQ(run_shadow_diff(&cpu, c, entry), 1);
    }
    // Makes the native side of entry charge what the interpreter charges
    // once its caches are warm; forgets the runs' records.
    void match_cycles(uint32_t entry) {
        for (int i = 0; i < 2; ++i) {
            shadow(entry);
            const Json d = dump();
            if (!d["records"].empty() && d["records"].back()["kind"] == 15)
                kx_shadow_cycles = d["records"].back()["cycle_interp"].get<uint32_t>();
            overlay_shadow_reset();
        }
    }
    static Json dump() {
        std::vector<char> buf(1 << 20);
        overlay_loader_dump_shadow(buf.data(), int(buf.size()));
        return Json::parse(buf.data());
    }

    kxtest::TempDir root;
    CPUState cpu{};
};

TEST_F(OverlayShadowTest, AnExtraRegisterIsKindZeroAndTheGameKeepsTheInterpretersResult) {
    init();
    cpu.gpr[4] = 40;
    cpu.gpr[5] = 2;
    cpu.gpr[8] = 7;
    cpu.gpr[31] = kReturn;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kExtra), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.gpr[8], 7u);
    const Json d = dump();
    ASSERT_EQ(d["records"].size(), 1u) << d.dump();
    const Json& r = d["records"][0];
    EXPECT_EQ(r["kind"], 0);
    EXPECT_EQ(r["reg"], 8);
    EXPECT_EQ(r["index"], 8);
    EXPECT_EQ(r["reg_native"], "0x00005A5A");
    EXPECT_EQ(r["reg_interp"], "0x00000007");
    EXPECT_EQ(r["addr"], "0x00100400");
    EXPECT_EQ(r["ram_off"], -1);
    EXPECT_EQ(d["shadow_calls"], 1);
    EXPECT_EQ(d["divergences"], 1);
    EXPECT_EQ(d["in_shadow"], 0);
    EXPECT_EQ(d["native_exec"], 1);
    uint64_t calls = 0, divergences = 0;
    uint32_t first = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, &first);
    EXPECT_EQ(first, 0x00100400u);

    std::vector<char> buf(4096);
    overlay_loader_dump_shadow_detail(buf.data(), int(buf.size()));
    const Json detail = Json::parse(buf.data());
    EXPECT_EQ(detail["captured"], 1);
    ASSERT_EQ(detail["regs"].size(), 1u) << detail.dump();
    EXPECT_EQ(detail["regs"][0]["name"], "t0");
    EXPECT_EQ(detail["regs"][0]["native"], "0x00005A5A");

    // Diverged once: never native again, so no second shadow run either.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kExtra), 0);
    EXPECT_EQ(dump()["shadow_calls"], 1);
}

TEST_F(OverlayShadowTest, AgreeingRunsPassAndContinuationsRunUntilTheReturn) {
    init();
    // Charging other cycles than the interpreter is a divergence of its own.
    shadow(kAgree);
    Json d = dump();
    ASSERT_EQ(d["records"].size(), 1u) << d.dump();
    EXPECT_EQ(d["records"][0]["kind"], 15);
    EXPECT_EQ(d["records"][0]["cycle_native"], 2);
    EXPECT_EQ(ovl::g_cand[candidate(kAgree)].diff_passes, 0);

    match_cycles(kAgree);
    shadow(kAgree);
    d = dump();
    EXPECT_EQ(d["divergences"], 0) << d.dump();
    EXPECT_EQ(ovl::g_cand[candidate(kAgree)].diff_passes, 1);

    match_cycles(kCont);
    s_cont_calls = 0;
    shadow(kCont);
    EXPECT_EQ(cpu.gpr[2], 43u);
    EXPECT_EQ(s_cont_calls, 1);
    EXPECT_EQ(s_cont_pc, kContTarget);
    d = dump();
    EXPECT_EQ(d["divergences"], 0) << d.dump();

    // Back at r31 the rounds end as well.
    s_cont_calls = 0;
    s_cont_mode = Cont::kReturnToCaller;
    shadow(kCont);
    EXPECT_EQ(s_cont_calls, 1);
    EXPECT_EQ(dump()["divergences"], 0);

    // A continuation that never returns is driven 8192 times.
    s_cont_calls = 0;
    s_cont_mode = Cont::kStay;
    const int phase = g_exec_phase;
    shadow(kCont);
    EXPECT_EQ(s_cont_calls, 8192);
    EXPECT_EQ(g_exec_phase, phase);
}

TEST_F(OverlayShadowTest, SixteenRecordsAnEntryAndOtherEntriesStillRecorded) {
    init();
    for (int i = 0; i < 17; ++i) shadow(kExtra);
    shadow(kOther);
    const Json d = dump();
    EXPECT_EQ(d["divergences"], 18);
    ASSERT_EQ(d["records"].size(), 17u);
    EXPECT_EQ(d["records"][16]["addr"], "0x001004A0");
    EXPECT_EQ(d["records"][16]["reg"], 9);

    // Cut to any size, the dump never passes it and stays a closed text.
    std::vector<char> buf(1200);
    for (int size = 1; size < 1100; size += 7) {
        std::fill(buf.begin(), buf.end(), '#');
        int n = overlay_loader_dump_shadow(buf.data(), size);
        ASSERT_LT(n, size);
        EXPECT_EQ(buf[size], '#');
        EXPECT_EQ(std::strlen(buf.data()), size_t(n));
        if (size > 400) {
            EXPECT_NO_THROW(Json::parse(buf.data())) << size;
        }
        n = overlay_loader_dump_shadow_detail(buf.data(), size);
        ASSERT_LT(n, size);
        EXPECT_EQ(buf[size], '#');
    }
}

TEST_F(OverlayShadowTest, AThreadSwitchInTheNativePartBlacklists) {
    init();
    match_cycles(kAgree);
    // Its code in the cache as kAgree's is: the interpreter charges the same.
    overlay_loader_set_diff_mode(0);
    overlay_loader_set_native_exec(0);
    CPUState warm = cpu;
    warm.gpr[31] = kReturn;
    ASSERT_EQ(dirty_ram_dispatch(&warm, kSwitch, kReturn), 1);
    overlay_loader_set_native_exec(1);
    overlay_loader_set_diff_mode(1);
    shadow(kSwitch);
    const int c = candidate(kSwitch);
    EXPECT_EQ(ovl::g_cand[c].state, ovl::kCandBlacklisted);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "blacklist shadow scheduler divergence 0x00100480");
    EXPECT_EQ(dump()["records"][0]["kind"], 18);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(cpu.gpr[2], 42u);
}

TEST_F(OverlayShadowTest, AnEscapeThroughTheNativePartRestoresEverySavedGlobal) {
    init();
    const int c = candidate(kEscape);
    ASSERT_GE(c, 0);
    OverlayCiPolicy policy;
    policy.rate = 3;
    overlay_loader_set_ci_policy(policy);
    g_exec_phase = 1;
    g_psx_call_bail = 0;
    g_shadow_mmio_watch = 0;
    g_debug_current_func_addr = 0x1234u;
    cpu.gpr[31] = kReturn;
    s_escape_armed = true;
    if (setjmp(s_escape_jmp) == 0) {
        run_shadow_diff(&cpu, c, kEscape);
        FAIL() << "the escape did not unwind";
    }
    EXPECT_EQ(g_overlay_shadow_active, 0);
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_shadow_native_candidate(), -1);
    EXPECT_EQ(ovl::g_native_exec, 1);
    EXPECT_EQ(g_exec_phase, 1);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_shadow_mmio_watch, 0);
    EXPECT_EQ(g_debug_current_func_addr, 0x1234u);
    EXPECT_FALSE(overlay_loader_ci_policy().suppress);
    EXPECT_EQ(overlay_loader_ci_policy().rate, 3u);
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(psx_icache_shadow_state(), 0);
    EXPECT_EQ(gte_replay_side_effects_active(), 0);
    EXPECT_EQ(ovl::g_cand[c].device_touch, 1);
    const Json d = dump();
    EXPECT_EQ(d["escapes"], 1);
    EXPECT_EQ(d["escapes_native"], 1);
}

TEST_F(OverlayShadowTest, TheDiffAddressNarrowsTheSelection) {
    struct Case {
        const char* diff_addr;
        uint32_t entry;
        int selected;
    };
    const Case cases[] = {
        {nullptr, kAgree, 1},
        {"0x80100400", kExtra, 1},
        {"0x80100400", kAgree, 0},
        {"0x80100404", kExtra, 1},  // inside its range
        {"0x80100400", kInner, 1},  // shares a range with the diff address's candidate
        {"0x80100410", kInner, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.diff_addr ? c.diff_addr : "none") + " " + std::to_string(c.entry));
        overlay_loader_reset_for_tests();
        unsetenv("PSX_OVERLAY_DIFF_ADDR");
        init(c.diff_addr);
        const int ci = candidate(c.entry);
        ASSERT_GE(ci, 0);
        for (uint32_t at : {kExtra, kAgree}) candidate(at);
        EXPECT_EQ(cand_selected_for_diff(ci), c.selected);
    }
}

// --- fingerprint log ---------------------------------------------------------

TEST(OverlayFpLog, TheSwitchReadsItsFirstCharacter) {
    struct Case {
        const char* value;
        int on;
    };
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"01", 0}, {"1", 1}, {"yes", 1}};
    for (const Case& c : cases) {
        if (c.value) setenv("PSX_OVERLAY_FP_LOG", c.value, 1);
        else unsetenv("PSX_OVERLAY_FP_LOG");
        overlay_fp_reset();
        EXPECT_EQ(overlay_fp_enabled(), c.on) << (c.value ? c.value : "unset");
    }
    unsetenv("PSX_OVERLAY_FP_LOG");
    overlay_fp_reset();
}

TEST(OverlayFpLog, TheFileHoldsTheNewest65536RecordsOldestFirst) {
    overlay_fp_reset();
    CPUState cpu{};
    uint32_t snapshot[OVERLAY_FP_REGS];
    for (uint32_t i = 0; i < 70000; ++i) {
        cpu.gpr[2] = i;
        cpu.gpr[4] = i * 3;
        cpu.hi = 1;
        overlay_regs_snap(snapshot, &cpu);
        cpu.gpr[2] = i + 1;
        overlay_fp_log(0x80100000u + 4 * (i & 7), snapshot, &cpu, int(i & 1));
    }
    const fs::path path = fs::current_path() / "fp.json";
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(overlay_loader_write_fp_file(out), 65536u);
    std::fclose(out);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 65536u);
    const Json first = Json::parse(lines.front().substr(1, lines.front().size() - 2));
    const Json last = Json::parse(lines.back().substr(0, lines.back().size() - 1));
    EXPECT_EQ(first["seq"], 70000 - 65536);
    EXPECT_EQ(last["seq"], 69999);
    EXPECT_EQ(last["addr"], "0x0010001C");
    EXPECT_EQ(last["native"], 1);
    EXPECT_EQ(last["in_regs"][2], "0x0001116F");
    EXPECT_EQ(last["out_regs"][2], "0x00011170");
    EXPECT_EQ(last["in_regs"].size(), 34u);
    // in: r1 to r31, hi and lo of the input.
    uint32_t words[33] = {};
    words[1] = 69999;
    words[3] = 69999 * 3;
    words[31] = 1;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", crc32_compute(words, sizeof words));
    EXPECT_EQ(last["in"], hex);
    cpu.gpr[2] = 69999;
    std::snprintf(hex, sizeof hex, "0x%08X", overlay_regs_crc(&cpu));
    EXPECT_EQ(last["in"], hex);
    fs::remove(path);

    EXPECT_EQ(overlay_loader_write_fp_file(nullptr), 0xFFFFFFFFu);
    overlay_fp_reset();
}

}  // namespace
}  // namespace overlay_shadow_test
