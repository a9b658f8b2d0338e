// SPU event ring and the diagnostic state records.
#include "devices/spu_events.h"
#include "core/frame_counter.h"
#include "spu_test_util.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace spu_test;

namespace {

TEST_F(SpuTest, EventRingKeepsTheNewestMillion) {
    const uint32_t total = SPU_EVENT_RING + 1;
    for (uint32_t i = 0; i < total; ++i) spu_event_log(SPU_EV_KEYON, uint8_t(i % 24), uint16_t(i), i, 0, 0, 0, 0);
    EXPECT_EQ(spu_event_total(), uint64_t(total));
    std::vector<SpuEventRecord> out(SPU_EVENT_RING + 10);
    ASSERT_EQ(spu_event_get(out.data(), uint32_t(out.size())), SPU_EVENT_RING);
    EXPECT_EQ(out[0].seq, 1u) << "event 0 was overwritten";
    EXPECT_EQ(out[0].address, 1u);
    EXPECT_EQ(out[SPU_EVENT_RING - 1].seq, uint64_t(total - 1));
    ASSERT_EQ(spu_event_get(out.data(), 3), 3u);
    EXPECT_EQ(out[0].seq, uint64_t(total - 3)) << "a small maximum takes the newest, oldest first";
    EXPECT_EQ(out[2].seq, uint64_t(total - 1));
    EXPECT_EQ(spu_event_get(nullptr, 5), 0u);
    EXPECT_EQ(spu_event_get(out.data(), 0), 0u);

    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_get(out.data(), 5), 0u);
    spu_event_log(SPU_EV_KEYOFF, 1, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(spu_event_get(out.data(), 5), 1u);
    EXPECT_EQ(out[0].seq, 0u);
}

TEST_F(SpuTest, VoiceAndIrqEventsCarryTheirFields) {
    s_frame_count = 0x100000007ull;
    put_block_fill(0x1000, 0x00, 0x01, 0);
    setup_voice(3, 0x1000, 0x1000, 0x1000, 0xAB12, 0xCD34, 0x1111, 0x2222);
    key_on_voice(3);
    wr(0x1A4, 0x1000 / 8);
    wr(kSpuCtrl, kEnable | kIrqEnable);
    spu_render_block(1);  // the block fetch hits the IRQ address and ends without repeat
    key_off_voice(3);
    std::vector<SpuEventRecord> ev(8);
    const uint32_t n = spu_event_get(ev.data(), 8);
    ASSERT_GE(n, 3u);
    EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
    EXPECT_EQ(ev[0].voice, 3);
    EXPECT_EQ(ev[0].frame, 7u) << "low 32 bits of the host frame";
    EXPECT_EQ(ev[0].pitch, 0x1000);
    EXPECT_EQ(ev[0].address, 0x1000u);
    EXPECT_EQ(ev[0].adsr_lo, 0xAB12);
    EXPECT_EQ(ev[0].adsr_hi, 0xCD34);
    EXPECT_EQ(ev[0].vol_l, 0x1111);
    EXPECT_EQ(ev[0].vol_r, 0x2222);
    EXPECT_EQ(ev[1].kind, SPU_EV_IRQ);
    EXPECT_EQ(ev[1].voice, 0xFF);
    EXPECT_EQ(ev[1].pitch, 0);
    EXPECT_EQ(ev[1].address, 0x1000u);
    EXPECT_EQ(ev[1].adsr_lo | ev[1].adsr_hi | ev[1].vol_l | ev[1].vol_r, 0);
    s_frame_count = 0;
}

TEST_F(SpuTest, DebugInfoAndStateRecords) {
    put_block_fill(0x1000, 0x00, 0x00, 0x11);
    setup_voice(2, 0x0800, 0x1000, 0x1000, kAdsrHoldLo, kAdsrHoldHi, 0x9045, 0x1234);
    wr(0x180, 0x2000);
    wr(0x182, 0x8010);
    wr(0x1B0, 0x8000);
    wr(0x1B2, 0x7FFF);
    wr(0x190, 0x0004);
    wr(0x194, 0x0100);
    wr(0x19A, 0x0080);
    wr(0x1A4, 0x0123);
    wr(0x1A2, 0x4000);
    wr(kSpuCtrl, kEnable | 0x80);
    key_on_voice(2);
    const int16_t cd[] = {5, 5, 6, 6};
    spu_cd_audio_push(cd, 2);
    spu_render_block(5);

    SpuDebugInfo info;
    EXPECT_EQ(spu_debug_info(nullptr), nullptr);
    ASSERT_EQ(spu_debug_info(&info), &info);
    EXPECT_EQ(info.ctrl, uint32_t(kEnable | 0x80));
    EXPECT_EQ(info.active_mask, 1u << 2);
    EXPECT_EQ(info.main_l, 0x2000) << "register x 2, halved";
    EXPECT_EQ(info.main_r, g_spu.main_sweep[1].level >> 1);
    EXPECT_EQ(info.cd_l, -32768);
    EXPECT_EQ(info.cd_r, 0x7FFF);
    EXPECT_EQ(info.key_on_count, 1u);
    EXPECT_EQ(info.render_frames, 5u);
    EXPECT_EQ(info.cd_frames, 0u);
    EXPECT_EQ(info.cd_push_frames, 2u);
    EXPECT_EQ(info.cd_overflow_frames, 0u);
    EXPECT_EQ(info.cd_underflow_frames, 0u) << "CD input is off";

    SpuVoiceState vs;
    spu_get_voice_state(2, &vs);
    EXPECT_EQ(vs.active, 1u);
    EXPECT_EQ(vs.vol_l, 0x9045);
    EXPECT_EQ(vs.vol_r, 0x1234);
    EXPECT_EQ(vs.pitch, 0x0800);
    EXPECT_EQ(vs.start, 0x1000 / 8);
    EXPECT_EQ(vs.loop, 0x1000 / 8);
    EXPECT_EQ(vs.cur_addr, g_spu.voices[2].cur_addr);
    EXPECT_EQ(vs.sample_idx, uint8_t(g_spu.voices[2].sample_index));
    EXPECT_EQ(vs.phase, g_spu.voices[2].pitch_counter);
    EXPECT_EQ(vs.env, g_spu.voices[2].env_level);
    EXPECT_EQ(vs.vol_cur_l, g_spu.voice_sweep[2][0].level) << "sweep mode reports the level";
    EXPECT_EQ(vs.vol_cur_r, 0x2468);
    for (int bad : {-1, 24, 47}) {
        std::memset(&vs, 0xAA, sizeof(vs));
        spu_get_voice_state(bad, &vs);
        const auto* b = reinterpret_cast<const uint8_t*>(&vs);
        EXPECT_TRUE(std::all_of(b, b + sizeof(vs), [](uint8_t x) { return x == 0; })) << bad;
    }

    SpuGlobalState gs;
    EXPECT_EQ(spu_get_global_state(nullptr), nullptr);
    ASSERT_EQ(spu_get_global_state(&gs), &gs);
    EXPECT_EQ(gs.ctrl, kEnable | 0x80);
    EXPECT_EQ(gs.main_vol_r, 0x8010);
    EXPECT_EQ(gs.kon, 1u << 2);
    EXPECT_EQ(gs.pmon, 0x4u);
    EXPECT_EQ(gs.non, 0x100u);
    EXPECT_EQ(gs.eon, 0x800000u);
    EXPECT_EQ(gs.active_mask, 1u << 2);
    EXPECT_EQ(gs.reverb_on, 1);
    EXPECT_EQ(gs.irq_addr, 0x123u * 8);
    EXPECT_EQ(gs.reverb_mbase, 0x4000u * 8);
    EXPECT_EQ(gs.capture_pos, 10u);
    EXPECT_EQ(gs.sweep_l_mask, 1u << 2);
    EXPECT_EQ(gs.sweep_r_mask, 0u);
    EXPECT_EQ(gs.sweep_main, 2u);
}

}  // namespace
