#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/plain_store.h"
#include "core/tests_env.h"
#include "exec/bios_backend.h"
#include "bus_fixture.h"

namespace {

enum class Region { Ram, Scratch, Bios, Ones, Zero, Kseg2 };

struct MapCase {
    uint32_t addr;
    bool ram_8mb;
    unsigned width;
    Region region;
    uint32_t offset;  // into the region's buffer
};

const MapCase kMap[] = {
    {0x00000000, false, 4, Region::Ram, 0x0},
    {0x80001234, false, 4, Region::Ram, 0x1234},
    {0xA0001002, false, 2, Region::Ram, 0x1002},
    {0x80000007, false, 1, Region::Ram, 0x7},
    {0x80200000, false, 4, Region::Ram, 0x0},        // 2 MiB mirrors
    {0x80200000, true, 4, Region::Ram, 0x200000},    // 8 MiB does not
    {0x807FFFFC, false, 4, Region::Ram, 0x1FFFFC},
    {0x807FFFFC, true, 4, Region::Ram, 0x7FFFFC},
    {0x00600010, false, 2, Region::Ram, 0x10},
    {0x20001000, false, 4, Region::Ram, 0x1000},     // KUSEG aliases by the 29-bit mask
    {0x00800000, false, 4, Region::Zero, 0},         // GPU-DMA window without an arena
    {0x00FFFFFC, true, 4, Region::Zero, 0},
    {0x1F000000, false, 4, Region::Ones, 0},
    {0xBF000000, false, 4, Region::Ones, 0},
    {0x9F7FFFFE, false, 2, Region::Ones, 0},
    {0x1F123457, false, 1, Region::Ones, 0},
    {0x1F800000, false, 4, Region::Scratch, 0x0},
    {0x9F8003FC, false, 4, Region::Scratch, 0x3FC},
    {0x1F8003FF, false, 1, Region::Scratch, 0x3FF},
    {0x1F800400, false, 4, Region::Zero, 0},
    {0x1F804000, false, 4, Region::Zero, 0},
    {0x1FC00000, false, 4, Region::Bios, 0x0},
    {0xBFC7FFFC, false, 4, Region::Bios, 0x7FFFC},
    {0x9FC12346, false, 2, Region::Bios, 0x12346},
    {0xBFC00101, true, 1, Region::Bios, 0x101},
    {0x1FC80000, false, 4, Region::Zero, 0},         // no ROM mirror
    {0x1FFFFFFC, false, 4, Region::Zero, 0},
    {0xC0000000, false, 4, Region::Kseg2, 0},
    {0xFFFE0134, false, 4, Region::Kseg2, 0},
    {0xFFFE0130, false, 2, Region::Kseg2, 0},
    {0xFFFE0130, false, 1, Region::Kseg2, 0},
};

uint32_t load(unsigned w, uint32_t a) {
    return w == 4 ? psx_read_word(a) : w == 2 ? psx_read_half(a) : psx_read_byte(a);
}

void store(unsigned w, uint32_t a, uint32_t v) {
    if (w == 4) psx_write_word(a, v);
    else if (w == 2) psx_write_half(a, v);
    else psx_write_byte(a, v);
}

uint32_t buf_value(const uint8_t* p, unsigned w) {
    uint32_t v = 0;
    std::memcpy(&v, p, w);
    return v;
}

uint32_t machine_crc() {
    uint32_t c = crc32_update(0xFFFFFFFFu, memory_get_ram_ptr(), PSX_RAM_BUFFER_SIZE);
    c = crc32_update(c, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE);
    return crc32_update(c, memory_get_bios_ptr(), PSX_BIOS_SIZE);
}

}  // namespace

class MemoryMapTest : public BusTest {
protected:
    void fill_patterns() {
        uint8_t* ram = memory_get_ram_ptr();
        for (uint32_t i = 0; i < PSX_RAM_BUFFER_SIZE; ++i) ram[i] = uint8_t(i * 31 + (i >> 9));
        uint8_t* sp = memory_get_scratchpad_ptr();
        for (uint32_t i = 0; i < PSX_SCRATCHPAD_SIZE; ++i) sp[i] = uint8_t(0xA5 ^ i);
    }
};

