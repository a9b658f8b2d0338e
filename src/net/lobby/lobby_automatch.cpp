// Automatch: the rulesets of the game, queueing for a two-player match, the
// UDP latency probe to the server's probe endpoint, and the answer to the
// match the server offers. The state outlives rooms; "welcome" and
// disconnects reset it. Main thread.
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "exec/abi/psx_mod_netplay.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/lobby_json.h"
#include "net/transport/rnet_os.h"

namespace {

using psx_lobby_json::escape;
using psx_lobby_json::find_value;
using psx_lobby_json::json_extract_object;
using psx_lobby_json::json_get_bool;
using psx_lobby_json::json_get_int;
using psx_lobby_json::json_get_str;

constexpr uint16_t kProbeDefaultType = 200;
constexpr std::size_t kProbeBytes = 14;
constexpr std::size_t kProbeReplyMin = 10;
constexpr uint64_t kProbeTimeoutMs = 2000;
constexpr int kRttMaxMs = 2000;
constexpr int kDefaultAcceptSecs = 15;
constexpr std::size_t kExemptPieceMax = 159;
constexpr std::size_t kExemptArrayMax = 767;

struct Automatch {
    int32_t rulesets_received;
    int32_t rulesets_requested;
    int32_t ruleset_count;
    PsxLobbyRuleset rulesets[kPsxLobbyMaxRulesets];
    int32_t state;
    char ticket_id[40];
    char match_id[40];
    int32_t queued_secs;
    int32_t pool;
    char error[160];
    PsxLobbyFoundMatch found;
    uint64_t answer_deadline;
    char probe_host[128];
    int32_t probe_port;
    uint32_t probe_magic;
    uint32_t probe_type;
    int32_t rtt_ms;
    uint32_t probe_nonce;
    uint64_t probe_sent;
    int32_t probe_socket;
    int32_t rtt_reported;
    int32_t request_in_flight;
    int32_t room;
};

Automatch s_am = [] {
    Automatch a{};
    a.rtt_ms = -1;
    a.probe_socket = -1;
    return a;
}();
uint32_t s_nonce_count = 0;

bool connected() { return g_lc.connected && g_lc.sock >= 0; }
uint64_t now_ms() { return rnet_os_monotonic_ms(); }

void fail(const char* text) {
    s_am.state = kPsxAutomatchFailed;
    s_am.request_in_flight = 0;
    std::snprintf(s_am.error, sizeof s_am.error, "%s", text);
    base_logf("psx_lobby: automatch failed: %s\n", s_am.error);
}

void fail_cooldown(int secs) {
    char text[64];
    std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", secs);
    fail(text);
}

void clear_found() {
    s_am.found = PsxLobbyFoundMatch{};
    s_am.answer_deadline = 0;
}

void close_probe() {
    if (s_am.probe_socket >= 0) ::close(s_am.probe_socket);
    s_am.probe_socket = -1;
    s_am.probe_sent = 0;
}

void put_le(unsigned char* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t get_le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A hash of the monotonic milliseconds and a counter, so that two probes in
// one millisecond still differ.
uint32_t next_nonce() {
    uint64_t x = now_ms() ^ (uint64_t(++s_nonce_count) << 40);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return uint32_t(x);
}

void automatch_probe_send() {
    if (s_am.probe_sent != 0 || !s_am.probe_host[0] || s_am.probe_port <= 0 || s_am.probe_port > 65535) return;
    char port[16];
    std::snprintf(port, sizeof port, "%d", s_am.probe_port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(s_am.probe_host, port, &hints, &list) != 0 || !list) return;
    const int s = ::socket(list->ai_family, list->ai_socktype, list->ai_protocol);
    bool sent = false;
    uint32_t nonce = 0;
    if (s >= 0 && fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) == 0) {
        nonce = next_nonce();
        unsigned char d[kProbeBytes] = {};
        put_le(d, s_am.probe_magic, 4);
        put_le(d + 4, s_am.probe_type ? s_am.probe_type : kProbeDefaultType, 2);
        put_le(d + 6, nonce, 4);
        sent = ::sendto(s, d, sizeof d, 0, list->ai_addr, list->ai_addrlen) == ssize_t(sizeof d);
    }
    freeaddrinfo(list);
    if (!sent) {
        if (s >= 0) ::close(s);
        return;
    }
    close_probe();
    s_am.probe_socket = s;
    s_am.probe_nonce = nonce;
    s_am.probe_sent = now_ms();
    if (s_am.probe_sent == 0) s_am.probe_sent = 1;
}

void queue_rtt_report() {
    char msg[64];
    std::snprintf(msg, sizeof msg, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", s_am.rtt_ms);
    if (queue_send(msg) == 0) s_am.rtt_reported = 1;
}

// "probe": {"endpoint":"host:port","magic":N,"type":N}.
void automatch_ingest_probe(const char* text) {
    char obj[256];
    if (!json_extract_object(text, "probe", obj, sizeof obj)) return;
    char endpoint[160];
    json_get_str(obj, "endpoint", endpoint, sizeof endpoint);
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1]) return;
    const std::size_t hlen = std::size_t(colon - endpoint);
    const std::size_t keep = hlen < sizeof s_am.probe_host - 1 ? hlen : sizeof s_am.probe_host - 1;
    std::memcpy(s_am.probe_host, endpoint, keep);
    s_am.probe_host[keep] = 0;
    s_am.probe_port = std::atoi(colon + 1);
    s_am.probe_magic = uint32_t(json_get_int(obj, "magic", 0));
    s_am.probe_type = uint32_t(json_get_int(obj, "type", kProbeDefaultType));
}

