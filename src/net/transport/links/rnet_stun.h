// Public endpoint discovery: one STUN Binding exchange (RFC 5389) from a
// chosen local UDP port, and the Binding answer reader that the host port's
// ladder also uses. Everything here is synchronous and keeps no state; a
// discovery call blocks its caller for at most one second.
#pragma once
#include <cstddef>
#include <cstdint>

// The public STUN server used when none is configured.
inline constexpr const char kRnetStunDefaultHost[] = "stun.l.google.com";
inline constexpr uint16_t kRnetStunDefaultPort = 19302;
inline constexpr size_t kRnetStunRequestBytes = 20;
inline constexpr size_t kRnetStunTxidBytes = 12;

struct rnet_external_ipv4_config {
    // Host name or dotted quad; null or empty selects the built-in server.
    const char* server_host;
    // 0 selects 19302.
    uint16_t server_port;
    // Whole exchange in ms; 0 or negative selects 750, above 1000 counts as 1000.
    int timeout_ms;
};

// Fills the defaults; returns the configuration (null stays null).
rnet_external_ipv4_config* rnet_external_ipv4_config_init(rnet_external_ipv4_config* config);
// The public address as a dotted quad, from a socket on 0.0.0.0 port 0.
// 0, or the exchange's codes; -1 also for an absent or too small output.
int rnet_external_ipv4_discover(const rnet_external_ipv4_config* config, char* out, size_t out_size);
// The public endpoint "a.b.c.d:port" of the local port named by bind
// ("host:port", empty host = 0.0.0.0, port not 0). 0, or the exchange's codes.
int rnet_external_udp_endpoint_discover(const rnet_external_ipv4_config* config, const char* bind, char* out,
                                        size_t out_size);
// Reads a Binding success answer for the transaction: 0 and the mapped
// address (host order, first octet on top) and port; 1 for a well-formed
// answer to another transaction; -1 for anything else.
int rnet_stun_parse_binding_response_ex(const void* data, size_t length, const uint8_t* txid, uint32_t* address,
                                        uint16_t* port);
int rnet_stun_parse_binding_response(const void* data, size_t length, const uint8_t* txid, uint32_t* address);
// The 20-byte Binding request of a transaction.
void rnet_stun_binding_request(uint8_t* out, const uint8_t* txid);
// The exchange behind both discovery calls. Codes: 0 success; -1 bad
// arguments or bind endpoint; -2 server or bind host unresolvable; -3 socket,
// send, wait or receive failed; -4 no answer by the deadline; -5 the same
// after a malformed answer; -6 random source failed; -7 bind failed.
int stun_binding_discover(const rnet_external_ipv4_config* config, const char* bind, uint32_t* address,
                          uint16_t* port);
