// Replays: port 1's input recorded frame by frame, and played back so that
// the game runs exactly as it did. A recording starts from a save state taken
// at the next safe point (or from power-on) and keeps, per frame, the input
// and a digest of part of the machine; playback puts the state back, supplies
// the input and compares the digests, so a divergence ends it with a
// mismatch. Emulation thread only.
#include "state/replay_session.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <cinttypes>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/file_util.h"
#include "core/debug_hooks.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/guest_kernel.h"
#include "core/memory.h"
#include "core/netplay_hooks.h"
#include "core/state_services.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shutdown.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "state/replay_file.h"
#include "state/replay_identity.h"
#include "state/savestate.h"
#include "state/session_services.h"

namespace fs = std::filesystem;

namespace {

enum : int { kIdle = 0, kRecordArmed = 1, kRecording = 2, kPlayArmed = 3, kPlaying = 4 };
enum : int { kMatched = 1, kMismatch = 2, kFailed = 3 };
constexpr int kSlots = 12;
constexpr int kThumbW = 128, kThumbH = 96;
// The machine's digest of a frame reads short pieces spread evenly over RAM
// and VRAM, a little further along each frame: a divergence shows within a
// few frames, at a cost far below a microsecond.
constexpr size_t kPieceBytes = 64;
constexpr size_t kRamPieces = 64, kVramPieces = 32;
// A free name for a power-on recording is looked for this many times.
constexpr int kBootPathTries = 100;
constexpr size_t kBootBaseMax = 48;

struct Session {
    int state = kIdle;
    int last_result = 0;
    std::string path;
    int slot = -1;
    ReplayFile file;
    size_t cursor = 0;
    int64_t mismatch_frame = -1;
    std::string failure;
    std::string verdict_path;
    bool pinned = false;
};
Session s;

void notice(const char* text, int ms) {
    printf("kestrix: replay: %s\n", text);
    fflush(stdout);
    g_state_frontend->state_notice(text, ms);
}

void set_pending(bool on) {
    psx_state_pending_mark(PSX_PENDING_REPLAY, on);
}

uint64_t spread_hash(const uint8_t* base, size_t bytes, size_t pieces, uint64_t index, uint64_t seed) {
    const size_t stride = bytes / pieces;
    const size_t phase = (index % (stride / kPieceBytes)) * kPieceBytes;
    uint8_t gathered[kRamPieces * kPieceBytes];
    for (size_t k = 0; k < pieces; ++k) memcpy(gathered + k * kPieceBytes, base + k * stride + phase, kPieceBytes);
    return XXH3_64bits_withSeed(gathered, pieces * kPieceBytes, seed);
}

uint32_t frame_digest(uint64_t index) {
    // The guest clock is left out: where in its instruction stream the frame's
    // boundary falls may move by a few cycles after a state is put back,
    // while the game itself runs the same.
    uint64_t h = index * 0x9E3779B97F4A7C15ull;
    if (g_psx_ram && g_psx_ram_size >= kRamPieces * kPieceBytes)
        h = spread_hash(g_psx_ram, g_psx_ram_size, kRamPieces, index, h);
    if (const uint16_t* vram = gpu_get_vram_ptr())
        h = spread_hash(reinterpret_cast<const uint8_t*>(vram), size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT * 2,
                        kVramPieces, index, h);
    return uint32_t(h ^ (h >> 32));
}

// The whole of RAM and VRAM, for the verdict: two runs that end equal name
// the same digest.
uint64_t state_digest() {
    XXH3_state_t* st = XXH3_createState();
    XXH3_64bits_reset(st);
    if (g_psx_ram) XXH3_64bits_update(st, g_psx_ram, g_psx_ram_size);
    if (const uint16_t* vram = gpu_get_vram_ptr())
        XXH3_64bits_update(st, vram, size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT * 2);
    const uint64_t h = XXH3_64bits_digest(st);
    XXH3_freeState(st);
    return h;
}

void pin() {
    if (!s.pinned) s.pinned = overlay_loader_tier_hold(0) != 0;
}

std::string product_text(bool power_on) {
    const ReplayIdentity id = replay_identity_now();
    char text[1024];
    snprintf(text, sizeof text,
             "serial=%s\ndisc=%s\nbios=%s\nbios_checksum=%08X\ndisc_sha256=%s\ncodegen=%08x\n"
             "bios_hle=%d\nboot_skip=%d\nboot_frame=%" PRIu64 "\n",
             id.serial.c_str(), id.disc.c_str(), id.bios.c_str(), memory_get_bios_checksum(), id.disc_sha256.c_str(),
             overlay_loader_codegen_hash(), psx_bios_hle_enabled(),
             psx_bios_hle_boot_skip_enabled(), power_on ? s_frame_count : uint64_t(0));
    return text;
}

void take_thumb(ReplayFile& f) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return;
    f.thumb_w = kThumbW;
    f.thumb_h = kThumbH;
    f.thumb.assign(size_t(kThumbW) * kThumbH, 0);
    for (int y = 0; y < kThumbH; ++y) {
        const uint32_t sy = uint32_t(uint64_t(y) * uint32_t(info.height) / kThumbH);
        for (int x = 0; x < kThumbW; ++x)
            f.thumb[size_t(y) * kThumbW + x] =
                0xFF000000u | gpu_display_pixel_argb(&info, uint32_t(uint64_t(x) * uint32_t(info.width) / kThumbW), sy);
    }
}

