// SPU snapshot section: round trip, length rules, refusals and digests.
#include "devices/spu_snapshot.h"
#include "spu_test_util.h"

#include <functional>
#include <string>
#include <vector>

using namespace spu_test;

namespace {

// Offsets inside the section.
constexpr size_t kVoices = 512;
constexpr size_t kVoiceBytes = 114;
constexpr size_t kScalars = 3248;
constexpr size_t kPrivate = 3312;
constexpr size_t kPrivateBytes = 131;

size_t voice_field(int v, size_t offset) { return kVoices + size_t(v) * kVoiceBytes + offset; }

void put_u32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = uint8_t(v >> (8 * i));
}

uint32_t get_u32(const std::vector<uint8_t>& s, size_t at) {
    return uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 | uint32_t(s[at + 2]) << 16 | uint32_t(s[at + 3]) << 24;
}

class SpuSnapshotTest : public SpuTest {
protected:
    void SetUp() override {
        psx_cycle_count = 5000000;
        SpuTest::SetUp();
    }

    // Two looping voices (one with reverb), a sweeping main volume and CD
    // audio, partway through their blocks.
    void busy_spu() {
        for (uint32_t b = 0; b < 8; ++b) put_block_fill(0x1000 + b * 16, uint8_t(0x14 + b % 3), b == 7 ? 3 : (b ? 0 : 4), uint8_t(0x17 * (b + 1)));
        for (uint32_t b = 0; b < 4; ++b) put_block_fill(0x2000 + b * 16, 0x26, b == 3 ? 3 : (b ? 0 : 4), uint8_t(0x71 + b));
        setup_voice(0, 0x1234, 0x1000, 0x1000);
        setup_voice(5, 0x0800, 0x2000, 0x2000, 0x8A3F, 0x4FC5, 0x8044, 0x2000);
        wr(0x180, 0x8035);
        wr(0x182, 0x3000);
        wr(0x198, 1u << 5);
        wr(0x1A2, 0xF000);
        wr(0x184, 0x2000);
        wr(0x186, 0x2000);
        wr(0x1C4, 0x4000);
        wr(0x1E0, 0x0100);
        wr(0x1B0, 0x4000);
        wr(0x1B2, 0x4000);
        wr(0x1A4, 0x1070 / 8);  // voice 0 reaches its last block after the save
        wr(kSpuCtrl, kEnable | 0x80 | 0x40 | 1);
        key_on_voice(0);
        key_on_voice(5);
        psx_cycle_count += 768 * 37 + 500;
        spu_catch_up();
    }

    std::vector<uint8_t> save() {
        std::vector<uint8_t> s(spu_snapshot_bytes());
        EXPECT_TRUE(spu_snapshot_write(s.data()));
        return s;
    }

    // Renders `frames` frames through the clock and returns them.
    std::vector<int16_t> play(uint32_t frames) {
        spu_output_flush();
        psx_cycle_count += uint64_t(768) * frames;
        spu_catch_up();
        std::vector<int16_t> out(size_t(frames) * 2);
        EXPECT_EQ(spu_output_pop(out.data(), frames), frames);
        return out;
    }
};

TEST_F(SpuSnapshotTest, LengthRules) {
    EXPECT_EQ(spu_snapshot_bytes(), 3332u);
    const struct {
        size_t length;
        bool ok;
    } cases[] = {{3332, true}, {6476, true}, {5433, false}, {8577, false}, {0, false}, {3331, false}, {3333, false}};
    for (const auto& c : cases) EXPECT_EQ(spu_snapshot_len_ok(c.length), c.ok) << c.length;
    g_spu.private_in_use = 1;
    EXPECT_EQ(spu_snapshot_bytes(), 6476u);
}

TEST_F(SpuSnapshotTest, RoundTripContinuesExactly) {
    busy_spu();
    const std::vector<uint8_t> sec = save();
    const std::vector<uint8_t> ram(spu_get_ram(), spu_get_ram() + SPU_RAM_BYTES);
    ASSERT_EQ(g_spu.irq_flag, 0) << "the IRQ should fire after the save";
    i_stat = 0;
    const std::vector<int16_t> expect = play(3000);
    const uint32_t irq_after = i_stat;
    EXPECT_EQ(irq_after, 1u << 9);

    // Disturb everything, then load.
    spu_init();
    i_stat = 0;
    psx_cycle_count = 5000000 + 768 * 37 + 500;
    std::copy(ram.begin(), ram.end(), spu_get_ram());
    ASSERT_TRUE(spu_snapshot_validate(sec.data(), sec.size()));
    ASSERT_TRUE(spu_snapshot_read(sec.data(), sec.size()));
    EXPECT_EQ(save(), sec) << "a loaded section saves back to the same bytes";
    EXPECT_EQ(play(3000), expect);
    EXPECT_EQ(i_stat, irq_after);
}

