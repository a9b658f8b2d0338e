// The OpenGL renderer's module state and the helpers its files share. One
// context per process; everything here runs on the thread that owns the GL
// context (the emulation thread while no render thread runs).
#pragma once
#include <SDL3/SDL_opengl.h>
#include <SDL3/SDL_video.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gpu/gpu_backend.h"
#include "render/gl/gl_ring.h"
#include "render/sw/sw_blend_run.h"

struct SDL_Window;

// Entry points beyond OpenGL 1.x: the required ones stop the initialisation
// when missing; every use of an optional one tests the pointer first.
#define KX_GL_REQUIRED_FNS(X)                                                                                 \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                                   \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                   \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                                 \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                     \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                           \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                                   \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                                 \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                                   \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                     \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                                   \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                         \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                       \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                       \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                         \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                                                         \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                                                         \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                                                         \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                                         \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                                                         \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                                                                         \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                                       \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                                                       \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                         \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                                 \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                             \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                             \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                                 \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                       \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                                                               \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                                       \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                       \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                                       \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                     \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                             \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                                     \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                             \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                             \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                       \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                   \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                               \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                             \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                           \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                                     \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                           \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                                     \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

#define KX_GL_OPTIONAL_FNS(X)                                                                                 \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                                                       \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                                                 \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                                       \
    X(PFNGLENDQUERYPROC, glEndQuery)                                                                           \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                                     \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                                                           \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                                                   \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                                 \
    X(PFNGLMAPBUFFERPROC, glMapBuffer)                                                                         \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                                                     \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                                                         \
    X(PFNGLWAITSYNCPROC, glWaitSync)                                                                           \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                                                                       \
    X(PFNGLTEXBUFFERPROC, glTexBuffer)

namespace kxgl {

// The loaded entry points. glBindFramebuffer holds the redirecting wrapper
// once loaded; every bind of this renderer goes through it.
#define KX_GL_FN_DECL(type, name) extern type name;
KX_GL_REQUIRED_FNS(KX_GL_FN_DECL)
KX_GL_OPTIONAL_FNS(KX_GL_FN_DECL)
#undef KX_GL_FN_DECL

constexpr int kVramW = 1024, kVramH = 512;
constexpr int kMaxScale = 32;
constexpr int kUploadSlots = 16;
constexpr int kCohRecords = 65536;
constexpr uint64_t kDefaultBudgetMiB = 2048;

// Inclusive rectangle with a valid flag; rect_add grows it clamped to VRAM.
struct RectRec {
    int x0, y0, x1, y1;
    int valid;
};

struct UploadRect {
    int32_t x0, y0, x1, y1;
    uint32_t used;
};

// Clamp reasons of the scale decision.
enum : int { kClampTexture = 1, kClampBudget = 2, kClampCeiling = 4 };

// What the scale decision settles for a requested scale; message is the line
// to log (empty: none).
struct ScaleDecision {
    int surface_scale;
    int effective_scale;
    int window_scale;  // below 2: no window possible
    int window_mode;
    int clamp_reasons;
    char message[320];
};
// gpu_limit 0: unknown; budget 0: none; hires_window: the first character of
// PSX_GL_HIRES_WINDOW, 0 when unset.
ScaleDecision decide_scale(int requested, int gpu_limit, uint64_t budget_bytes, char hires_window);
// PSX_GL_VRAM_BUDGET_MB as bytes (0: no budget).
uint64_t parse_budget(const char* text);
// PSX_GL_MAX_DIM applied to the driver's limit (0: unknown).
int apply_max_dim(int gpu_limit, const char* text);

struct Programs {
    GLuint present, blend, flat, tex, copy, wcopy, pack, stencil, settle;
};

// Uniform locations of the programs the coherency and drawing code drive.
struct Uniforms {
    GLint copy_shift, copy_src, copy_stp, copy_maskset, copy_div, copy_off;
    GLint wcopy_shift, wcopy_xoff, wcopy_xhalf, wcopy_src, wcopy_stp, wcopy_maskset, wcopy_div, wcopy_off;
    GLint pack_hr, pack_scale;
    GLint stencil_src, stencil_off;
    GLint settle_rect;
    // Both drawing programs, [0] untextured, [1] textured.
    GLint shift[2], xoff[2], xhalf[2], xscale[2], xcenter[2], zbias[2], dither[2], accurate[2], skip[2], bcls[2];
    GLint badd;
    GLint hd_texture, vram, palette, semipass, semimode, maskset, aniso;
};

struct State {
    SDL_Window* window;
    SDL_GLContext context;
    int active;
    int requested_scale = 1;
    int effective_scale = 1;
    int surface_scale = 1;
    int window_mode;
    int gpu_limit;
    uint64_t budget;
    int clamp_reasons;
    int alloc_retries;
    int allocated_scale;
    int swap_interval = 1;
    uint32_t swap_changes;
    int vendor_nvidia;
    int cap_cache = -1;
    int8_t blend_state = -1, stencil_state = -1;
    int sampler_units_once = 1;
    int accurate = 1, dither_mode = 1, aniso = 1;
    int skip_field = -1;
    int texture_lod;
    // Presentation switches the core keeps for presentation and the batches.
    int post_aa;
    int wide_fast = 1;
    int texture_window_batching;
    // Post anti-aliasing passes run, counted by the post-effect code.
    uint64_t post_aa_passes;
    // A post-effect chain reads the mask; set by the post-effect code, which
    // then calls pgxp_render_wanted_refresh.
    int postfx_mask_wanted;
    // PGXP depth test, seam closing mode and perspective-correct colour.
    int pgxp_depth, pgxp_seam, pgxp_color_persp;
    // Average depth rise between depth-tested triangles that clears the
    // depth buffer first; 0: never.
    float pgxp_depth_threshold = 4096.0f;
    // Bloom sources are marked in stencil bit 1 while this is on.
    int bloom_tracking;

