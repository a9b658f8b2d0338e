// Guest TTY: the characters the guest writes to its console. Each line goes
// to standard error as "tty: <line>"; the newest 64 KiB stay readable for the
// debug server. Written on the emulation thread; the total is published with
// release order so a reader elsewhere sees every character it covers.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "exec/abi/machine_entry.h"

namespace {

constexpr uint32_t kRingBytes = 65536;
constexpr uint32_t kLineMax = 256;

char s_guest_tty_ring[kRingBytes];
std::atomic<uint64_t> s_total{0};
char s_line[kLineMax + 1];
uint32_t s_line_len = 0;

// Control characters other than tab (and DEL) are shown as '?' so guest bytes
// cannot send escape sequences to the user's terminal; bytes from 0x80 up
// pass unchanged (Japanese text). The ring keeps the raw bytes.
void flush_line() {
    for (uint32_t i = 0; i < s_line_len; ++i) {
        const unsigned char c = static_cast<unsigned char>(s_line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) s_line[i] = '?';
    }
    s_line[s_line_len] = 0;
    std::fprintf(stderr, "tty: %s\n", s_line);
    s_line_len = 0;
}

}  // namespace

extern "C" {

void psx_guest_tty_putchar(int c) {
    const char ch = char(c);
    const uint64_t total = s_total.load(std::memory_order_relaxed);
    s_guest_tty_ring[total % kRingBytes] = ch;
    s_total.store(total + 1, std::memory_order_release);
    if (ch == '\n' || s_line_len >= kLineMax) {
        flush_line();
        if (ch == '\n' || ch == '\r') return;
        s_line[s_line_len++] = ch;
        return;
    }
    if (ch == '\r') return;
    s_line[s_line_len++] = ch;
}

uint32_t psx_guest_tty_snapshot(char* buf, uint32_t max, uint64_t* total_out) {
    const uint64_t total = s_total.load(std::memory_order_acquire);
    if (total_out) *total_out = total;
    uint64_t n = max;
    if (n > total) n = total;
    if (n > kRingBytes) n = kRingBytes;
    if (buf && n) {
        for (uint64_t i = 0; i < n; ++i) buf[i] = s_guest_tty_ring[(total - n + i) % kRingBytes];
    }
    return uint32_t(n);
}

void psx_guest_tty_reset(void) {
    s_total.store(0, std::memory_order_release);
    s_line_len = 0;
}

}  // extern "C"