TEST_F(SpuSnapshotTest, ReadKeepsTheUnrenderedCycles) {
    busy_spu();
    std::vector<uint8_t> sec = save();
    const uint32_t n = get_u32(sec, sec.size() - 4);
    EXPECT_EQ(n, 500u);
    psx_cycle_count += 123456;
    ASSERT_TRUE(spu_snapshot_read(sec.data(), sec.size()));
    EXPECT_EQ(spu_output_available(), 0u) << "the output ring is emptied";
    const uint64_t before = g_spu.frames_rendered;
    psx_cycle_count += 768 - n - 1;
    spu_catch_up();
    EXPECT_EQ(g_spu.frames_rendered, before);
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(g_spu.frames_rendered, before + 1);

    // Loading at a cycle smaller than the owed cycles starts at zero.
    psx_cycle_count = 100;
    ASSERT_TRUE(spu_snapshot_read(sec.data(), sec.size()));
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_EQ(g_spu.frames_rendered, before + 1);
}

// The copy a restore keeps to put the machine back leaves the owed frames
// unrendered (only the output ring, which the restore empties, would take
// them) and puts them back still owed: what plays after a put-back is what
// would have played without the restore. An installed PCM overlay would
// hear them, so then they are rendered first, as a plain save does.
TEST_F(SpuSnapshotTest, KeptCopyLeavesOwedFramesForTheSameState) {
    busy_spu();
    const std::vector<uint8_t> sec = save();
    const std::vector<uint8_t> ram(spu_get_ram(), spu_get_ram() + SPU_RAM_BYTES);
    const uint64_t at = psx_cycle_count;
    auto back_to_start = [&] {
        psx_cycle_count = at;
        std::copy(ram.begin(), ram.end(), spu_get_ram());
        ASSERT_TRUE(spu_snapshot_read(sec.data(), sec.size()));
    };
    constexpr uint32_t kOwed = 1000;
    const std::vector<int16_t> expect = play(kOwed);

    back_to_start();
    psx_cycle_count += uint64_t(768) * kOwed;
    const uint64_t rendered = g_spu.frames_rendered;
    std::vector<uint8_t> kept(spu_snapshot_bytes());
    ASSERT_TRUE(spu_snapshot_write_kept(kept.data()));
    EXPECT_EQ(g_spu.frames_rendered, rendered) << "nothing rendered for the kept copy";
    EXPECT_EQ(get_u32(kept, kept.size() - 4), 768 * kOwed + 500);
    // A failed load in between changes the SPU; the put-back undoes it (its
    // RAM by the restore's own undo).
    spu_init();
    std::copy(ram.begin(), ram.end(), spu_get_ram());
    ASSERT_TRUE(spu_snapshot_read_kept(kept.data(), kept.size()));
    EXPECT_EQ(spu_output_available(), 0u);
    spu_catch_up();
    std::vector<int16_t> out(size_t(kOwed) * 2);
    ASSERT_EQ(spu_output_pop(out.data(), kOwed), kOwed);
    EXPECT_EQ(out, expect);

    back_to_start();
    psx_cycle_count += uint64_t(768) * kOwed;
    const uint64_t heard = g_spu.frames_rendered;
    spu_set_pcm_overlay([](int16_t*, int) {});
    ASSERT_TRUE(spu_snapshot_write_kept(kept.data()));
    spu_set_pcm_overlay(nullptr);
    EXPECT_EQ(g_spu.frames_rendered, heard + kOwed);
    EXPECT_EQ(get_u32(kept, kept.size() - 4), 500u);
}

TEST_F(SpuSnapshotTest, SampleClockFieldsRoundTrip) {
    spu_sample_last_cycle = 0x123456789ull;
    spu_sample_cycle_carry = 767;
    std::vector<uint8_t> sec = save();
    spu_init();
    EXPECT_EQ(spu_sample_last_cycle, 0u);
    EXPECT_EQ(spu_sample_cycle_carry, 0u);
    ASSERT_TRUE(spu_snapshot_read(sec.data(), sec.size()));
    EXPECT_EQ(spu_sample_last_cycle, 0x123456789ull);
    EXPECT_EQ(spu_sample_cycle_carry, 767u);
}