    GLuint native_tex, vram16_tex, vram16_fbo;
    GLuint hr_tex, hr_rb, hr_fbo;
    GLuint scratch_tex, scratch_fbo;
    int scratch_w, scratch_h;
    GLuint hr_scratch_tex, hr_scratch_fbo;
    int hr_scratch_w, hr_scratch_h;
    GLuint present_src_tex, interp_tex[3];
    GLuint unpack_buf;
    Programs prog;
    Uniforms u;
    GLuint vao_flat, vbo_flat, vao_tex, vbo_tex, vao_copy, vbo_copy, vao_empty;
    GLenum last_fb_status;
    uint32_t* staging;  // 1024 x 512 RGBA8

    // GPU timing.
    int timing;
    GLuint scene_q[4], present_q[4];
    GLuint* ts_rings[4];
    uint64_t perf_freq;
};
extern State g;

// Coherency state of the CPU VRAM and the GL surfaces.
struct Coherency {
    uint16_t* cpu_vram;
    UploadRect uploads[kUploadSlots];
    int upload_count;
    RectRec pack;
    RectRec written;
    RectRec hires;  // drawn while the effective scale is above 1
    int gl_written;
    int cpu_auth_dual;
    int hd_mode, hd_pending;
    int depth24;
    RectRec band;
    int mask_stencil_in_step;
    uint64_t cells[32];
    uint64_t probe_skipped, probe_presented, probe_marks;
    uint64_t readbacks, cpu_flat_rects;
    int perf_diag = -1;
    uint64_t up_flushes, up_rects, up_pixels, up_convert_ticks, up_tex_ticks, up_draw_ticks;
    int pbo_upload = -1;
    uint64_t coh_total;
    uint8_t coh_ring[kCohRecords][16];
};
extern Coherency c;

enum CohKind : uint8_t {
    kCohUpload = 1, kCohFill, kCohCopySrc, kCohCopyDst, kCohPrim, kCohPack, kCohReadback, kCohPresent,
    kCohCpuWrite, kCohPeek, kCohCompare
};

// The GL side of the GPU's drawing state, kept by the backend operations.
struct DrawState {
    int semi_on, semi_mode;
    int dither;
    int mask_set, mask_check;
    uint32_t texture_window;  // GP0 E2h bits 0..19
    int mod_r = 128, mod_g = 128, mod_b = 128, raw;
    // Valid for the next triangle only.
    int precise;
    float px[3], py[3];
    int persp;
    float pw[3];
    int depth;
    float pz[3];
    // Texture coordinates of a projected triangle, taken as they are.
    int projected;
    float pu[3], pv[3];
    int left = 0, top = 0, right = kVramW - 1, bottom = kVramH - 1;
    int off_x, off_y;
    int filter;
    int wide_width, wide_margin;
    int wide_active;  // a native-wide surface is the current target
    int target_x;     // VRAM x of the displayed area the wide target shows
    int view_shift, view_left, view_right;  // native-wide view, 0 when off
    int ablation;
    // Set only while the operation that owns them hands a primitive on.
    int shaded, sprite, cpu_drawn;
    const uint32_t* shaded24;  // a shaded primitive's 24-bit colours, or null
};
extern DrawState ds;

constexpr int kBatchVerts = 8190;
constexpr int kGeoFloats = 6;
constexpr int kTexFloats = 27;
constexpr int kLineRecords = 1365;

struct FlatBatchKey {
    int lines, blend, mask_set, backdrop, depth_mode, bloom;
};

struct TexBatchKey {
    int blend_class, mask_set, filter, backdrop;
    GLuint bank_tex;
    int live_clut;
    GLuint hd_tex;
    uint32_t texture_window;
    int depth_mode, bloom;
};

enum TexBreakReason {
    kBreakSource, kBreakClass, kBreakMaskSet, kBreakFilter, kBreakBackdrop, kBreakWindow, kBreakFull, kBreakDepth
};

struct FlatBatch {
    float v[kBatchVerts * kGeoFloats + kLineRecords * 12];
    int count;
    FlatBatchKey key;
    float lines[kLineRecords * 12];
    int line_at[kLineRecords];
    int line_count;
    int exact;  // holds Gouraud triangles shaded as the console steps them
    uint32_t c24[kBatchVerts];  // each vertex's 24-bit colour
    SwBlendRun settle;  // at 1x with accurate blending
};

// Ints of a textured triangle's record: its leftmost vertex, then the
// base, x and y gradients of u and v, and those of red, green and blue.
constexpr int kTexPlaneInts = 24;

struct TexBatch {
    float v[kBatchVerts * kTexFloats];
    int count;
    TexBatchKey key;
    int exact;  // holds triangles textured as the console steps them
    int32_t plane[kBatchVerts / 3 * kTexPlaneInts];
    SwBlendRun settle;  // at 1x with accurate blending
    SwBlendRun mask_late;  // under mask check: texel mask bits reach the stencil late
};

struct BatchSite {
    uint32_t site;
    uint64_t count;
};

struct BatchStats {
    // Primitives drawn in GL plus flat rectangles drawn on the CPU instead.
    uint64_t scene_prims;
    uint64_t culled, marked, flushes, stretched, deferred;
    uint64_t tex_prims, tex_flushes, tex_breaks[8];
    uint64_t flush_ticks;  // CPU time of textured flushes, performance counter
    int flush_nesting;
    BatchSite sites[2][128];  // 0 textured, 1 flat
};

extern FlatBatch s_fb;
extern TexBatch s_tb;
extern BatchStats bs;

// Primitive batching and submission.
void gpu_geometry(GLenum mode, const int* xs, const int* ys, const uint16_t* colours, int count, int blend);
void flush_flat_batch_impl();
// Drops the exact shading's triangle table with the context that made it;
// the next context makes its own at its first exact batch.
void tri_table_release();
constexpr int kExactUnit = 5;
// Per-triangle integer records of a batch drawn by the console's rule at
// 1x, on the exact unit as prog's u_tri (ivec4 texels); unbind after the draw.
void exact_table_bind(GLuint prog, const int32_t* rec, int ints);
void exact_table_unbind();
void flush_tex_batch_impl();
void flush_line_batch();
void batch_site_note(int table, uint32_t site);
int mark_prim_dirty(const int* xs, const int* ys, int count);
void flush_pack_if_sampling(int tx, int ty, int depth, int cx, int cy);
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
int bd_prim_gate(const int* xs, int count, int textured);
void hr_begin(bool scissor);
void hr_end();
// Blended results are settled to whole levels, clearing the low bits a
// blend leaves (see SwBlendRun): 1x, accurate blending.
bool settle_on();
// A line (count 2) or triangle (3, at ds's precise vertices when set)
// joins the run; false, leaving the run as it was, when it may cover a
// pixel of the run's.
bool settle_join(SwBlendRun& run, const int* xs, const int* ys, int count);
// Clears the low bits under the run's primitives and empties it. Leaves
// blending and stencil off and no program bound.
void settle_end(SwBlendRun& run);
// 1 when the primitive lies more than a pixel outside the draw area and may
// be dropped; counted as culled.
bool prim_culled(const int* xs, const int* ys, int count);

// Textured draws. raw_semi: raw flag in the low 32 bits, semi mode or -1 in
// the high 32 bits; limits null: computed.
void gpu_textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const float* colours,
                           int tpage, int clut_x, int clut_y, uint64_t raw_semi, const int* limits);