// The "pool" of the first object of "titles"; the pool is kept without a
// "titles" array.
void automatch_first_pool(const char* text) {
    const char* p = find_value(text, "titles");
    if (!p) return;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (*p != '[') return;
    p++;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (*p != '{') {
        s_am.pool = 0;
        return;
    }
    // The element as an object of its own: wrap it under a key to extract it.
    char obj[512];
    static char wrapped[kLobbyMaxText + 16];
    std::snprintf(wrapped, sizeof wrapped, "{\"t\":%s", p);
    s_am.pool = json_extract_object(wrapped, "t", obj, sizeof obj) ? json_get_int(obj, "pool", 0) : 0;
}

void read_ruleset(const char* e, PsxLobbyRuleset* r) {
    *r = PsxLobbyRuleset{};
    json_get_str(e, "id", r->id, sizeof r->id);
    json_get_str(e, "label", r->label, sizeof r->label);
    json_get_str(e, "caps_summary", r->caps_summary, sizeof r->caps_summary);
    json_get_str(e, "game_version", r->game_version, sizeof r->game_version);
    r->max_slots = json_get_int(e, "max_slots", 2);
}

// Each object element of "rulesets" up to 1023 characters; braces inside
// strings do not count.
void read_rulesets(const char* text) {
    psx_lobby_json::walk_object_array(text, "rulesets", 1024, [](const char* elem) {
        if (s_am.ruleset_count >= kPsxLobbyMaxRulesets) return false;
        PsxLobbyRuleset& r = s_am.rulesets[s_am.ruleset_count];
        read_ruleset(elem, &r);
        if (r.id[0]) s_am.ruleset_count++;
        return true;
    });
}

void on_rulesets(const char* text) {
    s_am.rulesets_received = 1;
    s_am.ruleset_count = 0;
    automatch_ingest_probe(text);
    read_rulesets(text);
    base_logf("psx_lobby: automatch %d ruleset(s) for \"%s\"\n", s_am.ruleset_count, g_lc.game_name);
    if (s_am.ruleset_count > 0 && s_am.rtt_ms < 0) automatch_probe_send();
}

void on_queued(const char* text) {
    s_am.state = kPsxAutomatchQueued;
    s_am.error[0] = 0;
    s_am.request_in_flight = 0;
    json_get_str(text, "ticket_id", s_am.ticket_id, sizeof s_am.ticket_id);
    s_am.queued_secs = 0;
    automatch_first_pool(text);
    automatch_ingest_probe(text);
    if (s_am.rtt_ms < 0) automatch_probe_send();
    else if (!s_am.rtt_reported) queue_rtt_report();
    base_logf("psx_lobby: automatch queued (pool=%d)\n", s_am.pool);
}

