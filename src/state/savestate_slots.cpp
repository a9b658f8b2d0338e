// Save slots and their request machine: a request is queued by the host or
// the debug server and served at the next safe point of the interrupt checks,
// where the machine is whole. Slot files are written under a temporary name
// and renamed, so a failed save never leaves a damaged slot.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "cdrom/cdrom_services.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/debug_hooks.h"
#include "core/netplay_hooks.h"
#include "state/savestate.h"
#include "state/boot_services.h"
#include "state/replay_session.h"
#include "state/session_services.h"
#include "core/state_services.h"
#include "base/env_switches.h"
#include "gpu/gpu.h"

namespace {

enum Op { kNone = 0, kSave = 1, kLoad = 2 };

// A slot of the whole machine is a few megabytes; a larger file is refused
// by its size before the emulation thread reads any of it.
constexpr uint64_t kSlotMaxBytes = uint64_t(16) << 20;

int s_title_blocked = 0;
std::string s_dir;
std::string s_configured_root;  // the folder the boot gave
std::string s_configured_dir;   // the root, or its BIOS token's subfolder
std::string s_bios_token;
uint32_t s_openbios_wordsum = 0;
uint32_t s_bios_checksum = 0;
uint32_t s_entry_pc = 0;
int s_disc_scope = 0;  // disc number slot names are scoped to, 0 none
std::string s_dir_text;  // what savestate_dir() hands out
// Request machine.
int s_pending_op = kNone;
int s_pending_slot = -1;
uint32_t s_generation = 0;
uint32_t s_polls = 0;
int s_last_op = kNone;
int s_last_ok = 0;
int s_last_slot = -1;
const char* s_wait = "";
std::string s_last_error;
// A load staged from bytes (a peer's slot) rather than from a slot file.
std::vector<uint8_t> s_pending_blob;
bool s_pending_is_blob = false;
// One-shot outcomes of the last request, for callers that poll for them.
int s_load_completed = 0;
int s_load_failed = 0;
int s_save_failed = 0;
uint32_t s_last_save_pc = 0;

// The numbered slots and the quick slot.
bool slot_ok(int slot) { return slot >= 0 && slot <= SAVESTATE_QUICK_SLOT; }

// A slot's thumbnail file: "PSTH", width and height (32-bit little-endian),
// then the ARGB pixels.
constexpr int kThumbW = 128, kThumbH = 96;
constexpr size_t kThumbHeader = 12;
constexpr size_t kThumbBytes = kThumbHeader + size_t(kThumbW) * kThumbH * 4;

std::string thumb_path(const std::string& state_path) {
    return std::filesystem::path(state_path).replace_extension(".thumb").string();
}

void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
uint32_t get_le32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(in[at + size_t(i)]);
    return v;
}

// The displayed picture beside a saved state, so the slot browsers show what
// the slot holds. A state saved with the display off keeps no picture: an
// older one would show another moment.
void write_thumb(const std::string& state_path) {
    const std::string path = thumb_path(state_path);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        remove(path.c_str());
        return;
    }
    std::string bytes = "PSTH";
    bytes.reserve(kThumbBytes);
    put_le32(bytes, kThumbW);
    put_le32(bytes, kThumbH);
    for (int y = 0; y < kThumbH; ++y) {
        const uint32_t sy = uint32_t(uint64_t(y) * uint32_t(info.height) / kThumbH);
        for (int x = 0; x < kThumbW; ++x) {
            const uint32_t sx = uint32_t(uint64_t(x) * uint32_t(info.width) / kThumbW);
            put_le32(bytes, 0xFF000000u | gpu_display_pixel_argb(&info, sx, sy));
        }
    }
    if (!base_write_file_atomic(path, bytes)) remove(path.c_str());
}

// A replay holds the machine to its own timeline: a recording with a state
// loaded into it cannot be played back, and a playback would only diverge.
constexpr const char* kReplayLoadRefusal = "Save states cannot be loaded while a replay records or plays";

bool replay_running() { return replay_session_state() != 0; }

// Netplay owns savestates while a session runs.
bool refused_by_netplay() {
    if (!psx_netplay_hooks_active()) return false;
    if (g_psx_netplay_hooks->is_host())
        fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
    else
        fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
    return true;
}

bool queue(int op, int slot) {
    // A stale outcome must not be taken for this request's.
    s_load_completed = s_load_failed = s_save_failed = 0;
    s_pending_is_blob = false;
    s_pending_blob.clear();
    s_pending_op = op;
    s_pending_slot = slot;
    s_wait = "safe point";
    psx_state_pending_mark(PSX_PENDING_SLOT, 1);
    return true;
}

