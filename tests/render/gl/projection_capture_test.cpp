// Projection capture and replay driven through the hook as the geometry unit
// calls it: matching across frames, the blendable rule, replays inside a
// render pass, resets, and render passes as the interpolation source.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/memory.h"
#include "core/render_pass.h"
#include "exec/abi/cpu_state.h"
#include "gpu/projection_hook.h"
#include "host/mod_services.h"
#include "mods/mod_plugin_options.h"
#include "render/gl/projection_capture.h"

namespace projection_capture {

namespace {

constexpr uint32_t kRtps = 0x00180001u;

struct SetDeleter {
    void operator()(PSXProjectionSet* s) const { psx_projection_destroy(s); }
};
using Set = std::unique_ptr<PSXProjectionSet, SetDeleter>;

// A CPU whose GTE holds a turn about z, a translation and one vertex.
CPUState cpu_with(double radians, int32_t tx, uint32_t ra = 0x80012340u, uint32_t vxy = 0x00100020u) {
    CPUState cpu{};
    const int16_t c = int16_t(std::lround(std::cos(radians) * 4096)), s = int16_t(std::lround(std::sin(radians) * 4096));
    const int16_t m[9] = {c, int16_t(-s), 0, s, c, 0, 0, 0, 4096};
    for (int i = 0; i < 4; ++i) cpu.gte_ctrl[i] = uint32_t(uint16_t(m[2 * i])) | uint32_t(uint16_t(m[2 * i + 1])) << 16;
    cpu.gte_ctrl[4] = uint32_t(m[8]);
    cpu.gte_ctrl[5] = uint32_t(tx);
    cpu.gte_data[0] = vxy;
    cpu.gte_data[1] = 0x40;
    cpu.gpr[31] = ra;
    return cpu;
}

class Projection : public ::testing::Test {
protected:
    void SetUp() override {
        psx_projection_reset_session();
        set_.reset(psx_projection_create(64));
        ASSERT_NE(set_, nullptr);
    }
    void TearDown() override {
        g_psx_render_pass_active = 0;
        psx_store_watch_refresh();
        set_.reset();
        psx_projection_reset_session();
        KestrixV4::mod_plugin_options_clear_for_tests();
    }
    // One captured frame of the given commands' CPU states.
    void capture(std::initializer_list<CPUState> cpus, uint32_t gap = 1, double max_speed = 1000) {
        psx_projection_capture_begin(set_.get());
        ASSERT_NE(g_psx_projection_command, nullptr);
        for (CPUState c : cpus) EXPECT_EQ(g_psx_projection_command(&c, kRtps), 0);
        psx_projection_capture_end(set_.get(), gap, max_speed);
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }
    // The translation x the unit would use for this command in a pass at t16.
    int32_t replayed_x(CPUState cpu, uint32_t t16, int* hooked = nullptr) {
        g_psx_render_pass_active = 1;
        psx_store_watch_refresh();
        psx_projection_replay_begin(set_.get(), t16);
        const int h = g_psx_projection_command ? g_psx_projection_command(&cpu, kRtps) : 0;
        psx_projection_replay_end(set_.get());
        g_psx_render_pass_active = 0;
        psx_store_watch_refresh();
        if (hooked) *hooked = h;
        return int32_t(cpu.gte_ctrl[5]);
    }
    PSXProjectionStats stats() {
        PSXProjectionStats s{};
        psx_projection_stats(set_.get(), &s);
        return s;
    }
    Set set_;
};

TEST(ProjectionSets, Capacity) {
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(262145), nullptr);
    PSXProjectionSet* s = psx_projection_create(262144);
    EXPECT_NE(s, nullptr);
    psx_projection_destroy(s);
    psx_projection_destroy(nullptr);
}

TEST_F(Projection, TwoLikeObjectsAreToldApartByTheirTransforms) {
    capture({cpu_with(0, 0), cpu_with(0, 1000)});
    capture({cpu_with(0, 1010), cpu_with(0, 10)});  // drawn in the other order
    const PSXProjectionStats s = stats();
    EXPECT_EQ(s.entries, 2u);
    EXPECT_EQ(s.blended, 2u);
    EXPECT_EQ(s.moving, 2u);
    EXPECT_EQ(s.unmatched, 0u);
    int hooked = 0;
    EXPECT_EQ(replayed_x(cpu_with(0, 1010), 32768, &hooked), 1005);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(replayed_x(cpu_with(0, 10), 32768), 5);
    EXPECT_EQ(replayed_x(cpu_with(0, 10), 65536 * 2), 10) << "t16 past 65,536 is the current transform";
    EXPECT_EQ(replayed_x(cpu_with(0, 999), 32768), 999) << "no record with this transform";
    EXPECT_EQ(stats().replayed, 0u) << "counted per replay";
}

TEST_F(Projection, SpeedLimitsGapsAndTurns) {
    capture({cpu_with(0, 0), cpu_with(0.2, 50, 0x80020000u)});
    capture({cpu_with(0, 5), cpu_with(0.2, 50, 0x80020000u)}, 1, 0);
    PSXProjectionStats s = stats();
    EXPECT_EQ(s.rejected, 1u) << "max_speed 0 rejects any translation change";
    EXPECT_EQ(s.blended, 1u) << "an unchanged transform is blendable";
    EXPECT_EQ(s.moving, 0u);
    capture({cpu_with(0, 5)}, 9);
    EXPECT_EQ(stats().unmatched, 1u) << "a gap of 9 matches nothing";
    capture({cpu_with(0, 5)});
    capture({cpu_with(1.3, 5)});
    EXPECT_EQ(stats().rejected, 1u) << "a turn beyond 1.2 radians";
}

TEST_F(Projection, ResetsLeaveTheNextFrameNothingToMatch) {
    capture({cpu_with(0, 0)});
    psx_projection_reset_session();
    capture({cpu_with(0, 10)});
    EXPECT_EQ(stats().unmatched, 1u);

    // A full capture drops commands and cannot serve as the previous one.
    Set small(psx_projection_create(1));
    psx_projection_capture_begin(small.get());
    for (CPUState c : {cpu_with(0, 0), cpu_with(0, 1)}) g_psx_projection_command(&c, kRtps);
    psx_projection_capture_end(small.get(), 1, 1000);
    PSXProjectionStats s{};
    psx_projection_stats(small.get(), &s);
    EXPECT_EQ(s.dropped, 1u);
    psx_projection_capture_begin(small.get());
    CPUState c = cpu_with(0, 0);
    g_psx_projection_command(&c, kRtps);
    psx_projection_capture_end(small.get(), 1, 1000);
    psx_projection_stats(small.get(), &s);
    EXPECT_EQ(s.unmatched, 1u);
}

TEST_F(Projection, HookOwnershipAndRenderPassRules) {
    capture({cpu_with(0, 0)});
    capture({cpu_with(0, 10)});
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    psx_projection_capture_begin(set_.get());
    EXPECT_EQ(g_psx_projection_command, nullptr) << "no capture starts inside a pass";
    EXPECT_EQ(stats().entries, 1u);
    psx_projection_replay_begin(set_.get(), 32768);
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    CPUState c = cpu_with(0, 10);
    EXPECT_EQ(g_psx_projection_command(&c, kRtps), 0) << "a replay outside a pass removes the hook";
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(c.gte_ctrl[5], 10u);
    psx_projection_replay_begin(set_.get(), 32768);
    EXPECT_EQ(g_psx_projection_command, nullptr) << "replays start only inside a pass";
    // Other commands never reach the sets.
    psx_projection_capture_begin(set_.get());
    EXPECT_EQ(g_psx_projection_command(&c, 0x0000000Cu), 0);
    psx_projection_capture_end(set_.get(), 1, 1000);
    EXPECT_EQ(stats().entries, 0u);
}

TEST_F(Projection, RenderPassesAsTheInterpolationSource) {
    const struct {
        const char* value;
        int result;
        uint32_t rate;
    } cases[] = {{"120", 1, 120}, {"display", 1, 0}, {"12x", 1, 0}, {"30", 0, 0}};
    for (const auto& c : cases) {
        KestrixV4::mod_plugin_options_set_value_for_tests("pkg", "feat", "rate", c.value);
        EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feat", "rate", 0), c.result) << c.value;
        if (c.result) {
            EXPECT_EQ(mod_host_selections().interpolation_rate, c.rate) << c.value;
        }
        EXPECT_EQ(mod_host_selections().interpolation_source, 1) << c.value;
        EXPECT_EQ(mod_host_selections().interpolation_blend, 2) << c.value;
    }
    CPUState cpu{};
    const RenderPassFrameRequest short_request{16, 1, 0, 0, 0, 64, 64};
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &short_request, [](CPUState*, void*, uint32_t) { return 1; }, nullptr),
              0);
}

}  // namespace

}  // namespace projection_capture
