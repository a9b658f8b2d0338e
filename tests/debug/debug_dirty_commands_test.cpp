// Dirty-RAM and instruction-watch commands over fixture state: the per-PC
// table walk with its filter and skip, the one-record logs and their files,
// the instruction freeze, the call/return window and the generated-code
// watches.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/overlay_report.h"
#include "debug_machine.h"
#include "debug_run_line.h"
#include "exec/abi/psx_insn_watch.h"
#include "exec/interpreter.h"
#include "support/config_fixtures.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class DirtyCommands : public DebugMachineTest {
protected:
    void SetUp() override {
        DebugMachineTest::SetUp();
        clear();
    }
    void TearDown() override {
        clear();
        DebugMachineTest::TearDown();
    }
    static void clear() {
        dirty_ram_reset_state_for_test();
        dirty_ram_reset_for_boot();
        g_dirty_ram_block_log = {};
        g_dirty_ram_block_log_seq = 0;
        g_dirty_ram_flow_log = {};
        g_dirty_ram_flow_log_seq = 0;
        g_dirty_ram_insn_log = {};
        g_dirty_ram_insn_log_seq = 0;
        g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
        g_insn_log_frozen = 0;
        g_s3_smear_lo = g_s3_smear_hi = g_s3_smear_excl = g_s3_smear_valid = 0;
        g_ra_load_watch = g_ra_load_snap_valid = 0;
        g_insn_gate_lo = g_insn_gate_hi = g_insn_freeze_on_target = g_freeze_snap_valid = 0;
        callret_set_window(0, 0);
    }
    static void pc_entry(uint32_t slot, uint32_t pc, uint64_t hits) {
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[slot];
        e.key = pc;
        e.dispatches = hits;
        e.insns = hits * 10;
        e.fresh = 1;
        e.shard_crc = 0xC0FFEE00u + slot;
        e.resident = 1;
        e.entry_ra = 0x80010000u;
    }
};

TEST_F(DirtyCommands, StatsWalkFilterAndSkip) {
    pc_entry(5, 0x00100000u, 3);
    pc_entry(9, 0x80100400u, 1);  // cached segment: compared physical
    pc_entry(70000, 0x00180000u, 7);
    pc_entry(80000, 0x00190000u, 0);  // never hit: not matching
    g_dirty_ram_blocks_run = 11;
    const uint32_t words[2] = {0x5u, 0x80000000u};
    dirty_ram_set_bitmap_words(words, 2);

    const std::string raw = debug_server_run_line(R"({"cmd":"dirty_ram_stats","id":3})");
    ASSERT_EQ(raw.substr(raw.size() - 3), "}\n\n") << "the reply carries its own line feed";
    json j = json::parse(raw);
    EXPECT_EQ(j["blocks_run"], 11);
    EXPECT_EQ(j["dirty_bitmap"], "0x00000005");
    ASSERT_EQ(j["per_pc"].size(), 3u);
    EXPECT_EQ(j["per_pc"][1], json::parse(R"({"pc":"0x80100400","hits":1,"insns":10,"entries":1,)"
                                          R"("occ_crc":"0xC0FFEE09","occ_ok":1,"ext_ra":"0x80010000"})"));
    EXPECT_EQ(j["per_pc_matching"], 3);
    ASSERT_EQ(j["dirty_bitmap_words"].size(), size_t(dirty_ram_get_bitmap_word_count()));
    EXPECT_EQ(j["dirty_bitmap_words"][1], "0x80000000");
    EXPECT_EQ(j["text_modified_bitmap_words"].size(), j["dirty_bitmap_words"].size());

    struct Case {
        const char* fields;
        int matching, skipped, emitted;
        const char* first_pc;
    };
    const Case cases[] = {
        {R"("skip":5)", 3, 3, 0, nullptr},
        {R"("skip":1)", 3, 1, 2, "0x80100400"},
        {R"("lo":"100400","hi":"180000")", 1, 0, 1, "0x80100400"},
        {R"("lo":"80180000")", 1, 0, 1, "0x00180000"},
        {R"("lo":"100400","skip":4)", 2, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        j = run_json(std::string(R"({"cmd":"dirty_ram_stats","id":3,)") + c.fields + "}");
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(j["per_pc_matching"], c.matching);
        EXPECT_EQ(j["per_pc_skipped"], c.skipped);
        EXPECT_EQ(j["per_pc_emitted"], c.emitted);
        ASSERT_EQ(j["per_pc"].size(), size_t(c.emitted));
        if (c.first_pc) {
            EXPECT_EQ(j["per_pc"][0]["pc"], c.first_pc);
        }
    }
}

TEST_F(DirtyCommands, LastUnsupportedInstruction) {
    g_dirty_ram_last_unsupported_reason = nullptr;
    EXPECT_EQ(run_joined(R"({"cmd":"dirty_ram_unsupported","id":1})"),
              R"({"id":1,"ok":true,"aborts":0,"midblock":0,"entry":"0x00000000","entry_ra":"0x00000000",)"
              R"("entry_sp":"0x00000000","entry_insns":0,"last_pc":"0x00000000","last_insn":"0x00000000","reason":""})");
    g_dirty_ram_aborts = 2;
    g_dirty_ram_last_unsupported_pc = 0x80101234u;
    g_dirty_ram_last_unsupported_reason = "cop\"3\"";
    const json j = run_json(R"({"cmd":"dirty_ram_unsupported","id":2})");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["aborts"], 2);
    EXPECT_EQ(j["last_pc"], "0x80101234");
    EXPECT_EQ(j["reason"], "cop\"3\"");
    g_dirty_ram_last_unsupported_pc = 0;
}

