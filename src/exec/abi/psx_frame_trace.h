/* Frame trace: one record per attempt at a stereo pair, kept in a bounded
   ring and read back as JSON, CSV or trace-event JSON. Exported so that the
   mod interface can time the game's own stages into the open record. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_FRAME_TRACE_STAGES 33
#define PSX_FRAME_TRACE_MAX_CAPACITY 4096

enum {
    PSX_FT_PUBLISHED = 0x1,
    PSX_FT_STALE = 0x2,
    PSX_FT_SHED = 0x4,
    PSX_FT_FAILED = 0x8,
    PSX_FT_XR_EMPTY = 0x10,
    PSX_FT_SCENE = 0x20,
    PSX_FT_IO = 0x40,
    PSX_FT_NO_TELEMETRY = 0x80,
    PSX_FT_BASELINE_REUSED = 0x100,
    PSX_FT_XR_REPEAT = 0x200,
};

typedef struct FrameTraceRecord {
    uint64_t seq;
    uint64_t open_ms;
    uint64_t guest_frame;
    uint64_t guest_cycle;
    uint64_t attempt;
    uint64_t pair_id;
    uint64_t pair_age_ms;
    uint32_t stages_us[PSX_FRAME_TRACE_STAGES];
    uint32_t shed;
    uint32_t shed_ms;
    uint32_t prims;
    uint32_t tex_prims;
    uint32_t prims_l;
    uint32_t prims_r;
    uint32_t tex_prims_l;
    uint32_t tex_prims_r;
    uint32_t cycles_l;
    uint32_t cycles_r;
    uint32_t vram_leaks;
    uint64_t tex_bytes;
    uint32_t gpu_scene_us;
    uint32_t gpu_present_us;
    uint32_t gpu_sample_age_frames;
    uint32_t xr_display_delta_us;
    uint32_t flags;
    int32_t eye_failed;
    uint8_t source;
    uint8_t xr_submit_fresh;
    char note[24];
    char failure[24];
} FrameTraceRecord;

/* Milliseconds; none reads as 0. */
typedef uint64_t (*PsxFrameTraceClock)(void);

void psx_frame_trace_configure_from_env(void);
int psx_frame_trace_enabled(void);
void psx_frame_trace_set_enabled(int on);
void psx_frame_trace_set_clock(PsxFrameTraceClock clock);
void psx_frame_trace_reset(void);
void psx_frame_trace_session(const char* runtime, uint32_t period_us);

int psx_frame_trace_open(void);
void psx_frame_trace_add(uint32_t stage, uint64_t us);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms);
void psx_frame_trace_result(int success, uint64_t pair_id, int eye_failed, const char* failure);
void psx_frame_trace_source(uint8_t source);
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims);
void psx_frame_trace_eye_cycles(int eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t tex_bytes, uint32_t vram_leaks);
void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t sample_age_frames);
void psx_frame_trace_xr_cadence(uint32_t display_delta_us, int submit_fresh);
void psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_note(const char* text);
void psx_frame_trace_io(const char* text);
void psx_frame_trace_commit(void);

uint32_t psx_frame_trace_capacity(void);
uint64_t psx_frame_trace_committed(void);
uint64_t psx_frame_trace_dropped(void);
uint64_t psx_frame_trace_missing(void);
uint32_t psx_frame_trace_read(FrameTraceRecord* out, uint32_t max);
const char* psx_frame_trace_stage_name(uint32_t stage);
const char* psx_frame_trace_flag_names(uint32_t flags, char* buf, int size);
/* Each returns the length of the whole text; a null buffer only measures. */
int psx_frame_trace_to_json(char* out, int size, uint32_t n);
int psx_frame_trace_to_csv(char* out, int size, uint32_t n);
int psx_frame_trace_to_chrome_json(char* out, int size, uint32_t n);

#ifdef __cplusplus
}
static_assert(sizeof(FrameTraceRecord) == 320, "frame trace record layout");
#endif
