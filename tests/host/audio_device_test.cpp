// End to end through SDL's disk audio driver: an SPU voice at a fixed pitch,
// pumped in real time through the resampling buffer and SDL's audio thread,
// comes out of the device audible and at its pitch.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "devices/spu_test_util.h"
#include "exec/abi/cpu_state.h"
#include "host/host_osd.h"
#include "host/audio_output.h"
#include "host/audio_step.h"
#include "host/host_settings.h"
#include "support/config_fixtures.h"

using namespace spu_test;

namespace {

constexpr double kGuestHz = 33868800.0;

// One looping ADPCM block: 14 samples high, 14 low, so at pitch 1.0 the
// voice is a 28-sample square wave, 44,100 / 28 = 1,575 Hz.
void program_square_voice(uint16_t pitch) {
    spu_init();
    wr(kSpuCtrl, kEnable);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    std::array<uint8_t, 14> d{};
    for (int i = 0; i < 7; ++i) d[size_t(i)] = 0x77;
    for (int i = 7; i < 14; ++i) d[size_t(i)] = 0x99;
    put_block(0x1000, 0x01, 0x07, d);
    setup_voice(0, pitch, 0x1000, 0x1000);
    key_on_voice(0);
}

std::vector<float> left_channel(const std::vector<char>& raw, const SDL_AudioSpec& spec) {
    std::vector<float> out;
    const int bytes = int(SDL_AUDIO_BYTESIZE(spec.format));
    const size_t frame = size_t(bytes) * size_t(spec.channels);
    for (size_t off = 0; off + frame <= raw.size(); off += frame) {
        if (spec.format == SDL_AUDIO_S16LE) {
            int16_t v;
            std::memcpy(&v, raw.data() + off, 2);
            out.push_back(float(v) / 32768.0f);
        } else if (spec.format == SDL_AUDIO_F32LE) {
            float v;
            std::memcpy(&v, raw.data() + off, 4);
            out.push_back(v);
        } else if (spec.format == SDL_AUDIO_S32LE) {
            int32_t v;
            std::memcpy(&v, raw.data() + off, 4);
            out.push_back(float(v) / 2147483648.0f);
        }
    }
    return out;
}

// Points SDL's disk driver at a file for one test and puts the environment
// back afterwards: later tests in the same process must not inherit a driver
// writing into a folder that no longer exists.
class DiskAudioEnv {
public:
    explicit DiskAudioEnv(const char* path) {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        set("SDL_AUDIODRIVER", "disk");
        set("SDL_AUDIO_DRIVER", "disk");
        set("SDL_DISKAUDIOFILE", path);
        set("SDL_AUDIO_DISK_OUTPUT_FILE", path);
    }
    ~DiskAudioEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                set(name.c_str(), value->c_str());
            } else {
                unsetenv(name.c_str());
                SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), name.c_str());
            }
        }
    }
    DiskAudioEnv(const DiskAudioEnv&) = delete;
    DiskAudioEnv& operator=(const DiskAudioEnv&) = delete;

private:
    // SDL keeps its own copy of the environment once it has read it, so both
    // copies are set.
    static void set(const char* name, const char* value) {
        setenv(name, value, 1);
        SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value, true);
    }
    static constexpr const char* kNames[] = {"SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER", "SDL_DISKAUDIOFILE",
                                             "SDL_AUDIO_DISK_OUTPUT_FILE"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HostAudioDevice, SpuVoiceComesOutAudibleAtItsPitch) {
    // SDL's disk driver writes here; the folder goes however the test ends.
    const kxtest::TempDir dir;
    const std::string out_file = (dir.path() / "audio.raw").string();
    const char* path = out_file.c_str();
    const DiskAudioEnv env(path);
    unsetenv("KESTRIX_AUDIO_LEGACY");
    host_audio_reset_for_test();
    host_audio_step_reset_for_test();
    host_volume_set(100);

    psx_cycle_count = 1000;
    program_square_voice(0x1000);
    spu_catch_up();
    const uint32_t id = host_audio_open(60.0);
    if (!id) {
        GTEST_SKIP() << "disk audio driver unavailable: " << SDL_GetError();
    }
    ASSERT_TRUE(g_host_audio.bridge_active);
    SDL_AudioSpec dev{};
    int dev_frames = 0;
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(id, &dev, &dev_frames)) << SDL_GetError();

    // Guest time follows wall time, so the SPU produces 44,100 frames a
    // second, as the running machine would; the step pumps every few ms.
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    double carry = 0.0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        const auto now = std::chrono::steady_clock::now();
        carry += std::chrono::duration<double>(now - last).count() * kGuestHz;
        last = now;
        const uint64_t cycles = uint64_t(carry);
        carry -= double(cycles);
        psx_cycle_count += cycles;
        host_audio_step(false, false, false);
    }
    const uint64_t underruns = g_host_audio.rab.underruns;
    host_audio_shutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    spu_set_output_gate(nullptr);

    std::ifstream in(path, std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<float> left = left_channel(raw, dev);
    ASSERT_GT(left.size(), size_t(dev.freq) / 2) << "format " << dev.format;

    // Skip the priming silence and the gain ramp.
    size_t first = 0;
    while (first < left.size() && std::fabs(left[first]) < 0.01f) ++first;
    ASSERT_LT(first, left.size()) << "silent output";
    first += size_t(dev.freq) / 50;
    ASSERT_LT(first + size_t(dev.freq) / 4, left.size());

    // Rising crossings with hysteresis. The frequency comes from the longest
    // run of whole periods of plausible length, so an underrun gap on a
    // loaded machine does not count as a pitch error.
    float peak = 0.0f;
    std::vector<long> rises;
    bool high = left[first] > 0.0f;
    for (size_t i = first; i < left.size(); ++i) {
        peak = std::max(peak, std::fabs(left[i]));
        if (!high && left[i] > 0.05f) {
            high = true;
            rises.push_back(long(i));
        } else if (high && left[i] < -0.05f) {
            high = false;
        }
    }
    EXPECT_GT(peak, 0.1f);
    const double nominal = double(dev.freq) / 1575.0;
    size_t best_begin = 0, best_end = 0, begin = 0;
    for (size_t k = 1; k <= rises.size(); ++k) {
        const bool ok = k < rises.size() && std::fabs(double(rises[k] - rises[k - 1]) - nominal) < nominal * 0.2;
        if (!ok) {
            if (k - 1 - begin > best_end - best_begin) {
                best_begin = begin;
                best_end = k - 1;
            }
            begin = k;
        }
    }
    ASSERT_GT(best_end - best_begin, 200u) << "underruns " << underruns;
    const double hz = double(best_end - best_begin) * dev.freq / double(rises[best_end] - rises[best_begin]);
    // The rate control may bend the pitch by up to 0.5 %.
    EXPECT_NEAR(hz, 1575.0, 1575.0 * 0.006) << "underruns " << underruns;
}

}  // namespace
