// The port-mapping HTTP client. Owned by the host port's thread; no call
// waits.
#include "net/transport/links/rnet_http.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_os.h"

namespace {

constexpr size_t kReceiveLimit = kRnetHttpBufferBytes - 1;
constexpr size_t kHostMax = 127;
constexpr size_t kPathMax = 511;

void fail(rnet_http_client* c) {
    sock_close(&c->socket);
    c->state = kRnetHttpFailed;
}

void finish(rnet_http_client* c) {
    sock_close(&c->socket);
    c->response[c->received] = 0;
    http_scan_headers(c);
    int status = 0;
    const char* body = nullptr;
    size_t body_length = 0;
    if (rnet_hr_http_split(c->response, size_t(c->received), &status, &body, &body_length)) {
        c->status = uint32_t(status);
        c->state = kRnetHttpDone;
    } else {
        c->state = kRnetHttpFailed;
    }
}

const uint8_t* find(const uint8_t* p, size_t length, const char* needle) {
    const size_t n = std::strlen(needle);
    for (size_t i = 0; i + n <= length; ++i)
        if (std::memcmp(p + i, needle, n) == 0) return p + i;
    return nullptr;
}

}  // namespace

int sock_err_would_block() { return errno == EINPROGRESS || errno == EAGAIN || errno == EWOULDBLOCK ? 1 : 0; }

void sock_close(int* socket) {
    if (!socket || *socket < 0) return;
    ::close(*socket);
    *socket = -1;
}

int url_parts(const char* url, char* host, uint16_t* port, char* path) {
    if (!url || !host || !port || !path) return 0;
    host[0] = '\0';
    path[0] = '\0';
    *port = 0;
    if (std::strncmp(url, "http://", 7) != 0) return 0;
    const char* authority = url + 7;
    const char* slash = std::strchr(authority, '/');
    const size_t auth_len = slash ? size_t(slash - authority) : std::strlen(authority);
    const char* colon = static_cast<const char*>(std::memchr(authority, ':', auth_len));
    const size_t host_len = colon ? size_t(colon - authority) : auth_len;
    if (host_len == 0 || host_len > kHostMax) return 0;
    uint32_t value = 80;
    if (colon) {
        value = 0;
        const char* end = authority + auth_len;
        if (colon + 1 == end) return 0;
        for (const char* p = colon + 1; p < end; ++p) {
            if (*p < '0' || *p > '9') return 0;
            value = value * 10 + uint32_t(*p - '0');
            if (value > 65535) return 0;
        }
    }
    if (value == 0) return 0;
    const char* rest = slash ? slash : "/";
    if (std::strlen(rest) > kPathMax) return 0;
    std::memcpy(host, authority, host_len);
    host[host_len] = '\0';
    std::memcpy(path, rest, std::strlen(rest) + 1);
    *port = uint16_t(value);
    return 1;
}

void http_reset(rnet_http_client* client) {
    if (!client) return;
    sock_close(&client->socket);
    std::free(client->request);
    client->request = nullptr;
    client->state = kRnetHttpIdle;
    client->request_length = 0;
    client->sent = 0;
    client->received = 0;
    client->content_length = 0;
    client->body_offset = 0;
    client->deadline = 0;
    client->status = 0;
}

void http_release(rnet_http_client* client) {
    if (!client) return;
    http_reset(client);
    std::free(client->response);
    client->response = nullptr;
}

int http_begin(rnet_http_client* client, const char* url, const char* action, const char* body, int timeout_ms) {
    if (!client) return -1;
    http_reset(client);
    char host[kHostMax + 1], path[kPathMax + 1];
    uint16_t port = 0;
    if (!url_parts(url, host, &port, path)) return -1;
    rnet_endpoint to{};
    if (rnet_os_resolve_sockaddr(host, port, &to) != 0) return -1;
    if (!client->response) {
        client->response = static_cast<uint8_t*>(std::malloc(kRnetHttpBufferBytes));
        if (!client->response) return -1;
    }
    if (!body) body = "";
    const size_t capacity = std::strlen(path) + std::strlen(body) + (action ? std::strlen(action) : 0) + 1024;
    char* text = static_cast<char*>(std::malloc(capacity));
    if (!text) return -1;
    int n;
    if (action)
        n = std::snprintf(text, capacity,
                          "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: didezo-net\r\nContent-Type: text/xml; "
                          "charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\nConnection: close\r\n\r\n%s",
                          path, host, unsigned(port), action, unsigned(std::strlen(body)), body);
    else
        n = std::snprintf(text, capacity,
                          "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: didezo-net\r\nAccept: text/xml\r\nConnection: "
                          "close\r\n\r\n",
                          path, host, unsigned(port));
    if (n < 0 || size_t(n) >= capacity) {
        std::free(text);
        return -1;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        std::free(text);
        return -1;
    }
    if (rnet_os_set_nonblocking(s) != 0 ||
        (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && !sock_err_would_block())) {
        ::close(s);
        std::free(text);
        return -1;
    }
    client->socket = s;
    client->request = text;
    client->request_length = uint64_t(n);
    client->deadline = rnet_os_monotonic_ms() + uint64_t(timeout_ms > 0 ? timeout_ms : 0);
    client->state = kRnetHttpConnecting;
    return 0;
}

