// VK_BACKEND on lavapipe: the table, the flat and textured batches, the mask
// bits in the stencil, the copy and the reads, and the same scenes drawn by
// the software rasterizer and the Vulkan backend compared word for word.
#include "render/vulkan/vk_fixture.h"

#include "render/vulkan/vk_backend.h"
#include "render/sw/sw_raster.h"

#include <cstdlib>
#include <functional>

using namespace kxvk;

namespace {

TEST(VkBackendTableTest, SlotsAndBoundsRules) {
    const GpuBackend* t = vk_backend_get();
    ASSERT_EQ(t, &VK_BACKEND);
    EXPECT_STREQ(t->name, "vulkan");
    const void* const* slots = reinterpret_cast<const void* const*>(t);
    for (int i = 1; i < 47; ++i) {
        const bool empty = i == 12 || i == 13 || i >= 41;
        EXPECT_EQ(slots[i] == nullptr, empty) << "slot " << i;
    }
    // Bounds: a span over two 256-texel blocks reads the whole block.
    float u[3] = {250, 260, 255}, x[3] = {0, 10, 5}, y[3] = {0, 0, 10};
    int lo, hi;
    tex_bounds_axis(u, x, y, 1, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    // A sprite of width 16 from 0 reads 0..15; mirrored from 15 to -1 it reads
    // 15 down to 0, its ends moved on by one.
    int s0 = 0, e0 = 16;
    sprite_bounds_axis(&s0, &e0, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 15);
    int s1 = 15, e1 = -1;
    sprite_bounds_axis(&s1, &e1, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 15);
    EXPECT_EQ(s1, 16);
    EXPECT_EQ(e1, 0);
}

TEST(VkBackendTableTest, SettersKeepTheirRulesAndInitRestoresTheDefaults) {
    // The software rasterizer keeps the pointer after the test.
    static std::vector<uint16_t> vram(1024 * 512);
    vkb_init(vram.data());
    const int scale = vkb_scale();
    vkb_set_scale(5);
    vkb_set_scale(0);
    EXPECT_EQ(vkb_scale(), scale);
    vkb_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_FALSE(d.persp);
    vkb_set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
    EXPECT_TRUE(d.persp);
    vkb_set_precise_triangle(1, 65536 * 3 / 2, 0, 0, 0, 0, 0);
    EXPECT_TRUE(d.precise);
    EXPECT_FLOAT_EQ(d.px[0], 1.5f);
    vkb_draw_flat_triangle(0, 0, 1, 0, 0, 1, 0x7FFF);  // no targets: nothing drawn, flags still clear
    EXPECT_FALSE(d.precise);
    EXPECT_FALSE(d.persp);
    vkb_set_texture_window(1 | 2 << 5 | 3 << 10 | 4 << 15);
    EXPECT_EQ(d.win_mask_x, 1);
    EXPECT_EQ(d.win_off_y, 4);
    vkb_set_draw_area(1, 2, 3, 4);
    vkb_set_color_modulation(1, 2, 3, 1);
    vkb_init(vram.data());
    int a[4];
    vkb_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(a[2], 1023);
    EXPECT_EQ(a[3], 511);
    EXPECT_EQ(d.mod_r, 128);
    EXPECT_EQ(d.win_mask_x, 0);
    vkb_get_draw_area(nullptr, nullptr, nullptr, nullptr);
    // The perspective triangle above went to the software rasterizer too;
    // after the reset it draws reference blocks again instead of refusing.
    const uint32_t fill[3] = {0x02000000u, 0, 0x00010001u};
    SourceBlockRequest rq{};
    rq.words = fill;
    rq.draw_right = 1023;
    rq.draw_bottom = 511;
    EXPECT_EQ(sw_draw_source_block(&rq, nullptr), 1);
}

class VkBackendTest : public VkFixture {
protected:
    bool start(int scale) {
        if (!up(scale)) return false;
        VK_BACKEND.init(cpu_.data());
        return true;
    }
    uint16_t at(int x, int y) { return vkb_vram_read(x, y); }
};

TEST_F(VkBackendTest, FlatBatchesBreakOnBlendAndMaskOnly) {
    ASSERT_TRUE(start(1));
    vk_gpu_sync_internal();
    const uint32_t geo = g.counters.geo;
    vkb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x001F);
    vkb_set_texture_window(0x21);  // does not break a flat batch
    vkb_draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x001F);
    vkb_set_semi_transparency(1, 2);
    vkb_draw_flat_triangle(40, 0, 50, 0, 40, 10, 0x001F);
    EXPECT_EQ(g.counters.geo, geo + 1);
    flush_geometry();
    EXPECT_EQ(g.counters.geo, geo + 2);
    // A flat triangle after a textured one draws the textured batch first.
    vkb_set_semi_transparency(0, 0);
    vkb_draw_textured_rect(100, 100, 8, 8, 0, 0, 0, 0, 2 << 7);
    const uint32_t tex = g.counters.tex;
    vkb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x001F);
    EXPECT_EQ(g.counters.tex, tex + 1);
}