// packed = tpage << 32 | clut y << 16 | clut x.
void gpu_textured_rect(int x, int y, int w, int h, int ua, int va, int ub, int vb, uint64_t packed, int semi);
// 1 when the triangle is a one-pixel sliver: the completed triangle's uvs
// (and colours) and the second triangle are written; 0 with nothing written.
int psx_thin_tri_strip(const int* xs, const int* ys, const int* us, const int* vs, const uint32_t* colours,
                       int* out_us, int* out_vs, uint32_t* out_colours, int* xs2, int* ys2, int* us2, int* vs2,
                       uint32_t* colours2);
void bind_textured_resources(GLuint t0, GLuint t1, GLuint t2);
void tex_draw_passes_ex(int count, int blend_class, int mask_set, int mask_check, int in_place, int bloom);
void apply_psx_blend(int mode);
void mask_stencil_ex(int set, int check);
void bcls_begin(int textured, int additive);
void bcls_end_geo(int blend, int set, int check);
void skip_field_apply_uniforms();
uint64_t hd_gl_cache_budget();
// PSX_HD_GL_CACHE_MIB as bytes: decimal MiB clamped to 64..16384, 2048
// when unset.
uint64_t parse_hd_cache_mib(const char* text);
// Drops every cached replacement texture (the context is current).
void hd_gl_cache_clear();
// The cache entry holding the keys (through the hint table), or -1.
int hd_cache_find(uint64_t key_b, uint64_t key_a);

struct HdGlCacheEntry {
    uint64_t key_b, key_a, stamp;
    GLuint tex;
    uint64_t bytes;
    int32_t width, height;
};
struct HdGlCache {
    HdGlCacheEntry entries[4096];
    int16_t hint[8192];
    uint64_t bytes, uses;
    uint64_t budget;  // 0 until read
};
extern HdGlCache s_hd_gl_cache;

