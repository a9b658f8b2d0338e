// WebSocket framing of the lobby connection (RFC 6455): text frames in both
// directions, the handshake's accept key and the SHA-1 under it. No state;
// any thread may call these on the sockets and buffers it owns.
#pragma once
#include <cstddef>
#include <cstdint>

// The longest text frame these helpers write (a 16-bit length).
constexpr std::size_t kRnetWsMaxText = 65535;
// Header bytes of a masked frame with a 16-bit length.
constexpr std::size_t kRnetWsMaxHeader = 8;

// Builds one text frame (FIN set) of `len` payload bytes into `out`; a masked
// frame XORs the payload with `mask_key`. The frame's length, or 0 when the
// payload is over kRnetWsMaxText or the frame does not fit `cap`.
std::size_t rnet_ws_frame_text(unsigned char* out, std::size_t cap, const char* text, std::size_t len, int masked,
                               uint32_t mask_key);
// Writes one text frame on a blocking socket, whole; 0, or -1 on any failure
// (would-block included: the frame is abandoned).
int rnet_ws_write_text(int sock, const char* text, int masked);
// Reads one text frame from a blocking socket into `buf` (NUL-terminated):
// its length; 0 for a ping or nothing waiting; -1 for a close (closed flag
// set), an orderly end (closed flag set), another opcode, a 64-bit length, a
// payload that does not fit below `cap` or a failed read.
int rnet_ws_read_text(int sock, char* buf, std::size_t cap, int* closed);
// Sec-WebSocket-Accept for `key` into `out` (at least 29 bytes); 0, or -1
// when the key is too long or an argument missing.
int rnet_ws_accept_key(const char* key, char* out);
// SHA-1 (FIPS 180-4) of `len` bytes.
void rnet_sha1(const void* data, std::size_t len, unsigned char out[20]);
// Standard Base64 with padding; the text's length (out needs 4*ceil(n/3)+1).
std::size_t rnet_base64(const unsigned char* in, std::size_t len, char* out);
