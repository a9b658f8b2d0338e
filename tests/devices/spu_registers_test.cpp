// SPU register window, transfers, the IRQ address test and key on/off.
#include "spu_test_util.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace spu_test;

namespace {

struct ReadBack {
    const char* name;
    uint32_t write_addr;
    uint16_t value;
    uint32_t read_addr;
    uint16_t expect;
};

TEST_F(SpuTest, RegisterReadBack) {
    const std::vector<ReadBack> cases = {
        {"pitch is plain", 0x1F801C04, 0x1234, 0x1F801C04, 0x1234},
        {"adsr low", 0x1F801C58, 0xBEEF, 0x1F801C58, 0xBEEF},
        {"repeat address register", 0x1F801C1E, 0x0123, 0x1F801C1E, 0x0123},
        {"fixed volume reads the register", 0x1F801C30, 0x1234, 0x1F801C30, 0x1234},
        {"current volume is twice a fixed volume", 0x1F801C30, 0x1234, 0x1F801E0C, 0x2468},
        {"current right volume", 0x1F801C32, 0x3FFF, 0x1F801E0E, 0x7FFE},
        {"current volume wraps to 16 bits", 0x1F801C00, 0x4000, 0x1F801E00, 0x8000},
        {"envelope register ignores writes", 0x1F801C2C, 0x5555, 0x1F801C2C, 0x0000},
        {"main volume", 0x1F801D80, 0x2000, 0x1F801D80, 0x2000},
        {"current main volume", 0x1F801D82, 0x2000, 0x1F801DBA, 0x4000},
        {"endx write is only stored", 0x1F801D9C, 0xFFFF, 0x1F801D9C, 0x0000},
        {"endx high write is only stored", 0x1F801D9E, 0xFFFF, 0x1F801D9E, 0x0000},
        {"spucnt", 0x1F801DAA, 0xC0BF, 0x1F801DAA, 0xC0BF},
        {"key on register", 0x1F801D8A, 0x0000, 0x1F801D8A, 0x0000},
        {"reverb register", 0x1F801DC0, 0x7777, 0x1F801DC0, 0x7777},
        {"transfer address register", 0x1F801DA6, 0x0200, 0x1F801DA6, 0x0200},
        {"unused register is storage", 0x1F801DBC, 0xA5A5, 0x1F801DBC, 0xA5A5},
        {"odd address is its halfword", 0x1F801C05, 0x4321, 0x1F801C04, 0x4321},
        {"read past the window", 0x1F801C04, 0x1111, 0x1F801E60, 0x0000},
        {"read below the window", 0x1F801C04, 0x1111, 0x1F801BFE, 0x0000},
        {"write to the read-only range is ignored", 0x1F801E00, 0x1234, 0x1F801E00, 0x0000},
    };
    for (const ReadBack& c : cases) {
        spu_init();
        spu_write(c.write_addr, c.value);
        EXPECT_EQ(spu_read(c.read_addr), c.expect) << c.name;
    }
}

TEST_F(SpuTest, VolumeWriteSetsLevelOrRestartsSweep) {
    vwr(2, 0x0, 0x1000);
    EXPECT_EQ(g_spu.voice_sweep[2][0].level, 0x2000);
    g_spu.voice_sweep[2][0].counter = 123;
    vwr(2, 0x0, 0x807F);  // sweep mode, rate 0x7F: frozen
    EXPECT_EQ(g_spu.voice_sweep[2][0].level, 0x2000) << "sweep mode keeps the level";
    EXPECT_EQ(g_spu.voice_sweep[2][0].counter, 0u) << "every volume write restarts the counter";
    EXPECT_EQ(rd(0x20), 0x2000) << "sweep mode reads the level";
    EXPECT_EQ(rd(0x208), 0x2000) << "current volume is the level";

    wr(0x180, 0x0800);
    g_spu.main_sweep[0].counter = 9;
    wr(0x180, 0xC000);
    EXPECT_EQ(g_spu.main_sweep[0].level, 0x1000);
    EXPECT_EQ(g_spu.main_sweep[0].counter, 0u);
    EXPECT_EQ(rd(0x180), 0x1000);
    EXPECT_EQ(rd(0x1B8), 0x1000);
}

TEST_F(SpuTest, StatusFollowsControlOnlyAfterTheNextBlock) {
    wr(kSpuCtrl, kEnable | 0x25);
    EXPECT_EQ(rd(0x1AE) & 0xBF, 0) << "low bits and bit 7 are stale until a frame renders";
    spu_render_block(1);
    EXPECT_EQ(rd(0x1AE) & 0x3F, 0x25);
    EXPECT_EQ(rd(0x1AE) & 0x80, 0x80) << "bit 7 copies bit 5";
    wr(kSpuCtrl, kEnable);
    EXPECT_EQ(rd(0x1AE) & 0x3F, 0x25);
    spu_render_block(1);
    EXPECT_EQ(rd(0x1AE) & 0xBF, 0);
}

TEST_F(SpuTest, StatusBit11FollowsCaptureHalf) {
    wr(kSpuCtrl, kEnable);
    spu_render_block(0xFF);
    EXPECT_EQ(rd(0x1AE) & 0x800, 0);
    spu_render_block(1);
    EXPECT_EQ(rd(0x1AE) & 0x800, 0x800);
    spu_render_block(0x100);
    EXPECT_EQ(rd(0x1AE) & 0x800, 0) << "capture position wrapped";
}

TEST_F(SpuTest, FifoAndDmaTransfers) {
    wr(0x1A6, 0x0100);  // byte 0x800
    wr(0x1A8, 0x1234);
    wr(0x1A8, 0xABCD);
    spu_dma_write(0x89ABCDEF);
    EXPECT_EQ(ram16(0x800), 0x1234);
    EXPECT_EQ(uint16_t(ram16(0x802)), 0xABCD);
    EXPECT_EQ(uint16_t(ram16(0x804)), 0xCDEF);
    EXPECT_EQ(uint16_t(ram16(0x806)), 0x89AB);
    EXPECT_EQ(g_spu.transfer_addr, 0x808u);
    EXPECT_EQ(spu_dma_ready(), 1);

    wr(0x1A6, 0x0100);
    EXPECT_EQ(spu_dma_read(), 0xABCD1234u);
    EXPECT_EQ(spu_dma_read(), 0x89ABCDEFu);
    EXPECT_EQ(g_spu.transfer_addr, 0x808u);
}

TEST_F(SpuTest, TransfersAtTheEndOfRam) {
    wr(0x1A6, 0xFFFF);  // 0x7FFF8
    wr(0x1A8, 0x1111);
    wr(0x1A8, 0x2222);
    wr(0x1A8, 0x3333);
    EXPECT_EQ(g_spu.transfer_addr, 0x7FFFEu);
    spu_get_ram()[0] = 0x55;
    spu_dma_write(0xDEADBEEF);
    EXPECT_EQ(g_spu.transfer_addr, 2u) << "a word crossing the end is dropped and the address wraps";
    EXPECT_EQ(ram16(0x7FFFE), 0);
    EXPECT_EQ(spu_get_ram()[0], 0x55) << "nothing wrapped into the start";

    wr(0x1A6, 0xFFFF);
    wr(0x1A8, 0x1111);
    wr(0x1A8, 0x2222);
    wr(0x1A8, 0x3333);
    wr(0x1A8, 0x4444);
    EXPECT_EQ(ram16(0x7FFFE), 0x4444) << "a FIFO write at the last halfword is stored";
    EXPECT_EQ(g_spu.transfer_addr, 0u);

    wr(0x1A6, 0xFFFF);
    EXPECT_EQ(spu_dma_read(), 0x22221111u);
    spu_dma_read();
    EXPECT_EQ(g_spu.transfer_addr, 0u);
    wr(0x1A6, 0xFFFF);
    wr(0x1A8, 0);
    wr(0x1A8, 0);
    wr(0x1A8, 0);
    EXPECT_EQ(spu_dma_read(), 0u) << "a read crossing the end answers 0";
    EXPECT_EQ(g_spu.transfer_addr, 2u);
}

TEST_F(SpuTest, RamPeek) {
    uint8_t buf[64];
    spu_get_ram()[0x7FFF0] = 0x42;
    EXPECT_EQ(spu_ram_peek(0x7FFF0, buf, 64), 16u);
    EXPECT_EQ(buf[0], 0x42);
    EXPECT_EQ(spu_ram_peek(0x100, buf, 64), 64u);
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 4), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 4), 0u);
    EXPECT_EQ(spu_get_ram_bytes(), 0x80000u);
    EXPECT_EQ(spu_get_ram_ptr(), spu_get_ram());
}