TEST_F(MemoryMapTest, LoadsDecodeEveryRegionWidthAndMirror) {
    for (const MapCase& c : kMap) {
        SCOPED_TRACE(::testing::Message() << std::hex << "addr 0x" << c.addr << " width " << c.width
                                          << (c.ram_8mb ? " 8MiB" : " 2MiB"));
        boot(c.ram_8mb);
        fill_patterns();
        const uint64_t k2 = g_kseg2_ignored_reads;
        uint32_t want = 0;
        switch (c.region) {
            case Region::Ram: want = buf_value(memory_get_ram_ptr() + c.offset, c.width); break;
            case Region::Scratch: want = buf_value(memory_get_scratchpad_ptr() + c.offset, c.width); break;
            case Region::Bios: want = buf_value(memory_get_bios_ptr() + c.offset, c.width); break;
            case Region::Ones: want = c.width == 4 ? 0xFFFFFFFFu : c.width == 2 ? 0xFFFFu : 0xFFu; break;
            case Region::Zero:
            case Region::Kseg2: want = 0; break;
        }
        EXPECT_EQ(load(c.width, c.addr), want);
        EXPECT_EQ(g_kseg2_ignored_reads - k2, c.region == Region::Kseg2 ? 1u : 0u);
    }
}

TEST_F(MemoryMapTest, StoresLandOnlyInWritableRegions) {
    for (const MapCase& c : kMap) {
        SCOPED_TRACE(::testing::Message() << std::hex << "addr 0x" << c.addr << " width " << c.width
                                          << (c.ram_8mb ? " 8MiB" : " 2MiB"));
        boot(c.ram_8mb);
        fill_patterns();
        const uint32_t before = machine_crc();
        const uint64_t k2 = g_kseg2_ignored_writes;
        const uint32_t v = 0x5AC3E10Fu & (c.width == 4 ? 0xFFFFFFFFu : c.width == 2 ? 0xFFFFu : 0xFFu);
        store(c.width, c.addr, v);
        switch (c.region) {
            case Region::Ram: EXPECT_EQ(buf_value(memory_get_ram_ptr() + c.offset, c.width), v); break;
            case Region::Scratch:
                EXPECT_EQ(buf_value(memory_get_scratchpad_ptr() + c.offset, c.width), v);
                break;
            default: EXPECT_EQ(machine_crc(), before) << "store should have been dropped"; break;
        }
        EXPECT_EQ(g_kseg2_ignored_writes - k2, c.region == Region::Kseg2 ? 1u : 0u);
    }
}

TEST_F(MemoryMapTest, CacheControlIsOnlyTheAlignedWord) {
    psx_write_word(0xFFFE0130, 0x0001E988);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x0001E988u);
    const uint64_t w = g_kseg2_ignored_writes;
    psx_write_half(0xFFFE0130, 0x1234);
    psx_write_byte(0xFFFE0130, 0x12);
    EXPECT_EQ(g_kseg2_ignored_writes - w, 2u);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x0001E988u);
    // memory_init leaves the cache control register alone.
    ASSERT_EQ(memory_init(plain_path().c_str()), 0);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x0001E988u);
}

TEST_F(MemoryMapTest, HalfAndByteAssembleLittleEndian) {
    psx_write_word(0x80000100, 0x11223344);
    EXPECT_EQ(psx_read_half(0x80000100), 0x3344);
    EXPECT_EQ(psx_read_half(0x80000102), 0x1122);
    EXPECT_EQ(psx_read_byte(0x80000103), 0x11);
    psx_write_byte(0x80000101, 0xAB);
    psx_write_half(0x80000102, 0xCDEF);
    EXPECT_EQ(psx_read_word(0x80000100), 0xCDEFAB44u);
}

TEST_F(BusTest, BiosLoadChecksumAndFatalErrors) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) {
        uint32_t w;
        std::memcpy(&w, plain_image().data() + i, 4);
        sum += w;
    }
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    EXPECT_EQ(std::memcmp(memory_get_bios_ptr(), plain_image().data(), PSX_BIOS_SIZE), 0);

    auto longer = plain_image();
    longer.resize(PSX_BIOS_SIZE + 100, 0xEE);
    std::string long_path = kx_write_temp_image(longer, "kx-bios-long");
    EXPECT_EQ(memory_init(long_path.c_str()), 0);
    EXPECT_EQ(memory_get_bios_checksum(), sum);

    std::vector<uint8_t> short_img(1000, 1);
    std::string short_path = kx_write_temp_image(short_img, "kx-bios-short");
    // A bad BIOS is an error the caller reports; the process goes on.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(memory_init("/nonexistent/bios.bin"), -1);
    EXPECT_EQ(memory_init(short_path.c_str()), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("FATAL: cannot open BIOS file: /nonexistent/bios.bin\n"), std::string::npos) << err;
    EXPECT_NE(err.find("is 1000 bytes (expected 524288)\n"), std::string::npos) << err;
    std::remove(long_path.c_str());
    std::remove(short_path.c_str());
}