TEST_F(DirtyCommands, OneRecordLogs) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case before[] = {
        {R"({"cmd":"dirty_block_log","id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"target_lo":"0x00000000","target_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"dirty_flow_log","id":2,"target_lo":"100"})",
         R"({"id":2,"ok":true,"total":0,"available":0,"target_lo":"0x00000100","target_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"dirty_insn_log","id":3,"changed_only":"7"})",
         R"({"id":3,"ok":true,"total":0,"available":0,"pc_lo":"0x00000000","pc_hi":"0xFFFFFFFF","changed_only":1,"entries":[],"emitted":0})"},
    };
    for (const Case& c : before) EXPECT_EQ(run_joined(c.line), c.reply) << c.line;

    g_dirty_ram_block_log = {4, 0x80101000u, 0x80010008u, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00u, 12};
    g_dirty_ram_block_log_seq = 5;
    g_dirty_ram_flow_log = {2, 0x80100000u, 0x80102000u, 0x80010008u, 1, 2, 3, 4, 0x801FFF00u, 9};
    g_dirty_ram_flow_log_seq = 3;
    dirty_ram_log_marker(0x80103000u, 0x80104000u, 58);
    g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 0x1234u;

    EXPECT_EQ(run_joined(R"({"cmd":"dirty_block_log","id":1})"),
              R"({"id":1,"ok":true,"total":5,"available":1,"target_lo":"0x00000000","target_hi":"0xFFFFFFFF","entries":[)"
              R"({"seq":4,"target":"0x80101000","ra":"0x80010008","a0":"0x00000001","a1":"0x00000002",)"
              R"("a2":"0x00000003","a3":"0x00000004","sp":"0x801FFF00","t0":"0x00000005","t1":"0x00000006",)"
              R"("t2":"0x00000007","frame":12}],"emitted":1})");
    json j = run_json(R"({"cmd":"dirty_flow_log","id":2})");
    EXPECT_EQ(j["entries"][0], json::parse(R"({"seq":2,"pc":"0x80100000","target":"0x80102000","ra":"0x80010008",)"
                                           R"("a0":"0x00000001","a1":"0x00000002","a2":"0x00000003","a3":"0x00000004",)"
                                           R"("sp":"0x801FFF00","frame":9})"));
    j = run_json(R"({"cmd":"dirty_insn_log","id":3})");
    ASSERT_EQ(j["entries"].size(), 1u);
    EXPECT_EQ(j["entries"][0]["seq"], 0);
    EXPECT_EQ(j["entries"][0]["transferred"], 2);
    EXPECT_EQ(j["entries"][0].size(), 27u);

    struct Filter {
        const char* line;
        int available, emitted;
    };
    const Filter filters[] = {
        {R"({"cmd":"dirty_insn_log","id":3,"changed_only":1})", 1, 0},
        {R"({"cmd":"dirty_insn_log","id":3,"pc_lo":"80103004"})", 1, 0},
        {R"({"cmd":"dirty_insn_log","id":3,"pc_hi":"80103000"})", 1, 0},
        {R"({"cmd":"dirty_insn_log","id":3,"pc_lo":"80103000","pc_hi":"80103004"})", 1, 1},
        {R"({"cmd":"dirty_block_log","id":3,"target_hi":"80101000"})", 1, 0},
        {R"({"cmd":"dirty_flow_log","id":3,"target_lo":"80102000"})", 1, 1},
    };
    for (const Filter& f : filters) {
        j = run_json(f.line);
        EXPECT_EQ(j["available"], f.available) << f.line;
        EXPECT_EQ(j["emitted"], f.emitted) << f.line;
    }
    g_dirty_ram_insn_log.after_s0 = 0x5678u;
    EXPECT_EQ(run_json(R"({"cmd":"dirty_insn_log","id":3,"changed_only":1})")["emitted"], 1);
}

