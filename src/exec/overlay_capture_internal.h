// What the overlay capture files share: the snapshot a writer thread writes
// from, the source of a capture file, and the calls between the load records
// (overlay_capture.cpp), the writer threads (overlay_capture_writers.cpp),
// the file format (overlay_capture_file.cpp) and the store with its history
// (overlay_capture_history.cpp). Internal to exec.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The writer threads may still run when the process exits without the
// shutdown calls (a refused start): what they use is never destroyed, so no
// static destructor ends the process or pulls state from under them.
template <typename T>
T& overlay_capture_immortal() {
    return *new T();
}

constexpr uint32_t kOverlayCapturePageBytes = 4096;
// Coverage bitmap words of one page.
constexpr uint32_t kOverlayCaptureWordsPerPage = kOverlayCapturePageBytes / 4 / 32;

// A self-contained copy a writer thread can write a capture from.
struct OverlayCaptureSnapshot {
    uint32_t ram_size = 0;
    uint32_t words = 0;  // words of each coverage map copied
    std::vector<uint8_t> ram;
    std::vector<uint32_t> dispatch, seg[3], exec;
    std::vector<uint32_t> pages;
    uint64_t result = 0;
    uint32_t sequence = 0;
    uint64_t retry_frame = 0;
    uint32_t retries = 0;
    uint32_t attempts = 0;
};

// What a capture is written from: live state or a snapshot's copies.
struct OverlayCaptureSource {
    const uint8_t* ram;
    uint32_t ram_size;
    const uint32_t* dispatch;
    const uint32_t* seg[3];
    const uint32_t* exec;
    const uint32_t* pages;
    uint32_t page_words;
};

// Load records (overlay_capture.cpp): whether capture has started (the game
// runs), and a capture of [first, end) from live state, on the emulation
// thread; its FNV value, or 0.
bool overlay_capture_latched();
uint64_t overlay_capture_write_current(uint32_t first, uint32_t end, bool widen, const char* reason);

// Writer threads (overlay_capture_writers.cpp).
// Pages of [first, end) with an executed word; widening adds one page on
// each side.
void overlay_capture_executed_pages(uint32_t* pages, uint32_t page_words, const uint32_t* exec, uint32_t ram_size,
                                    uint32_t first, uint32_t end, bool widen);
OverlayCaptureSnapshot* overlay_capture_snapshot_create(uint32_t first, uint32_t end);
void overlay_capture_snapshot_release(OverlayCaptureSnapshot* s);
void overlay_capture_prepare_spare();
void overlay_capture_preserve_writer_start();
// Hands [first, end) to the preserve writer, or writes it at once when the
// queue is full or cannot take it.
void overlay_capture_preserve(uint32_t first, uint32_t end);
void overlay_capture_clear_coverage_words(uint32_t w0, uint32_t w1);
void overlay_capture_writers_reset_for_tests();

// File format (overlay_capture_file.cpp).
std::string overlay_capture_text(const OverlayCaptureSource& src);
uint64_t overlay_capture_fnv1a(const std::string& bytes);

// Store and history (overlay_capture_history.cpp). Null or empty: the
// default name.
void overlay_capture_store_set_path(const char* path);
// Numbered when taken, so that a copy written late never replaces a newer
// latest file.
uint32_t overlay_capture_next_sequence();
// Writes, hashes and commits one capture; its FNV value, or 0.
uint64_t overlay_capture_commit(const OverlayCaptureSource& src, const char* reason, uint32_t sequence);
void overlay_capture_store_reset_for_tests();
