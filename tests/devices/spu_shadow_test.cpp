// Enhanced mix: the on/off decision, the verifier's window judgement fed
// with synthetic envelopes, and the mix running inside the SPU's blocks.
#include "spu_test_util.h"

#include "devices/spu_banks.h"
#include "devices/spu_shadow.h"
#include "devices/spu_snapshot.h"

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace spu_test;

namespace {

constexpr int kWindow = 65536;

class ShadowEnv : public SpuTest {
protected:
    void SetUp() override {
        if (const char* e = std::getenv("PSX_AUDIO_SHADOW")) saved_ = e;
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
        SpuTest::SetUp();
    }
    void TearDown() override {
        if (saved_)
            setenv("PSX_AUDIO_SHADOW", saved_->c_str(), 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
        spu_init();
    }
    std::optional<std::string> saved_;
};

TEST_F(ShadowEnv, DecisionFollowsTheEnvironmentFirst) {
    const struct {
        const char* env;  // null: unset
        int start_up;
        bool want;
    } cases[] = {
        {nullptr, 1, true}, {nullptr, 0, false}, {"no", 1, false}, {"0", 1, false},  {"", 1, false},
        {"Yes", 0, true},   {"1", 0, true},      {"on", 0, true},  {"True", 0, true}, {"false", 1, false},
    };
    for (const auto& c : cases) {
        if (c.env)
            setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(c.start_up);
        EXPECT_EQ(spu_shadow_enabled(), c.want) << (c.env ? c.env : "(unset)") << " start-up " << c.start_up;
        spu_shadow_reset();
        SpuShadowInfo info;
        spu_shadow_get_info(&info);
        EXPECT_EQ(info.active, c.want ? 1 : 0);
        EXPECT_EQ(info.gain, 1.0f);
        EXPECT_EQ(info.engaged, 0);
    }
    spu_shadow_get_info(nullptr);
}

// Synthetic audio for the verifier: the amplitude changes every 256 frames
// (drawn from a seeded generator) under a random sign, so the envelope
// moves and two independent draws do not correlate.
struct Signal {
    explicit Signal(uint32_t seed) : rng(seed) {}
    std::mt19937 rng;
    float amp = 0.0f;
    float next(int frame, float lo, float hi) {
        if (frame % 256 == 0) amp = std::uniform_real_distribution<float>(lo, hi)(rng);
        return (rng() & 1) ? amp : -amp;
    }
};

enum class Shadow { Scaled, Independent };

// Feeds one window; returns every nonzero verdict.
std::vector<int> feed_window(ShadowVerifier& v, Signal& canon, Signal& other, float canon_lo, float canon_hi,
                             Shadow kind, float scale) {
    std::vector<int> verdicts;
    for (int f = 0; f < kWindow; ++f) {
        const float c = canon.next(f, canon_lo, canon_hi);
        const float s = kind == Shadow::Scaled ? c * scale : other.next(f, canon_lo, canon_hi) * scale;
        // The mix applies the calibrated gain before the verifier sees it.
        const int r = shadow_verifier_judge(&v, c, c, s * v.gain, s * v.gain);
        if (r) verdicts.push_back(r);
    }
    return verdicts;
}

TEST(ShadowVerifierTest, WindowJudgements) {
    struct Case {
        const char* name;
        float lo, hi;  // canonical amplitude range
        Shadow kind;
        float scale;
        bool engaged_before;
        std::vector<std::vector<int>> verdicts;  // per window
        bool engaged_after;
    };
    const Case cases[] = {
        {"silence is never judged", 0.0f, 0.0015f, Shadow::Independent, 3.0f, true, {{}, {}}, true},
        {"matching mix engages on the first good window", 0.05f, 0.5f, Shadow::Scaled, 1.0f, false, {{1}}, true},
        {"an unrelated mix is bad", 0.05f, 0.5f, Shadow::Independent, 1.0f, false, {{2}, {2}}, false},
        {"a mix 1.4x louder calibrates, then agrees",
         0.05f, 0.5f, Shadow::Scaled, 1.4f, false, {{}, {}, {}, {1}}, true},
    };
    for (const Case& c : cases) {
        ShadowVerifier v;
        shadow_verifier_init(&v);
        v.engaged = c.engaged_before;
        Signal canon(7), other(99);
        for (size_t w = 0; w < c.verdicts.size(); ++w)
            EXPECT_EQ(feed_window(v, canon, other, c.lo, c.hi, c.kind, c.scale), c.verdicts[w])
                << c.name << " window " << w << " e=" << v.last_correlation << " ratio=" << v.last_ratio;
        EXPECT_EQ(bool(v.engaged), c.engaged_after) << c.name;
    }
}

TEST(ShadowVerifierTest, CalibratesTheGainToTheLevelRatio) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    Signal canon(3), other(4);
    for (int w = 0; w < 3; ++w) feed_window(v, canon, other, 0.05f, 0.5f, Shadow::Scaled, 1.4f);
    EXPECT_TRUE(v.calibrated);
    EXPECT_NEAR(v.gain, 1.0f / 1.4f, 0.01f);
    EXPECT_EQ(v.ratio_sample_count, 3u);
    EXPECT_GE(v.last_correlation, 0.7f);
    EXPECT_EQ(v.engaged, 0) << "calibration windows are not judged";
    feed_window(v, canon, other, 0.05f, 0.5f, Shadow::Scaled, 1.4f);
    EXPECT_NEAR(v.last_ratio, 1.0f, 0.02f);
    EXPECT_EQ(v.engaged, 1);
}

TEST(ShadowVerifierTest, FlatCanonicalEnvelopeCountsAsCorrelated) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    v.env_canon[0] = v.env_canon[1] = v.env_shadow[0] = v.env_shadow[1] = 0.25f;
    std::vector<int> verdicts;
    for (int f = 0; f < kWindow; ++f)
        if (int r = shadow_verifier_judge(&v, 0.25f, -0.25f, 0.25f * (f % 3), 0.25f); r) verdicts.push_back(r);
    EXPECT_EQ(v.last_correlation, 1.0f);
    EXPECT_EQ(verdicts, std::vector<int>{1});
}

