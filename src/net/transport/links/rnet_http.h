// The port-mapping HTTP client: one non-blocking HTTP/1.1 request per TCP
// connection ("Connection: close") to a UPnP router, advanced by one pump per
// frame, the whole answer kept in memory. Single-threaded: the host port's
// pump drives it.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kRnetHttpIdle = 0;
inline constexpr uint32_t kRnetHttpConnecting = 1;
inline constexpr uint32_t kRnetHttpSending = 2;
inline constexpr uint32_t kRnetHttpReceiving = 3;
inline constexpr uint32_t kRnetHttpDone = 4;
inline constexpr uint32_t kRnetHttpFailed = 5;
// The response buffer; one byte stays for the terminator.
inline constexpr size_t kRnetHttpBufferBytes = 65536;

// A value-initialised client is idle.
struct rnet_http_client {
    uint32_t state = kRnetHttpIdle;
    int socket = -1;
    char* request = nullptr;
    uint64_t request_length = 0;
    uint64_t sent = 0;
    uint8_t* response = nullptr;
    uint64_t received = 0;
    // 0 when the answer has none (read until close).
    uint64_t content_length = 0;
    // 0 until the header block is complete.
    uint64_t body_offset = 0;
    uint64_t deadline = 0;
    uint32_t status = 0;
};

// Starts a GET, or a SOAP POST when action is given. 0, or -1 with the
// client idle and closed.
int http_begin(rnet_http_client* client, const char* url, const char* action, const char* body, int timeout_ms);
// Advances without waiting; the new state.
uint32_t http_pump(rnet_http_client* client);
// Closes the socket and drops the request; the response buffer stays.
void http_reset(rnet_http_client* client);
// http_reset, and the response buffer freed.
void http_release(rnet_http_client* client);
// Finds the header end and Content-Length once.
void http_scan_headers(rnet_http_client* client);
// The body of a done answer (empty before the header block ended).
const char* http_body(const rnet_http_client* client, size_t* length);
// Splits "http://host[:port][/path]": non-zero for a usable URL. Host up to
// 127 characters, path up to 511; longer ones are refused, not cut.
int url_parts(const char* url, char* host, uint16_t* port, char* path);
int sock_err_would_block();
void sock_close(int* socket);
// Status and body of a whole stored answer: 1, or 0 when it is no HTTP answer.
int rnet_hr_http_split(const void* response, size_t length, int* status, const char** body, size_t* body_length);
