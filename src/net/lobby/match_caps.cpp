// Match caps and mod package arrays in their JSON forms; see match_caps.h.
#include "net/lobby/match_caps.h"

#include <cstdio>
#include <cstring>

#include "net/lobby/lobby_json.h"
#include "net/start_policy.h"
#include "net/transport/rnet_host_ice.h"

using namespace psx_lobby_json;

namespace {

PsxLobbyMatchCaps s_room_caps = psx_lobby_default_match_caps();
int s_relay_via_ice_pref = 1;

constexpr std::size_t kModNameField = 136;
constexpr std::size_t kModElementMax = 736;
constexpr std::size_t kModTailMax = 8974;
constexpr std::size_t kRelayField = 12;
constexpr std::size_t kCrcField = 16;

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
const char* skip_blanks(const char* p) {
    while (*p && blank(*p)) p++;
    return p;
}

template <std::size_t N>
bool ends_within(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

bool all_of(const char* s, bool (*ok)(char)) {
    for (; *s; s++)
        if (!ok(*s)) return false;
    return true;
}
bool token_char(char c) { return is_alnum(c) || std::strchr("-./:_", c) != nullptr; }
bool feature_char(char c) { return is_alnum(c) || std::strchr("+,-./:=_~", c) != nullptr; }
bool json_token_ok(const char* s) { return all_of(s, token_char); }
bool json_feats_ok(const char* s) { return all_of(s, feature_char); }
bool all_hex(const char* s) { return all_of(s, is_hex); }

bool is_session_token(const char* s) { return std::strcmp(s, "openbios") == 0 || std::strcmp(s, "scph1001") == 0; }

const char* flag(int32_t v) { return v ? "true" : "false"; }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The end of the bracketed run that opens at `p` ('[' or '{'), strings not
// counted; null when it does not close before the text ends.
const char* matching_close(const char* p) {
    const char open = *p, close = open == '[' ? ']' : '}';
    int depth = 0;
    bool in_string = false;
    for (; *p; p++) {
        if (in_string) {
            if (*p == '\\' && p[1]) p++;
            else if (*p == '"') in_string = false;
            continue;
        }
        if (*p == '"') in_string = true;
        else if (*p == open) depth++;
        else if (*p == close && --depth == 0) return p;
    }
    return nullptr;
}

// "size": a decimal 0..4294967295 followed by "}" or ","; absent is 0.
bool read_size(const char* element, uint32_t* out) {
    *out = 0;
    const char* v = find_value(element, "size");
    if (!v) return true;
    v = skip_blanks(v);
    if (*v < '0' || *v > '9') return false;
    uint64_t n = 0;
    for (; *v >= '0' && *v <= '9'; v++) {
        n = n * 10 + uint64_t(*v - '0');
        if (n > 0xFFFFFFFFull) return false;
    }
    v = skip_blanks(v);
    if (*v != '}' && *v != ',') return false;
    *out = uint32_t(n);
    return true;
}

bool read_package(const char* element, PsxLobbyModPkg* pkg) {
    if (!json_get_mod_str(element, "id", pkg->id, sizeof pkg->id) ||
        !json_get_mod_str(element, "ver", pkg->version, sizeof pkg->version) ||
        !json_get_mod_str(element, "name", pkg->name, sizeof pkg->name) ||
        !json_get_mod_str(element, "feats", pkg->features, sizeof pkg->features))
        return false;
    pkg->builtin = json_get_bool(element, "builtin", 0);
    if (!read_size(element, &pkg->size)) return false;
    return pkg->id[0] && json_token_ok(pkg->id) && json_token_ok(pkg->version) && json_feats_ok(pkg->features);
}

}  // namespace

PsxLobbyMatchCaps psx_lobby_default_match_caps() {
    PsxLobbyMatchCaps c{};
    c.aspect_num = 4;
    c.aspect_den = 3;
    c.input_delay = 6;
    c.input_prediction = 10;
    c.guest_memcard = 1;
    return c;
}

void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps) {
    s_room_caps = caps ? *caps : psx_lobby_default_match_caps();
}

const PsxLobbyMatchCaps* psx_lobby_match_caps() { return &s_room_caps; }

void psx_lobby_set_relay_via_ice_pref(int prefer) { s_relay_via_ice_pref = prefer ? 1 : 0; }
int psx_lobby_relay_via_ice_pref() { return s_relay_via_ice_pref; }