TEST(ShadowVerifierTest, BadWindowsFallBackAndDoubleTheRequirement) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    Signal canon(11), other(12);
    const uint32_t want_required[] = {2, 4, 8, 16, 16};
    for (int round = 0; round < 5; ++round) {
        const uint32_t required = v.required_good;
        for (uint32_t g = 0; g < required; ++g) {
            EXPECT_EQ(v.engaged, 0) << "round " << round << " after " << g << " good windows";
            feed_window(v, canon, other, 0.05f, 0.5f, Shadow::Scaled, 1.0f);
        }
        ASSERT_EQ(v.engaged, 1) << "round " << round;
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(v.fallback_count, uint64_t(round));
            feed_window(v, canon, other, 0.05f, 0.5f, Shadow::Independent, 1.0f);
        }
        EXPECT_EQ(v.engaged, 0);
        EXPECT_EQ(v.fallback_count, uint64_t(round + 1));
        EXPECT_EQ(v.required_good, want_required[round]);
        EXPECT_EQ(v.low_correlation, 1);
        EXPECT_NE(std::string(v.reason).find("shadow/canon correlation"), std::string::npos) << v.reason;
        v.reason[0] = '\0';
    }
}

// One looping hardware voice of constant blocks under the enhanced mix.
class ShadowMixTest : public ShadowEnv {
protected:
    void SetUp() override {
        ShadowEnv::SetUp();
        spu_shadow_set_enabled(1);
        spu_init();
        for (uint32_t a = 0x1000; a < 0x1040; a += 16) put_block_fill(a, 0x00, a == 0x1030 ? 0x03 : 0x00, 0x44);
        wr(0x180, 0x3FFF);
        wr(0x182, 0x3FFF);
        setup_voice(0, 0x0E00, 0x1000, 0x1000, kAdsrHoldLo, kAdsrHoldHi, 0x3000, 0x2000);
        wr(kSpuCtrl, kEnable);
        key_on_voice(0);
    }
    void blocks(int n) {
        for (int i = 0; i < n; ++i) spu_render_block(SPU_BLOCK_MAX_FRAMES);
    }
    // The first window holds the attack before a flat tone, whose later
    // entries have no variance to correlate: the second, flat one engages.
    void engage() {
        for (int b = 0; b < 3 * kWindow / SPU_BLOCK_MAX_FRAMES && !info().engaged; ++b) blocks(1);
        const SpuShadowInfo i = info();
        ASSERT_EQ(i.engaged, 1) << "correlation " << i.correlation << " ratio " << i.level_ratio;
        EXPECT_NEAR(i.level_ratio, 1.0f, 0.1f);
    }
    SpuShadowInfo info() {
        SpuShadowInfo i;
        spu_shadow_get_info(&i);
        return i;
    }
    // The next block, as the mix leaves it and as the canonical mix alone
    // renders it from the same state.
    std::pair<std::vector<int16_t>, std::vector<int16_t>> next_block_both_ways() {
        std::vector<uint8_t> state(spu_snapshot_bytes());
        EXPECT_TRUE(spu_snapshot_write(state.data()));
        spu_render_block(SPU_BLOCK_MAX_FRAMES);
        std::vector<int16_t> mixed(spu_block_buffer(), spu_block_buffer() + SPU_BLOCK_MAX_FRAMES * 2);
        std::vector<uint8_t> after(spu_snapshot_bytes());
        EXPECT_TRUE(spu_snapshot_write(after.data()));
        EXPECT_TRUE(spu_snapshot_read(state.data(), state.size()));
        spu_shadow_set_enabled(0);
        spu_render_block(SPU_BLOCK_MAX_FRAMES);
        std::vector<int16_t> canon(spu_block_buffer(), spu_block_buffer() + SPU_BLOCK_MAX_FRAMES * 2);
        spu_shadow_set_enabled(1);
        EXPECT_TRUE(spu_snapshot_read(after.data(), after.size()));
        return {mixed, canon};
    }
};

