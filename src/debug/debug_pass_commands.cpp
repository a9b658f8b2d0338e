// Frame-trace export, the recursion probe, and the render-pass, stereo and
// XR views of the debug server. Emulation thread only.
#include <inttypes.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_server.h"
#include "core/dirty_ram.h"
#include "host/host_debug_services.h"
#include "exec/abi/psx_frame_trace.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/passes/render_pass_mod.h"
#include "render/gl/xr_state.h"

void cmd_frame_trace(int id, const char* line) {
    long max = json_get_int(line, "max", 240);
    if (max < 0) max = 0;
    char format[16] = "json";
    json_get_str(line, "format", format, sizeof format);
    // Only the exact lower-case name picks the Chrome form; the text is
    // echoed as given either way.
    const bool chrome = strcmp(format, "chrome") == 0;
    int (*to_json)(char*, int, uint32_t) = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
    const int need = to_json(nullptr, 0, uint32_t(max));
    if (need <= 0) return send_error(id, "frame trace export failed");
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size_t(need) + 1]);
    if (!buf) return send_error(id, "out of memory");
    buf[0] = 0;
    to_json(buf.get(), need + 1, uint32_t(max));
    const std::string echo = debug_json_escape(format, 96);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%" PRIu64
                          ",\"dropped\":%" PRIu64 ",\"missing\":%" PRIu64 ",\"format\":\"%s\",\"max\":%ld,\"trace\":%s}",
                          id, psx_frame_trace_enabled(), psx_frame_trace_capacity(), psx_frame_trace_committed(),
                          psx_frame_trace_dropped(), psx_frame_trace_missing(), echo.c_str(), max, buf.get());
}

// Sends nothing: the client sees the server's empty-reply behaviour.
void cmd_synth_recurse(int, const char*) {}

// ---------------------------------------------------------------------------
// Render passes, stereo pairs and the XR records kept for mods.

namespace {

// Failure and abort texts as JSON string contents (absent: empty).
std::string text_of(const char* text, size_t size, size_t max_chars = 256) {
    return debug_json_escape(std::string(text, strnlen(text, size)).c_str(), max_chars);
}

void add_last_failure(ReplyText& r, const RenderPassStats& s) {
    const RenderPassFailure& f = s.last_failure;
    if (!f.reason[0]) {
        r.add(",\"last_failure\":null");
        return;
    }
    const RenderPassGlDiag& g = f.gl;
    r.add(",\"last_failure\":{\"reason\":\"%s\",\"attempt\":%" PRIu64 ",\"plan\":%" PRIu64 ",\"guest_cycle\":%" PRIu64
          ",\"status\":%u,\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u}",
          text_of(f.reason, sizeof f.reason).c_str(), f.attempt, f.plan, f.guest_cycle, f.status, f.alpha_q16,
          f.struct_size, f.rect[0], f.rect[1], f.rect[2], f.rect[3]);
    r.add(",\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%d,\"active\":%d,\"open_gen\":%d,\"generation\":%d,"
          "\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,"
          "\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,"
          "\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,\"gl_error_before\":%u,"
          "\"gl_error\":%u}}",
          text_of(g.reason, sizeof g.reason).c_str(), text_of(g.resource, sizeof g.resource).c_str(), g.status,
          g.active, g.open_gen, g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale, g.source_path, g.wide,
          g.requested_w, g.requested_h, g.capture_w, g.capture_h, g.generation_rect[0], g.generation_rect[1],
          g.generation_rect[2], g.generation_rect[3], g.fbo_status, g.gl_error_before, g.gl_error);
}

void send_openxr_stats(int id) {
    XrStats s{};
    psx_openxr_stats(&s);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"compiled\":%d,\"enabled\":%d,\"initialized\":%d,\"running\":%d,\"state\":%d,"
          "\"tracking\":%d,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
          "\"last_failure_result\":%d",
          id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, uint32_t(s.frame_open), s.result,
          s.stage[0] ? text_of(s.stage, sizeof s.stage).c_str() : "off", text_of(s.runtime, sizeof s.runtime).c_str(),
          text_of(s.last_failure, sizeof s.last_failure).c_str(), s.last_failure_result);
    r.add(",\"view_flags\":%" PRIu64 ",\"waits\":%" PRIu64 ",\"submitted\":%" PRIu64 ",\"empty\":%" PRIu64
          ",\"failures\":%" PRIu64 ",\"session_generation\":%" PRIu64 ",\"submitted_session_generation\":%" PRIu64
          ",\"predicted_time\":%" PRId64 ",\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,"
          "\"origin_ambiguous\":%u,\"units_per_meter\":%.6f",
          s.view_flags, s.waits, s.submitted, s.empty, s.failures, s.session_generation,
          s.submitted_session_generation, s.predicted_time, s.ipd_m, s.origin_up_dot, s.origin_inversion_streak,
          s.origin_ambiguous, s.units_per_meter);
    r.add(",\"gl_version\":%" PRIu64 ",\"min_gl_version\":%" PRIu64 ",\"max_gl_version\":%" PRIu64
          ",\"swapchain_format\":%" PRId64 ",\"submitted_layer\":%u,\"quad_submitted\":%u,\"submitted_source\":%u,"
          "\"native_submitted\":%u,\"submitted_native_frame\":%" PRIu64
          ",\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%" PRIu64
          ",\"submitted_surfaces\":%" PRIu64 ",\"surface_uploads\":%" PRIu64 ",\"surface_failures\":%" PRIu64 "}",
          s.gl_version, s.min_gl_version, s.max_gl_version, s.swapchain_format, s.submitted_layer, s.quad_submitted,
          s.submitted_source, s.native_submitted, s.submitted_native_frame, s.quad_distance_m, s.quad_width_m,
          s.quad_height_m, s.losses, s.submitted_surfaces, s.surface_uploads, s.surface_failures);
    r.send();
}

}  // namespace

