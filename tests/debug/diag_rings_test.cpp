// Diagnostic rings: feeding, wrap-around, freezing and the dump commands.
#include "debug/diag_rings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdlib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug_client.h"

namespace {
using kxdbg::DebugServerTest;
using nlohmann::json;

json first_line(const std::string& reply) { return json::parse(reply.substr(0, reply.find('\n'))); }

class RingsTest : public DebugServerTest {
protected:
    json ask(const std::string& line) { return first_line(request(line + "\n")); }
};

std::map<uint32_t, uint32_t> g_mem;
uint32_t fake_read(CPUState*, uint32_t a) {
    auto it = g_mem.find(a);
    return it == g_mem.end() ? 0 : it->second;
}

TEST_F(RingsTest, UnknownDispatchSummaryRebuildsFromTheRing) {
    // The ring and its counts live for the whole process, so the checks run
    // in a fresh copy of the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the program
    EXPECT_EXIT(
        {
            [&] {
                ASSERT_EQ(crash_trace_unknown_seq_get(), 0u) << "needs a fresh process";
                for (int i = 0; i < 10; ++i) psx_unknown_dispatch_record(0x80020000u, 0x20000u, 1, 2, 3);
                for (int i = 0; i < 7; ++i) psx_unknown_dispatch_record(0x80030000u, 0x30000u, 1, 2, 3);
                for (uint32_t i = 0; i < 300; ++i)
                    psx_unknown_dispatch_record(0x80100000u + 4 * i, 0x100000u + 4 * i, 0, 0, 0);

                json doc = ask("{\"cmd\":\"unknown_dispatch_log\",\"id\":3}");
                EXPECT_EQ(doc["total"], 317);
                EXPECT_EQ(doc["unique"], 302);
                ASSERT_EQ(doc["summary"].size(), 200u);
                EXPECT_EQ(doc["summary"][0], json({{"phys", "0x00020000"}, {"count", 10}}));
                EXPECT_EQ(doc["summary"][1], json({{"phys", "0x00030000"}, {"count", 7}}));

                // Fill the ring with another address: the old counts linger until the
                // next summary rebuilds them from what the ring still holds.
                for (int i = 0; i < 65536; ++i) psx_unknown_dispatch_record(0x80040000u, 0x40000u, 0, 0, 0);
                doc = ask("{\"cmd\":\"unknown_dispatch_log\"}");
                EXPECT_EQ(doc["summary"][0]["phys"], "0x00040000");
                EXPECT_EQ(doc["summary"][1]["count"], 10);
                doc = ask("{\"cmd\":\"unknown_dispatch_log\"}");
                ASSERT_EQ(doc["summary"].size(), 1u);
                EXPECT_EQ(doc["summary"][0]["count"], 65536);
                EXPECT_EQ(doc["unique"], 1);

                // 65853 entries so far: slot n holds entry n + 65536 once wrapped.
                EXPECT_EQ(crash_trace_unknown_get(0).seq, 65536u);
                doc = ask("{\"cmd\":\"unknown_dispatch_log\",\"tail\":100000}");
                EXPECT_EQ(doc["tail"], 65536);
                // The list starts at the oldest entry still held and stops at the reply
                // block's margin, closed as valid JSON.
                ASSERT_GT(doc["entries"].size(), 10000u);
                EXPECT_EQ(doc["entries"][0]["seq"], 65853 - 65536);
                doc = ask("{\"cmd\":\"unknown_dispatch_log\",\"tail\":3}");
                ASSERT_EQ(doc["entries"].size(), 3u);
                EXPECT_EQ(doc["entries"].back()["seq"], 65852);
                EXPECT_EQ(doc["entries"].back()["phys"], "0x00040000");
            }();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RingsTest, BiosCallsAreCountedAndFiltered) {
    // The call ring lives for the whole process: a fresh copy of the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the program
    EXPECT_EXIT(
        {
            [&] {
                psx_bioscall_record(0xA0, 0x3F, 0x1000, 1, 2, 3, 4, 0x80010000u);
                psx_bioscall_record(0xA0, 0x3F, 0x1000, 1, 2, 3, 4, 0x80010000u);
                psx_bioscall_record(0xB0, 0x3F, 0x2000, 0, 0, 0, 0, 0);
                psx_bioscall_record(0xB0, 0x12, 0x3000, 0, 0, 0, 0, 0);
                json doc = ask("{\"cmd\":\"bioscall_dump\",\"index\":63}");
                EXPECT_EQ(doc["unique"], 3);
                ASSERT_EQ(doc["counts"].size(), 2u);
                doc = ask("{\"cmd\":\"bioscall_dump\",\"tail\":10,\"table\":\"0xB0\"}");
                ASSERT_EQ(doc["entries"].size(), 2u);
                EXPECT_EQ(doc["entries"][1]["func"], "0x00003000");
                // A bare decimal table reaches the reader as its hexadecimal form.
                doc = ask("{\"cmd\":\"bioscall_dump\",\"table\":160}");
                ASSERT_EQ(doc["counts"].size(), 1u);
                EXPECT_EQ(doc["counts"][0]["count"], 2);
            }();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RingsTest, ParityRunsCollapseAndTriggerFreezes) {
    g_mem = {{0x108, 0x2000}, {0x2000, 0xA000E35Cu}, {0x80010000u, 0x55}};
    const uint32_t watch[] = {0x80010000u};
    parity_trace_config(0, 0x800CD3F8u, 136, 0, watch, 1);
    parity_trace_reset();
    parity_trace_arm(1);
    for (int i = 0; i < 10; ++i) parity_trace_record(0, 0x1234, 0, 0, 0x1234, fake_read, nullptr);
    parity_trace_record(3, 0x5678, 0, 0, 0xA000F000u, fake_read, nullptr);

    json doc = ask("{\"cmd\":\"parity_dump\",\"transitions\":1}");
    EXPECT_EQ(doc["count"], 11);
    ASSERT_EQ(doc["emitted"], 2);
    EXPECT_EQ(doc["entries"][0]["reps"], 10);
    EXPECT_EQ(doc["entries"][0]["cur_tcb"], "0xA000E35C");
    EXPECT_EQ(doc["entries"][0]["w"][0], "0x00000055");
    EXPECT_EQ(doc["entries"][1]["kind"], "yield");
    EXPECT_EQ(ask("{\"cmd\":\"parity_dump\"}")["emitted"], 11);

    parity_trace_record(0, 0x800CD3F8u, 0, 0, 0x800CD3F8u, fake_read, nullptr);
    parity_trace_record(0, 0x1, 0, 0, 0x1, fake_read, nullptr);
    doc = ask("{\"cmd\":\"parity_dump\",\"count\":1}");
    EXPECT_EQ(doc["frozen"], 1);
    EXPECT_EQ(doc["total"], 12);
    EXPECT_EQ(doc["entries"][0]["kind"], "trigger");

    EXPECT_EQ(request("{\"cmd\":\"parity_ctl\",\"id\":4,\"arm\":2}\n"),
              "{\"id\":4,\"ok\":true,\"armed\":1,\"frozen\":1,\"total\":12}\n\n");
    EXPECT_EQ(request("{\"cmd\":\"parity_ctl\",\"id\":4,\"reset\":1,\"arm\":0}\n"),
              "{\"id\":4,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n");
    parity_trace_arm(0);
}

TEST(ParityTrace, StoresTouchWatchedWordsByPhysicalOverlap) {
    g_mem.clear();
    // A count above six is clamped to the six slots there are.
    const uint32_t watch[9] = {0x80010000u};
    parity_trace_config(0, 0, 0, 0, watch, 9);
    parity_trace_reset();
    parity_trace_arm(1);
    struct Case {
        uint32_t address;
        int size;
        bool touches;
    };
    const Case cases[] = {
        {0x00010002u, 2, true}, {0x8000FFFCu, 4, false}, {0xA0010003u, 1, true},
        {0x00010004u, 4, false}, {0x8000FFFDu, 4, true},  {0x00010000u, 0, true},
    };
    uint32_t pc = 0x100;
    for (const Case& c : cases) {
        parity_trace_note_write(c.address, c.size, ++pc);
        ParityEntry e{};
        parity_trace_record(0, 0, 0, 0, 0, fake_read, nullptr);
        ASSERT_EQ(parity_trace_get(&e, 1), 1u);
        EXPECT_EQ(e.wwpc[0] == pc, c.touches) << std::hex << c.address << " size " << c.size;
    }
    // Reads of a watched word go to the read ring.
    parity_trace_note_read(0x80010000u, 0x77, 0x900);
    ParityEntry r{};
    ASSERT_EQ(parity_trace_reads_get(&r, 4), 1u);
    EXPECT_EQ(r.target, 0x77u);
    EXPECT_EQ(r.epc, 0x80010000u);
    parity_trace_arm(0);
    parity_trace_note_write(0x00010000u, 4, 0xDEAD);
    EXPECT_EQ(parity_kind_str(7), std::string("?"));
}

TEST_F(RingsTest, DeviceTraceFiltersBySourceAndCycleWindow) {
    device_trace_reset();
    device_trace_note(0, 0);  // disarmed: ignored
    device_trace_arm(1);
    for (uint32_t i = 0; i < 12; ++i) device_trace_note(i, i * 10);
    device_trace_arm(0);
    json doc = ask("{\"cmd\":\"devtrace_dump\",\"src\":0,\"cyc_lo\":0}");
    EXPECT_EQ(doc["count"], 12);
    ASSERT_EQ(doc["emitted"], 1);
    EXPECT_EQ(doc["events"][0]["src"], "vblank");
    // An empty window still reports how many were examined.
    doc = ask("{\"cmd\":\"devtrace_dump\",\"src\":0,\"cyc_lo\":\"0x10\",\"cyc_hi\":16}");
    EXPECT_EQ(doc["count"], 12);
    EXPECT_EQ(doc["emitted"], 0);
    doc = ask("{\"cmd\":\"devtrace_dump\",\"count\":2}");
    ASSERT_EQ(doc["events"].size(), 2u);
    EXPECT_EQ(doc["events"][1]["src"], "?");
    EXPECT_EQ(doc["events"][0]["src"], "pio");
}

TEST_F(RingsTest, CallEntryProfileIsAlwaysEmpty) {
    const char* expected =
        "{\"id\":1,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
        "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}}\n";
    EXPECT_EQ(request("{\"cmd\":\"ce_profile\",\"id\":1}\n"), expected);
    EXPECT_EQ(request("{\"cmd\":\"ce_profile\",\"id\":1}\n"), expected);
    char tiny[8];
    EXPECT_EQ(ce_profile_json(tiny, sizeof tiny), 0);
    EXPECT_EQ(ce_profile_json(nullptr, 0), 0);
}

// Start-up arming: a switch counts when set, not empty and not starting
// with "0"; the lines go to standard output.
TEST(DiagRingsEnv, ArmsFromTheEnvironment) {
    struct Case {
        const char* parity;  // null = unset
        const char* devtrace;
        const char* tcb;
        bool parity_armed;
        bool device_armed;
        const char* line;  // expected parity line, or null
    };
    const Case cases[] = {
        {"1", nullptr, nullptr, true, true, "kestrix: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (2 watch)\n"},
        {"yes", nullptr, "0x1234", true, true, "kestrix: parity trace ARMED tcb=0x00001234 trigger=0x800CD3F8 (2 watch)\n"},
        // An empty TCB value keeps the default.
        {"1", nullptr, "", true, true, "kestrix: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (2 watch)\n"},
        {"", nullptr, nullptr, false, false, nullptr},
        {"0", nullptr, nullptr, false, false, nullptr},
        {"01", "1", nullptr, false, true, nullptr},
        {nullptr, "", nullptr, false, false, nullptr},
        {nullptr, "0x", nullptr, false, false, nullptr},
        {nullptr, "on", nullptr, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parity ? c.parity : "(unset)") + " / " + (c.devtrace ? c.devtrace : "(unset)"));
        parity_trace_arm(0);
        device_trace_arm(0);
        c.parity ? setenv("PSX_PARITY_TRACE", c.parity, 1) : unsetenv("PSX_PARITY_TRACE");
        c.devtrace ? setenv("PSX_DEVTRACE", c.devtrace, 1) : unsetenv("PSX_DEVTRACE");
        c.tcb ? setenv("PSX_PARITY_TCB", c.tcb, 1) : unsetenv("PSX_PARITY_TCB");
        setenv("PSX_PARITY_WATCH", "0x10,,0x20", 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        diag_rings_arm_from_env();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "");
        EXPECT_EQ(parity_trace_is_armed(), c.parity_armed ? 1 : 0);
        EXPECT_EQ(device_trace_is_armed(), c.device_armed ? 1 : 0);
        std::string expected = c.line ? c.line : "";
        if (c.device_armed) expected += "kestrix: device-event trace ARMED\n";
        EXPECT_EQ(out, expected);
    }
    parity_trace_arm(0);
    device_trace_arm(0);
    unsetenv("PSX_PARITY_TRACE");
    unsetenv("PSX_PARITY_WATCH");
    unsetenv("PSX_PARITY_TCB");
    unsetenv("PSX_DEVTRACE");
}

TEST(DiagRingsEnv, ParityWatchListSkipsEmptyItemsAndKeepsSix) {
    struct Case {
        const char* list;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {nullptr, {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u}},
        {"", {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u}},
        {"0x10,,0x20", {0x10, 0x20}},
        {",0x10, ,0x20,", {0x10, 0x20}},
        {"1,2,3,4,5,6,7", {1, 2, 3, 4, 5, 6}},
        {",,,", {}},
        {"010,0x8", {8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list ? c.list : "(unset)");
        uint32_t out[6] = {};
        const int n = diag_parse_parity_watch(c.list, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.words);
    }
}

}  // namespace
