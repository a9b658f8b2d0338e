// A test on lavapipe: the backend comes up in the test window with a CPU
// VRAM of the test's own, and every test ends with the validation log empty.
#pragma once
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan/vk_test_window.h"

#include "gpu/gpu.h"
#include "net/netplay_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class VkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        window_ = vk_test_window(&why);
        if (!window_) GTEST_SKIP() << why;
        vk_test_take_validation_log();
        netplay_test_set_active(0);
        gpu_reset_state(1);
        cpu_.assign(1024 * 512, 0);
    }
    void TearDown() override {
        if (!window_) return;
        vk_renderer_shutdown();
        kxvk::test_wrap_proc_addr(nullptr);
        netplay_test_set_active(0);
        gpu_reset_state(1);
        EXPECT_EQ(vk_test_take_validation_log(), "");
    }
    // Brings the backend up at a scale with this test's CPU VRAM.
    bool up(int scale, std::string* out = nullptr) {
        kxvk::g.scale = scale;
        kxvk::g.cpu_vram = cpu_.data();
        testing::internal::CaptureStdout();
        const int ok = vk_renderer_init_context(window_);
        const std::string text = testing::internal::GetCapturedStdout();
        if (out) *out = text;
        return ok == 1;
    }
    // Reads the whole VRAM back from the GPU.
    void read_back() {
        kxvk::g.cpu_stale = 1;
        kxvk::ensure_cpu();
    }

    SDL_Window* window_ = nullptr;
    std::vector<uint16_t> cpu_;
};
