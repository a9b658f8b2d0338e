// Display commands: the aspect the host accepts, the scanline overlay's
// kept strength and the dynamic-resolution refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/host_debug_services.h"
#include "debug_machine.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class DebugDisplayTest : public DebugMachineTest {
protected:
    void SetUp() override {
        DebugMachineTest::SetUp();
        on_ = psx_video_get_scanlines(&strength_);
    }
    void TearDown() override {
        psx_debug_display_aspect(4, 3, 0);
        psx_video_set_scanlines(on_, strength_);
        DebugMachineTest::TearDown();
    }
    int on_ = 0;
    float strength_ = 0;
};

TEST_F(DebugDisplayTest, AspectAndDynamicResolutionRefusals) {
    struct Case {
        const char* request;
        const char* error;  // null: accepted
    } cases[] = {
        {R"({"cmd":"display_aspect","id":1,"num":16,"den":9})", nullptr},
        {R"({"cmd":"display_aspect","id":1,"num":3,"den":4})", "invalid display aspect (4:3 or wider, terms 1..99)"},
        {R"({"cmd":"display_aspect","id":1,"num":100,"den":9})", "invalid display aspect (4:3 or wider, terms 1..99)"},
        {R"({"cmd":"dynres_force","id":1})", "need scale (0 releases)"},
        {R"({"cmd":"dynres_force","id":1,"scale":2})", "dynamic resolution is not on"},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        ASSERT_FALSE(r.is_discarded()) << c.request;
        if (c.error)
            EXPECT_EQ(r["error"], c.error) << c.request;
        else
            EXPECT_EQ(r["ok"], true) << c.request;
    }
    EXPECT_EQ(ask(R"({"cmd":"dynres","id":2})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"display_timing","id":2})")["ok"], true);
    const json fg = ask(R"({"cmd":"frame_gen","id":4})");
    EXPECT_EQ(fg["ok"], true);
    EXPECT_EQ(fg["enabled"], 0) << "no renderer generates frames here";
    EXPECT_EQ(fg["id"], 4);
}

TEST_F(DebugDisplayTest, ScanlineOutOfRangeStrengthIsKeptAndOnApplies) {
    psx_video_set_scanlines(0, 0.4f);
    const json r = ask(R"({"cmd":"scanline","id":3,"on":1,"pct":150})");
    EXPECT_EQ(r["scanlines"], 1);
    EXPECT_EQ(r["strength_pct"], 40);
    const json set = ask(R"({"cmd":"scanline","id":3,"pct":75})");
    EXPECT_EQ(set["scanlines"], 1) << "without on the flag is kept";
    EXPECT_EQ(set["strength_pct"], 75);
}

}  // namespace
