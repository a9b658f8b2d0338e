// The host port's ladder: UPnP (SSDP, device description, SOAP), NAT-PMP,
// then STUN from the game socket. Owned by the lobby client's thread; only
// the unmapping release waits.
#include "net/transport/links/rnet_host_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/transport/links/rnet_http.h"
#include "net/transport/links/rnet_router.h"
#include "net/transport/links/rnet_stun.h"
#include "net/transport/rnet_os.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

namespace {

enum Stage : int {
    kSsdpSearch = 0,
    kDescription = 1,
    kAddMapping = 2,
    kExternalAddress = 3,
    kNatPmpAddress = 4,
    kNatPmpMapping = 5,
    kStun = 6,
    kDone = 7,
};

constexpr char kSsdpGroup[] = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;
constexpr const char* kSearchTargets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                          "urn:schemas-upnp-org:service:WANIPConnection:1"};
constexpr size_t kSearchMax = 320;
constexpr uint32_t kLeaseSeconds = 7200;
constexpr char kLeaseText[] = "7200";
constexpr char kMappingDescription[] = "Vudav netplay host";
constexpr uint64_t kSsdpWaitMs = 2500;
constexpr int kHttpTimeoutMs = 4000;
constexpr uint64_t kHttpStageMs = 4500;
constexpr uint64_t kNatPmpStageMs = 800;
constexpr uint64_t kStunIntervalMs = 500;
constexpr int kStunRequests = 3;
constexpr int kUnmapTimeoutMs = 600;
constexpr char kProbePrefix[] = "RETRO_HOSTPROBE1 ";
constexpr char kProbeAnswerPrefix[] = "RETRO_HOSTPROBE1_ACK ";
constexpr size_t kProbeMin = 18;
constexpr size_t kProbeMax = 251;

constexpr char kMsgUpnp[] = "Your router forwards UDP port %u (UPnP).";
constexpr char kMsgNatPmp[] = "Your router forwards UDP port %u (NAT-PMP).";
constexpr char kMsgStun[] =
    "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this machine; "
    "otherwise the lobby server relays the match.";
constexpr char kMsgNone[] = "Could not find a public address for this machine: the lobby server will relay the match.";

bool same_endpoint(const rnet_endpoint& a, const rnet_endpoint& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int open_any_udp() {
    int s = rnet_os_socket_create_dgram();
    rnet_endpoint any{};
    if (!rnet_os_socket_valid(s) || rnet_os_set_nonblocking(s) != 0 || rnet_os_resolve_sockaddr(nullptr, 0, &any) != 0 ||
        rnet_os_bind(s, &any) != 0)
        rnet_os_socket_destroy(&s);
    return s;
}

}  // namespace

struct rnet_host_port {
    int game_socket = -1;
    int ssdp_socket = -1;
    int natpmp_socket = -1;
    rnet_http_client http{};
    int stage = kSsdpSearch;
    uint64_t stage_deadline = 0;
    int router_allowed = 0;
    uint64_t stun_next = 0;
    int stun_sent = 0;
    uint8_t stun_txid[kRnetStunTxidBytes]{};
    rnet_endpoint stun_server{};
    char stun_text[128]{};
    char location[512]{};
    char control_url[512]{};
    char service_type[96]{};
    char local_ip[48]{};
    char gateway[48]{};
    char external_ip[48]{};
    rnet_endpoint gateway_addr{};
    uint16_t mapped_port = 0;
    int mapped_by_natpmp = 0;
    // The UPnP mapping apart: NAT-PMP may map as well after UPnP gave no
    // usable address, and both are removed at release.
    uint16_t upnp_mapped_port = 0;
    rnet_host_port_report report{};
};

namespace {

// The local IPv4 address this machine uses toward host (no datagram is sent).
bool local_ip_toward(const char* host, char* out, size_t size) {
    out[0] = '\0';
    rnet_endpoint to{};
    if (rnet_os_resolve_sockaddr(host, 9, &to) != 0) return false;
    int s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s)) return false;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0;
    rnet_os_socket_destroy(&s);
    if (!ok) return false;
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return false;
    base_copy_text(out, size, text);
    return out[0] != '\0';
}

