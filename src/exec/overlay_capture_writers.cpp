// Overlay capture writer threads: the whole-RAM snapshots they write from
// (one spare kept paged in), the preserve queue whose writer keeps pages a
// DMA is about to overwrite, and periodic autocapture with its own writer
// and the compile requests that follow a capture. Snapshots, the tick and
// queries run on the emulation thread; writers touch only their snapshot.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/host_clock.h"
#include "core/cdrom_regs.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "core/overlay_report.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_autocapture.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_capture_internal.h"
#include "exec/overlay_shutdown.h"

namespace {

constexpr int kWriteIdle = 0, kWriteBusy = 1, kWriteDone = 2;


// Preserve queue.
std::mutex& s_queue_mu = overlay_capture_immortal<std::mutex>();
std::condition_variable& s_queue_cv = overlay_capture_immortal<std::condition_variable>();
std::deque<OverlayCaptureSnapshot*>& s_queue = overlay_capture_immortal<std::deque<OverlayCaptureSnapshot*>>();
bool s_quit;
std::thread& s_preserve_thread = overlay_capture_immortal<std::thread>();
bool s_preserve_started;
std::atomic<uint32_t> s_q_queued, s_q_held, s_q_most, s_q_at_cap, s_q_at_cap_failed, s_q_writer_failed,
    s_q_dropped, s_q_given_up;
bool s_drop_printed;
std::atomic<bool> s_giveup_printed;

// Autocapture (emulation thread, except the write state).
bool s_auto_enabled;
OverlayCaptureSnapshot* s_pending;
std::atomic<int> s_write_state{kWriteIdle};
std::thread& s_auto_thread = overlay_capture_immortal<std::thread>();
int s_gate;
bool s_sampled;
uint64_t s_last_sample_frame, s_last_sample_ms;
uint64_t s_last_dispatches, s_last_insns, s_dispatch_delta, s_insns_delta;
uint64_t s_next_frame, s_next_ms;
uint64_t s_requested;
uint64_t s_provider_next_frame;
uint32_t s_provider_retries;
uint64_t s_last_accepted;
uint32_t s_last_accepted_registered;
uint32_t s_backoff = 1;
uint32_t s_accepted, s_futile;
const CodeProvider* s_test_provider;

uint64_t now_ms() { return base_host_now_ns() / 1000000u; }
uint64_t now_frame() { return s_frame_count; }

const CodeProvider* provider() { return s_test_provider ? s_test_provider : code_provider_active(); }

uint32_t bitmap_words() { return g_psx_ram_size / 4 / 32; }

bool page_has_exec(const uint32_t* exec, uint32_t page) {
    const uint32_t* w = exec + size_t(page) * kOverlayCaptureWordsPerPage;
    for (uint32_t i = 0; i < kOverlayCaptureWordsPerPage; ++i)
        if (w[i]) return true;
    return false;
}

// One released snapshot is kept for the next: its buffers are already paged
// in, so the emulation thread's copy does not fault page by page.
std::atomic<OverlayCaptureSnapshot*> s_spare{nullptr};

OverlayCaptureSource source_of(const OverlayCaptureSnapshot& s) {
    return {s.ram.data(), s.ram_size, s.dispatch.data(), {s.seg[0].data(), s.seg[1].data(), s.seg[2].data()},
            s.exec.data(), s.pages.data(), uint32_t(s.pages.size())};
}

uint64_t write_snapshot(OverlayCaptureSnapshot* s, const char* reason) {
    return overlay_capture_commit(source_of(*s), reason, s->sequence);
}

void lower_thread_priority(const char* name) {
    pthread_setname_np(pthread_self(), name);
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

void preserve_write_thread_main() {
    lower_thread_priority("overlay-preserve-write");
    uint32_t consecutive = 0;
    for (;;) {
        OverlayCaptureSnapshot* s;
        bool quit;
        {
            std::unique_lock<std::mutex> lock(s_queue_mu);
            s_queue_cv.wait(lock, [] { return !s_queue.empty() || s_quit; });
            if (s_queue.empty()) return;
            s = s_queue.front();
            s_queue.pop_front();
            quit = s_quit;
        }
        if (write_snapshot(s, "preserve-outgoing")) {
            overlay_capture_snapshot_release(s);
            --s_q_held;
            consecutive = 0;
            continue;
        }
        ++s->attempts;
        ++s_q_writer_failed;
        ++consecutive;
        if (!quit || (s->attempts <= 4 && consecutive <= 4)) {
            const uint32_t attempts = s->attempts;
            {
                std::lock_guard<std::mutex> lock(s_queue_mu);
                s_queue.push_back(s);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(attempts >= 4 ? 1000 : attempts * 100));
            continue;
        }
        ++s_q_given_up;
        if (!s_giveup_printed.exchange(true))
            std::fprintf(stderr,
                         "kestrix: ERROR: outgoing overlay snapshot could not be retained after shutdown retries "
                         "(further ones are counted, not printed)\n");
        overlay_capture_snapshot_release(s);
        --s_q_held;
    }
}

bool preserve_snapshot_enqueue_owned(OverlayCaptureSnapshot* s) {
    try {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        s_queue.push_back(s);
        ++s_q_queued;
        const uint32_t held = ++s_q_held;
        if (held > s_q_most) s_q_most = held;
    } catch (const std::bad_alloc&) {
        return false;
    }
    s_queue_cv.notify_one();
    return true;
}

void note_dropped() {
    ++s_q_dropped;
    if (!s_drop_printed) {
        s_drop_printed = true;
        std::fprintf(stderr,
                     "kestrix: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch (further "
                     "losses are counted, not printed)\n");
    }
}

void autocap_write_thread_main(OverlayCaptureSnapshot* s) {
    lower_thread_priority("overlay-capture-write");
    s->result = write_snapshot(s, "autocap");
    s_write_state.store(kWriteDone, std::memory_order_release);
}

void schedule_retry(OverlayCaptureSnapshot* s) {
    ++s->retries;
    s->retry_frame = now_frame() + std::min<uint64_t>(6ull * s->retries, 60);
}

bool autocap_write_start() {
    s_pending->result = 0;
    s_write_state.store(kWriteBusy, std::memory_order_release);
    try {
        s_auto_thread = std::thread(autocap_write_thread_main, s_pending);
    } catch (const std::system_error&) {
        s_write_state.store(kWriteIdle, std::memory_order_release);
        schedule_retry(s_pending);
        return false;
    }
    return true;
}

void autocap_provider_request_try() {
    if (!s_requested || now_frame() < s_provider_next_frame) return;
    const CodeProvider* p = provider();
    if (p && p->busy && p->busy()) return;
    const uint32_t registered = overlay_loader_registered_count();
    if (s_requested == s_last_accepted && registered == s_last_accepted_registered) {
        ++s_futile;
        if (s_backoff <= 63) s_backoff *= 2;
        s_next_frame = now_frame() + 300ull * s_backoff;
        s_next_ms = now_ms() + 5000ull * s_backoff;
        s_requested = 0;
        return;
    }
    if (p && p->request && p->request()) {
        s_last_accepted = s_requested;
        s_last_accepted_registered = registered;
        s_backoff = 1;
        ++s_accepted;
        s_requested = 0;
    } else {
        ++s_provider_retries;
        s_provider_next_frame = now_frame() + std::min<uint64_t>(6ull * s_provider_retries, 60);
    }
}

void join_autocap_writer() {
    if (s_auto_thread.joinable()) s_auto_thread.join();
}

}  // namespace

void overlay_capture_executed_pages(uint32_t* pages, uint32_t page_words, const uint32_t* exec, uint32_t ram_size,
                                    uint32_t first, uint32_t end, bool widen) {
    std::fill(pages, pages + page_words, 0u);
    end = std::min(end, ram_size);
    if (first >= end) return;
    const uint32_t ram_pages = ram_size / kOverlayCapturePageBytes;
    uint32_t p0 = first / kOverlayCapturePageBytes;
    uint32_t p1 = (end - 1) / kOverlayCapturePageBytes;
    if (widen && first >= kOverlayCapturePageBytes) --p0;
    if (widen && p1 + 1 < ram_pages) ++p1;
    for (uint32_t p = p0; p <= p1 && p < page_words * 32 && p < ram_pages; ++p)
        if (page_has_exec(exec, p)) pages[p >> 5] |= 1u << (p & 31);
}

void overlay_capture_snapshot_release(OverlayCaptureSnapshot* s) {
    if (!s) return;
    s->result = 0;
    s->retry_frame = 0;
    s->retries = s->attempts = 0;
    delete s_spare.exchange(s);
}

// Sizes and touches a spare off the emulation thread, so that the first
// autocapture copies into memory that is already paged in.
void overlay_capture_prepare_spare() {
    if (s_spare.load()) return;
    auto* s = new (std::nothrow) OverlayCaptureSnapshot;
    if (!s) return;
    try {
        const uint32_t words = bitmap_words();
        s->ram.resize(g_psx_ram_size);
        s->dispatch.resize(words);
        for (auto& m : s->seg) m.resize(words);
        s->exec.resize(words);
        s->pages.resize(dirty_ram_get_bitmap_word_count());
    } catch (const std::bad_alloc&) {
        delete s;
        return;
    }
    overlay_capture_snapshot_release(s);
}

OverlayCaptureSnapshot* overlay_capture_snapshot_create(uint32_t first, uint32_t end) {
    OverlayCaptureSnapshot* s = s_spare.exchange(nullptr);
    if (!s) s = new (std::nothrow) OverlayCaptureSnapshot;
    if (!s) return nullptr;
    try {
        const uint32_t words = bitmap_words();
        const uint8_t* ram = memory_get_ram_ptr();
        s->ram_size = g_psx_ram_size;
        s->words = words;
        s->ram.assign(ram, ram + g_psx_ram_size);
        s->dispatch.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + words);
        for (int i = 0; i < 3; ++i) {
            const uint32_t* m = g_dirty_ram_dispatch_seg_bitmap + size_t(i) * PSX_PC_BITMAP_WORDS;
            s->seg[i].assign(m, m + words);
        }
        s->exec.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + words);
        s->pages.assign(dirty_ram_get_bitmap_word_count(), 0u);
        overlay_capture_executed_pages(s->pages.data(), uint32_t(s->pages.size()), s->exec.data(), s->ram_size,
                                       first, end, true);
    } catch (const std::bad_alloc&) {
        overlay_capture_snapshot_release(s);
        return nullptr;
    }
    // Numbered now, so that a copy written late never replaces a newer latest file.
    s->sequence = overlay_capture_next_sequence();
    return s;
}

