// Router protocol routines of the port-mapping ladder: the SSDP LOCATION
// header, the IGD device description's WAN connection service, XML element
// text, URL joining, SOAP 1.1 bodies, NAT-PMP (RFC 6886) datagrams and the
// default IPv4 gateway. Stateless; each writes into caller buffers and cuts
// what does not fit.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kRnetNatPmpPort = 5351;

struct rnet_hr_soap_arg {
    const char* name;
    const char* value;
};

// The LOCATION value of an SSDP answer: 1, or 0 (output emptied).
int rnet_hr_ssdp_location(const char* text, char* out, size_t size);
// The text of the first <name> or <prefix:name> element: 1, or 0.
int rnet_hr_xml_text(const char* text, const char* name, char* out, size_t size);
// url made absolute against base: 1, or 0 for an absent url or output.
int rnet_hr_absolute_url(const char* url, const char* base, char* out, size_t size);
// The preferred WAN connection service's absolute control URL and type: 1, or 0.
int rnet_hr_igd_control_url(const char* description, const char* base, char* control, size_t control_size,
                            char* service_type, size_t service_type_size);
// A SOAP 1.1 request body; values go in unchanged. 1 when it fits, else 0.
int rnet_hr_soap_body(const char* service_type, const char* action, const rnet_hr_soap_arg* args, int count,
                      char* out, size_t size);
void rnet_hr_natpmp_mapping_request(uint8_t* out, uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s);
// 1 for a mapping answer with result 0 (mapped port written); the result
// code is reported for any answer of the right shape.
int rnet_hr_natpmp_parse_mapping(const void* data, size_t length, uint16_t* mapped_port, uint16_t* result);
// 1 for an external-address answer with result 0, the address as a dotted quad.
int rnet_hr_natpmp_parse_address(const void* data, size_t length, char* out, size_t size);
// This thread's default IPv4 gateway as a dotted quad: 1, or 0.
int rnet_hr_default_gateway(char* out, size_t size);
// The default gateway from the kernel's route-table text: 1, or 0.
int rnet_hr_gateway_from_route(const char* text, char* out, size_t size);
// 1 when text is exactly four decimal octets, each at most 255.
int rnet_hr_is_dotted_quad(const char* text);
