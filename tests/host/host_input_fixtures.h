// A keyboard and mouse the host input tests can press without any device.
#pragma once
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/host_input_source.h"

namespace kxtest {

class FakeInput {
public:
    FakeInput() {
        s_self = this;
        host_input_set_source(&kSource);
    }
    ~FakeInput() {
        host_input_set_source(nullptr);
        s_self = nullptr;
    }
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    void press(int code, bool down = true) {
        if (code >= 513 && code <= 517) {
            const uint32_t bit = 1u << (code - 513);
            mouse = down ? (mouse | bit) : (mouse & ~bit);
        } else if (code > 0 && code < 512) {
            keys[code] = down;
        }
    }
    void release(int code) { press(code, false); }
    void clear() {
        std::memset(keys, 0, sizeof keys);
        mouse = 0;
    }

    bool keys[512] = {};
    uint32_t mouse = 0;

private:
    static const bool* keyboard() { return s_self->keys; }
    static uint32_t buttons() { return s_self->mouse; }
    static inline FakeInput* s_self = nullptr;
    static constexpr HostInputSource kSource{&FakeInput::keyboard, &FakeInput::buttons};
};

// Changes the working folder for the test's lifetime.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// A virtual SDL gamepad whose buttons and axes a test sets.
class VirtualPad {
public:
    VirtualPad(const char* name, uint16_t vendor = 0x045E, uint16_t product = 0x028E) {
        SDL_VirtualJoystickDesc d;
        SDL_INIT_INTERFACE(&d);
        d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        d.naxes = SDL_GAMEPAD_AXIS_COUNT;
        d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        d.vendor_id = vendor;
        d.product_id = product;
        d.name = name;
        d.userdata = this;
        d.Rumble = &VirtualPad::on_rumble;
        id_ = SDL_AttachVirtualJoystick(&d);
        EXPECT_NE(id_, 0u) << SDL_GetError();
        joy_ = SDL_OpenJoystick(id_);
        EXPECT_NE(joy_, nullptr) << SDL_GetError();
        // Triggers rest at the bottom of their range.
        axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
        axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
    }
    ~VirtualPad() { detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    void button(int b, bool down = true) {
        SDL_SetJoystickVirtualButton(joy_, b, down);
        SDL_UpdateGamepads();
    }
    void axis(int a, int16_t v) {
        SDL_SetJoystickVirtualAxis(joy_, a, v);
        SDL_UpdateGamepads();
    }
    void release_all() {
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) SDL_SetJoystickVirtualButton(joy_, b, false);
        for (int a = 0; a < 4; ++a) SDL_SetJoystickVirtualAxis(joy_, a, 0);
        SDL_SetJoystickVirtualAxis(joy_, 4, -32768);
        SDL_SetJoystickVirtualAxis(joy_, 5, -32768);
        SDL_UpdateGamepads();
    }
    void detach() {
        if (joy_) SDL_CloseJoystick(joy_);
        joy_ = nullptr;
        if (id_) SDL_DetachVirtualJoystick(id_);
        id_ = 0;
        SDL_UpdateGamepads();
    }
    SDL_JoystickID id() const { return id_; }
    SDL_Joystick* joystick() const { return joy_; }
    std::string guid() const {
        char g[40];
        SDL_GUIDToString(SDL_GetJoystickGUIDForID(id_), g, sizeof g);
        return g;
    }

    int rumble_calls = 0;
    uint16_t last_low = 0xFFFF, last_high = 0xFFFF;

private:
    static bool SDLCALL on_rumble(void* self, Uint16 low, Uint16 high) {
        auto* p = static_cast<VirtualPad*>(self);
        ++p->rumble_calls;
        p->last_low = low;
        p->last_high = high;
        return true;
    }
    SDL_JoystickID id_ = 0;
    SDL_Joystick* joy_ = nullptr;
};

// Brings SDL's gamepad and event subsystems up for a test; skips when the
// machine has real joysticks that would disturb the pad choice.
class SdlGamepadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD | SDL_INIT_EVENTS)) << SDL_GetError();
        int n = 0;
        SDL_JoystickID* ids = SDL_GetJoysticks(&n);
        SDL_free(ids);
        if (n != 0) GTEST_SKIP() << "host has " << n << " joysticks attached";
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_GAMEPAD | SDL_INIT_EVENTS); }
};

}  // namespace kxtest
