// The recording table: what each slot writes into the ring, which slots
// borrow the context instead, and the mirrors that answer while recording.
#include "render/gl/gl_fixture.h"
#include "render/gl/ring_consumer.h"

#include "gpu/gpu_ws.h"
#include "gpu/ws_title_config.h"
#include "render/gl/gl_backend.h"
#include "host/host_osd.h"
#include "state/session_services.h"

#include <functional>
#include <string>

using namespace kxgl;

namespace {

constexpr uint64_t kMiB = 1 << 20;

std::vector<uint8_t> words(std::initializer_list<int32_t> w) {
    std::vector<uint8_t> out(w.size() * 4);
    std::memcpy(out.data(), w.begin(), out.size());
    return out;
}

int32_t bits(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

std::string last_borrow() {
    RenderAcquireEvent e{};
    return rt_acquire_events(&e, 1) ? e.reason : "";
}

// Recording on, a consumer thread of the test's own, and a CPU VRAM.
class Recording {
public:
    explicit Recording(uint16_t* vram, uint64_t ring = 32 * kMiB) {
        GL_BACKEND.init(vram);
        host_osd_reset();
        ok_ = ring_.start(ring);
        ring_.run();
        rth_set_recording(1);
    }
    ~Recording() {
        rth_release_borrow();
        rth_set_recording(0);
    }
    bool ok() const { return ok_; }
    std::vector<SeenRecord> drained() {
        rt_drain();
        return ring_.take();
    }
    RingConsumer ring_;

private:
    bool ok_;
};

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override { gpu_reset_state(1); }
    void TearDown() override {
        c.hd_mode = 0;
        gpu_reset_state(1);
    }
    std::vector<uint16_t> vram_ = std::vector<uint16_t>(1024 * 512, 0);
};

TEST_F(RecordTest, EachSlotRecordsItsOperationAndPayload) {
    Recording r(vram_.data());
    ASSERT_TRUE(r.ok());
    const GpuBackend& b = GL_RT_BACKEND;
    uint16_t peek[4];
    const uint64_t to = uint64_t(reinterpret_cast<uintptr_t>(peek));
    const double verts[3][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}, {0.5, -1, 2, 0, 0, 0, 0, 0}};
    std::vector<uint8_t> projected(192);
    std::memcpy(projected.data(), verts, 192);
    const std::vector<uint8_t> tail = words({0x1F, 0x3F, 0x1FF, 1, 2, 1});
    projected.insert(projected.end(), tail.begin(), tail.end());
    const uint16_t pixels[2] = {0x1234, 0x8001};
    struct Case {
        const char* slot;
        std::function<void()> call;
        int op;
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {
        {"set_semi_transparency", [&] { b.set_semi_transparency(1, 2); }, 1, words({1, 2})},
        {"set_mask_bits", [&] { b.set_mask_bits(1, 0); }, 2, words({1, 0})},
        {"set_texture_window", [&] { b.set_texture_window(0xFFFFFFFF); }, 3, words({0xFFFFF})},
        {"set_color_modulation", [&] { b.set_color_modulation(10, 20, 30, 1); }, 4, words({10, 20, 30, 1})},
        {"set_precise_triangle", [&] { b.set_precise_triangle(1, 1 << 16, 2, 3, 4, 5, -6); }, 5,
         words({1, 1 << 16, 2, 3, 4, 5, -6})},
        {"set_perspective_triangle", [&] { b.set_perspective_triangle(1, 1.5f, 2.0f, 0.25f); }, 6,
         words({1, bits(1.5f), bits(2.0f), bits(0.25f)})},
        {"set_dither", [&] { b.set_dither(5); }, 41, words({1})},
        {"set_skip_field", [&] { b.set_skip_field(1); }, 44, words({1})},
        {"fill_rect", [&] { b.fill_rect(1, 2, 3, 4, 0x8001); }, 7, words({1, 2, 3, 4, 0x8001})},
        {"copy_rect", [&] { b.copy_rect(1, 2, 3, 4, 5, 6); }, 8, words({1, 2, 3, 4, 5, 6})},
        {"draw_flat_triangle", [&] { b.draw_flat_triangle(1, 2, 3, 4, 5, 6, 0xFFFF); }, 9,
         words({1, 2, 3, 4, 5, 6, 0xFFFF})},
        {"draw_gouraud_triangle", [&] { b.draw_gouraud_triangle(1, 2, 0x11, 3, 4, 0x22, 5, 6, 0x33); }, 10,
         words({1, 2, 0x11, 3, 4, 0x22, 5, 6, 0x33})},
        {"draw_textured_triangle",
         [&] { b.draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x3F, 0x1FF, 0x1F); }, 11,
         words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x3F, 0x1FF, 0x1F})},
        {"draw_shaded_textured_triangle",
         [&] {
             b.draw_shaded_textured_triangle(1, 2, 3, 4, 0xFFEEDD, 5, 6, 7, 8, 0x10, 9, 10, 11, 12, 0x20, 1, 2, 3, 1);
         },
         12, words({1, 2, 3, 4, 0xFFEEDD, 5, 6, 7, 8, 0x10, 9, 10, 11, 12, 0x20, 1, 2, 3, 1})},
        {"draw_flat_rect", [&] { b.draw_flat_rect(1, 2, 3, 4, 0x7FFF); }, 13, words({1, 2, 3, 4, 0x7FFF})},
        {"draw_textured_rect", [&] { b.draw_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 9); }, 14,
         words({1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"draw_textured_rect_scaled",
         [&] { b.draw_textured_rect_scaled(1, 2, 3, 4, 5, 6, 7, 8, kRectTexelsNearest | 0x001F'01FF'003Full); },
         15, words({1, 2, 3, 4, 5, 6, 7, 8, 0x3F, 0x1FF, 0x1001F})},
        {"draw_line", [&] { b.draw_line(1, 2, 3, 4, 5); }, 16, words({1, 2, 3, 4, 5})},
        {"draw_shaded_line", [&] { b.draw_shaded_line(1, 2, 3, 4, 5, 6); }, 17, words({1, 2, 3, 4, 5, 6})},
        {"vram_write", [&] { b.vram_write(1023, 511, 0xBEEF); }, 18, words({1023, 511, 0xBEEF})},
        {"vram_transfer_in", [&] { b.vram_transfer_in(3, 4, 2, 1, pixels); }, 19,
         words({3, 4, 2, 1, int32_t(0x80011234)})},
        {"vram_transfer_in empty", [&] { b.vram_transfer_in(3, 4, 0, 7, pixels); }, 19, words({3, 4, 0, 7})},
        {"set_draw_area", [&] { b.set_draw_area(1, 2, 300, 200); }, 20, words({1, 2, 300, 200})},
        {"set_draw_offset", [&] { b.set_draw_offset(-5, 7); }, 21, words({-5, 7})},
        {"wide_set_view", [&] { b.wide_set_view(1, 2, 3, 4); }, 23, words({1, 2, 3, 4})},
        {"wide_set_target", [&] { b.wide_set_target(320); }, 24, words({320})},
        {"wide_disable_target", [&] { b.wide_disable_target(); }, 25, words({0})},
        {"wide_clear", [&] { b.wide_clear(320, 1, 2, 0x8000); }, 26, words({320, 1, 2, 0x8000})},
        {"wide_clear_margins", [&] { b.wide_clear_margins(320, 1, 2, 3, 4); }, 27, words({320, 1, 2, 3, 4})},
        {"set_depth_triangle", [&] { b.set_depth_triangle(1, 0.5f, 1.0f, 2.0f); }, 39,
         words({1, bits(0.5f), bits(1.0f), bits(2.0f)})},
        {"hd_texture_note", [&] { b.hd_texture_note(3, 1, 2, 3, 4, 5, 6); }, 40, words({3, 1, 2, 3, 4, 5, 6})},
        {"wide_feedback_rect", [&] { b.wide_feedback_rect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, -1); }, 42,
         words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, -1})},
        {"projected triangle", [&] { gl_renderer_draw_projected_triangle(verts, 0x1F, 0x3F, 0x1FF, 1, 2, 1); }, 28,
         projected},
        {"wide triangle recovery", [&] { gl_renderer_note_wide_triangle_recovery(1); }, 29, words({1})},
        {"deferred peek",
         [&] { EXPECT_EQ(gl_renderer_fbo_peek_deferred(1020, 510, 2, 2, peek), 1); }, 34,
         words({1020, 510, 2, 2, int32_t(uint32_t(to)), int32_t(uint32_t(to >> 32))})},
        {"wide_configure", [&] { b.wide_configure(0, 5); }, 22, words({0, 5})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.slot);
        k.call();
        const std::vector<SeenRecord> seen = r.drained();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].op, k.op);
        EXPECT_EQ(seen[0].mode, 0);
        EXPECT_EQ(seen[0].payload, k.payload);
    }
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(1023, 511, 2, 2, peek), 0) << "outside VRAM";
    RenderThreadStats s{};
    rt_get_stats(&s);
    EXPECT_EQ(s.acquires, 0u) << "draws and state changes never borrow";
    EXPECT_EQ(gl_backend_get(), &GL_RT_BACKEND);
}