TEST_F(VkBackendTest, SemiTransparentModesBlendOverWhite) {
    ASSERT_TRUE(start(1));
    struct Case {
        int mode;
        uint16_t want;
    };
    // Grey 8 over white 31: mode 2 gives 31 - 8 = 23, mode 3 gives 31 (saturated),
    // and mode 3 over grey 8 with grey 8 gives 8 + 2 = 10.
    for (const Case& c : {Case{2, 23 | 23 << 5 | 23 << 10}, Case{3, 0x7FFF}}) {
        vkb_set_semi_transparency(0, 0);
        vkb_draw_flat_rect(0, 0, 16, 16, 0x7FFF);
        vkb_set_semi_transparency(1, c.mode);
        vkb_draw_flat_rect(0, 0, 16, 16, 8 | 8 << 5 | 8 << 10);
        EXPECT_EQ(at(5, 5), c.want) << c.mode;
    }
    vkb_set_semi_transparency(0, 0);
    vkb_draw_flat_rect(0, 0, 16, 16, 8 | 8 << 5 | 8 << 10);
    vkb_set_semi_transparency(1, 3);
    vkb_draw_flat_rect(0, 0, 16, 16, 8 | 8 << 5 | 8 << 10);
    EXPECT_EQ(at(5, 5), 10 | 10 << 5 | 10 << 10);
}

TEST_F(VkBackendTest, ZeroLengthLineIsOnePixelAndFullBufferRestarts) {
    ASSERT_TRUE(start(1));
    vkb_draw_line(10, 10, 10, 10, 0x001F);
    EXPECT_EQ(at(10, 10), 0x001F);
    EXPECT_EQ(at(9, 10), 0);
    EXPECT_EQ(at(11, 10), 0);
    EXPECT_EQ(at(10, 11), 0);
    // Fill the vertex buffer: the triangle that no longer fits draws the
    // batch, synchronises and starts again at index 0.
    vk_gpu_sync_internal();
    g.flat_base = kFlatVertices - 3;  // as if that many were drawn since the last wait
    const uint32_t syncs = g.counters.sync, geo = g.counters.geo;
    vkb_draw_flat_triangle(0, 0, 1, 0, 0, 1, 0x001F);
    EXPECT_EQ(g.flat_base + g.flat_count, kFlatVertices);
    vkb_draw_flat_triangle(0, 0, 1, 0, 0, 1, 0x001F);
    EXPECT_EQ(g.counters.geo, geo + 1);
    EXPECT_EQ(g.counters.sync, syncs + 1);
    EXPECT_EQ(g.flat_base, 0u);
    EXPECT_EQ(g.flat_count, 3u);
}

