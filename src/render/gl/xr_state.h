// XR output for mods with no XR runtime behind it: the records plugins hand
// in are checked and kept, input and hand overrides are served, and every
// submit reports that no session runs.
#pragma once
#include <cstdint>

struct XrViewRecord {
    float position_m[3];
    float orientation_xyzw[4];
    float fov_lrud[4];
    int32_t rotation_q12[9];
    int32_t translation[3];
    int32_t projection_q16[4];
};

struct XrStats {
    int32_t compiled, enabled, initialized, running, state, tracking, frame_open, result;
    char stage[32];
    char runtime[64];
    char last_failure[64];
    int32_t last_failure_result;
    uint64_t view_flags, waits, submitted, empty, failures;
    uint64_t session_generation, submitted_session_generation;
    int64_t predicted_time;
    double ipd_m, origin_up_dot;
    uint32_t origin_inversion_streak, origin_ambiguous;
    double units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;
    uint32_t submitted_layer, quad_submitted, submitted_source, native_submitted;
    uint64_t submitted_native_frame;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint64_t losses, submitted_surfaces, surface_uploads, surface_failures;
    XrViewRecord views[2];
    uint64_t submitted_pair_id, submitted_guest_cycle;
    int64_t submitted_predicted_time;  // of the last submitted frame
};

struct XrInput {
    uint32_t size;  // 96
    uint32_t focused;
    uint32_t active[2];
    uint32_t synthetic;
    float stick[2][2];
    uint64_t sequence;
    float trigger[2];
    float squeeze[2];
    uint32_t trigger_active[2];
    uint32_t squeeze_active[2];
    uint32_t buttons[2];
    uint32_t buttons_active[2];
};
static_assert(sizeof(XrInput) == 96);

struct XrHandPose {
    uint32_t active, flags;
    float position[3];
    float orientation[4];
};
struct XrHands {
    uint32_t size;  // 240
    uint32_t focused, synthetic, origin_valid;
    uint64_t sequence, predicted_time;
    uint32_t age_ms;
    double origin_position[3];
    double origin_orientation[4];
    XrHandPose poses[4];
};
static_assert(sizeof(XrHandPose) == 36);
static_assert(sizeof(XrHands) == 240);

struct XrSurface {
    uint32_t size;  // 64
    uint32_t slot;
    uint32_t width, height;
    uint32_t flag;
    float position[3];
    float orientation[4];
    float width_m, height_m;
    const uint8_t* pixels;
};
static_assert(sizeof(XrSurface) == 64);

extern "C" {
int psx_mod_openxr_enable(int enable);
void psx_mod_openxr_recenter();
int psx_mod_openxr_quad(double distance, double width, double height);
int psx_mod_openxr_surface(const XrSurface* surface);
int psx_mod_openxr_native_surface(double a, double b, double c);
int psx_mod_openxr_begin(uint32_t width, uint32_t height, uint64_t value);
int psx_mod_openxr_view();
int psx_mod_openxr_input(XrInput* out);
int psx_mod_openxr_hands(XrHands* out);
int psx_mod_openxr_end(int submit);
}

// The routine the XR layer would call to fill an eye's swapchain image.
typedef int (*XrEyeCopyFn)(int eye, unsigned int target, int width, int height, unsigned int target_format);

// The fixed-result layer.
int psx_openxr_view();
int psx_openxr_begin(uint64_t value);
int psx_openxr_quad(double distance, double width, double height);
int psx_openxr_end(int submit, XrEyeCopyFn copy);
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);
int psx_openxr_session_active();
int psx_openxr_interp_gate(int a, int b, int c, int d);

// State.
int psx_openxr_enable(int enable);
void psx_openxr_shutdown();
void psx_openxr_recenter();
int psx_openxr_input(XrInput* out);
int psx_openxr_input_snapshot(XrInput* out);
int psx_openxr_input_override(const XrInput* record);
int psx_openxr_hands(XrHands* out);
int psx_openxr_hands_override(const XrHands* record);
// Finite, position within +-100, orientation squared length 0.5..1.5.
int valid_pose_numbers(const double position[3], const double orientation[4]);
int psx_openxr_surface(const XrSurface* surface);
int psx_openxr_surface_valid(const XrSurface* surface);
int psx_openxr_surface_get(int slot, XrSurface* out);
void psx_openxr_stats(XrStats* out);
int psx_openxr_pose_override(double x, double y, double z);
int psx_openxr_pose_pitch_override(double degrees);
void psx_openxr_pose_clear();
// Moves and tilts both eyes by the head-pose override; value passes through.
int psx_openxr_pose_bob(double orientations[8], double positions[6], int value);
// 0 none, 1 first eye, 2 both eyes, 3 second eye.
int xr_mirror_mode();
int xr_mirror_active();
// Tests: PSX_VR_DESKTOP_MIRROR is read again.
void xr_mirror_env_reread();
// Fills target for one eye: the submitted surfaces as quads against the
// eye's field of view, else the eye's texture of the published stereo stage;
// converted for the target format and the present gamma.
int xr_eye_copy(int eye, unsigned int target, int width, int height, unsigned int target_format);
// The same for the window picture, when the game's own frame is shown.
int xr_native_copy(int eye, unsigned int target, int width, int height, unsigned int target_format);
// Keeps a valid surface in its slot; psx_openxr_surface calls it once a frame
// is open, which without a runtime never happens, so tests call it directly.
int xr_surface_keep(const XrSurface* surface);