void hp_set_stage(rnet_host_port* hp, int stage, const char* name, uint64_t timeout_ms) {
    hp->stage = stage;
    base_copy_text(hp->report.stage_name, sizeof hp->report.stage_name, name);
    hp->stage_deadline = rnet_os_monotonic_ms() + timeout_ms;
}

void hp_finish(rnet_host_port* hp, const char* endpoint, const char* method, const char* message) {
    base_copy_text(hp->report.endpoint, sizeof hp->report.endpoint, endpoint);
    base_copy_text(hp->report.method, sizeof hp->report.method, method);
    base_copy_text(hp->report.message, sizeof hp->report.message, message);
    base_copy_text(hp->report.stage_name, sizeof hp->report.stage_name, "done");
    hp->report.done = 1;
    hp->stage = kDone;
    rnet_os_socket_destroy(&hp->ssdp_socket);
    rnet_os_socket_destroy(&hp->natpmp_socket);
    http_reset(&hp->http);
}

void hp_finish_port(rnet_host_port* hp, const char* endpoint, const char* method, const char* format, unsigned port) {
    char message[sizeof hp->report.message];
    std::snprintf(message, sizeof message, format, port);
    hp_finish(hp, endpoint, method, message);
}

void hp_begin_stun(rnet_host_port* hp) {
    hp_set_stage(hp, kStun, "stun", 0);
    hp->stun_sent = 0;
    hp->stun_next = rnet_os_monotonic_ms();
    char host[128];
    uint16_t port = 0;
    if (rnet_os_parse_hostport(hp->stun_text, host, sizeof host, &port) != 0 || port == 0 ||
        rnet_os_resolve_sockaddr(host, port, &hp->stun_server) != 0 ||
        hp->stun_server.sin_addr.s_addr == htonl(INADDR_ANY) ||
        rnet_os_random_bytes(hp->stun_txid, sizeof hp->stun_txid) != 0)
        hp_finish(hp, "", "", kMsgNone);
}

void hp_begin_natpmp(rnet_host_port* hp) {
    http_reset(&hp->http);
    if (hp->router_allowed && rnet_hr_default_gateway(hp->gateway, sizeof hp->gateway) &&
        rnet_os_resolve_sockaddr(hp->gateway, kRnetNatPmpPort, &hp->gateway_addr) == 0) {
        hp->natpmp_socket = open_any_udp();
        const uint8_t request[2] = {0, 0};
        if (rnet_os_socket_valid(hp->natpmp_socket) &&
            rnet_os_sendto(hp->natpmp_socket, request, sizeof request, &hp->gateway_addr) == int(sizeof request)) {
            hp_set_stage(hp, kNatPmpAddress, "nat-pmp", kNatPmpStageMs);
            return;
        }
        rnet_os_socket_destroy(&hp->natpmp_socket);
    }
    hp_begin_stun(hp);
}

void hp_free(rnet_host_port* hp) {
    rnet_os_socket_destroy(&hp->game_socket);
    rnet_os_socket_destroy(&hp->ssdp_socket);
    rnet_os_socket_destroy(&hp->natpmp_socket);
    http_release(&hp->http);
    delete hp;
}

bool begin_ssdp(rnet_host_port* hp) {
    rnet_endpoint group{};
    if (::inet_pton(AF_INET, kSsdpGroup, &group.sin_addr) != 1) return false;
    group.sin_family = AF_INET;
    group.sin_port = htons(kSsdpPort);
    hp->ssdp_socket = open_any_udp();
    if (!rnet_os_socket_valid(hp->ssdp_socket)) return false;
    for (const char* target : kSearchTargets) {
        char search[kSearchMax];
        const int n = std::snprintf(search, sizeof search,
                                    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                    "MX: 2\r\nST: %s\r\n\r\n",
                                    target);
        if (n > 0 && size_t(n) < sizeof search) rnet_os_sendto(hp->ssdp_socket, search, size_t(n), &group);
    }
    hp_set_stage(hp, kSsdpSearch, "upnp", kSsdpWaitMs);
    return true;
}