void write_verdict(const char* result, const std::string& reason) {
    if (s.verdict_path.empty()) return;
    std::string safe;
    for (char c : reason) safe += c == '"' || c == '\\' ? '\'' : (unsigned char)c < 0x20 ? ' ' : c;
    char text[1024];
    snprintf(text, sizeof text,
             "{\"result\":\"%s\",\"frames\":%zu,\"recorded_frames\":%zu,\"mismatch_frame\":%" PRId64
             ",\"state_digest\":\"%016" PRIx64 "\",\"reason\":\"%s\"}\n",
             result, s.state == kRecording ? s.file.records.size() : s.cursor, s.file.records.size(),
             s.mismatch_frame, state_digest(), safe.c_str());
    std::string error;
    if (!base_write_file_atomic(s.verdict_path, text, &error))
        fprintf(stderr, "kestrix: replay: the verdict cannot be written to %s: %s\n", s.verdict_path.c_str(),
                error.c_str());
}

void reset_session() {
    s.state = kIdle;
    s.path.clear();
    s.slot = -1;
    s.file = ReplayFile{};
    s.cursor = 0;
    set_pending(false);
    replay_overlay_unpin_if_idle();
}

void end_playback(int result, const std::string& reason) {
    s.last_result = result;
    const char* word = result == kMatched ? "matched" : result == kMismatch ? "mismatch" : "failed";
    write_verdict(word, reason);
    if (result == kMatched)
        notice("Replay finished", 2000);
    else if (result == kMismatch)
        notice("Replay stopped: the game no longer runs as recorded", 3000);
    else
        notice(("Replay stopped: " + reason).c_str(), 3000);
    if (!reason.empty()) fprintf(stderr, "kestrix: replay: %s ended: %s\n", s.path.c_str(), reason.c_str());
    reset_session();
}

bool write_recording(const std::string& path) {
    std::string error;
    const std::vector<uint8_t> bytes = replay_file_encode(s.file);
    std::error_code ec;
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path(), ec);
    if (!base_write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                &error)) {
        fprintf(stderr, "kestrix: replay: %s cannot be written: %s; the recording is lost\n", path.c_str(),
                error.c_str());
        return false;
    }
    return true;
}

void stop_recording() {
    write_verdict("recorded", "");
    const bool ok = write_recording(s.path);
    char text[96];
    if (!ok)
        snprintf(text, sizeof text, "Replay could not be saved");
    else if (s.slot >= 0)
        snprintf(text, sizeof text, "Replay saved to slot %d (%zu frames)", s.slot + 1, s.file.records.size());
    else
        snprintf(text, sizeof text, "Replay saved (%zu frames)", s.file.records.size());
    notice(text, 2500);
    s.last_result = ok ? kMatched : kFailed;
    reset_session();
}

// "<name without .psxrpl>.partial.psxrpl"
std::string partial_path(const std::string& path) {
    const std::string ext = ".psxrpl";
    const bool has = path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
    return path.substr(0, has ? path.size() - ext.size() : path.size()) + ".partial.psxrpl";
}

bool refuse_start(const char* why) {
    notice(why, 2500);
    return false;
}

bool can_start() {
    if (s.state != kIdle) return refuse_start("A replay already records or plays");
    if (psx_netplay_hooks_active()) return refuse_start("Replays are unavailable during netplay");
    return true;
}

bool begin_recording(const std::string& path, int slot, bool power_on) {
    if (!can_start()) return false;
    if (path.empty()) return refuse_start("No file to record the replay to");
    if (!power_on && savestate_title_blocked()) return refuse_start("Replays are unavailable in this game mode");
    s.file = ReplayFile{};
    s.file.power_on = power_on;
    s.file.product = product_text(power_on);
    s.path = path;
    s.slot = slot;
    s.cursor = 0;
    s.mismatch_frame = -1;
    s.last_result = 0;
    s.state = power_on ? kRecording : kRecordArmed;
    pin();
    set_pending(!power_on);
    return true;
}