void cmd_render_pass_stats(int id, const char*) {
    RenderPassStats s{};
    render_pass_get_stats(&s);
    const PassGenDiag gd = gl_renderer_pass_diag();
    const PassPlanDiag pd = gl_renderer_pass_plan_diag();
    uint64_t image_bytes = 0;
    const uint32_t image_textures = gl_renderer_pass_image_textures(&image_bytes);
    const PassGeneration* shown = pass_generation_slot(pass_generation_shown());
    DirtyRamSpanFailure span{};
    dirty_ram_span_last_failure(&span);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"plans\":%" PRIu64 ",\"planned\":%" PRIu64 ",\"wanted\":%" PRIu64
          ",\"refused\":%" PRIu64 ",\"passes\":%" PRIu64 ",\"aborted\":%" PRIu64 ",\"discarded\":%" PRIu64
          ",\"watchdog\":%" PRIu64 ",\"vram_leaks\":%" PRIu64 ",\"nesting_repairs\":%" PRIu64
          ",\"device_reads\":%" PRIu64 ",\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u"
          ",\"verify_checks\":%" PRIu64 ",\"verify_mismatch\":%" PRIu64,
          id, s.plans, s.planned, s.wanted, s.refused, s.passes, s.aborted, s.discarded, s.watchdog, s.vram_leaks,
          s.nesting_repairs, s.device_reads, s.last_device_read, s.last_device_read_width, s.verify_checks,
          s.verify_mismatch);
    r.add(",\"dropped\":{\"spu\":%" PRIu64 ",\"cd\":%" PRIu64 ",\"timer\":%" PRIu64 ",\"dma\":%" PRIu64
          ",\"gpu\":%" PRIu64 ",\"other\":%" PRIu64 "}",
          s.dropped[kDropSpu], s.dropped[kDropCd], s.dropped[kDropTimer], s.dropped[kDropDma], s.dropped[kDropGpu],
          s.dropped[kDropOther]);
    r.add(",\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,"
          "\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%" PRIu64 ",\"disabled\":%d",
          s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
          s.guest_cycles_last, s.disabled);
    r.add(",\"promotions\":%" PRIu64 ",\"pass_presents\":%" PRIu64 ",\"blended_presents\":%" PRIu64
          ",\"expired\":%" PRIu64 ",\"late_presents\":%" PRIu64 ",\"unmatched_flips\":%" PRIu64
          ",\"early_presents\":%" PRIu64 ",\"cost_us\":%.3f,\"cost_rewarms\":%" PRIu64 ",\"frame_images\":%u",
          gd.promotions, gd.pass_presents, gd.blended_presents, gd.expired, gd.late_presents, gd.unmatched_flips,
          gd.early_presents, pd.cost_us, pd.cost_rewarms, shown ? shown->count : 0u);
    r.add(",\"journaled\":%" PRIu64 ",\"image_textures\":%u,\"image_bytes\":%" PRIu64
          ",\"status\":%d,\"backups_reused\":%" PRIu64,
          gl_renderer_pass_journaled(), image_textures, image_bytes, psx_mod_render_pass_status(),
          gl_renderer_pass_backups_reused());
    r.add(",\"pass_attempts\":%" PRIu64 ",\"argument_refused\":%" PRIu64 ",\"status_refused\":%" PRIu64
          ",\"begin_refused\":%" PRIu64 ",\"checkpoint_refused\":%" PRIu64 ",\"spans\":%" PRIu64
          ",\"span_failures\":%" PRIu64 ",\"local_views\":%" PRIu64 ",\"local_attempts\":%" PRIu64
          ",\"local_status\":%d",
          s.pass_attempts, s.argument_refused, s.status_refused, s.begin_refused, s.checkpoint_refused, s.spans,
          s.span_failures, s.local_views, s.local_attempts, psx_mod_render_local_view_status());
    r.add(",\"admission\":{\"plans\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"zero_credit_refusals\":%" PRIu64
          ",\"idle_ms\":%.3f,\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,"
          "\"frame_ms\":%.3f,\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%d,\"planned\":%d}",
          pd.plans, render_pass_plan_serial(), pd.zero_credit_refusals, pd.idle_ms, pd.present_ms, pd.prior_pass_ms,
          pd.present_reserve_ms, pd.spare_ms, pd.frame_ms, pd.cost_ms, pd.budget_ms, pd.wanted, pd.planned);
    add_last_failure(r, s);
    r.add(",\"last_abort_detail\":\"%s\"",
          text_of(s.last_abort_detail, sizeof s.last_abort_detail, 1152).c_str());
    r.add(",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\",\"ra\":\"0x%08X\","
          "\"after\":\"0x%08X\",\"insns\":%" PRIu64 "}}",
          span.reason, span.pc, span.start, span.end, span.return_point, span.stray_pc, span.insns);
    r.send();
}