TEST_F(DirtyCommands, LogFiles) {
    kxtest::TempDir dir;
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    debug_server_set_folders(dir.path().string(), {});
    const std::string block = (dir.path() / "b.json").string(), insn = (dir.path() / "i.json").string();
    json j = run_json(R"({"cmd":"dirty_block_dump_file","id":1,"path":"b.json"})");
    EXPECT_EQ(j["entries"], 0);
    EXPECT_EQ(read(block), "[]\n");

    g_dirty_ram_block_log = {4, 0x80101000u, 0x80010008u, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00u, 12};
    g_dirty_ram_block_log_seq = 5;
    dirty_ram_log_marker(0x80103000u, 0x80104000u, 57);
    j = run_json(R"({"cmd":"dirty_block_dump_file","id":1,"path":"b.json"})");
    EXPECT_EQ(j, json::parse(R"({"id":1,"ok":true,"file":")" + block + R"(","entries":1})"));
    EXPECT_EQ(json::parse(read(block))[0].size(), 12u);
    // The file puts sp after t2 (the reply after a3).
    EXPECT_NE(read(block).find(R"("t2":"0x00000007","sp":"0x801FFF00","frame":12})"), std::string::npos);

    j = run_json(R"({"cmd":"dirty_insn_dump_file","id":2,"path":"i.json"})");
    EXPECT_EQ(j["entries"], 1);
    const json i = json::parse(read(insn));
    EXPECT_EQ(i[0].size(), 20u);
    for (const char* gone : {"at", "k0", "k1", "current_tcb", "task_ptr", "task_mode", "task_submode"})
        EXPECT_FALSE(i[0].contains(gone)) << gone;
    EXPECT_EQ(i[0]["transferred"], 1);

    EXPECT_EQ(run_joined(R"({"cmd":"dirty_insn_dump_file","id":3,"path":"no/such/i.json"})"),
              R"({"id":3,"ok":false,"error":"open failed"})");

    // The default names, written into the debug output folder.
    EXPECT_EQ(run_json(R"({"cmd":"dirty_block_dump_file","id":4})")["file"],
              (dir.path() / "dirty_block_log.json").string());
    EXPECT_EQ(run_json(R"({"cmd":"dirty_insn_dump_file","id":5})")["file"],
              (dir.path() / "dirty_insn_log.json").string());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "dirty_block_log.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "dirty_insn_log.json"));
}

TEST_F(DirtyCommands, InstructionFreeze) {
    EXPECT_EQ(run_joined(R"({"cmd":"insn_freeze","id":1,"addr":"80100000","nth":3})"),
              R"({"id":1,"ok":true,"freeze_addr":"0x00100000","nth":3})");
    g_insn_freeze_count = 2;
    g_insn_log_frozen = 1;
    EXPECT_EQ(run_joined(R"({"cmd":"insn_freeze_status","id":2})"),
              R"({"id":2,"ok":true,"freeze_addr":"0x00100000","nth":3,"count":2,"frozen":1,"insn_log_seq":0})");
    EXPECT_EQ(run_joined(R"({"cmd":"insn_freeze","id":3})"), R"({"id":3,"ok":true,"freeze_addr":"0x00100000","nth":1})");
    EXPECT_EQ(g_insn_freeze_count, 0u);
    EXPECT_EQ(g_insn_log_frozen, 0);

    g_insn_log_frozen = 1;
    g_freeze_snap_valid = 1;
    g_freeze_snap_gpr[31] = 0x80010008u;
    EXPECT_EQ(run_joined(R"({"cmd":"insn_freeze_target","id":4,"target":"80105000"})"),
              R"({"id":4,"ok":true,"freeze_on_target":"0x80105000"})");
    EXPECT_EQ(g_insn_log_frozen, 0);
    const json snap = run_json(R"({"cmd":"insn_freeze_snapshot","id":5})");
    EXPECT_EQ(snap["valid"], 0);
    EXPECT_EQ(snap["target"], "0x80105000");
    EXPECT_EQ(snap["regs"].size(), 32u);
    EXPECT_EQ(snap["regs"]["ra"], "0x80010008");
    g_freeze_snap_gpr[31] = 0;

    EXPECT_EQ(run_joined(R"({"cmd":"dirty_insn_gate","id":6,"hi":"80200000"})"),
              R"({"id":6,"ok":true,"gate_lo":"0x00000000","gate_hi":"0x80200000"})");
}