// Context, programs and state cache.
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
GLuint make_tex(GLint internal_format, int w, int h, GLenum format, GLenum type);
bool make_fbo(GLuint* fbo, GLuint tex, GLuint rb);
void glcap_enable(GLenum cap);
void glcap_disable(GLenum cap);
void drain_gl_errors();
// Public entry points that the emulation thread may call while the render
// thread owns the context borrow it first, under the operation's name.
void borrow_if_needed(const char* op);

// Surfaces and coherency.
void rect_add(RectRec* r, int x0, int y0, int x1, int y1);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
// Rebuilds the mask-bit stencil from the colour alpha when it is out of step.
void rebuild_mask_stencils();
void pack_flush();
void ensure_cpu();
void depth24_upload_policy();
// Row `row` of a 24-bit picture whose top-left is VRAM (x, y), w pixels of
// ARGB, from the CPU VRAM (made current first).
void depth24_display_row(int x, int y, int row, int w, uint32_t* out);
void depth24_mark_scanout_band();
void mark_gl_write(int x0, int y0, int x1, int y1);
void mark_cells(int x0, int y0, int x1, int y1);
void mark_all_cells();
void coh_log(uint8_t kind, int x0, int y0, int x1, int y1);
// Record number n of the coherency ring; 0 when it is not logged yet or was
// overwritten.
int coh_record(uint64_t n, uint8_t out[16]);
void coherency_reset();
// The CPU VRAM already holds what GL draws: 24-bit display, HD texture mode
// or dual CPU authority.
bool cpu_authoritative();
// The VRAM words of a rectangle as RGBA8 rows of w pixels: colour in steps
// of 8, alpha the mask bit.
void vram_to_rgba8(const uint16_t* vram, int x0, int y0, int w, int h, uint32_t* out);
// A surface pixel's channel as the console shows it: the 5-bit level the
// surface holds (k x 8 with accurate blending, else k x 255 / 31; a blend
// between levels is cut as packing cuts it), expanded as (k << 3) | (k >> 2),
// the software renderer's display rule.
inline uint32_t shown_channel(uint32_t v, bool accurate) {
    return gpu_level8(accurate ? v >> 3 : (v * 31 + 127) / 255);
}
inline uint32_t shown_argb(uint32_t p, bool accurate) {
    return (p & 0xFF000000u) | shown_channel((p >> 16) & 0xFF, accurate) << 16 |
           shown_channel((p >> 8) & 0xFF, accurate) << 8 | shown_channel(p & 0xFF, accurate);
}
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int stride, int64_t capacity, int* out_w,
                         int* out_h);
void set_copy_quad(int x0, int y0, int x1, int y1);
// Grows a staging texture to at least w x h (it never shrinks); false, with
// a message once per texture, when the GPU limit or the driver refuses it.
bool stage_tex_grow(GLuint tex, int* cur_w, int* cur_h, int w, int h, const char* name, int* refused_once);
// Sets stencil bit 0 from colour alpha over a rectangle of a target of
// fw x fh pixels, in tiles of at most 2048 through the copy scratch.
void rebuild_target_stencil_tiled(GLuint fb, int fw, int fh, int x, int y, int w, int h);

// Native-wide surfaces: four slots keyed by target x.
constexpr int kWideSlots = 4;
struct WideStats {
    uint64_t allocations, rebuilds, rebuilt_area, deferred;
};
extern WideStats wide_stats;
// The slot framebuffer of target x, created when a slot is free; 0 when no
// wide width is set, all slots are used or the GPU limit refuses the size.
GLuint wide_fbo_for(int target_x);
void wide_free_all();
// Re-arms the once-per-configuration message about the GPU limit.
void wide_rearm_messages();
void wide_set_active(GLuint fbo);
GLuint wide_active_fbo();
int wide_slot_of_fbo(GLuint fbo);
// Grows a slot's stencil-dirty rectangle (half-open, surface pixels at 1x).
void wst_add(int slot, int x0, int y0, int x1, int y1);
void wst_dirty_rect(int slot, int out[4]);
int wide_view_enabled();
// Before a draw into the current wide surface under mask check: rebuilds its
// stale stencil unless the centre copy will refresh it.
void wide_stencil_ready();
// The native-wide CPU work of the frame being drawn, for the frame record.
struct FrameWideWork {
    uint64_t cpu_ticks;  // performance counter
    uint64_t calls, target_sets, fbo_creations;
};
extern FrameWideWork s_frame_wide;
// With GPU timing on, each native-wide pass is bracketed by a timestamp pair
// (1,024 pairs per frame, more are counted as lost); the frame record sums
// them. Nothing is done with timing off.
void wide_gpu_mark_begin();
void wide_gpu_mark_end();
// The program that draws texels of one native-wide surface into another,
// built on first use; null when it does not build.
struct WideFeedbackProgram {
    GLuint prog;
    GLint rect, size, src, dst_scale, src_delta, mod, raw, accurate;
};
const WideFeedbackProgram* wide_feedback_program();
// A clipped VRAM copy on the high-resolution surface under the mask bits;
// false when the scratch cannot hold it.
bool gl_copy_rect(int sx, int sy, int dx, int dy, int w, int h);