void overlay_capture_preserve_writer_start() {
    if (s_preserve_started) return;
    {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        s_quit = false;
    }
    try {
        s_preserve_thread = std::thread(preserve_write_thread_main);
        s_preserve_started = true;
    } catch (const std::system_error&) {
    }
}

void overlay_capture_clear_coverage_words(uint32_t w0, uint32_t w1) {
    std::fill(g_dirty_ram_exec_pc_bitmap + w0, g_dirty_ram_exec_pc_bitmap + w1, 0u);
    ++g_dirty_ram_exec_marks_gen;
    std::fill(g_dirty_ram_dispatch_pc_bitmap + w0, g_dirty_ram_dispatch_pc_bitmap + w1, 0u);
    for (int i = 0; i < 3; ++i) {
        uint32_t* m = g_dirty_ram_dispatch_seg_bitmap + size_t(i) * PSX_PC_BITMAP_WORDS;
        std::fill(m + w0, m + w1, 0u);
    }
}

void overlay_capture_preserve(uint32_t first, uint32_t end) {
    uint32_t held;
    {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        held = s_q_held;
    }
    if (held > kOverlayCaptureQueueCap - 1) {
        if (overlay_capture_write_current(first, end, true, "preserve-sync-fallback")) {
            ++s_q_at_cap;
        } else {
            ++s_q_at_cap_failed;
            note_dropped();
        }
    } else {
        overlay_capture_preserve_writer_start();
        OverlayCaptureSnapshot* s = overlay_capture_snapshot_create(first, end);
        if (!s || !s_preserve_started || !preserve_snapshot_enqueue_owned(s)) {
            overlay_capture_snapshot_release(s);
            if (!overlay_capture_write_current(first, end, true, "preserve-sync-fallback")) note_dropped();
        }
    }
}

