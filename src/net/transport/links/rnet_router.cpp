// Router protocol routines: pure text and datagram readers and writers,
// plus the one read of this thread's IPv4 route table.
#include "net/transport/links/rnet_router.h"
#include "base/text_copy.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kServiceTypes[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};
constexpr size_t kUrlBaseMax = 255;
constexpr size_t kServiceBlockMax = 2047;
constexpr size_t kServiceTypeMax = 159;
constexpr size_t kControlUrlMax = 511;
constexpr size_t kRouteWordMax = 31;
// The route listing of a large machine stays far below this.
constexpr size_t kRouteTextMax = 1 << 20;

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

bool prefix_char(char c) { return c != '<' && c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n'; }

}  // namespace

int rnet_hr_ssdp_location(const char* text, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!text || !out || size == 0) return 0;
    const char* line = text;
    while (*line) {
        const char* nl = std::strchr(line, '\n');
        const char* end = nl ? nl : line + std::strlen(line);
        const char* colon = static_cast<const char*>(std::memchr(line, ':', size_t(end - line)));
        if (colon && colon - line == 8 && strncasecmp(line, "LOCATION", 8) == 0) {
            const char* v = colon + 1;
            while (v < end && (*v == ' ' || *v == '\t')) ++v;
            const char* e = end;
            while (e > v && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
            base_copy_text(out, size, std::string_view(v, size_t(e - v)));
            return out[0] ? 1 : 0;
        }
        if (!nl) break;
        line = nl + 1;
    }
    return 0;
}

int rnet_hr_xml_text(const char* text, const char* name, char* out, size_t size) {
    if (!text || !name || !*name || !out || size == 0) return 0;
    const size_t n = std::strlen(name);
    for (const char* p = std::strstr(text, name); p; p = std::strstr(p + 1, name)) {
        if (p[n] != '>' || p == text) continue;
        bool opens = false;
        if (p[-1] == '<') {
            opens = true;
        } else if (p[-1] == ':') {
            const char* q = p - 1;
            while (q > text && prefix_char(q[-1])) --q;
            // q is the prefix's first character; a '<' must stand right before it.
            opens = q > text && q < p - 1 && q[-1] == '<';
        }
        if (!opens) continue;
        const char* start = p + n + 1;
        const char* end = std::strstr(start, "</");
        if (!end) return 0;
        base_copy_text(out, size, std::string_view(start, size_t(end - start)));
        return 1;
    }
    return 0;
}

int rnet_hr_absolute_url(const char* url, const char* base, char* out, size_t size) {
    if (!url || !out || size == 0) return 0;
    const char* scheme_end = base ? std::strstr(base, "://") : nullptr;
    if (std::strstr(url, "://") || !scheme_end) {
        base_copy_text(out, size, url);
        return 1;
    }
    const char* host_end = std::strchr(scheme_end + 3, '/');
    size_t root_length = host_end ? size_t(host_end - base) : std::strlen(base);
    if (root_length > kUrlBaseMax) root_length = kUrlBaseMax;
    std::string joined(base, root_length);
    if (url[0] == '/') {
        joined += url;
    } else {
        const char* last_slash = host_end ? std::strrchr(host_end, '/') : nullptr;
        if (last_slash) joined.assign(base, size_t(last_slash - base) + 1);
        else joined += '/';
        joined += url;
    }
    base_copy_text(out, size, joined);
    return 1;
}

int rnet_hr_igd_control_url(const char* description, const char* base, char* control, size_t control_size,
                            char* service_type, size_t service_type_size) {
    if (control && control_size) control[0] = '\0';
    if (service_type && service_type_size) service_type[0] = '\0';
    if (!description || !control || control_size == 0) return 0;
    char url_base[kUrlBaseMax + 1] = "";
    if (rnet_hr_xml_text(description, "URLBase", url_base, sizeof url_base) && url_base[0]) base = url_base;
    for (const char* wanted : kServiceTypes) {
        for (const char* at = std::strstr(description, "<service>"); at; at = std::strstr(at + 1, "<service>")) {
            const char* close = std::strstr(at, "</service>");
            size_t length = close ? size_t(close - at) : std::strlen(at);
            if (length > kServiceBlockMax) length = kServiceBlockMax;
            char block[kServiceBlockMax + 1];
            base_copy_text(block, sizeof block, std::string_view(at, length));
            char type[kServiceTypeMax + 1], url[kControlUrlMax + 1];
            if (!rnet_hr_xml_text(block, "serviceType", type, sizeof type) || std::strcmp(type, wanted) != 0) continue;
            if (!rnet_hr_xml_text(block, "controlURL", url, sizeof url) || !url[0]) continue;
            rnet_hr_absolute_url(url, base, control, control_size);
            if (service_type && service_type_size) base_copy_text(service_type, service_type_size, type);
            return 1;
        }
    }
    return 0;
}

