// Presenting on lavapipe: the letterbox and overlay placement, and VRAM,
// CPU pictures, black and wide surfaces presented through the frame slots
// into a window that is read back from the X server, with the validation
// layer silent.
#include "render/vulkan/vk_fixture.h"

#include "host/host_debug_services.h"
#include "core/gpu_services.h"
#include "exec/abi/psx_video_telemetry.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_ws.h"
#include "gpu/ws_title_config.h"
#include "host/present.h"
#include "host/host_menu_overlays.h"
#include "host/host_osd.h"
#include "state/session_services.h"

#include <SDL3/SDL.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

using namespace kxvk;

namespace {

TEST(VkLetterboxTest, FitsTheAspectAndCentres) {
    struct Case {
        int W, H, a, b;
        LetterboxRect want;
    };
    const Case cases[] = {
        {1920, 1080, 4, 3, {240, 0, 1440, 1080}},
        {1000, 1000, 4, 3, {0, 125, 1000, 750}},
        {1920, 1080, 0, 0, {240, 0, 1440, 1080}},
        {1920, 1080, -16, 9, {240, 0, 1440, 1080}},
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
        {1920, 1080, 1712, 960, {0, 2, 1920, 1076}},
    };
    for (const Case& c : cases) {
        const LetterboxRect r = letterbox(c.W, c.H, c.a, c.b);
        EXPECT_EQ(r.x, c.want.x) << c.W << "x" << c.H << " " << c.a << ":" << c.b;
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

TEST(VkLetterboxTest, CpuPicturesKeepTheHeightOfTheirLines) {
    struct Case {
        int W, H, lines;
        LetterboxRect want;
    };
    const Case cases[] = {
        {1920, 1080, 224, {240, 36, 1440, 1008}},
        {1920, 1080, 240, {240, 0, 1440, 1080}},
        {1920, 1080, 480, {240, 0, 1440, 1080}},
        {640, 480, 1, {0, 239, 640, 2}},
    };
    for (const Case& c : cases) {
        const LetterboxRect r = cpu_picture_rect(c.W, c.H, 4, 3, c.lines);
        EXPECT_EQ(r.x, c.want.x) << c.lines;
        EXPECT_EQ(r.y, c.want.y) << c.lines;
        EXPECT_EQ(r.w, c.want.w) << c.lines;
        EXPECT_EQ(r.h, c.want.h) << c.lines;
    }
}

TEST(VkLetterboxTest, WideSurfacesSpanTheirMarginsBesideTheFourThreePart) {
    const auto same = [](LetterboxRect a, LetterboxRect b) {
        return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
    };
    EXPECT_TRUE(same(wide_picture_rect(1920, 1080, 428, 54), letterbox(1920, 1080, 1712, 960)));
    EXPECT_TRUE(same(wide_picture_rect(640, 480, 428, 54), letterbox(640, 480, 1712, 960)));
    // No central part left: the whole surface is taken as the picture.
    EXPECT_TRUE(same(wide_picture_rect(1920, 1080, 428, 214), letterbox(1920, 1080, 4, 3)));
}

TEST(VkOverlayTest, PlacementAndClipping) {
    struct Case {
        int kind, W, H, w, h;
        float slide;
        OverlayPlace want;
    };
    const Case cases[] = {
        {0, 1920, 1080, 300, 40, 0, {8, 8, 300, 40}},
        {0, 200, 30, 300, 40, 0, {8, 8, 192, 22}},  // clipped to a small window
        {1, 1920, 1080, 64, 200, 0, {1848, 440, 64, 200}},
        {1, 60, 100, 64, 200, 0, {8, 8, 52, 92}},
        {2, 1920, 1080, 800, 200, 0.5f, {560, 980, 800, 100}},
        {2, 1920, 1080, 800, 200, 1.0f, {560, 880, 800, 200}},
        {2, 600, 1080, 800, 200, 0.0f, {0, 1080, 600, 0}},  // not risen: nothing
        {3, 1920, 1080, 640, 480, 0, {640, 300, 640, 480}},
        {3, 320, 240, 640, 480, 0, {0, 0, 320, 240}},
        {4, 1920, 1080, 32, 32, 0, {1880, 8, 32, 32}},
    };
    for (const Case& c : cases) {
        const OverlayPlace p = place_overlay(c.kind, c.W, c.H, c.w, c.h, c.slide);
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.cw, c.want.cw);
        EXPECT_EQ(p.ch, c.want.ch);
    }
}

// Entry points the tests make fail or watch, through the loader hook.
PFN_vkGetInstanceProcAddr s_gipa = nullptr;
PFN_vkGetDeviceProcAddr s_gdpa = nullptr;
PFN_vkCreateRenderPass s_create_render_pass = nullptr;
PFN_vkAcquireNextImageKHR s_acquire = nullptr;
PFN_vkCreateSwapchainKHR s_create_swapchain = nullptr;
PFN_vkWaitForFences s_wait_for_fences = nullptr;
std::vector<VkFence> s_waited;  // every fence waited for
int s_fail_render_pass = 0, s_out_of_date = 0;
std::vector<VkPresentModeKHR> s_swapchain_modes;  // of every swapchain made

VkResult VKAPI_PTR failing_render_pass(VkDevice d, const VkRenderPassCreateInfo* ci, const VkAllocationCallbacks* a,
                                       VkRenderPass* out) {
    if (s_fail_render_pass) return VK_ERROR_OUT_OF_HOST_MEMORY;
    return s_create_render_pass(d, ci, a, out);
}

VkResult VKAPI_PTR stale_acquire(VkDevice d, VkSwapchainKHR sc, uint64_t t, VkSemaphore s, VkFence f, uint32_t* i) {
    if (s_out_of_date) {
        --s_out_of_date;
        return VK_ERROR_OUT_OF_DATE_KHR;
    }
    return s_acquire(d, sc, t, s, f, i);
}

VkResult VKAPI_PTR watched_swapchain(VkDevice d, const VkSwapchainCreateInfoKHR* ci, const VkAllocationCallbacks* a,
                                     VkSwapchainKHR* out) {
    s_swapchain_modes.push_back(ci->presentMode);
    return s_create_swapchain(d, ci, a, out);
}

VkResult VKAPI_PTR watched_wait(VkDevice d, uint32_t n, const VkFence* fences, VkBool32 all, uint64_t timeout) {
    s_waited.insert(s_waited.end(), fences, fences + n);
    return s_wait_for_fences(d, n, fences, all, timeout);
}

PFN_vkVoidFunction VKAPI_PTR hooked_gdpa(VkDevice d, const char* name) {
    PFN_vkVoidFunction f = s_gdpa(d, name);
    if (std::strcmp(name, "vkWaitForFences") == 0) {
        s_wait_for_fences = reinterpret_cast<PFN_vkWaitForFences>(f);
        return reinterpret_cast<PFN_vkVoidFunction>(watched_wait);
    }
    if (std::strcmp(name, "vkCreateRenderPass") == 0) {
        s_create_render_pass = reinterpret_cast<PFN_vkCreateRenderPass>(f);
        return reinterpret_cast<PFN_vkVoidFunction>(failing_render_pass);
    }
    if (std::strcmp(name, "vkAcquireNextImageKHR") == 0) {
        s_acquire = reinterpret_cast<PFN_vkAcquireNextImageKHR>(f);
        return reinterpret_cast<PFN_vkVoidFunction>(stale_acquire);
    }
    if (std::strcmp(name, "vkCreateSwapchainKHR") == 0) {
        s_create_swapchain = reinterpret_cast<PFN_vkCreateSwapchainKHR>(f);
        return reinterpret_cast<PFN_vkVoidFunction>(watched_swapchain);
    }
    return f;
}

PFN_vkVoidFunction VKAPI_PTR hooked_gipa(VkInstance i, const char* name) {
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
        s_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(s_gipa(i, name));
        return reinterpret_cast<PFN_vkVoidFunction>(hooked_gdpa);
    }
    return s_gipa(i, name);
}

void hook_entry_points() {
    s_fail_render_pass = s_out_of_date = 0;
    s_swapchain_modes.clear();
    s_waited.clear();
    test_wrap_proc_addr([](PFN_vkGetInstanceProcAddr real) {
        s_gipa = real;
        return static_cast<PFN_vkGetInstanceProcAddr>(hooked_gipa);
    });
}

class VkPresentTest : public VkFixture {
protected:
    void TearDown() override {
        psx_rewind_test_set_overlay(nullptr, 0, 0, 0.0f);
        psx_runtime_menu_test_set_overlay(nullptr, 0, 0);
        psx_savestate_menu_test_set_overlay(nullptr, 0, 0);
        host_osd_reset();
        vk_renderer_set_present_mode(1);
        VkFixture::TearDown();
    }
};

TEST_F(VkPresentTest, PerformanceRingAsJson) {
    char small[8];
    EXPECT_EQ(vk_perf_json(small, sizeof small, 0), 2);
    EXPECT_STREQ(small, "[]");
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    for (int i = 0; i < 300; ++i) vk_renderer_present_blank();
    std::vector<char> buf(1 << 20);
    const int len = vk_perf_json(buf.data(), int(buf.size()), 1000);
    ASSERT_EQ(len, int(std::strlen(buf.data())));
    const nlohmann::json j = nlohmann::json::parse(buf.data());
    ASSERT_EQ(j.size(), 256u);
    const uint32_t first = j[0]["f"];
    EXPECT_EQ(j[255]["f"].get<uint32_t>(), first + 255);
    std::vector<std::string> keys;
    for (auto it = j[0].begin(); it != j[0].end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> want = {"f",    "qpc",  "wait_us", "acquire_us", "present_us", "alloc",
                                           "alloc_kb", "oneshot", "submit", "sync", "pack", "blit",
                                           "upload", "copy", "geo", "tex", "wide", "wclr"};
    std::vector<std::string> sorted_want = want;
    std::sort(sorted_want.begin(), sorted_want.end());
    EXPECT_EQ(keys, sorted_want);  // the library sorts; the order is checked on the text below
    const std::string text(buf.data());
    size_t at = 0;
    for (const std::string& k : want) {
        const size_t p = text.find("\"" + k + "\":", at);
        ASSERT_NE(p, std::string::npos) << k;
        at = p;
    }
    // Never past the size, and from a size that holds the empty form up it
    // still reports the whole length.
    for (int size : {1, 100, 255, 300, 4000}) {
        std::vector<char> b(size_t(size) + 16, 'x');
        EXPECT_EQ(vk_perf_json(b.data(), size, 1000), len);
        EXPECT_EQ(b[size_t(size)], 'x') << size;
        EXPECT_LT(std::strlen(b.data()), size_t(size));
    }
}

TEST_F(VkPresentTest, PresentsAdvanceTheFrameSlotsAndPublishTheirTelemetry) {
    ASSERT_TRUE(up(2));
    VK_BACKEND.init(cpu_.data());
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    vkb_draw_flat_rect(0, 0, 100, 100, 0x001F);  // drawn and waited for before the next frame
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 1, 0), 1);
    EXPECT_EQ(g.flat_count, 0u);
    std::vector<uint32_t> picture(320 * 224, 0xFF336699u);
    vk_renderer_present_cpu(picture.data(), 320, 224, 0, 1);
    vk_renderer_present_cpu(picture.data(), 320, 224, 1, 1);
    vk_renderer_present_cpu(nullptr, 0, 0, 0, 1);  // black instead
    vk_renderer_present_blank();
    EXPECT_EQ(g.frame, 6u);
    EXPECT_GT(vk_perf_json(nullptr, 0, 6), 2);  // a record per present
    PsxVideoTelemetrySnapshot t{};
    psx_video_telemetry_snapshot(&t);
    EXPECT_EQ(t.presenter, uint32_t(PSX_PRESENTER_VULKAN));
    EXPECT_EQ(t.internal_scale, 2u);
    EXPECT_EQ(t.output_w, g.swap_extent.width);
    EXPECT_EQ(t.output_h, g.swap_extent.height);
    EXPECT_EQ(t.source_w, 0u);
    EXPECT_EQ(t.viewport_w, 0u);
}