void on_found(const char* text) {
    clear_found();
    PsxLobbyFoundMatch& f = s_am.found;
    json_get_str(text, "match_id", s_am.match_id, sizeof s_am.match_id);
    char obj[512];
    if (json_extract_object(text, "opponent", obj, sizeof obj)) {
        json_get_str(obj, "handle", f.opponent_handle, sizeof f.opponent_handle);
        json_get_str(obj, "discord_username", f.opponent_discord, sizeof f.opponent_discord);
        json_get_str(obj, "country", f.opponent_country, sizeof f.opponent_country);
    }
    json_get_str(text, "ruleset_id", f.ruleset_id, sizeof f.ruleset_id);
    json_get_str(text, "ruleset_label", f.ruleset_label, sizeof f.ruleset_label);
    f.est_rtt_ms = json_get_int(text, "est_rtt_ms", -1);
    f.accept_secs = json_get_int(text, "accept_secs", kDefaultAcceptSecs);
    const int secs = f.accept_secs > 0 ? f.accept_secs : 0;
    s_am.answer_deadline = now_ms() + uint64_t(secs) * 1000u;
    s_am.state = kPsxAutomatchFound;
    base_logf("psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n", f.opponent_handle,
              f.est_rtt_ms, f.accept_secs);
}

void on_cancelled(const char* text) {
    char reason[32];
    json_get_str(text, "reason", reason, sizeof reason);
    const int cooldown = json_get_int(text, "cooldown_secs", 0);
    automatch_reset();
    clear_found();
    if (std::strcmp(reason, "timeout") == 0) {
        if (cooldown < 1) fail("The offer lapsed before you answered");
        else fail_cooldown(cooldown);
    } else if (std::strcmp(reason, "declined") == 0 && cooldown >= 1) {
        fail_cooldown(cooldown);
    }
}

// The version the queue request names: empty when the title's netplay
// profile names none.
const char* queue_version() {
    const PSXModNetplayProfile* p = psx_mod_netplay_profile();
    if (p && !p->version) return "";
    return psx_lobby_game_version();
}

// The exemptions as a JSON array into `out`; false when it would not fit.
bool exemption_array(const char* list, char* out, std::size_t size) {
    std::size_t n = 0;
    out[n++] = '[';
    int pieces = 0;
    const char* p = list ? list : "";
    while (*p) {
        const char* end = p;
        while (*end && *end != ';' && *end != '\n') end++;
        const std::size_t len = std::size_t(end - p);
        if (len >= 1 && len <= kExemptPieceMax) {
            char piece[kExemptPieceMax + 1], esc[328];
            std::memcpy(piece, p, len);
            piece[len] = 0;
            escape(piece, esc, sizeof esc);
            const int w = std::snprintf(out + n, size - n, "%s\"%s\"", pieces ? "," : "", esc);
            if (w < 0 || n + std::size_t(w) > kExemptArrayMax - 1 || n + std::size_t(w) >= size) return false;
            n += std::size_t(w);
            pieces++;
        }
        p = *end ? end + 1 : end;
    }
    if (n + 1 > kExemptArrayMax || n + 2 > size) return false;
    out[n++] = ']';
    out[n] = 0;
    return true;
}

}  // namespace

void automatch_reset() {
    s_am.state = kPsxAutomatchIdle;
    s_am.ticket_id[0] = 0;
    s_am.match_id[0] = 0;
    s_am.queued_secs = 0;
    s_am.pool = 0;
    s_am.rtt_reported = 0;
    s_am.request_in_flight = 0;
    s_am.answer_deadline = 0;
}

void automatch_reset_connection() {
    automatch_reset();
    clear_found();
    close_probe();
    s_am.rulesets_received = 0;
    s_am.rulesets_requested = 0;
    s_am.ruleset_count = 0;
    s_am.rtt_ms = -1;
    s_am.probe_host[0] = 0;
    s_am.probe_port = 0;
    s_am.probe_magic = 0;
    s_am.probe_type = 0;
    s_am.room = 0;
}

void automatch_room_ended() {
    automatch_reset();
    s_am.room = 0;
}

void automatch_on_joined() {
    const bool ours = s_am.state == kPsxAutomatchFound || s_am.state == kPsxAutomatchAccepted;
    s_am.room = ours ? 1 : 0;
    if (!ours) return;
    automatch_reset();
    clear_found();
}