TEST_F(VkBackendTest, MaskBitsInTheStencil) {
    ASSERT_TRUE(start(2));
    // Left half with the mask bit, right half without.
    vkb_fill_rect(0, 0, 8, 8, 0x8000 | 0x001F);
    vkb_fill_rect(8, 0, 8, 8, 0x001F);
    vkb_set_mask_bits(0, 1);  // check, no set
    vkb_draw_flat_rect(0, 0, 16, 8, 0x03E0);
    EXPECT_EQ(at(2, 2), 0x801F);
    EXPECT_EQ(at(12, 2), 0x03E0);
    vkb_set_mask_bits(1, 1);  // check and set
    vkb_fill_rect(0, 8, 16, 8, 0);
    vkb_draw_flat_rect(0, 8, 16, 8, 0x7C00);
    EXPECT_EQ(at(3, 10), 0xFC00);
    vkb_draw_flat_rect(0, 8, 16, 8, 0x001F);  // now every pixel is masked
    EXPECT_EQ(at(3, 10), 0xFC00);

    // An opaque sprite whose texels carry bit 15 sets the mask bit even with
    // set-mask off; under check-mask a semi-transparent one with bit 15 sets it.
    vkb_set_mask_bits(0, 0);
    std::vector<uint16_t> tex(16, 0x8000 | 0x0010);
    vkb_vram_transfer_in(512, 0, 16, 1, tex.data());
    vkb_fill_rect(0, 100, 16, 1, 0x0001);
    vkb_set_color_modulation(128, 128, 128, 1);
    vkb_draw_textured_rect(0, 100, 16, 1, 0, 0, 0, 0, 8 | 2 << 7);  // page x 512, 15-bit
    EXPECT_EQ(at(4, 100), 0x8010);
    vkb_set_mask_bits(0, 1);
    vkb_draw_flat_rect(0, 100, 16, 1, 0x03E0);  // the mask now protects them
    EXPECT_EQ(at(4, 100), 0x8010);
    vkb_fill_rect(0, 101, 16, 1, 0x0001);
    vkb_set_semi_transparency(1, 0);
    vkb_draw_textured_rect(0, 101, 16, 1, 0, 0, 0, 0, 8 | 2 << 7);
    EXPECT_NE(at(4, 101) & 0x8000, 0);
}

TEST_F(VkBackendTest, TexturedDrawsReadTheRawMirror) {
    ASSERT_TRUE(start(1));
    vkb_set_color_modulation(128, 128, 128, 1);
    // A 15-bit row at page x 512 holding its own index (0 is transparent).
    std::vector<uint16_t> row(32);
    for (int i = 0; i < 32; ++i) row[i] = uint16_t(i + 1);
    row[20] = 0;
    row[21] = 0x8000;
    vkb_vram_transfer_in(512, 0, 32, 1, row.data());
    const uint16_t page15 = 8 | 2 << 7;
    vkb_fill_rect(0, 200, 64, 4, 0x7FFF);
    vkb_draw_textured_rect(0, 200, 16, 1, 0, 0, 0, 0, page15);
    vkb_draw_textured_rect_scaled(0, 201, 16, 1, 15, 0, -1, 1, uint64_t(page15) << 32);
    vkb_draw_textured_rect(0, 202, 4, 1, 19, 0, 0, 0, page15);  // 20: transparent, 21: black with bit 15
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(at(x, 200), x + 1) << x;
        EXPECT_EQ(at(x, 201), 16 - x) << x;
    }
    EXPECT_EQ(at(16, 200), 0x7FFF);  // never texel 16
    EXPECT_EQ(at(0, 202), 20);
    EXPECT_EQ(at(1, 202), 0x7FFF);
    EXPECT_EQ(at(2, 202), 0x8000);
    // A texture window of mask x 1, offset x 1: coordinates 3 and 11 read 11.
    vkb_set_texture_window(1 | 1 << 10);
    vkb_draw_textured_rect(40, 200, 1, 1, 3, 0, 0, 0, page15);
    vkb_draw_textured_rect(41, 200, 1, 1, 11, 0, 0, 0, page15);
    vkb_set_texture_window(1);
    vkb_draw_textured_rect(42, 200, 1, 1, 11, 0, 0, 0, page15);
    EXPECT_EQ(at(40, 200), 12);
    EXPECT_EQ(at(41, 200), 12);
    EXPECT_EQ(at(42, 200), 4);
    vkb_set_texture_window(0);

    // An 8-bit texture whose palette row the GPU just drew is packed first.
    std::vector<uint16_t> indices(2, 0x0100);  // texels 0 and 1 index palette entries 0 and 1
    vkb_vram_transfer_in(640, 0, 2, 1, indices.data());
    vkb_draw_flat_rect(0, 480, 256, 1, 0x7C00);  // palette row at (0, 480), drawn on the GPU
    const uint16_t page8 = 10 | 1 << 7;          // page x 640, 8-bit
    vkb_draw_textured_rect(0, 300, 2, 1, 0, 0, 0, 480, page8);
    EXPECT_EQ(at(1, 300), 0x7C00);
    // Semi-transparent textured primitives are batches of their own.
    vkb_set_semi_transparency(1, 0);
    const uint32_t tex = g.counters.tex;
    vkb_draw_textured_rect(0, 310, 2, 2, 0, 0, 0, 0, page15);
    vkb_draw_textured_rect(0, 310, 2, 2, 0, 0, 0, 0, page15);
    flush_tex_batch();
    EXPECT_EQ(g.counters.tex, tex + 4);  // two triangles each
}

