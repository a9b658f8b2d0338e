// Frame-trace export: the form the format picks, the echoed text and the
// counters; and the recursion probe, which answers nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "debug_machine.h"
#include "debug_run_line.h"
#include "exec/abi/psx_frame_trace.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class DebugPassTest : public DebugMachineTest {
protected:
    void TearDown() override {
        psx_frame_trace_reset();
        psx_frame_trace_set_enabled(0);
        DebugMachineTest::TearDown();
    }
};

TEST_F(DebugPassTest, FrameTraceExportsTheFormTheExactNamePicks) {
    psx_frame_trace_set_enabled(1);
    for (int i = 0; i < 3; ++i) {
        psx_frame_trace_open();
        psx_frame_trace_ids(uint64_t(i), 100u * uint64_t(i));
        psx_frame_trace_commit();
    }
    const auto plain = [](int n) {
        std::string text(size_t(psx_frame_trace_to_json(nullptr, 0, uint32_t(n))) + 1, '\0');
        psx_frame_trace_to_json(text.data(), int(text.size()), uint32_t(n));
        return json::parse(text.c_str());
    };
    const auto chrome = [](int n) {
        std::string text(size_t(psx_frame_trace_to_chrome_json(nullptr, 0, uint32_t(n))) + 1, '\0');
        psx_frame_trace_to_chrome_json(text.data(), int(text.size()), uint32_t(n));
        return json::parse(text.c_str());
    };
    struct Case {
        const char* request;
        const char* format;
        int max;
        json trace;
    } cases[] = {
        {R"({"cmd":"frame_trace","id":1})", "json", 240, plain(240)},
        {R"({"cmd":"frame_trace","id":1,"format":"chrome","max":2})", "chrome", 2, chrome(2)},
        {R"({"cmd":"frame_trace","id":1,"format":"Chrome"})", "Chrome", 240, plain(240)},
        {R"({"cmd":"frame_trace","id":1,"max":-4})", "json", 0, plain(0)},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        ASSERT_FALSE(r.is_discarded()) << c.request;
        EXPECT_EQ(r["ok"], true) << c.request;
        EXPECT_EQ(r["format"], c.format) << c.request;
        EXPECT_EQ(r["max"], c.max) << c.request;
        EXPECT_EQ(r["count"], 3) << c.request;
        EXPECT_EQ(r["enabled"], 1) << c.request;
        EXPECT_EQ(r["trace"], c.trace) << c.request;
    }
}

TEST_F(DebugPassTest, SynthRecurseSendsNoBytes) {
    EXPECT_EQ(run_joined(R"({"cmd":"synth_recurse","id":2})"), "");
}

}  // namespace