TEST_F(RecordTest, WholeVramUploadRecordsOrRunsDirectlyWhenTooLarge) {
    std::vector<uint16_t> frame(1024 * 512);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint16_t(i * 7);
    {
        Recording r(vram_.data());
        r.ring_.keep_payloads = false;
        GL_RT_BACKEND.vram_transfer_in(0, 0, 1024, 512, frame.data());
        const std::vector<SeenRecord> seen = r.drained();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].payload_bytes, 1048592u);
        EXPECT_EQ(vram_[1000], 0) << "recorded, not run";
    }
    Recording r(vram_.data(), kMiB);
    GL_RT_BACKEND.vram_transfer_in(0, 0, 1024, 512, frame.data());
    EXPECT_TRUE(r.drained().empty());
    EXPECT_EQ(last_borrow(), "oversize_upload");
    EXPECT_EQ(vram_, frame) << "run directly";
    RenderThreadStats s{};
    rt_get_stats(&s);
    EXPECT_EQ(s.oversize, 1u);
}

TEST_F(RecordTest, DirectSlotsBorrowUnderTheirNames) {
    Recording r(vram_.data());
    uint32_t out[16];
    uint16_t px[4];
    int w = 0, h = 0;
    const GpuBackend& b = GL_RT_BACKEND;
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"set_scale", [&] { b.set_scale(2); }},
        {"texture_filter", [&] { b.set_texture_filter(1); }},
        {"render_display", [&] { b.render_display(out, 16, 0, 0, 4, 1); }},
        {"render_display_hires", [&] { b.render_display_hires(out, 16, 0, 0, 4, 1); }},
        {"vram_read", [&] { b.vram_read(1, 1); }},
        {"vram_transfer_out", [&] { b.vram_transfer_out(0, 0, 2, 2, px); }},
        {"render_wide_display", [&] { b.render_wide_display(out, 16, 0, 0, 1); }},
        {"wide_dump_full", [&] { b.wide_dump_full(out, 16, &w, &h, 0); }},
        {"display_mode_changed", [&] { b.display_mode_changed(); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        call();
        EXPECT_EQ(last_borrow(), name);
        EXPECT_EQ(rt_held(), 1);
        b.fill_rect(0, 0, 1, 1, 1);
        EXPECT_TRUE(r.drained().empty()) << "held: everything runs directly";
        rth_release_borrow();
    }
}