TEST_F(VkBackendTest, FillsCopiesAreaAndReads) {
    ASSERT_TRUE(start(1));
    // Fills wrap at the VRAM edges, in the CPU VRAM and in what is uploaded.
    const int before = g.upload_count;
    vkb_fill_rect(-10, 5, 20, 4, 0x1234);
    ASSERT_EQ(g.upload_count, before + 2);
    EXPECT_EQ(g.uploads[before], (Rect{1014, 5, 1023, 8}));
    EXPECT_EQ(g.uploads[before + 1], (Rect{0, 5, 9, 8}));
    vkb_fill_rect(1020, 0, 10, 1, 0x1234);
    EXPECT_EQ(g.uploads[before + 2], (Rect{1020, 0, 1023, 0}));
    EXPECT_EQ(g.uploads[before + 3], (Rect{0, 0, 5, 0}));
    EXPECT_EQ(at(1016, 6), 0x1234);
    EXPECT_EQ(at(3, 0), 0x1234);

    for (int x = 0; x < 1024; ++x) cpu_[x] = uint16_t(x & 0x7FFF);
    up_add(0, 0, 1023, 0);
    const uint32_t copies = g.counters.copy;
    vkb_copy_rect(1000, 0, 0, 20, 100, 10);
    EXPECT_EQ(g.counters.copy, copies + 1);
    EXPECT_EQ(g.pack_rect, (Rect{0, 20, 23, 29}));
    read_back();
    EXPECT_EQ(at(23, 20), 1023);
    EXPECT_EQ(at(24, 20), 0);

    // Set-mask sets every destination bit; check-mask keeps masked pixels.
    vkb_fill_rect(0, 40, 4, 1, 0x0001);
    vkb_fill_rect(0, 41, 2, 1, 0x8002);
    vkb_fill_rect(2, 41, 2, 1, 0x0003);
    vkb_set_mask_bits(1, 0);
    vkb_copy_rect(0, 40, 0, 42, 4, 1);
    vkb_set_mask_bits(0, 1);
    vkb_copy_rect(0, 40, 0, 41, 4, 1);
    EXPECT_EQ(at(0, 42), 0x8001);
    EXPECT_EQ(at(0, 41), 0x8002);
    EXPECT_EQ(at(3, 41), 0x0001);
    vkb_set_mask_bits(0, 0);

    // The same draw area twice draws no batch; another one draws it first.
    vkb_draw_flat_triangle(0, 0, 1, 0, 0, 1, 1);
    const uint32_t geo = g.counters.geo;
    vkb_set_draw_area(0, 0, 1023, 511);
    EXPECT_EQ(g.counters.geo, geo);
    vkb_set_draw_area(0, 0, 511, 511);
    EXPECT_EQ(g.counters.geo, geo + 1);
}