bool soap_post(rnet_host_port* hp, const char* action, const rnet_hr_soap_arg* args, int count, size_t capacity,
               int timeout_ms) {
    char body[2048];
    if (capacity > sizeof body) capacity = sizeof body;
    char soap_action[160];
    const int n = std::snprintf(soap_action, sizeof soap_action, "%s#%s", hp->service_type, action);
    if (n < 0 || size_t(n) >= sizeof soap_action) return false;
    if (!rnet_hr_soap_body(hp->service_type, action, args, count, body, capacity)) return false;
    return http_begin(&hp->http, hp->control_url, soap_action, body, timeout_ms) == 0;
}

void pump_game_socket(rnet_host_port* hp) {
    for (;;) {
        uint8_t buffer[1500];
        rnet_endpoint from{};
        int would_block = 0;
        const int n = rnet_os_recvfrom(hp->game_socket, buffer, sizeof buffer, &from, &would_block);
        if (n < 0) return;
        const size_t prefix = sizeof kProbePrefix - 1;
        if (size_t(n) >= kProbeMin && size_t(n) <= kProbeMax && std::memcmp(buffer, kProbePrefix, prefix) == 0) {
            uint8_t answer[kProbeMax + 8];
            const size_t head = sizeof kProbeAnswerPrefix - 1;
            std::memcpy(answer, kProbeAnswerPrefix, head);
            std::memcpy(answer + head, buffer + prefix, size_t(n) - prefix);
            rnet_os_sendto(hp->game_socket, answer, head + size_t(n) - prefix, &from);
            ++hp->report.probes_answered;
            continue;
        }
        if (hp->stage != kStun || !same_endpoint(from, hp->stun_server)) continue;
        uint32_t address = 0;
        uint16_t port = 0;
        if (rnet_stun_parse_binding_response_ex(buffer, size_t(n), hp->stun_txid, &address, &port) != 0 || port == 0)
            continue;
        char endpoint[32];
        std::snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 255u,
                      (address >> 8) & 255u, address & 255u, unsigned(port));
        hp_finish_port(hp, endpoint, "stun", kMsgStun, hp->report.port);
    }
}

void pump_ssdp(rnet_host_port* hp) {
    for (;;) {
        char text[2048];
        int would_block = 0;
        const int n = rnet_os_recvfrom(hp->ssdp_socket, text, sizeof text - 1, nullptr, &would_block);
        if (n < 0) break;
        text[n] = '\0';
        if (!rnet_hr_ssdp_location(text, hp->location, sizeof hp->location)) continue;
        rnet_os_socket_destroy(&hp->ssdp_socket);
        if (http_begin(&hp->http, hp->location, nullptr, nullptr, kHttpTimeoutMs) != 0) {
            hp_begin_natpmp(hp);
            return;
        }
        hp_set_stage(hp, kDescription, "upnp", kHttpStageMs);
        return;
    }
    if (rnet_os_monotonic_ms() > hp->stage_deadline) {
        rnet_os_socket_destroy(&hp->ssdp_socket);
        hp_begin_natpmp(hp);
    }
}

// One finished UPnP step: true when the next step is under way or the ladder is done.
bool upnp_step_done(rnet_host_port* hp) {
    size_t length = 0;
    const char* body = http_body(&hp->http, &length);
    char port_text[8];
    std::snprintf(port_text, sizeof port_text, "%u", unsigned(hp->report.port));
    if (hp->stage == kDescription) {
        char host[128], path[512];
        uint16_t port = 0;
        if (!rnet_hr_igd_control_url(body, hp->location, hp->control_url, sizeof hp->control_url, hp->service_type,
                                     sizeof hp->service_type) ||
            !url_parts(hp->control_url, host, &port, path) || !local_ip_toward(host, hp->local_ip, sizeof hp->local_ip))
            return false;
        const rnet_hr_soap_arg args[] = {
            {"NewRemoteHost", ""},          {"NewExternalPort", port_text}, {"NewProtocol", "UDP"},
            {"NewInternalPort", port_text}, {"NewInternalClient", hp->local_ip}, {"NewEnabled", "1"},
            {"NewPortMappingDescription", kMappingDescription}, {"NewLeaseDuration", kLeaseText},
        };
        if (!soap_post(hp, "AddPortMapping", args, int(sizeof args / sizeof args[0]), 2048, kHttpTimeoutMs))
            return false;
        hp_set_stage(hp, kAddMapping, "upnp", kHttpStageMs);
        return true;
    }
    if (hp->stage == kAddMapping) {
        hp->mapped_port = hp->report.port;
        hp->upnp_mapped_port = hp->report.port;
        if (!soap_post(hp, "GetExternalIPAddress", nullptr, 0, 1024, kHttpTimeoutMs)) return false;
        hp_set_stage(hp, kExternalAddress, "upnp", kHttpStageMs);
        return true;
    }
    char external[64];
    if (!rnet_hr_xml_text(body, "NewExternalIPAddress", external, sizeof external) || !external[0] ||
        std::strcmp(external, "0.0.0.0") == 0 || !rnet_hr_is_dotted_quad(external))
        return false;
    char endpoint[80];
    std::snprintf(endpoint, sizeof endpoint, "%s:%u", external, unsigned(hp->report.port));
    hp_finish_port(hp, endpoint, "upnp", kMsgUpnp, hp->report.port);
    return true;
}