TEST_F(VkPresentTest, NothingIsPresentedBeforeTheBackendIsUp) {
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 0);
    vk_renderer_present_blank();
    vk_renderer_present_cpu(nullptr, 0, 0, 0, 0);
    EXPECT_EQ(g.frame, 0u);
}

// Each frame waits for the fence of its slot, the slots taking turns, so at
// most two frames are in flight.
TEST_F(VkPresentTest, EachFrameWaitsForItsSlotsFence) {
    hook_entry_points();
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    s_waited.clear();
    for (int i = 0; i < 4; ++i) vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    std::vector<VkFence> slot_waits;
    for (VkFence f : s_waited)
        if (f == g.fence[0] || f == g.fence[1]) slot_waits.push_back(f);
    const std::vector<VkFence> want = {g.fence[0], g.fence[1], g.fence[0], g.fence[1]};
    EXPECT_TRUE(slot_waits == want);
}

// A skipped frame writes no record: what it counted goes into the next one.
TEST_F(VkPresentTest, AcquireFailureCarriesTheCountersIntoTheNextRecord) {
    hook_entry_points();
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    vk_renderer_present_blank();  // takes what earlier work counted
    vk_renderer_present_blank();
    vkb_draw_flat_rect(0, 0, 16, 16, 0x001F);
    s_out_of_date = 1;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    EXPECT_EQ(g.frame, 2u);
    vk_renderer_present_blank();
    std::vector<char> buf(4096);
    vk_perf_json(buf.data(), int(buf.size()), 2);
    const nlohmann::json j = nlohmann::json::parse(buf.data());
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[1]["f"].get<uint32_t>(), j[0]["f"].get<uint32_t>() + 1);
    EXPECT_EQ(j[1]["geo"], 1);  // drawn before the skipped frame
    EXPECT_EQ(j[0]["geo"], 0);
}