TEST_F(RecordTest, ATwentyFourBitDisplayRunsEverySlotDirectly) {
    Recording r(vram_.data());
    gpu_write_gp1(0x08000010);
    ASSERT_EQ(gpu_display_is_depth24(), 1);
    GL_RT_BACKEND.fill_rect(0, 0, 16, 1, 0x1234);
    EXPECT_EQ(last_borrow(), "depth24");
    EXPECT_TRUE(r.drained().empty());
    EXPECT_EQ(vram_[15], 0x1234);
    gpu_write_gp1(0x08000000);
}

TEST_F(RecordTest, HdTransferOutCopiesTheMainVramWithWrapping) {
    for (int y : {0, 511})
        for (int x : {0, 1023}) vram_[size_t(y) * 1024 + x] = uint16_t(x * 3 + y * 5 + 1);
    Recording r(vram_.data());
    c.hd_mode = 1;
    uint16_t out[4] = {};
    GL_RT_BACKEND.vram_transfer_out(1023, 511, 2, 2, out);
    const std::vector<SeenRecord> seen = r.ring_.take();
    ASSERT_EQ(seen.size(), 1u) << "drained before the copy";
    EXPECT_EQ(seen[0].op, 43);
    const uint16_t want[4] = {uint16_t(1023 * 3 + 511 * 5 + 1), uint16_t(511 * 5 + 1), uint16_t(1023 * 3 + 1), 1};
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), std::vector<uint16_t>(want, want + 4));
    GL_RT_BACKEND.vram_transfer_out(0, 0, 0, 2, out);
    GL_RT_BACKEND.vram_transfer_out(0, 0, 2, 2, nullptr);
    EXPECT_TRUE(r.drained().empty()) << "nothing for an empty size or no destination";
}