TEST_F(VkBackendTest, ScaleChangeAfterInitKeepsThePicture) {
    ASSERT_TRUE(start(1));
    vkb_draw_flat_rect(10, 10, 5, 5, 0x03E0);
    EXPECT_EQ(vkb_set_scale(3), 3);
    EXPECT_EQ(g.vram.width, 3072u);
    EXPECT_EQ(g.mask.width, 3072u);
    std::fill(cpu_.begin(), cpu_.end(), 0);
    read_back();
    EXPECT_EQ(cpu_[12 * 1024 + 12], 0x03E0);
    vkb_draw_flat_rect(20, 20, 2, 2, 0x001F);
    EXPECT_EQ(at(21, 21), 0x001F);
}

// --- the software rasterizer and the Vulkan backend, one scene each -------------

using Scene = std::function<void(const GpuBackend&)>;

std::vector<uint16_t> run_software(const Scene& scene) {
    std::vector<uint16_t> vram(1024 * 512, 0);
    SW_BACKEND.init(vram.data());
    SW_BACKEND.set_scale(1);
    scene(SW_BACKEND);
    std::vector<uint16_t> out(1024 * 512);
    SW_BACKEND.vram_transfer_out(0, 0, 1024, 512, out.data());
    return out;
}

class VkDifferentialTest : public VkFixture {
protected:
    std::vector<uint16_t> run_vulkan(int scale, const Scene& scene) {
        std::fill(cpu_.begin(), cpu_.end(), 0);
        EXPECT_TRUE(up(scale));
        VK_BACKEND.init(cpu_.data());
        scene(VK_BACKEND);
        std::vector<uint16_t> out(1024 * 512);
        VK_BACKEND.vram_transfer_out(0, 0, 1024, 512, out.data());
        vk_renderer_shutdown();
        return out;
    }
    // Words that differ beyond `step` in any colour component, or in the mask bit.
    static int differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int step) {
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            bool bad = (a[i] & 0x8000) != (b[i] & 0x8000);
            for (int k = 0; k < 3; ++k)
                bad = bad || std::abs(int((a[i] >> (5 * k)) & 31) - int((b[i] >> (5 * k)) & 31)) > step;
            n += bad;
        }
        return n;
    }
};

void texture_setup(const GpuBackend& t) {
    std::vector<uint16_t> tex(64 * 64);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t((i * 2654435761u) >> 16) | 1;
    t.vram_transfer_in(512, 0, 64, 64, tex.data());
}

