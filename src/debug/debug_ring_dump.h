// The one writer of the debug server's ring dumps: the entry count a request
// asks for, its frame range, the window of the newest entries, and the reply
// around the entries,
//   {"id":N,"ok":true,"total":T[,"oldest":O],"entries":[...],"emitted":E}
// so each dump writes only its own entry. Emulation thread.
#pragma once
#include <cstdint>

#include "debug/debug_reply_text.h"

// A request's "count", at least 1 and at most `capacity`.
long debug_ring_count(const char* line, long default_count, long capacity);

// Sequence of the oldest entry a ring of `capacity` slots still holds.
uint64_t debug_ring_oldest(uint64_t total, uint64_t capacity);
// Oldest sequence of the newest `want` of `total` entries in a ring of
// `capacity` slots.
uint64_t debug_ring_window_start(uint64_t total, uint64_t want, uint64_t capacity);

// A request's "frame_lo" and "frame_hi"; an end that is absent or negative
// does not limit.
struct DebugFrameRange {
    long lo = -1;
    long hi = -1;
    bool holds(uint32_t frame) const;
};
DebugFrameRange debug_frame_range(const char* line);

class RingDumpReply {
public:
    // The head without and with the "oldest" member.
    RingDumpReply(int id, uint64_t total);
    RingDumpReply(int id, uint64_t total, uint64_t oldest);

    ReplyText& text() { return text_; }
    // The separator before the next entry.
    const char* sep() const { return emitted_ ? "," : ""; }
    void counted() { ++emitted_; }
    int emitted() const { return emitted_; }
    // Closes the list, adds "emitted" and sends.
    void send();

private:
    ReplyText text_;
    int emitted_ = 0;
};