void finish(int op, int slot, bool ok, const std::string& error) {
    s_pending_op = kNone;
    s_pending_slot = -1;
    s_pending_is_blob = false;
    std::vector<uint8_t>().swap(s_pending_blob);
    if (op == kSave) {
        s_save_failed = ok ? 0 : 1;
    } else {
        s_load_completed = ok ? 1 : 0;
        s_load_failed = ok ? 0 : 1;
    }
    s_wait = "";
    psx_state_pending_mark(PSX_PENDING_SLOT, 0);
    s_last_op = op;
    s_last_slot = slot;
    s_last_ok = ok ? 1 : 0;
    s_last_error = error;
    ++s_generation;
    g_state_frontend->savestate_notify(op == kSave ? 0 : 1, slot, ok ? 1 : 0);
    if (!ok && slot < 0) fprintf(stderr, "savestate: load of received bytes failed: %s\n", error.c_str());
    else if (!ok) fprintf(stderr, "savestate: %s slot %d failed: %s\n", op == kSave ? "save" : "load", slot, error.c_str());
}

}  // namespace

extern "C" {
int savestate_title_blocked(void) { return s_title_blocked; }
void savestate_set_title_blocked(int blocked) {
    s_title_blocked = blocked ? 1 : 0;
    if (!s_title_blocked || s_pending_op == kNone) return;
    // The request is dropped, and a caller waiting for its outcome sees it fail.
    const int op = s_pending_op;
    s_pending_op = kNone;
    s_pending_slot = -1;
    s_pending_is_blob = false;
    std::vector<uint8_t>().swap(s_pending_blob);
    s_wait = "";
    psx_state_pending_mark(PSX_PENDING_SLOT, 0);
    if (op == kSave) s_save_failed = 1;
    else s_load_failed = 1;
}

int savestate_slot_exists(int slot) {
    if (!slot_ok(slot)) return 0;
    struct stat st {};
    return stat(savestate_slot_path(slot).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int savestate_request_save(int slot) {
    if (!slot_ok(slot) || refused_by_netplay()) return 0;
    return queue(kSave, slot) ? 1 : 0;
}

int savestate_request_load(int slot) {
    if (!slot_ok(slot) || s_title_blocked || refused_by_netplay()) return 0;
    if (replay_running()) {
        fprintf(stderr, "kestrix: savestate: slot %d not loaded: a replay records or plays\n", slot);
        g_state_frontend->savestate_refused(1, slot, kReplayLoadRefusal);
        return 0;
    }
    return queue(kLoad, slot) ? 1 : 0;
}

void savestate_get_status(SavestateStatus* out) {
    if (!out) return;
    out->seq = s_generation;
    out->busy = s_pending_op != kNone;
    out->last_op = s_last_op;
    out->result = s_last_ok;
    out->slot = s_last_slot;
}

int savestate_status_json(char* out, size_t size) {
    if (!out || size == 0) return 0;
    const int n = snprintf(out, size,
                           "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                           "\"polls\":%u,\"wait\":\"%s\"",
                           s_generation, s_pending_op != kNone ? 1 : 0, s_last_ok,
                           s_last_op == kLoad ? "load" : "save", s_last_slot, s_polls, s_wait);
    if (n < 0) {
        out[0] = 0;
        return 0;
    }
    return size_t(n) < size ? n : int(size - 1);
}

const char* savestate_dir(void) {
    if (!s_dir.empty()) {
        s_dir_text = s_dir;
    } else {
        const char* env = base_env("PSX_SAVESTATE_DIR");
        s_dir_text = env && env[0] ? env : !s_configured_dir.empty() ? s_configured_dir : "savestates";
    }
    return s_dir_text.c_str();
}
const char* savestate_root_dir(void) {
    const char* env = base_env("PSX_SAVESTATE_DIR");
    if (!s_dir.empty() || (env && env[0]) || s_configured_root.empty()) return savestate_dir();
    return s_configured_root.c_str();
}

int savestate_read_thumb(int slot, uint32_t* pixels, int w, int h) {
    if (slot < 0 || slot >= SAVESTATE_SLOT_COUNT || !pixels || w != kThumbW || h != kThumbH) return 0;
    std::string data;
    if (!base_read_file(thumb_path(savestate_slot_path(slot)), data, nullptr, kThumbBytes)) return 0;
    if (data.size() != kThumbBytes || data.compare(0, 4, "PSTH") != 0 || get_le32(data, 4) != uint32_t(kThumbW) ||
        get_le32(data, 8) != uint32_t(kThumbH))
        return 0;
    for (size_t i = 0; i < size_t(kThumbW) * kThumbH; ++i) pixels[i] = get_le32(data, kThumbHeader + i * 4);
    return 1;
}

int savestate_slot_mtime(int slot, time_t* out) {
    if (!slot_ok(slot) || !out) return 0;
    struct stat st {};
    if (stat(savestate_slot_path(slot).c_str(), &st) != 0) return 0;
    *out = st.st_mtime;
    return 1;
}
// Slots are not kept per disc.
int savestate_slot_disc(int) { return 0; }
int savestate_disc_scope(void) { return s_disc_scope; }

void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
    if (bios_checksum) *bios_checksum = s_bios_checksum;
    if (entry_pc) *entry_pc = s_entry_pc;
}

}  // extern "C"

namespace {

// Carries out the pending save or load at `pc`; true when a load put a state
// into the machine and *cpu.
bool run_pending_op(CPUState* cpu, uint32_t pc) {
    const int op = s_pending_op;
    const int slot = s_pending_slot;
    const std::string path = savestate_slot_path(slot);
    if (op == kSave) {
        CPUState at = *cpu;
        at.pc = pc;
        std::vector<uint8_t> bytes;
        std::string error;
        bool ok = savestate_capture(&at, &bytes, &error);
        if (ok) {
            std::error_code ec;
            std::filesystem::create_directories(savestate_dir(), ec);
            ok = base_write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                        &error);
        }
        if (ok) write_thumb(path);
        s_last_save_pc = ok ? pc : 0;
        finish(op, slot, ok, error);
        return false;
    }
    // A replay that started after the load was queued.
    if (replay_running()) {
        finish(op, slot, false, "a replay records or plays");
        g_state_frontend->savestate_refused(1, slot, kReplayLoadRefusal);
        return false;
    }
    std::string data;
    std::string error;
    bool ok = true;
    if (s_pending_is_blob) data.assign(reinterpret_cast<const char*>(s_pending_blob.data()), s_pending_blob.size());
    else ok = base_read_file(path, data, &error, kSlotMaxBytes);
    CPUState next = *cpu;
    if (ok) ok = savestate_restore(&next, reinterpret_cast<const uint8_t*>(data.data()), data.size(), &error);
    finish(op, slot, ok, error);
    if (!ok) return false;
    *cpu = next;
    cdrom_accelerate_after_savestate();
    g_debug_hooks->note_savestate_loaded();
    g_state_frontend->savestate_loaded();
    return true;
}

}  // namespace