void overlay_autocapture_tick() {
    const int state = s_write_state.load(std::memory_order_acquire);
    if (state == kWriteDone) {
        s_gate = 1;
        join_autocap_writer();
        s_write_state.store(kWriteIdle, std::memory_order_release);
        if (s_pending && s_pending->result) {
            s_requested = s_pending->result;
            s_provider_next_frame = now_frame();
            s_provider_retries = 0;
            overlay_capture_snapshot_release(s_pending);
            s_pending = nullptr;
            autocap_provider_request_try();
        } else if (s_pending) {
            schedule_retry(s_pending);
        }
        return;
    }
    if (s_pending) {
        s_gate = 2;
        if (state == kWriteIdle && now_frame() >= s_pending->retry_frame) autocap_write_start();
        return;
    }
    if (s_requested) {
        s_gate = 3;
        autocap_provider_request_try();
        return;
    }
    if (!s_auto_enabled || !overlay_capture_latched()) {
        s_gate = 4;
        return;
    }
    if (state != kWriteIdle) {
        s_gate = 5;
        return;
    }
    const uint64_t frame = now_frame(), ms = now_ms();
    if (s_sampled && frame - s_last_sample_frame < 120 && ms - s_last_sample_ms < 2000) {
        s_gate = 6;
        return;
    }
    s_gate = 0;
    s_sampled = true;
    s_last_sample_frame = frame;
    s_last_sample_ms = ms;
    s_dispatch_delta = g_dirty_window_dispatches - s_last_dispatches;
    s_insns_delta = g_dirty_ram_insns_run - s_last_insns;
    s_last_dispatches = g_dirty_window_dispatches;
    s_last_insns = g_dirty_ram_insns_run;
    if (s_dispatch_delta < 128 && s_insns_delta < 100000) return;
    if (cdrom_load_in_progress()) return;
    const CodeProvider* p = provider();
    if (p && p->busy && p->busy()) return;
    if (frame < s_next_frame && ms < s_next_ms) return;
    s_next_frame = frame + 300;
    s_next_ms = ms + 5000;
    s_pending = overlay_capture_snapshot_create(0, g_psx_ram_size);
    if (!s_pending) return;
    if (autocap_write_start()) overlay_capture_clear_all_coverage();
}