TEST_F(RecordTest, PresentRecordsCarryTheHeadAndOverlays) {
    uint32_t overlay[6] = {1, 2, 3, 4, 5, 6};
    psx_rewind_test_set_overlay(overlay, 3, 2, 0.25f);
    {
        Recording r(vram_.data());
        const int32_t v[9] = {10, 20, 30, 40, 1, 0, 7, 8, 9};
        const uint64_t before = rth_presents();
        ASSERT_TRUE(rth_record_present(31, 9, v));
        EXPECT_EQ(rth_presents(), before + 1);
        const std::vector<SeenRecord> seen = r.drained();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].op, 31);
        ASSERT_EQ(seen[0].payload.size(), 88u + sizeof overlay);
        PresentHead head{};
        std::memcpy(&head, seen[0].payload.data(), 88);
        EXPECT_EQ(head.image_flags, 1u << 2);
        EXPECT_EQ(head.width[2], 3);
        EXPECT_EQ(head.height[2], 2);
        EXPECT_EQ(head.rewind_slide, 0.25f);
        EXPECT_EQ(head.value_count, 8);
        EXPECT_EQ(head.values[7], 8);
        EXPECT_EQ(std::memcmp(seen[0].payload.data() + 88, overlay, sizeof overlay), 0);
    }
    std::vector<uint32_t> big(512 * 256);
    psx_rewind_test_set_overlay(big.data(), 512, 256, 0.0f);
    {
        Recording r(vram_.data(), kMiB);
        const int32_t v[4] = {0, 0, 240, 0};
        EXPECT_FALSE(rth_record_present(32, 4, v));
    }
    psx_rewind_test_set_overlay(nullptr, 0, 0, 0.0f);
}

// Mirrors, the widescreen state record and target admission need a live
// renderer.
class RecordGlTest : public GlFixture {
protected:
    void TearDown() override {
        rth_release_borrow();
        rth_set_recording(0);
        rt_stop();
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 0;
        gpu_ws_backdrop_answer_for_test(-1);
        GlFixture::TearDown();
    }
};

