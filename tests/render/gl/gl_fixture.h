// A test on llvmpipe: the renderer comes up in the test window with a CPU
// VRAM of the test's own; the environment switches it reads start unset.
#pragma once
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"

#include "core/gpu_services.h"
#include "gpu/gpu.h"
#include "net/netplay_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

inline const char* const kGlEnv[] = {"PSX_GL_MAX_DIM", "PSX_GL_VRAM_BUDGET_MB", "PSX_GL_HIRES_WINDOW",
                                     "PSX_GL_SAMPLER_UNITS_ONCE", "PSX_FRAME_TRACE", "PSX_GL_CAP_CACHE"};

class GlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        window_ = gl_test_window(&why);
        if (!window_) GTEST_SKIP() << why;
        for (const char* e : kGlEnv) unsetenv(e);
        netplay_test_set_active(0);
        gpu_reset_state(1);
        cpu_.assign(1024 * 512, 0);
    }
    void TearDown() override {
        if (!window_) return;
        gl_renderer_shutdown();
        gl_renderer_test_break_programs(0);
        gl_renderer_set_cpu_auth_dual(0);
        gl_renderer_set_hd_texture_mode(0);
        kxgl::c.depth24 = 0;
        kxgl::c.cpu_vram = nullptr;
        for (const char* e : kGlEnv) unsetenv(e);
        netplay_test_set_active(0);
        gpu_reset_state(1);
    }
    // Brings the renderer up at a requested scale with this test's CPU VRAM.
    bool up(int scale, std::string* out = nullptr) {
        kxgl::GL_BACKEND.init(cpu_.data());
        kxgl::GL_BACKEND.set_scale(scale);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(window_);
        const std::string text = testing::internal::GetCapturedStdout();
        if (out) *out = text;
        return ok == 1;
    }
    // VRAM as GL has it.
    std::vector<uint16_t> peek_all() {
        std::vector<uint16_t> got(1024 * 512, 0xDEAD);
        EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, got.data()), 1);
        return got;
    }
    // Puts a pattern with mask bits into GL, then changes the CPU copy so
    // that a readback shows in it.
    std::vector<uint16_t> diverge() {
        std::vector<uint16_t> pattern(1024 * 512);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint16_t(i * 2654435761u >> 13);
        std::copy(pattern.begin(), pattern.end(), cpu_.begin());
        gl_renderer_restage_vram_after_savestate();
        std::fill(cpu_.begin(), cpu_.end(), 0);
        return pattern;
    }

    SDL_Window* window_ = nullptr;
    std::vector<uint16_t> cpu_;
};

// How many words differ, and the first difference, for a short message.
inline std::string vram_diff(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got) {
    size_t n = 0, first = 0;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i)
        if (want[i] != got[i] && n++ == 0) first = i;
    if (n == 0) return "";
    char buf[128];
    std::snprintf(buf, sizeof buf, "%zu words differ; first at (%zu,%zu): want %04X got %04X", n, first % 1024,
                  first / 1024, want[first], got[first]);
    return buf;
}