void overlay_capture_clear_all_coverage() {
    // Marks exist only for installed RAM: clearing there spares the
    // untouched tail of the 8 MiB maps.
    overlay_capture_clear_coverage_words(0, bitmap_words());
    std::fill(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + 64, 0u);
}

void overlay_autocapture_shutdown() {
    if (s_write_state.load(std::memory_order_acquire) == kWriteIdle) return;
    join_autocap_writer();
    overlay_capture_snapshot_release(s_pending);
    s_pending = nullptr;
    s_write_state.store(kWriteIdle, std::memory_order_release);
}

void overlay_capture_wait_pending() {
    join_autocap_writer();
    if (s_write_state.load() == kWriteDone) s_write_state.store(kWriteIdle);
    if (s_pending && !s_pending->result) {
        overlay_capture_preserve_writer_start();
        if (!s_preserve_started || !preserve_snapshot_enqueue_owned(s_pending)) {
            std::fprintf(stderr, "kestrix: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            overlay_capture_snapshot_release(s_pending);
        }
    } else {
        overlay_capture_snapshot_release(s_pending);
    }
    s_pending = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        s_quit = true;
    }
    s_queue_cv.notify_all();
    if (s_preserve_started) {
        s_preserve_thread.join();
        s_preserve_started = false;
    }
    if (s_q_queued || s_q_at_cap || s_q_dropped)
        std::printf("kestrix: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed on "
                    "the emulation thread at the cap, %u dropped and %u given up at quit because the store could not "
                    "be written\n",
                    s_q_queued.load(), s_q_most.load(), kOverlayCaptureQueueCap, s_q_at_cap.load(),
                    s_q_dropped.load(), s_q_given_up.load());
}

