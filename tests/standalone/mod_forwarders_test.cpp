// The plugins' display and widescreen services and their device uploads,
// built alone over recording stand-ins of the GPU, the SPU registers and
// guest memory: each forwarder hands its arguments on and its result back,
// and the uploads send exactly the port words the console's library would.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/gpu_services.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "exec/abi/psx_mod_gpu.h"
#include "exec/abi/psx_mod_services.h"
#include "exec/ws_sites.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"

namespace {

std::vector<std::string> g_calls;
int g_answer = 0;
bool g_scope = false;
uint16_t g_spu_control = 0;

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_calls.push_back(line);
}

}  // namespace

// --- Recording stand-ins -----------------------------------------------------------

extern "C" {
uint32_t g_psx_ram_size = 2u * 1024 * 1024;
int32_t psx_ws_x_margin(void) {
    note("psx_ws_x_margin");
    return g_answer;
}
void gpu_write_gp0(uint32_t value) { note("gp0 %08X", value); }
void gpu_write_gp1(uint32_t value) { note("gp1 %08X", value); }
void gpu_set_gp0_source(uint32_t key) { note("source %08X", key); }
uint32_t psx_mod_read_word(uint32_t address) { return address ^ 0x5A5A0000u; }
int psx_mod_host_output_scope(void) { return g_scope ? 1 : 0; }
void psx_host_write_half(uint32_t address, uint32_t value) {
    note("half %08X %04X", address, value);
    if (address == 0x1F801DAAu) g_spu_control = uint16_t(value);
}
uint16_t psx_read_half(uint32_t address) { return address == 0x1F801DAAu ? g_spu_control : 0; }
}

int gpu_ws_configured_x_reveal() {
    note("gpu_ws_configured_x_reveal");
    return g_answer;
}
void gpu_ws_set_manual_view_anchor(int on, int anchor) { note("gpu_ws_set_manual_view_anchor %d %d", on, anchor); }
int gpu_ws_tag_hud_primitive(uint32_t address, int anchor) {
    note("gpu_ws_tag_hud_primitive %08X %d", address, anchor);
    return g_answer;
}
void gpu_ws_tag_hud_prim(uint32_t address, int anchor) { note("gpu_ws_tag_hud_prim %08X %d", address, anchor); }
void gpu_ws_tag_hud_prim_projected(uint32_t address, int anchor) {
    note("gpu_ws_tag_hud_prim_projected %08X %d", address, anchor);
}
int gpu_ws_tag_world_primitive(uint32_t address, int world) {
    note("gpu_ws_tag_world_primitive %08X %d", address, world);
    return g_answer;
}
void gpu_ws_tag_screen_mask_quad(uint32_t address) { note("gpu_ws_tag_screen_mask_quad %08X", address); }
void gpu_ws_tag_reveal_edge_quad(uint32_t address, int side) {
    note("gpu_ws_tag_reveal_edge_quad %08X %d", address, side);
}
void gpu_ws_tag_radial_screen_mask_quad(uint32_t address, float radius) {
    note("gpu_ws_tag_radial_screen_mask_quad %08X %g", address, double(radius));
}
void gpu_ws_tag_feedback_rect(uint32_t address) { note("gpu_ws_tag_feedback_rect %08X", address); }
void gpu_ws_set_gte_sxy_tracking(int on) { note("gpu_ws_set_gte_sxy_tracking %d", on); }
int gpu_ws_gte_sxy_recent(int x, int y) {
    note("gpu_ws_gte_sxy_recent %d %d", x, y);
    return g_answer;
}
void gpu_ws_set_adaptive_backdrop_preload(int on) { note("gpu_ws_set_adaptive_backdrop_preload %d", on); }
void gpu_get_display_info(GpuDisplayInfo* out) {
    note("gpu_get_display_info");
    *out = GpuDisplayInfo{};
    out->width = 368;
    out->height = 240;
}
void spu_dma_write(uint32_t word) { note("spu %08X", word); }

namespace {

class ModForwarders : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_answer = 0;
        g_scope = false;
        g_spu_control = 0;
    }
};

TEST_F(ModForwarders, ArgumentsAndResultsPassUnchanged) {
    struct Case {
        std::function<long long()> call;
        std::string expected_call;
        long long expected_result;  // -1: the service returns nothing
    } const cases[] = {
        {[] { return psx_mod_widescreen_x_margin(); }, "psx_ws_x_margin", 77},
        {[] { return psx_mod_widescreen_view_x_margin(); }, "gpu_ws_configured_x_reveal", 77},
        {[] { return psx_mod_set_widescreen_view_anchor(1, -40), -1; }, "gpu_ws_set_manual_view_anchor 1 -40", -1},
        {[] { return psx_mod_tag_hud_primitive(0x80101230u, -1); }, "gpu_ws_tag_hud_primitive 80101230 -1", 77},
        {[] { return psx_mod_anchor_hud_primitive(0x80101234u, 2), -1; }, "gpu_ws_tag_hud_prim 80101234 2", -1},
        {[] { return psx_mod_anchor_hud_primitive_projected(0x80101238u, -3), -1; },
         "gpu_ws_tag_hud_prim_projected 80101238 -3", -1},
        {[] { return psx_mod_tag_world_primitive(0x8010123Cu, 1); }, "gpu_ws_tag_world_primitive 8010123C 1", 77},
        {[] { return psx_mod_tag_screen_mask_quad(0x80101240u, 5), -1; }, "gpu_ws_tag_screen_mask_quad 80101240", -1},
        {[] { return psx_mod_tag_reveal_edge_quad(0x80101244u, 3), -1; }, "gpu_ws_tag_reveal_edge_quad 80101244 3",
         -1},
        {[] { return psx_mod_tag_radial_screen_mask_quad(0x80101248u, 0, 2.5f), -1; },
         "gpu_ws_tag_radial_screen_mask_quad 80101248 2.5", -1},
        {[] { return psx_mod_tag_feedback_rect(0x8010124Cu, 1), -1; }, "gpu_ws_tag_feedback_rect 8010124C", -1},
        {[] { return psx_mod_set_gte_sxy_tracking(1), -1; }, "gpu_ws_set_gte_sxy_tracking 1", -1},
        {[] { return psx_mod_gte_sxy_recent(-12, 300); }, "gpu_ws_gte_sxy_recent -12 300", 77},
        {[] { return psx_mod_set_adaptive_backdrop_preload(1), -1; }, "gpu_ws_set_adaptive_backdrop_preload 1", -1},
        {[] { return (long long)psx_mod_display_width(); }, "gpu_get_display_info", 368},
        {[] { return (long long)psx_mod_display_height(); }, "gpu_get_display_info", 240},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        g_answer = 77;
        const long long result = c.call();
        EXPECT_EQ(g_calls, std::vector<std::string>{c.expected_call}) << c.expected_call;
        if (c.expected_result != -1) {
            EXPECT_EQ(result, c.expected_result) << c.expected_call;
        }
    }
}