void pump_upnp_http(rnet_host_port* hp) {
    const uint32_t state = http_pump(&hp->http);
    if (state != kRnetHttpDone && state != kRnetHttpFailed) {
        if (rnet_os_monotonic_ms() <= hp->stage_deadline) return;
    } else if (state == kRnetHttpDone && hp->http.status == 200 && upnp_step_done(hp)) {
        return;
    }
    hp_begin_natpmp(hp);
}

void pump_natpmp(rnet_host_port* hp) {
    for (;;) {
        uint8_t buffer[64];
        rnet_endpoint from{};
        int would_block = 0;
        const int n = rnet_os_recvfrom(hp->natpmp_socket, buffer, sizeof buffer, &from, &would_block);
        if (n < 0) break;
        // Only the gateway speaks for the gateway.
        if (!same_endpoint(from, hp->gateway_addr)) continue;
        if (hp->stage == kNatPmpAddress) {
            if (!rnet_hr_natpmp_parse_address(buffer, size_t(n), hp->external_ip, sizeof hp->external_ip)) continue;
            uint8_t request[12];
            rnet_hr_natpmp_mapping_request(request, hp->report.port, hp->report.port, kLeaseSeconds);
            rnet_os_sendto(hp->natpmp_socket, request, sizeof request, &hp->gateway_addr);
            hp_set_stage(hp, kNatPmpMapping, "nat-pmp", kNatPmpStageMs);
            continue;
        }
        uint16_t mapped = 0, result = 0;
        if (!rnet_hr_natpmp_parse_mapping(buffer, size_t(n), &mapped, &result) || mapped == 0) {
            rnet_os_socket_destroy(&hp->natpmp_socket);
            hp_begin_stun(hp);
            return;
        }
        hp->mapped_by_natpmp = 1;
        hp->mapped_port = mapped;
        char endpoint[80];
        std::snprintf(endpoint, sizeof endpoint, "%s:%u", hp->external_ip, unsigned(mapped));
        hp_finish_port(hp, endpoint, "nat-pmp", kMsgNatPmp, mapped);
        return;
    }
    if (rnet_os_monotonic_ms() > hp->stage_deadline) {
        rnet_os_socket_destroy(&hp->natpmp_socket);
        hp_begin_stun(hp);
    }
}

void pump_stun(rnet_host_port* hp) {
    const uint64_t now = rnet_os_monotonic_ms();
    if (now < hp->stun_next) return;
    if (hp->stun_sent >= kStunRequests) {
        hp_finish(hp, "", "", kMsgNone);
        return;
    }
    uint8_t request[kRnetStunRequestBytes];
    rnet_stun_binding_request(request, hp->stun_txid);
    rnet_os_sendto(hp->game_socket, request, sizeof request, &hp->stun_server);
    ++hp->stun_sent;
    hp->stun_next = now + kStunIntervalMs;
}

bool env_set(const char* name) {
    const char* v = base_env(name);
    return v && *v;
}

}  // namespace