int max_diff(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

TEST_F(ShadowMixTest, ReplacesTheBlockOnlyWhileEngaged) {
    blocks(1);
    EXPECT_EQ(info().active, 1);
    {
        auto [mixed, canon] = next_block_both_ways();
        EXPECT_EQ(mixed, canon) << "not engaged yet";
    }
    engage();
    auto [mixed, canon] = next_block_both_ways();
    EXPECT_NE(mixed, canon) << "the float mix replaces the block";
    EXPECT_LT(max_diff(mixed, canon), 400) << "and follows the canonical one";
}

TEST_F(ShadowMixTest, CdInputKeepsTheBlockCanonicalFromTheFirstBlock) {
    engage();
    wr(kSpuCtrl, kEnable | 1);
    wr(0x1B0, 0x0000);  // CD volume 0: only the presence of input matters
    wr(0x1B2, 0x0000);
    std::vector<int16_t> cd(size_t(SPU_BLOCK_MAX_FRAMES) * 4, 100);
    spu_cd_audio_push(cd.data(), SPU_BLOCK_MAX_FRAMES * 2);
    testing::internal::CaptureStderr();
    {
        auto [mixed, canon] = next_block_both_ways();
        EXPECT_EQ(mixed, canon) << "the block in which the input is seen";
    }
    blocks(1);
    const std::string first = testing::internal::GetCapturedStderr();
    const std::string line = "[spu_shadow] CD/XA input: canonical mix immediately\n";
    EXPECT_EQ(first, line) << "once per run of input";
    const SpuShadowInfo i = info();
    EXPECT_EQ(i.engaged, 0);
    EXPECT_STREQ(i.text, "CD/XA input uses the complete canonical mix");

    blocks(2);  // the ring ran dry: the run of input is over
    testing::internal::CaptureStderr();
    spu_cd_audio_push(cd.data(), 16);
    blocks(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line) << "a new run announces again";
}

TEST_F(ShadowMixTest, DriftFallsBackWithTheReason) {
    engage();
    // The canonical voice turns to noise while the tap still carries its
    // decoded samples: the envelopes no longer match.
    wr(kSpuCtrl, kEnable | 0x3F00);
    wr(0x194, 1);
    testing::internal::CaptureStderr();
    for (int w = 0; w < 3 && info().engaged; ++w) blocks(kWindow / SPU_BLOCK_MAX_FRAMES);
    const std::string err = testing::internal::GetCapturedStderr();
    const SpuShadowInfo i = info();
    EXPECT_EQ(i.engaged, 0);
    EXPECT_EQ(i.fallback_count, 1u);
    EXPECT_NE(std::string(i.text).find("shadow/canon correlation"), std::string::npos) << i.text;
    EXPECT_EQ(err, std::string("[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 ") + i.text + "\n");
    auto [mixed, canon] = next_block_both_ways();
    EXPECT_EQ(mixed, canon);
}

}  // namespace

