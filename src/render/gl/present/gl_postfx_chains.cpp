// The four post-effect chains: lazy loading, the settings that switch them
// on (bloom strength, FXAA mode, the user's preset), the named uniform
// overrides mods and the host set, and the reports about them.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gte_enhance.h"
#include "render/gl/gl_backend.h"
#include "render/gl/present/postfx.h"
#include "base/env_switches.h"

namespace kxgl {

PfxChain s_pfx[kPfxChains];
PfxSettings s_pfx_set;
PfxCounters s_pfx_count;

namespace {

constexpr int kOverrides = 16;
struct Override {
    char name[32];
    float v[4];
};
// Written from any thread (mods), read by the renderer during a pass.
struct OverrideTable {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    int n = 0;
    Override e[kOverrides];
} s_ov;

struct OvLock {
    OvLock() {
        while (s_ov.lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~OvLock() { s_ov.lock.clear(std::memory_order_release); }
};

const char* const kBuiltinNames[kPfxChains] = {"bloom", nullptr, "fxaa", "fxaa_hq"};

void set_status(const char* fmt, const char* arg) {
    std::snprintf(s_pfx_set.status, sizeof s_pfx_set.status, fmt, arg);
}

// The active FXAA chain, or -1.
int fxaa_chain() {
    return g.post_aa == 1 ? kPfxFxaa : g.post_aa == 2 ? kPfxFxaaHq : -1;
}

bool chain_ready(int i) { return s_pfx[i].loaded && !s_pfx[i].failed; }

void release_user_chain() {
    PfxChain& c = s_pfx[kPfxUser];
    pfx_chain_release_gl(&c, g.context != nullptr);
    pfx_chain_free(&c);
    c.loaded = c.failed = 0;
    c.first_run = 0;
    s_pfx_set.status[0] = '\0';
}

}  // namespace

int pfx_stage_load(int i) {
    if (i < 0 || i >= kPfxChains) return 0;
    PfxChain& c = s_pfx[i];
    if (c.failed) return 0;
    if (c.loaded) return 1;
    char err[256] = "";
    const int ok = i == kPfxUser ? pfx_chain_load_file(s_pfx_set.path, &c, err, sizeof err)
                                 : pfx_chain_builtin(kBuiltinNames[i], &c, err, sizeof err);
    if (!ok) {
        std::printf("kestrix: post effect '%s' not loaded: %s\n", i == kPfxUser ? s_pfx_set.path : "built-in", err);
        if (i == kPfxUser) set_status("not loaded: %s", err);
        c.failed = 1;
        return 0;
    }
    c.loaded = 1;
    for (int k = 0; k < c.n_passes; ++k) {
        PfxPass& p = c.passes[k];
        p.uses_history = 0;
        for (int j = 0; j < p.n_inputs; ++j)
            if (p.inputs[j].source == kPfxHistory) p.uses_history = 1;
    }
    if (i == kPfxUser) {
        std::printf("kestrix: post shader '%s' (%d passes%s)\n", s_pfx_set.path, c.n_passes,
                    c.uses_mask ? ", mask" : "");
        std::snprintf(s_pfx_set.status, sizeof s_pfx_set.status, "parsed: %d passes", c.n_passes);
    }
    return 1;
}

void pfx_mask_wanted_update() {
    const bool user = s_pfx_set.path[0] != '\0';
    const bool bloom = s_pfx_set.bloom > 0.0f;
    gte_postfx_projection_enable(g.post_aa == 1 || g.post_aa == 2 || user || bloom ? 1 : 0);
    const int fx = fxaa_chain();
    const bool user_ready = user && chain_ready(kPfxUser);
    const bool fx_ready = fx >= 0 && chain_ready(fx);
    const int mask = bloom || (user_ready && s_pfx[kPfxUser].uses_mask) || (fx_ready && s_pfx[fx].uses_mask);
    s_pfx_set.depth_wanted = (user_ready && s_pfx[kPfxUser].uses_depth) ||
                             (bloom && chain_ready(kPfxBloom) && s_pfx[kPfxBloom].uses_depth) ||
                             (fx_ready && s_pfx[fx].uses_depth);
    if (mask != g.postfx_mask_wanted) {
        g.postfx_mask_wanted = mask;
        // The draw paths mark 3D and additive pixels in the stencil while
        // the mask is wanted.
        g.bloom_tracking = mask;
        pgxp_render_wanted_refresh();
    }
}

int pfx_any_active() {
    return s_pfx_set.bloom > 0.0f || s_pfx_set.path[0] || g.post_aa == 1 || g.post_aa == 2;
}

int pfx_override_get(const char* name, float out[4]) {
    OvLock lock;
    for (int i = 0; i < s_ov.n; ++i)
        if (!std::strcmp(s_ov.e[i].name, name)) {
            std::memcpy(out, s_ov.e[i].v, sizeof s_ov.e[i].v);
            return 1;
        }
    return 0;
}

void pfx_chain_release_gl(PfxChain* chain, int delete_objects) {
    for (PfxPass& p : chain->passes) {
        PfxPassGl& q = p.gl;
        if (delete_objects) {
            if (q.prog && glDeleteProgram) glDeleteProgram(q.prog);
            for (GLuint* f : {&q.out_fbo, &q.hist_fbo, &q.down_fbo})
                if (*f) glDeleteFramebuffers(1, f);
            for (GLuint* t : {&q.out_tex, &q.hist_tex, &q.down_tex})
                if (*t) glDeleteTextures(1, t);
        }
        q = PfxPassGl{};
    }
}

void pfx_context_lost(int delete_objects) {
    for (PfxChain& c : s_pfx) {
        pfx_chain_release_gl(&c, delete_objects);
        pfx_chain_free(&c);
        c.loaded = c.failed = 0;
        c.first_run = 0;
    }
    postfx_release_gl(delete_objects);
}

void pfx_reset_for_test() {
    pfx_context_lost(g.context != nullptr);
    s_pfx_set = PfxSettings{};
    s_pfx_count = PfxCounters{};
    if (g.postfx_mask_wanted) {
        g.postfx_mask_wanted = g.bloom_tracking = 0;
        pgxp_render_wanted_refresh();
    }
    {
        OvLock lock;
        s_ov.n = 0;
    }
    gte_postfx_projection_enable(0);
}

int pfx_json_quote(const char* text, char* out, size_t size) {
    size_t n = 0;
    auto put = [&](char ch) {
        if (n + 1 >= size) return false;
        out[n++] = ch;
        return true;
    };
    bool ok = size > 0 && put('"');
    for (const char* p = text ? text : ""; ok && *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '"' || ch == '\\') {
            ok = put('\\') && put(char(ch));
        } else if (ch < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", ch);
            for (const char* e = esc; ok && *e; ++e) ok = put(*e);
        } else {
            ok = put(char(ch));
        }
    }
    ok = ok && put('"');
    if (size) out[n < size ? n : size - 1] = '\0';
    return ok ? int(n) : -1;
}

}  // namespace kxgl

using namespace kxgl;

void gl_renderer_set_post_shader(const char* path) {
    borrow_if_needed("post_shader");
    if (!s_pfx_set.env_taken) {
        const char* env = base_env("PSX_POST_SHADER");
        if (env) {
            release_user_chain();
            std::snprintf(s_pfx_set.path, sizeof s_pfx_set.path, "%s", env);
            s_pfx_set.env_taken = 1;
        }
    }
    if (!s_pfx_set.env_taken) {
        release_user_chain();
        std::snprintf(s_pfx_set.path, sizeof s_pfx_set.path, "%s", path ? path : "");
    }
    if (s_pfx_set.path[0]) pfx_stage_load(kPfxUser);
    pfx_mask_wanted_update();
}

int gl_renderer_post_shader_loaded() { return s_pfx_set.path[0] && chain_ready(kPfxUser) ? 1 : 0; }

int gl_renderer_post_shader_debug(char* buf, int size) {
    borrow_if_needed("post_shader_debug");
    if (!buf || size <= 0) return 0;
    Override ov[kOverrides];
    int n = 0;
    {
        OvLock lock;
        n = s_ov.n;
        std::memcpy(ov, s_ov.e, sizeof(Override) * size_t(n));
    }
    size_t at = 0;
    const size_t cap = size_t(size);
    auto fail = [&]() {
        buf[0] = '\0';
        return 0;
    };
    auto text = [&](const char* s) {
        const size_t len = std::strlen(s);
        if (at + len >= cap) return false;
        std::memcpy(buf + at, s, len + 1);
        at += len;
        return true;
    };
    auto quoted = [&](const char* s) {
        const int w = pfx_json_quote(s, buf + at, cap - at);
        if (w < 0) return false;
        at += size_t(w);
        return true;
    };
    if (!text("\"path\":") || !quoted(s_pfx_set.path) || !text(",\"status\":") || !quoted(s_pfx_set.status) ||
        !text(",\"uniforms\":{"))
        return fail();
    for (int i = 0; i < n; ++i) {
        if ((i && !text(",")) || !quoted(ov[i].name) || !text(":[")) return fail();
        for (int k = 0; k < 4; ++k) {
            if (!std::isfinite(ov[i].v[k])) return fail();
            char num[32];
            std::snprintf(num, sizeof num, k ? ",%.9g" : "%.9g", double(ov[i].v[k]));
            if (!text(num)) return fail();
        }
        if (!text("]")) return fail();
    }
    if (!text("}")) return fail();
    return int(at);
}

void gl_renderer_set_bloom(float strength) {
    borrow_if_needed("set_bloom");
    strength = float(base_env_real("PSX_BLOOM", -HUGE_VAL, HUGE_VAL).value_or(strength));
    if (!(strength >= 0.0f)) strength = 0.0f;
    s_pfx_set.bloom = strength > 2.0f ? 2.0f : strength;
    pfx_mask_wanted_update();
}

float gl_renderer_get_bloom() { return s_pfx_set.bloom; }

void gl_renderer_bloom_debug(GlBloomDebug* out, float strength, float threshold) {
    borrow_if_needed("bloom_debug");
    if (strength >= 0.0f && strength <= 2.0f) {
        s_pfx_set.bloom = strength;
        pfx_mask_wanted_update();
    }
    if (threshold > 0.0f) s_pfx_set.threshold = threshold;
    if (!out) return;
    *out = GlBloomDebug{};
    out->strength = s_pfx_set.bloom;
    out->threshold = s_pfx_set.threshold;
    out->passes = s_pfx_count.bloom_frames;
    out->reused = s_pfx_count.reused;
}

void psx_host_set_post_uniform(const char* name, float a, float b, float c, float d) {
    if (!name || !name[0] || std::strlen(name) >= 32) return;
    const float v[4] = {a, b, c, d};
    for (float x : v)
        if (!std::isfinite(x)) return;
    OvLock lock;
    for (int i = 0; i < s_ov.n; ++i)
        if (!std::strcmp(s_ov.e[i].name, name)) {
            std::memcpy(s_ov.e[i].v, v, sizeof v);
            return;
        }
    if (s_ov.n >= kOverrides) return;
    Override& e = s_ov.e[s_ov.n++];
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::memcpy(e.v, v, sizeof v);
}
