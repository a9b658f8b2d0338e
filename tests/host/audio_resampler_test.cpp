// Resampling audio buffer: refusals, capacity, priming, rate control,
// underruns, overruns, the resume cross-fade and clamping.
#include "host/audio_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

RabConfig host_config(double target_ms = 180.0) {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100.0;
    c.out_rate = 44100.0;
    c.target_ms = target_ms;
    return c;
}

struct Rab {
    RabState s{};
    explicit Rab(const RabConfig& c) { EXPECT_EQ(rab_init(&s, &c), 0); }
    ~Rab() { rab_free(&s); }
    void push_const(int frames, int16_t l, int16_t r) {
        std::vector<int16_t> v(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            v[size_t(i) * 2] = l;
            v[size_t(i) * 2 + 1] = r;
        }
        rab_push(&s, v.data(), frames);
    }
    std::vector<int16_t> pull(int frames) {
        std::vector<int16_t> v(size_t(frames) * 2, 12345);
        rab_pull(&s, v.data(), frames);
        return v;
    }
    // Frames that put the fill exactly at `ms` from a fresh buffer.
    int frames_for(double ms) const {
        return int(std::lround(ms * s.config.in_rate / 1000.0)) + s.half_taps - 1;
    }
};

TEST(AudioResampler, InitRefusalsLeaveTheStateUntouched) {
    struct Case {
        const char* name;
        void (*change)(RabConfig&);
        int code;
    };
    const Case cases[] = {
        {"three channels", [](RabConfig& c) { c.channels = 3; }, 2},
        {"no channels", [](RabConfig& c) { c.channels = 0; }, 2},
        {"odd taps", [](RabConfig& c) { c.taps = 31; }, 3},
        {"two taps", [](RabConfig& c) { c.taps = 2; }, 3},
        {"eight phases", [](RabConfig& c) { c.phases = 8; }, 4},
        {"zero input rate", [](RabConfig& c) { c.in_rate = 0.0; }, 5},
        {"negative output rate", [](RabConfig& c) { c.out_rate = -1.0; }, 5},
        {"NaN input rate", [](RabConfig& c) { c.in_rate = std::nan(""); }, 5},
    };
    for (const Case& k : cases) {
        RabConfig c = host_config();
        k.change(c);
        RabState s;
        std::memset(&s, 0xA5, sizeof s);
        RabState before;
        std::memcpy(&before, &s, sizeof s);
        EXPECT_EQ(rab_init(&s, &c), k.code) << k.name;
        EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << k.name;
    }
    RabConfig c = host_config();
    RabState s{};
    EXPECT_EQ(rab_init(nullptr, &c), 1);
    EXPECT_EQ(rab_init(&s, nullptr), 1);
    rab_free(nullptr);
}

TEST(AudioResampler, DefaultsAndCapacity) {
    RabConfig d;
    rab_config_defaults(&d);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.in_rate, 48000.0);
    EXPECT_EQ(d.taps, 32);
    EXPECT_EQ(d.phases, 512);
    EXPECT_EQ(d.target_ms, 180.0);
    EXPECT_EQ(d.capacity_ms, 280.0);
    EXPECT_EQ(d.max_correction, 0.005);
    EXPECT_EQ(d.aux1, 235.0);

    struct Case {
        double target_ms;
        int64_t capacity;
    };
    // The ring holds at least the target plus 40 ms.
    const Case cases[] = {{180.0, 12382}, {70.0, 12382}, {300.0, 44100 * 340 / 1000 + 34}};
    for (const Case& k : cases) {
        Rab r(host_config(k.target_ms));
        EXPECT_EQ(r.s.capacity, k.capacity) << k.target_ms;
        EXPECT_EQ(r.s.read_pos, 15.0);
        EXPECT_EQ(r.s.step, 1.0);
    }
    // Every phase of the filter has unit DC gain.
    Rab r(host_config());
    for (int p = 0; p < r.s.config.phases; p += 37) {
        double sum = 0;
        for (int t = 0; t < r.s.config.taps; ++t) sum += r.s.filter[p * r.s.config.taps + t];
        EXPECT_NEAR(sum, 1.0, 1e-5) << p;
    }
}

