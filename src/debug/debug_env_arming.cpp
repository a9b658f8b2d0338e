// Environment switches the debug server reads when it starts. Empty values
// count as unset throughout.
#include "debug/debug_env_arming.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_commands.h"
#include "debug/debug_probe_state.h"
#include "debug/debug_trace_rings.h"
#include "core/debug_hooks.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/pgxp.h"
#include "core/frame_counter.h"
#include "base/env_switches.h"

DebugFnFilter g_debug_fn_filter;
DebugWtraceArming g_debug_wtrace;
DebugReadWatch g_debug_read_watch;
int64_t g_debug_record_frame = -1;
uint32_t g_debug_record_count = 0;

namespace {

constexpr DebugWtraceRange kBuiltinRanges[kDebugWtraceBuiltinRanges] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},
    {0x1B6810, 0x1B6830}, {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},
    {0x7520, 0x7524},     {0x74A4, 0x74A8},     {0x75C0, 0x75C8},     {0x74B8, 0x74C0},
    {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},   {0x97420, 0x97430},
    {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

const char* env_value(const char* name) {
    const char* v = base_env(name);
    return v && *v ? v : nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One hexadecimal number (optional 0x) at p; null when there is none.
const char* read_hex(const char* p, uint32_t* out) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && is_hex(p[2])) p += 2;
    if (!is_hex(*p)) return nullptr;
    char* end = nullptr;
    *out = uint32_t(strtoul(p, &end, 16));
    return end;
}

// One "lo-hi" item of [p, stop); false when it is not that shape.
bool read_range(const char* p, const char* stop, uint32_t* lo, uint32_t* hi) {
    p = skip_blanks(p);
    if (!(p = read_hex(p, lo)) || p > stop) return false;
    p = skip_blanks(p);
    if (*p != '-') return false;
    p = skip_blanks(p + 1);
    if (!(p = read_hex(p, hi)) || p > stop) return false;
    p = skip_blanks(p);
    return p == stop;
}

void arm_pc_probe() {
    const char* intro = env_value("PSX_ZO_INTRO_PROBE");
    if (intro && intro[0] == '0') intro = nullptr;
    const char* list = env_value("PSX_PC_PROBE");
    if (!intro && !list) return;
    pc_probe_clear();
    g_pc_probe.sample_max = 48;
    if (intro) pc_probe_add_intro_set(strtol(intro, nullptr, 0));
    if (list) pc_probe_parse_list(list);
    if (g_pc_probe.slot_count > 0) {
        g_pc_probe.armed = 1;
        printf("kestrix: pc_probe armed (%d pcs)\n", g_pc_probe.slot_count);
    }
}

void arm_cyc_watch() {
    const char* text = env_value("PSX_CYC_WATCH");
    if (!text) return;
    char* end = nullptr;
    const uint32_t anchor = uint32_t(strtoul(text, &end, 0));
    uint32_t stop = 0;
    if (end && *end == '-') stop = uint32_t(strtoul(end + 1, nullptr, 0));
    cyc_watch_setup(anchor, stop, long(base_env_int("PSX_CYC_WATCH_N", LONG_MIN, LONG_MAX).value_or(16)));
    printf("kestrix: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", g_cyc_watch.anchor, g_cyc_watch.end,
           g_cyc_watch.max_hits);
}

}  // namespace

bool debug_parse_initial_pad_type(const char* text, long* type) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long v = strtol(text, &end, 0);
    if (end == text || *end != 0 || v < 0 || v > 2) return false;
    *type = v;
    return true;
}

bool debug_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const unsigned long a = strtoul(text, &end, 0);
    if (end == text) return false;
    const char* p = skip_blanks(end);
    if (*p != '-' && *p != ',' && *p != ':' && *p != ';') return false;
    p = skip_blanks(p + 1);
    const unsigned long b = strtoul(p, &end, 0);
    if (end == p) return false;
    if (uint32_t(b) <= uint32_t(a)) return false;
    *lo = uint32_t(a);
    *hi = uint32_t(b);
    return true;
}