struct IrqCase {
    const char* name;
    std::function<void()> run;
    bool fires;
};

TEST_F(SpuTest, IrqAddressTest) {
    const uint16_t unit = 0x200;  // byte 0x1000
    const std::vector<IrqCase> cases = {
        {"fifo write into the unit",
         [] {
             wr(0x1A6, 0x1FF);  // 0xFF8
             for (int i = 0; i < 4; ++i) wr(0x1A8, 0);
             EXPECT_EQ(i_stat, 0u) << "bytes before the unit";
             wr(0x1A8, 0);
         },
         true},
        {"transfer address set to the unit fires before data",
         [] {
             wr(0x1A6, 0x200);
             EXPECT_EQ(g_spu.irq_flag, 1);
             EXPECT_EQ(ram16(0x1000), 0);
         },
         true},
        {"dma word reaching into the unit",
         [] {
             wr(0x1A6, 0x1FF);
             wr(0x1A8, 0);
             wr(0x1A8, 0);
             wr(0x1A8, 0);  // now at 0xFFE
             EXPECT_EQ(i_stat, 0u);
             spu_dma_write(0);  // 0xFFE..0x1001
         },
         true},
        {"dma word just below the unit",
         [] {
             wr(0x1A6, 0x1FF);
             spu_dma_write(0);
             spu_dma_write(0);  // 0xFFC..0xFFF
         },
         false},
        {"dma read into the unit",
         [] {
             wr(0x1A6, 0x1FF);
             spu_dma_read();
             spu_dma_read();
             spu_dma_read();
         },
         true},
        {"irq address written onto the transfer address",
         [] {
             wr(0x1A4, 0x300);
             wr(0x1A6, 0x200);
             EXPECT_EQ(i_stat, 0u);
             wr(0x1A4, 0x200);
         },
         true},
    };
    for (const IrqCase& c : cases) {
        spu_init();
        i_stat = 0;
        wr(0x1A4, unit);
        wr(kSpuCtrl, kEnable | kIrqEnable);
        c.run();
        EXPECT_EQ((i_stat >> 9) & 1, c.fires ? 1u : 0u) << c.name;
        EXPECT_EQ(g_spu.irq_flag, c.fires ? 1 : 0) << c.name;
        EXPECT_EQ((rd(0x1AE) >> 6) & 1, c.fires ? 1 : 0) << c.name;
    }
}

