// The renderer's image-quality switches as the debug server turns them: each
// applies its field when it is 0 or more and replies with what the renderer
// reports afterwards, so a request without the field only reads. The GL
// setters borrow the render thread's context themselves.
// Emulation thread only.
#include <inttypes.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_server.h"
#include "gpu/gpu_router.h"
#include "hdtex/hd_textures.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_title_config.h"

namespace {

// A decimal fraction behind key, read from the first ':' after it; def when
// the key is absent or no number follows.
double json_get_fraction(const char* line, const char* key, double def) {
    char quoted[64];
    snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* p = strstr(line, quoted);
    if (!p) return def;
    p = strchr(p + strlen(quoted), ':');
    if (!p) return def;
    ++p;
    while (*p == ' ' || *p == '"') ++p;
    char* end = nullptr;
    const double v = strtod(p, &end);
    return end == p ? def : v;
}

struct Switch {
    const char* field;
    const char* key;
    void (*set)(int);
    int (*get)();
};

void run_switch(int id, const char* line, const Switch& s) {
    const long v = json_get_int(line, s.field, -1);
    if (v >= 0) s.set(int(v));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, s.key, s.get());
}

void set_dithering(int mode) { gl_renderer_set_dithering(mode <= 2 ? mode : 0); }
void set_accurate_blending(int on) { gl_renderer_set_accurate_blending(on != 0); }
void set_wide_fast(int on) { gl_renderer_set_wide_fast(on != 0); }
void set_texwin_batch(int on) { gl_renderer_set_texture_window_batching(on != 0); }

}  // namespace

void cmd_post_aa(int id, const char* line) {
    const long mode = json_get_int(line, "mode", -1);
    if (mode >= 0) gl_renderer_set_post_aa(mode <= 2 ? int(mode) : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%" PRIu64 ",\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), gl_renderer_post_aa_passes(), double(gl_renderer_post_aa_gpu_us()));
}

void cmd_fmv_chroma(int id, const char* line) {
    const long on = json_get_int(line, "on", -1);
    if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%" PRIu64 "}", id,
                          gl_renderer_fmv_chroma_smoothing(), gl_renderer_fmv_chroma_frames());
}

void cmd_accurate_blending(int id, const char* line) {
    run_switch(id, line, {"on", "on", set_accurate_blending, gl_renderer_accurate_blending});
}

void cmd_dithering(int id, const char* line) {
    run_switch(id, line, {"mode", "mode", set_dithering, gl_renderer_dithering});
}

void cmd_texture_filter(int id, const char* line) {
    run_switch(id, line, {"mode", "mode", gr_set_texture_filter, gr_texture_filter});
}

void cmd_gl_wide_fast(int id, const char* line) {
    run_switch(id, line, {"on", "on", set_wide_fast, gl_renderer_get_wide_fast});
}

void cmd_gl_texwin_batch(int id, const char* line) {
    run_switch(id, line, {"on", "on", set_texwin_batch, gl_renderer_get_texture_window_batching});
}