TEST(AudioResampler, PrimingPullIsSilentAndDoesNotMove) {
    Rab r(host_config());
    r.push_const(r.frames_for(100.0), 8000, -8000);
    const auto out = r.pull(256);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    EXPECT_EQ(r.s.read_pos, 15.0);
    EXPECT_EQ(r.s.running, 0);
    EXPECT_EQ(r.s.underruns, 0u);
    EXPECT_EQ(r.s.pulled, 256u);
}

TEST(AudioResampler, EqualRatesAtTargetStepOneAndConstantPassesUnchanged) {
    Rab r(host_config());
    r.push_const(r.frames_for(180.0), 12000, -7000);
    const double start = r.s.read_pos;
    // 3 ms of gain ramp first, then pull and push in step so the fill stays
    // at the target.
    r.pull(132);
    r.push_const(132, 12000, -7000);
    for (int k = 0; k < 50; ++k) {
        const auto out = r.pull(64);
        EXPECT_EQ(r.s.step, 1.0);
        EXPECT_EQ(r.s.correction_out, 0.0);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(out[size_t(i) * 2], 12000) << k << " " << i;
            ASSERT_EQ(out[size_t(i) * 2 + 1], -7000);
        }
        r.push_const(64, 12000, -7000);
    }
    EXPECT_EQ(r.s.read_pos, start + 132 + 50 * 64);
}

TEST(AudioResampler, FillErrorAsksForCorrectionSlewedAndCapped) {
    struct Case {
        const char* name;
        double fill_ms;
        double settle;  // the correction it settles at
    };
    const Case cases[] = {
        {"10% above asks 0.002", 198.0, 0.002},
        {"10% below asks -0.002", 162.0, -0.002},
        {"within the dead band asks nothing", 180.9, 0.0},
        {"far above is capped at 0.5%", 400.0, 0.005},
    };
    for (const Case& k : cases) {
        RabConfig c = host_config();
        c.capacity_ms = 600.0;
        Rab r(c);
        r.push_const(r.frames_for(k.fill_ms), 100, 100);
        r.s.running = 1;  // skip priming for fills below the target
        double prev = 0.0;
        for (int i = 0; i < 2000; ++i) {
            r.pull(441);  // 10 ms
            const double corr = r.s.correction_out;
            // 0.75 % per second of pulled audio: 0.000075 per 10 ms.
            ASSERT_LE(std::fabs(corr - prev), 0.000075 + 1e-12) << k.name;
            ASSERT_LE(std::fabs(corr), 0.005) << k.name;
            prev = corr;
            // Keep the fill where it was.
            const double want = std::lround(k.fill_ms * 44.1) - (double(r.s.write_pos) - r.s.read_pos);
            if (want > 0) r.push_const(int(want), 100, 100);
        }
        EXPECT_NEAR(r.s.correction_out, k.settle, 1e-4) << k.name;
        EXPECT_NEAR(r.s.step, 1.0 + r.s.correction_out, 1e-12) << k.name;
    }
}

TEST(AudioResampler, StarvationCountsOneUnderrunFadesAndWaitsForTarget) {
    Rab r(host_config(50.0));
    r.push_const(r.frames_for(50.0), 20000, 20000);
    r.pull(200);
    ASSERT_EQ(r.s.running, 1);
    // Drain far past the end: one underrun, held level fading to zero in
    // 3 ms (132 frames).
    const int avail = int(double(r.s.write_pos) - r.s.read_pos);
    const auto out = r.pull(avail + 2000);
    EXPECT_EQ(r.s.underruns, 1u);
    EXPECT_EQ(r.s.running, 0);
    int last_full = -1, first_zero = -1;
    for (int i = 0; i < avail + 2000; ++i) {
        const int16_t v = out[size_t(i) * 2];
        if (v >= 19000) last_full = i;
        if (v == 0 && first_zero < 0 && last_full >= 0) first_zero = i;
    }
    ASSERT_GE(last_full, avail - 40);
    EXPECT_LE(first_zero - last_full, 134);
    EXPECT_GE(first_zero - last_full, 100);
    EXPECT_EQ(out.back(), 0);
    // Below the target nothing plays and no further underrun is counted.
    r.push_const(r.frames_for(40.0) - r.s.half_taps, 20000, 20000);
    for (int16_t v : r.pull(300)) ASSERT_EQ(v, 0);
    EXPECT_EQ(r.s.underruns, 1u);
    // At the target it plays again, ramping up.
    r.push_const(44 * 20, 20000, 20000);
    const auto back = r.pull(300);
    EXPECT_EQ(r.s.running, 1);
    EXPECT_GT(back.back(), 19000);
    EXPECT_EQ(r.s.underruns, 1u);
}