TEST_F(DirtyCommands, CallReturnWindow) {
    struct Case {
        const char* line;
        const char* reply;
        uint32_t lo, hi;  // window afterwards
    };
    const Case cases[] = {
        {R"({"cmd":"callret_watch","id":1,"lo":"80010000","hi":"80020000"})",
         R"({"id":1,"ok":true,"lo":"0x80010000","hi":"0x80020000","armed":true})", 0x80010000u, 0x80020000u},
        {R"({"cmd":"callret_watch","id":2,"lo":"80030000"})",
         R"({"id":2,"ok":false,"error":"lo without hi","armed":true,"lo":"0x80010000","hi":"0x80020000",)"
         R"("note":"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged"})",
         0x80010000u, 0x80020000u},
        {R"({"cmd":"callret_watch","id":3,"lo":"80010000","hi":"80010000"})",
         R"({"id":3,"ok":true,"lo":"0x80010000","hi":"0x80010000","armed":false,)"
         R"x("note":"empty window (hi <= lo) - NOT recording"})x",
         0x80010000u, 0x80010000u},
        {R"({"cmd":"callret_watch","id":4,"lo":"0"})",
         R"({"id":4,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000",)"
         R"x("note":"disarmed (legacy lo=0 spelling; prefer disarm=true)"})x",
         0, 0},
        {R"({"cmd":"callret_watch","id":5,"lo":"1","hi":"2"})", R"({"id":5,"ok":true,"lo":"0x00000001","hi":"0x00000002","armed":true})",
         1, 2},
        {R"({"cmd":"callret_watch","id":6,"disarm":true})",
         R"({"id":6,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000"})", 0, 0},
        {R"({"cmd":"callret_watch","id":7,"lo":"1","hi":"2"})", R"({"id":7,"ok":true,"lo":"0x00000001","hi":"0x00000002","armed":true})",
         1, 2},
        {R"({"cmd":"callret_watch","id":8,"disarm":1,"lo":"5","hi":"9"})",
         R"({"id":8,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000"})", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_joined(c.line), c.reply) << c.line;
        uint32_t lo = 1, hi = 1;
        callret_window(&lo, &hi);
        EXPECT_EQ(lo, c.lo) << c.line;
        EXPECT_EQ(hi, c.hi) << c.line;
    }

    EXPECT_EQ(run_joined(R"({"cmd":"callret_watch","id":9})"),
              R"({"id":9,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000","total":0,"entries":[]})");
    run_json(R"({"cmd":"callret_watch","id":1,"lo":"80010000","hi":"80020000"})");
    CPUState cpu{};
    for (uint32_t n = 0; n < 70; ++n) {
        cpu.gpr[29] = 0x801FF000u + n;
        const int slot = callret_begin(&cpu, 0x80010000u + 4 * n, 0x80050000u);
        ASSERT_GE(slot, 0);
        callret_end(slot, &cpu, 3);
    }
    ASSERT_EQ(callret_begin(&cpu, 0x80030000u, 0x80050000u), -1) << "outside the window";
    const std::string raw = debug_server_run_line(R"({"cmd":"callret_watch","id":10})");
    EXPECT_EQ(raw.find('\n'), raw.size() - 1) << "one line";
    const json j = json::parse(raw);
    EXPECT_EQ(j["total"], 70);
    ASSERT_EQ(j["entries"].size(), 64u);
    EXPECT_EQ(j["entries"][0]["pc"], "0x80010018");
    EXPECT_EQ(j["entries"][0]["sp_b"], "0x801FF006");
    EXPECT_EQ(j["entries"][0]["path"], 3);
    EXPECT_EQ(j["entries"][63]["pc"], "0x80010114");
    EXPECT_EQ(j["entries"][0].size(), 23u);
}

TEST_F(DirtyCommands, GeneratedCodeWatches) {
    g_s3_smear_valid = 1;
    EXPECT_EQ(run_joined(R"({"cmd":"s3_smear_watch","id":1,"lo":"80010000"})"),
              R"({"id":1,"ok":true,"armed":false,"lo":"0x80010000","hi":"0x00000000","excl":"0x00000000","valid":0,)"
              R"("pc":"0x00000000","insn":"0x00000000","s3_old":"0x00000000","s3_new":"0x00000000",)"
              R"("call_target":"0x00000000","frame":0})");
    json j = run_json(R"({"cmd":"s3_smear_watch","id":2,"lo":"80010000","hi":"80020000","excl":"4"})");
    EXPECT_EQ(j["armed"], true);
    EXPECT_EQ(j["excl"], "0x00000004");
    g_s3_smear_valid = 1;
    EXPECT_EQ(run_json(R"({"cmd":"s3_smear_watch","id":3})")["valid"], 1) << "without lo nothing changes";

    g_ra_load_snap_valid = 1;
    g_ra_load_snap_gpr[2] = 7;
    j = run_json(R"({"cmd":"ra_load_watch","id":4})");
    EXPECT_EQ(j["valid"], 1);
    EXPECT_EQ(j["regs"]["v0"], "0x00000007");
    j = run_json(R"({"cmd":"ra_load_watch","id":5,"value":"80012345"})");
    EXPECT_EQ(j["watch"], "0x80012345");
    EXPECT_EQ(j["valid"], 0);
    g_ra_load_snap_gpr[2] = 0;
}

}  // namespace
