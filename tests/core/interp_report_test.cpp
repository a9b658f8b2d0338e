// Interpreter report, pre-game record and BIOS-phase accounting.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/crash_trace.h"
#include "core/interp_preload.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "core/dirty_ram.h"

using Json = nlohmann::ordered_json;

namespace {

PsxInterpPcStat entry(uint32_t pc, uint64_t hits, uint64_t entries = 1, uint64_t insns = 4) {
    PsxInterpPcStat e = {};
    e.pc = pc;
    e.hits = hits;
    e.entries = entries;
    e.insns = insns;
    e.unit_crc = 0xABCD;
    e.unit_valid = 1;
    e.last_caller_ra = 0x80011000u;
    return e;
}

// A report over `table` with the kernel below 0x10000 and the game's text
// at [text_lo, text_hi).
PsxInterpReportInput input_over(std::vector<PsxInterpPcStat>& table, uint32_t text_lo = 0x10000,
                                uint32_t text_hi = 0x20000) {
    PsxInterpReportInput in = {};
    in.kernel_end = 0x10000;
    in.text_lo = text_lo;
    in.text_hi = text_hi;
    in.table = table.data();
    in.table_size = uint32_t(table.size());
    return in;
}

std::string report(const PsxInterpReportInput& in) {
    std::vector<char> buf(1 << 16);
    const int32_t n = psx_interp_report_json(buf.data(), int32_t(buf.size()), &in);
    EXPECT_GT(n, 0);
    return std::string(buf.data(), n > 0 ? size_t(n) : 0);
}

TEST(InterpReport, NamesAndAfterEntry) {
    EXPECT_STREQ(psx_interp_miss_reason_name(0), "miss_cached");
    EXPECT_STREQ(psx_interp_miss_reason_name(12), "static_text");
    EXPECT_STREQ(psx_interp_miss_reason_name(13), "unknown");
    EXPECT_EQ(psx_interp_after_entry(10, 4, 1), 6u);
    EXPECT_EQ(psx_interp_after_entry(3, 4, 1), 0u);
    EXPECT_EQ(psx_interp_after_entry(10, 4, 0), 0u);
}

TEST(InterpReport, PlacesAndEmptyEntries) {
    std::vector<PsxInterpPcStat> table = {entry(0, 5), entry(0x80001000u, 0), entry(0x8000FFFFu, 2),
                                          entry(0x80010000u, 3), entry(0x80020000u, 7)};
    PsxInterpReportInput in = input_over(table);
    const Json j = Json::parse(report(in));
    const Json& by = j["per_address"]["by_place"];
    EXPECT_EQ(j["per_address"]["addresses"], 3);
    EXPECT_EQ(by["kernel"]["hits"], 2);
    EXPECT_EQ(by["text"]["hits"], 3);
    EXPECT_EQ(by["overlay"]["hits"], 7);
    // 0x10000 lies in text only while the bounds say so.
    in.text_lo = 0x18000;
    EXPECT_EQ(Json::parse(report(in))["per_address"]["by_place"]["overlay"]["hits"], 10);
}

// A list of touched indexes limits every walk to the entries it names (an
// index past the table's end is ignored); without one each entry counts.
TEST(InterpReport, WalksOnlyTheTouchedEntriesWhenListed) {
    std::vector<PsxInterpPcStat> table = {entry(0x80010000u, 3), entry(0x00001000u, 6), entry(0x80020000u, 7),
                                          entry(0x00030000u, 5)};
    const uint32_t touched[] = {2, 1, 9};
    PsxInterpReportInput in = input_over(table);
    in.touched = touched;
    in.touched_count = 3;
    Json j = Json::parse(report(in));
    EXPECT_EQ(j["per_address"]["addresses"], 2);
    EXPECT_EQ(j["per_address"]["hottest"][0]["pc"], "0x80020000");
    EXPECT_EQ(j["per_address"]["by_place"]["text"]["hits"], 0);

    BiosPhaseCounts c;
    bios_phase_count_table(table.data(), uint32_t(table.size()), touched, 3, &c);
    EXPECT_EQ(c.hits[0], 6u);
    EXPECT_EQ(c.pcs[1] + c.pcs[2] + c.pcs[3], 1u);

    PsxInterpPreload rec = {};
    psx_interp_preload_close(table.data(), uint32_t(table.size()), touched, 3, 0x10000, 0x10000, 0x20000, 5, &rec);
    EXPECT_EQ(rec.hits[PSX_INTERP_PLACE_KERNEL], 6u);
    EXPECT_EQ(rec.hits[PSX_INTERP_PLACE_OVERLAY], 7u);
    EXPECT_EQ(table[0].hits, 3u) << "an entry the list does not name is left as it was";
    EXPECT_EQ(table[2].hits, 0u);
}

TEST(InterpReport, HottestHoldsThe32LowestOfEqualHits) {
    std::vector<PsxInterpPcStat> table;
    for (uint32_t i = 40; i-- > 0;) table.push_back(entry(0x80030000u + 4 * i, 9));
    table.push_back(entry(0x80090000u, 10));
    const PsxInterpReportInput in = input_over(table, 0, 0);
    const std::string text = report(in);
    const Json hot = Json::parse(text)["per_address"]["hottest"];
    ASSERT_EQ(hot.size(), 32u);
    EXPECT_EQ(hot[0]["pc"], "0x80090000");
    EXPECT_EQ(hot[1]["pc"], "0x80030000");
    EXPECT_EQ(hot[31]["pc"], "0x80030078");
    EXPECT_EQ(hot[1]["place"], "overlay");
    EXPECT_NE(text.find("\n      {\"pc\": \"0x80090000\""), std::string::npos);
    EXPECT_EQ(text.rfind("\n  }"), text.size() - 4);
}

TEST(InterpReport, BeforeAndAfterGameEntry) {
    std::vector<PsxInterpPcStat> table = {entry(0x80010000u, 4), entry(0x00001000u, 6)};
    PsxInterpReportInput in = input_over(table);
    for (int i = 0; i < 5; ++i) in.interp[i] = 100 + i;
    for (int i = 0; i < 13; ++i) in.miss_above_kernel[i] = in.miss_kernel[i] = 50;
    // Open record: nothing after entry, the preload repeats current counts.
    Json j = Json::parse(report(in));
    EXPECT_EQ(j["interpreter_after_game_entry"]["insns_run"], 0);
    EXPECT_EQ(j["loader_miss_after_game_entry"]["kernel"]["rank"], 0);
    EXPECT_EQ(j["per_address"]["preload"]["interpreter"]["blocks_run"], 100);
    EXPECT_EQ(j["loader_miss_preload"]["above_kernel"]["static_text"], 50);
    EXPECT_EQ(j["per_address"]["preload"]["game_started"], 0);

    // Close at game entry: counts fold into the record and clear.
    PsxInterpPreload rec = {};
    const uint64_t counters[5] = {60, 61, 62, 63, 64};
    uint64_t misses[26];
    for (int i = 0; i < 26; ++i) misses[i] = 20 + uint64_t(i);
    psx_interp_preload_counters(&rec, counters, misses);
    psx_interp_preload_close(table.data(), 2, nullptr, 0, 0x10000, 0x10000, 0x20000, 77, &rec);
    EXPECT_EQ(rec.closed, 1u);
    EXPECT_EQ(rec.frame, 77u);
    EXPECT_EQ(rec.hits[PSX_INTERP_PLACE_KERNEL], 6u);
    EXPECT_EQ(rec.hits[PSX_INTERP_PLACE_TEXT], 4u);
    EXPECT_EQ(table[0].hits, 0u);
    EXPECT_EQ(table[0].unit_valid, 0u);
    EXPECT_EQ(table[0].pc, 0x80010000u);
    // A closed record takes no more counters.
    const uint64_t later[5] = {1, 1, 1, 1, 1};
    psx_interp_preload_counters(&rec, later, nullptr);
    EXPECT_EQ(rec.interp[0], 60u);

    in.preload = rec;
    j = Json::parse(report(in));
    EXPECT_EQ(j["interpreter_after_game_entry"]["blocks_run"], 40);
    EXPECT_EQ(j["loader_miss_after_game_entry"]["above_kernel"]["miss_cached"], 30);
    EXPECT_EQ(j["loader_miss_after_game_entry"]["kernel"]["miss_cached"], 50 - 33);
    EXPECT_EQ(j["per_address"]["preload"]["addresses"], 2);
    EXPECT_EQ(j["per_address"]["preload"]["interpreter"]["native_handoffs"], 64);
    EXPECT_EQ(j["per_address"]["addresses"], 0);
}

TEST(InterpReport, TooSmallBufferFails) {
    PsxInterpReportInput in = {};
    char small[64];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(psx_interp_report_json(small, sizeof small, &in), -1);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(psx_interp_report_json(nullptr, 10, &in), -1);
    EXPECT_EQ(psx_interp_report_json(small, 0, &in), -1);
    EXPECT_EQ(psx_interp_report_json(small, sizeof small, nullptr), -1);
}

TEST(BiosPhase, PlacesCountsAndLine) {
    EXPECT_EQ(bios_phase_place(0xFFFF), 0u);
    EXPECT_EQ(bios_phase_place(0x10000), 3u);
    EXPECT_EQ(bios_phase_place(0x30000), 1u);
    EXPECT_EQ(bios_phase_place(0x5AFFC), 1u);
    EXPECT_EQ(bios_phase_place(0x5B000), 2u);
    EXPECT_EQ(bios_phase_place(0x97FEF), 2u);
    EXPECT_EQ(bios_phase_place(0x97FF0), 3u);

    std::vector<PsxInterpPcStat> table = {entry(0x80030000u, 2), entry(0xA005AFFCu, 3), entry(0x00001000u, 1),
                                          entry(0x00097FEFu, 5), entry(0, 9), entry(0x00050000u, 0)};
    BiosPhaseCounts c;
    bios_phase_count_table(table.data(), uint32_t(table.size()), nullptr, 0, &c);
    EXPECT_EQ(c.pcs[1], 2u);
    EXPECT_EQ(c.min_pc[1], 0x30000u);
    EXPECT_EQ(c.max_pc[1], 0x5AFFCu);
    char line[384];
    ASSERT_GT(bios_phase_format(line, sizeof line, "game_entry", 12, &c), 0);
    EXPECT_STREQ(line,
                 "kestrix: bios phase: end=game_entry frame=12 disp_interp=11 kernel=1 shell=5 shell_tail=5 other=0 "
                 "shell_pcs=2 shell_rom=0x1FC18000-0x1FC42FFC");
    ASSERT_GT(bios_phase_format(line, sizeof line, nullptr, 3, nullptr), 0);
    EXPECT_STREQ(line, "kestrix: bios phase: end=? frame=3");
    BiosPhaseCounts none = {};
    ASSERT_GT(bios_phase_format(line, sizeof line, "x", 0, &none), 0);
    EXPECT_NE(std::string(line).find("shell_rom=none"), std::string::npos);
    EXPECT_EQ(bios_phase_format(line, 10, "x", 0, nullptr), -1);
    EXPECT_EQ(line[0], 0);
}

// Runs `body` in a child with the BIOS-phase hooks installed and returns its
// standard output.
std::string child_stdout(void (*body)()) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        bios_phase_report_install();
        bios_phase_report_install();  // once per process
        body();
        std::exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST(BiosPhase, OneLinePerRun) {
    const std::string none = child_stdout([] {});
    EXPECT_EQ(none.rfind("kestrix: bios phase: end=exit_no_game_entry frame=0 disp_interp=", 0), 0u) << none;
    EXPECT_EQ(std::count(none.begin(), none.end(), '\n'), 1);

    const std::string entered = child_stdout([] {
        g_fntrace_game_entry_hook(nullptr, 0x80010000u);
        g_fntrace_game_entry_hook(nullptr, 0x80010000u);
    });
    EXPECT_EQ(entered.rfind("kestrix: bios phase: end=game_entry", 0), 0u) << entered;
    EXPECT_EQ(std::count(entered.begin(), entered.end(), '\n'), 1);

    // Game reached only through a loaded savestate: no counts at exit.
    const std::string latched = child_stdout([] { fntrace_restore_game_started(1); });
    EXPECT_EQ(latched, "kestrix: bios phase: end=latch_without_entry frame=0\n");
}

}  // namespace
