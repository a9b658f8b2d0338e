// HMAC-SHA256 (RFC 2104) for the sign-in proofs, over the program's one
// SHA-256 (core/checksum.h). No state: any thread may call it.
#pragma once

// HMAC-SHA256 of the message text under the key text, as 64 lower-case
// hexadecimal digits and a NUL in out (65 bytes).
void hmac_sha256_hex(const char* key, const char* message, char out[65]);