extern "C" {

void savestate_poll(CPUState* cpu, uint32_t resume_hint) {
    if (g_psx_savestate_pending & PSX_PENDING_REPLAY) replay_session_safe_point(cpu, resume_hint);
    if (!(g_psx_savestate_pending & PSX_PENDING_SLOT) || s_pending_op == kNone) return;
    ++s_polls;
    if (!cpu) return;
    const uint32_t pc = resume_hint ? resume_hint : cpu->pc;
    if (!psx_irq_resume_context_snapshot_safe_at(pc)) {
        s_wait = "safe point";
        return;
    }
    // The resume below never returns: the path, the file's bytes and the
    // error text are freed before it, so nothing with a destructor is alive
    // across the jump. Inside the run loop the guest continues at the
    // restored pc; without one (tools, tests) the caller carries on with the
    // restored CPU state.
    if (!run_pending_op(cpu, pc)) return;
    if (psx_scheduler_can_resume_at(cpu->pc)) psx_scheduler_resume_at(cpu->pc);
}
}

void savestate_set_dir(const char* dir) { s_dir = dir ? dir : ""; }

void savestate_set_disc_scope(int scope) { s_disc_scope = scope < 0 ? 0 : scope; }

// With a BIOS token the slots go into the token's subfolder, so a state of
// one BIOS never restores under another. PSX_SAVESTATE_DIR still wins when
// set.
void savestate_configure(const char* folder, uint32_t bios_checksum, uint32_t game_entry, const char* bios_kind,
                         uint32_t openbios_wordsum) {
    s_bios_checksum = bios_checksum;
    s_entry_pc = game_entry;
    s_bios_token = bios_kind ? bios_kind : "";
    s_openbios_wordsum = openbios_wordsum;
    if (!folder || !folder[0]) {
        s_configured_root.clear();
        s_configured_dir.clear();
        return;
    }
    s_configured_root = folder;
    std::filesystem::path dir = folder;
    if (!s_bios_token.empty()) dir /= s_bios_token;
    s_configured_dir = dir.string();
}