void http_scan_headers(rnet_http_client* client) {
    if (!client || !client->response || client->body_offset != 0 || client->received < 4) return;
    const uint8_t* p = client->response;
    const size_t length = size_t(client->received);
    const uint8_t* end = find(p, length, "\r\n\r\n");
    if (!end) return;
    const size_t header_length = size_t(end - p);
    client->body_offset = uint64_t(header_length + 4);
    static const char kName[] = "content-length:";
    const size_t name_length = sizeof kName - 1;
    for (size_t i = 0; i + name_length <= header_length; ++i) {
        if (strncasecmp(reinterpret_cast<const char*>(p + i), kName, name_length) != 0) continue;
        size_t at = i + name_length;
        while (at < header_length && (p[at] == ' ' || p[at] == '\t')) ++at;
        uint64_t v = 0;
        while (at < header_length && p[at] >= '0' && p[at] <= '9') {
            // Anything past the buffer reads until close anyway.
            if (v < kRnetHttpBufferBytes) v = v * 10 + uint64_t(p[at] - '0');
            ++at;
        }
        client->content_length = v;
        break;
    }
}

uint32_t http_pump(rnet_http_client* client) {
    if (!client) return kRnetHttpFailed;
    rnet_http_client* c = client;
    if (c->state == kRnetHttpIdle || c->state == kRnetHttpDone || c->state == kRnetHttpFailed) return c->state;
    if (rnet_os_monotonic_ms() > c->deadline) {
        if (c->state == kRnetHttpReceiving && c->body_offset != 0) finish(c);
        else fail(c);
        return c->state;
    }
    if (c->state == kRnetHttpConnecting) {
        pollfd p{};
        p.fd = c->socket;
        p.events = POLLOUT;
        const int r = ::poll(&p, 1, 0);
        int error = 0;
        socklen_t len = sizeof error;
        if (r < 0 || ::getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0 ||
            (p.revents & (POLLERR | POLLNVAL))) {
            fail(c);
            return c->state;
        }
        if (!(p.revents & POLLOUT)) return c->state;
        c->state = kRnetHttpSending;
    }
    if (c->state == kRnetHttpSending) {
        while (c->sent < c->request_length) {
            const ssize_t n = ::send(c->socket, c->request + c->sent, size_t(c->request_length - c->sent), MSG_NOSIGNAL);
            if (n < 0 && sock_err_would_block()) return c->state;
            if (n <= 0) {
                fail(c);
                return c->state;
            }
            c->sent += uint64_t(n);
        }
        c->state = kRnetHttpReceiving;
    }
    while (c->received < kReceiveLimit) {
        const ssize_t n = ::recv(c->socket, c->response + c->received, size_t(kReceiveLimit - c->received), 0);
        if (n < 0) {
            if (sock_err_would_block()) return c->state;
            if (c->body_offset == 0) fail(c);
            else finish(c);
            return c->state;
        }
        if (n == 0) {
            finish(c);
            return c->state;
        }
        c->received += uint64_t(n);
        http_scan_headers(c);
        if (c->content_length != 0 && c->body_offset != 0 && c->received >= c->body_offset + c->content_length) {
            finish(c);
            return c->state;
        }
    }
    finish(c);
    return c->state;
}

const char* http_body(const rnet_http_client* client, size_t* length) {
    if (length) *length = 0;
    if (!client || !client->response || client->state != kRnetHttpDone || client->body_offset == 0 ||
        client->body_offset > client->received)
        return "";
    uint64_t n = client->received - client->body_offset;
    // Bytes past a declared length are not part of the body.
    if (client->content_length != 0 && client->content_length < n) n = client->content_length;
    if (length) *length = size_t(n);
    return reinterpret_cast<const char*>(client->response + client->body_offset);
}

int rnet_hr_http_split(const void* response, size_t length, int* status, const char** body, size_t* body_length) {
    if (!response || !status || !body || !body_length) return 0;
    const auto* p = static_cast<const uint8_t*>(response);
    int code = 0;
    // The status line's first space is looked for from offset 5 on.
    if (length <= 11 || std::memcmp(p, "HTTP/", 5) != 0) return 0;
    const void* space = std::memchr(p + 5, ' ', length - 5);
    if (!space) return 0;
    const size_t at = size_t(static_cast<const uint8_t*>(space) - p) + 1;
    if (length - at < 3) return 0;
    for (size_t i = at; i < length && i < at + 9 && p[i] >= '0' && p[i] <= '9'; ++i) code = code * 10 + (p[i] - '0');
    const uint8_t* split = find(p, length, "\r\n\r\n");
    size_t offset = length;
    if (split) {
        offset = size_t(split - p) + 4;
    } else if (const uint8_t* lf = find(p, length, "\n\n")) {
        offset = size_t(lf - p) + 2;
    }
    *status = code;
    *body = reinterpret_cast<const char*>(p + offset);
    *body_length = length - offset;
    return 1;
}
