// Savestates, input routes, boot states and the rewind browser as the
// machine and the renderers see them. The
// state level answers through PsxStateHooks, which app installs at boot;
// until then (and after psx_state_hooks_set(nullptr)) no state service is
// there. The save and rewind polls register at the interrupt check's poll
// point (core/poll_point.h).
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a save or load request, a rewind capture or step, or a
// replay's start state waits for the next check (one bit each).
extern int g_psx_savestate_pending;
#define PSX_PENDING_SLOT 1
#define PSX_PENDING_REWIND 2
#define PSX_PENDING_REPLAY 4
// Sets or clears one of those bits: the requests' owners mark them here.
void psx_state_pending_mark(int bit, int on);

#ifdef __cplusplus
}
#endif

struct PsxStateHooks {
    // The disc number savestate names are scoped to (0 = none); negative
    // values set 0.
    void (*set_disc_scope)(int scope);
    int (*disc_scope)();
    // The two integrity words of the last savestate_configure; either may be
    // null.
    void (*get_integrity)(uint32_t* bios_checksum, uint32_t* entry_pc);
    // Writes the whole machine with cpu as its CPU state to "<path>.tmp" and
    // renames it over path; 1 on success.
    int (*boot_state_save)(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
    // 1 when both names are given and the rename succeeds.
    int (*boot_state_replace_file)(const char* from, const char* to);
    // Triggers the boot-state capture (it completes at the next safe point).
    void (*boot_state_capture)(CPUState* cpu);
    // The button word a pad poll reports: `buttons` unless an input route
    // playing on the port supplies the frame's word.
    uint16_t (*pad_poll_word)(int port, uint16_t buttons, int pad_type);
    // The return at which the input-route observation ended when its
    // completion was deferred to the CPU boundary; 0 while none is declared.
    uint32_t (*input_route_terminal_frame)();
    // The route's observer checkpoint: whether one is kept, and its save (1
    // on success).
    int (*input_route_checkpoint_active)();
    int (*input_route_checkpoint_save)(const char* path, uint32_t consumed, uint32_t frame_return,
                                       char digest_out[65]);
    // Input-route samples consumed so far.
    uint32_t (*input_route_consumed)();
    // SHA-256 (64 lowercase hex digits) of the running executable and of the
    // PSX_INPUT_ROUTE_FILE route; 1 on success, else 0 with an empty text.
    int (*exe_sha256)(char out[65]);
    int (*route_sha256)(char out[65]);
    // Digest of the run settings that affect determinism (64 hex digits;
    // empty when unknown).
    void (*config_digest_hex)(char out[65]);
    // The rewind browser as a presenter draws it: its overlay image (32-bit
    // pixels, blue, green, red, alpha in memory) and size, 1 while shown;
    // how far it has risen from the bottom (0 to 1); 1 while it is open.
    int (*rewind_overlay_image)(uint32_t** pixels, int* w, int* h);
    float (*rewind_slide)();
    int (*rewind_is_open)();
};

// The table in use; never null.
extern const PsxStateHooks* g_psx_state_hooks;
// The table without a state level: nothing saved, scoped or routed.
const PsxStateHooks* psx_state_hooks_default();
// Installs hooks (nullptr: the default table).
void psx_state_hooks_set(const PsxStateHooks* hooks);