// Textured batch policy.
struct BatchPolicy {
    int blend_class;
    int solo;
};
BatchPolicy gl_batch_policy_lle(int semi_mode, int check_mask, int bank_batches);
BatchPolicy gl_batch_policy_hle(int semi_mode, int check_mask, int bank_batches);
BatchPolicy gl_batch_classify(int semi_mode, int check_mask, int bank_batches);
const char* gl_batch_policy_name();

// Program texts.
extern const char* const kFlatVs;
extern const char* const kFlatFs;
extern const char* const kTexVs;
extern const char* const kTexFs;
extern const char* const kCopyVs;
extern const char* const kWindowCopyVs;
extern const char* const kCopyFs;
extern const char* const kFullScreenVs;
extern const char* const kPackFs;
extern const char* const kStencilFs;
extern const char* const kSettleVs;
extern const char* const kSettleFs;

extern const GpuBackend GL_BACKEND;
// The recording table in force while the render thread runs.
extern const GpuBackend GL_RT_BACKEND;
// Runs a recorded HD texture note: 1 upload tracked, 2 upload begun, 3 copy
// begun (from src x, src y), 4 copy ended, else the area invalidated.
void hd_note_exec(int type, int x, int y, int w, int h, int src_x, int src_y);

// PGXP depth and seam closing.
struct DepthState {
    int in_use, cleared, reason;
    float prev_avg;
    uint64_t clears_by_reason[5], clears, tested, seams;
};
extern DepthState dstate;
float pgxp_depth_near();
float pgxp_depth_tolerance();
float pgxp_seam_px();
// Marks the depth buffer stale (1 draw area changed, 2 VRAM filled, 4
// present) when it is in use.
void pgxp_depth_mark_stale(int reason);
// The PGXP depth option changed: the next depth-tested triangle clears.
void pgxp_depth_option_changed();
// Depth mode of the triangle about to be batched (1 depth-tested, running
// the lazy clear first; 0 painter's order).
int depth_mode_for(int opaque);
void depth_before_tri();
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int count);
// Alpha codes carrying a vertex depth w.
float depth_code_geo(float base, int mask, int dither, float w, int cp);
float depth_code_tex(float w, int cp);
// Seam expansion in VRAM pixels for the effective scale; 0: none.
float seam_distance();
int seam_expand(float* x, float* y, float* weights, float d);
void seam_attr(const float* weights, float* a, int stride, int n, const float* q);
// Depths of the expanded vertices from the weights and the three depths.
void seam_depths(const float* weights, const float* z, float* out);
FILE* pgxp_tri_log();
void pgxp_tri_log_tri(char kind, int depth_mode, int blend, const float* v, int stride);
// Tests: the settings are read again and the log closed.
void depth_settings_reread();
// Recomputes whether vertices carry PGXP data for drawing: a PGXP option or
// a post-effect chain that reads the mask.
void pgxp_render_wanted_refresh();
// The uniforms of the drawing programs from the accurate-blending flag and
// the dithering mode (nothing while the programs do not exist).
void accurate_apply_uniforms();
void dither_apply_uniforms();

// High-resolution windows and the deferred pass queue.
struct PassQueueRecord {
    uint8_t kind;  // 1 textured, 2 untextured
    uint8_t blend;  // 255 opaque
    uint8_t mask_set, mask_check;
    GLuint unit[3];
    int32_t left, top, right, bottom;
    uint64_t pool_offset;
    int32_t count;
    GLuint wide_fbo;
    int32_t wide_xoff;
    float wide_xscale, wide_xcenter;
    int32_t band[4];
    uint8_t depth_mode;
};
struct HiwStats {
    uint64_t drains, queued, tiles_created;
};
extern HiwStats hiw_stats;
// Depth mode of the flush in progress, recorded with queued batches.
extern int s_flush_depth_mode;
PassQueueRecord* hiw_enqueue(int kind, const float* v, int count, int stride);
void hiw_wide_set(PassQueueRecord* r, int backdrop);
void hiw_flush_queue();
void hiw_flush_tail();
int hiw_queue_size();
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// Makes tile number tile the target of the window copy program, sampling src
// at fragment / div + offset; the caller scissors and draws.
void hiw_blit_begin(int tile, GLuint src, int div, int off_x, int off_y, int mask_set);
// A high-resolution surface of 1024 x 512 at scale; 0 with all outputs 0
// when it cannot be made.
int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void flat_batch_draw_hr_lines(int n, int count);
// Deletes every tile (surfaces rebuilt, shutdown).
void hiw_free_all();
int hiw_window_count();
// Tests: the queue's growth fails while set.
void hiw_fail_growth_for_test(int on);

// The native-wide pass of a batch.
struct WideStretch {
    float scale, centre;
};
WideStretch wide_stretch(int backdrop);
// 1 when a batch of count vertices at stride needs the native-wide pass;
// native-wide fast mode skips batches inside the 4:3 window.
bool wide_pass_needed(const float* v, int count, int stride);
// The native-wide decision of a flush: 1 with the stretch when the batch
// needs a pass (noted in the stencil-dirty rectangle and counted).
bool wide_decide(const float* v, int count, int stride, int backdrop, WideStretch* st);
void wst_note_draw(GLuint fb, const float* v, int count, int stride, int xoff, int check, float xscale,
                   float xcentre);
