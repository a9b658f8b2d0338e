// The present queue and its thread. One mutex and one condition serve both
// directions: the producer waits for a free slot, the thread for work.
#include "render/gl/gl_present_queue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "render/gl/gl_ring.h"

namespace kxgl {

namespace {

enum : int { kFree = 0, kCurrent = 1, kQueued = 2, kPresenting = 3 };

struct Queue {
    PresentThreadConfig cfg;
    int running, started, start_result, stop;
    int state[4];
    uint64_t submitted[4], result[4];
    int queue[4], head, count;
    int current;
    PresentThreadStats stats;
    int ever;
};

// The lock and condition live as long as the process.
std::mutex& mu() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::condition_variable& cv() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

Queue q;
std::thread s_thread;

void present_main() {
    const int ok = q.cfg.context(q.cfg.user, 1) ? 1 : 0;
    std::unique_lock<std::mutex> lock(mu());
    q.started = 1;
    q.start_result = ok;
    cv().notify_all();
    if (!ok) return;
    for (;;) {
        cv().wait(lock, [] { return q.count > 0 || q.stop; });
        if (q.count == 0) break;
        const int slot = q.queue[q.head];
        q.head = (q.head + 1) % 4;
        --q.count;
        q.state[slot] = kPresenting;
        const uint64_t value = q.submitted[slot];
        q.submitted[slot] = 0;
        lock.unlock();
        const uint64_t t0 = rt_now_ns();
        const uint64_t res = q.cfg.present(q.cfg.user, slot, value);
        const uint64_t spent = rt_now_ns() - t0;
        lock.lock();
        ++q.stats.presents;
        q.stats.present_ns += spent;
        q.stats.present_ns_max = std::max(q.stats.present_ns_max, spent);
        q.result[slot] = res;
        q.state[slot] = kFree;
        cv().notify_all();
    }
    for (int i = 0; i < q.cfg.slots; ++i) {
        if (!q.result[i]) continue;
        if (q.cfg.dispose) q.cfg.dispose(q.cfg.user, q.result[i]);
        q.result[i] = 0;
    }
    lock.unlock();
    q.cfg.context(q.cfg.user, 0);
}

}  // namespace

int pt_start(const PresentThreadConfig* config) {
    if (!config || !config->context || !config->present || config->slots < 2 || config->slots > 4) return 0;
    {
        std::lock_guard<std::mutex> lock(mu());
        if (q.running) return 0;
        q = Queue{};
        q.cfg = *config;
        q.state[0] = kCurrent;
        q.stats.slots = config->slots;
        q.ever = 1;
    }
    try {
        s_thread = std::thread([] {
            rt_raise_thread_priority();
            present_main();
        });
    } catch (...) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(mu());
    cv().wait(lock, [] { return q.started != 0; });
    if (q.start_result) {
        q.running = 1;
        return 1;
    }
    lock.unlock();
    s_thread.join();
    return 0;
}

void pt_stop() {
    {
        std::lock_guard<std::mutex> lock(mu());
        if (!q.running) return;
        q.stop = 1;
        cv().notify_all();
    }
    s_thread.join();
    std::lock_guard<std::mutex> lock(mu());
    q.running = 0;
}

int pt_running() {
    std::lock_guard<std::mutex> lock(mu());
    return q.running;
}

int pt_current() {
    std::lock_guard<std::mutex> lock(mu());
    return q.running ? q.current : -1;
}

int pt_submit(uint64_t value, uint64_t* previous, uint64_t* wait_ns) {
    if (previous) *previous = 0;
    if (wait_ns) *wait_ns = 0;
    std::unique_lock<std::mutex> lock(mu());
    if (!q.running) return -1;
    const int cur = q.current;
    q.submitted[cur] = value;
    q.state[cur] = kQueued;
    q.queue[(q.head + q.count) % 4] = cur;
    if (q.count >= q.stats.queued_high) q.stats.queued_high = q.count + 1;
    ++q.count;
    ++q.stats.submits;
    cv().notify_all();
    const int n = q.cfg.slots;
    const auto find = [&] {
        for (int k = 1; k <= n; ++k) {
            const int s = (cur + k) % n;
            if (q.state[s] == kFree) return s;
        }
        return -1;
    };
    int next = find();
    if (next < 0) {
        ++q.stats.waits;
        const uint64_t t0 = rt_now_ns();
        cv().wait(lock, [&] { return (next = find()) >= 0; });
        const uint64_t waited = rt_now_ns() - t0;
        q.stats.wait_ns += waited;
        if (wait_ns) *wait_ns = waited;
    }
    q.state[next] = kCurrent;
    q.current = next;
    const uint64_t res = q.result[next];
    q.result[next] = 0;
    if (previous)
        *previous = res;
    else if (res && q.cfg.dispose)
        q.cfg.dispose(q.cfg.user, res);
    return next;
}

void pt_drain() {
    std::unique_lock<std::mutex> lock(mu());
    cv().wait(lock, [] {
        if (q.count) return false;
        for (int s : q.state)
            if (s == kPresenting) return false;
        return true;
    });
}

void pt_get_stats(PresentThreadStats* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(mu());
    *out = q.ever ? q.stats : PresentThreadStats{};
}

void pt_reset_stats_for_test() {
    std::lock_guard<std::mutex> lock(mu());
    if (q.running) return;
    q.stats = PresentThreadStats{};
    q.ever = 0;
}

}  // namespace kxgl