void overlay_autocapture_set_enabled(int on) { s_auto_enabled = on != 0; }

void overlay_autocapture_get_status(int* on, uint32_t* accepted, uint64_t* dispatch_delta) {
    if (on) *on = s_auto_enabled ? 1 : 0;
    if (accepted) *accepted = s_accepted;
    if (dispatch_delta) *dispatch_delta = s_dispatch_delta;
}

uint64_t overlay_autocapture_last_insns_delta() { return s_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* multiplier, uint32_t* futile) {
    if (multiplier) *multiplier = s_backoff;
    if (futile) *futile = s_futile;
}

const char* overlay_autocapture_gate_name() {
    static const char* const kNames[] = {"none", "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    return s_gate >= 1 && s_gate <= 6 ? kNames[s_gate] : "none";
}

uint64_t overlay_autocapture_ms_since_sample() {
    if (!s_sampled) return 0;
    const uint64_t now = now_ms();
    return now > s_last_sample_ms ? now - s_last_sample_ms : 0;
}

void overlay_autocapture_get_gates(int* latch, int* write_state, int* pending, uint32_t* pending_retries,
                                   int* requested, uint32_t* provider_retries) {
    if (latch) *latch = overlay_capture_latched() ? 1 : 0;
    if (write_state) *write_state = s_write_state.load();
    if (pending) *pending = s_pending ? 1 : 0;
    if (pending_retries) *pending_retries = s_pending ? s_pending->retries : 0;
    if (requested) *requested = s_requested ? 1 : 0;
    if (provider_retries) *provider_retries = s_provider_retries;
}

int overlay_capture_queue_report_json(char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    const int n = std::snprintf(buffer, size_t(size),
                                "{\"cap\": %u, \"queued\": %u, \"held_now\": %u, \"most_at_once\": %u, "
                                "\"committed_at_cap\": %u, \"commit_at_cap_failed\": %u, \"writer_failed_attempts\": %u, "
                                "\"dropped\": %u, \"given_up_at_quit\": %u}",
                                kOverlayCaptureQueueCap, s_q_queued.load(), s_q_held.load(), s_q_most.load(),
                                s_q_at_cap.load(), s_q_at_cap_failed.load(), s_q_writer_failed.load(),
                                s_q_dropped.load(), s_q_given_up.load());
    if (n < 0 || n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

void overlay_capture_set_provider_for_tests(const CodeProvider* p) { s_test_provider = p; }

void overlay_capture_writers_reset_for_tests() {
    overlay_autocapture_shutdown();
    join_autocap_writer();
    overlay_capture_snapshot_release(s_pending);
    s_pending = nullptr;
    s_write_state.store(kWriteIdle);
    {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        s_quit = true;
    }
    s_queue_cv.notify_all();
    if (s_preserve_started) {
        s_preserve_thread.join();
        s_preserve_started = false;
    }
    for (OverlayCaptureSnapshot* s : s_queue) overlay_capture_snapshot_release(s);
    s_queue.clear();
    delete s_spare.exchange(nullptr);
    s_quit = false;
    for (auto* c : {&s_q_queued, &s_q_held, &s_q_most, &s_q_at_cap, &s_q_at_cap_failed, &s_q_writer_failed,
                    &s_q_dropped, &s_q_given_up})
        c->store(0);
    s_drop_printed = false;
    s_giveup_printed = false;
    s_auto_enabled = false;
    s_gate = 0;
    s_sampled = false;
    s_last_sample_frame = s_last_sample_ms = 0;
    s_last_dispatches = g_dirty_window_dispatches;
    s_last_insns = g_dirty_ram_insns_run;
    s_dispatch_delta = s_insns_delta = 0;
    s_next_frame = s_next_ms = 0;
    s_requested = 0;
    s_provider_next_frame = 0;
    s_provider_retries = 0;
    s_last_accepted = 0;
    s_last_accepted_registered = 0;
    s_backoff = 1;
    s_accepted = s_futile = 0;
    s_test_provider = nullptr;
}