int append_mod_pkg_array(char* buf, std::size_t size, const PsxLobbyModPkg* entries, int count) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    const std::size_t limit = size < kModPkgArraySize ? size : kModPkgArraySize;
    if (count < 0 || count > kPsxLobbyMaxMods || (!entries && count > 0) || limit < 3) return 0;
    std::size_t pos = 0;
    buf[pos++] = '[';
    for (int i = 0; i < count; i++) {
        const PsxLobbyModPkg& e = entries[i];
        if (!ends_within(e.id) || !ends_within(e.version) || !ends_within(e.name) || !ends_within(e.features) ||
            !e.id[0] || !json_token_ok(e.id) || !json_token_ok(e.version) || !json_feats_ok(e.features)) {
            buf[0] = 0;
            return 0;
        }
        char name[kModNameField];
        escape(e.name, name, sizeof name);
        const int n = std::snprintf(buf + pos, limit - pos,
                                    "%s{\"id\":\"%s\",\"ver\":\"%s\",\"name\":\"%s\",\"feats\":\"%s\",\"builtin\":%s,"
                                    "\"size\":%u}",
                                    i ? "," : "", e.id, e.version, name, e.features, flag(e.builtin), e.size);
        if (n < 0 || std::size_t(n) >= limit - pos) {
            buf[0] = 0;
            return 0;
        }
        pos += std::size_t(n);
    }
    if (pos + 2 > limit) {
        buf[0] = 0;
        return 0;
    }
    buf[pos++] = ']';
    buf[pos] = 0;
    return 1;
}

int parse_mod_pkg_array(const char* text, const char* key, PsxLobbyModPkg out[kPsxLobbyMaxMods]) {
    if (out) std::memset(out, 0, sizeof(PsxLobbyModPkg) * kPsxLobbyMaxMods);
    const char* v = find_value(text, key);
    if (!v) return 0;
    if (!out) return -1;
    v = skip_blanks(v);
    if (*v != '[') return -1;
    const char* close = matching_close(v);
    if (!close || std::size_t(close - v + 1) > kModPkgArraySize - 1) return -1;
    const char* p = v + 1;
    int count = 0;
    p = skip_blanks(p);
    if (*p == ']') return 0;
    while (true) {
        if (*p != '{') return -1;
        if (count == kPsxLobbyMaxMods) return -1;
        const char* end = matching_close(p);
        if (!end || end > close) return -1;
        const std::size_t len = std::size_t(end - p + 1);
        if (len >= kModElementMax) return -1;
        char element[kModElementMax];
        std::memcpy(element, p, len);
        element[len] = 0;
        if (!read_package(element, &out[count])) return -1;
        count++;
        p = skip_blanks(end + 1);
        if (*p == ']') return count;
        if (*p != ',') return -1;
        p = skip_blanks(p + 1);
    }
}

std::size_t append_match_caps_json(char* buf, std::size_t size, const PsxLobbyMatchCaps* caps) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!caps || !caps->valid || !ends_within(caps->language) || !ends_within(caps->session_bios) ||
        !ends_within(caps->mod_plan_fp))
        return 0;

    char language[16];
    std::size_t n = 0;
    for (const char* l = caps->language; *l && n < sizeof language - 1; l++)
        if (is_alnum(*l) || *l == '_' || *l == '-') language[n++] = *l;
    language[n] = 0;
    if (n == 0) std::snprintf(language, sizeof language, "en");

    static char mods[kModPkgArraySize];
    if (!append_mod_pkg_array(mods, sizeof mods, caps->mods, caps->mod_count)) return 0;

    const char* bios = is_session_token(caps->session_bios) ? caps->session_bios : "";
    char crc[kCrcField] = "";
    if (std::strcmp(bios, "scph1001") == 0) netplay_bios_format_crc(caps->session_bios_crc, crc, sizeof crc);

    const char* fp = all_hex(caps->mod_plan_fp) ? caps->mod_plan_fp : "";
    static char tail[kModTailMax + 1];
    tail[0] = 0;
    if (fp[0] || caps->mod_count > 0) {
        const int t = std::snprintf(tail, sizeof tail, ",\"mod_plan_fp\":\"%s\",\"mods\":%s", fp, mods);
        if (t < 0 || std::size_t(t) > kModTailMax) return 0;
    }

    const char* relay = "";
    if (caps->relay_host)
        relay = s_relay_via_ice_pref && rnet_host_ice_available() ? "\"relay\":\"host\",\"relay_via\":\"ice\","
                                                                  : "\"relay\":\"host\",";

    const int w = std::snprintf(
        buf, size,
        ",\"match_caps\":{\"v\":1,\"aspect_num\":%d,\"aspect_den\":%d,\"turbo_loads\":%s,\"bios_hle\":%s,"
        "\"fast_boot\":%s,\"auto_skip_fmv\":%s,\"input_delay\":%d,\"input_prediction\":%d,%s\"force_input_relay\":%s,"
        "\"force_turn\":%s,\"rollback\":%s,\"multitap_analog\":%s,\"guest_memcard\":%s,\"guest_memcard_active\":%s,"
        "\"language\":\"%s\",\"session_bios\":\"%s\",\"session_bios_crc\":\"%s\"%s}",
        caps->aspect_num, caps->aspect_den, flag(caps->turbo_loads), flag(caps->bios_hle), flag(caps->fast_boot),
        flag(caps->auto_skip_fmv), caps->input_delay, caps->input_prediction, relay, flag(caps->force_input_relay),
        flag(caps->force_turn), flag(caps->rollback), flag(caps->multitap_analog), flag(caps->guest_memcard),
        flag(caps->guest_memcard_active), language, bios, crc, tail);
    if (w < 0 || std::size_t(w) >= size) {
        buf[0] = 0;
        return 0;
    }
    return std::size_t(w);
}