TEST_F(SpuTest, IrqNeedsEnableBitsAndClearFlag) {
    const uint16_t ctrls[] = {kIrqEnable, kEnable};
    for (uint16_t ctrl : ctrls) {
        spu_init();
        i_stat = 0;
        wr(0x1A4, 0x200);
        wr(kSpuCtrl, ctrl);
        wr(0x1A6, 0x200);
        wr(0x1A8, 0);
        EXPECT_EQ(i_stat, 0u) << "ctrl " << ctrl;
    }

    spu_init();
    i_stat = 0;
    wr(0x1A4, 0x200);
    wr(0x1A6, 0x200);
    wr(kSpuCtrl, kEnable | kIrqEnable);
    EXPECT_EQ(i_stat, 1u << 9) << "enabling with the transfer address in the unit fires at once";
    i_stat = 0;
    wr(0x1A8, 0);
    wr(0x1A6, 0x200);
    EXPECT_EQ(i_stat, 0u) << "no further interrupt while the flag is set";
    wr(kSpuCtrl, kEnable);
    EXPECT_EQ(g_spu.irq_flag, 0) << "clearing bit 6 acknowledges";
    EXPECT_EQ(rd(0x1AE) & 0x40, 0);
    wr(kSpuCtrl, kEnable | kIrqEnable);
    EXPECT_EQ(i_stat, 1u << 9) << "re-enabling fires again";
}