void wide_target_begin(int xoff, GLint loc_xoff, GLint loc_xhalf);
void wide_band_scissor_x(int x, int w);
// The direct pass around the caller's draw: begin binds and sets the
// uniforms of program slot t (0 untextured, 1 textured); end restores.
void wide_pass_begin(int t, WideStretch st);
void wide_pass_end(int t);
// 1 when queued batches with a native-wide pass are deferred.
bool wide_queue_on();
// Tests: PSX_GL_WIDE_STENCIL_FULL and PSX_GL_WIDE_QUEUE are read again.
void wide_settings_reread();
// The flat-rectangle operation suppresses the native-wide pass of its own
// triangles while it extends them over the wide width itself.
extern int s_wide_suppressed;
void rebuild_target_stencil(GLuint fb, int fw, int fh);
void wst_rebuild(int slot, bool margins_only);

void flush_flat_batch(const char* site);
void flush_tex_batch(const char* site);
void wide_state_reset();
void texture_banks_delete_all();
void texture_bank_deselect();
// The bank a textured draw samples instead of the VRAM page (0: none);
// live_clut: its CLUT entries still come from VRAM.
struct BankSelection {
    GLuint bank_tex;
    int live_clut;
};
BankSelection texture_bank_selection();
// Borrows the context under op while the render thread's table is in force
// (not on the render thread, not while already held).
void rt_borrow(const char* op);
// The recording table's upload-open flag (slot vram_upload_open).
int rec_upload_open();
// High-resolution window tiles, as presentation reads them.
constexpr int kHiwMaxTiles = 4;
struct HiwTile {
    int index;
    int start, end;  // VRAM columns
    GLuint tex, fbo;
    GLuint rb;  // depth-stencil
};
// The current tiles into out (kHiwMaxTiles entries); their count.
int hiw_tiles(HiwTile* out);
// Tests: tiles the test owns in place of the current ones (never deleted here).
void hiw_tiles_set_for_test(const HiwTile* tiles, int n);
// Allocates a tile over columns start..end replacing the tiles whose index
// bits are in replace; its index, or -1 when it cannot be placed.
int hiw_alloc_tile(int start, int end, uint32_t replace);
// Native-wide surfaces (0 to 3), as presentation reads them.
struct WideSurface {
    int base_x;
    int width, margin;
    int level;
    GLuint tex, fbo;
    GLuint rb;  // depth-stencil
};
// The surface whose base x is x, or -1.
int wide_surface_for_x(int x);
bool wide_surface_get(int index, WideSurface* out);
void wide_surface_widen(int index, int x0, int y0, int x1, int y1);
// A native-wide surface of the current wide width at scale; false when it
// cannot be made.
bool wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
// A slot's objects as they stand, for replacement at another scale.
struct WideSlotRaw {
    GLuint tex, rb, fbo;
    int scale;
};
bool wide_slot_raw(int slot, WideSlotRaw* out);
// Puts these objects in the slot's place at scale, deleting the old ones
// unless they are the same (the wide target follows); drop deletes them and
// frees the slot.
void wide_slot_install(int slot, GLuint tex, GLuint rb, GLuint fbo, int scale);
void wide_slot_drop(int slot);
// Puts other objects (and stencil-dirty rectangle x0, y0, x1, y1) in a
// slot's place without deleting its own, which are returned (the rectangle
// through rect); the wide target follows.
WideSlotRaw wide_slot_exchange(int slot, WideSlotRaw with, int rect[4]);
int wide_fast_on();
// 1 when the centre copy must not run this frame (netplay viewport, a full
// background composite, a set view of the wide surface).
int wide_blit_blocked();
// Render-thread recording: 1 when a call made now must record, 0 when it runs
// directly (a 24-bit display borrows the context first).
int rth_record_mode();
// The widescreen backdrop class of the primitive being recorded (the mode
// word of a draw record): bit 0 classified, bit 1 tagged, bits 2..3 phase.
int rth_draw_mode();
// A record of count 32-bit words; 0 when the ring took none.
int rth_rec_ints(int op, int mode, int count, const int32_t* words);
// A present record: the head, then the included overlay images.
constexpr int kPresentImages = 5;
struct PresentHead {
    int32_t osd_needs_present;
    uint32_t image_flags;  // bit i: overlay image i follows
    int32_t width[kPresentImages], height[kPresentImages];
    float rewind_slide;
    int32_t values[8];
    int32_t value_count;
};
static_assert(sizeof(PresentHead) == 88);
// The record of present operation op with count values (8 at most); false
// when the ring took none.
bool rth_record_present(int op, int count, const int32_t* values);
// Switches the recording table on (mirrors taken from the renderer) or off.
void rth_set_recording(int on);
// Ends a borrow: the context goes back and the mirrors are taken again.
void rth_release_borrow();
uint64_t rth_presents();
// The recorder's mirror of whether a native-wide target is active.
int rth_target_active();
// The render thread's OpenGL side.
// 1 while the render thread may run (renderer up, no dual authority or
// 24-bit upload policy, no HD upload open, no 24-bit display, no frame
// interpolation or render pass, no netplay, OpenGL selected).
int rth_eligible();
// Borrows the context under name: the ring drains, the emulation thread
// takes the context and the main VRAM (the shadow copied in first in HD
// texture mode). Nothing when not active, on the render thread or held.
void gl_rth_acquire(const char* name);
void gl_rth_ctx(void* user, int make_current);
void gl_rth_exec(void* user, const RingRecordHeader* header, const uint8_t* payload);
// Runs one record with its mode bits, without capture or measurement (what
// a replay of captured commands calls).
void rth_exec_op(const RingRecordHeader* header, const uint8_t* payload);
// Runs a present record (op 31 or 32) with its overlay images installed.
void rth_present_payload(int op, const uint8_t* payload);
// Installs a present record's overlay images (head, then pixels) as the
// ones the next swap draws.
void rth_overlays_install(const uint8_t* payload);
void rth_count_stale_present();
uint64_t rth_presents_stale();
// Copies the render thread's VRAM into the main one.
void rth_shadow_to_main();
// The executor's state back to its start (frame measurement included).
void rth_exec_reset();
// Per-frame cost measurement on the render thread.
void rth_measure_set(int on);
int rth_measure_on();
// Work that is not the frame's (a generated frame) runs between these: its
// time is excluded, and the frame's GPU time continues in a new query
// segment (four at most; beyond that it is not measured).
void rth_measure_pause();
void rth_measure_resume();
// 1 while the frame measurement's elapsed-time query is open.
int rth_measure_query_open();
// The context was given up mid-frame: that frame's measurement is void.
void rth_measure_void();
struct RthMeasureStats {
    uint64_t cpu_ns, gpu_ns, frame_ns, samples, discarded;
    int timer;  // -1 undecided, 0 off, 1 on
    uint64_t started, completed;
};
RthMeasureStats rth_measure_stats();
// The backdrop classification of the record being executed (mode word):
// 1 when classified, with tagged and phase.
int rth_exec_classified(int* tagged, int* phase);
// The widescreen values last sent with op 33.
void rth_exec_ws_values(int* flat, int* viewport, int* full);
// The words of the wide view last set through the ring (op 23).
void rth_exec_view_words(int32_t out[4]);
// The widescreen questions of the draw paths: the GPU front end's answers,
// or on the render thread those recorded with the record being executed.
int ws_flat_backdrop();
int ws_prim_phase();
int ws_prim_tagged();
int ws_local_viewport_width();
int ws_full_composite();
// Frame capture for frame generation on the render thread (switched on by
// rth_fg_set, which also clears its history).
enum FgRefusal { kFgRefuseInvalid, kFgRefuseOtherBuffer, kFgRefuseBreaker, kFgRefuseStale, kFgRefusePlanner,
                 kFgRefuseHold, kFgRefusalCauses };