// Why this run cannot play the replay, or "".
std::string identity_refusal(const ReplayFile& f) {
    const ReplayIdentity id = replay_identity_now();
    const std::string serial = replay_product_value(f.product, "serial");
    auto named = [](const std::string& v) { return v.empty() ? std::string("no disc") : "disc " + v; };
    if (serial != id.serial) return "it was recorded with " + named(serial) + ", and this run has " + named(id.serial);
    const std::string disc_sha = replay_product_value(f.product, "disc_sha256");
    if (!disc_sha.empty() && !id.disc_sha256.empty() && disc_sha != id.disc_sha256)
        return "it was recorded with another image of " + named(serial);
    char bios[16];
    snprintf(bios, sizeof bios, "%08X", memory_get_bios_checksum());
    if (replay_product_value(f.product, "bios_checksum") != bios)
        return "it was recorded with BIOS " + replay_product_value(f.product, "bios") + ", and this run uses " + id.bios;
    char mode[48];
    snprintf(mode, sizeof mode, "%d/%d", psx_bios_hle_enabled(), psx_bios_hle_boot_skip_enabled());
    if (replay_product_value(f.product, "bios_hle") + "/" + replay_product_value(f.product, "boot_skip") != mode)
        return "it was recorded with the BIOS's calls or its intro handled another way";
    if (f.power_on) {
        char frame[32];
        snprintf(frame, sizeof frame, "%" PRIu64, s_frame_count);
        if (replay_product_value(f.product, "boot_frame") != frame)
            return "it starts at power-on; play it with --replay as the game starts";
    }
    char codegen[16];
    snprintf(codegen, sizeof codegen, "%08x", overlay_loader_codegen_hash());
    if (replay_product_value(f.product, "codegen") != codegen)
        fprintf(stderr, "kestrix: replay: recorded by another build of the game's code; playback may diverge\n");
    return "";
}

bool begin_playback(const std::string& path, int slot) {
    if (!can_start()) return false;
    ReplayFile f;
    std::string error;
    if (!replay_file_read(path, &f, &error) ||
        (error = identity_refusal(f), !error.empty())) {
        fprintf(stderr, "kestrix: replay: %s cannot be played: %s\n", path.c_str(), error.c_str());
        s.last_result = kFailed;
        s.path = path;
        write_verdict("refused", error);
        s.path.clear();
        notice(("Replay refused: " + error).c_str(), 3500);
        return false;
    }
    s.file = std::move(f);
    s.path = path;
    s.slot = slot;
    s.cursor = 0;
    s.mismatch_frame = -1;
    s.last_result = 0;
    s.state = s.file.power_on ? kPlaying : kPlayArmed;
    pin();
    set_pending(!s.file.power_on);
    printf("kestrix: replay: playing %s (%zu frames)\n", path.c_str(), s.file.records.size());
    fflush(stdout);
    return true;
}

bool slot_ok(int slot) { return slot >= 0 && slot < kSlots; }

// "replay" unless the slot-0 state is named "state_<id>..._slot00...".
std::string slot_base() {
    const std::string name = fs::path(savestate_slot_path(0)).filename().string();
    const size_t cut = name.rfind("_slot");
    if (cut == std::string::npos || cut == 0) return "replay";
    std::string base = name.substr(0, cut);
    if (base.rfind("state_", 0) == 0) base = "replay_" + base.substr(6);
    return base;
}

std::string slot_file(int slot) {
    char path[1024];
    return replay_session_slot_path(slot, path, sizeof path) ? path : "";
}

bool regular_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Starts the armed recording or playback at `pc`; true when playback put its
// start state into the machine and *cpu.
bool start_armed(CPUState* cpu, uint32_t pc) {
    std::string error;
    if (s.state == kRecordArmed) {
        CPUState at = *cpu;
        at.pc = pc;
        if (!savestate_capture(&at, &s.file.start_state, &error)) {
            fprintf(stderr, "kestrix: replay: no start state: %s; nothing is recorded\n", error.c_str());
            s.last_result = kFailed;
            notice("Replay not recorded: the game could not be saved", 2500);
            reset_session();
            return false;
        }
        take_thumb(s.file);
        s.state = kRecording;
        char text[96];
        if (s.slot >= 0)
            snprintf(text, sizeof text, "Recording replay %d", s.slot + 1);
        else
            snprintf(text, sizeof text, "Recording replay");
        notice(text, 1500);
        return false;
    }
    CPUState next = *cpu;
    if (!savestate_restore(&next, s.file.start_state.data(), s.file.start_state.size(), &error)) {
        end_playback(kFailed, "its start state does not load here: " + error);
        return false;
    }
    *cpu = next;
    s.state = kPlaying;
    g_debug_hooks->note_savestate_loaded();
    g_state_frontend->savestate_loaded();
    return true;
}

}  // namespace

