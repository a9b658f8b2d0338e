// Developer traces of a match on standard error: the Start-button bisect and
// consumer lines, the CD bisect window, the pad log and pad trace, and the
// fork-recovery markers the core-divergence check keeps. Every switch is read
// once, so a trace that is off costs one flag test. Only src/net includes
// this. Emulation thread.
#pragma once
#include <cstdint>

// The Start-bisect switches (PSX_START_BISECT_*; exactly "1" is on). The
// admission wait asks the NO_* ones whether to skip a step of its spin.
int psx_start_bisect_no_gc_update_in_admit();
int psx_start_bisect_no_tiphold_capture();
int psx_start_bisect_no_catchup();
int psx_start_bisect_no_replay_produce();
int psx_start_bisect_spin_log();

// CD bisect: reads PSX_RB_CD_BISECT and PSX_RB_CD_BISECT_ARM (once); arms it
// for `length` ticks from `tick` after a media flush (0: the arm length).
void np_cd_bisect_init();
void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t length);
// The CD bisect's answer at a tick (psx_netplay_cd_bisect_active asks it with
// the session's tick).
int np_cd_bisect_active_at(uint32_t tick);
// The armed end and the last logged tick forgotten (cold reset).
void np_cd_bisect_reset_arming();
// Tests: the window, arm length and switch as given; `on` 0 reads the
// environment again on next use.
void np_cd_bisect_test_set(int on, uint32_t first, uint32_t last, uint32_t arm_len);
struct NpCdBisectView {
    int on;
    uint32_t first, last, arm_len, armed_end;
};
NpCdBisectView np_cd_bisect_view();


// Pad diagnostics: on with PSX_RB_PAD_LOG or PSX_RB_PAD_TRACE.
int np_pad_diag_enabled();
int np_pad_trace_enabled();
// A button change at a point of the pad path ("local", "stage", "dev",
// "sio", ...) for a pad slot.
void np_pad_log_edge(const char* source, int slot, uint32_t tick, uint16_t before, uint16_t after);
// The host device's sample in the admission wait.
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons);
void np_pad_trace_start_down(const char* source, uint32_t tick);
void np_pad_trace_start_up(uint32_t tick);
// Refreshes and returns the context text of a verdict.
const char* np_pad_trace_ctx();
// The last Start press seen at the staging point (-1: none).
int64_t np_pad_trace_last_stage_press();
// The buttons last traced at the staging point (0xFFFF: unknown).
uint16_t np_pad_trace_stage_buttons();
// The serial-port application point of a slot's pad: its edge, the "sio"
// Start-bisect sample; and the Start-consumer note after it was applied.
void np_pad_trace_sio_apply(int slot, int port, uint16_t buttons);
void np_pad_trace_sio_applied(int slot, uint16_t buttons);
// The staging point: the staged pad changed from `before` to `after`.
void np_pad_trace_stage(uint16_t before, uint16_t after);

// Tests: every switch of these traces is read again on next use and the trace
// memories are forgotten (the Start and CD traces, then all of them).
void np_start_traces_test_reset();
void np_traces_test_reset();
