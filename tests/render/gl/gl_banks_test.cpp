// Texture banks: when a bank may be selected, what a textured draw samples
// while one is, and that forgetting or shutting down never leaves a draw
// sampling a deleted texture.
#include "render/gl/gl_draw_fixture.h"

#include "exec/abi/psx_mod_services.h"
#include "mods/mod_session.h"
#include "mods/title_mod_settings.h"

#include <vector>

namespace {

using kxgl::c;

constexpr int kBank = 5;
// A 16 x 481 bank: its page (0, 0) holds 15-bit blue texels in rows 0..7,
// 4-bit index 1 in rows 8..15, and its own CLUT row 480 maps index 1 to blue.
std::vector<uint16_t> bank_image() {
    std::vector<uint16_t> img(16 * 481, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) img[size_t(y) * 16 + x] = 0x7C00;
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < 16; ++x) img[size_t(y) * 16 + x] = 0x1111;
    img[480 * 16 + 1] = 0x7C00;
    return img;
}

int s_resolves = 0;
void resolver(uint32_t bank, int*, int*) {
    ++s_resolves;
    const std::vector<uint16_t> img = bank_image();
    psx_mod_define_texture_bank(bank, 16, 481, img.data());
}

// The title's one netplay profile, as title code registers it; `active`
// starts title netplay under it.
void bank_title_netplay(bool needs_banks, bool active) {
    static PSXModNetplayProfile profile{};
    profile.id = "title.sim";
    profile.version = "1";
    profile.requires_texture_banks = needs_banks ? 1 : 0;
    mod_netplay_test_reset_profiles();
    psx_mod_register_netplay_profile(&profile);
    psx_mod_netplay_set_active(active ? 1 : 0);
}

// Banks undefined again, defined by the counting resolver on request: a
// selection that asks the mod runtime for pixels shows as a resolve.
void arm_resolver() {
    mod_texture_banks_reset_session();
    psx_mod_set_texture_bank_resolver(&resolver);
    s_resolves = 0;
}

class Banks : public GlDraw {
protected:
    void SetUp() override {
        GlDraw::SetUp();
        arm_resolver();
    }
    void TearDown() override {
        if (window_) {
            gl_renderer_select_texture_bank(0);
            mod_netplay_test_reset_profiles();
        }
        mod_texture_banks_reset_session();
        GlDraw::TearDown();
    }
    // VRAM page (0, 0): 15-bit red in rows 0..7, 4-bit index 2 in rows
    // 8..15; VRAM CLUT row 480: index 1 green, index 2 red.
    bool up_with_vram() {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) cpu_[size_t(y) * 1024 + x] = 0x001F;
        for (int y = 8; y < 16; ++y)
            for (int x = 0; x < 16; ++x) cpu_[size_t(y) * 1024 + x] = 0x2222;
        cpu_[480 * 1024 + 1] = 0x03E0;
        cpu_[480 * 1024 + 2] = 0x001F;
        return up(1);
    }
    // An 8 x 8 triangle at (x, y) sampling page (0, 0) from row v0.
    static void draw(int x, int y, int tpage, int v0) {
        const int xs[3] = {x, x + 8, x}, ys[3] = {y, y, y + 8}, us[3] = {0, 8, 0}, vs[3] = {v0, v0, v0 + 8};
        ttri(xs, ys, us, vs, tpage);
    }
    uint16_t pixel(int x, int y) {
        flush_all();
        return peek_all()[size_t(y) * 1024 + x];
    }
    static GLuint selected() { return kxgl::texture_bank_selection().bank_tex; }
};

TEST_F(Banks, SelectionIsRefusedWithoutAnyGlChangeWhereBanksMayNotBeUsed) {
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1) << "deselecting works with the pipeline inactive";
    EXPECT_EQ(gl_renderer_select_texture_bank(kBank), 0) << "pipeline inactive";
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    ASSERT_TRUE(up_with_vram());
    struct Case {
        const char* name;
        void (*set)();
        void (*undo)();
        int id;
        int want;
    };
    const auto none = [] {};
    const auto dual = [] { gl_renderer_set_cpu_auth_dual(1); };
    const auto undual = [] {
        gl_renderer_set_cpu_auth_dual(0);
        mod_netplay_test_reset_profiles();
    };
    const Case cases[] = {
        {"HD texture mode", [] { gl_renderer_set_hd_texture_mode(1); }, [] { gl_renderer_set_hd_texture_mode(0); },
         kBank, 0},
        {"dual CPU authority", dual, undual, kBank, 0},
        {"dual, mod netplay without the need",
         [] {
             gl_renderer_set_cpu_auth_dual(1);
             bank_title_netplay(false, true);
         },
         undual, kBank, 0},
        {"dual, profile needs banks but no mod netplay",
         [] {
             gl_renderer_set_cpu_auth_dual(1);
             bank_title_netplay(true, false);
         },
         undual, kBank, 0},
        {"dual, mod netplay that needs banks",
         [] {
             gl_renderer_set_cpu_auth_dual(1);
             bank_title_netplay(true, true);
         },
         undual, kBank, 1},
        {"id above 65,535", none, none, 65536, 0},
        {"negative id", none, none, -1, 0},
        {"no pixels for the bank", [] { psx_mod_set_texture_bank_resolver(nullptr); }, arm_resolver, 9, 0},
        {"allowed", none, none, kBank, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gl_renderer_select_texture_bank(0);
        k.set();
        EXPECT_EQ(gl_renderer_texture_banks_supported(), k.id == kBank ? k.want : 1);
        EXPECT_EQ(gl_renderer_select_texture_bank(k.id), k.want);
        EXPECT_EQ(selected() != 0, k.want == 1);
        k.undo();
    }
}

