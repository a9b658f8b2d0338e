// Host pause stack, draw callbacks, input sink, menu provider and the video
// change classifiers.
#include "host/host_pause.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr int kPauseCap = 8;
const char* s_pause_reasons[kPauseCap] = {};
int s_pause_depth = 0;
PsxHostPauseRefuseProbe s_refuse_probe = nullptr;

struct DrawRecord {
    PsxHostDrawFn fn;
    void* user;
};

std::atomic<DrawRecord*> s_overlay{nullptr};
std::atomic<int32_t> s_overlay_inflight{0};
thread_local bool t_in_overlay = false;
// Records replaced from inside an overlay draw, released by the next setter
// call made outside a draw.
std::mutex s_retired_mutex;
std::vector<DrawRecord*> s_retired;

std::atomic<bool> s_hud_lock{false};
DrawRecord s_hud{nullptr, nullptr};
std::atomic<int32_t> s_hud_inflight{0};
thread_local bool t_in_hud = false;

PsxHostInputSinkFn s_sink_fn = nullptr;
void* s_sink_user = nullptr;
int s_ui_capture = 0;

const void* s_menu_provider = nullptr;
const void* s_disc_ops = nullptr;

void hud_lock() {
    while (s_hud_lock.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}
void hud_unlock() { s_hud_lock.store(false, std::memory_order_release); }

}  // namespace

extern "C" {

int psx_host_pause_push(const char* reason) {
    if (s_refuse_probe && s_refuse_probe() != 0) return 0;
    if (s_pause_depth >= kPauseCap) return 0;
    s_pause_reasons[s_pause_depth++] = reason ? reason : "host";
    return 1;
}

void psx_host_pause_pop(void) {
    if (s_pause_depth <= 0) return;
    s_pause_reasons[--s_pause_depth] = nullptr;
}

int psx_host_pause_depth(void) { return s_pause_depth; }
const char* psx_host_pause_reason(void) { return s_pause_depth > 0 ? s_pause_reasons[s_pause_depth - 1] : nullptr; }
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe) { s_refuse_probe = probe; }
PsxHostPauseRefuseProbe psx_host_pause_refuse_probe(void) { return s_refuse_probe; }

void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* user) {
    DrawRecord* rec = nullptr;
    if (fn) {
        rec = new (std::nothrow) DrawRecord{fn, user};
        if (!rec) return;  // keep the previous callback
    }
    DrawRecord* old = s_overlay.exchange(rec, std::memory_order_acq_rel);
    // The running draw on this thread still reads the old record; it is
    // released by a later setter call made outside a draw.
    if (t_in_overlay) {
        if (old) {
            std::lock_guard<std::mutex> lock(s_retired_mutex);
            s_retired.push_back(old);
        }
        return;
    }
    while (s_overlay_inflight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    delete old;
    std::vector<DrawRecord*> retired;
    {
        std::lock_guard<std::mutex> lock(s_retired_mutex);
        retired.swap(s_retired);
    }
    for (DrawRecord* r : retired) delete r;
}

int psx_host_overlay_has_draw(void) { return s_overlay.load(std::memory_order_acquire) != nullptr ? 1 : 0; }

void psx_host_overlay_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    // Raised before the load: a setter that sees 0 after its exchange knows
    // no draw holds the old record.
    s_overlay_inflight.fetch_add(1, std::memory_order_acq_rel);
    DrawRecord* rec = s_overlay.load(std::memory_order_acquire);
    if (rec && rec->fn) {
        t_in_overlay = true;
        rec->fn(width, height, rec->user);
        t_in_overlay = false;
    }
    s_overlay_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* user) {
    hud_lock();
    s_hud.user = user;
    s_hud.fn = fn;
    hud_unlock();
    if (t_in_hud) return;
    while (s_hud_inflight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void psx_host_hud_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    hud_lock();
    DrawRecord rec = s_hud;
    s_hud_inflight.fetch_add(1, std::memory_order_acq_rel);
    hud_unlock();
    if (rec.fn) {
        t_in_hud = true;
        rec.fn(width, height, rec.user);
        t_in_hud = false;
    }
    s_hud_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* user) {
    s_sink_fn = fn;
    s_sink_user = user;
}

int psx_host_input_sink_dispatch(const SDL_Event* event) {
    if (!event || !s_sink_fn) return 0;
    return s_sink_fn(event, s_sink_user) != 0 ? 1 : 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture = on != 0 ? 1 : 0; }
int psx_host_ui_capture_active(void) { return s_ui_capture; }

int psx_menu_set_provider(const void* provider) {
    if (provider && static_cast<const PsxMenuProviderHeader*>(provider)->abi_version != 2) return 0;
    s_menu_provider = provider;
    return 1;
}
const void* psx_menu_provider(void) { return s_menu_provider; }
void psx_menu_set_disc_ops(const void* ops) { s_disc_ops = ops; }
const void* psx_menu_disc_ops(void) { return s_disc_ops; }

int psx_host_video_live_changes(const PsxHostVideoSettings* cur, const PsxHostVideoSettings* want) {
    if (!cur || !want) return 0;
    int bits = 0;
    if (cur->window_mode != want->window_mode) bits |= 1;
    if (cur->smooth_motion != want->smooth_motion) bits |= 64;
    if (cur->internal_resolution != want->internal_resolution ||
        cur->supersampling_milli != want->supersampling_milli)
        bits |= 128;
    if (cur->vsync_mode != want->vsync_mode) bits |= 256;
    return bits;
}

int psx_host_video_restart_bits(const PsxHostVideoSettings* cur, const PsxHostVideoSettings* want) {
    if (!cur || !want) return 0;
    int bits = 0;
    if (cur->renderer_backend != want->renderer_backend) bits |= 1;
    if (cur->internal_scale != want->internal_scale) bits |= 2;
    if (cur->render_thread != want->render_thread || cur->present_thread != want->present_thread) bits |= 4;
    return bits;
}

int psx_host_video_restart_bits_backend(const PsxHostVideoSettings* cur, const PsxHostVideoSettings* want,
                                        int live_ok) {
    if (!cur || !want) return 0;
    int bits = psx_host_video_restart_bits(cur, want);
    if (!live_ok && (cur->internal_resolution != want->internal_resolution ||
                     cur->supersampling_milli != want->supersampling_milli))
        bits |= 2;
    return bits;
}
}
