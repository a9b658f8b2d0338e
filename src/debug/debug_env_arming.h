// Diagnostics the debug server arms from the environment when it starts,
// with the state they set for the command families that read it later.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Function entry/exit filter: [lo, hi) when active.
struct DebugFnFilter {
    uint32_t lo = 0;
    uint32_t hi = 0xFFFFFFFFu;
    int active = 0;
};
extern DebugFnFilter g_debug_fn_filter;

// Write-trace range set-up: the built-in ranges, the boot and transition
// range counts, and what the environment list added or why it was refused.
struct DebugWtraceRange {
    uint32_t lo;
    uint32_t hi;
};
inline constexpr int kDebugWtraceBuiltinRanges = 22;
inline constexpr int kDebugWtraceMaxRanges = 64;
inline constexpr int kDebugWtraceEnvMaxRanges = 8;
struct DebugWtraceArming {
    DebugWtraceRange ranges[kDebugWtraceMaxRanges] = {};
    int range_count = 0;
    int boot_range_count = 0;
    int trans_range_count = 0;
    int env_range_count = 0;
    char env_error[96] = {};
};
extern DebugWtraceArming g_debug_wtrace;

// Watched guest read range and the frame whose accesses are recorded.
struct DebugReadWatch {
    uint32_t lo = 0;
    uint32_t hi = 0;
};
extern DebugReadWatch g_debug_read_watch;
extern int64_t g_debug_record_frame;
extern uint32_t g_debug_record_count;

// Parsers; each returns false (with the reason where there is one) for text
// that arms nothing.
// A whole number 0, 1 or 2 (C-style base prefix).
bool debug_parse_initial_pad_type(const char* text, long* type);
// "lo<sep>hi" with sep one of - , : ; and blanks around it; true when hi > lo.
bool debug_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi);
// "lo,hi" (first 63 characters); true when lo < hi.
bool debug_parse_read_watch(const char* text, uint32_t* lo, uint32_t* hi);
// Up to 8 comma-separated hexadecimal "lo-hi" ranges; the count, or -1 and
// the reason in `error`.
int debug_parse_wtrace_boot_ranges(const char* text, char* error, size_t error_size);

// Trace-range list "lo,hi;lo,hi..." (C-style base prefixes, blanks allowed
// around every number and separator), each end masked to 29 bits. Returns
// the number of ranges stored (0 for blank text); -1 for a null argument, a
// negative capacity, a syntax error or lo not below hi; -2 when the text
// holds more ranges than the capacity.
extern "C" int psx_debug_parse_trace_ranges(const char* text, DebugWtraceRange* out, int capacity);

// Step one of the start: read before the socket exists, so they hold even
// when the server then cannot listen.
void debug_env_arm_at_start();
// Once the server listens: filter, write-trace ranges and tracer sources.
void debug_env_arm_when_listening();
