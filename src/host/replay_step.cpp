// The host frame's replay step: plays a replay and ends the run with its
// verdict, records from a chosen frame or from power-on, logs frame times and
// offers port 1's input (or pseudo-random test input) to the replay.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/crash_trace.h"
#include "core/interrupts.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_shutdown.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/pad_ext.h"
#include "host/replay_frame.h"
#include "state/session_services.h"
#include "base/env_switches.h"

namespace {

const ReplaySessionOps kRealSession = {
    replay_session_state,        replay_session_last_result,    replay_session_rec_visible,
    replay_session_play_file,    replay_session_record_to,      replay_session_record_power_on,
    replay_session_toggle_record, replay_session_boot_path,     replay_session_set_verdict_path,
    replay_session_boundary,
};

struct Options {
    std::string play, record, verdict;
    int64_t record_at = 0;
    int64_t record_frames = 0;
    bool exit_at_end = false, fast = false, record_boot = false, record_planned = false;
    bool has_seed = false;
    uint32_t seed = 0;
};

struct Step {
    const ReplaySessionOps* ops = &kRealSession;
    bool read = false;
    Options o;
    uint64_t index = 0;
    bool started = false;
    int last_state = 0;
    int64_t recorded = 0;
    int saved_ff = -1;
    std::string boot_path;
    uint32_t test_frames = 0;
    uint16_t test_word = 0xFFFF;
    bool times_read = false, times_on = false;
    uint64_t last_ns = 0, last_cycles = 0;
    uint8_t analog[4] = {128, 128, 128, 128};
};

Step s;
HostReplayStartup s_startup;

const char* env(const char* name) {
    const char* v = base_env(name);
    return v ? v : "";
}
int64_t env_i64(const char* name) { return base_env_int(name, INT64_MIN, INT64_MAX).value_or(0); }

void read_options() {
    Options& o = s.o;
    o.play = !s_startup.play_path.empty() ? s_startup.play_path : env("PSX_REPLAY_FILE");
    o.record = env("PSX_REPLAY_RECORD_FILE");
    o.record_at = env_i64("PSX_REPLAY_RECORD_AT");
    o.record_frames = env_i64("PSX_REPLAY_RECORD_FRAMES");
    o.exit_at_end = base_env_on("PSX_REPLAY_EXIT_AT_END");
    o.verdict = !s_startup.verdict_path.empty() ? s_startup.verdict_path : env("PSX_REPLAY_VERDICT");
    if (!o.verdict.empty()) s.ops->set_verdict_path(o.verdict.c_str());
    o.fast = s_startup.fast || base_env_on("PSX_REPLAY_FAST");
    o.record_boot = o.play.empty() && (s_startup.record_boot || base_env_on("PSX_REPLAY_RECORD_BOOT"));
    o.record_planned = !o.record.empty() || base_env_on("PSX_REPLAY_RECORD_BOOT");
    if (const auto seed = base_env_int("PSX_REPLAY_TEST_INPUT_SEED", 0, UINT32_MAX)) {
        o.has_seed = true;
        o.seed = uint32_t(*seed);
    }
}

[[noreturn]] void finish(const char* origin, int status) {
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin(origin);
    std::exit(status);
}

uint64_t monotonic_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void frame_times(int state) {
    if (!s.times_read) {
        s.times_read = true;
        const char* path = env("PSX_REPLAY_FRAME_TIMES");
        if (path[0]) {
            s.times_on = true;
            replay_frame_times_begin(path);
            std::atexit(replay_frame_times_write);
        }
        s.last_ns = monotonic_ns();
        s.last_cycles = psx_cycle_count;
        return;
    }
    if (!s.times_on) return;
    const uint64_t now = monotonic_ns();
    const uint64_t cycles = psx_cycle_count;
    replay_frame_times_append(((now - s.last_ns) / 1000) << 8 | uint64_t(state & 0xFF),
                              (cycles - s.last_cycles) << 1 | (psx_video_timing_is_pal() ? 1 : 0));
    s.last_ns = now;
    s.last_cycles = cycles;
}

void record_power_on() {
    const char* root = savestate_root_dir();
    const char* dir = savestate_dir();
    const std::string base_dir = root && root[0] ? root : dir && dir[0] ? dir : ".";
    const std::string folder = base_dir + "/replays";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string base = "replay";
    for (const std::string& name : s_startup.game_names)
        if (!name.empty()) {
            base = name;
            break;
        }
    char path[1024];
    if (!s.ops->boot_path(folder.c_str(), base.c_str(), std::time(nullptr), path, sizeof path)) {
        const char* text = "Replay not recorded: no free file name in the replays folder";
        std::printf("replay_osd: %s\n", text);
        host_osd_push(text, 2600);
    } else if (s.ops->record_power_on(path)) {
        s.boot_path = path;
        return;
    }
    if (s.o.exit_at_end) finish("replay_not_recorded", 5);
}

void release_overlay_hold(int state) {
    if (state == 0 && s_startup.overlay_hold) {
        s_startup.overlay_hold = false;
        overlay_loader_tier_release(0);
    }
}

uint16_t offered_word(int state, int override1, uint8_t analog[4]) {
    const bool recording = state != 0 && state != 3 && state != 4;
    if (s.o.has_seed && s.o.record_planned && recording) {
        if (s.test_frames++ % 8 == 0) {
            s.o.seed = s.o.seed * 1664525u + 1013904223u;
            s.test_word = 0xFFFF;
            if (s.o.seed & (1u << 20))
                s.test_word = uint16_t(0xFFFF & ~(16u << ((s.o.seed >> 28) & 3)) & ~(4096u << ((s.o.seed >> 24) & 3)));
        }
        return s.test_word;
    }
    if (override1 >= 0) return uint16_t(override1);
    PsxNetPad pad;
    if (!pad_ext_resolve(pad_ext_host_ops(), 0, &pad)) return 0xFFFF;
    analog[0] = pad.a0;
    analog[1] = pad.a1;
    analog[2] = pad.a2;
    analog[3] = pad.a3;
    return pad.buttons;
}

}  // namespace