void rth_fg_set(int on);
int rth_fg_on();
// Captures a record into the list of the displayed rectangle it draws to.
void rth_fg_capture(const RingRecordHeader* header, const uint8_t* payload);
// A present record (op 31 or 32, its values): the generated frames planned;
// 0 when it is presented as it is (a repeat, or generation refused with the
// reason and its cause counted); -1 when it is dropped as a repeat while a
// run shows in-between frames.
// behind: the thread runs more than a frame ahead and the previous present
// was dropped as stale.
int32_t rth_fg_present(int op, const int32_t* values, int stale, int behind);
// The render thread gave the context up: the capture history starts again.
void rth_fg_context_given_up();
struct RthFgStats {
    uint64_t refusals[kFgRefusalCauses];
    uint64_t planned;
    int cadence;
    char reason[112];
    int lists[3];  // records in the older, newer and current lists
    int known;     // display rectangles known
};
// Safe from any thread: what the render thread published.
RthFgStats rth_fg_stats();
// The text of the last refusal to plan ("" when the last flip planned).
void rth_fg_reason(char* out, size_t size);
// The render thread's CPU and GPU time per frame (moving averages, seconds;
// any thread may read them).
double rth_measure_cpu_frame_s();
double rth_measure_gpu_frame_s();
// What the render thread has spent waiting for the ring and swapping, in
// total: left out of the measured cost of the frames drawn meanwhile.
uint64_t rth_swap_and_wait_ns();
// Frame generation's tick; the next deadline in ns, 0 for none.
uint64_t fg_tick(void* user, uint64_t now_ns);
// A flip as the render thread saw it: planned frames (0 when none, then the
// not-planned cause 0 breaker, 1 ahead, 2 hold, 3 plan, or -1 for another).
void fg_count_flip(int cause, int32_t planned);
// The breaker (set up for the current method) allows generation now; the
// ceiling's current value into ceiling.
int fg_guards_allow(int32_t* ceiling);
// 1 when PSX_FRAME_GEN_FORCE began with 1 at the last switch: planning
// skips the breaker and holds.
int fg_forced();
// At a flip: 1 while a hold after a dynamic-resolution event runs (the
// pending hold reason becomes the last one either way).
int fg_flip_held();
// A present of the position last flipped to.
void fg_count_dup();
// Emulation thread, once per guest frame: a missed beat marks the guest late
// (on: the render thread runs). The beat restarts while off.
void fg_pace_frame(int on);
// The producer's summed ring waits, as the tick's clock sees them.
uint64_t fg_producer_wait_ns();
// At a flip: the late-guest mark, the producer's wait since the last flip
// and running behind, each tripping the hold-off when a generated frame was
// shown within 500 ms, else counted as ignored. Bit 0: the breaker tripped;
// bit 1: the ceiling tripped for running behind.
int fg_flip_signals(uint64_t wait_ns, int behind);
// The number of presents between the last two flips (1 to 4).
void fg_note_flip_vblanks(int vblanks);
// The capture spans a context hand-over: the list closed next is invalid.
void fg_lists_context_lost();
// A planned flip: the present record (bytes long) is kept for the in-between
// frames, the real frame is composed into its deferred target and the run's
// first tick runs.
void fg_run_begin(int op, const uint8_t* record, uint32_t bytes, int32_t n);
// At a flip: the finished GPU timings of generated frames become cost samples.
void fg_collect_timings();
// The guest frame rate (59.94 when not above 1) and the display's refresh
// rate as the host configured them.
double fg_guest_rate();
double fg_display_rate();
// What the real frames of one guest period cost: the swap time plus the
// render thread's CPU time per frame for each VBlank of the last flip.
double fg_real_cost();
// The cost estimate of one generated frame for a plan at guest period T.
double fg_cost_for_plan(double period);
// The camera fit between the two newest lists for a run of n frames; 0 when
// it is rejected (counted, with its reason).
int fg_fit_for_run(int32_t n);
// Ring operation 38 received (its 21 words).
void fg_note_source(const int32_t* words);
// Present-record overlay images: while installed the present draws these
// instead of asking their sources.
struct PresentOverlays {
    int installed;
    int osd_needs_present;
    float rewind_slide;
    const uint32_t* pixels[kPresentImages];
    int width[kPresentImages], height[kPresentImages];
};
extern PresentOverlays s_present_overlays;
// The present thread: started with the render thread when requested (a
// message on failure), ended with it.
void present_thread_begin();
void pt_end();
// The current slot's framebuffer, made or resized to the window; 0 when the
// present thread is off.
GLuint pt_target_fbo();
// Bumped each time a slot's framebuffer is made again.
uint64_t pt_slot_generation(int slot);
// Hands the finished frame to the present thread; false when it is off.
bool present_thread_submit();
// Binds a framebuffer without the present thread's redirection of 0.
void gl_bind_fb_direct(GLenum target, GLuint fb);
// Presentation and effects.
extern const char* const kPresentVs;
extern const char* const kPresentFs;
extern const char* const kFrameBlendFs;
int pass_refuse_write(const char* name, int x, int y, int w, int h);
// One presented frame as the present path records it while GPU timing is on.
struct FramePerfRecord {
    double total_ms, present_wall_ms, scene_gpu_ms, present_gpu_ms, wide_gpu_ms, prims, wide_passes, cpu_flush_ms,
        cpu_wide_ms, batches, wide_target_sets, fbo_creations;
    int32_t wide_frame, pad;
    double own;  // the render-pass code's value
    uint64_t frame;
};
static_assert(sizeof(FramePerfRecord) == 120);
constexpr int kFramePerfRecords = 256;
struct FramePerfRing {
    FramePerfRecord rec[kFramePerfRecords];  // record n at n mod 256
    uint64_t total;
};
extern FramePerfRing s_frame_perf;
int dyn_resources();
int dyn_wanted();
// Dynamic resolution switched on at the surface scale: resources and ceiling.
int dyn_switch_on();
// A scale change on the thread that owns GL; display {disabled, x, y, w, h}
// or null to ask the GPU front end. 1 when the surface is at the scale.
int dyn_apply(int scale, const int32_t* display);
// Ring operation 36: {scale, disabled, x, y, w, h}.
void dyn_exec_record(const int32_t* words);
// The dynamic-resolution ceiling (0 when it is off).
int dyn_ceiling();
// Adds to host ledger counter index (0..5) while dynamic resolution is on.
void dyn_ledger_add(int index, uint64_t value);
// Context teardown: the resources and the ceiling go.
void dyn_release();
// Tests: a render pass counts as running while set; the timing switch is read again.
void dyn_test_set_pass_active(int on);
void dyn_test_reread_env();
// Tests: the new high-resolution surface cannot be allocated while set.
void dyn_test_fail_alloc(int on);
int render_pass_in_transaction();
int fg_replay_in_progress();
void fg_request_history_reset();
int present_redraw_countdown();
void present_release_resources();
// Cells of VRAM changed since the present last cleared them.
int cells_dirty(int x, int y, int w, int h);
// Sets (set 1) or clears the cells of an inclusive rectangle.
void present_dirty_rect(int x0, int y0, int x1, int y1, int set);
int present_thread_active();
GLuint present_thread_target_fbo();

}  // namespace kxgl