int rnet_host_port_open(rnet_host_port** out, uint16_t port, const char* stun_server, int try_router) {
    if (!out) return -1;
    *out = nullptr;
    auto* hp = new (std::nothrow) rnet_host_port();
    if (!hp) return -1;
    const int first = port ? port : kRnetHostPortFirst;
    const int count = port ? 1 : kRnetHostPortCount;
    for (int p = first; p < first + count && p <= 65535; ++p) {
        int s = rnet_os_socket_create_dgram();
        rnet_endpoint local{};
        if (rnet_os_socket_valid(s) && rnet_os_resolve_sockaddr(nullptr, uint16_t(p), &local) == 0 &&
            rnet_os_bind(s, &local) == 0 && rnet_os_set_nonblocking(s) == 0) {
            hp->game_socket = s;
            hp->report.port = uint16_t(p);
            break;
        }
        rnet_os_socket_destroy(&s);
    }
    if (!rnet_os_socket_valid(hp->game_socket)) {
        delete hp;
        return -2;
    }
    hp->router_allowed = try_router && !base_env_on("RNET_HOST_RELAY_NO_ROUTER") ? 1 : 0;
    if (stun_server && *stun_server) base_copy_text(hp->stun_text, sizeof hp->stun_text, stun_server);
    else std::snprintf(hp->stun_text, sizeof hp->stun_text, "%s:%u", kRnetStunDefaultHost, unsigned(kRnetStunDefaultPort));
    std::snprintf(hp->report.message, sizeof hp->report.message, "Opening UDP port %u...", unsigned(hp->report.port));
    *out = hp;

    if (env_set("RNET_HOST_RELAY_ENDPOINT")) {
        hp_finish(hp, base_env("RNET_HOST_RELAY_ENDPOINT"), "env",
                  "Advertising RNET_HOST_RELAY_ENDPOINT (test override).");
        return 0;
    }
    if (hp->router_allowed) {
        if (!begin_ssdp(hp)) {
            rnet_os_socket_destroy(&hp->ssdp_socket);
            hp_begin_natpmp(hp);
        }
    } else {
        hp_begin_stun(hp);
    }
    return 0;
}

void rnet_host_port_pump(rnet_host_port* hp) {
    if (!hp) return;
    pump_game_socket(hp);
    switch (hp->stage) {
    case kSsdpSearch: pump_ssdp(hp); break;
    case kDescription:
    case kAddMapping:
    case kExternalAddress: pump_upnp_http(hp); break;
    case kNatPmpAddress:
    case kNatPmpMapping: pump_natpmp(hp); break;
    case kStun: pump_stun(hp); break;
    default: break;
    }
}

void rnet_host_port_status(const rnet_host_port* hp, rnet_host_port_report* out) {
    if (!out) return;
    *out = hp ? hp->report : rnet_host_port_report{};
}

void rnet_host_port_release(rnet_host_port** hp) {
    if (!hp || !*hp) return;
    hp_free(*hp);
    *hp = nullptr;
}

void rnet_host_port_unmap_release(rnet_host_port** pointer) {
    if (!pointer || !*pointer) return;
    rnet_host_port* hp = *pointer;
    if (hp->upnp_mapped_port && hp->control_url[0]) {
        char port_text[8];
        std::snprintf(port_text, sizeof port_text, "%u", unsigned(hp->upnp_mapped_port));
        const rnet_hr_soap_arg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", port_text}, {"NewProtocol", "UDP"}};
        if (soap_post(hp, "DeletePortMapping", args, 3, 1024, kUnmapTimeoutMs)) {
            const uint64_t end = rnet_os_monotonic_ms() + kUnmapTimeoutMs;
            // The step count bounds the wait even when the clock stands still.
            for (int step = 0; step <= kUnmapTimeoutMs / 10; ++step) {
                const uint32_t state = http_pump(&hp->http);
                if (state == kRnetHttpDone || state == kRnetHttpFailed || rnet_os_monotonic_ms() >= end) break;
                rnet_os_sleep_micros(10000);
            }
        }
    }
    if (hp->mapped_by_natpmp && hp->gateway[0] && hp->mapped_port) {
        int s = open_any_udp();
        if (rnet_os_socket_valid(s)) {
            uint8_t request[12];
            rnet_hr_natpmp_mapping_request(request, hp->report.port, 0, 0);
            rnet_os_sendto(s, request, sizeof request, &hp->gateway_addr);
        }
        rnet_os_socket_destroy(&s);
    }
    rnet_host_port_release(pointer);
}