int rnet_hr_soap_body(const char* service_type, const char* action, const rnet_hr_soap_arg* args, int count,
                      char* out, size_t size) {
    if (!service_type || !action || !out || size == 0 || count < 0 || (count > 0 && !args)) return 0;
    std::string body = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
    body += "<s:Body><u:";
    body += action;
    body += " xmlns:u=\"";
    body += service_type;
    body += "\">";
    for (int i = 0; i < count; ++i) {
        const char* name = args[i].name ? args[i].name : "";
        const char* value = args[i].value ? args[i].value : "";
        body += "<";
        body += name;
        body += ">";
        body += value;
        body += "</";
        body += name;
        body += ">";
    }
    body += "</u:";
    body += action;
    body += "></s:Body></s:Envelope>\r\n";
    if (body.size() >= size) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, body.c_str(), body.size() + 1);
    return 1;
}

void rnet_hr_natpmp_mapping_request(uint8_t* out, uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s) {
    if (!out) return;
    out[0] = 0;
    out[1] = 1;
    out[2] = 0;
    out[3] = 0;
    out[4] = uint8_t(internal_port >> 8);
    out[5] = uint8_t(internal_port);
    out[6] = uint8_t(external_port >> 8);
    out[7] = uint8_t(external_port);
    for (int i = 0; i < 4; ++i) out[8 + i] = uint8_t(lifetime_s >> (24 - 8 * i));
}

int rnet_hr_natpmp_parse_mapping(const void* data, size_t length, uint16_t* mapped_port, uint16_t* result) {
    if (!data || length < 16) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    if (p[0] != 0 || p[1] != 129) return 0;
    const uint16_t code = be16(p + 2);
    if (result) *result = code;
    if (code != 0) return 0;
    if (mapped_port) *mapped_port = be16(p + 10);
    return 1;
}

int rnet_hr_natpmp_parse_address(const void* data, size_t length, char* out, size_t size) {
    if (!data || !out || size == 0 || length < 12) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    if (p[0] != 0 || p[1] != 128 || p[2] != 0 || p[3] != 0) return 0;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", p[8], p[9], p[10], p[11]);
    base_copy_text(out, size, text);
    return 1;
}

int rnet_hr_gateway_from_route(const char* text, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!text || !out || size == 0) return 0;
    const char* line = std::strchr(text, '\n');
    while (line) {
        ++line;
        const char* nl = std::strchr(line, '\n');
        const size_t length = nl ? size_t(nl - line) : std::strlen(line);
        char words[3][kRouteWordMax + 1];
        int count = 0;
        size_t i = 0;
        while (count < 3) {
            while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            if (i >= length) break;
            const size_t start = i;
            while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
            base_copy_text(words[count++], kRouteWordMax + 1, std::string_view(line + start, i - start));
        }
        if (count == 3 && std::strcmp(words[1], "00000000") == 0 && std::strcmp(words[2], "00000000") != 0) {
            unsigned long v = 0;
            bool hex = words[2][0] != '\0';
            for (const char* p = words[2]; *p && hex; ++p) {
                const char c = *p;
                const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0) hex = false;
                else v = (v << 4) | unsigned(d);
            }
            if (hex && std::strlen(words[2]) <= 8) {
                char quad[16];
                std::snprintf(quad, sizeof quad, "%lu.%lu.%lu.%lu", v & 255u, (v >> 8) & 255u, (v >> 16) & 255u,
                              (v >> 24) & 255u);
                base_copy_text(out, size, quad);
                return 1;
            }
        }
        line = nl;
    }
    return 0;
}

int rnet_hr_default_gateway(char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!out || size == 0) return 0;
    // The calling thread's table: a thread may sit in another network namespace.
    FILE* f = std::fopen("/proc/thread-self/net/route", "r");
    if (!f) f = std::fopen("/proc/net/route", "r");
    if (!f) return 0;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < kRouteTextMax) text.append(chunk, n);
    std::fclose(f);
    return rnet_hr_gateway_from_route(text.c_str(), out, size);
}

int rnet_hr_is_dotted_quad(const char* text) {
    if (!text) return 0;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return 0;
        unsigned v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + unsigned(*p++ - '0');
            if (++digits > 3 || v > 255) return 0;
        }
        if (i < 3 && *p++ != '.') return 0;
    }
    return *p == '\0' ? 1 : 0;
}
