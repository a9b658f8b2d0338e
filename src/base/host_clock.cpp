#include "base/host_clock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<BaseHostClockFn> g_fn{nullptr};
std::atomic<void*> g_user{nullptr};
}  // namespace

uint64_t base_host_now_ns() {
    if (BaseHostClockFn fn = g_fn.load(std::memory_order_acquire)) return fn(g_user.load());
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void base_host_clock_set_source(BaseHostClockFn fn, void* user) {
    g_user.store(user);
    g_fn.store(fn, std::memory_order_release);
}
