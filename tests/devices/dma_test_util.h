// DMA tests: a booted bus with the controller reset, and fake device ends that
// record what the DMA hands them and answer readiness as the test sets it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bus_fixture.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/device_regs.h"
#include "devices/dma.h"
#include "core/render_pass.h"
#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

namespace dma_test {

constexpr uint32_t kMadr = 0x1F801080u, kBcr = 0x1F801084u, kChcr = 0x1F801088u;
constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
constexpr uint32_t kAllEnabled = 0x0FEDCBA9u;
constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
// Channel control words: start, from or to RAM, and a linked-list start.
constexpr uint32_t kFromRam = 0x01000001u, kToRam = 0x01000000u;
constexpr uint32_t kLinkedList = 0x01000401u;  // start, sync mode 2, from RAM
inline uint32_t reg(int ch, uint32_t r) { return r + 0x10u * uint32_t(ch); }

struct Gp0Word {
    uint32_t addr, word;
    bool operator==(const Gp0Word&) const = default;
};

struct CdLog {
    int32_t lba;
    uint32_t dest, size;
};

struct Fake {
    // GPU
    std::vector<Gp0Word> gp0;
    uint32_t source = 0;
    bool queue_space = true;
    uint32_t queue_event = kNoEvent;
    uint32_t gpuread_next = 0x1000;
    bool pass_to_gpu = false;  // also hand words to the real GP0 port, which answers for its queue
    std::vector<uint64_t> gp0_cycles;  // the guest cycle each word came on
    // MDEC
    bool mdec_in_ready = false, mdec_out_ready = false;
    uint32_t mdec_in_cap = 0xFFFFFFFFu;  // words taken before the decoder stops accepting
    std::vector<uint32_t> mdec_in;
    std::vector<uint32_t> mdec_in_calls;  // words offered per call
    uint32_t mdec_out_next = 0x5000;
    // CD-ROM
    bool cd_ready = false;
    uint32_t cd_ready_calls = 0;
    uint32_t cd_next = 0x7000;
    uint32_t sector_words = 512;
    int32_t lba = -1;
    std::vector<std::pair<uint32_t, uint32_t>> capture_before;
    std::vector<std::pair<uint32_t, uint32_t>> capture_on;
    std::vector<CdLog> cd_log;
};

Fake& fake();
const DmaDeviceEnds* fake_ends();

class DmaTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        fake() = Fake{};
        g_psx_render_pass_active = 0;
        psx_store_watch_refresh();
        reset();
        dma_set_device_ends(fake_ends());
        i_stat = 0;
        i_mask = 0;
    }
    void TearDown() override {
        dma_set_device_ends(nullptr);
        g_psx_render_pass_active = 0;
        psx_store_watch_refresh();
        dma_init();
        BusTest::TearDown();
    }

    // Controller reset with every channel enabled.
    static void reset() {
        dma_init();
        dma_write(kDpcr, kAllEnabled);
    }
    static void w(uint32_t addr, uint32_t v) { dma_write(addr, v); }
    static uint32_t r(uint32_t addr) { return dma_read(addr); }
    static bool irq3() { return (i_stat >> 3) & 1u; }
    static void put(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + addr, &v, 4); }
    static uint32_t get(uint32_t addr) { return ram_word(addr); }
    // Programs and starts channel ch.
    static void start(int ch, uint32_t madr, uint32_t bcr, uint32_t chcr) {
        w(reg(ch, kMadr), madr);
        w(reg(ch, kBcr), bcr);
        w(reg(ch, kChcr), chcr);
    }
    static bool busy(int ch) { return (dma_channels_busy_mask() >> ch) & 1u; }

    // What a transfer into RAM leaves: RAM and the notes its stores make,
    // counted from arm_store_notes(), which fills RAM with a pattern, clears
    // the low-page and code marks and marks code_page (0: none) as a page
    // whose code ran.
    struct StoreNotes {
        std::vector<uint8_t> ram;
        std::vector<uint32_t> text_diff;  // the text image's page difference bits
        uint64_t stores, d44_seq, marks_gen;
        uint32_t low_pages, code_gen, exec_page, exec_pc, d44_madr, d44_value, dma_madr;
    };
    static StoreNotes arm_store_notes(uint32_t code_page) {
        for (uint32_t i = 0; i < g_psx_ram_size; i += 4) put(i, i * 0x9E3779B1u);
        g_dirty_ram_low_pages = 0;
        psx_full_store_pages_refresh();
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        if (code_page) {
            g_dirty_ram_exec_page_bitmap[code_page >> 5] |= 1u << (code_page & 31);
            g_dirty_ram_exec_pc_bitmap[code_page * 32u] = 0x10u;
        }
        StoreNotes s{};
        s.stores = g_guest_store_count;
        s.d44_seq = g_d44_seq;
        s.marks_gen = g_dirty_ram_exec_marks_gen;
        s.code_gen = g_dirty_ram_code_gen;
        s.exec_page = code_page;  // the page store_notes_since reads back
        return s;
    }
    static StoreNotes store_notes_since(const StoreNotes& armed) {
        const uint32_t page = armed.exec_page;
        const uint8_t* ram = memory_get_ram_ptr();
        const PsxD44Record& d44 = g_d44_ring[(g_d44_seq + 31) % 32];
        StoreNotes s{};
        s.ram.assign(ram, ram + g_psx_ram_size);
        s.text_diff.assign(std::begin(g_dirty_ram_text_diff_bits), std::end(g_dirty_ram_text_diff_bits));
        s.stores = g_guest_store_count - armed.stores;
        s.d44_seq = g_d44_seq - armed.d44_seq;
        s.marks_gen = g_dirty_ram_exec_marks_gen - armed.marks_gen;
        s.low_pages = g_dirty_ram_low_pages;
        s.code_gen = g_dirty_ram_code_gen - armed.code_gen;
        s.exec_page = g_dirty_ram_exec_page_bitmap[page >> 5];
        s.exec_pc = g_dirty_ram_exec_pc_bitmap[page * 32u];
        s.d44_madr = d44.dma_madr;
        s.d44_value = d44.new_value;
        s.dma_madr = g_dma_cur_madr;
        return s;
    }
    static void expect_same_store_notes(const StoreNotes& runs, const StoreNotes& words) {
        EXPECT_TRUE(runs.ram == words.ram) << "RAM differs";
        EXPECT_EQ(runs.text_diff, words.text_diff);
        EXPECT_EQ(runs.stores, words.stores);
        EXPECT_EQ(runs.d44_seq, words.d44_seq);
        EXPECT_EQ(runs.d44_madr, words.d44_madr);
        EXPECT_EQ(runs.d44_value, words.d44_value);
        EXPECT_EQ(runs.dma_madr, words.dma_madr);
        EXPECT_EQ(runs.marks_gen, words.marks_gen);
        EXPECT_EQ(runs.low_pages, words.low_pages);
        EXPECT_EQ(runs.code_gen, words.code_gen);
        EXPECT_EQ(runs.exec_page, words.exec_page);
        EXPECT_EQ(runs.exec_pc, words.exec_pc);
    }

    // A channel 2 transfer feeding the real GPU with its draw time on, run to
    // its end one cycle at a time (conservative stepping) or in the
    // scheduler's spans: the cycle each word came on and the GPU's draw
    // clock after, counted from the start.
    struct GpuFeed {
        std::vector<uint64_t> cycles;
        uint64_t busy_until, clock;
        int32_t budget;
    };
    template <class Start>
    static GpuFeed feed_gpu(bool per_cycle, Start start_transfer) {
        gpu_set_draw_timing(1);
        gpu_init();
        fake().pass_to_gpu = true;
        fake().gp0.clear();
        fake().gp0_cycles.clear();
        g_event_step_conservative = per_cycle;
        psx_devices_service_to_now();
        const uint64_t t0 = psx_cycle_count;
        start_transfer();
        for (int guard = 0; busy(2) && guard < 100000; ++guard) {
            psx_advance_cycles(3);
            psx_devices_service_to_now();
        }
        g_event_step_conservative = 0;
        GpuFeed f;
        for (uint64_t c : fake().gp0_cycles) f.cycles.push_back(c - t0);
        f.busy_until = g_gpu_timing.draw_busy_until - t0;
        f.clock = g_gpu_timing.draw_clock - t0;
        f.budget = g_gpu_timing.draw_budget;
        gpu_set_draw_timing(0);
        return f;
    }
    // The words that start or complete a command, or end a VRAM write, must
    // come on the cycle one step a cycle gives them; the others may come
    // later within the span, never earlier.
    static void expect_same_feed(const GpuFeed& stepped, const GpuFeed& spans, const std::vector<size_t>& pinned) {
        ASSERT_EQ(spans.cycles.size(), stepped.cycles.size());
        for (size_t i = 0; i < stepped.cycles.size(); ++i) {
            const bool pin = std::find(pinned.begin(), pinned.end(), i) != pinned.end();
            if (pin) EXPECT_EQ(spans.cycles[i], stepped.cycles[i]) << "word " << i;
            else EXPECT_GE(spans.cycles[i], stepped.cycles[i]) << "word " << i;
        }
        EXPECT_EQ(spans.busy_until, stepped.busy_until);
        EXPECT_EQ(spans.clock, stepped.clock);
        EXPECT_EQ(spans.budget, stepped.budget);
    }
};

}  // namespace dma_test
