// Frame history and what hangs off it: per-frame records with four RAM
// windows, the fingerprint ring, the display ring, the recorded-frame access
// buffer, the capture mark and the dirty break. Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "gpu/gpu.h"

inline constexpr uint32_t kFrameHistorySlots = 36000;
inline constexpr int kFrameWindows = 4;
inline constexpr uint32_t kFrameWindowBytes = 128;
inline constexpr uint32_t kFingerprintSlots = 32768;
inline constexpr uint32_t kDisplayRingSlots = 64;
inline constexpr uint32_t kRecBufEntries = 400000;

struct FrameRecord {
    uint32_t frame;
    int32_t verify_pass;  // -1 not verified, 0 failed, 1 passed
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t cop0_sr, cop0_cause, cop0_epc;
    uint32_t i_stat, i_mask;
    int16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_disabled;
    uint16_t pad_buttons;
    uint16_t sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[32];
    uint32_t window_addr[kFrameWindows];
    uint8_t window_bytes[kFrameWindows][kFrameWindowBytes];
};

struct FrameWindow {
    uint32_t addr;
    int active;
};

struct FingerprintEntry {
    uint32_t frame;
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
    uint64_t cyc;
};

struct DisplayRingEntry {
    uint32_t frame;
    uint8_t valid;
    GpuDisplayInfo info;
    uint16_t* vram;  // 1024 x 512 copy
};

struct RecAccess {
    uint8_t kind;  // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr
    uint32_t addr, value, pc, ra;
    uint64_t cycle;
};

struct CaptureState {
    int frozen;
    uint64_t mark_frame;
    uint64_t mark_count;
    char wide_path[512];
    int wide_ok;
};

struct DirtyBreak {
    int active;
    uint32_t lo, hi;
    uint64_t hits;
    uint32_t target, ra, a0, a1, a2, a3, sp, frame;
};

// Null until debug_server_init allocates it.
extern FrameRecord* g_frame_history;
extern uint64_t g_frame_history_count;
extern FrameWindow g_frame_windows[kFrameWindows];
extern FingerprintEntry g_fingerprints[kFingerprintSlots];
extern uint32_t g_fingerprint_index;
extern uint64_t g_fingerprint_total;
extern int g_fingerprint_reset_armed;
extern DisplayRingEntry s_disp_ring[kDisplayRingSlots];
extern RecAccess* g_rec_buf;
extern uint32_t g_rec_overflow;
extern CaptureState g_capture;
extern "C" uint32_t g_capture_freeze_frame;
extern DirtyBreak g_dirty_break;

// Allocates the history (once) and clears the windows; server start.
void frame_history_init();
// The record of frame f when its slot still holds it, else null.
const FrameRecord* frame_history_get(uint64_t f);
// Accumulators and fingerprint ring back to their start (a load after
// frame_fingerprint armed the reset).
void frame_fingerprint_reset();
// Name of an access kind ("?" above 4).
const char* rec_access_kind_name(uint8_t kind);
// Test seam: forgets the history, fingerprints, capture and dirty break
// (keeps their allocations) and releases the display ring, which starts again
// on the next captured frame; PSX_DISPLAY_RING is read again.
void frame_history_reset_for_test();

// Takes a capture mark: the wide screenshot "capture_mark_<frame>_wide.png"
// and the picture rings frozen; nothing while already frozen.
extern "C" void debug_server_capture_mark(int ignored);
