// Memory cards and savestates during a match: the guest's sandbox folder,
// the card a guest lends the host, and the card blob every peer must agree
// on before play. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "devices/memcard.h"
#include "net/netplay_boot.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/transport/rnet_proto.h"
#include "state/boot_services.h"
#include "state/session_services.h"

namespace {

constexpr char kSandboxName[] = "netplay";
constexpr char kNoRootSandbox[] = "saves/netplay";
constexpr char kLentCardName[] = "guest_card2.mcd";

// The savestate root, or the slot folder when no root is configured.
void savestate_base(char* out, size_t cap) {
    const char* root = savestate_root_dir();
    if (!root || !root[0]) root = savestate_dir();
    np_trim_separators(root ? root : "", out, cap);
}

}  // namespace

void np_trim_separators(const char* path, char* out, size_t cap) {
    if (!out || !cap) return;
    std::snprintf(out, cap, "%s", path ? path : "");
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == '/' || out[n - 1] == '\\')) out[--n] = 0;
}

int np_sandbox_dir(const char* root, char* out, size_t cap) {
    const int n = root && root[0] ? std::snprintf(out, cap, "%s/%s", root, kSandboxName)
                                  : std::snprintf(out, cap, "%s", kNoRootSandbox);
    return n >= 0 && size_t(n) < cap ? 1 : 0;
}

int np_lent_card_path(const char* root, char* out, size_t cap) {
    const int n = root && root[0] ? std::snprintf(out, cap, "%s/%s/%s", root, kSandboxName, kLentCardName)
                                  : std::snprintf(out, cap, "%s/%s", kNoRootSandbox, kLentCardName);
    return n >= 0 && size_t(n) < cap ? 1 : 0;
}

int np_guest_card_slot() {
    if (g_np_side.port_map_present) {
        for (int seat = 0; seat < 3; ++seat)
            if (g_np_side.port_map[seat] == 1) return seat;
        return 1;
    }
    return g_np_side.host_spectates ? 2 : 1;
}

void np_enter_host_card_sandbox() {
    PsxNetplayBarrier& b = g_np.barrier;
    if (b.host_card_sandbox) return;
    char current[MEMCARD_PATH_MAX] = "";
    memcard_debug_info(1, current, sizeof current, nullptr, nullptr, nullptr);
    char base[512];
    savestate_base(base, sizeof base);
    char lent[MEMCARD_PATH_MAX];
    if (!np_lent_card_path(base, lent, sizeof lent)) {
        std::fprintf(stderr, "kestrix: netplay host slot-2: the lent card's path is too long; card 2 stays\n");
        return;
    }
    std::snprintf(g_np.saved_card_path[1], sizeof g_np.saved_card_path[1], "%s", current);
    b.host_card2_had_file = current[0] ? 1 : 0;
    // The host's own card 2 is written now; from here on only the lent file is.
    memcard_flush(1);
    if (memcard_rebind_path(1, lent) != 0) {
        std::fprintf(stderr, "kestrix: netplay host slot-2: cannot bind %s; card 2 stays\n", lent);
        return;
    }
    b.host_card_sandbox = 1;
    std::fprintf(stderr, "kestrix: netplay host slot-2 -> guest card (%s)\n", lent);
}

void psx_netplay_bind_guest_saves() {
    if (!psx_netplay_active()) return;
    savestate_get_integrity(&g_np.savestate_integrity[0], &g_np.savestate_integrity[1]);
    if (g_np.local_slot == 0) {
        if (g_np.barrier.guest_memcard && !g_np.barrier.host_card_sandbox) np_enter_host_card_sandbox();
        return;
    }
    if (g_np.guest_saves_bound) return;
    char base[512];
    savestate_base(base, sizeof base);
    std::snprintf(g_np.saved_savestate_dir, sizeof g_np.saved_savestate_dir, "%s", base);
    for (int card = 0; card < 2; ++card)
        memcard_debug_info(card, g_np.saved_card_path[card], sizeof g_np.saved_card_path[card], nullptr, nullptr,
                           nullptr);
    char sandbox[512];
    if (!np_sandbox_dir(base, sandbox, sizeof sandbox)) {
        std::fprintf(stderr, "kestrix: netplay guest sandbox: the folder's path is too long; saves stay unbound\n");
        return;
    }
    savestate_configure(sandbox, g_np.savestate_integrity[0], g_np.savestate_integrity[1], nullptr,
                        savestate_openbios_wordsum());
    memcard_rebind_dir(sandbox);
    for (int card = 0; card < 2; ++card) {
        char path[MEMCARD_PATH_MAX] = "";
        memcard_debug_info(card, path, sizeof path, nullptr, nullptr, nullptr);
        if (path[0]) continue;
        char file[MEMCARD_PATH_MAX];
        const int n = std::snprintf(file, sizeof file, "%s/card%d.mcd", sandbox, card + 1);
        if (n > 0 && size_t(n) < sizeof file) memcard_rebind_path(card, file);
    }
    g_np.guest_saves_bound = 1;
    std::fprintf(stderr, "kestrix: netplay guest sandbox -> %s\n", sandbox);
}