void lobby_automatch_pump() {
    if (s_am.probe_sent == 0) return;
    unsigned char buf[64];
    for (;;) {
        const ssize_t n = ::recv(s_am.probe_socket, buf, sizeof buf, 0);
        if (n < 0) break;
        if (std::size_t(n) < kProbeReplyMin || get_le32(buf + 6) != s_am.probe_nonce) continue;
        const uint64_t elapsed = now_ms() - s_am.probe_sent;
        s_am.rtt_ms = elapsed > uint64_t(kRttMaxMs) ? kRttMaxMs : int(elapsed);
        base_logf("psx_lobby: automatch probe %s:%d rtt=%d ms\n", s_am.probe_host, s_am.probe_port, s_am.rtt_ms);
        close_probe();
        if (s_am.state == kPsxAutomatchQueued && !s_am.rtt_reported) queue_rtt_report();
        return;
    }
    if (now_ms() - s_am.probe_sent > kProbeTimeoutMs) {
        base_logf("psx_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                  s_am.probe_host, s_am.probe_port);
        close_probe();
    }
}

int automatch_handle_op(const char* op, const char* text) {
    if (!std::strcmp(op, "automatch_rulesets_ok")) {
        on_rulesets(text);
    } else if (!std::strcmp(op, "automatch_queued")) {
        on_queued(text);
    } else if (!std::strcmp(op, "automatch_status")) {
        if (s_am.state != kPsxAutomatchQueued) return 1;
        s_am.queued_secs = json_get_int(text, "queued_secs", s_am.queued_secs);
        automatch_first_pool(text);
    } else if (!std::strcmp(op, "automatch_found")) {
        on_found(text);
    } else if (!std::strcmp(op, "automatch_accept_ok")) {
        if (!json_get_bool(text, "accept", 1)) {
            automatch_reset();
            clear_found();
        } else if (s_am.state == kPsxAutomatchFound || s_am.state == kPsxAutomatchAccepted) {
            s_am.state = kPsxAutomatchAccepted;
        }
    } else if (!std::strcmp(op, "automatch_requeue")) {
        if (json_get_bool(text, "queued", 1)) {
            s_am.state = kPsxAutomatchQueued;
            clear_found();
            automatch_first_pool(text);
            base_logf("psx_lobby: automatch re-queued (the offer lapsed)\n");
        } else {
            fail("The server is out of rooms -- try again shortly");
        }
    } else if (!std::strcmp(op, "automatch_cancelled")) {
        on_cancelled(text);
    } else if (std::strcmp(op, "automatch_rtt_ok") != 0) {
        return 0;
    }
    return 1;
}

int automatch_claim_error(const char* code, const char* text) {
    const bool active = s_am.request_in_flight || s_am.state == kPsxAutomatchQueued ||
                        s_am.state == kPsxAutomatchFound || s_am.state == kPsxAutomatchAccepted;
    if (!active || !code) return 0;
    static const struct {
        const char* code;
        const char* text;
    } kCodes[] = {
        {"need_account", "Sign in to use automatch"},
        {"automatch_off", "This server has no automatch queues"},
        {"already_queued", "This account is already in a queue"},
        {"already_in_lobby", "Leave the room first"},
        {"unknown_ruleset", "That queue type is gone -- refresh"},
        {"need_disc_fp", "The server needs a disc fingerprint this build did not send"},
        {"version_not_pooled", "This release is not the one this queue pools"},
        {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
        {"mod_not_approved", "A mod exemption is not on this queue's approved list"},
        {"slots_not_pooled", "Automatch is two-player only"},
        {"queue_full", "The queue is full -- try again shortly"},
    };
    for (const auto& c : kCodes)
        if (std::strcmp(code, c.code) == 0) {
            fail(c.text);
            return 1;
        }
    if (std::strcmp(code, "cooldown") == 0) {
        const int secs = json_get_int(text, "retry_secs", 0);
        if (secs > 0) fail_cooldown(secs);
        else fail("Cooldown For Declining");
        return 1;
    }
    return 0;
}

int psx_lobby_automatch_request_rulesets() {
    if (!g_lc.connected || !g_lc.game_name[0]) return -1;
    if (s_am.rulesets_requested) return 0;
    char game[136], msg[200];
    escape(g_lc.game_name, game, sizeof game);
    std::snprintf(msg, sizeof msg, "{\"op\":\"automatch_rulesets\",\"game_name\":\"%s\"}", game);
    if (queue_send(msg) != 0) return -1;
    s_am.rulesets_requested = 1;
    return 0;
}

int psx_lobby_automatch_available() { return s_am.rulesets_received && s_am.ruleset_count > 0 ? 1 : 0; }
int psx_lobby_automatch_ruleset_count() { return s_am.ruleset_count; }
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyRuleset* out) {
    if (!out || index < 0 || index >= s_am.ruleset_count) return 0;
    *out = s_am.rulesets[index];
    return 1;
}

int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions) {
    const char* id = ruleset_id && ruleset_id[0] ? ruleset_id : s_am.ruleset_count > 0 ? s_am.rulesets[0].id : "";
    if (!connected() || !id[0] || s_am.state == kPsxAutomatchQueued || s_am.state == kPsxAutomatchFound ||
        s_am.state == kPsxAutomatchAccepted || s_am.request_in_flight)
        return -1;
    if (std::strlen(g_lc.disc_fp) != 64) {
        fail("this build cannot fingerprint its disc, so it cannot queue");
        return -1;
    }
    char game[136], version[136], e_id[104];
    escape(g_lc.game_name, game, sizeof game);
    escape(queue_version(), version, sizeof version);
    escape(id, e_id, sizeof e_id);
    char mods[kExemptArrayMax + 1];
    if (!exemption_array(exemptions, mods, sizeof mods)) {
        fail("too many mod exemptions to declare");
        return -1;
    }
    if (s_am.rtt_ms < 0) automatch_probe_send();
    char rtt[32] = "";
    if (s_am.rtt_ms >= 0) std::snprintf(rtt, sizeof rtt, ",\"rtt_ms\":%d", s_am.rtt_ms);
    char msg[2048];
    const int n = std::snprintf(msg, sizeof msg,
                                "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"%s\",\"game_version\":\"%s\","
                                "\"disc_fp\":\"%s\",\"ruleset_id\":\"%s\",\"max_slots\":2}],\"mods_enabled\":%s,"
                                "\"mod_exempt\":%s%s}",
                                game, version, g_lc.disc_fp, e_id, mods_enabled ? "true" : "false", mods, rtt);
    if (n < 0 || std::size_t(n) >= sizeof msg || queue_send(msg) != 0) return -1;
    flush_pending();
    s_am.error[0] = 0;
    s_am.request_in_flight = 1;
    if (s_am.rtt_ms >= 0) s_am.rtt_reported = 1;
    return 0;
}