TEST_F(VkPresentTest, PresentModeTakesEffectAtTheNextSwapchain) {
    hook_entry_points();
    vk_renderer_set_present_mode(0);
    ASSERT_TRUE(up(1));
    VkPresentModeKHR modes[8];
    uint32_t n = 8;
    g.fn.vkGetPhysicalDeviceSurfacePresentModesKHR(g.phys, g.surface, &n, modes);
    ASSERT_EQ(s_swapchain_modes.size(), 1u);
    EXPECT_EQ(s_swapchain_modes[0], choose_present_mode(0, modes, int(n)));
    vk_renderer_set_present_mode(1);
    vk_renderer_present_blank();
    EXPECT_EQ(s_swapchain_modes.size(), 1u);  // the swapchain in use stays
    s_out_of_date = 1;
    vk_renderer_present_blank();
    ASSERT_EQ(s_swapchain_modes.size(), 2u);
    EXPECT_EQ(s_swapchain_modes[1], choose_present_mode(1, modes, int(n)));
}

// Overlays that need more than the staging buffer holds get a buffer of
// exactly their size; a swapchain format the overlays' bytes do not fit
// gets none of them, yet the on-screen layer hears of the present.
TEST_F(VkPresentTest, OverlayStagingAndFormats) {
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    std::vector<uint32_t> rewind(32 * 64, 0xFF00FF00u), menu(16 * 32, 0xFFFF0000u);
    psx_rewind_test_set_overlay(rewind.data(), 32, 64, 1.0f);  // 8 KiB
    vk_renderer_present_blank();
    EXPECT_EQ(overlay_staging_size(), 8192u);
    psx_savestate_menu_test_set_overlay(menu.data(), 16, 32);  // 2 KiB more
    vk_renderer_present_blank();
    EXPECT_EQ(overlay_staging_size(), 10240u);
    psx_savestate_menu_test_set_overlay(nullptr, 0, 0);
    vk_renderer_present_blank();
    EXPECT_EQ(overlay_staging_size(), 10240u);  // kept while big enough

    vk_renderer_shutdown();
    ASSERT_TRUE(up(1));
    host_osd_set_rec(1);
    host_osd_set_rec(0);  // the badge's place still needs one present
    ASSERT_EQ(host_osd_needs_present(), 1);
    psx_savestate_menu_test_set_overlay(menu.data(), 16, 32);
    const VkFormat format = g.swap_format;
    g.swap_format = VK_FORMAT_R8G8B8A8_UNORM;
    VkCommandBuffer cb = begin_oneshot();
    present_host_overlays(cb, g.swap_images[0]);
    g.swap_format = format;
    g.gpu_pending = 1;
    vk_gpu_sync_internal();
    EXPECT_EQ(overlay_staging_size(), 0u);
    psx_rewind_test_set_overlay(nullptr, 0, 0, 0.0f);
    psx_savestate_menu_test_set_overlay(nullptr, 0, 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

// ---- Read back from the X server ----

struct Screen {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// A source picture as texels: what the present samples, over its own extent.
// Texels just outside the extent are what the sampler finds there.
struct Source {
    int w, h;
    std::function<uint32_t(int x, int y)> texel;  // 0xRRGGBB
};

// Clamped to the image, as the sampler and the blit do at its edges.
Source clamped(int w, int h, std::function<uint32_t(int x, int y)> texel) {
    return {w, h, [=](int x, int y) { return texel(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); }};
}

// A word as it is shown (level k held as k x 8): (k << 3) | (k >> 2), the
// software renderer's rule.
uint32_t rgb_of_word(uint16_t w) {
    uint32_t t = word_to_texel(w);  // red lowest
    t = (t & 0xF8F8F8u) | (t >> 5 & 0x070707u);
    return (t & 0xFFu) << 16 | (t & 0xFF00u) | (t >> 16 & 0xFFu);
}

// What differs between the screen and the source drawn into the rectangle
// with the filter, black around it ("" when nothing). Nearest takes the texel
// under the pixel's centre (a hair either side is allowed at exact texel
// borders); linear lies between the texels around it.
std::string compare(const Screen& s, const LetterboxRect& r, const Source& src, int filter) {
    std::ostringstream why;
    int bad = 0;
    const auto note = [&](int x, int y, uint32_t got, const std::string& want) {
        if (bad++ < 5) why << " (" << x << "," << y << ") got " << std::hex << got << " want " << want << std::dec;
    };
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            const uint32_t got = s.at(x, y);
            if (x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h) {
                if (got != 0) note(x, y, got, "black");
                continue;
            }
            const double u = (x - r.x + 0.5) * src.w / r.w, v = (y - r.y + 0.5) * src.h / r.h;
            const auto clampx = [](double c) { return int(std::floor(c)); };
            const auto clampy = clampx;
            if (!filter) {
                bool ok = false;
                for (double du : {0.0, -0.01, 0.01})
                    for (double dv : {0.0, -0.01, 0.01}) ok = ok || got == src.texel(clampx(u + du), clampy(v + dv));
                if (!ok) {
                    std::ostringstream w;
                    w << std::hex << src.texel(clampx(u), clampy(v));
                    note(x, y, got, w.str());
                }
                continue;
            }
            const uint32_t c[4] = {src.texel(clampx(u - 0.5), clampy(v - 0.5)), src.texel(clampx(u + 0.5), clampy(v - 0.5)),
                                   src.texel(clampx(u - 0.5), clampy(v + 0.5)), src.texel(clampx(u + 0.5), clampy(v + 0.5))};
            bool ok = true;
            for (int sh : {0, 8, 16}) {
                int lo = 255, hi = 0;
                for (uint32_t t : c) {
                    lo = std::min(lo, int(t >> sh & 0xFF));
                    hi = std::max(hi, int(t >> sh & 0xFF));
                }
                const int g8 = int(got >> sh & 0xFF);
                ok = ok && g8 >= lo - 2 && g8 <= hi + 2;
            }
            if (!ok) note(x, y, got, "between neighbours");
        }
    }
    if (!bad) return "";
    return std::to_string(bad) + " pixels differ:" + why.str();
}

// The window is read back from the X server; a test skips when it cannot be.
class VkScreenTest : public VkPresentTest {
protected:
    void SetUp() override {
        VkPresentTest::SetUp();
        if (IsSkipped()) return;
        Screen s;
        std::string why;
        if (!vk_test_window_pixels(&s.px, &s.w, &s.h, &why)) GTEST_SKIP() << "the window cannot be read back: " << why;
    }
    void TearDown() override {
        if (window_) resize(640, 480);
        VkPresentTest::TearDown();
    }
    void resize(int w, int h) {
        SDL_SetWindowSize(window_, w, h);
        SDL_SyncWindow(window_);
        for (int i = 0; i < 100; ++i) {
            int ww = 0, hh = 0;
            SDL_GetWindowSizeInPixels(window_, &ww, &hh);
            if (ww == w && hh == h) return;
            SDL_PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Waits (3 s at most) for the window to show what `check` accepts, as the
    // window system may put a presented image up a little later; returns the
    // last complaint, "" when accepted.
    std::string wait_for(const std::function<std::string(const Screen&)>& check) {
        std::string last = "never read";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        do {
            Screen s;
            std::string why;
            if (vk_test_window_pixels(&s.px, &s.w, &s.h, &why)) {
                last = check(s);
                if (last.empty()) return last;
            } else {
                last = why;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return last;
    }
    std::string shows(const LetterboxRect& r, const Source& src, int filter) {
        return wait_for([&](const Screen& s) { return compare(s, r, src, filter); });
    }
    LetterboxRect whole() const { return letterbox(int(g.swap_extent.width), int(g.swap_extent.height), 4, 3); }
    // A VRAM of 16 x 16 blocks of different colours, written by the CPU.
    void pattern() {
        std::vector<uint16_t> words(1024 * 512);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) {
                const int bx = x / 16, by = y / 16;
                words[size_t(y) * 1024 + size_t(x)] =
                    uint16_t(((bx * 7 + by * 3) & 31) | ((bx * 5 + by * 11) & 31) << 5 | ((bx * 13 + by) & 31) << 10);
            }
        vkb_vram_transfer_in(0, 0, 1024, 512, words.data());
    }
    // The VRAM area (x, y, w, h) as the present pass shows it.
    Source vram_area(int x, int y, int w, int h) const {
        const int s = g.scale;
        const uint16_t* vram = g.cpu_vram;  // the CPU VRAM the backend was handed
        return {w * s, h * s, [=](int tx, int ty) {
                    const int gx = std::clamp(x * s + tx, 0, 1024 * s - 1), gy = std::clamp(y * s + ty, 0, 512 * s - 1);
                    return rgb_of_word(vram[size_t(gy / s) * 1024 + size_t(gx / s)]);
                }};
    }
};

TEST_F(VkScreenTest, VramThroughThePresentPass) {
    struct Case {
        int scale, x, y, w, h, filter;
    };
    const Case cases[] = {
        {1, 0, 0, 320, 240, 0},  {1, 0, 0, 320, 240, 1},   {2, 0, 0, 320, 240, 0},
        {2, 8, 8, 160, 120, 1},  {3, 100, 50, 256, 240, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " filter " << c.filter << " area " << c.x << ","
                                        << c.y << " " << c.w << "x" << c.h);
        ASSERT_TRUE(up(c.scale));
        VK_BACKEND.init(cpu_.data());
        pattern();
        EXPECT_EQ(vk_renderer_present_vram(c.x, c.y, c.w, c.h, c.filter, 1), 1);
        const Source src = vram_area(c.x, c.y, c.w, c.h);
        EXPECT_EQ(shows(whole(), src, c.filter), "");
        if (c.filter) {  // blended across the texel borders, unlike the nearest texel
            EXPECT_EQ(wait_for([&](const Screen& s) { return compare(s, whole(), src, 0).empty() ? "nearest" : ""; }),
                      "");
        }
        EXPECT_FALSE(g.present_pass_failed);
        vk_renderer_shutdown();
    }
}

TEST_F(VkScreenTest, BlackAndCpuPictures) {
    ASSERT_TRUE(up(2));
    VK_BACKEND.init(cpu_.data());
    pattern();
    vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    vk_renderer_present_blank();
    const Source none = clamped(1, 1, [](int, int) { return 0u; });
    EXPECT_EQ(shows({0, 0, 0, 0}, none, 0), "");
    for (int lines : {240, 224}) {
        SCOPED_TRACE(lines);
        std::vector<uint32_t> pic(size_t(320) * size_t(lines));
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < 320; ++x) pic[size_t(y) * 320 + size_t(x)] = 0xFF000000u | uint32_t(x * 0x10305 + y * 0x70100);
        const Source src = clamped(320, lines, [&](int x, int y) { return pic[size_t(y) * 320 + size_t(x)] & 0xFFFFFFu; });
        vk_renderer_present_cpu(pic.data(), 320, lines, 0, 1);
        const LetterboxRect r = cpu_picture_rect(int(g.swap_extent.width), int(g.swap_extent.height), 4, 3, lines);
        EXPECT_EQ(shows(r, src, 0), "");
    }
    vk_renderer_present_cpu(nullptr, 320, 240, 0, 1);  // no pixels: black
    EXPECT_EQ(shows({0, 0, 0, 0}, none, 0), "");
}

// What was drawn just before a present is on the frame: the batches are
// drawn and waited for first.
TEST_F(VkScreenTest, DrawingRecordedBeforeThePresentIsShown) {
    ASSERT_TRUE(up(2));
    VK_BACKEND.init(cpu_.data());
    vkb_draw_flat_rect(0, 0, 320, 240, 0x001F);
    ASSERT_GT(g.flat_count, 0u);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const Source red = clamped(1, 1, [](int, int) { return 0xFF0000u; });  // level 31, held as 248, shows as 255
    EXPECT_EQ(shows(whole(), red, 0), "");
    vkb_wide_configure(428, 54);
    vkb_wide_set_target(0);
    vkb_draw_flat_rect(0, 0, 320, 240, 0x03E0);  // the whole width: edge to edge on the surface
    vk_renderer_present_wide(0, 0, 240, 0);
    const Source green = clamped(1, 1, [](int, int) { return 0x00FF00u; });
    EXPECT_EQ(shows(wide_picture_rect(int(g.swap_extent.width), int(g.swap_extent.height), 428, 54), green, 0), "");
    vkb_wide_configure(0, 0);
}

TEST_F(VkScreenTest, WideSurface) {
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    vkb_wide_configure(428, 54);
    vkb_wide_clear(0, 0, 120, 0x001F);
    vkb_wide_clear(0, 120, 120, 0x7C00);
    vkb_wide_clear_margins(0, 0, 240, 0x03E0, 1);
    vkb_wide_clear_margins(0, 60, 120, 0x7FFF, 2);
    std::vector<uint32_t> surface(size_t(428) * 512);
    ASSERT_EQ(vkb_render_wide_display(surface.data(), 428 * 4, 0, 0, 512), 428 * 512);
    // Rows 0 to 239 are presented; the linear filter also reaches row 240.
    const Source src{428, 240, [&](int x, int y) {
                         return surface[size_t(std::clamp(y, 0, 511)) * 428 + size_t(std::clamp(x, 0, 427))] & 0xFFFFFFu;
                     }};
    for (int filter : {0, 1}) {
        SCOPED_TRACE(filter);
        EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, filter), 1);
        EXPECT_EQ(shows(wide_picture_rect(int(g.swap_extent.width), int(g.swap_extent.height), 428, 54), src, filter),
                  "");
    }
    vkb_wide_configure(0, 0);
}

TEST_F(VkScreenTest, OverlaysOnTheFrame) {
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    std::vector<uint32_t> rewind(200 * 100, 0xFF00C000u), menu(100 * 80, 0xFFC00000u), big(700 * 500, 0xFF0000C0u);
    psx_rewind_test_set_overlay(rewind.data(), 200, 100, 0.5f);
    psx_runtime_menu_test_set_overlay(menu.data(), 100, 80);
    vk_renderer_present_blank();
    const int W = int(g.swap_extent.width), H = int(g.swap_extent.height);
    const OverlayPlace rp = place_overlay(2, W, H, 200, 100, 0.5f), mp = place_overlay(3, W, H, 100, 80, 0.0f);
    ASSERT_EQ(rp.ch, 50);
    const auto inside = [](const OverlayPlace& p, int x, int y) {
        return x >= p.x && y >= p.y && x < p.x + p.cw && y < p.y + p.ch;
    };
    EXPECT_EQ(wait_for([&](const Screen& s) -> std::string {
                  for (int y = 0; y < s.h; ++y)
                      for (int x = 0; x < s.w; ++x) {
                          const uint32_t want = inside(rp, x, y) ? 0x00C000u : inside(mp, x, y) ? 0xC00000u : 0u;
                          if (s.at(x, y) != want) return "at " + std::to_string(x) + "," + std::to_string(y);
                      }
                  return "";
              }),
              "");
    // The save-state menu when the runtime menu is closed; an image larger
    // than the window is clipped to it.
    psx_rewind_test_set_overlay(nullptr, 0, 0, 0.0f);
    psx_runtime_menu_test_set_overlay(nullptr, 0, 0);
    psx_savestate_menu_test_set_overlay(big.data(), 700, 500);
    vk_renderer_present_blank();
    const Source blue = clamped(1, 1, [](int, int) { return 0x0000C0u; });
    EXPECT_EQ(shows({0, 0, W, H}, blue, 0), "");
}

// Without the present pass the frames still appear, their levels widened as
// the pass widens them (white is 255, not 248), at any internal scale.
TEST_F(VkScreenTest, PresentPassFailureFallsBackToTheBlitOnce) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        hook_entry_points();
        ASSERT_TRUE(up(scale));
        VK_BACKEND.init(cpu_.data());
        pattern();
        s_fail_render_pass = 1;
        testing::internal::CaptureStdout();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string line = "kestrix: vulkan: present pass unavailable, using blit\n";
        ASSERT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos);  // once
        EXPECT_EQ(g.frame, 3u);
        EXPECT_EQ(shows(whole(), vram_area(0, 0, 320, 240), 0), "");
        EXPECT_EQ(vk_renderer_present_vram(100, 50, 256, 240, 0, 1), 1);
        EXPECT_EQ(shows(whole(), vram_area(100, 50, 256, 240), 0), "");
        vkb_wide_configure(428, 54);
        vkb_wide_clear(0, 0, 240, 0x7C1F);
        EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
        const Source magenta = clamped(1, 1, [](int, int) { return 0xFF00FFu; });
        EXPECT_EQ(shows(wide_picture_rect(int(g.swap_extent.width), int(g.swap_extent.height), 428, 54), magenta, 0),
                  "");
        vkb_wide_configure(0, 0);
        s_fail_render_pass = 0;
        vk_renderer_shutdown();
    }
}

