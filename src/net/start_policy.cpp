// The shared netplay rules and texts; see start_policy.h.
#include "net/start_policy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "exec/bios_module_build.h"

namespace {

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr size_t kHostPartMax = 63;
constexpr size_t kSysTextMax = 80;
constexpr size_t kModelNameMax = 31;

uint64_t detail_of(uint32_t first, uint32_t second) { return uint64_t(first) | uint64_t(second) << 32; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// snprintf into a caller buffer; the length that is in it.
__attribute__((format(printf, 3, 4))) int put_fmt(char* buf, size_t size, const char* fmt, ...) {
    if (!buf || size == 0) return 0;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf[0] = 0;
        return 0;
    }
    return size_t(n) < size ? n : int(size - 1);
}

// The bind text's host and port parts; a host too long for its field leaves
// both empty.
void split_bind(const char* bind, char (&host)[kHostPartMax + 1], char (&port)[16]) {
    host[0] = port[0] = 0;
    const char* text = bind ? bind : "";
    const char* colon = std::strrchr(text, ':');
    const size_t host_len = colon ? size_t(colon - text) : std::strlen(text);
    if (host_len > kHostPartMax) return;
    std::memcpy(host, text, host_len);
    host[host_len] = 0;
    if (colon) std::snprintf(port, sizeof port, "%s", colon + 1);
    if (host_len == 0) std::snprintf(host, sizeof host, "0.0.0.0");
}

bool printable_text(const char* t) {
    if (!t) return false;
    const size_t n = std::strlen(t);
    if (n < 1 || n > kSysTextMax) return false;
    for (size_t i = 0; i < n; i++)
        if (t[i] < 32 || t[i] > 126) return false;
    return true;
}

// The text from `line` (0-based) of `tail` up to a line break.
const char* line_of(const char* tail, int line) {
    if (!tail) return nullptr;
    const char* p = tail;
    for (int i = 0; i < line; i++) {
        p = std::strchr(p, '\n');
        if (!p) return nullptr;
        p++;
    }
    return p;
}

void copy_join_field(const char* tail, int line, bool keep_high, char* buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    const char* p = line_of(tail, line);
    if (!p) return;
    size_t n = 0;
    for (; p[n] && p[n] != '\n' && p[n] != '\r' && n + 1 < size; n++) {
        const unsigned char c = static_cast<unsigned char>(p[n]);
        const bool ok = c >= 32 && c != 127 && (keep_high || c <= 126);
        buf[n] = ok ? char(c) : '?';
    }
    buf[n] = 0;
}

// [begin, end) of `t` without leading blanks and trailing blanks and line
// ends.
void trimmed(const char* t, const char** begin, size_t* len) {
    if (!t) t = "";
    while (*t == ' ' || *t == '\t') t++;
    size_t n = std::strlen(t);
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t' || t[n - 1] == '\r' || t[n - 1] == '\n')) n--;
    *begin = t;
    *len = n;
}

bool same_text(const char* a, size_t an, const char* b, size_t bn) {
    return an == bn && std::memcmp(a, b, an) == 0;
}

}  // namespace

uint64_t netplay_bios_settle(const NetplayBiosSettleItem* items, int count, uint64_t* detail) {
    if (detail) *detail = detail_of(kNoIndex, kNoIndex);
    if (!items || count <= 0) return kNetplayBiosOpen;
    bool all_open = true, some_prefer_open = false, host_keeps_retail = false, agree = true;
    uint32_t first = kNoIndex, second = kNoIndex, first_usable = kNoIndex, crc = 0;
    for (int i = 0; i < count; i++) {
        const NetplayBiosSettleItem& it = items[i];
        if (it.present) {
            if (!it.can_openbios) all_open = false;
            if (it.prefer_openbios) some_prefer_open = true;
            if (it.is_host && it.has_retail && !it.prefer_openbios) host_keeps_retail = true;
        }
        if (!agree) continue;
        const bool usable = it.present && it.has_retail && it.retail_crc != 0;
        if (!usable) {
            agree = false;
            first = uint32_t(i);
        } else if (first_usable == kNoIndex) {
            first_usable = uint32_t(i);
            crc = it.retail_crc;
        } else if (it.retail_crc != crc) {
            agree = false;
            first = first_usable;
            second = uint32_t(i);
        }
    }
    if (!agree) {
        if (all_open) return kNetplayBiosOpen;
        if (detail) *detail = detail_of(first, second);
        return kNetplayBiosRefused;
    }
    if (all_open && some_prefer_open && !host_keeps_retail) return kNetplayBiosOpen;
    return kNetplayBiosRetail | uint64_t(crc) << 32;
}

const char* netplay_bios_token(uint32_t kind) {
    if (kind == kNetplayBiosOpen) return "openbios";
    if (kind == kNetplayBiosRetail) return "scph1001";
    return "";
}