TEST_F(RecordGlTest, DrawModeAndTheWidescreenStateRecord) {
    ASSERT_TRUE(up(1));
    Recording r(cpu_.data());
    const GpuBackend& b = GL_RT_BACKEND;
    auto tri = [&] { b.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, 0); };
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = 1;
    gpu_ws_backdrop_answer_for_test(2);
    tri();
    std::vector<SeenRecord> seen = r.drained();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mode, 0) << "no native-wide width";
    b.wide_configure(640, 64);
    tri();
    tri();
    seen = r.drained();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].op, 22);
    EXPECT_EQ(seen[1].op, 33);
    EXPECT_EQ(seen[1].payload, words({gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0,
                                      gpu_ws_netplay_local_viewport_width(),
                                      gpu_ws_background_requires_full_composite() ? 1 : 0}));
    EXPECT_EQ(seen[2].mode, 9) << "phase mode, backdrop phase 2";
    EXPECT_EQ(seen[3].op, 11) << "op 33 again only on a change";
    g_ws_bd_phase_mode = 0;
    gpu_ws_set_nw_flat_backdrop(!gpu_ws_nw_flat_backdrop_enabled());
    tri();
    seen = r.drained();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].op, 33);
    EXPECT_EQ(seen[1].mode, psx_ws_prim_is_tagged() ? 3 : 1);
    gpu_ws_set_nw_flat_backdrop(!gpu_ws_nw_flat_backdrop_enabled());
}

TEST_F(RecordGlTest, MirrorsAnswerWhileRecording) {
    ASSERT_TRUE(up(2));
    Recording r(cpu_.data());
    const GpuBackend& b = GL_RT_BACKEND;
    g.effective_scale = 3;
    EXPECT_EQ(b.scale(), 2) << "the scale when recording began";
    g.effective_scale = 2;
    b.set_draw_area(5, 6, 70, 80);
    int a[4] = {};
    b.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{5, 6, 70, 80}));
    int d[4] = {};
    GL_BACKEND.get_draw_area(&d[0], &d[1], &d[2], &d[3]);
    EXPECT_NE(d[2], 70) << "only recorded";
    r.drained();
}

TEST_F(RecordGlTest, TargetAdmission) {
    ASSERT_TRUE(up(1));
    struct Case {
        int width, gpu_limit;
        std::vector<int> ids;
        int active;  // after the last id
    };
    const Case cases[] = {
        {640, 0, {0, 100, 200, 300}, 1},
        {640, 0, {0, 100, 200, 300, 400}, 0},
        {640, 0, {0, 100, 200, 300, 100}, 1},
        {1200, 1000, {0}, 0},
        {640, 1000, {0}, 1},
    };
    for (const Case& k : cases) {
        Recording r(cpu_.data());
        const int saved = g.gpu_limit;
        g.gpu_limit = k.gpu_limit;
        GL_RT_BACKEND.wide_configure(0, 0);
        GL_RT_BACKEND.wide_configure(k.width, 32);
        for (int id : k.ids) GL_RT_BACKEND.wide_set_target(id);
        EXPECT_EQ(rth_target_active(), k.active) << k.width << " " << k.ids.size();
        g.gpu_limit = saved;
        r.drained();
    }
}

TEST_F(RecordGlTest, WideTriangleRecoveriesCountOnlyWithAnActiveTarget) {
    ASSERT_TRUE(up(1));
    struct Case {
        int flag, wide_active, counted;
    };
    for (const Case& k : {Case{1, 1, 1}, Case{0, 1, 0}, Case{1, 0, 0}}) {
        const uint64_t before = gl_renderer_wide_triangle_recovery_count();
        ds.wide_active = k.wide_active;
        gl_renderer_note_wide_triangle_recovery(k.flag);
        EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), before + uint64_t(k.counted)) << k.flag << k.wide_active;
    }
    ds.wide_active = 0;
}

}  // namespace