bool debug_parse_read_watch(const char* text, uint32_t* lo, uint32_t* hi) {
    if (!text || !*text) return false;
    char copy[64];
    snprintf(copy, sizeof copy, "%s", text);
    char* comma = strchr(copy, ',');
    if (!comma) return false;
    const uint32_t a = uint32_t(strtoul(copy, nullptr, 0));
    const uint32_t b = uint32_t(strtoul(comma + 1, nullptr, 0));
    if (a >= b) return false;
    *lo = a;
    *hi = b;
    return true;
}

int debug_parse_wtrace_boot_ranges(const char* text, char* error, size_t error_size) {
    if (error && error_size) error[0] = 0;
    if (!text) return 0;
    int count = 0;
    const char* p = text;
    for (;;) {
        const char* comma = strchr(p, ',');
        const char* stop = comma ? comma : p + strlen(p);
        if (count == kDebugWtraceEnvMaxRanges) {
            if (error) snprintf(error, error_size, "more than %d ranges", kDebugWtraceEnvMaxRanges);
            return -1;
        }
        uint32_t lo = 0, hi = 0;
        if (!read_range(p, stop, &lo, &hi)) {
            if (error) snprintf(error, error_size, "range %d: expected hex lo-hi", count + 1);
            return -1;
        }
        if ((hi & 0x1FFFFFFFu) <= (lo & 0x1FFFFFFFu)) {
            if (error) snprintf(error, error_size, "range %d: hi must exceed lo (physical)", count + 1);
            return -1;
        }
        ++count;
        if (!comma) break;
        p = comma + 1;
    }
    return count;
}

void debug_env_arm_at_start() {
    if (const char* pad = env_value("PSX_DEBUG_INITIAL_PAD_TYPE")) {
        long type = 0;
        if (debug_parse_initial_pad_type(pad, &type)) {
            debug_input_arm_cold_boot(int(type));
            printf("kestrix: debug cold-boot pad type=%ld\n", type);
        } else {
            fprintf(stderr, "kestrix: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", pad);
        }
    }
    if (const auto frame = base_env_int("PSX_RECORD_FRAME", LLONG_MIN, LLONG_MAX)) {
        g_debug_record_frame = *frame;
        g_debug_record_count = 0;
    }
    uint32_t lo = 0, hi = 0;
    if (debug_parse_read_watch(env_value("PSX_READ_WATCH"), &lo, &hi)) {
        g_debug_read_watch = DebugReadWatch{lo, hi};
        ram_read_watch_set_active(1);
    }
    arm_pc_probe();
    arm_cyc_watch();
    fflush(stdout);
}

void debug_env_arm_when_listening() {
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    uint32_t lo = 0, hi = 0;
    if (debug_parse_fn_filter(env_value("PSX_FN_FILTER"), &lo, &hi)) g_debug_fn_filter = DebugFnFilter{lo, hi, 1};
    pgxp_set_trace_sources(&s_frame_count, &g_debug_last_store_pc);
    debug_trace_rings_init();

    DebugWtraceArming& w = g_debug_wtrace;
    memcpy(w.ranges, kBuiltinRanges, sizeof kBuiltinRanges);
    w.range_count = kDebugWtraceBuiltinRanges;
    w.boot_range_count = 1;
    w.trans_range_count = 1;
    w.env_range_count = 0;
    w.env_error[0] = 0;
    if (const char* list = env_value("PSX_WTRACE_BOOT_RANGES")) {
        const int n = debug_parse_wtrace_boot_ranges(list, w.env_error, sizeof w.env_error);
        if (n > 0) {
            w.boot_range_count += n;
            w.trans_range_count += n;
            w.env_range_count = n;
        } else if (n < 0) {
            printf("kestrix: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", w.env_error);
        }
    }
    debug_memory_init();
    fflush(stdout);
}
