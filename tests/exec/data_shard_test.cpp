// Data shards: what a recording keeps, what poisons it, when a shard is
// applied instead of the call, how its cycles are charged and its file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"
#include "support/elf_symbols.h"
#include "support/disc_images.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace data_shard_test {
namespace {

constexpr uint32_t kKey = 0x80030000u;
constexpr uint32_t kData = 0x80090100u;
constexpr uint32_t kCaller = 0x80031000u;

using Stats = std::map<std::string, uint64_t>;

class DataShardTest : public ::testing::Test {
public:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(13), "kx-ds-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
        psx_exceptions_reset();
        psx_icache_reset();
        i_mask = 0;
    }
    void TearDown() override { ds_reset(); }

    // Shards on with none kept, an empty shard folder, a0 = 7.
    void fresh() {
        ds_reset();
        std::filesystem::remove_all(dir / "game" / "datashards");
        std::filesystem::create_directories(dir / "game" / "datashards");
        ds_init(dir.path().c_str(), "game");
        ds_set_enabled(1);
        cpu = kx_guest_cpu();
        cpu.gpr[31] = kCaller;
        cpu.gpr[4] = 7;
        psx_write_word(kData, 0);
    }

    // One call of the function under its shard brackets: 1 when a shard
    // stood in for it.
    int call(const std::function<void()>& body, uint32_t key = kKey) {
        if (psx_datashard_enter(&cpu, key)) return 1;
        body();
        psx_datashard_ret(&cpu);
        return 0;
    }
    static Stats stats() {
        char buf[1024];
        ds_stats_json(buf, sizeof buf);
        Stats m;
        for (const char* p = buf; (p = std::strchr(p, '"'));) {
            const char* e = std::strchr(p + 1, '"');
            const char* v = e + 2;
            m[std::string(p + 1, e)] = std::strtoull(v + (*v == '"'), nullptr, 0);
            p = std::strchr(e + 2, ',');
            if (!p) break;
        }
        return m;
    }
    std::vector<std::filesystem::path> shard_files() const {
        std::vector<std::filesystem::path> out;
        for (auto& e : std::filesystem::directory_iterator(dir / "game" / "datashards")) out.push_back(e.path());
        return out;
    }
    // Reads the word at kData, stores it plus one, reads it again; v0 = old.
    void bump() {
        uint32_t v = psx_read_word(kData);
        psx_write_word(kData, v + 1);
        psx_read_word(kData);
        cpu.gpr[2] = v;
    }

