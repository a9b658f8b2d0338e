// WebSocket text framing, the handshake's accept key and SHA-1; see rnet_ws.h.
#include "net/transport/rnet_ws.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_process(uint32_t h[5], const unsigned char* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 | uint32_t(block[i * 4 + 2]) << 8 |
               uint32_t(block[i * 4 + 3]);
    for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else f = b ^ c ^ d, k = 0xCA62C1D6;
        const uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

// Sends all of `len` bytes on a blocking socket; interrupted sends retry.
bool send_all(int sock, const unsigned char* p, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::send(sock, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= std::size_t(n);
    }
    return true;
}

// Reads exactly `len` bytes; the count read before an end or error.
std::size_t recv_all(int sock, unsigned char* p, std::size_t len) {
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = ::recv(sock, p + got, len - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    return got;
}

}  // namespace

void rnet_sha1(const void* data, std::size_t len, unsigned char out[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::size_t left = len;
    while (left >= 64) {
        sha1_process(h, p);
        p += 64;
        left -= 64;
    }
    unsigned char tail[128] = {};
    std::memcpy(tail, p, left);
    tail[left] = 0x80;
    const std::size_t blocks = left + 9 <= 64 ? 1 : 2;
    const uint64_t bits = uint64_t(len) * 8;
    for (int i = 0; i < 8; i++) tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    for (std::size_t b = 0; b < blocks; b++) sha1_process(h, tail + b * 64);
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++) out[i * 4 + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
}

std::size_t rnet_base64(const unsigned char* in, std::size_t len, char* out) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t n = 0;
    for (std::size_t i = 0; i < len; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < len ? uint32_t(in[i + 1]) << 8 : 0) |
                           (i + 2 < len ? uint32_t(in[i + 2]) : 0);
        out[n++] = kAlphabet[(v >> 18) & 63];
        out[n++] = kAlphabet[(v >> 12) & 63];
        out[n++] = i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
        out[n++] = i + 2 < len ? kAlphabet[v & 63] : '=';
    }
    out[n] = 0;
    return n;
}

int rnet_ws_accept_key(const char* key, char* out) {
    static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    if (!key || !out) return -1;
    char joined[128];
    const std::size_t klen = std::strlen(key);
    if (klen + sizeof kGuid > sizeof joined) return -1;
    std::memcpy(joined, key, klen);
    std::memcpy(joined + klen, kGuid, sizeof kGuid);
    unsigned char digest[20];
    rnet_sha1(joined, klen + sizeof kGuid - 1, digest);
    rnet_base64(digest, sizeof digest, out);
    return 0;
}

std::size_t rnet_ws_frame_text(unsigned char* out, std::size_t cap, const char* text, std::size_t len, int masked,
                               uint32_t mask_key) {
    if (!out || (!text && len) || len > kRnetWsMaxText) return 0;
    const std::size_t header = (len <= 125 ? 2 : 4) + (masked ? 4 : 0);
    if (header + len > cap) return 0;
    std::size_t n = 0;
    out[n++] = 0x81;
    const unsigned char mask_bit = masked ? 0x80 : 0;
    if (len <= 125) {
        out[n++] = static_cast<unsigned char>(mask_bit | len);
    } else {
        out[n++] = static_cast<unsigned char>(mask_bit | 126);
        out[n++] = static_cast<unsigned char>(len >> 8);
        out[n++] = static_cast<unsigned char>(len);
    }
    unsigned char key[4];
    std::memcpy(key, &mask_key, 4);
    if (masked) {
        std::memcpy(out + n, key, 4);
        n += 4;
    }
    for (std::size_t i = 0; i < len; i++)
        out[n + i] = static_cast<unsigned char>(text[i]) ^ (masked ? key[i & 3] : 0);
    return n + len;
}

int rnet_ws_write_text(int sock, const char* text, int masked) {
    if (!text) return -1;
    const std::size_t len = std::strlen(text);
    if (len > kRnetWsMaxText) return -1;
    std::vector<unsigned char> frame(len + kRnetWsMaxHeader);
    const uint32_t key = uint32_t(std::rand());
    const std::size_t n = rnet_ws_frame_text(frame.data(), frame.size(), text, len, masked, key);
    return n && send_all(sock, frame.data(), n) ? 0 : -1;
}

int rnet_ws_read_text(int sock, char* buf, std::size_t cap, int* closed) {
    if (closed) *closed = 0;
    unsigned char h[2];
    ssize_t first;
    do {
        first = ::recv(sock, h, 2, 0);
    } while (first < 0 && errno == EINTR);
    if (first == 0) {
        if (closed) *closed = 1;
        return -1;
    }
    if (first < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (first == 1 && recv_all(sock, h + 1, 1) != 1) return -1;
    const int opcode = h[0] & 0x0F;
    if (opcode == 8) {
        if (closed) *closed = 1;
        return -1;
    }
    const bool is_ping = opcode == 9;
    if (opcode != 1 && !is_ping) return -1;
    std::size_t len = h[1] & 0x7F;
    if (len == 127) return -1;
    if (len == 126) {
        unsigned char ext[2];
        if (recv_all(sock, ext, 2) != 2) return -1;
        len = std::size_t(ext[0]) << 8 | ext[1];
    }
    unsigned char key[4] = {};
    if ((h[1] & 0x80) && recv_all(sock, key, 4) != 4) return -1;
    if (!buf || len >= cap) return -1;
    if (recv_all(sock, reinterpret_cast<unsigned char*>(buf), len) != len) return -1;
    if (is_ping) {
        buf[0] = 0;
        return 0;
    }
    for (std::size_t i = 0; i < len; i++) buf[i] = char(buf[i] ^ ((h[1] & 0x80) ? key[i & 3] : 0));
    buf[len] = 0;
    return int(len);
}