TEST_F(BusTest, BlankRomReplacesTheLoadedImage) {
    ASSERT_NE(memory_get_bios_checksum(), 0u);
    const uint64_t gen = memory_bios_load_generation();
    ASSERT_EQ(memory_init(nullptr), 0);
    EXPECT_EQ(memory_get_bios_checksum(), 0u);
    EXPECT_EQ(memory_bios_load_generation(), gen + 1);
    const std::vector<uint8_t> zeros(PSX_BIOS_SIZE, 0);
    EXPECT_EQ(std::memcmp(memory_get_bios_ptr(), zeros.data(), PSX_BIOS_SIZE), 0);
}

TEST_F(BusTest, RamSizeRequestTakesEffectOnlyAtInit) {
    EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
    EXPECT_FALSE(psx_ram_8mb_active());
    EXPECT_EQ(psx_mod_set_main_ram_8mb(5), 1);
    EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
    ASSERT_EQ(memory_init(plain_path().c_str()), 0);
    EXPECT_EQ(memory_get_ram_bytes(), 0x800000u);
    EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
    EXPECT_TRUE(psx_ram_8mb_active());
    psx_ram_reset_size_request();
    ASSERT_EQ(memory_init(plain_path().c_str()), 0);
    EXPECT_EQ(g_psx_ram_mask, 0x1FFFFFu);
    EXPECT_EQ(g_psx_ram, memory_get_ram_ptr());
}

TEST_F(BusTest, IsolatedCacheDivertsGuestStoresOnly) {
    uint32_t sr = 0x10000;
    memory_set_cache_ctrl(0x80);
    memory_set_sr_ptr(&sr);
    EXPECT_EQ(memory_get_sr(), 0x10000u);
    psx_write_word(0x80001000, 0xDEADBEEF);
    EXPECT_EQ(ram_word(0x1000), 0u);
    uint32_t sp;
    std::memcpy(&sp, memory_get_scratchpad_ptr(), 4);
    EXPECT_EQ(sp, 0xDEADBEEFu);

    std::memset(memory_get_scratchpad_ptr(), 0, 4);
    memory_set_cache_ctrl(0x81);
    psx_write_word(0x80001000, 0xDEADBEEF);
    EXPECT_EQ(ram_word(0x1000), 0u);
    std::memcpy(&sp, memory_get_scratchpad_ptr(), 4);
    EXPECT_EQ(sp, 0u);

    psx_host_write_word(0x80001000, 0xCAFEF00D);
    EXPECT_EQ(ram_word(0x1000), 0xCAFEF00Du);
    EXPECT_EQ(g_host_store_depth, 0);
    g_dma_exec_depth = 1;
    psx_store_watch_refresh();
    psx_write_word(0x80001004, 0x600DF00D);
    g_dma_exec_depth = 0;
    psx_store_watch_refresh();
    EXPECT_EQ(ram_word(0x1004), 0x600DF00Du);

    sr = 0;
    psx_write_word(0x80001008, 7);
    EXPECT_EQ(ram_word(0x1008), 7u);
}

TEST_F(BusTest, LowPageBitsBumpTheCodeGenerationOnce) {
    const uint32_t gen = g_dirty_ram_code_gen;
    EXPECT_EQ(g_dirty_ram_low_pages, 0u);
    psx_write_word(0x80003010, 1);
    EXPECT_EQ(g_dirty_ram_low_pages, 1u << 3);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_byte(0x80003FFF, 1);
    psx_write_half(0xA0003000, 1);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80010000, 1);  // beyond the first 64 KiB
    EXPECT_EQ(g_dirty_ram_low_pages, 1u << 3);
    ASSERT_EQ(memory_init(plain_path().c_str()), 0);
    EXPECT_EQ(g_dirty_ram_low_pages, 0u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
    psx_write_word(0x80003010, 1);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 3);
}

TEST_F(BusTest, CodePageWritesInvalidateExecutedAndOverlayPages) {
    const uint32_t page = 0x25;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    g_dirty_ram_exec_pc_bitmap[page * 32 + 3] = 0xFFFF;
    g_dirty_ram_dispatch_seg_bitmap[page * 32 + 31] = 1;
    g_dirty_ram_marked_page_bitmap[page >> 5] |= 1u << (page & 31);  // as the dispatch's marking sets it
    g_dirty_ram_exec_pc_bitmap[(page + 1) * 32] = 0x10;  // next page stays
    g_overlay_code_page_bitmap[page >> 5] |= 1u << (page & 31);
    psx_full_store_pages_refresh();
    psx_write_half(0x80000000 + page * 0x1000 + 0x10, 0x1234);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 32 + 3], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[page * 32 + 31], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(page + 1) * 32], 0x10u);
    EXPECT_EQ(overlay_page_gen[page], 1u);
    psx_write_word(0x80000000 + page * 0x1000, 0);
    EXPECT_EQ(overlay_page_gen[page], 2u);  // overlay pages stay watched
}