TEST_F(Banks, AGlErrorDuringTheUploadLeavesTheSlotEmpty) {
    ASSERT_TRUE(up_with_vram());
    // A pixel-unpack buffer too small for the image makes the upload fail.
    GLuint pbo = 0;
    kxgl::glGenBuffers(1, &pbo);
    kxgl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
    kxgl::glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STREAM_DRAW);
    EXPECT_EQ(gl_renderer_select_texture_bank(kBank), 0);
    EXPECT_EQ(selected(), 0u);
    kxgl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    kxgl::glDeleteBuffers(1, &pbo);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "the error was taken";
    EXPECT_EQ(gl_renderer_select_texture_bank(kBank), 1) << "the empty slot uploads on the next selection";
}

TEST_F(Banks, ASelectedIdUploadsOnceAndIdZeroClearsTheLiveClutFlag) {
    ASSERT_TRUE(up_with_vram());
    ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(kBank), 1);
    EXPECT_EQ(s_resolves, 1);
    EXPECT_EQ(kxgl::texture_bank_selection().live_clut, 1);
    const GLuint tex = selected();
    s_resolves = 0;
    EXPECT_EQ(gl_renderer_select_texture_bank(kBank), 1);
    EXPECT_EQ(s_resolves, 0);
    EXPECT_EQ(selected(), tex) << "another upload would make a new texture";
    EXPECT_EQ(kxgl::texture_bank_selection().live_clut, 0);
    gl_renderer_select_texture_bank_live_clut(kBank);
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
    EXPECT_EQ(selected(), 0u);
    EXPECT_EQ(kxgl::texture_bank_selection().live_clut, 0);
    EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(0), 1);
    EXPECT_EQ(kxgl::texture_bank_selection().live_clut, 0) << "no bank, no live CLUT";
}

TEST_F(Banks, ATexturedDrawSamplesTheBankInPlaceOfTheVramPage) {
    struct Case {
        const char* name;
        int select;  // 0 none, 1 bank, 2 bank with live CLUT
        int tpage, v0;
        uint16_t want;
    };
    const Case cases[] = {
        {"15-bit from VRAM", 0, 0x100, 0, 0x001F},
        {"15-bit from the bank", 1, 0x100, 0, 0x7C00},
        {"4-bit from VRAM", 0, 0x000, 8, 0x001F},
        {"4-bit with the bank's CLUT", 1, 0x000, 8, 0x7C00},
        {"4-bit with the live CLUT", 2, 0x000, 8, 0x03E0},
    };
    ASSERT_TRUE(up_with_vram());
    int x = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.select == 1) { ASSERT_EQ(gl_renderer_select_texture_bank(kBank), 1); }
        if (k.select == 2) { ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(kBank), 1); }
        draw(x, 100, k.tpage, k.v0);
        gl_renderer_select_texture_bank(0);
        EXPECT_EQ(pixel(x + 1, 101) & 0x7FFF, k.want);
        x += 16;
    }
}

TEST_F(Banks, ForgettingDrawsWhatIsPendingAndDeletesOnlyTheRange) {
    ASSERT_TRUE(up_with_vram());
    ASSERT_EQ(gl_renderer_select_texture_bank(kBank), 1);
    const GLuint tex = selected();
    draw(100, 100, 0x100, 0);
    ASSERT_GT(kxgl::s_tb.count, 0);
    gl_renderer_forget_texture_bank_range(kBank, 1);
    EXPECT_EQ(kxgl::s_tb.count, 0) << "the pending batch was drawn first";
    EXPECT_EQ(kxgl::s_tb.key.bank_tex, 0u);
    EXPECT_EQ(selected(), 0u) << "the forgotten bank is no longer selected";
    EXPECT_FALSE(glIsTexture(tex));
    EXPECT_EQ(pixel(101, 101) & 0x7FFF, 0x7C00) << "drawn from the bank before it went";
    draw(120, 100, 0x100, 0);
    EXPECT_EQ(pixel(121, 101) & 0x7FFF, 0x001F) << "the next draw samples VRAM";

    struct Case {
        const char* name;
        uint32_t first, count;
        bool deleted;
    };
    const Case cases[] = {
        {"(65535, 2) passes the last id", 65535, 2, false},
        {"count 0", 65535, 0, false},
        {"first 0", 0, 65535, false},
        {"first past the table", 70000, 1, false},
        {"(65535, 1)", 65535, 1, true},
    };
    ASSERT_EQ(gl_renderer_select_texture_bank(65535), 1);
    const GLuint last = selected();
    gl_renderer_select_texture_bank(0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gl_renderer_forget_texture_bank_range(k.first, k.count);
        EXPECT_EQ(!glIsTexture(last), k.deleted);
    }
}

TEST_F(Banks, ShutdownEmptiesEverySlot) {
    ASSERT_TRUE(up_with_vram());
    ASSERT_EQ(gl_renderer_select_texture_bank(kBank), 1);
    ASSERT_EQ(gl_renderer_select_texture_bank(65535), 1);
    gl_renderer_shutdown();
    EXPECT_EQ(selected(), 0u);
    ASSERT_TRUE(up_with_vram());
    arm_resolver();
    EXPECT_EQ(gl_renderer_select_texture_bank(kBank), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(65535), 1);
    EXPECT_EQ(s_resolves, 2) << "both banks were uploaded again";
}

}  // namespace
