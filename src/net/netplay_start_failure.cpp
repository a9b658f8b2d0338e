// Why a match's session did not start: the probe of the bind address and the
// texts for the user and for the refusal record. Main thread, between
// matches.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/netplay_match.h"
#include "net/start_policy.h"

int netplay_hostport_addr(const char* text, sockaddr_in* out) {
    if (!text || !out) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return -1;
    const size_t host_len = size_t(colon - text);
    if (host_len > 127) return -1;
    const char* port_text = colon + 1;
    if (!*port_text) return -1;
    unsigned long port = 0;
    for (const char* p = port_text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        port = port * 10 + unsigned(*p - '0');
        if (port > 65535) return -1;
    }
    const std::string host(text, host_len);
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    if (host.empty() || host == "0.0.0.0") {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return -1;
    int rc = -1;
    for (addrinfo* r = res; r; r = r->ai_next) {
        if (r->ai_family != AF_INET || !r->ai_addr) continue;
        out->sin_addr = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr;
        rc = 0;
        break;
    }
    freeaddrinfo(res);
    return rc;
}

void netplay_start_failure(int status, const PsxNetplayConfig& cfg, char* display, size_t display_size, char* report,
                           size_t report_size) {
    int kind = -1;
    int sys_errno = 0;
    std::string bind_text = cfg.bind;
    if (status == -3) {
        sockaddr_in addr{};
        if (netplay_hostport_addr(cfg.bind, &addr) != 0) {
            kind = kNetplayFailBindText;
        } else {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
            char canon[96];
            std::snprintf(canon, sizeof canon, "%s:%u", ip, unsigned(ntohs(addr.sin_port)));
            bind_text = canon;
            // One socket, bound once and closed: the probe never blocks.
            const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            if (fd < 0) {
                kind = kNetplayFailSocket;
                sys_errno = errno;
            } else {
                if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                    kind = kNetplayFailBind;
                    sys_errno = errno;
                } else {
                    kind = kNetplayFailOther;
                }
                ::close(fd);
            }
            if (kind == kNetplayFailOther && cfg.peer[0]) {
                sockaddr_in peer{};
                if (netplay_hostport_addr(cfg.peer, &peer) != 0 || peer.sin_port == 0) kind = kNetplayFailPeerText;
            }
        }
    }
    const char* sys_text = sys_errno != 0 ? std::strerror(sys_errno) : "";
    char shown[192] = "";
    char masked[192] = "";
    netplay_start_failure_text(status, 1, bind_text.c_str(), cfg.peer, kind, sys_errno, sys_text, shown, sizeof shown);
    netplay_start_failure_report_text(status, 1, bind_text.c_str(), cfg.peer, kind, sys_errno, sys_text, masked,
                                      sizeof masked);
    if (display && display_size) std::snprintf(display, display_size, "%s", shown);
    if (report && report_size) std::snprintf(report, report_size, "%s", masked);
    const bool sys = sys_text[0] != 0;
    std::fprintf(stderr, "kestrix: netplay start failed (%d) — %s%s%s%s (slot=%d bind=%s peer=%s)\n", status, shown,
                 sys ? " [system: " : "", sys ? sys_text : "", sys ? "]" : "", cfg.local_slot, cfg.bind, cfg.peer);
}