// Where the bus's plain path puts a store (0xFFFFFFFF: the full path).
static uint32_t plain_offset(uint32_t addr, uint32_t value, uint32_t width) {
    bool code;
    const uint32_t p = psx_store_offset_code(addr, value, width, &code);
    return code ? 0xFFFFFFFFu : p;
}

TEST_F(BusTest, TextImageDifferencesMarkPages) {
    std::vector<uint8_t> image(0x3000, 0);
    image[0x1004] = 0x44;
    dirty_ram_register_text_image(0x10000, image.data(), 0x3000);
    psx_write_byte(0x80011004, 0x44);  // same as the image
    EXPECT_EQ(g_dirty_ram_text_diff_bits[0], 0u);
    psx_write_word(0x80012000, 1);     // differs: page 0x12
    EXPECT_EQ(g_dirty_ram_text_diff_bits[0], 1u << 0x12);
    psx_write_word(0x80013000, 1);     // outside the image
    EXPECT_EQ(g_dirty_ram_text_diff_bits[0], 1u << 0x12);
    // A page that already differs takes the plain store; one that does not
    // is still compared.
    EXPECT_EQ(plain_offset(0x80012008, 3, 4), 0x12008u);
    EXPECT_EQ(plain_offset(0x80011008, 3, 4), 0xFFFFFFFFu);
    // Once the marks are cleared (a restore's resync), the page is compared
    // again.
    g_dirty_ram_text_diff_bits[0] = 0;
    psx_full_store_pages_refresh();
    EXPECT_EQ(plain_offset(0x80012008, 3, 4), 0xFFFFFFFFu);
    psx_write_word(0x80012008, 3);
    EXPECT_EQ(g_dirty_ram_text_diff_bits[0], 1u << 0x12);
    // Another image: its pages are compared, the old image's no longer.
    dirty_ram_register_text_image(0x40000, image.data(), 0x1000);
    psx_write_word(0x80011000, 1);
    psx_write_word(0x80040010, 1);
    EXPECT_EQ(g_dirty_ram_text_diff_bits[0], 0u);
    EXPECT_EQ(g_dirty_ram_text_diff_bits[2], 1u << 0);
    dirty_ram_unregister_text_image();
    EXPECT_EQ(plain_offset(0x80040010, 3, 4), 0x40010u);
}

// Each of the plain path's own tests sends a store to the full path alone.
TEST_F(BusTest, PlainStoreTestsEachSendAStoreToTheFullPath) {
    constexpr uint32_t kFull = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        uint32_t addr, value, width;
        bool isolated;
        uint32_t want;
    } const cases[] = {
        {"word", 0x80040010, 3, 4, false, 0x40010},
        {"kuseg half", 0x00040012, 3, 2, false, 0x40012},
        {"kseg1 byte", 0xA0040011, 3, 1, false, 0x40011},
        {"kseg2", 0xC0040010, 3, 4, false, kFull},
        {"kseg2 top", 0xFFFE0130, 3, 4, false, kFull},
        {"past RAM's region", 0x80840010, 3, 4, false, kFull},
        {"scratchpad", 0x1F800010, 3, 1, false, kFull},
        {"isolated cache", 0x80040010, 3, 4, true, kFull},
        {"guard value", 0x80040010, 0x2000, 4, false, kFull},
        {"guard value in a half", 0x80040010, 0x2000, 2, false, 0x40010},
        {"watched word", 0x80000000 + kPsxWatchedRamWord, 3, 4, false, kFull},
        {"half at the watched word", 0x80000000 + kPsxWatchedRamWord, 3, 2, false, kPsxWatchedRamWord},
        {"low 16 bytes", 0x8000000C, 3, 4, false, kFull},
        {"past them", 0x80000010, 3, 4, false, 0x10},
    };
    psx_write_word(0x80000100, 0);  // page 0 written: only its low bytes stay apart
    uint32_t sr = 0;
    memory_set_sr_ptr(&sr);
    for (const Case& c : cases) {
        sr = c.isolated ? 0x10000u : 0u;
        EXPECT_EQ(plain_offset(c.addr, c.value, c.width), c.want) << c.name;
    }
    memory_set_sr_ptr(nullptr);
}

// A text image of zeros over RAM 0x10000 to 0x12FFF, and one whose page
// 0x12 then differs from it.
static void zero_text() {
    static const std::vector<uint8_t> image(0x3000, 0);
    dirty_ram_register_text_image(0x10000, image.data(), 0x3000);
}
static void zero_text_differing() {
    zero_text();
    psx_write_word(0x80012000, 1);
}