HostReplayStartup& host_replay_startup() { return s_startup; }

void replay_frame_analog(uint8_t out[4]) {
    if (out) std::memcpy(out, s.analog, 4);
}

int host_replay_step(int override1) {
    frame_times(s.ops->state());
    host_osd_set_rec(s.ops->rec_visible(uint32_t(SDL_GetTicks())));
    if (!s.read) {
        s.read = true;
        read_options();
    }
    if (s.started) ++s.index;
    s.started = true;

    if (!s.o.play.empty()) {
        const std::string path = s.o.play;
        s.o.play.clear();
        if (!s.ops->play_file(path.c_str()) && s.o.exit_at_end) finish("replay_not_played", 4);
    }
    if (!s.o.record.empty() && s.o.record_at >= 0 && s.index == uint64_t(s.o.record_at)) {
        if (!s.ops->record_to(s.o.record.c_str()) && s.o.exit_at_end) finish("replay_not_recorded", 5);
    }
    if (s.o.record_boot && s.index == 0) record_power_on();

    int state = s.ops->state();
    release_overlay_hold(state);
    int result = override1;
    if (state != 0 || s.last_state != 0) {
        uint8_t analog[4] = {0x80, 0x80, 0x80, 0x80};
        const uint16_t word = offered_word(state, override1, analog);
        uint16_t out_word = 0xFFFF;
        uint8_t out_analog[4] = {0x80, 0x80, 0x80, 0x80};
        if (s.ops->boundary(word, analog, &out_word, out_analog)) {
            result = out_word;
            std::memcpy(s.analog, out_analog, 4);
        }
        const bool our_recording = !s.o.record.empty() || !s.boot_path.empty();
        if (our_recording && state == 2 && s.o.record_frames > 0 && ++s.recorded >= s.o.record_frames) {
            s.ops->toggle_record();
            s.recorded = 0;
        }
    }

    state = s.ops->state();
    release_overlay_hold(state);
    const bool playing = state == 3 || state == 4;
    const bool was_playing = s.last_state == 3 || s.last_state == 4;
    if (s.o.fast && playing && !was_playing) {
        s.saved_ff = g_host_frame.ff_latch;
        g_host_frame.ff_latch = 1;
    } else if (s.o.fast && !playing && was_playing && s.saved_ff >= 0) {
        g_host_frame.ff_latch = uint8_t(s.saved_ff);
        s.saved_ff = -1;
    }

    if (s.o.exit_at_end && s.last_state != 0 && state == 0) {
        int status;
        if (was_playing) {
            const int r = s.ops->last_result();
            status = r == 1 ? 0 : r == 2 ? 3 : 4;
        } else {
            const std::string& path = !s.o.record.empty() ? s.o.record : s.boot_path;
            std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
            status = f ? 0 : 5;
            if (f) std::fclose(f);
        }
        finish("replay_end", status);
    }
    s.last_state = state;
    return result;
}

void replay_step_set_session_for_test(const ReplaySessionOps* ops) { s.ops = ops ? ops : &kRealSession; }

void replay_step_reset_for_test() {
    const ReplaySessionOps* ops = s.ops;
    s = Step{};
    s.ops = ops;
    s_startup = HostReplayStartup{};
}
