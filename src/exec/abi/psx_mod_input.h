/* Records exchanged with mods about controller input, and the exported
   controller services. Every record starts with its size in bytes, which the
   host checks before it reads the rest. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A mod controller source's sample (size 28). */
typedef struct PSXModControllerState {
    uint32_t struct_size;
    uint32_t buttons; /* active low, below 0x10000 */
    uint32_t lx, ly, rx, ry;
    uint32_t analog; /* 0 or 1 */
} PSXModControllerState;

/* One sampled pad handed to a pad transform (size 44). */
typedef struct PSXModPadFrame {
    uint32_t struct_size;
    uint32_t port;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t mode;       /* 0 digital, 1 analog, 2 JogCon, 3 NeGcon */
    uint32_t host_flags; /* 1 open gamepad, 2 left trigger, 4 right trigger, 8 from a mod source */
    uint32_t left_trigger, right_trigger;
} PSXModPadFrame;

/* A pad transform's result (size 40). For type 3, lx is the twist. */
typedef struct PSXModPadOutput {
    uint32_t struct_size;
    uint32_t buttons;
    uint32_t type;
    uint32_t lx, ly, rx, ry;
    uint32_t negcon_i, negcon_ii, negcon_l;
} PSXModPadOutput;

/* A pad transform's registration (size 24). */
typedef struct PSXModPadTransform {
    uint32_t struct_size;
    uint32_t allowed_types; /* bit mask of pad types 0..3, in 1..15 */
    uint32_t initial_type;  /* 0..3, one of the allowed */
    uint32_t unused;
    int (*callback)(const PSXModPadFrame* frame, PSXModPadOutput* candidate);
} PSXModPadTransform;

/* The serial port's view of a digital pad: held buttons (active high), the
   counter epoch and the presses seen per button. */
typedef struct PSXResolvedDigitalPad {
    uint32_t held;
    uint32_t epoch;
    uint32_t counters[16];
} PSXResolvedDigitalPad;

/* A mod's edge-counting reader of the resolved pad (size 152). */
typedef struct PSXModDigitalPadReader {
    uint32_t struct_size;
    uint32_t epoch;
    uint32_t last_result;
    uint32_t valid;
    uint64_t frame;
    uint32_t last_counters[16];
    uint32_t pending[16];
} PSXModDigitalPadReader;

typedef int (*PSXModControllerSourceFn)(PSXModControllerState* state);

/* An event of the local mouse policy (size 32). Kinds: 0 reset, 1 captured,
   2 motion (a, b relative x and y), 3 hold begin, 4 hold end, 5 wheel. Time
   is in nanoseconds of the SDL clock. */
typedef struct ModMouseEvent {
    uint32_t size;
    uint32_t kind;
    uint64_t time;
    double a, b;
} ModMouseEvent;

/* The stick bytes a policy fills for one pad sample (size 16). */
typedef struct ModMouseSample {
    uint32_t size;
    uint32_t valid; /* 0 or 1 */
    uint32_t x, y;  /* preset to 128 */
} ModMouseSample;

/* A mod's local mouse policy (size 32). Hold mode: 0 none, 1 right mouse
   button, 2 left Alt. */
typedef struct PSXModMousePolicy {
    uint32_t struct_size;
    uint32_t hold_mode;
    int (*predicate)(uint32_t pad_word);
    void (*event)(const ModMouseEvent* event);
    void (*sample)(uint64_t time, ModMouseSample* sample);
} PSXModMousePolicy;

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(uint32_t flag);
int psx_mod_set_local_mouse_capture_across_transitions(uint32_t flag);

/* What a controller-presentation policy is asked (size 48). */
typedef struct PSXModControllerPolicyQuery {
    uint32_t struct_size;
    uint32_t player; /* 1-based */
    uint32_t port;
    uint32_t current_mode;   /* 1 analog, 2 digital */
    uint32_t suggested_mode; /* 1 analog, 2 digital */
    uint32_t stick_active;
    uint32_t dpad_active;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
} PSXModControllerPolicyQuery;

/* Returns the mode to present: 1 analog, 2 digital. */
typedef uint32_t (*PSXModControllerPolicyFn)(const PSXModControllerPolicyQuery* query);

/* Player 0..1, mode 1..2, fn non-null; 1 when recorded. */
int psx_mod_set_controller_presentation_policy(uint32_t player, PSXModControllerPolicyFn fn, uint32_t mode,
                                               uint32_t capable);
/* Player 0..1, mode 1 analog or 2 digital; 1 when recorded. */
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
/* Extra rumble on a host pad for the current rumble pass and the 7 after it;
   0 for a port above 1. */
int psx_mod_set_host_rumble(uint32_t port, uint32_t on, uint32_t strength);

/* Player 0..1; a null callback removes the source. */
int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn fn);
int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected);
/* Player 0..1; a null descriptor removes the transform. */
int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* transform);
/* 1 with the debounced held mask of player 1's digital pad in *out, 0 when
   the caller must use its own reading. */
int psx_mod_read_digital_pad(uint32_t player, PSXModDigitalPadReader* reader, uint32_t fallback, uint32_t* out);
/* 1 with the local stick bytes (left X, left Y, right X, right Y). */
int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]);

#ifdef __cplusplus
}
static_assert(sizeof(PSXModControllerState) == 28, "controller state layout");
static_assert(sizeof(PSXModPadFrame) == 44, "pad frame layout");
static_assert(sizeof(PSXModPadOutput) == 40, "pad output layout");
static_assert(sizeof(PSXModPadTransform) == 24, "pad transform layout");
static_assert(sizeof(PSXModDigitalPadReader) == 152, "digital pad reader layout");
static_assert(sizeof(ModMouseEvent) == 32, "mouse event layout");
static_assert(sizeof(PSXModMousePolicy) == 32, "mouse policy layout");
static_assert(sizeof(PSXModControllerPolicyQuery) == 48, "policy query layout");
#endif
