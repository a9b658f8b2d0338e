// Text, address and clock helpers of the LAN lobby. Launcher thread only.
#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host_clock.h"
#include "net/lobby/lan_internal.h"
#include "base/env_switches.h"

bool LanLines::take(std::string_view* line, bool* nl) {
    if (p >= end) return false;
    const char* e = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    if (e) {
        *line = std::string_view(p, std::size_t(e - p));
        *nl = true;
        p = e + 1;
    } else {
        *line = std::string_view(p, std::size_t(end - p));
        *nl = false;
        p = end;
    }
    return true;
}

bool LanLines::take_full(std::string_view* line) {
    bool nl = false;
    const char* was = p;
    if (!take(line, &nl) || !nl) {
        p = was;
        return false;
    }
    return true;
}

namespace {
// Enough for any decimal an int or unsigned can hold, with blanks and sign.
std::string bounded(std::string_view text) { return std::string(text.substr(0, 32)); }
}  // namespace

int lan_num(std::string_view text) {
    const std::string s = bounded(text);
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v);
}

uint32_t lan_unum(std::string_view text) {
    const std::string s = bounded(text);
    const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
    return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

bool lan_starts(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

int lan_address_port(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return kAeLanDefaultPort;
    const std::string digits = address.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return kAeLanDefaultPort;
    const int port = std::atoi(digits.c_str());
    return port >= 1 && port <= 65535 ? port : kAeLanDefaultPort;
}

bool lan_parse_address(const std::string& address, sockaddr_in* out) {
    const std::size_t colon = address.rfind(':');
    const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    if (host.empty() || host.size() >= 64) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
    a.sin_port = htons(uint16_t(lan_address_port(address)));
    *out = a;
    return true;
}

bool lan_same_addr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

uint32_t lan_now_ms() { return uint32_t(base_host_now_ns() / 1000000u); }

// Read at each use: the pump is not a hot path and tests switch it.
bool lan_trace_on() { return base_env_on("PSX_NET_LOBBY_TRACE"); }

void lan_trace_datagram(const char* what, const char* dir, const char* text, std::size_t len, const sockaddr_in& addr) {
    if (!lan_trace_on() || !text) return;
    const char* nl = static_cast<const char*>(std::memchr(text, '\n', len));
    const int first = int(nl ? std::size_t(nl - text) : len);
    std::fprintf(stderr, "LAN trace: %s %.*s %s %08x:%u\n", what, first, text, dir, unsigned(ntohl(addr.sin_addr.s_addr)),
                 unsigned(ntohs(addr.sin_port)));
}

int lan_occupied_seats(const AeLanLobbyState& state) {
    int n = 0;
    for (int i = 0; i < state.max_seats && i < kAeLanSeats; ++i)
        if (!state.names[i].empty()) ++n;
    return n;
}

int lan_beacon_max_seats(int max_seats) { return max_seats < 3 ? 2 : max_seats; }

int lan_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void lan_copy(char* dst, std::size_t size, std::string_view text) {
    if (!dst || size == 0) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

AeLanSlotBios lan_bios_offer(int prefers_open, int can_open, int can_retail, uint32_t crc) {
    AeLanSlotBios b;
    b.present = 1;
    b.prefers_open = prefers_open ? 1 : 0;
    b.can_open = can_open ? 1 : 0;
    b.can_retail = can_retail ? 1 : 0;
    if (!b.can_open && !b.can_retail) b.can_open = 1;
    b.crc = b.can_retail ? crc : 0;
    return b;
}

std::string ae_np_lan_field_text(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}