const char* savestate_bios_token(void) { return s_bios_token.c_str(); }
uint32_t savestate_openbios_wordsum(void) { return s_openbios_wordsum; }

std::string savestate_slot_path(int slot) {
    if (!slot_ok(slot)) return "";
    const std::string name = slot == SAVESTATE_QUICK_SLOT ? "quick" : "slot" + std::to_string(slot);
    return (std::filesystem::path(savestate_dir()) / (name + ".kxstate")).string();
}

void savestate_reset(void) {
    s_pending_is_blob = false;
    std::vector<uint8_t>().swap(s_pending_blob);
    s_load_completed = s_load_failed = s_save_failed = 0;
    s_last_save_pc = 0;
    s_pending_op = kNone;
    s_pending_slot = -1;
    s_generation = 0;
    s_polls = 0;
    s_last_op = kNone;
    s_last_ok = 0;
    s_last_slot = -1;
    s_wait = "";
    s_last_error.clear();
    psx_state_pending_mark(PSX_PENDING_SLOT, 0);
}

// Requests of the netplay protocol: the same queue as the player's requests,
// but without the refusal that netplay itself puts on those.
extern "C" {
int savestate_pending(void) { return s_pending_op != kNone ? 1 : 0; }
uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }

int savestate_take_load_completed(void) {
    const int v = s_load_completed;
    s_load_completed = 0;
    return v;
}
int savestate_take_load_failed(void) {
    const int v = s_load_failed;
    s_load_failed = 0;
    return v;
}
int savestate_take_save_failed(void) {
    const int v = s_save_failed;
    s_save_failed = 0;
    return v;
}

int savestate_request_save_protocol(int slot) {
    const char* why = nullptr;
    if (!slot_ok(slot)) why = "no such slot";
    else if (s_title_blocked) why = "this game does not allow save states";
    else if (!savestate_dir()[0]) why = "no save-state folder is configured";
    // A queued request of someone else would be lost, and its outcome read as ours.
    else if (s_pending_op != kNone) why = "another save or load is pending";
    if (why) {
        fprintf(stderr, "kestrix: savestate: slot %d not saved: %s\n", slot, why);
        g_state_frontend->savestate_refused(0, slot, why);
        return 0;
    }
    return queue(kSave, slot) ? 1 : 0;
}

int savestate_request_load_protocol(int slot) {
    if (!slot_ok(slot) || s_title_blocked || s_pending_op != kNone || replay_running()) return 0;
    return queue(kLoad, slot) ? 1 : 0;
}

int savestate_request_load_blob_protocol(const uint8_t* data, size_t size) {
    if (!data || size == 0 || size > kSlotMaxBytes || s_title_blocked || s_pending_op != kNone || replay_running())
        return 0;
    queue(kLoad, -1);
    s_pending_blob.assign(data, data + size);
    s_pending_is_blob = true;
    return 1;
}

int savestate_slot_compatible(int slot, char* reason, size_t cap) {
    auto say = [&](const char* text) {
        if (reason && cap) snprintf(reason, cap, "%s", text);
        return 0;
    };
    if (reason && cap) reason[0] = 0;
    if (!slot_ok(slot) || !savestate_dir()[0]) return say("not_configured");
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!savestate_read_slot(slot, &bytes, &size)) return say("missing");
    std::string error;
    const bool ok = savestate_check(nullptr, bytes, size, &error);
    free(bytes);
    if (!ok) return say(error.empty() ? "incompatible" : error.c_str());
    return 1;
}

int savestate_read_slot(int slot, uint8_t** out, size_t* size) {
    if (out) *out = nullptr;
    if (size) *size = 0;
    if (!out || !size) return 0;
    const std::string path = savestate_slot_path(slot);
    if (path.empty()) return 0;
    std::string data;
    if (!base_read_file(path, data, nullptr, kSlotMaxBytes) || data.empty()) return 0;
    uint8_t* copy = static_cast<uint8_t*>(malloc(data.size()));
    if (!copy) return 0;
    memcpy(copy, data.data(), data.size());
    *out = copy;
    *size = data.size();
    return 1;
}

bool savestate_write_slot(int slot, const uint8_t* data, size_t size) {
    const std::string path = savestate_slot_path(slot);
    if (path.empty() || !data || size == 0 || size > kSlotMaxBytes) return false;
    std::error_code ec;
    std::filesystem::create_directories(savestate_dir(), ec);
    std::string error;
    if (!base_write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(data), size), &error)) {
        fprintf(stderr, "kestrix: savestate: slot %d not written: %s\n", slot, error.c_str());
        return false;
    }
    return true;
}
}