TEST(AudioResampler, PushIntoFullRingDropsOldestFrames) {
    Rab r(host_config());
    const int64_t cap = r.s.capacity;
    // The read position starts at 15, so capacity + 14 frames fit before the
    // first drop.
    r.push_const(int(cap) + 500, 1, 1);
    EXPECT_EQ(r.s.overruns, 486u);
    EXPECT_LT(double(r.s.write_pos) - r.s.read_pos, double(cap - 1) + 1e-9);
    const uint64_t before = r.s.overruns;
    r.push_const(100, 1, 1);
    EXPECT_EQ(r.s.overruns, before + 100);
    EXPECT_EQ(r.s.pushed, uint64_t(cap) + 600);
}

TEST(AudioResampler, ResumeAfterSinkCrossFadesOrPrimesAgain) {
    {
        Rab r(host_config(50.0));
        r.push_const(r.frames_for(60.0), 10000, -10000);
        r.pull(300);
        r.s.correction = 0.003;
        rab_resume_after_sink(&r.s);
        EXPECT_EQ(r.s.fade_len, 132);
        EXPECT_EQ(r.s.fade_left, 132);
        EXPECT_EQ(r.s.correction, 0.0);
        EXPECT_EQ(r.s.step, 1.0);
        EXPECT_EQ(r.s.running, 1);
        const uint64_t w = r.s.write_pos;
        r.push_const(200, 0, 0);
        const float* ring = r.s.ring;
        const auto at = [&](uint64_t pos) { return ring[(pos % uint64_t(r.s.capacity)) * 2]; };
        // The first pushed frame keeps the held level; it falls linearly to
        // the new level over 132 frames.
        EXPECT_FLOAT_EQ(at(w), 10000.0f / 32768.0f);
        EXPECT_NEAR(at(w + 66), 10000.0f / 32768.0f * 0.5f, 1e-3);
        EXPECT_FLOAT_EQ(at(w + 132), 0.0f);
        EXPECT_FLOAT_EQ(ring[(w % uint64_t(r.s.capacity)) * 2 + 1], -10000.0f / 32768.0f);
    }
    {
        Rab r(host_config(50.0));
        r.push_const(r.frames_for(50.0), 10000, 10000);
        r.pull(200);
        r.pull(int(double(r.s.write_pos) - r.s.read_pos) + 100);
        rab_resume_after_sink(&r.s);
        EXPECT_EQ(r.s.running, 0);
        EXPECT_EQ(r.s.fade_left, 0);
    }
}

TEST(AudioResampler, FullScaleInputIsClampedNotWrapped) {
    Rab r(host_config(20.0));
    r.push_const(r.frames_for(40.0), -32768, 32767);
    r.pull(200);
    const auto out = r.pull(200);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(out[size_t(i) * 2], -32768);
        ASSERT_GE(out[size_t(i) * 2 + 1], 32766);
    }
}

TEST(AudioResampler, MonoWritesOneSamplePerFrame) {
    RabConfig c = host_config(20.0);
    c.channels = 1;
    Rab r(c);
    std::vector<int16_t> in(2000, 3000);
    rab_push(&r.s, in.data(), 2000);
    std::vector<int16_t> out(400, 777);
    rab_pull(&r.s, out.data(), 200);
    EXPECT_EQ(out[199], 3000);
    EXPECT_EQ(out[200], 777);
    RabStats st;
    rab_get_stats(&r.s, &st);
    EXPECT_EQ(st.pushed, 2000u);
    EXPECT_EQ(st.pulled, 200u);
}

}  // namespace
