// The LAN lobby's datagram texts that carry room state: BEACON, the UPDATE
// versions in both directions, START and the BIOS tail of a JOIN. Peers'
// text is untrusted: a parse that fails leaves the record and the seat
// offers as they were. Launcher thread only.
#include <cstdio>
#include <cstring>

#include "net/lobby/lan_internal.h"
#include "net/lobby/lobby_client.h"
#include "net/start_policy.h"

namespace {

// Buffer sizes and the text length up to which one more seat group is added.
struct UpdateForm {
    const char* tag;
    std::size_t buffer;
    std::size_t group_limit;
};
constexpr UpdateForm kUpdate3 = {"VEXA3 UPDATE\n", 1536, 1407};
constexpr UpdateForm kUpdate4 = {"VEXA4 UPDATE\n", 2048, 1887};
constexpr UpdateForm kUpdate5 = {"VEXA5 UPDATE\n", 2304, 2127};

void add_line(std::string& out, const std::string& text) {
    for (char c : text) out += c == '\r' || c == '\n' ? ' ' : c;
    out += '\n';
}
void add_num(std::string& out, long long v) {
    out += std::to_string(v);
    out += '\n';
}

int store(const std::string& text, char* buf, std::size_t size) {
    if (!buf || size == 0 || text.size() >= size) return 0;
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return int(text.size());
}

bool is_integer_line(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

struct Header {
    int raw_seats = 0;
    int max_seats = 2;
    int host_seat = 0;
    int started = 0;
    uint32_t generation = 1;
    int guest_memcard = 0;
};

bool read_header(LanLines& in, bool with_memcard, Header* h) {
    std::string_view l1, l2, l3, l4, l5;
    if (!in.take_full(&l1) || !in.take_full(&l2) || !in.take_full(&l3) || !in.take_full(&l4)) return false;
    if (with_memcard && !in.take_full(&l5)) return false;
    h->raw_seats = lan_num(l1);
    h->max_seats = lan_clamp(h->raw_seats, 2, kAeLanSeats);
    const int host = lan_num(l2);
    h->host_seat = host >= 0 && host < h->max_seats ? host : 0;
    h->started = lan_num(l3) != 0 ? 1 : 0;
    h->generation = lan_unum(l4);
    if (h->generation == 0) h->generation = 1;
    h->guest_memcard = with_memcard && lan_num(l5) != 0 ? 1 : 0;
    return true;
}

void apply_header(const Header& h, AeLanLobbyState* s) {
    s->max_seats = h.max_seats;
    s->host_seat = h.host_seat;
    s->started = h.started;
    s->generation = h.generation;
    for (int i = 0; i < kAeLanSeats; ++i) {
        s->names[i].clear();
        s->ids[i].clear();
    }
}

// VEXA4 and VEXA5: every group line must end in "\n".
int parse_offer_update(const char* body, AeLanLobbyState* state, bool with_memcard) {
    if (!body || !state) return -1;
    LanLines in{std::string_view(body)};
    Header h;
    if (!read_header(in, with_memcard, &h)) return -1;
    AeLanLobbyState r = *state;
    apply_header(h, &r);
    AeLanSlotBios bios[kAeLanSeats];
    AeLanSlotMemcard cards[kAeLanSeats];
    const int lines = with_memcard ? 9 : 6;
    for (int seat = 0; seat < h.max_seats; ++seat) {
        std::string_view f[9];
        for (int i = 0; i < lines; ++i)
            if (!in.take_full(&f[i])) return -1;
        r.ids[seat] = std::string(f[0]);
        r.names[seat] = std::string(f[1]);
        if (lan_num(f[2]) != 0) bios[seat] = lan_bios_offer(lan_num(f[3]), lan_num(f[4]), lan_num(f[5]), 0);
        if (with_memcard && lan_num(f[6]) != 0) {
            cards[seat].present = 1;
            cards[seat].has_card = lan_num(f[7]) != 0 ? 1 : 0;
            cards[seat].shares = lan_num(f[8]) != 0 ? 1 : 0;
        }
    }
    ae_np_lan_sync_legacy_names(r);
    *state = std::move(r);
    for (int i = 0; i < kAeLanSeats; ++i) {
        g_lan_seat_bios[i] = bios[i];
        if (with_memcard) g_lan_seat_memcard[i] = cards[i];
    }
    if (with_memcard) g_lan_host_guest_memcard = h.guest_memcard;
    return 0;
}

}  // namespace

int ae_np_lan_format_beacon(char* buf, const AeLanLobbyState& s) {
    if (!buf) return -1;
    std::string out = "VEXA1 BEACON\n";
    add_line(out, s.room_name.empty() ? "LAN Lobby" : s.room_name);
    add_line(out, s.game.empty() ? "PSX" : s.game);
    add_line(out, s.address);
    add_num(out, lan_occupied_seats(s));
    add_num(out, lan_beacon_max_seats(s.max_seats));
    add_num(out, s.password.empty() ? 0 : 1);
    add_num(out, s.generation <= 1 ? 1u : s.generation);
    add_num(out, lan_clamp(g_np_input_delay, 2, 20));
    add_num(out, lan_clamp(g_np_input_prediction, 2, 16));
    add_num(out, g_np_rollback ? 1 : 0);
    if (out.size() >= kLanBeaconMax) out.resize(kLanBeaconMax - 1);
    std::memcpy(buf, out.data(), out.size());
    buf[out.size()] = '\0';
    return int(out.size());
}

int ae_np_lan_format_update(int version, const AeLanLobbyState& s, char* buf, std::size_t size) {
    const UpdateForm& form = version == 3 ? kUpdate3 : version == 4 ? kUpdate4 : kUpdate5;
    if (version < 3 || version > 5) return 0;
    std::string out = form.tag;
    add_num(out, s.max_seats);
    add_num(out, s.host_seat);
    add_num(out, s.started ? 1 : 0);
    add_num(out, s.generation <= 1 ? 1u : s.generation);
    if (version == 5) add_num(out, g_np_guest_memcard ? 1 : 0);
    const std::size_t cap = form.buffer < size ? form.buffer : size;
    for (int seat = 0; seat < s.max_seats && seat < kAeLanSeats; ++seat) {
        if (out.size() < 1 || out.size() > form.group_limit) break;
        std::string g;
        add_line(g, s.ids[seat]);
        add_line(g, s.names[seat]);
        if (version >= 4) {
            const AeLanSlotBios& b = g_lan_seat_bios[seat];
            add_num(g, b.present);
            add_num(g, b.prefers_open);
            add_num(g, b.can_open);
            add_num(g, b.can_retail);
        }
        if (version == 5) {
            const AeLanSlotMemcard& m = g_lan_seat_memcard[seat];
            add_num(g, m.present);
            add_num(g, m.has_card);
            add_num(g, m.shares);
        }
        // A group that does not fit is left out whole; receivers then refuse
        // the update rather than read a cut field.
        if (out.size() + g.size() >= cap) break;
        out += g;
    }
    return store(out, buf, cap);
}

int ae_np_lan_parse_vexa5_update(const char* body, AeLanLobbyState* state) {
    return parse_offer_update(body, state, true);
}

int ae_np_lan_parse_vexa4_update(const char* body, AeLanLobbyState* state) {
    return parse_offer_update(body, state, false);
}

int ae_np_lan_parse_vexa3_update(const char* body, AeLanLobbyState* state) {
    if (!body || !state) return -1;
    LanLines in{std::string_view(body)};
    Header h;
    if (!read_header(in, false, &h)) return -1;
    AeLanLobbyState r = *state;
    apply_header(h, &r);
    for (int seat = 0; seat < kAeLanSeats; ++seat) {
        if (seat >= 2 && h.raw_seats <= seat) break;
        std::string_view id, name;
        bool nl = false;
        if (!in.take_full(&id) || !in.take(&name, &nl)) return -1;
        r.ids[seat] = std::string(id);
        r.names[seat] = std::string(name);
    }
    ae_np_lan_sync_legacy_names(r);
    *state = std::move(r);
    return 0;
}

int ae_np_lan_parse_vexa2_update(const char* body, AeLanLobbyState* state) {
    if (!body || !state) return -1;
    LanLines in{std::string_view(body)};
    Header h;
    if (!read_header(in, false, &h)) return -1;
    AeLanLobbyState r = *state;
    apply_header(h, &r);
    for (int seat = 0; seat < kAeLanSeats; ++seat) {
        if (seat >= 2 && h.raw_seats <= seat) break;
        std::string_view name;
        bool nl = false;
        if (!in.take(&name, &nl)) return -1;
        r.names[seat] = std::string(name);
    }
    ae_np_lan_sync_legacy_names(r);
    *state = std::move(r);
    return 0;
}

int ae_np_lan_format_start(char* buf, std::size_t size, uint32_t generation, int delay, int prediction, int rollback,
                           const char* bios_token, int guest_memcard, uint32_t bios_crc, const char* caps_json) {
    const bool caps = caps_json && caps_json[0];
    std::string out = caps ? "VEXA6 START\n" : "VEXA1 START\n";
    add_num(out, generation <= 1 ? 1u : generation);
    add_num(out, lan_clamp(delay, 2, 20));
    add_num(out, lan_clamp(prediction, 2, 16));
    add_num(out, rollback ? 1 : 0);
    add_line(out, bios_token && bios_token[0] ? bios_token : "openbios");
    add_num(out, guest_memcard ? 1 : 0);
    if (caps) {
        out += caps_json;
    } else {
        char crc[16];
        netplay_bios_format_crc(bios_crc, crc, sizeof crc);
        add_line(out, crc);
    }
    const std::size_t cap = size < 8448 ? size : 8448;
    return store(out, buf, cap);
}

int ae_np_parse_lan_bios_tail(const char* tail, int* prefers_open, int* can_open, int* can_retail) {
    if (!tail) return -1;
    LanLines in{std::string_view(tail)};
    std::string_view token, open, retail;
    bool nl1 = false, nl2 = false, nl3 = false;
    if (!in.take(&token, &nl1) || !nl1 || !in.take(&open, &nl2) || !nl2 || !in.take(&retail, &nl3)) return -1;
    int prefers = 0;
    if (token == "openbios")
        prefers = 1;
    else if (token != "scph1001")
        return -1;
    if (open.empty() || retail.empty()) return -1;
    if (prefers_open) *prefers_open = prefers;
    if (can_open) *can_open = lan_num(open) != 0 ? 1 : 0;
    if (can_retail) *can_retail = lan_num(retail) != 0 ? 1 : 0;
    return 0;
}

uint32_t ae_np_parse_lan_bios_crc_tail(const char* tail) {
    if (!tail) return 0;
    LanLines in{std::string_view(tail)};
    std::string_view line;
    bool nl = false;
    for (int i = 0; i < 5; ++i)
        if (!in.take(&line, &nl) || !nl) return 0;
    if (!in.take(&line, &nl)) return 0;
    if (line.size() > 15) line = line.substr(0, 15);
    return netplay_bios_parse_crc(std::string(line).c_str());
}

void ae_np_parse_lan_memcard_tail(const char* tail, AeLanSlotMemcard* out) {
    if (!out) return;
    *out = AeLanSlotMemcard{};
    if (!tail) return;
    LanLines in{std::string_view(tail)};
    std::string_view line, has, shares;
    bool nl = false;
    for (int i = 0; i < 3; ++i)
        if (!in.take(&line, &nl) || !nl) return;
    if (!in.take(&has, &nl) || !nl || !is_integer_line(has)) return;
    if (!in.take(&shares, &nl) || !is_integer_line(shares)) return;
    out->present = 1;
    out->has_card = lan_num(has) != 0 ? 1 : 0;
    out->shares = lan_num(shares) != 0 ? 1 : 0;
}

void ae_np_append_lan_bios_join(char* buf, std::size_t size, int* length) {
    if (!buf || !length || *length < 0 || std::size_t(*length) >= size) return;
    // The offer refresh from the launcher's settings is not in this build;
    // the offer stays as the launcher set it.
    const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
    const bool present = offer && offer->offered;
    const char* token = present && !offer->prefer_openbios ? "scph1001" : "openbios";
    const int can_open = present ? (offer->can_openbios ? 1 : 0) : 1;
    const int can_retail = present ? (offer->can_scph1001 ? 1 : 0) : 0;
    char crc[16] = "";
    if (present && offer->can_scph1001) netplay_bios_format_crc(offer->retail_crc, crc, sizeof crc);

    std::string pieces[5];
    pieces[0] = std::string(token) + "\n" + std::to_string(can_open) + "\n" + std::to_string(can_retail) + "\n";
    pieces[1] = std::to_string(g_lan_local_memcard.has_card ? 1 : 0) + "\n" +
                std::to_string(g_lan_local_memcard.shares ? 1 : 0) + "\n";
    pieces[2] = std::string(crc) + "\n";
    add_line(pieces[3], ae_np_lan_game_version());
    add_line(pieces[4], ae_np_lan_game_name());
    for (const std::string& p : pieces) {
        const std::size_t at = std::size_t(*length);
        // Each piece goes in whole or not at all, so no tail line is cut.
        if (at == 0 && &p != &pieces[0]) break;
        if (at + p.size() >= size) break;
        std::memcpy(buf + at, p.data(), p.size());
        buf[at + p.size()] = '\0';
        *length = int(at + p.size());
    }
}