void replay_session_safe_point(CPUState* cpu, uint32_t resume_hint) {
    if (!cpu || (s.state != kRecordArmed && s.state != kPlayArmed)) {
        set_pending(false);
        return;
    }
    const uint32_t pc = resume_hint ? resume_hint : cpu->pc;
    if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
    set_pending(false);
    // The resume below never returns: the error text is freed before it, so
    // nothing with a destructor is alive across the jump.
    if (!start_armed(cpu, pc)) return;
    if (psx_scheduler_can_resume_at(cpu->pc)) psx_scheduler_resume_at(cpu->pc);
}

extern "C" {

int replay_session_state(void) { return s.state; }
int replay_session_last_result(void) { return s.last_result; }
bool replay_session_owns_p1(void) { return s.state == kRecording || s.state == kPlaying; }

int replay_session_rec_visible(uint32_t ticks_ms) {
    return (s.state == kRecordArmed || s.state == kRecording) && ticks_ms % 1000 < 500 ? 1 : 0;
}

void replay_session_set_verdict_path(const char* path) { s.verdict_path = path ? path : ""; }

int replay_session_record_to(const char* path) { return begin_recording(path ? path : "", -1, false) ? 1 : 0; }

int replay_session_record_power_on(const char* path) { return begin_recording(path ? path : "", -1, true) ? 1 : 0; }

int replay_session_play_file(const char* path) { return begin_playback(path ? path : "", -1) ? 1 : 0; }

int replay_session_play_slot(int slot) {
    if (!slot_ok(slot) || !replay_session_slot_exists(slot)) return 0;
    return begin_playback(slot_file(slot), slot) ? 1 : 0;
}

void replay_session_toggle_record(void) {
    switch (s.state) {
        case kRecordArmed:
            reset_session();
            notice("Replay recording cancelled", 1500);
            return;
        case kRecording: stop_recording(); return;
        case kPlayArmed:
        case kPlaying: notice("A replay is playing", 1500); return;
        default: break;
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        if (replay_session_slot_exists(slot)) continue;
        begin_recording(slot_file(slot), slot, false);
        return;
    }
    notice("All 12 replay slots are in use; delete one in the save-state menu", 2500);
}

int replay_session_boot_path(const char* folder, const char* base_name, time_t when, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!folder || !out || !size) return 0;
    std::string base;
    for (const char* p = base_name ? base_name : ""; *p && base.size() < kBootBaseMax; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        base += (isalnum(c) || c == '-' || c == '_') ? char(c) : '_';
    }
    if (base.empty()) base = "replay";
    struct tm tm {};
    localtime_r(&when, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int n = 1; n <= kBootPathTries; ++n) {
        char path[1024];
        const int len = n == 1 ? snprintf(path, sizeof path, "%s/%s_%s.psxrpl", folder, base.c_str(), stamp)
                               : snprintf(path, sizeof path, "%s/%s_%s_%d.psxrpl", folder, base.c_str(), stamp, n);
        if (len < 0 || size_t(len) >= sizeof path || size_t(len) >= size) return 0;
        struct stat st {};
        if (stat(path, &st) == 0) continue;
        memcpy(out, path, size_t(len) + 1);
        return 1;
    }
    return 0;
}

int replay_session_boundary(uint16_t buttons, const uint8_t analog[4], uint16_t* out_buttons, uint8_t out_analog[4]) {
    static const uint8_t kCentred[4] = {0x80, 0x80, 0x80, 0x80};
    const uint8_t* in_analog = analog ? analog : kCentred;
    auto give = [&](uint16_t b, const uint8_t* a) {
        if (out_buttons) *out_buttons = b;
        if (out_analog) memcpy(out_analog, a, 4);
        return 1;
    };
    switch (s.state) {
        case kRecordArmed:
            // The input in force when the start state is taken.
            s.file.start_buttons = buttons;
            memcpy(s.file.start_analog, in_analog, 4);
            return give(buttons, in_analog);
        case kRecording: {
            if (s.file.records.size() >= kReplayMaxRecords) {
                stop_recording();
                return 0;
            }
            ReplayRecord r;
            r.buttons = buttons;
            memcpy(r.analog, in_analog, 4);
            r.digest = frame_digest(s.file.records.size());
            s.file.records.push_back(r);
            return give(buttons, in_analog);
        }
        case kPlayArmed: return give(s.file.start_buttons, s.file.start_analog);
        case kPlaying: {
            if (s.cursor >= s.file.records.size()) {
                end_playback(kMatched, "");
                return 0;
            }
            const ReplayRecord& r = s.file.records[s.cursor];
            if (r.digest != frame_digest(s.cursor)) {
                s.mismatch_frame = int64_t(s.cursor);
                char reason[96];
                snprintf(reason, sizeof reason, "the game diverged from the recording at frame %zu", s.cursor);
                end_playback(kMismatch, reason);
                return 0;
            }
            give(r.buttons, r.analog);
            if (++s.cursor == s.file.records.size()) end_playback(kMatched, "");
            return 1;
        }
        default: return 0;
    }
}

