#include "app/start_exit.h"

#include <cstdio>

#include "app/start_notice.h"
#include "app/startup_state.h"
#include "core/crash_trace.h"
#include "net/start_refusal.h"

uint32_t start_refusal_marker() { return g_start_notice.serial; }

void refuse_start(const char* code, const char* title, const std::string& message, uint32_t marker) {
    if (g_start_notice.serial == marker) {
        psx_start_refusal_set(code, title, message.c_str());
        if (g_use_launcher && !g_headless) startup_show_warning_box(title ? title : "", message.c_str());
    } else {
        // A notice has already told the user: one box per failure.
        psx_start_refusal_set(code, g_start_notice.title.c_str(), g_start_notice.message.c_str());
    }
    std::fprintf(stderr, "kestrix: start refused (%s)\n", code ? code : "");
    psx_crash_trace_set_exit_origin("start_refused");
}

void refuse_start_reported(const char* box_text, const char* record_message) {
    static const char kTitle[] = "Match could not start";
    psx_start_refusal_set("netplay_start", kTitle, record_message ? record_message : "");
    if (g_use_launcher && !g_headless) startup_show_warning_box(kTitle, box_text ? box_text : "");
    std::fprintf(stderr, "kestrix: start refused (%s)\n", "netplay_start");
    psx_crash_trace_set_exit_origin("start_refused");
}