TEST_F(VkScreenTest, OutOfDateAcquireSkipsTheFrameAndTheNextUsesTheNewSize) {
    hook_entry_points();
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    pattern();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    resize(800, 480);
    s_out_of_date = 1;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    EXPECT_EQ(g.frame, 1u);  // skipped
    EXPECT_EQ(g.swap_extent.width, 800u);
    EXPECT_EQ(g.swap_extent.height, 480u);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    EXPECT_EQ(g.frame, 2u);
    const LetterboxRect r = whole();
    EXPECT_EQ(r.x, 80);
    EXPECT_EQ(shows(r, vram_area(0, 0, 320, 240), 0), "");
}

// The host's present step with the Vulkan backend and native widescreen on:
// the display's native-wide surface when the backend has one for the
// display's key, else the VRAM area.
TEST_F(VkScreenTest, HostPresentsVramWhenNoWideSurfaceHasTheKey) {
    ASSERT_TRUE(up(1));
    gr_install_table_for_test(&VK_BACKEND, 2);
    gpu_init();
    pattern();
    gpu_write_gp1(0x05000000u);                             // display start 0, 0
    gpu_write_gp1(0x08000001u);                             // 320 x 240
    gpu_write_gp1(0x06000000u | 608u | (608u + 2560u) << 12);  // 320 dots wide
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);          // 240 lines
    gpu_write_gp1(0x03000000u);                             // display on
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);  // every scene widened
    g_present_backends.vk_active = true;
    struct Restore {
        ~Restore() {
            g_present_backends = PresentBackends{};
            gpu_ws_set_full_2d(0);
            gpu_ws_configure(4, 3, 0, 0, 0);
            present_reset_for_test();
            gr_install_table_for_test(nullptr, 0);
        }
    } restore;
    const uint64_t before = g.frame;
    host_present_frame();
    ASSERT_EQ(g.frame, before + 1);
    ASSERT_GT(ws_nw_extra(), 0);
    EXPECT_EQ(shows(whole(), vram_area(0, 0, 320 + ws_nw_extra(), 240), 0), "");
    if (wide_width() <= 0) vkb_wide_configure(320 + ws_nw_extra(), ws_nw_extra() / 2);
    vkb_wide_clear(0, 0, 512, 0x7C1F);
    host_present_frame();
    ASSERT_EQ(g.frame, before + 2);
    const Source magenta = clamped(1, 1, [](int, int) { return 0xFF00FFu; });
    EXPECT_EQ(shows(wide_picture_rect(int(g.swap_extent.width), int(g.swap_extent.height), wide_width(), wide_margin()),
                    magenta, 0),
              "");
    vkb_wide_configure(0, 0);
}

}  // namespace
