// The rewind ring as its browser reads and steers it: the snapshots held,
// oldest first, with the frame each was taken at and a small picture of the
// screen then. Emulation thread only (the browser runs inside the host frame,
// where the machine stands still).
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr int kRewindThumbW = 112, kRewindThumbH = 84;

struct RewindSnapInfo {
    uint64_t frame = 0;               // frames noted since rewind was set up
    const uint16_t* thumb = nullptr;  // kRewindThumbW x kRewindThumbH, 15-bit colour
};

int rewind_ring_count();
bool rewind_ring_info(int index, RewindSnapInfo* out);
// Frames noted so far (the clock the snapshots' frames are read against).
uint64_t rewind_ring_frame_now();
// Why the browser may not open now (a text for the player), or null.
const char* rewind_ring_refusal();
// Bytes the snapshots hold (compressed blocks and pictures).
size_t rewind_ring_held_bytes();
// Puts snapshot `index` back at the next safe point; newer ones are dropped
// then.
void rewind_ring_request_apply(int index);

// The browser, closed without acting (rewind switched off, blocked or shut
// down); the ring calls it.
void rewind_browser_close();