// Whether a store takes the plain path after each writer of the pages that
// send every store to the full path (low pages, overlay code, text image).
TEST_F(BusTest, FullStorePagesFollowEveryWriter) {
    struct Case {
        const char* name;
        void (*act)();
        uint32_t probe;
        bool plain;
    };
    const Case cases[] = {
        {"a low page before its first write", [] {}, 0x80003014, false},
        {"a low page after its first write", [] { psx_write_byte(0x80003010, 1); }, 0x80003014, true},
        {"low pages a restore sets",
         [] {
             const uint32_t w = 1u << 3;
             dirty_ram_set_bitmap_words(&w, 1);
         },
         0x80003014, true},
        {"low pages a restore clears",
         [] {
             psx_write_word(0x80003010, 1);
             const uint32_t w = 0;
             dirty_ram_set_bitmap_words(&w, 1);
         },
         0x80003014, false},
        {"low pages a boot clears",
         [] {
             psx_write_word(0x80003010, 1);
             memory_clear_code_page_bookkeeping();
         },
         0x80003014, false},
        {"overlay code set", [] { overlay_watch_set_range(0x80040000, 0x1000); }, 0x80040010, false},
        {"overlay code cleared",
         [] {
             overlay_watch_set_range(0x80040000, 0x2000);
             overlay_watch_clear_range(0x80040000, 0x1000);
         },
         0x80040010, true},
        {"overlay code a boot clears",
         [] {
             overlay_watch_set_range(0x80040000, 0x1000);
             memory_clear_code_page_bookkeeping();
         },
         0x80040010, true},
        {"a text image registered", zero_text, 0x80012008, false},
        {"a text page that differs", zero_text_differing, 0x80012008, true},
        {"a text page that still matches", zero_text_differing, 0x80011008, false},
        {"a text image registered again",
         [] {
             zero_text_differing();
             zero_text();
         },
         0x80012008, false},
        {"a text image dropped",
         [] {
             zero_text();
             dirty_ram_unregister_text_image();
         },
         0x80011008, true},
        {"a restore that matches the image again",
         [] {
             zero_text_differing();
             std::memset(memory_get_ram_ptr() + 0x12000, 0, 4);
             dirty_ram_text_guard_resync_after_restore();
         },
         0x80012008, false},
        {"a restore that differs from the image",
         [] {
             zero_text();
             memory_get_ram_ptr()[0x12FFF] = 1;
             dirty_ram_text_guard_resync_after_restore();
         },
         0x80012008, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        std::memset(memory_get_ram_ptr() + 0x10000, 0, 0x3000);
        c.act();
        EXPECT_EQ(plain_offset(c.probe, 3, 4), c.plain ? c.probe & 0x1FFFFFu : 0xFFFFFFFFu);
    }
    dirty_ram_unregister_text_image();
}

TEST_F(BusTest, StoreTrackingAndWatchRing) {
    g_psx_track_last_store = 1;
    psx_store_watch_refresh();
    const uint64_t stores = g_guest_store_count;
    psx_write_word(0x80000200, 0x99);
    EXPECT_EQ(g_guest_last_store_addr, 0x80000200u);
    EXPECT_EQ(g_guest_last_store_val, 0x99u);
    psx_write_byte(0x80000200, 1);
    EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
    EXPECT_EQ(g_guest_store_count - stores, 2u);

    const uint64_t seq = g_d44_seq;
    psx_write_word(0x80079D44, 0x1111);
    g_debug_last_store_pc = 0x80012345;
    psx_write_word(0xA0079D44, 0x2222);
    ASSERT_EQ(g_d44_seq, seq + 2);
    const PsxD44Record& r = g_d44_ring[(seq + 1) % 32];
    EXPECT_EQ(r.seq, seq + 1);
    EXPECT_EQ(r.old_value, 0x1111u);
    EXPECT_EQ(r.new_value, 0x2222u);
    EXPECT_EQ(r.store_pc, 0x80012345u);
    psx_write_half(0x80079D44, 0);  // only word stores are watched
    EXPECT_EQ(g_d44_seq, seq + 2);
}

// A restore's changed words leave what host word stores of the same words
// leave, whatever the page holds and whichever watch is armed.
TEST_F(BusTest, RestoredWordsNoteAsHostStores) {
    struct Case {
        const char* name;
        uint32_t page;
        bool exec, overlay, text, track, guard_value;
    };
    const Case cases[] = {
        {"plain page", 0x40, false, false, false, false, false},
        {"a word becomes the guard's value", 0x40, false, false, false, false, true},
        {"executed code", 0x41, true, false, false, false, false},
        {"overlay code", 0x42, true, true, false, false, false},
        {"text image", 0x12, false, false, true, false, false},
        {"text image elsewhere", 0x44, true, false, true, false, false},
        {"low page", 0x3, true, false, false, false, true},
        {"low words", 0x0, false, false, false, false, true},
        {"watched word", kPsxWatchedRamWord >> 12, false, false, false, false, false},
        {"store tracking", 0x43, true, false, false, true, false},
    };
    // Offsets of the words the saved page changes, the watched word's among
    // them; 0x2000 is the value the event-block guard (armed in these tests)
    // looks at.
    const uint32_t changed[] = {0x0, 0x4, 0xC, 0x800, kPsxWatchedRamWord & 0xFFFu, 0xFFC};
    std::vector<uint8_t> text(0x3000, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t base = c.page * 0x1000;
        std::vector<uint8_t> saved(0x1000);
        for (uint32_t i = 0; i < 0x1000; ++i) saved[i] = uint8_t(i * 7 + c.page);
        auto arm = [&] {
            boot();
            std::memcpy(memory_get_ram_ptr() + base, saved.data(), 0x1000);
            const uint32_t w = c.page >> 5, bit = 1u << (c.page & 31);
            if (c.exec) {
                g_dirty_ram_exec_page_bitmap[w] |= bit;
                g_dirty_ram_exec_pc_bitmap[c.page * 32 + 3] = 0xFFFF;
            }
            if (c.overlay) g_overlay_code_page_bitmap[w] |= bit;
            if (c.text) dirty_ram_register_text_image(0x10000, text.data(), 0x3000);
            std::memset(g_dirty_ram_text_diff_bits, 0, sizeof g_dirty_ram_text_diff_bits);
            psx_full_store_pages_refresh();
            g_psx_track_last_store = c.track ? 1 : 0;
            psx_store_watch_refresh();
        };
        std::vector<uint8_t> image = saved;
        uint32_t k = 0;
        for (uint32_t off : changed) {
            const uint32_t v = k++ == 2 && c.guard_value ? 0x2000u : 0xC0DE0000u + off;
            std::memcpy(image.data() + off, &v, 4);
        }
        // The counters are read as the change since `from` (a boot moves
        // the code generation).
        auto counters = [] { return std::vector<uint64_t>{g_guest_store_count, g_d44_seq, g_dirty_ram_code_gen}; };
        auto notes = [&](const std::vector<uint64_t>& from) {
            const uint32_t w = c.page >> 5, bit = 1u << (c.page & 31);
            std::vector<uint64_t> n = {g_guest_store_count - from[0],
                                       g_d44_seq - from[1],
                                       g_dirty_ram_code_gen - from[2],
                                       g_dirty_ram_exec_page_bitmap[w] & bit,
                                       g_dirty_ram_exec_pc_bitmap[c.page * 32 + 3],
                                       overlay_page_gen[c.page],
                                       g_dirty_ram_text_diff_bits[0],
                                       g_dirty_ram_low_pages,
                                       g_guest_last_store_addr,
                                       g_guest_last_store_val,
                                       uint64_t(g_host_store_depth),
                                       g_psx_store_watch};
            const uint8_t* ram = memory_get_ram_ptr() + base;
            n.push_back(std::memcmp(ram, image.data(), 0x1000) == 0);
            return n;
        };

        arm();
        const uint32_t gen = overlay_page_gen[c.page];
        std::vector<uint64_t> from = counters();
        memory_ram_restore(base, image.data(), 0x1000);
        const std::vector<uint64_t> restored = notes(from);

        arm();
        overlay_page_gen[c.page] = gen;
        from = counters();
        for (uint32_t off : changed) {
            uint32_t v;
            std::memcpy(&v, image.data() + off, 4);
            psx_host_write_word(base + off, v);
        }
        EXPECT_EQ(restored, notes(from));
        EXPECT_EQ(restored.back(), 1u);
        EXPECT_EQ(restored.front(), std::size(changed));
    }
}

TEST_F(BusTest, PeeksReadOnlyPlainMemory) {
    uint32_t v = 0;
    std::memcpy(memory_get_scratchpad_ptr() + 0x3FC, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(psx_peek_word(0x1F8003FC, &v), 1);
    EXPECT_EQ(v, 0x04030201u);
    EXPECT_EQ(psx_peek_word(0x1F801070, &v), 0);
    EXPECT_EQ(psx_peek_word(0x80000002, &v), 0);
    EXPECT_EQ(psx_peek_word(0xFFFE0130, &v), 0);
    EXPECT_EQ(psx_peek_word(0xBFC00000, nullptr), 1);
    psx_write_word(0x80000010, 0xABCD);
    EXPECT_EQ(psx_peek_word(0x80200010, &v), 1);  // data peeks mirror
    EXPECT_EQ(v, 0xABCDu);

    EXPECT_EQ(memory_peek_instruction_word(0x80200000, &v), 0);  // instruction fetches do not
    EXPECT_EQ(psx_read_word(0x80200010), 0xABCDu);
    EXPECT_EQ(memory_peek_instruction_word(0x80000010, &v), 1);
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_EQ(memory_peek_instruction_word(0xBFC00004, &v), 1);
    uint32_t rom;
    std::memcpy(&rom, memory_get_bios_ptr() + 4, 4);
    EXPECT_EQ(v, rom);
    EXPECT_EQ(memory_peek_instruction_word(0x1F800000, &v), 0);
    EXPECT_EQ(memory_peek_instruction_word(0x80000010, nullptr), 0);
}

TEST_F(BusTest, LowRamShadowAndEntryRecord) {
    uint8_t rec[16];
    EXPECT_EQ(memory_low_ram_at_entry(rec), 0);
    psx_write_word(0x80000000, 0x03020100);
    memory_note_game_entry();
    ASSERT_EQ(memory_low_ram_at_entry(rec), 1);
    EXPECT_EQ(rec[1], 0x01);
    memory_set_low_ram_view_old(1);
    const uint8_t* view = memory_low_ram_view();
    EXPECT_EQ(view[1], 0);  // shadow was cleared at entry
    psx_write_word(0x8000000C, 0x44332211);
    psx_write_half(0x8000000E, 0x7788);
    EXPECT_EQ(view[12], 0x11);
    EXPECT_EQ(view[14], 0x88);
    EXPECT_EQ(view[15], 0x77);
    memory_set_low_ram_view_old(0);
    EXPECT_EQ(memory_low_ram_view(), memory_get_ram_ptr());
}

// --- BIOS-specific store guards ------------------------------------------

class BiosGuardTest : public BusTest {
protected:
    static constexpr uint32_t kRelocWord = 0xAC400004;  // a store instruction
    static constexpr uint32_t kEvcbWord = 0xAC220000;

    static const std::string& scph1001_path() {
        static std::string p = [] {
            auto img = kx_synthetic_bios(11);
            kx_put_word(img, 0x10A00, kRelocWord);
            kx_put_word(img, 0x117E4, kEvcbWord);
            kx_forge_crc32(img, 0x37157331u);
            return kx_write_temp_image(img, "kx-bios-scph1001");
        }();
        return p;
    }
    static const std::string& other_path() {
        static std::string p = [] {
            auto img = kx_synthetic_bios(11);
            kx_put_word(img, 0x10A00, kRelocWord);
            kx_put_word(img, 0x117E4, kEvcbWord);
            return kx_write_temp_image(img, "kx-bios-other");
        }();
        return p;
    }

    // Start-up activates the backend built from the mapped BIOS; its image
    // record carries that image's CRC-32.
    void boot_bios(const std::string& path) {
        boot(false, path);
        image_ = {};
        image_.size = PSX_BIOS_SIZE;
        image_.crc32 = crc32_compute(memory_get_bios_ptr(), PSX_BIOS_SIZE);
        backend_ = {};
        backend_.image = &image_;
        ASSERT_EQ(psx_bios_activate(&backend_), 1);
    }
    void TearDown() override {
        psx_bios_registry_reset_for_tests();
        BusTest::TearDown();
    }
    PsxBiosImageInfo image_{};
    PsxBiosBackend backend_{};

    void relocate_and_start() {
        psx_write_word(0x80000F00, kRelocWord);
        psx_write_word(0x80001CE4, kEvcbWord);
        memory_note_game_entry();
        memory_set_low_ram_view_old(1);
        fntrace_set_game_started(1);
    }
};

TEST_F(BiosGuardTest, ForgedImageCarriesTheScph1001Crc) {
    boot_bios(scph1001_path());
    EXPECT_EQ(psx_bios_image.crc32, 0x37157331u);
    boot_bios(other_path());
    EXPECT_NE(psx_bios_image.crc32, 0x37157331u);
}

TEST_F(BiosGuardTest, RelocatedLowRamStoreIsDroppedOnlyWithScph1001AfterStart) {
    struct Case {
        bool scph1001;
        bool started;
        bool dropped;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scph1001 " << c.scph1001 << " started " << c.started);
        boot_bios(c.scph1001 ? scph1001_path() : other_path());
        relocate_and_start();
        fntrace_set_game_started(c.started);
        g_debug_last_store_pc = 0x00000F00;
        psx_write_word(0x80000004, 0x12345678);
        EXPECT_EQ(ram_word(4), c.dropped ? 0u : 0x12345678u);
        uint32_t shadow;
        std::memcpy(&shadow, memory_low_ram_view() + 4, 4);
        EXPECT_EQ(shadow, c.dropped ? 0u : 0x12345678u);
    }
}

TEST_F(BiosGuardTest, WordZeroGuardListedPcs) {
    boot_bios(other_path());
    relocate_and_start();
    for (uint32_t pc : {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u}) {
        g_debug_last_store_pc = pc;
        psx_write_word(0x80000000, 0xBAD);
        EXPECT_EQ(ram_word(0), 0u) << std::hex << pc;
    }
    psx_write_word(0x80000008, 0x600D);  // only address 0 is guarded
    EXPECT_EQ(ram_word(8), 0x600Du);
    g_debug_last_store_pc = 0x80012438;
    psx_write_word(0x80000000, 0x600D);
    EXPECT_EQ(ram_word(0), 0x600Du);
}

TEST_F(BiosGuardTest, EventBlockProtection) {
    ASSERT_TRUE(kx_test_env_evcb_protect_set());
    boot_bios(scph1001_path());
    relocate_and_start();
    const uint32_t p = 0x2000;
    psx_write_word(0x80000000 + p - 4, 0xF0000011);
    psx_write_word(0x80000000 + p, 0x4000);
    psx_write_word(0x80000000 + p + 4, 0x100);
    psx_write_word(0x80000000 + p + 8, 0x2000);
    g_debug_last_store_pc = 0x00001CE4;
    psx_write_word(0x80000000 + p, 0x2000);
    EXPECT_EQ(ram_word(p), 0x4000u);
    psx_write_word(0x80000000 + p, 0x2001);  // another value goes through
    EXPECT_EQ(ram_word(p), 0x2001u);
    psx_write_word(0x80000000 + p, 0x4000);
    psx_write_word(0x80000000 + p + 4, 0x5);  // not an event-block mode word
    psx_write_word(0x80000000 + p, 0x2000);
    EXPECT_EQ(ram_word(p), 0x2000u);
}

TEST_F(BusTest, HookModesRouteLoadsAndStoresAwayFromMemory) {
    psx_write_word(0x80000400, 0x12345678);
    // Lockstep replay: values come from the verifier, stores go to it.
    g_ls_mode = 2;
    psx_store_watch_refresh();
    EXPECT_EQ(psx_read_word(0x80000400), 0u);  // the idle verifier hands back what it was given
    psx_write_word(0x80000400, 0xBAD);
    g_ls_mode = 0;
    psx_store_watch_refresh();
    EXPECT_EQ(ram_word(0x400), 0x12345678u);
    // Recording reads and stores memory as usual.
    g_ls_mode = 1;
    psx_store_watch_refresh();
    EXPECT_EQ(psx_read_half(0x80000402), 0x1234u);
    psx_write_byte(0x80000400, 0x99);
    g_ls_mode = 0;
    psx_store_watch_refresh();
    EXPECT_EQ(ram_word(0x400), 0x12345699u);
    // Render passes take every store: RAM keeps it until the pass's
    // checkpoint puts RAM back.
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    psx_write_word(0x80000400, 0xBAD);
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    EXPECT_EQ(ram_word(0x400), 0xBADu);
    EXPECT_EQ(psx_read_word_raw(0x80000400), 0xBADu);
}

TEST_F(BusTest, IsolatedHalfAndByteStoresFillOnlyTheirBytes) {
    uint32_t sr = 0x10000;
    memory_set_cache_ctrl(0x80);
    memory_set_sr_ptr(&sr);
    psx_write_half(0x800013FE, 0xBEEF);  // wraps inside the 1 KiB scratchpad
    psx_write_byte(0x80001001, 0x42);
    memory_set_sr_ptr(nullptr);
    const uint8_t* sp = memory_get_scratchpad_ptr();
    EXPECT_EQ(sp[0x3FE], 0xEF);
    EXPECT_EQ(sp[0x3FF], 0xBE);
    EXPECT_EQ(sp[0x001], 0x42);
    EXPECT_EQ(sp[0x000], 0x00);
    EXPECT_EQ(sp[0x002], 0x00);
    EXPECT_EQ(ram_word(0x1000), 0u);
}

TEST_F(BusTest, CpuStateCallbacksReachTheBus) {
    CPUState cpu{};
    memory_attach_cpu(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    cpu.write_word(0x80000800, 0xA1B2C3D4);
    cpu.write_half(0x80000804, 0x1234);
    cpu.write_byte(0x80000806, 0x56);
    EXPECT_EQ(cpu.read_word(0x80000800), 0xA1B2C3D4u);
    EXPECT_EQ(cpu.read_half(0x80000804), 0x1234u);
    EXPECT_EQ(cpu.read_byte(0x80000806), 0x56u);
    cpu.cop0[PSX_COP0_SR] = 0x10000;  // isolate the cache through the installed pointer
    cpu.write_word(0x80000800, 0);
    EXPECT_EQ(ram_word(0x800), 0xA1B2C3D4u);
    memory_set_sr_ptr(nullptr);
}