void cmd_render_pass_dump(int id, const char* line) {
    const long count = json_get_int(line, "count", 1);
    char path[400];
    if (!json_get_str(line, "path", path, sizeof path)) return send_error(id, "missing path");
    int folder = -1;
    if (path[0] && count > 0) {
        if (!debug_output_in_place(id, "path", path, sizeof path)) return;
        std::string why;
        folder = debug_output_open_folder(path, &why);
        if (folder < 0) return send_error(id, debug_json_escape(why.c_str(), 1023).c_str());
    }
    // A count of 0 or less, or an empty path, disarms.
    gl_renderer_pass_dump_arm(folder, count < 0 ? 0 : int(debug_clamp(count, 0, 1 << 20)));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%ld}", id, count);
}

void cmd_render_pass_refuse(int id, const char* line) {
    const int on = json_get_int(line, "on", 1) != 0;
    gl_renderer_pass_force_refuse(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on, psx_mod_render_pass_status());
}

void cmd_stereo_stats(int id, const char*) {
    constexpr int kMaxCaptures = 100;
    StereoCaptureRecord caps[kMaxCaptures];
    const int n = gl_renderer_stereo_capture_records(caps, kMaxCaptures);
    static char list[32767];
    DebugTextBlock cl{list, sizeof list};
    cl.add("[");
    for (int i = 0; i < n; ++i) {
        const StereoCaptureRecord& c = caps[i];
        if (!cl.add("%s{\"pair_id\":%" PRIu64 ",\"guest_cycle\":%" PRIu64
                    ",\"width\":%u,\"height\":%u,\"left_eye\":0,\"right_eye\":1,"
                    "\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                    i ? "," : "", c.pair_id, c.guest_cycle, c.width, c.height, c.views[0].x, c.views[0].y,
                    c.views[0].z, c.views[1].x, c.views[1].y, c.views[1].z) ||
            cl.used >= sizeof list - 1) {
            return send_error(id, "capture metadata response overflow");
        }
    }
    StereoRenderStats s{};
    render_stereo_get_stats(&s);
    StereoDiag d{};
    gl_renderer_stereo_diag(&d);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"attempts\":%" PRIu64 ",\"pairs\":%" PRIu64 ",\"refused\":%" PRIu64
          ",\"failed\":%" PRIu64 ",\"shed\":%" PRIu64 ",\"status\":%d,\"last_pair_id\":%" PRIu64
          ",\"last_guest_cycle\":%" PRIu64 ",\"eye_cycles\":[%" PRIu64 ",%" PRIu64 "],\"eye_hashes\":[\"%016" PRIx64
          "\",\"%016" PRIx64 "\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d",
          id, s.attempts, s.pairs, s.refused, s.failed, s.shed, psx_mod_render_stereo_status(), s.last_pair_id,
          s.last_guest_cycle, s.eye_cycle[0], s.eye_cycle[1], s.eye_hash[0], s.eye_hash[1], s.eye_view[0].x,
          s.eye_view[0].y, s.eye_view[0].z, s.eye_view[1].x, s.eye_view[1].y, s.eye_view[1].z, s.last_eye);
    r.add(",\"last_failure\":\"%s\",\"last_failed_attempt\":%" PRIu64 ",\"last_failed_eye\":%d,"
          "\"last_failed_reason\":\"%s\",\"retained_pair_id\":%" PRIu64 ",\"shedding\":%d,\"shed_streak\":%" PRIu64
          ",\"shed_streak_ms\":%u,\"shed_streak_max\":%" PRIu64 ",\"stale_frames\":%" PRIu64
          ",\"budget_resets\":%" PRIu64 ",\"budget_ms\":%.3f,\"budget_source\":%u",
          text_of(s.failure, sizeof s.failure).c_str(), s.last_failed_attempt, s.last_failed_eye,
          text_of(s.last_failed_reason, sizeof s.last_failed_reason).c_str(), s.retained_pair_id, s.shedding,
          s.shed_streak, s.shed_streak_ms, s.shed_streak_max, s.stale_frames, s.budget_resets, s.budget_ms,
          s.budget_source);
    r.add(",\"checkpoint_saves\":%" PRIu64 ",\"checkpoint_reuses\":%" PRIu64 ",\"checkpoint_ram_bytes\":%" PRIu64
          ",\"last_pair_age_ms\":%" PRIu64 ",\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f",
          s.checkpoint_saves, s.checkpoint_reuses, s.checkpoint_ram_bytes, s.last_pair_age_ms, s.last_pair_ms,
          s.avg_pair_ms);
    r.add(",\"published\":{\"valid\":%d,\"pair_id\":%" PRIu64 ",\"guest_cycle\":%" PRIu64
          ",\"width\":%d,\"height\":%d,\"staged_mask\":%u,\"mode\":%d,\"presents\":%" PRIu64 "}",
          d.valid, d.pair_id, d.guest_cycle, d.width, d.height, d.staged_mask, d.mode, d.presents);
    r.add(",\"captures\":");
    r.close(list);
    r.close("]}");
    r.send();
}

