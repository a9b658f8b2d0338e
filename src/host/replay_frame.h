// The host frame's replay step and the analog bytes of the replay's pad for
// this frame, which it keeps for the pad sampling.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

void replay_frame_analog(uint8_t out[4]);

// What start-up hands over from the command line and the game: the replay
// to play and the verdict path (each wins over its environment variable),
// the fast and power-on switches, the two game names and whether the overlay
// loader is held for a replay.
struct HostReplayStartup {
    std::string play_path;
    std::string verdict_path;
    bool fast = false;
    bool record_boot = false;
    std::string game_names[2];
    bool overlay_hold = false;
};
HostReplayStartup& host_replay_startup();

// Runs the step; returns the port-1 word of the frame: the replay's when it
// supplies the input, else override1. May end the process with the verdict.
int host_replay_step(int override1);

// The replay machinery the step drives (the replay_session_* functions).
struct ReplaySessionOps {
    int (*state)();
    int (*last_result)();
    int (*rec_visible)(uint32_t ticks_ms);
    int (*play_file)(const char* path);
    int (*record_to)(const char* path);
    int (*record_power_on)(const char* path);
    void (*toggle_record)();
    int (*boot_path)(const char* folder, const char* base, time_t when, char* out, size_t size);
    void (*set_verdict_path)(const char* path);
    int (*boundary)(uint16_t buttons, const uint8_t analog[4], uint16_t* out_buttons, uint8_t out_analog[4]);
};
// Tests: a scripted session (null restores the real one); forget options
// and state.
void replay_step_set_session_for_test(const ReplaySessionOps* ops);
void replay_step_reset_for_test();
