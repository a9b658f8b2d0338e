#include "core/state_services.h"

#include "core/exceptions.h"

int g_psx_savestate_pending = 0;

void psx_state_pending_mark(int bit, int on) {
    if (on)
        g_psx_savestate_pending |= bit;
    else
        g_psx_savestate_pending &= ~bit;
    psx_check_modes_refresh();
}

namespace {

void no_scope_set(int) {}
int no_scope() { return 0; }
void no_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
    if (bios_checksum) *bios_checksum = 0;
    if (entry_pc) *entry_pc = 0;
}
int no_boot_state_save(const CPUState*, uint32_t, uint32_t, const char*) { return 0; }
int no_replace(const char*, const char*) { return 0; }
void no_capture(CPUState*) {}
uint16_t own_word(int, uint16_t buttons, int) { return buttons; }
uint32_t no_count() { return 0; }
int no_checkpoint() { return 0; }
int no_checkpoint_save(const char*, uint32_t, uint32_t, char digest_out[65]) {
    if (digest_out) digest_out[0] = 0;
    return 0;
}
int no_digest(char out[65]) {
    if (out) out[0] = 0;
    return 0;
}
void no_config_digest(char out[65]) {
    if (out) out[0] = 0;
}
int no_overlay(uint32_t**, int*, int*) { return 0; }
float no_slide() { return 0.0f; }

constexpr PsxStateHooks kNoState = {
    no_scope_set, no_scope,   no_integrity,  no_boot_state_save, no_replace, no_capture,
    own_word,     no_count,   no_checkpoint, no_checkpoint_save, no_count,   no_digest,
    no_digest,    no_config_digest, no_overlay, no_slide,        no_checkpoint,
};

}  // namespace

constinit const PsxStateHooks* g_psx_state_hooks = &kNoState;

const PsxStateHooks* psx_state_hooks_default() { return &kNoState; }
void psx_state_hooks_set(const PsxStateHooks* hooks) { g_psx_state_hooks = hooks ? hooks : &kNoState; }