namespace {

// What the tap holds for a block, voice by voice, then the frame trailers.
std::vector<int32_t> tap_contents() {
    const SpuShadowTap& t = *spu_shadow_tap_buffer();
    std::vector<int32_t> out;
    for (int v = 0; v < SPU_ALL_VOICES; ++v) {
        const bool sweeps = (t.vol_sweeps >> v) & 1;
        out.push_back(t.frames[v]);
        for (int f = 0; f < t.frames[v]; ++f) {
            out.insert(out.end(), t.samples[v][f], t.samples[v][f] + 4);
            out.push_back(t.pitch_counter[v][f]);
            out.push_back(t.env_level[v][f]);
            out.push_back(sweeps ? t.vol_l[v][f] : t.fixed_vol_l[v]);
            out.push_back(sweeps ? t.vol_r[v][f] : t.fixed_vol_r[v]);
        }
    }
    for (uint32_t f = 0; f < spu_shadow_tap_count(); ++f) {
        out.push_back(t.main_l[f]);
        out.push_back(t.main_r[f]);
        out.push_back(int32_t(t.spu_enable[f]));
    }
    return out;
}

// Voices over random ADPCM (one sweeping, one released inside a block, a
// private voice from a bank) tapped for three blocks. An idle voice with a
// pitch walking the capture buffers makes the blocks run frame by frame.
// released: the frames voice 1 played in the block it was released in.
std::vector<int32_t> tap_three_blocks(bool frame_by_frame, int* released) {
    spu_shadow_set_enabled(1);
    spu_init();
    uint32_t seed = 7;
    auto fill = [&](uint8_t* p, uint32_t bytes) {
        for (uint32_t b = 0; b < bytes; b += 16) {
            for (uint32_t k = 2; k < 16; ++k) p[b + k] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            p[b] = uint8_t((b / 16 % 5) << 4 | 6);
            p[b + 1] = b == 0 ? 0x04 : (b + 16 == bytes ? 0x03 : 0x00);
        }
    };
    for (int v = 0; v < 3; ++v) {
        const uint32_t start = 0x10000 + uint32_t(v) * 0x800;
        fill(spu_get_ram() + start, 0x800);
        setup_voice(v, uint16_t(0x0C00 + v * 0x5A3), start, start);
    }
    vwr(0, 0x0, 0x8050);  // voice 0's left volume sweeps
    std::vector<uint8_t> bank(0x800);
    fill(bank.data(), uint32_t(bank.size()));
    EXPECT_EQ(spu_register_sample_bank(2, bank.data(), uint32_t(bank.size())), 1);
    if (frame_by_frame) vwr(5, 0x4, 0x1000);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    wr(kSpuCtrl, kEnable);
    wr(0x188, 0x0007);
    const SpuVoiceRegisterBlock regs{0x2000, 0x1000, 0x0E37, 0, kAdsrHoldLo, kAdsrHoldHi, 0, 0};
    EXPECT_EQ(spu_private_voice_play(3, 2, &regs, 0), 1);
    std::vector<int32_t> out;
    for (int b = 0; b < 3; ++b) {
        if (b == 1) key_off_voice(1);
        spu_render_block(700);
        const std::vector<int32_t> tap = tap_contents();
        if (b == 1) *released = spu_shadow_tap_buffer()->frames[1];
        out.insert(out.end(), tap.begin(), tap.end());
        out.insert(out.end(), spu_block_buffer(), spu_block_buffer() + 700 * 2);
    }
    return out;
}

TEST_F(ShadowEnv, TapIsTheSameVoiceByVoiceAndFrameByFrame) {
    int released = 0;
    const std::vector<int32_t> by_voice = tap_three_blocks(false, &released);
    EXPECT_GT(released, 0);
    EXPECT_LT(released, 700) << "voice 1 stops inside the second block";
    const std::vector<int32_t> by_frame = tap_three_blocks(true, &released);
    ASSERT_EQ(by_voice.size(), by_frame.size());
    size_t first = 0;
    while (first < by_voice.size() && by_voice[first] == by_frame[first]) ++first;
    EXPECT_EQ(first, by_voice.size()) << "first difference at " << first;
    const SpuShadowTap& t = *spu_shadow_tap_buffer();
    EXPECT_EQ(t.frames[0], 700);
    EXPECT_EQ(t.vol_sweeps & 7, 1u) << "voice 0 sweeps";
    EXPECT_EQ(t.frames[SPU_HW_VOICES + 3], 700) << "the private voice is tapped";
}

}  // namespace