TEST_F(SpuTest, KeyOnSetsUpTheVoice) {
    g_spu.endx = 0xFFFFFF;
    g_spu.voices[17].env_level = 0x1234;
    g_spu.voice_sweep[17][0].level = 0x777;
    vwr(17, 0x6, 0x0203);  // odd units are rounded down to 16 bytes
    vwr(17, 0xE, 0x0305);
    wr(0x18A, 0x0002);  // voice 17
    const SpuVoice& vc = voice(17);
    EXPECT_EQ(vc.active, 1);
    EXPECT_EQ(vc.cur_addr, 0x1010u);
    EXPECT_EQ(vc.repeat_addr, 0x1820u);
    EXPECT_EQ(vc.sample_index, 28);
    EXPECT_EQ(vc.env_level, 0);
    EXPECT_EQ(vc.env_phase, SPU_PHASE_ATTACK);
    EXPECT_EQ(g_spu.endx, 0xFFFFFFu & ~(1u << 17));
    EXPECT_EQ(g_spu.key_on_count, 1u);
    EXPECT_EQ(g_spu.kon_latch, 0x00020000u);
    EXPECT_EQ(g_spu.voice_sweep[17][0].level, 0x777) << "sweeps are not touched";
    EXPECT_EQ(voice(16).active, 0);
    EXPECT_EQ(voice(1).active, 0);
}

TEST_F(SpuTest, KeyOnConsumesTheNextBank) {
    g_spu.voices[4].next_bank = 3;
    key_on_voice(4);
    EXPECT_EQ(voice(4).bank, 3u);
    EXPECT_EQ(voice(4).next_bank, 0u);
    key_on_voice(4);
    EXPECT_EQ(voice(4).bank, 0u) << "a second key-on without a new bind plays from SPU RAM";
}

TEST_F(SpuTest, KeyOffStartsReleaseOfActiveVoicesOnly) {
    key_on_voice(2);
    g_spu.voices[2].env_counter = 77;
    g_spu.voices[2].env_level = 0x4000;
    wr(0x18C, (1u << 2) | (1u << 5));
    EXPECT_EQ(voice(2).env_phase, SPU_PHASE_RELEASE);
    EXPECT_EQ(voice(2).env_counter, 0u);
    EXPECT_EQ(voice(2).env_level, 0x4000);
    EXPECT_EQ(voice(5).env_phase, SPU_PHASE_ATTACK) << "keying off an inactive voice does nothing";
    EXPECT_EQ(g_spu.koff_latch, (1u << 2) | (1u << 5));
}

TEST(SpuInit, BoundedGpuModelsSelectTheReferenceModel) {
    const struct {
        const char* model;
        uint8_t reference;
    } cases[] = {{"octoshock-2.2.2-bounded-linked-list", 1},
                 {"octoshock-2.2.2-bounded-quad", 1},
                 {"octoshock-2.2.2-vram-upload", 0},
                 {"something-else", 0}};
    for (const auto& c : cases) {
        setenv("PSX_GPU_DMA_MODEL", c.model, 1);
        spu_init();
        EXPECT_EQ(g_spu.reference_model, c.reference) << c.model;
        if (c.reference) { EXPECT_EQ(g_spu.voices[7].env_phase, SPU_PHASE_RELEASE) << "voices start released"; }
    }
    unsetenv("PSX_GPU_DMA_MODEL");
    spu_init();
    EXPECT_EQ(g_spu.reference_model, 0);
}

}  // namespace
