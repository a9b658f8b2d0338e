// Fuzz target for the readers of what a router (or anything answering in its
// place) sends the host port's ladder: SSDP answers, UPnP device
// descriptions and SOAP answers, HTTP response heads, NAT-PMP datagrams and
// the route-table text. The first byte picks the reader; the rest is the
// input. Every text a reader writes must end inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "net/transport/links/rnet_http.h"
#include "net/transport/links/rnet_router.h"

namespace {

void check_text(const char* out, size_t size) {
    if (!std::memchr(out, 0, size)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(in.rest), in.size);
    const char* t = text.c_str();
    switch (in.selector % 5) {
    case 0: {
        char out[512];
        if (rnet_hr_ssdp_location(t, out, sizeof out) != (out[0] ? 1 : 0)) __builtin_trap();
        check_text(out, sizeof out);
        break;
    }
    case 1: {
        char control[512], type[96], value[64];
        if (rnet_hr_igd_control_url(t, "http://10.0.0.1:5000/dev/desc.xml", control, sizeof control, type, sizeof type)) {
            check_text(control, sizeof control);
            check_text(type, sizeof type);
            if (!control[0]) __builtin_trap();
        }
        if (rnet_hr_xml_text(t, "NewExternalIPAddress", value, sizeof value)) check_text(value, sizeof value);
        break;
    }
    case 2: {
        int status = 0;
        const char* body = nullptr;
        size_t length = 0;
        if (rnet_hr_http_split(in.rest, in.size, &status, &body, &length)) {
            const char* base = reinterpret_cast<const char*>(in.rest);
            if (body < base || body + length != base + in.size) __builtin_trap();
        }
        // The client's header scan over a buffer filled as a receive would.
        static rnet_http_client client{};
        static uint8_t buffer[kRnetHttpBufferBytes];
        client.response = buffer;
        client.body_offset = 0;
        client.content_length = 0;
        client.received = in.size < kRnetHttpBufferBytes - 1 ? in.size : kRnetHttpBufferBytes - 1;
        std::memcpy(buffer, in.rest, size_t(client.received));
        buffer[client.received] = 0;
        http_scan_headers(&client);
        if (client.body_offset > client.received || client.content_length > kRnetHttpBufferBytes * 10) __builtin_trap();
        client.response = nullptr;
        char host[128], path[512];
        uint16_t port = 0;
        if (url_parts(t, host, &port, path) && (!host[0] || port == 0 || path[0] != '/')) __builtin_trap();
        break;
    }
    case 3: {
        uint16_t mapped = 0, result = 0;
        if (rnet_hr_natpmp_parse_mapping(in.rest, in.size, &mapped, &result) && result != 0) __builtin_trap();
        char address[16];
        if (rnet_hr_natpmp_parse_address(in.rest, in.size, address, sizeof address) &&
            !rnet_hr_is_dotted_quad(address))
            __builtin_trap();
        break;
    }
    default: {
        char gateway[48];
        if (rnet_hr_gateway_from_route(t, gateway, sizeof gateway) && !rnet_hr_is_dotted_quad(gateway))
            __builtin_trap();
        break;
    }
    }
    return 0;
}