TEST_F(SpuSnapshotTest, CorruptSectionsAreRefusedWithoutChanges) {
    busy_spu();
    const std::vector<uint8_t> good = save();
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* name;
        Edit edit;
        const char* reason;
    };
    const Case cases[] = {
        {"short by one byte", [](auto& s) { s.pop_back(); }, "length"},
        {"trailing byte", [](auto& s) { s.push_back(0); }, "length"},
        {"reference-model length", [](auto& s) { s.resize(5433); }, "length"},
        {"unrendered cycles 768", [](auto& s) { put_u32(s, s.size() - 4, 768); }, "sample clock"},
        {"sample carry 768", [](auto& s) { put_u32(s, s.size() - 12, 768); }, "sample clock"},
        {"sample carry high word", [](auto& s) { put_u32(s, s.size() - 8, 1); }, "sample clock"},
        {"bank 32", [](auto& s) { put_u32(s, voice_field(3, 12), 32); }, "bank"},
        {"next bank 32", [](auto& s) { put_u32(s, voice_field(23, 16), 32); }, "bank"},
        {"sample index 32", [](auto& s) { put_u32(s, voice_field(0, 82), 32); }, "sample position"},
        {"negative sample index", [](auto& s) { put_u32(s, voice_field(0, 82), 0xFFFFFFFFu); }, "sample position"},
        {"pitch counter past one sample", [](auto& s) { put_u32(s, voice_field(5, 86), 0x1000); }, "sample position"},
        {"envelope phase 4", [](auto& s) { s[voice_field(5, 101)] = 4; }, "envelope phase"},
        {"current address past RAM", [](auto& s) { put_u32(s, voice_field(1, 4), 0x80000); }, "address"},
        {"repeat address past RAM", [](auto& s) { put_u32(s, voice_field(2, 8), 0x80010); }, "address"},
        {"transfer address past RAM", [](auto& s) { put_u32(s, kScalars, 0x80000); }, "transfer address"},
        {"capture position past its buffer", [](auto& s) { put_u32(s, kScalars + 48, 0x400); }, "capture"},
        {"reverb output beyond a sample", [](auto& s) { put_u32(s, kScalars + 44, 0x80000000u); }, "reverb"},
        {"reverb input beyond a voice sum", [](auto& s) { put_u32(s, kScalars + 32, 0x7FFFFFFFu); }, "reverb"},
    };
    const std::vector<uint8_t> state_before(reinterpret_cast<const uint8_t*>(&g_spu),
                                            reinterpret_cast<const uint8_t*>(&g_spu) + sizeof(g_spu));
    for (const Case& c : cases) {
        std::vector<uint8_t> s = good;
        c.edit(s);
        const char* reason = nullptr;
        EXPECT_FALSE(spu_snapshot_validate(s.data(), s.size(), &reason)) << c.name;
        ASSERT_NE(reason, nullptr) << c.name;
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.name << ": " << reason;
        EXPECT_FALSE(spu_snapshot_read(s.data(), s.size())) << c.name;
        EXPECT_TRUE(std::equal(state_before.begin(), state_before.end(), reinterpret_cast<const uint8_t*>(&g_spu)))
            << c.name << ": state changed";
    }
    EXPECT_FALSE(spu_snapshot_validate(nullptr, good.size()));
    EXPECT_FALSE(spu_snapshot_write(nullptr));
    const char* reason = "x";
    EXPECT_TRUE(spu_snapshot_validate(good.data(), good.size(), &reason));
    EXPECT_EQ(reason, nullptr);
}

TEST_F(SpuSnapshotTest, PrivatePartIsChecked) {
    busy_spu();
    g_spu.private_in_use = 1;
    g_spu.priv_mode[2] = 3;
    const std::vector<uint8_t> sec = save();
    ASSERT_EQ(sec.size(), 6476u);
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    const struct {
        const char* name;
        Edit edit;
        const char* reason;
    } cases[] = {
        {"mode 4", [](auto& s) { s[kPrivate + 2 * kPrivateBytes + 16] = 4; }, "mode"},
        {"private voice bank 40", [](auto& s) { put_u32(s, kPrivate + kPrivateBytes * 7 + 17 + 12, 40); }, "bank"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> s = sec;
        c.edit(s);
        const char* reason = nullptr;
        EXPECT_FALSE(spu_snapshot_validate(s.data(), s.size(), &reason)) << c.name;
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.name << ": " << reason;
        EXPECT_FALSE(spu_snapshot_read(s.data(), s.size()));
    }
    EXPECT_EQ(g_spu.private_in_use, 1) << "a refused section changes nothing";

    // A section without the private part turns private voices off.
    g_spu.private_in_use = 0;
    const std::vector<uint8_t> base = save();
    g_spu.private_in_use = 1;
    g_spu.voices[30].active = 1;
    ASSERT_TRUE(spu_snapshot_read(base.data(), base.size()));
    EXPECT_EQ(g_spu.private_in_use, 0);
    EXPECT_EQ(g_spu.voices[30].active, 0);
    EXPECT_EQ(g_spu.priv_mode[2], 0);
}

TEST_F(SpuSnapshotTest, PartDigestsLocaliseADifference) {
    busy_spu();
    SpuPartDigests a, b;
    spu_snapshot_part_digests(&a);
    EXPECT_NE(a.registers, 0u);
    EXPECT_NE(a.voices, 0u);
    EXPECT_NE(a.rest, 0u);
    spu_snapshot_part_digests(&b);
    EXPECT_EQ(a.voices, b.voices) << "digests are repeatable";
    g_spu.voices[5].env_level ^= 0x10;
    spu_snapshot_part_digests(&b);
    EXPECT_EQ(a.registers, b.registers);
    EXPECT_NE(a.voices, b.voices);
    EXPECT_EQ(a.rest, b.rest);
    g_spu.voices[5].env_level ^= 0x10;
    g_spu.reverb_out_l ^= 1;
    spu_snapshot_part_digests(&b);
    EXPECT_EQ(a.voices, b.voices);
    EXPECT_NE(a.rest, b.rest);
    spu_snapshot_part_digests(nullptr);
}

}  // namespace