    kxtest::TempDir dir;
    CPUState cpu{};
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(DataShardTest, RecordsPoisonsAndApplies) {
    struct Case {
        const char* name;
        std::function<void(DataShardTest&)> run;
        Stats want;
    };
    const Case cases[] = {
        {"switched off nothing is counted",
         [](DataShardTest& t) {
             ds_set_enabled(0);
             t.call([&] { t.bump(); });
         },
         {{"enabled", 0}, {"enters", 0}, {"captures_armed", 0}, {"shards", 0}}},
        {"read, write, read again: the word once in input and once in output",
         [](DataShardTest& t) {
             psx_write_word(kData, 0x11223344u);
             t.call([&] { t.bump(); });
             auto files = t.shard_files();
             ASSERT_EQ(files.size(), 1u);
             std::ifstream f(files[0], std::ios::binary);
             std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), {}};
             ASSERT_EQ(b.size(), 124u + 8 + 4 + 8 + 4);
             EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "PDS1");
             EXPECT_EQ(le32(b, 4), kKey);
             EXPECT_EQ(le32(b, 16), 1u);  // input ranges
             EXPECT_EQ(le32(b, 20), 1u);  // output ranges
             EXPECT_EQ(le32(b, 24), 4u);
             EXPECT_EQ(le32(b, 28), 4u);
             EXPECT_EQ(le32(b, 32), 7u);                // a0
             EXPECT_EQ(le32(b, 48 + 4), 0x11223344u);  // v0
             EXPECT_EQ(le32(b, 124), kData & 0x1FFFFFu);
             EXPECT_EQ(le32(b, 128), 4u);
             EXPECT_EQ(le32(b, 132), 0x11223344u);
             EXPECT_EQ(le32(b, 136), kData & 0x1FFFFFu);
             EXPECT_EQ(le32(b, 144), 0x11223345u);
             char name[32];
             std::snprintf(name, sizeof name, "%08X_", kKey);
             EXPECT_EQ(files[0].filename().string().rfind(name, 0), 0u) << files[0];
         },
         {{"enabled", 1}, {"enters", 1}, {"captures_armed", 1}, {"captures_ok", 1}, {"shards", 1}}},
        {"a GPU register read poisons the recording",
         [](DataShardTest& t) { t.call([&] { psx_read_word(0x1F801814u); }); },
         {{"captures_poisoned", 1}, {"poison_mmio", 1}, {"shards", 0}, {"last_poison_key", kKey}}},
        {"a BIOS read does not",
         [](DataShardTest& t) { t.call([&] { psx_read_word(0xBFC00000u); }); },
         {{"captures_poisoned", 0}, {"shards", 1}}},
        {"recursion into the recorded function is stale",
         [](DataShardTest& t) { t.call([&] { t.call([&] { t.bump(); }); }); },
         {{"enters", 2}, {"poison_stale", 1}, {"shards", 0}}},
        {"a callee's accesses belong to the caller's recording",
         [](DataShardTest& t) { t.call([&] { t.call([&] { t.bump(); }, kKey + 0x100); }); },
         {{"enters", 2}, {"captures_armed", 1}, {"shards", 1}}},
        {"a return with another sp leaves the recording running",
         [](DataShardTest& t) {
             t.call([&] {
                 t.cpu.gpr[29] -= 8;
                 psx_datashard_ret(&t.cpu);
                 EXPECT_EQ(g_ds_recording, 1);
                 t.cpu.gpr[29] += 8;
             });
         },
         {{"recording", 0}, {"shards", 1}}},
        {"one differing input byte: not applied, one verify failure",
         [](DataShardTest& t) {
             t.call([&] { t.bump(); });
             psx_write_byte(kData + 2, 0x5A);
             EXPECT_EQ(t.call([&] { t.bump(); }), 0);
         },
         {{"verify_fail", 1}, {"replays", 0}, {"shards", 2}}},
        {"a call from another sp runs the function",
         [](DataShardTest& t) {
             t.call([&] { t.bump(); });
             psx_write_word(kData, 0);
             t.cpu.gpr[29] -= 16;
             EXPECT_EQ(t.call([&] { t.bump(); }), 0);
         },
         {{"verify_fail", 0}, {"replays", 0}, {"shards", 2}}},
        {"two shards of one key both kept, newest tried first",
         [](DataShardTest& t) {
             psx_write_word(kData, 100);
             t.call([&] { t.bump(); });
             psx_write_word(kData, 200);
             t.call([&] { t.bump(); });  // the first shard fails its input
             psx_write_word(kData, 200);
             EXPECT_EQ(t.call([&] { ADD_FAILURE() << "ran"; }), 1);  // newest matches at once
             EXPECT_EQ(psx_read_word(kData), 201u);
             psx_write_word(kData, 100);
             EXPECT_EQ(t.call([&] { ADD_FAILURE() << "ran"; }), 1);  // newest fails, oldest applies
             EXPECT_EQ(psx_read_word(kData), 101u);
             EXPECT_EQ(t.cpu.gpr[2], 100u);
         },
         {{"shards", 2}, {"replays", 2}, {"verify_fail", 2}, {"bytes_replayed", 8}}},
        {"applied: writes, registers, pc at ra, 5,000 cycles in three slices",
         [](DataShardTest& t) {
             psx_write_word(kData, 40);
             psx_write_byte(0x1F800010u, 9);
             t.call([&] {
                 t.bump();
                 psx_write_byte(0x1F800010u, 3);
                 t.cpu.hi = 0x1234;
                 psx_advance_cycles(5000);
             });
             psx_write_word(kData, 40);
             psx_write_byte(0x1F800010u, 9);
             t.cpu.gpr[2] = 0;
             t.cpu.hi = 0;
             t.cpu.pc = 0;
             uint64_t checks0 = 0, checks1 = 0;
             psx_interrupt_check_path_diag(&checks0, nullptr, nullptr, nullptr, nullptr, nullptr);
             const uint64_t c0 = psx_get_cycle_count();
             ASSERT_EQ(t.call([&] { ADD_FAILURE() << "ran"; }), 1);
             psx_interrupt_check_path_diag(&checks1, nullptr, nullptr, nullptr, nullptr, nullptr);
             EXPECT_EQ(checks1 - checks0, 3u);
             EXPECT_EQ(psx_get_cycle_count() - c0, 5000u);
             EXPECT_EQ(psx_read_word(kData), 41u);
             EXPECT_EQ(psx_read_byte(0x1F800010u), 3u);
             EXPECT_EQ(t.cpu.gpr[2], 40u);
             EXPECT_EQ(t.cpu.hi, 0x1234u);
             EXPECT_EQ(t.cpu.pc, kCaller);
         },
         {{"replays", 1}, {"cyc_credited", 5000}, {"bytes_replayed", 5}}},
        {"the byte budget holds exactly 4 MiB of first reads and writes",
         [](DataShardTest& t) {
             t.call([&] {
                 for (uint32_t a = 0; a < 0x200000u; a += 4) psx_read_word(0x80000000u + a);
                 for (uint32_t a = 0; a < 0x200000u; a += 4) psx_write_word(0x80000000u + a, 0);
                 EXPECT_EQ(stats()["captures_poisoned"], 0u);
                 psx_read_byte(0x1F800000u);
             });
         },
         {{"captures_poisoned", 1}, {"poison_budget", 1}, {"shards", 0}}},
        {"without its folder the file is silently not written",
         [](DataShardTest& t) {
             ds_init(t.dir.path().c_str(), "other");
             t.call([&] { t.bump(); });
         },
         {{"shards", 1}, {"captures_ok", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.run(*this);
        Stats s = stats();
        for (const auto& [k, v] : c.want) EXPECT_EQ(s[k], v) << k;
        EXPECT_EQ(g_ds_recording, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
}

// A compiled guest function called twice: with shards on, the second call is
// applied from the first one's shard and leaves what running it leaves.
TEST_F(DataShardTest, AppliedGuestFunctionLeavesWhatRunningItLeaves) {
    const std::string exe = std::string(KX_GUEST_DIR) + "/data_shard_weigh.exe";
    const auto syms = kx_elf_symbols(std::string(KX_GUEST_DIR) + "/data_shard_weigh.elf");
    const uint32_t func = syms.at("weigh"), results = syms.at("results"), out = syms.at("out");
    struct End {
        uint32_t gpr[32], hi, lo, results[2], out[2];
    };
    auto run = [&](bool shards) {
        SetUp();
        fresh();
        ds_set_enabled(shards);
        uint32_t pc = 0;
        std::string error;
        EXPECT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
        EXPECT_TRUE(kx_guest_load_exe(exe, cpu, pc, error)) << error;
        // Stepped into, not run whole through the code backend.
        auto parsed = Kestrix::PS1ExeParser::parse_file(exe, error);
        if (parsed) dirty_ram_mark_executable_range(parsed->header.load_address(), uint32_t(parsed->text.size()));
        uint32_t ra = 0;
        int returns = 0;
        interp_refresh_extras();
        for (long steps = 0; steps < 100000 && returns < 2; ++steps) {
            if (pc == func) {
                ra = cpu.gpr[31];
                if (psx_datashard_enter(&cpu, func)) {
                    pc = cpu.pc;
                    ++returns;
                    continue;
                }
            }
            uint32_t next = 0;
            pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
            if (ra && pc == ra) {
                psx_datashard_ret(&cpu);
                ra = 0;
                ++returns;
            }
        }
        EXPECT_EQ(returns, 2);
        End e{};
        std::memcpy(e.gpr, cpu.gpr, sizeof e.gpr);
        e.hi = cpu.hi;
        e.lo = cpu.lo;
        for (uint32_t i = 0; i < 2; ++i) {
            e.results[i] = psx_read_word(results + 4 * i);
            e.out[i] = psx_read_word(out + 4 * i);
        }
        return e;
    };
    const End ran = run(false);
    const End applied = run(true);
    Stats s = stats();
    EXPECT_EQ(s["captures_ok"], 1u);
    EXPECT_EQ(s["replays"], 1u);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(ran.gpr[r], applied.gpr[r]) << "r" << r;
    EXPECT_EQ(ran.hi, applied.hi);
    EXPECT_EQ(ran.lo, applied.lo);
    EXPECT_EQ(applied.results[0], 205u);
    EXPECT_EQ(applied.gpr[2], 205u);
    EXPECT_EQ(ran.out[0], applied.out[0]);
    EXPECT_EQ(ran.out[1], applied.out[1]);
    EXPECT_EQ(applied.out[1], 205u ^ 0x5A5Au);
}

}  // namespace
}  // namespace data_shard_test
