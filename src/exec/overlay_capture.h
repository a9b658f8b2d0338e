// Overlay capture: turns the interpreter's coverage marks into capture files
// (the code of executed 4 KiB pages with its executed and entry addresses)
// for the background compile. Hooks, tick and queries run on the emulation
// thread; configuration on the overlay set-up worker before the emulation
// thread starts. (DMA hooks: core/exec_services.h; shutdown calls:
// exec/overlay_shutdown.h; queue report: core/overlay_report.h; the tick:
// exec/overlay_autocapture.h.)
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kOverlayCapturePathMax = 767;
constexpr uint32_t kOverlayCaptureQueueCap = 64;

// 1 when installed; null or empty means "overlay_captures.json". Starts the
// preserve writer.
int overlay_capture_set_path(const char* path);
// folder/"overlay_captures.json" (null: ".").
int overlay_capture_set_out_dir(const char* folder);
extern "C" int overlay_capture_init(const char* folder);
void overlay_capture_set_enabled(int on);
void overlay_autocapture_set_enabled(int on);
void overlay_capture_configure_history(int on, const char* immutable_folder, const char* game_id);

// Queries; every output pointer may be null.
int overlay_capture_count();
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
void overlay_autocapture_get_status(int* on, uint32_t* accepted, uint64_t* dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(uint32_t* multiplier, uint32_t* futile);
const char* overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int* latch, int* write_state, int* pending, uint32_t* pending_retries,
                                   int* requested, uint32_t* provider_retries);

// A whole-RAM snapshot as autocapture takes it, and its release (for
// measuring the emulation thread's share).
struct OverlayCaptureSnapshot;
OverlayCaptureSnapshot* overlay_capture_snapshot_all();
void overlay_capture_snapshot_free(OverlayCaptureSnapshot* snapshot);
// Clears every coverage mark and executed-code page, as autocapture does once
// its snapshot is taken.
void overlay_capture_clear_all_coverage();

// Test seams: the provider the tick asks (null: the active one), and a full
// reset of the store (writers joined, queue emptied, counters cleared).
struct CodeProvider;
void overlay_capture_set_provider_for_tests(const CodeProvider* provider);
void overlay_capture_reset_for_tests();