void cmd_stereo_dump(int id, const char* line) {
    const long count = json_get_int(line, "count", 1);
    char path[400];
    if (!json_get_str(line, "path", path, sizeof path)) return send_error(id, "missing path");
    if (count < 1 || count > 100) return send_error(id, "count must be 1..100");
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    std::string why;
    const int folder = debug_output_open_folder(path, &why);
    if (folder < 0) return send_error(id, debug_json_escape(why.c_str(), 1023).c_str());
    gl_renderer_stereo_dump_arm(folder, int(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%ld}", id, count);
}

void cmd_openxr_stats(int id, const char*) { send_openxr_stats(id); }

void cmd_openxr_control(int id, const char* line) {
    if (json_get_int(line, "recenter", 0) != 0) psx_mod_openxr_recenter();
    const long enable = json_get_int(line, "enable", -1);
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0))
        return send_error(id, "OpenXR enable refused (not compiled or rendering)");
    send_openxr_stats(id);
}

void cmd_openxr_views(int id, const char*) {
    XrStats s{};
    psx_openxr_stats(&s);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"predicted_time\":%" PRId64 ",\"submitted_pair_id\":%" PRIu64
          ",\"submitted_guest_cycle\":%" PRIu64 ",\"submitted_predicted_time\":%" PRId64 ",\"eyes\":[",
          id, s.predicted_time, s.submitted_pair_id, s.submitted_guest_cycle, s.submitted_predicted_time);
    for (int eye = 0; eye < 2; ++eye) {
        const XrViewRecord& v = s.views[eye];
        r.newline();
        r.add("%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
              "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
              "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
              eye ? "," : "", eye, v.position_m[0], v.position_m[1], v.position_m[2], v.orientation_xyzw[0],
              v.orientation_xyzw[1], v.orientation_xyzw[2], v.orientation_xyzw[3], v.fov_lrud[0], v.fov_lrud[1],
              v.fov_lrud[2], v.fov_lrud[3], v.rotation_q12[0], v.rotation_q12[1], v.rotation_q12[2],
              v.rotation_q12[3], v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6], v.rotation_q12[7],
              v.rotation_q12[8], v.translation[0], v.translation[1], v.translation[2], v.projection_q16[0],
              v.projection_q16[1], v.projection_q16[2], v.projection_q16[3]);
    }
    r.newline();
    r.close("]}");
    r.send();
}

