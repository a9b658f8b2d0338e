// The span ring belongs to the debug server, which is not here yet: spans
// are timed but not kept.
#include "cdrom/host_span.h"

#include <atomic>

#include "base/host_clock.h"

namespace {
std::atomic<uint64_t> g_epoch_ns{0};
}

uint64_t host_span_begin() {
    const uint64_t now = base_host_now_ns();
    uint64_t expected = 0;
    g_epoch_ns.compare_exchange_strong(expected, now);
    const uint64_t epoch = g_epoch_ns.load();
    return now >= epoch ? (now - epoch) / 1000 : 0;
}

void host_span_end(uint32_t kind, uint64_t start, uint64_t argument) {
    (void)kind;
    (void)start;
    (void)argument;
}
