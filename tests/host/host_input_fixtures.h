// A keyboard and mouse the host input tests can press without any device.
#pragma once
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace kxtest
