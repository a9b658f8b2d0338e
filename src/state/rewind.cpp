// The rewind ring: a whole-machine snapshot taken every few frames at a safe
// point of the interrupt checks, written by the save-state container and
// kept compressed, and one of them put back when the browser confirms it.
// Each snapshot is cut into blocks; a block equal to the one of the previous
// snapshot is shared rather than stored again, so a snapshot costs about what
// changed since the last one. The emulation thread writes the container and
// the picture; a worker thread then compares and compresses the blocks, so
// the game waits for the copy only. While the worker has a snapshot in hand
// it owns the ring; every reader on the emulation thread first waits for it
// (settle), which rarely waits at all: captures are frames apart.
#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "cdrom/cdrom_services.h"
#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/netplay_hooks.h"
#include "core/state_services.h"
#include "gpu/gpu.h"
#include "state/boot_services.h"
#include "state/rewind_ring.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "base/env_switches.h"

namespace {

// The console-profile file's ranges; the launcher offers a few of them.
constexpr uint32_t kMaxDepth = 600;
constexpr uint32_t kMaxInterval = 60;
// While a movie plays nearly every block changes and a moment inside it is
// rarely what the player wants back: one snapshot a second then.
constexpr uint32_t kDefaultFmvInterval = 60;
// Unchanged blocks of this size are shared between snapshots; smaller ones
// share more and cost more calls into the compressor.
constexpr size_t kBlockBytes = 16 * 1024;
// zstd's fast levels: a snapshot must cost well under a millisecond.
constexpr int kZstdLevel = -3;
constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

struct Block {
    std::vector<uint8_t> z;  // compressed bytes
    uint32_t refs = 0;
};

struct Snap {
    std::vector<uint32_t> blocks;
    size_t size = 0;
    uint64_t frame = 0;
    std::vector<uint16_t> thumb;
};

struct Ring {
    bool configured = false;
    uint32_t depth = 0, interval = 0, fmv_interval = 0;
    bool wanted = false;
    int title_blocked = 0;
    std::deque<Snap> snaps;
    std::vector<Block> blocks;
    std::vector<uint32_t> free_ids;
    size_t held_bytes = 0;
    // The last capture as raw bytes, and the blocks it is made of (each
    // holding a reference), so that the next capture finds what changed and
    // a restore decompresses only what differs from it.
    std::vector<uint8_t> work, next, scratch;
    std::vector<uint32_t> work_blocks;
    uint64_t frame = 0, last_capture = 0;
    bool due = false;
    int apply_index = -1;
    ZSTD_CCtx* cctx = nullptr;
    ZSTD_DCtx* dctx = nullptr;
    // The snapshot the worker packs: container in `next`, and these.
    uint64_t job_frame = 0;
    std::vector<uint16_t> job_thumb;
};
// Never destroyed: the worker may still be packing while the process exits.
Ring& s = *new Ring;

struct Worker {
    std::thread thread;
    std::mutex lock;
    std::condition_variable cv;
    bool busy = false, quit = false;
};
Worker& w = *new Worker;

// Waits until the worker has put its snapshot into the ring; the ring is the
// emulation thread's again afterwards.
void settle() {
    std::unique_lock<std::mutex> g(w.lock);
    w.cv.wait(g, [] { return !w.busy; });
}


// PSX_REWIND=1 or 0 decides over the setting; read once.
int env_decision() {
    static const int decided = [] {
        if (!base_env_is_set("PSX_REWIND")) return -1;
        return base_env_on("PSX_REWIND") ? 1 : 0;
    }();
    return decided;
}

bool on() { return s.configured && s.wanted; }

void update_pending() {
    psx_state_pending_mark(PSX_PENDING_REWIND, s.due || s.apply_index >= 0);
}

void ref(uint32_t id) { ++s.blocks[id].refs; }

void unref(uint32_t id) {
    if (id == kNoBlock) return;
    Block& b = s.blocks[id];
    if (--b.refs) return;
    s.held_bytes -= b.z.capacity();
    std::vector<uint8_t>().swap(b.z);
    s.free_ids.push_back(id);
}

uint32_t new_block(const uint8_t* raw, size_t n) {
    uint32_t id;
    if (!s.free_ids.empty()) {
        id = s.free_ids.back();
        s.free_ids.pop_back();
    } else {
        id = uint32_t(s.blocks.size());
        s.blocks.emplace_back();
    }
    Block& b = s.blocks[id];
    s.scratch.resize(ZSTD_compressBound(kBlockBytes));
    const size_t got = ZSTD_compressCCtx(s.cctx, s.scratch.data(), s.scratch.size(), raw, n, kZstdLevel);
    // A block that does not shrink is stored as is; its size tells it.
    if (ZSTD_isError(got) || got >= n)
        b.z.assign(raw, raw + n);
    else
        b.z.assign(s.scratch.data(), s.scratch.data() + got);
    s.held_bytes += b.z.capacity();
    b.refs = 1;
    return id;
}

bool unpack(uint32_t id, uint8_t* out, size_t n) {
    const Block& b = s.blocks[id];
    if (b.z.size() == n) {
        memcpy(out, b.z.data(), n);
        return true;
    }
    const size_t got = ZSTD_decompressDCtx(s.dctx, out, n, b.z.data(), b.z.size());
    return !ZSTD_isError(got) && got == n;
}

void forget_work() {
    for (uint32_t id : s.work_blocks) unref(id);
    s.work_blocks.clear();
}

void drop_snap(Snap& snap) {
    for (uint32_t id : snap.blocks) unref(id);
    s.held_bytes -= snap.thumb.capacity() * sizeof(uint16_t);
}

void drop_all() {
    settle();
    for (Snap& snap : s.snaps) drop_snap(snap);
    s.snaps.clear();
    forget_work();
    s.due = false;
    s.apply_index = -1;
    update_pending();
}

void free_all() {
    drop_all();
    s.blocks.clear();
    s.blocks.shrink_to_fit();
    s.free_ids.clear();
    s.free_ids.shrink_to_fit();
    std::vector<uint8_t>().swap(s.work);
    std::vector<uint8_t>().swap(s.next);
    s.held_bytes = 0;
}

// The displayed picture, shrunk by nearest sampling.
void take_thumb(std::vector<uint16_t>& out) {
    out.assign(size_t(kRewindThumbW) * kRewindThumbH, 0);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return;
    for (int y = 0; y < kRewindThumbH; ++y) {
        const uint32_t sy = uint32_t(uint64_t(y) * uint32_t(info.height) / kRewindThumbH);
        for (int x = 0; x < kRewindThumbW; ++x) {
            const uint32_t sx = uint32_t(uint64_t(x) * uint32_t(info.width) / kRewindThumbW);
            const uint32_t c = gpu_display_pixel_argb(&info, sx, sy);
            out[size_t(y) * kRewindThumbW + x] =
                uint16_t(((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31));
        }
    }
}

// Worker thread, owning the ring: the container in `next` becomes a snapshot.
void pack() {
    const size_t size = s.next.size();
    const size_t count = (size + kBlockBytes - 1) / kBlockBytes;
    const bool comparable = s.work.size() == size && s.work_blocks.size() == count;
    if (s.snaps.size() >= s.depth) {
        drop_snap(s.snaps.front());
        s.snaps.pop_front();
    }
    Snap snap;
    snap.size = size;
    snap.frame = s.job_frame;
    snap.blocks.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at_byte = i * kBlockBytes;
        const size_t n = size - at_byte < kBlockBytes ? size - at_byte : kBlockBytes;
        const uint32_t old = comparable ? s.work_blocks[i] : kNoBlock;
        if (old != kNoBlock && memcmp(s.work.data() + at_byte, s.next.data() + at_byte, n) == 0) {
            ref(old);
            snap.blocks[i] = old;
        } else {
            snap.blocks[i] = new_block(s.next.data() + at_byte, n);
        }
    }
    forget_work();
    s.work_blocks = snap.blocks;
    for (uint32_t id : s.work_blocks) ref(id);
    s.work.swap(s.next);
    snap.thumb.swap(s.job_thumb);
    s.held_bytes += snap.thumb.capacity() * sizeof(uint16_t);
    s.snaps.push_back(std::move(snap));
}

void work_loop() {
    std::unique_lock<std::mutex> g(w.lock);
    for (;;) {
        w.cv.wait(g, [] { return w.busy || w.quit; });
        if (w.quit) return;
        g.unlock();
        pack();
        g.lock();
        w.busy = false;
        w.cv.notify_all();
    }
}

void stop_worker() {
    if (!w.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.quit = true;
    }
    w.cv.notify_all();
    w.thread.join();
    w.quit = false;
    w.busy = false;
}

void capture(const CPUState* cpu, uint32_t pc) {
    settle();
    CPUState at = *cpu;
    at.pc = pc;
    std::string error;
    if (!savestate_capture_unsealed(&at, &s.next, &error)) {
        base_logf("kestrix: rewind: no snapshot taken: %s; the next one is tried at its time", error.c_str());
        return;
    }
    s.job_frame = s.frame;
    take_thumb(s.job_thumb);
    s.last_capture = s.frame;
    if (!w.thread.joinable()) w.thread = std::thread(work_loop);
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.busy = true;
    }
    w.cv.notify_all();
}