void parse_match_caps_object(const char* object, PsxLobbyMatchCaps* out) {
    if (!object || !out || object[0] != '{') return;
    PsxLobbyMatchCaps& c = *out;
    c = PsxLobbyMatchCaps{};
    c.aspect_num = json_get_int(object, "aspect_num", 4);
    c.aspect_den = json_get_int(object, "aspect_den", 3);
    c.turbo_loads = json_get_bool(object, "turbo_loads", 0);
    c.bios_hle = json_get_bool(object, "bios_hle", 1);
    c.fast_boot = json_get_bool(object, "fast_boot", 0);
    c.auto_skip_fmv = json_get_bool(object, "auto_skip_fmv", 0);
    c.input_delay = clamp(json_get_int(object, "input_delay", 6), 0, 20);
    c.input_prediction = clamp(json_get_int(object, "input_prediction", 10), 2, 16);
    c.force_input_relay = json_get_bool(object, "force_input_relay", 0);
    c.force_turn = json_get_bool(object, "force_turn", 0);
    c.rollback = json_get_bool(object, "rollback", 0);
    c.multitap_analog = json_get_bool(object, "multitap_analog", 0);
    c.guest_memcard = json_get_bool(object, "guest_memcard", 1);
    c.guest_memcard_active = json_get_bool(object, "guest_memcard_active", 0);

    char relay[kRelayField];
    json_get_str(object, "relay", relay, sizeof relay);
    c.relay_host = std::strcmp(relay, "host") == 0;
    json_get_str(object, "relay_via", relay, sizeof relay);
    c.relay_via_ice = std::strcmp(relay, "ice") == 0;

    json_get_str(object, "language", c.language, sizeof c.language);
    json_get_str(object, "session_bios", c.session_bios, sizeof c.session_bios);
    json_get_str(object, "mod_plan_fp", c.mod_plan_fp, sizeof c.mod_plan_fp);
    if (!all_hex(c.mod_plan_fp)) c.mod_plan_fp[0] = 0;

    const int mods = parse_mod_pkg_array(object, "mods", c.mods);
    if (mods < 0) {
        std::memset(c.mods, 0, sizeof c.mods);
        return;
    }
    c.mod_count = mods;

    if (!is_session_token(c.session_bios)) c.session_bios[0] = 0;
    char crc[kCrcField];
    json_get_str(object, "session_bios_crc", crc, sizeof crc);
    c.session_bios_crc = std::strcmp(c.session_bios, "scph1001") == 0 ? netplay_bios_parse_crc(crc) : 0;
    c.valid = 1;
}

int psx_lobby_encode_match_caps(char* buf, std::size_t size, const PsxLobbyMatchCaps* caps) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (size <= 15 || !caps || !caps->valid) return 0;
    static char member[kMatchCapsMemberSize];
    const std::size_t n = append_match_caps_json(member, sizeof member, caps);
    if (n == 0) return 0;
    const int w = std::snprintf(buf, size, "{\"v\":1%s}", member);
    if (w < 0 || std::size_t(w) >= size) {
        buf[0] = 0;
        return 0;
    }
    return 1;
}

int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchCaps* out) {
    if (!text || !out) return 0;
    static char object[kMatchCapsTextMax + 1];
    if (!json_extract_object(text, "match_caps", object, sizeof object)) return 0;
    static PsxLobbyMatchCaps read;
    read = PsxLobbyMatchCaps{};
    parse_match_caps_object(object, &read);
    if (!read.valid) return 0;
    if (read.mod_count > 0 && std::strlen(read.mod_plan_fp) != 64) return 0;
    *out = read;
    return 1;
}
