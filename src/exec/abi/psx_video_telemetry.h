/* Screenshots, present telemetry and present thumbnails, exported to
   presenters and plugins. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Screenshots: a request names the file; the next presenter that draws takes
   it. Requesters watch present_shot_seq and then read present_shot_ok. */
int present_shot_request(const char* path);
int psx_video_telemetry_capture(const char* path);
int present_shot_take(char* buf, int size);
/* 1 while a screenshot request waits for a present. */
int present_shot_pending(void);
void present_shot_done(int ok);
uint32_t present_shot_seq(void);
int present_shot_ok(void);

/* Present cadence over the intervals between successful swaps. */
typedef struct PsxVideoCadenceReport {
    uint32_t valid;
    uint32_t swaps;
    uint32_t mean_us;
    uint32_t p50_us;
    uint32_t p95_us;
    uint32_t p99_us;
    uint32_t max_us;
    uint32_t hitches;
    double span_ms;
    double fps;
} PsxVideoCadenceReport;

/* Presenter codes of the present geometry. */
enum { PSX_PRESENTER_SOFTWARE = 1, PSX_PRESENTER_OPENGL = 2, PSX_PRESENTER_VULKAN = 3 };

typedef struct PsxVideoTelemetrySnapshot {
    uint64_t presents;
    uint64_t failures;
    uint32_t geometry_valid;
    uint32_t presenter;      /* geometry[0] */
    uint32_t internal_scale; /* geometry[1] */
    uint32_t present_seen;
    uint32_t source_w, source_h;     /* geometry[2], [3] */
    uint32_t output_w, output_h;     /* geometry[4], [5] */
    uint32_t viewport_w, viewport_h; /* geometry[6], [7] */
} PsxVideoTelemetrySnapshot;

void psx_video_telemetry_present(int ok);
void psx_video_telemetry_present_at(int ok, uint64_t now_us);
PsxVideoCadenceReport* psx_video_telemetry_cadence(int window_ms, int reset, PsxVideoCadenceReport* out);
int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, int size);
void psx_video_telemetry_compose(uint32_t presenter, uint32_t internal_scale, uint32_t source_w, uint32_t source_h,
                                 uint32_t output_w, uint32_t output_h, uint32_t viewport_w, uint32_t viewport_h);
void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out);

/* Video configuration: renderer 0 none, 1 software, 2 OpenGL, 3 Vulkan. */
typedef struct PsxVideoConfigTelemetry {
    int32_t renderer;
    int32_t internal_resolution;
    int32_t aspect_num;
    int32_t aspect_den;
    int32_t widescreen;
} PsxVideoConfigTelemetry;
void psx_video_config_telemetry(PsxVideoConfigTelemetry* out);

/* Thumbnails, 120 pixels high, of recently presented frames. Buffers handed
   out by the getters are the caller's to free(). */
uint32_t present_image_ring_thumb_w(int width, int height);
int present_image_ring_accepting(void);
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, uint32_t width, int stride, int flip);
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride);
void present_image_ring_set_frozen(int on);
int present_image_ring_frozen(void);
void present_image_ring_span(uint32_t* min_frame, uint32_t* max_frame, uint32_t* count);
void present_image_ring_sequence_span(uint32_t* min_seq, uint32_t* max_seq);
int present_image_ring_get_rgb(uint32_t frame, uint8_t** pixels, uint32_t* width, uint32_t* height);
int present_image_ring_get_sequence_rgb(uint32_t seq, uint8_t** pixels, uint32_t* width, uint32_t* height,
                                        uint32_t* frame);

#ifdef __cplusplus
}
static_assert(sizeof(PsxVideoCadenceReport) == 48, "cadence report layout");
static_assert(sizeof(PsxVideoTelemetrySnapshot) == 56, "telemetry snapshot layout");
static_assert(sizeof(PsxVideoConfigTelemetry) == 20, "video config layout");
#endif
