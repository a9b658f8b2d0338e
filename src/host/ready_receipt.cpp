// The VR readiness receipt: one line of JSON published once the game runs
// and the VR session submits frames (after an optional slot load), or once
// the requested load failed. Outside tools wait for it.
#include "host/ready_receipt.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_util.h"
#include "exec/abi/psx_abi.h"
#include "host/host_boot.h"
#include "render/gl/gl_backend.h"
#include "render/gl/xr_state.h"
#include "state/session_services.h"
#include "base/env_switches.h"

namespace {

struct PendingLoad {
    uint64_t token = 0;
    uint64_t generation = 0;
    uint32_t status_seq = 0;
    int status_slot = 0;
    int slot = -1;
    const char* outcome = nullptr;
};

struct Receipt {
    bool read = false;
    bool enabled = false;
    bool written = false;
    uint64_t retry_ms = 0;
    std::string path;
    bool load_requested = false;
    int load_slot = -1;
    // Tracking of the requested load in one game session.
    uint64_t generation = 0;
    uint64_t adopted = 0;
    const char* error = nullptr;
    bool observed = false, done = false;
    int result = 0;
    uint32_t baseline_seq = 0;
    int baseline_slot = 0;
    uint64_t vr_generation = 0;
    uint64_t submitted_baseline = 0;
};

uint64_t s_game_session_generation = 0;
uint64_t s_request_sequence = 0;
PendingLoad s_pending;
Receipt s_r;

// 0..11 with nothing after it; else -1.
int parse_slot(const char* v) {
    if (!v[0] || std::strlen(v) > 2) return -1;
    int n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
    }
    return n <= 11 ? n : -1;
}

void restart_tracking(uint64_t generation) {
    s_r.generation = generation;
    s_r.error = nullptr;
    s_r.observed = s_r.done = false;
    s_r.result = 0;
}

void adopt_pending() {
    if (!s_r.load_requested || s_pending.generation != s_r.generation || s_pending.token == 0 ||
        s_pending.token == s_r.adopted)
        return;
    s_r.adopted = s_pending.token;
    s_r.observed = true;
    s_r.baseline_seq = s_pending.status_seq;
    s_r.baseline_slot = s_pending.status_slot;
    s_r.error = s_pending.outcome;
    s_r.done = s_pending.outcome != nullptr;
    s_r.result = 0;
}

void read_once() {
    s_r.read = true;
    const char* path = base_env("PSX_OPENXR_READY_FILE");
    if (!path || !path[0]) return;
    struct stat st {};
    errno = 0;
    if (::lstat(path, &st) == 0 || errno != ENOENT) {
        std::fprintf(stderr, "kestrix: refusing %s OpenXR readiness path '%s'\n",
                     errno == 0 ? "existing" : "unreadable", path);
        return;
    }
    s_r.enabled = true;
    s_r.path = path;
    if (const char* v = base_env("PSX_LOAD_SLOT"); v && v[0]) {
        s_r.load_requested = true;
        s_r.load_slot = parse_slot(v);
    }
    restart_tracking(s_game_session_generation);
    if (s_r.load_requested && s_r.load_slot < 0) {
        SavestateStatus status{};
        savestate_get_status(&status);
        s_request_sequence = s_request_sequence + 1 ? s_request_sequence + 1 : 1;
        s_r.adopted = s_request_sequence;
        s_r.observed = s_r.done = true;
        s_r.result = 0;
        s_r.error = "state_load_request_invalid";
        s_r.baseline_seq = status.seq;
        s_r.baseline_slot = -1;
    }
}

bool write_receipt(int ready, const char* error, const XrStats& vr) {
    char savestate[512];
    savestate_status_json(savestate, sizeof savestate);
    char line[2048];
    std::snprintf(line, sizeof line,
                  "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
                  "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,\"empty\":"
                  "%llu,\"failures\":%llu},\"savestate\":{%s}}\n",
                  ready, error, (unsigned long long)s_frame_count, (unsigned long long)vr.session_generation,
                  (unsigned long long)vr.submitted_session_generation, vr.running, vr.tracking,
                  (unsigned long long)vr.submitted, (unsigned long long)vr.empty, (unsigned long long)vr.failures,
                  savestate);
    std::string why;
    if (!base_write_file_atomic(s_r.path, line, &why)) {
        std::fprintf(stderr, "kestrix: cannot publish OpenXR startup receipt '%s': %s\n", s_r.path.c_str(),
                     why.c_str());
        return false;
    }
    return true;
}

}  // namespace

void openxr_ready_record_load_request(int slot, const char* outcome) {
    s_request_sequence = s_request_sequence + 1 ? s_request_sequence + 1 : 1;
    SavestateStatus status{};
    savestate_get_status(&status);
    s_pending = PendingLoad{s_request_sequence, s_game_session_generation, status.seq, status.slot, slot, outcome};
}

void host_game_session_begin() {
    s_game_session_generation = s_game_session_generation + 1 ? s_game_session_generation + 1 : 1;
}

void host_ready_receipt_step() {
    if (!s_r.read) read_once();
    if (!s_r.enabled) return;
    XrStats vr{};
    psx_openxr_stats(&vr);
    if (s_r.load_requested) adopt_pending();
    if (s_game_session_generation != s_r.generation) {
        restart_tracking(s_game_session_generation);
        adopt_pending();
    }
    if (vr.session_generation != s_r.vr_generation) {
        if (s_r.vr_generation != 0 && vr.session_generation != 0) {
            restart_tracking(s_game_session_generation);
            s_r.adopted = 0;
            adopt_pending();
        }
        s_r.vr_generation = vr.session_generation;
        s_r.submitted_baseline = vr.submitted;
    }
    SavestateStatus status{};
    savestate_get_status(&status);
    if (s_r.load_requested && s_r.observed && !s_r.done && !status.busy && status.seq > s_r.baseline_seq &&
        status.last_op == 2 && status.slot == s_r.load_slot) {
        s_r.done = true;
        s_r.result = status.result;
        s_r.submitted_baseline = vr.submitted;
    }
    const uint64_t now = SDL_GetTicks();
    if (s_r.written || now < s_r.retry_ms) return;
    int ready = -1;
    const char* error = "";
    if (s_r.load_requested && s_r.done && s_r.result == 0) {
        ready = 0;
        error = s_r.error ? s_r.error : "state_load_failed";
    } else if (vr.running && vr.tracking && (!s_r.load_requested || (s_r.done && s_r.result != 0)) &&
               vr.session_generation != 0 && vr.session_generation == vr.submitted_session_generation &&
               vr.submitted > s_r.submitted_baseline) {
        ready = 1;
    }
    if (ready < 0) return;
    if (write_receipt(ready, error, vr))
        s_r.written = true;
    else
        s_r.retry_ms = now + 1000;
}

void ready_receipt_reset_for_test() {
    s_r = Receipt{};
    s_pending = PendingLoad{};
}