void cmd_texture_lod(int id, const char* line) {
    long mode = json_get_int(line, "mode", -1);
    long aniso = json_get_int(line, "aniso", -1);
    if (mode >= 0 || aniso >= 0) {
        if (mode < 0) mode = gl_renderer_texture_lod();
        if (aniso < 0) aniso = gl_renderer_anisotropy();
        gl_renderer_set_texture_lod(int(mode), int(aniso > 1 << 20 ? 1 << 20 : aniso));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void cmd_bloom(int id, const char* line) {
    GlBloomDebug d{};
    gl_renderer_bloom_debug(&d, float(json_get_fraction(line, "strength", -1)),
                            float(json_get_fraction(line, "threshold", -1)));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%" PRIu64
                          ",\"timed\":%" PRIu64 ",\"us_mean\":%.1f,\"gen_timed\":%" PRIu64
                          ",\"gen_us_mean\":%.1f,\"reused\":%" PRIu64 "}",
                          id, double(d.strength), double(d.threshold), d.passes, d.timed, d.us_mean, d.gen_timed,
                          d.gen_us_mean, d.reused);
}

namespace {

void send_hd_textures(int id) {
    HdTexturesDiag d{};
    gpu_hd_textures_get_diag(&d);
    const int backend = gr_backend();
    const char* name = backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software";
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%d,\"replacements\":%d,\"dump\":%s,\"format\":%d,"
        "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%" PRIu64
        ",\"draw_queries\":%" PRIu64 ",\"matched_draws\":%" PRIu64 ",\"ready_draws\":%" PRIu64
        ",\"applied_draws\":%" PRIu64 ",\"dumped_textures\":%" PRIu64 ",\"pending_dump_sources\":%" PRIu64
        ",\"composition_hits\":%" PRIu64 ",\"composition_builds\":%" PRIu64 ",\"composition_pixels\":%" PRIu64
        ",\"gl_uploads\":%" PRIu64 ",\"gl_evictions\":%" PRIu64 ",\"decoded_images\":%" PRIu64
        ",\"decode_evictions\":%" PRIu64 ",\"decoded_bytes\":%" PRIu64 ",\"diagnostic\":\"%s\"}",
        id, debug_json_escape(d.root.c_str(), 8191).c_str(), d.active, d.replacements, d.dump ? "true" : "false", d.format,
        name, backend == 1 ? "true" : "false", d.replacement_count, d.draw_queries, d.matched_draws, d.ready_draws,
        d.applied_draws, d.dumped_textures, d.pending_dump_sources, d.composition_hits, d.composition_builds,
        d.composition_pixels, d.gl_uploads, d.gl_evictions, d.decoded_images, d.decode_evictions, d.decoded_bytes,
        debug_json_escape(d.diagnostic.c_str(), 4095).c_str());
}

}  // namespace

void cmd_hd_textures(int id, const char* line) {
    const long replacements = json_get_int(line, "replacements", -1);
    const long dump = json_get_int(line, "dump", -1);
    const bool reload = json_get_int(line, "reload", 0) != 0;
    HdTexturesDiag d{};
    gpu_hd_textures_get_diag(&d);
    if (replacements != -1 || dump != -1 || reload) {
        // Checked before anything changes.
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
            return send_error(id, "replacements and dump must be 0 or 1");
        if (d.root.empty()) return send_error(id, "no texture pack is configured; enable the mod and click Play");
        char message[512] = "";
        int ok = 1;
        if (replacements >= 0) {
            ok = gpu_hd_textures_configure(d.root.c_str(), int(replacements), dump >= 0 ? int(dump) : d.dump,
                                           message, sizeof message);
        } else {
            if (dump >= 0) gpu_hd_textures_set_dump_enabled(int(dump));
            if (reload) ok = gpu_hd_textures_reload(message, sizeof message);
        }
        if (!ok) return send_error(id, debug_json_escape(message, sizeof message - 1).c_str());
    }
    send_hd_textures(id);
}

void cmd_hd_uploads(int id, const char* line) {
    static char buf[16384];
    buf[0] = 0;
    const int n = gpu_hd_textures_debug_uploads_at(int(json_get_int(line, "x", 0)), int(json_get_int(line, "y", 0)),
                                                   buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, n, buf);
}

void cmd_post_shader(int id, const char* line) {
    char path[512];
    if (json_get_str(line, "path", path, sizeof path)) {
        std::string preset;
        if (!debug_shader_resolve(id, path, &preset)) return;
        gl_renderer_set_post_shader(preset.c_str());
    }
    char members[1536];
    members[0] = 0;
    const int n = gl_renderer_post_shader_debug(members, sizeof members);
    if (n <= 0 || members[0] == 0) return send_error(id, "post shader diagnostics exceed response capacity");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", id, gl_renderer_post_shader_loaded(), members);
}

void cmd_fmv_hd(int id, const char*) {
    char members[512];
    members[0] = 0;
    gl_renderer_fmv_hd_debug_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}