size_t netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    if (crc == 0) {
        buf[0] = 0;
        return 0;
    }
    return size_t(put_fmt(buf, size, "%08x", crc));
}

uint32_t netplay_bios_parse_crc(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    uint32_t crc = 0;
    for (int i = 0; i < 8; i++, p++) {
        if (!is_hex(*p)) return 0;
        const char c = *p;
        crc = crc << 4 | uint32_t(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    return *p == 0 ? crc : 0;
}

void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size) {
    for (const PsxKnownBiosImage& k : psx_known_bios_images)
        if (k.crc32 == crc) {
            put_fmt(buf, size, "%s", k.identifier);
            return;
        }
    put_fmt(buf, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(uint64_t result, uint64_t detail, const NetplayBiosSettleItem* items, int count,
                                   char* buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (uint32_t(result) != kNetplayBiosRefused) return;
    const int32_t first = int32_t(uint32_t(detail)), second = int32_t(uint32_t(detail >> 32));
    if (items && first >= 0 && first < count && second >= 0 && second < count) {
        char a[kModelNameMax + 1], b[kModelNameMax + 1];
        netplay_bios_describe_crc(items[first].retail_crc, a, sizeof a);
        netplay_bios_describe_crc(items[second].retail_crc, b, sizeof b);
        put_fmt(buf, size,
                "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS "
                "dump.",
                a, b);
        return;
    }
    put_fmt(buf, size,
            "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

const char* netplay_exit_reason_text(const char* code) {
    struct Reason {
        const char* code;
        const char* text;
    };
    static const Reason kReasons[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    if (!code) return nullptr;
    for (const Reason& r : kReasons)
        if (std::strcmp(r.code, code) == 0) return r.text;
    return nullptr;
}

int bind_error_kind(int sys_errno) {
    switch (sys_errno) {
        case 13:
        case 10013: return 2;
        case 48:
        case 98:
        case 10048: return 1;
        case 49:
        case 99:
        case 10049: return 3;
        default: return 0;
    }
}

int netplay_start_failure_text(int status, int netplay_available, const char* bind, const char* peer, int failure_kind,
                               int sys_errno, const char* sys_text, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    if (!netplay_available) return put_fmt(buf, size, "This build has no netplay: it was built without the netplay library.");
    if (status == -4) return put_fmt(buf, size, "Netplay could not start the online connection.");
    if (status != -3) return put_fmt(buf, size, "Netplay could not start (code %d).", status);

    char host[kHostPartMax + 1], port[16];
    split_bind(bind, host, port);
    char sys_part[128];
    if (printable_text(sys_text))
        std::snprintf(sys_part, sizeof sys_part, "(system error %d: %s)", sys_errno, sys_text);
    else
        std::snprintf(sys_part, sizeof sys_part, "(system error %d)", sys_errno);
    const char* bind_text = bind ? bind : "";
    switch (failure_kind) {
        case kNetplayFailBind:
            switch (bind_error_kind(sys_errno)) {
                case 2:
                    return put_fmt(buf, size,
                                   "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating "
                                   "system does not allow this port. Choose another port and start again.",
                                   port, host, sys_errno);
                case 1:
                    return put_fmt(buf, size,
                                   "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program "
                                   "or the operating system holds that port. Choose another port and start again.",
                                   port, host, sys_errno);
                case 3:
                    return put_fmt(buf, size,
                                   "Netplay could not listen on %.15s (system error %d). That address is not one of "
                                   "this computer's addresses. Check the listen address and start again.",
                                   host, sys_errno);
                default: return put_fmt(buf, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, sys_part);
            }
        case kNetplayFailSocket: return put_fmt(buf, size, "Netplay could not open a network socket %s.", sys_part);
        case kNetplayFailBindText:
            return put_fmt(buf, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                           bind_text);
        case kNetplayFailPeerText:
            return put_fmt(buf, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                           peer ? peer : "");
        default: return put_fmt(buf, size, "Netplay could not start its connection on %.60s.", bind_text);
    }
}

int netplay_start_failure_report_text(int status, int netplay_available, const char* bind, const char* peer,
                                      int failure_kind, int sys_errno, const char* sys_text, char* buf, size_t size) {
    char masked_bind[32] = "(address)";
    const char* colon = bind ? std::strrchr(bind, ':') : nullptr;
    if (colon) {
        const size_t n = std::strlen(colon + 1);
        bool digits = n >= 1 && n <= 5;
        for (size_t i = 0; digits && i < n; i++) digits = is_digit(colon[1 + i]);
        if (digits) std::snprintf(masked_bind, sizeof masked_bind, "(address):%s", colon + 1);
    }
    const char* masked_peer = peer && *peer ? "(address)" : "";
    return netplay_start_failure_text(status, netplay_available, masked_bind, masked_peer, failure_kind, sys_errno,
                                      sys_text, buf, size);
}

int netplay_seat_refusal(int device_kind, int port, char* buf, size_t size) {
    if (buf && size) buf[0] = 0;
    if (device_kind == 0) return 0;
    const char* name = device_kind == 1   ? "PS1 Mouse"
                       : device_kind == 2 ? "neGcon"
                       : device_kind == 3 ? "GunCon"
                                          : "device that is not a pad";
    put_fmt(buf, size,
            "Netplay needs a pad or the keyboard: port %d is set to a %s. Change the controller for that port and "
            "start again.",
            port, name);
    return 1;
}

int netplay_boot_mode_settle(const int32_t title[kNetplayBootFlags], int32_t run[kNetplayBootFlags]) {
    if (!title || !run) return 0;
    int differed = 0;
    for (int i = 0; i < kNetplayBootFlags; i++) {
        const int32_t want = title[i] != 0 ? 1 : 0;
        if ((run[i] != 0 ? 1 : 0) != want) differed = 1;
        run[i] = want;
    }
    return differed;
}

int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms) {
    return since_ms != 0 && int32_t(now_ms - since_ms) >= int32_t(hold_ms) ? 1 : 0;
}

void netplay_lan_join_version(const char* tail, char* buf, size_t size) { copy_join_field(tail, 6, false, buf, size); }
void netplay_lan_join_game(const char* tail, char* buf, size_t size) { copy_join_field(tail, 7, true, buf, size); }

int netplay_lan_version_ok(const char* mine, const char* theirs) {
    const char *a, *b;
    size_t an, bn;
    trimmed(mine, &a, &an);
    trimmed(theirs, &b, &bn);
    if (an == 0) a = "dev", an = 3;
    if (bn == 0) b = "dev", bn = 3;
    return same_text(a, an, b, bn) ? 1 : 0;
}

int netplay_lan_game_ok(const char* mine, const char* theirs) {
    const char *a, *b;
    size_t an, bn;
    trimmed(mine, &a, &an);
    trimmed(theirs, &b, &bn);
    return an > 0 && same_text(a, an, b, bn) ? 1 : 0;
}

int psx_transport_decide(int mode, int ice_hub_wanted, int host_relay, int force_input_relay, int in_lobby_room,
                         int peer_given, int ice_available) {
    if (ice_hub_wanted) return ice_available && mode != 2 ? kTransportIceHub : kTransportRefused;
    if (host_relay || mode == 2) return kTransportUdp;
    if (force_input_relay || in_lobby_room) return peer_given ? kTransportUdp : kTransportRefused;
    return mode == 1 && ice_available ? kTransportIcePeer : kTransportUdp;
}

const char* psx_ice_hub_map_error_text(int code) {
    switch (code) {
        case 0: return "ok";
        case 1: return "bad arguments";
        case 2: return "a connected seat holds no session slot";
        case 3: return "two connections for one seat";
        case 4: return "a session slot has no connection";
        default: return "unknown";
    }
}

int psx_ice_hub_map_seats(const int32_t* slot_seat_table, int by_table, int slot_count, int host_spectates,
                          const int32_t* connection_seats, int connection_count, int32_t* map_out, int* error_code) {
    int scratch = 0;
    int& err = error_code ? *error_code : scratch;
    err = 0;
    if (slot_count < 2 || slot_count > 32 || connection_count < 1 || connection_count > 8 || !connection_seats ||
        !map_out || (by_table && !slot_seat_table)) {
        err = 1;
        return -1;
    }
    bool taken[32] = {};
    auto fail = [&](int code) {
        err = code;
        return -1;
    };
    for (int c = 0; c < connection_count; c++) {
        const int32_t seat = connection_seats[c];
        if (seat < 0) return fail(2);
        for (int e = 0; e < c; e++)
            if (connection_seats[e] == seat) return fail(3);
        int slot = -1;
        if (by_table) {
            // The table names slots 0 to 8 only.
            const int last = slot_count < kNetplaySeatTableSlots ? slot_count : kNetplaySeatTableSlots;
            for (int j = 1; j < last && slot < 0; j++)
                if (slot_seat_table[j] == seat) slot = j;
            if (slot < 0) return fail(2);
        } else {
            const int64_t s = int64_t(seat) + (host_spectates ? 1 : 0);
            if (s < 1 || s > slot_count - 1) return fail(2);
            slot = int(s);
        }
        if (taken[slot]) return fail(3);
        taken[slot] = true;
        map_out[c] = slot;
    }
    for (int j = 1; j < slot_count; j++)
        if (!taken[j]) return fail(4);
    return 0;
}