void cmd_openxr_input(int id, const char*) {
    XrInput in{};
    in.size = sizeof in;
    psx_openxr_input_snapshot(&in);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%" PRIu64 ",\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        id, in.sequence, in.synthetic, in.focused, in.active[0], in.active[1], in.stick[0][0], in.stick[0][1],
        in.stick[1][0], in.stick[1][1], in.trigger[0], in.trigger[1], in.squeeze[0], in.squeeze[1],
        in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0],
        in.buttons[1], in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0) ? 1 : 0);
}

void cmd_openxr_hands(int id, const char*) {
    XrHands h{};
    h.size = sizeof h;
    if (!psx_openxr_hands(&h)) return send_error(id, "hand snapshot unavailable");
    char buf[4096];
    DebugTextBlock b{buf, sizeof buf};
    b.add("{\"id\":%d,\"ok\":true,\"sequence\":%" PRIu64 ",\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
          "\"predicted_time\":%" PRIu64 ",\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
          "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
          id, h.sequence, h.synthetic, h.focused, h.origin_valid, h.predicted_time, h.age_ms, h.origin_position[0],
          h.origin_position[1], h.origin_position[2], h.origin_orientation[0], h.origin_orientation[1],
          h.origin_orientation[2], h.origin_orientation[3]);
    for (int hand = 0; hand < 2; ++hand) {
        b.add("%s[", hand ? "," : "");
        for (int j = 0; j < 2; ++j) {
            const XrHandPose& p = h.poses[hand * 2 + j];
            b.add("%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                  "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                  j ? "," : "", p.active, p.flags, p.position[0], p.position[1], p.position[2], p.orientation[0],
                  p.orientation[1], p.orientation[2], p.orientation[3]);
        }
        b.add("]");
    }
    b.add("]}");
    debug_server_send_line(buf);
}