// Brings the work buffer to the snapshot's bytes, decompressing only the
// blocks that differ.
bool assemble(const Snap& snap) {
    const size_t count = snap.blocks.size();
    if (s.work.size() != snap.size || s.work_blocks.size() != count) {
        forget_work();
        s.work.assign(snap.size, 0);
        s.work_blocks.assign(count, kNoBlock);
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t id = snap.blocks[i];
        if (s.work_blocks[i] == id) continue;
        const size_t at_byte = i * kBlockBytes;
        const size_t n = snap.size - at_byte < kBlockBytes ? snap.size - at_byte : kBlockBytes;
        unref(s.work_blocks[i]);
        s.work_blocks[i] = kNoBlock;
        if (!unpack(id, s.work.data() + at_byte, n)) return false;
        ref(id);
        s.work_blocks[i] = id;
    }
    return true;
}

// Puts the requested snapshot into the machine and *cpu; false when none was
// requested or it could not be restored, and the game goes on where it was.
bool restore_requested(CPUState* cpu) {
    settle();
    const int index = s.apply_index;
    s.apply_index = -1;
    if (index < 0 || size_t(index) >= s.snaps.size()) return false;
    const Snap& snap = s.snaps[size_t(index)];
    std::string error = "a snapshot block is damaged";
    CPUState next = *cpu;
    if (!assemble(snap) || !savestate_restore_unsealed(&next, s.work.data(), s.work.size(), &error)) {
        // The work buffer no longer matches the last capture for certain.
        forget_work();
        base_logf("kestrix: rewind: the snapshot could not be restored: %s; the game goes on where it was",
                  error.c_str());
        g_state_frontend->state_notice("Rewind failed; the game goes on where it was", 2500);
        return false;
    }
    s.frame = s.last_capture = snap.frame;
    while (s.snaps.size() > size_t(index) + 1) {
        drop_snap(s.snaps.back());
        s.snaps.pop_back();
    }
    *cpu = next;
    cdrom_accelerate_after_savestate();
    g_debug_hooks->note_savestate_loaded();
    g_state_frontend->savestate_loaded();
    update_pending();
    return true;
}