int replay_session_slot_path(int slot, char* buf, size_t cap) {
    if (buf && cap) buf[0] = '\0';
    if (!slot_ok(slot) || !buf) return 0;
    const int n = snprintf(buf, cap, "%s/%s_slot%02d.psxrpl", savestate_dir(), slot_base().c_str(), slot + 1);
    if (n < 0 || size_t(n) >= cap) {
        if (cap) buf[0] = '\0';
        return 0;
    }
    return 1;
}

int replay_session_slot_exists(int slot) { return slot_ok(slot) && regular_file(slot_file(slot)) ? 1 : 0; }

int replay_session_delete_slot(int slot) {
    if (!replay_session_slot_exists(slot)) return 0;
    const std::string path = slot_file(slot);
    if (s.state != kIdle && s.path == path) return 0;
    return remove(path.c_str()) == 0 ? 1 : 0;
}

int replay_session_export_slot(int slot, char* out_path, size_t size) {
    if (out_path && size) out_path[0] = '\0';
    if (!replay_session_slot_exists(slot)) return 0;
    const std::string from = slot_file(slot);
    std::string bytes;
    if (!base_read_file(from, bytes, nullptr, kReplayMaxFileBytes)) return 0;
    const char* root = savestate_root_dir();
    const fs::path folder = fs::path(root && root[0] ? root : ".") / "replays";
    const std::string stem = fs::path(from).stem().string();
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (int n = 1; n <= kBootPathTries; ++n) {
        const fs::path to = folder / (n == 1 ? stem + ".psxrpl" : stem + "_" + std::to_string(n) + ".psxrpl");
        if (fs::exists(to, ec)) continue;
        const std::string text = to.string();
        if (out_path && text.size() >= size) return 0;
        if (!base_write_file_atomic(to, bytes)) return 0;
        if (out_path) memcpy(out_path, text.c_str(), text.size() + 1);
        return 1;
    }
    return 0;
}

int replay_session_slot_info(int slot, char* text, size_t cap, uint32_t* thumb) {
    if (text && cap) text[0] = '\0';
    if (!replay_session_slot_exists(slot)) return 0;
    ReplayFile f;
    if (!replay_file_read(slot_file(slot), &f, nullptr)) return 0;
    if (text && cap) snprintf(text, cap, "%s", f.name.c_str());
    if (thumb && f.thumb_w == kThumbW && f.thumb_h == kThumbH)
        for (size_t i = 0; i < f.thumb.size(); ++i) thumb[i] = f.thumb[i] | 0xFF000000u;
    return 1;
}

int replay_session_rename_slot(int slot, const char* name) {
    if (s.state != kIdle || !name || !replay_name_valid(name) || !replay_session_slot_exists(slot)) return 0;
    const std::string path = slot_file(slot);
    ReplayFile f;
    if (!replay_file_read(path, &f, nullptr)) return 0;
    f.name = name;
    const std::vector<uint8_t> bytes = replay_file_encode(f);
    return base_write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
               ? 1
               : 0;
}

void replay_session_test_set_state(int state) { s.state = state; }

}  // extern "C"

void replay_session_shutdown() {
    if (s.state == kRecording && !s.path.empty()) {
        const std::string partial = partial_path(s.path);
        if (write_recording(partial))
            fprintf(stderr, "kestrix: replay: the run ended while recording; %zu frames kept in %s\n",
                    s.file.records.size(), partial.c_str());
    } else if (s.state == kPlayArmed || s.state == kPlaying) {
        s.last_result = kFailed;
        write_verdict("unfinished", "the run ended before the replay did");
    }
    reset_session();
}

void replay_overlay_unpin_if_idle() {
    if (s.state != kIdle || !s.pinned) return;
    s.pinned = false;
    overlay_loader_tier_release(0);
}