int psx_lobby_automatch_cancel() {
    if (!g_lc.connected) return -1;
    if (queue_send("{\"op\":\"automatch_cancel\"}") != 0) return -1;
    flush_pending();
    return 0;
}

int psx_lobby_automatch_accept(int accept) {
    if (!g_lc.connected || s_am.state != kPsxAutomatchFound) return -1;
    char id[88], msg[192];
    escape(s_am.match_id, id, sizeof id);
    std::snprintf(msg, sizeof msg, "{\"op\":\"automatch_accept\",\"match_id\":\"%s\",\"accept\":%s}", id,
                  accept ? "true" : "false");
    if (queue_send(msg) != 0) return -1;
    flush_pending();
    if (accept) {
        s_am.state = kPsxAutomatchAccepted;
    } else {
        automatch_reset();
        clear_found();
    }
    return 0;
}

int psx_lobby_automatch_state() { return s_am.state; }
int psx_lobby_automatch_queued_secs() { return s_am.queued_secs; }
int psx_lobby_automatch_pool() { return s_am.pool; }
const char* psx_lobby_automatch_error() { return s_am.error; }
int psx_lobby_automatch_room() { return s_am.room; }
void psx_lobby_test_set_automatch_room(int room) { s_am.room = room ? 1 : 0; }
int psx_lobby_automatch_rtt_ms() { return s_am.rtt_ms; }

int psx_lobby_automatch_found_get(PsxLobbyFoundMatch* out) {
    if (!out || s_am.state != kPsxAutomatchFound) return 0;
    *out = s_am.found;
    if (s_am.answer_deadline) {
        const uint64_t now = now_ms();
        out->accept_secs = now >= s_am.answer_deadline ? 0 : int((s_am.answer_deadline - now + 999) / 1000);
    }
    return 1;
}

void psx_lobby_automatch_refuse_local(const char* text) { fail(text && text[0] ? text : "automatch failed"); }
