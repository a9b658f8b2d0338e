// Savestate, rewind and overlay commands of the debug server, and the fixed
// answers of the run-control commands it no longer has (the emulation
// thread is never held by the debug server). Emulation thread only.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/png_write.h"
#include "core/exceptions.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_server.h"
#include "host/host_debug_services.h"
#include "mods/mod_machine_hooks.h"
#include "net/netplay_services.h"
#include "state/session_services.h"

namespace {

constexpr int kMaxSlot = 11;

const char* tf(int v) { return v ? "true" : "false"; }

// Writes 0x00RRGGBB pixels as an RGB PNG; a failed write leaves no partial
// picture.
const char* write_overlay_png(const char* path, const uint32_t* pixels, int w, int h) {
    uint8_t* rgb = static_cast<uint8_t*>(malloc(size_t(w) * size_t(h) * 3));
    if (!rgb) return "overlay allocation failed";
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        rgb[i * 3 + 0] = uint8_t(pixels[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(pixels[i]);
    }
    const char* error = debug_output_write_png(path, rgb, w, h, "overlay PNG write failed", "overlay PNG write failed");
    free(rgb);
    return error;
}

}  // namespace

void cmd_savestate(int id, const char* line) {
    const long slot = json_get_int(line, "slot", -1);
    if (slot < 0) return send_error(id, "missing slot");
    if (slot > kMaxSlot) {
        char text[64];
        snprintf(text, sizeof text, "slot %ld out of range (0..%d)", slot, kMaxSlot);
        return send_error(id, text);
    }
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) return send_error(id, "missing op");
    const bool save = strcmp(op, "save") == 0;
    if (!save && strcmp(op, "load") != 0) return send_error(id, "op must be save|load");
    int queued;
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) return send_error(id, "savestate refused (netplay guest; host-only)");
        queued = save ? psx_netplay_request_save(int(slot)) : psx_netplay_request_load(int(slot));
    } else {
        queued = save ? savestate_request_save(int(slot)) : savestate_request_load(int(slot));
    }
    if (!queued)
        return send_error(id,
                          "savestate request refused (LLE run cannot load states; check slot / configuration / "
                          "netplay host)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%ld}", id, save ? "save" : "load", slot);
}

void cmd_savestate_status(int id, const char*) {
    char fields[256] = "";
    savestate_status_json(fields, sizeof fields);
    fields[sizeof fields - 1] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, fields[0] ? "," : "", fields);
}

void cmd_snapshot_status(int id, const char*) {
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
        "\"safe\":%s}",
        id, tf(psx_mod_function_entry_active()), psx_snapshot_host_call_depth(),
        int(psx_irq_resume_context_snapshot_site()), pc, tf(psx_irq_resume_context_snapshot_safe_at(pc)));
}

void cmd_rewind_status(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u,"
        "\"hd_residency_bytes\":%u}",
        id, tf(psx_rewind_enabled()), tf(psx_rewind_is_open()), tf(psx_rewind_title_blocked()),
        psx_rewind_snap_count(), unsigned(psx_rewind_hd_residency_bytes()));
}

void cmd_overlay_status(int id, const char*) {
    int open = 0, slot = 0, unavailable = 0;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,\"rewind_open\":%s,"
        "\"rewind_blocked\":%s}",
        id, tf(open), slot, tf(unavailable), tf(psx_rewind_is_open()), tf(psx_rewind_title_blocked()));
}

void cmd_overlay_image(int id, const char* line) {
    char panel[32];
    char path[1024];
    if (!json_get_str(line, "panel", panel, sizeof panel) || !json_get_str(line, "path", path, sizeof path) ||
        !panel[0] || !path[0])
        return send_error(id, "panel and path required");
    const bool saves = strcmp(panel, "save_states") == 0;
    if (!saves && strcmp(panel, "rewind") != 0) return send_error(id, "panel must be save_states or rewind");
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    const int got = saves ? psx_savestate_menu_overlay_image(&pixels, &w, &h) : psx_rewind_overlay_image(&pixels, &w, &h);
    if (!got || !pixels || w < 1 || w > 2048 || h < 1 || h > 2048) return send_error(id, "overlay is not open");
    if (const char* error = write_overlay_png(path, pixels, w, h)) return send_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void cmd_pause(int id, const char*) {
    send_error(id,
               "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
               "synthesizing a snapshot");
}

void cmd_continue(int id, const char*) { send_error(id, "continue is removed (pause is removed; nothing to resume)"); }

void cmd_step(int id, const char*) {
    send_error(id,
               "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
               "synchronously");
}

void cmd_run_to_frame(int id, const char*) {
    send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}
