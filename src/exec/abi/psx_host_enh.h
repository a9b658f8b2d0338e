/* Host enhancement requests: the record the built-in look-and-feel plugins
   fill at session start and the host reads when it settles its video, audio
   and rewind settings, the live appliers the host installs, the option-text
   parsers, and the internal-resolution request in lines that title code
   makes. Exported under plain names. Emulation thread only; no lock. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_HOST_ENH_PATH_BYTES 4096

/* Each group has a flag the plugin sets when it made its request; within a
   group -1 means no value, and the host keeps its own setting. */
typedef struct PsxHostEnhRequests {
    int32_t crt_requested;
    int32_t crt_screen_kind;       /* 0 raw, 1 crt, 2 composite, 3 trinitron */
    int32_t crt_scanlines;         /* 1 on, 0 off */
    int32_t crt_scanline_strength; /* percent 1..100 */
    int32_t image_requested;
    int32_t image_smoothing;       /* 1 smooth, 0 sharp */
    int32_t image_texture_filter;  /* 0 nearest, 1 bilinear, 3 xbr */
    int32_t image_fmv_filter;      /* 0 nearest, 1 bilinear, 2 sharp, 3 bicubic */
    int32_t image_dithering;       /* 0 off, 1 native, 2 fine */
    int32_t audio_requested;
    int32_t rewind_requested;
    int32_t rewind_depth;          /* 50, 100, 150 or 200 */
    int32_t rewind_interval;       /* 1, 4, 8, 12 or 15 */
    int32_t resolution_requested;
    int32_t resolution;            /* internal-resolution code; 0 "default" */
    int32_t resolution_minimum;    /* code, a line count 2..8640, or 0 none */
    int32_t resolution_supersample;/* thousandths 1000..4000, or 0 none */
    int32_t resolution_dynamic;    /* 0 not set, 1 off, 2 on */
    int32_t post_requested;
    int32_t post_antialiasing;     /* 0 off, 1 fxaa, 2 fxaa_hq */
    int32_t post_bloom;            /* 1 on, 0 off */
    int32_t post_bloom_strength;   /* percent 1..200 */
    int32_t post_shader;           /* 1 on, 0 off */
    char post_shader_path[PSX_HOST_ENH_PATH_BYTES];
} PsxHostEnhRequests;

#ifdef __cplusplus
static_assert(offsetof(PsxHostEnhRequests, post_shader_path) == 23 * 4, "PsxHostEnhRequests layout");
static_assert(sizeof(PsxHostEnhRequests) == 23 * 4 + PSX_HOST_ENH_PATH_BYTES, "PsxHostEnhRequests size");
#endif

typedef void (*PsxHostEnhLiveApplier)(void);
typedef int (*PsxHostEnhResolutionApplier)(void);

void psx_host_enh_reset(void);
void psx_host_enh_request_crt(int32_t screen_kind, int32_t scanlines, int32_t strength);
void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter);
void psx_host_enh_request_image_dithering(int32_t value);
void psx_host_enh_request_audio(void);
void psx_host_enh_request_rewind(int32_t depth, int32_t interval);
void psx_host_enh_request_resolution(int32_t code);
void psx_host_enh_request_resolution_options(int32_t minimum, int32_t supersample, int32_t dynamic);
void psx_host_enh_request_post(int32_t antialiasing, int32_t bloom, int32_t bloom_strength, int32_t shader,
                               const char* shader_path);
/* Copies the whole record; a null destination copies nothing. */
void psx_host_enh_requests(PsxHostEnhRequests* out);

/* A null function removes the applier. */
void psx_host_enh_set_live_applier(PsxHostEnhLiveApplier applier);
void psx_host_enh_set_resolution_applier(PsxHostEnhResolutionApplier applier);
/* 1 after calling the look applier, 0 when none is installed. */
int psx_host_enh_apply_live(void);
/* The resolution applier's result as 0 or 1; 0 when none is installed. */
int psx_host_enh_apply_resolution_live(void);

/* Option-text parsers; each takes a NUL-terminated text or null. */
int32_t psx_host_enh_parse_screen_kind(const char* text);
int32_t psx_host_enh_parse_tristate(const char* text);
int32_t psx_host_enh_parse_strength(const char* text);
int32_t psx_host_enh_parse_smoothing(const char* text);
int32_t psx_host_enh_parse_dithering(const char* text);
int32_t psx_host_enh_parse_texture_filter(const char* text);
int32_t psx_host_enh_parse_fmv_filter(const char* text);
int32_t psx_host_enh_parse_rewind_depth(const char* text);
int32_t psx_host_enh_parse_rewind_interval(const char* text);
int32_t psx_host_enh_parse_internal_resolution(const char* text);
int32_t psx_host_enh_parse_resolution_min(const char* text);
int32_t psx_host_enh_parse_supersample(const char* text);
int32_t psx_host_enh_parse_post_aa(const char* text);

/* The internal-resolution request in lines: 0 none, else 120..8192. Setting
   returns 1 when accepted, 0 (nothing changed) otherwise. */
int psx_mod_set_internal_resolution(uint32_t lines);
uint32_t psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);

#ifdef __cplusplus
}
#endif