int np_build_mc_blob(uint8_t* buf, uint32_t* out_size) {
    if (out_size) *out_size = 0;
    if (!buf) return -1;
    std::memset(buf, 0, kNpMcBlobSize);
    for (int card = 0; card < 2; ++card) {
        if (!memcard_is_present(card)) continue;
        buf[card] = 1;
        if (memcard_export_raw(card, buf + kNpMcBlobHeader + size_t(card) * MEMCARD_SIZE) != 0) return -1;
    }
    if (out_size) *out_size = kNpMcBlobSize;
    return 0;
}

int np_mc_blob_crc(uint32_t* out_size, uint32_t* out_digest) {
    uint8_t* buf = new (std::nothrow) uint8_t[kNpMcBlobSize];
    if (!buf) return 0;
    uint32_t size = 0;
    const bool ok = np_build_mc_blob(buf, &size) == 0;
    if (ok) {
        if (out_size) *out_size = size;
        if (out_digest) *out_digest = rnet_checksum(buf, size);
    }
    delete[] buf;
    return ok ? 1 : 0;
}

int np_apply_mc_blob(const uint8_t* blob, size_t size) {
    // Exactly one blob: a longer one is no blob of this format either, and the
    // presence bytes are the only flags it has.
    if (!blob || size != kNpMcBlobSize || blob[0] > 1 || blob[1] > 1) return -1;
    int result = 0;
    for (int card = 0; card < 2; ++card) {
        if (!blob[card]) continue;
        if (memcard_import_raw(card, blob + kNpMcBlobHeader + size_t(card) * MEMCARD_SIZE) != 0) result = -1;
    }
    return result;
}

int np_build_card_upload(uint8_t* buf, uint32_t* out_size) {
    if (!buf || !out_size) return 0;
    std::memset(buf, 0, kNpCardUploadSize);
    if (memcard_is_present(0) && memcard_export_raw(0, buf + kNpCardUploadHeader) == 0) {
        buf[0] = 1;
        *out_size = kNpCardUploadSize;
        return 1;
    }
    if (memcard_is_present(0))
        std::fprintf(stderr,
                     "kestrix: netplay MEMCARD upload — local slot-1 export failed; telling host to use its own "
                     "cards\n");
    std::memset(buf, 0, kNpCardUploadHeader);
    *out_size = kNpCardUploadHeader;
    return 1;
}

int np_take_card_upload(int sender_seat, const uint8_t* blob, size_t size) {
    PsxNetplayBarrier& b = g_np.barrier;
    if (!b.guest_memcard || sender_seat != np_guest_card_slot()) {
        std::fprintf(stderr, "kestrix: netplay ignoring MEMCARD upload from seat %u (guest_memcard=%d)\n",
                     unsigned(sender_seat), int(b.guest_memcard));
        return 0;
    }
    b.guest_card_settled = 1;
    if (!blob || size != kNpCardUploadSize || blob[0] != 1) {
        std::fprintf(stderr, "kestrix: netplay MEMCARD upload — seat 1 has no card; using host cards\n");
        return 1;
    }
    np_enter_host_card_sandbox();
    if (!b.host_card_sandbox || memcard_import_raw(1, blob + kNpCardUploadHeader) != 0) {
        std::fprintf(stderr, "kestrix: netplay MEMCARD upload — slot-2 import failed; using host cards\n");
        return 1;
    }
    std::fprintf(stderr, "kestrix: netplay MEMCARD upload — seat 1 card installed as slot 2 (%u bytes)\n",
                 unsigned(MEMCARD_SIZE));
    return 1;
}