std::vector<std::string> load_image_words(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t address) {
    char b[32];
    std::snprintf(b, sizeof b, "source %08X", address);
    std::vector<std::string> words = {b, "gp1 04000000", "gp0 01000000", "gp0 A0000000"};
    std::snprintf(b, sizeof b, "gp0 %08X", x | y << 16);
    words.push_back(b);
    std::snprintf(b, sizeof b, "gp0 %08X", w | h << 16);
    words.push_back(b);
    for (uint32_t i = 0; i < (w * h + 1) / 2; ++i) {
        std::snprintf(b, sizeof b, "source %08X", address + 4 * i);
        words.push_back(b);
        std::snprintf(b, sizeof b, "gp0 %08X", (address + 4 * i) ^ 0x5A5A0000u);
        words.push_back(b);
    }
    if (w * h > 30) words.push_back("gp1 04000002");
    return words;
}

TEST_F(ModForwarders, LoadImageSendsTheLibraryPortWords) {
    struct Case {
        uint32_t x, y, w, h;
    } const sizes[] = {{0, 0, 1, 1}, {16, 32, 5, 6}, {1023, 511, 31, 1}};
    for (const Case& c : sizes) {
        g_calls.clear();
        ASSERT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, 0x80100000u), 1);
        EXPECT_EQ(g_calls, load_image_words(c.x, c.y, c.w, c.h, 0x80100000u)) << c.w << " x " << c.h;
    }
    struct Refusal {
        const char* name;
        uint32_t x, y, w, h, address;
    } const refusals[] = {
        {"unaligned", 0, 0, 1, 1, 0x80100002u},     {"x past VRAM", 1024, 0, 1, 1, 0x80100000u},
        {"width 0", 0, 0, 0, 1, 0x80100000u},       {"width 1025", 0, 0, 1025, 1, 0x80100000u},
        {"y past VRAM", 0, 512, 1, 1, 0x80100000u}, {"height 513", 0, 0, 1, 513, 0x80100000u},
        {"KSEG2", 0, 0, 1, 1, 0xC0000000u},        {"past RAM", 0, 0, 4, 1, 0x801FFFFCu},
    };
    for (const Refusal& r : refusals) {
        g_calls.clear();
        EXPECT_EQ(psx_mod_psyq_load_image(r.x, r.y, r.w, r.h, r.address), 0) << r.name;
        EXPECT_TRUE(g_calls.empty()) << r.name;
    }
    g_scope = true;
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 1, 1, 0x80100000u), 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ModForwarders, SpuUploadSetsTheTransferRegistersAndFeedsTheWords) {
    g_spu_control = 0xC03F;
    ASSERT_EQ(psx_mod_spu_upload(0x1000, 0x80100000u, 8, 1), 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"half 1F801DA6 0200", "half 1F801DAA C02F", "spu DA4A0000",
                                                 "spu DA4A0004", "half 1F801DAA C00F"}));
    g_calls.clear();
    ASSERT_EQ(psx_mod_spu_upload(0x7FFF8, 0x80100000u, 4, 0), 1);
    EXPECT_EQ(g_calls.back(), "spu DA4A0000") << "without stop, the mode stays";

    struct Refusal {
        const char* name;
        uint32_t spu, guest, bytes;
    } const refusals[] = {
        {"SPU address unaligned", 0x1004, 0x80100000u, 4}, {"SPU address past RAM", 0x80000, 0x80100000u, 4},
        {"guest unaligned", 0x1000, 0x80100002u, 4},      {"KSEG2", 0x1000, 0xC0000000u, 4},
        {"odd byte count", 0x1000, 0x80100000u, 6},       {"over 512 KiB", 0x1000, 0x80100000u, 0x80004},
        {"past guest RAM", 0x1000, 0x801FFFFCu, 8},
    };
    for (const Refusal& r : refusals) {
        g_calls.clear();
        EXPECT_EQ(psx_mod_spu_upload(r.spu, r.guest, r.bytes, 1), 0) << r.name;
        EXPECT_TRUE(g_calls.empty()) << r.name;
    }
}

}  // namespace