TEST_F(VkDifferentialTest, ExactScenesAgreeWordForWord) {
    const std::vector<std::pair<const char*, Scene>> scenes = {
        {"fills, uploads and copies",
         [](const GpuBackend& t) {
             t.fill_rect(10, 10, 100, 50, 0x1234);
             t.fill_rect(1000, 500, 40, 40, 0x7C1F);
             std::vector<uint16_t> words(37 * 23);
             for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 977);
             t.vram_transfer_in(300, 200, 37, 23, words.data());
             t.vram_write(5, 5, 0x8421);
             t.copy_rect(300, 200, 400, 260, 37, 23);  // overlap is read differently by design
             t.copy_rect(0, 0, 600, 300, 120, 70);
         }},
        {"flat rectangles with mask bits",
         [](const GpuBackend& t) {
             t.fill_rect(0, 0, 64, 64, 0x0010);
             t.set_mask_bits(1, 0);
             t.draw_flat_rect(10, 10, 20, 20, 0x03E0);
             t.set_mask_bits(0, 1);
             t.draw_flat_rect(0, 0, 40, 40, 0x7C00);
             t.set_mask_bits(1, 1);
             t.draw_flat_rect(30, 30, 20, 20, 0x001F);
             t.set_mask_bits(0, 0);
             t.set_draw_area(100, 100, 150, 150);
             t.draw_flat_rect(90, 90, 100, 100, 0x2222);
         }},
        {"raw opaque sprites, mirrored and windowed",
         [](const GpuBackend& t) {
             texture_setup(t);
             t.set_color_modulation(128, 128, 128, 1);
             const uint16_t page = 8 | 2 << 7;
             t.draw_textured_rect(0, 100, 64, 64, 0, 0, 0, 0, page);
             t.draw_textured_rect_scaled(100, 100, 32, 32, 31, 31, -1, -1, uint64_t(page) << 32);
             t.set_texture_window(3 | 3 << 5 | 1 << 10 | 2 << 15);
             t.draw_textured_rect(200, 100, 48, 48, 0, 0, 0, 0, page);
             t.set_texture_window(0);
             t.set_mask_bits(0, 1);
             t.draw_textured_rect(10, 110, 20, 20, 5, 5, 0, 0, page);
         }},
    };
    for (const auto& [name, scene] : scenes) {
        const std::vector<uint16_t> want = run_software(scene);
        for (int scale : {1, 2}) {
            SCOPED_TRACE(std::string(name) + " at scale " + std::to_string(scale));
            EXPECT_EQ(differences(run_vulkan(scale, scene), want, 0), 0);
        }
    }
}

TEST_F(VkDifferentialTest, TrianglesAndBlendingAgreeInsideTheirEdges) {
    // Triangles with edges along whole pixels only where coverage agrees;
    // compare the inside, where the host GPU's rules cannot differ.
    const Scene scene = [](const GpuBackend& t) {
        if (t.set_dither) t.set_dither(0);  // the host GPU draws undithered
        texture_setup(t);
        t.draw_gouraud_triangle(0, 0, 0x000080, 64, 0, 0x008000, 0, 64, 0x800000);
        t.draw_flat_triangle(300, 0, 400, 0, 300, 100, 0x4210);
        t.set_color_modulation(100, 200, 64, 0);
        t.draw_textured_rect(0, 300, 64, 64, 0, 0, 0, 0, 8 | 2 << 7);
        t.set_color_modulation(128, 128, 128, 1);
        t.fill_rect(100, 300, 64, 64, 0x4210);
        t.set_semi_transparency(1, 0);
        t.draw_flat_rect(100, 300, 64, 64, 0x7FFF);
        t.set_semi_transparency(1, 1);
        t.draw_flat_rect(200, 300, 64, 64, 0x0421);
        t.set_semi_transparency(0, 0);
    };
    const std::vector<uint16_t> want = run_software(scene);
    const std::vector<uint16_t> got = run_vulkan(1, scene);
    // The inside, away from the edges by two pixels, with the steps allowed.
    // Gouraud colours and modulated texels: two, as the software rasterizer
    // truncates the console's arithmetic while the host GPU stores c / 31 in
    // eight bits, which the pack rounds up by as much as one step. Flat and
    // blended areas: one.
    auto allowed = [](int x, int y) {
        const bool gouraud = x > 2 && y > 2 && x + y < 60;
        const bool modulated = y >= 300 && y < 364 && x >= 0 && x < 64;
        const bool flat = x > 302 && y > 2 && (x - 300) + y < 96 && x < 400;
        const bool blended = y >= 300 && y < 364 && ((x >= 100 && x < 164) || (x >= 200 && x < 264));
        return (gouraud || modulated) ? 2 : (flat || blended) ? 1 : -1;
    };
    int checked = 0, bad = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const int step = allowed(x, y);
            if (step < 0) continue;
            ++checked;
            std::vector<uint16_t> a{got[y * 1024 + x]}, b{want[y * 1024 + x]};
            bad += differences(a, b, step);
        }
    EXPECT_GT(checked, 15000);
    EXPECT_EQ(bad, 0);
}

}  // namespace