void apply(CPUState* cpu) {
    // The resume below never returns: whatever the restore owned is freed
    // before it, so nothing with a destructor is alive across the jump.
    if (!restore_requested(cpu)) return;
    if (psx_scheduler_can_resume_at(cpu->pc)) psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

// ---- what the browser reads ----

int rewind_ring_count() {
    settle();
    return int(s.snaps.size());
}

bool rewind_ring_info(int index, RewindSnapInfo* out) {
    settle();
    if (!out || index < 0 || size_t(index) >= s.snaps.size()) return false;
    const Snap& snap = s.snaps[size_t(index)];
    out->frame = snap.frame;
    out->thumb = snap.thumb.data();
    return true;
}

uint64_t rewind_ring_frame_now() { return s.frame; }

const char* rewind_ring_refusal() {
    settle();
    if (psx_netplay_hooks_active()) return "Rewind off during netplay";
    if (!on()) return "Rewind is off \xE2\x80\x94 enable it in Settings";
    if (s.title_blocked) return "Rewind is unavailable in this game mode";
    if (s.snaps.empty()) return "Nothing to rewind to yet";
    return nullptr;
}

void rewind_ring_request_apply(int index) {
    settle();
    if (index < 0 || size_t(index) >= s.snaps.size()) return;
    s.apply_index = index;
    s.due = false;
    update_pending();
}

// ---- boot and run end ----

void psx_rewind_set_enabled(int enable) {
    const int decided = env_decision();
    s.wanted = decided >= 0 ? decided != 0 : enable != 0;
    if (s.wanted) return;
    rewind_browser_close();
    free_all();
}

void psx_rewind_configure(uint32_t depth, uint32_t interval, uint32_t fmv_interval) {
    if (fmv_interval == 0) fmv_interval = interval > kDefaultFmvInterval ? interval : kDefaultFmvInterval;
    const char* bad = depth < 1 || depth > kMaxDepth              ? "depth"
                      : interval < 1 || interval > kMaxInterval     ? "interval"
                      : fmv_interval < interval || fmv_interval > kMaxInterval * 10 ? "movie interval"
                                                                    : nullptr;
    rewind_browser_close();
    free_all();
    if (bad) {
        s.configured = false;
        base_logf("kestrix: rewind: %s out of range (depth %u of 1..%u, interval %u of 1..%u, movie interval %u); "
                  "rewind is off",
                  bad, depth, kMaxDepth, interval, kMaxInterval, fmv_interval);
        return;
    }
    if (!s.cctx) s.cctx = ZSTD_createCCtx();
    if (!s.dctx) s.dctx = ZSTD_createDCtx();
    s.configured = s.cctx && s.dctx;
    s.depth = depth;
    s.interval = interval;
    s.fmv_interval = fmv_interval;
    s.frame = s.last_capture = 0;
}

void psx_rewind_shutdown() {
    rewind_browser_close();
    free_all();
    stop_worker();
    s.configured = false;
    ZSTD_freeCCtx(s.cctx);
    ZSTD_freeDCtx(s.dctx);
    s.cctx = nullptr;
    s.dctx = nullptr;
}

extern "C" {

int psx_rewind_enabled(void) { return on() ? 1 : 0; }
uint32_t psx_rewind_snap_count(void) {
    settle();
    return uint32_t(s.snaps.size());
}
// No HD textures are loaded, so none is held for the snapshots.
uint64_t psx_rewind_hd_residency_bytes(void) { return 0; }
int psx_rewind_title_blocked(void) { return s.title_blocked; }

void psx_rewind_set_title_blocked(int blocked) {
    s.title_blocked = blocked ? 1 : 0;
    if (blocked) rewind_browser_close();
}

int psx_rewind_discard_history(void) {
    if (!on()) return 0;
    const int held = int(s.snaps.size());
    rewind_browser_close();
    drop_all();
    return held;
}

void psx_rewind_note_frame(void) {
    ++s.frame;
    if (!on() || s.title_blocked || psx_netplay_hooks_active()) return;
    const uint32_t interval = mdec_recently_active(8) ? s.fmv_interval : s.interval;
    if (s.frame - s.last_capture < interval) return;
    s.due = true;
    update_pending();
}

void psx_rewind_poll(CPUState* cpu, uint32_t resume_hint) {
    if ((!s.due && s.apply_index < 0) || !cpu) return;
    const uint32_t pc = resume_hint ? resume_hint : cpu->pc;
    if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
    if (s.apply_index >= 0) {
        apply(cpu);
        return;
    }
    s.due = false;
    update_pending();
    if (on()) capture(cpu, pc);
}

}  // extern "C"

size_t rewind_ring_held_bytes() {
    settle();
    return s.held_bytes;
}
