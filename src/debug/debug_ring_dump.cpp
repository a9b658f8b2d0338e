#include "debug/debug_ring_dump.h"

#include "debug/debug_commands.h"
#include "debug/debug_server.h"

namespace {
using ull = unsigned long long;
}  // namespace

long debug_ring_count(const char* line, long default_count, long capacity) {
    return debug_clamp(json_get_int(line, "count", default_count), 1, capacity);
}

uint64_t debug_ring_oldest(uint64_t total, uint64_t capacity) { return total > capacity ? total - capacity : 0; }

uint64_t debug_ring_window_start(uint64_t total, uint64_t want, uint64_t capacity) {
    uint64_t n = want;
    if (n > total) n = total;
    if (n > capacity) n = capacity;
    return total - n;
}

bool DebugFrameRange::holds(uint32_t frame) const {
    return (lo < 0 || frame >= uint64_t(lo)) && (hi < 0 || frame <= uint64_t(hi));
}

DebugFrameRange debug_frame_range(const char* line) {
    return DebugFrameRange{json_get_int(line, "frame_lo", -1), json_get_int(line, "frame_hi", -1)};
}

RingDumpReply::RingDumpReply(int id, uint64_t total) {
    text_.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
}

RingDumpReply::RingDumpReply(int id, uint64_t total, uint64_t oldest) {
    text_.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
}

void RingDumpReply::send() {
    text_.close("]");
    text_.add(",\"emitted\":%d}", emitted_);
    text_.send();
}
