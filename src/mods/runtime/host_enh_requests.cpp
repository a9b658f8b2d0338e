// The host enhancement request record, its parsers and live appliers, and
// the internal-resolution request in lines. Emulation thread only: filled at
// session start and by live option changes, read by the host; no lock.
#include "exec/abi/psx_host_enh.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

PsxHostEnhRequests s_requests{};
PsxHostEnhLiveApplier s_live_applier = nullptr;
PsxHostEnhResolutionApplier s_resolution_applier = nullptr;
uint32_t s_resolution_lines = 0;

constexpr int32_t kCode4x = -104;
constexpr uint32_t kMinimumLinesMin = 2;
constexpr uint32_t kMinimumLinesMax = 8640;
constexpr uint32_t kRequestLinesMin = 120;
constexpr uint32_t kRequestLinesMax = 8192;

struct Key {
    const char* text;
    int32_t code;
};

// "1x" to "32x" are -(100 + n); the rest follow.
constexpr Key kNamedCodes[] = {
    {"native", 1},   {"720p", 720}, {"1080p", 1080}, {"1440p", 1440}, {"4k", 2160},
    {"5k", 2880},    {"8k", 4320},  {"display", -1}, {"auto", -2},
};

// The scale factor n of "<n>x", n from 1 to 32; 0 for any other text.
int scale_key(std::string_view text) {
    if (text.size() < 2 || text.size() > 3 || text.back() != 'x' || text[0] < '1' || text[0] > '9') return 0;
    int n = text[0] - '0';
    if (text.size() == 3) {
        if (text[1] < '0' || text[1] > '9') return 0;
        n = n * 10 + (text[1] - '0');
    }
    return n <= 32 ? n : 0;
}

// The code of a key of the internal-resolution table; false when none.
bool resolution_key(std::string_view text, int32_t& code) {
    if (const int n = scale_key(text)) {
        code = -(100 + n);
        return true;
    }
    for (const Key& k : kNamedCodes)
        if (text == k.text) {
            code = k.code;
            return true;
        }
    return false;
}

// An unsigned decimal integer with nothing else; values beyond 32 bits
// saturate so that range checks still refuse them.
bool decimal(const char* text, uint32_t& value) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + uint64_t(*p - '0');
        if (v > UINT32_MAX) v = uint64_t(UINT32_MAX) + 1;
    }
    value = v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
    return true;
}

template <size_t N>
int32_t lookup(const char* text, const std::array<const char*, N>& names, const std::array<int32_t, N>& codes) {
    if (!text) return -1;
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(text, names[i]) == 0) return codes[i];
    return -1;
}

}  // namespace

extern "C" {

void psx_host_enh_reset(void) { s_requests = PsxHostEnhRequests{}; }

void psx_host_enh_request_crt(int32_t screen_kind, int32_t scanlines, int32_t strength) {
    s_requests.crt_requested = 1;
    s_requests.crt_screen_kind = screen_kind;
    s_requests.crt_scanlines = scanlines;
    s_requests.crt_scanline_strength = strength;
}

void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter) {
    s_requests.image_requested = 1;
    s_requests.image_smoothing = smoothing;
    s_requests.image_texture_filter = texture_filter;
    s_requests.image_fmv_filter = fmv_filter;
    s_requests.image_dithering = -1;
}

void psx_host_enh_request_image_dithering(int32_t value) {
    s_requests.image_dithering = value >= 0 && value <= 2 ? value : -1;
}

void psx_host_enh_request_audio(void) { s_requests.audio_requested = 1; }

void psx_host_enh_request_rewind(int32_t depth, int32_t interval) {
    s_requests.rewind_requested = 1;
    s_requests.rewind_depth = depth;
    s_requests.rewind_interval = interval;
}

void psx_host_enh_request_resolution(int32_t code) {
    s_requests.resolution_requested = 1;
    s_requests.resolution = code;
}

void psx_host_enh_request_resolution_options(int32_t minimum, int32_t supersample, int32_t dynamic) {
    s_requests.resolution_minimum = minimum;
    s_requests.resolution_supersample = supersample;
    s_requests.resolution_dynamic = dynamic;
}

void psx_host_enh_request_post(int32_t antialiasing, int32_t bloom, int32_t bloom_strength, int32_t shader,
                               const char* shader_path) {
    s_requests.post_requested = 1;
    s_requests.post_antialiasing = antialiasing;
    s_requests.post_bloom = bloom;
    s_requests.post_bloom_strength = bloom_strength;
    s_requests.post_shader = shader;
    char* path = s_requests.post_shader_path;
    const size_t length = shader_path ? strnlen(shader_path, PSX_HOST_ENH_PATH_BYTES - 1) : 0;
    if (length) std::memcpy(path, shader_path, length);
    path[length] = 0;
}

void psx_host_enh_requests(PsxHostEnhRequests* out) {
    if (out) *out = s_requests;
}

void psx_host_enh_set_live_applier(PsxHostEnhLiveApplier applier) { s_live_applier = applier; }
void psx_host_enh_set_resolution_applier(PsxHostEnhResolutionApplier applier) { s_resolution_applier = applier; }

int psx_host_enh_apply_live(void) {
    if (!s_live_applier) return 0;
    s_live_applier();
    return 1;
}

int psx_host_enh_apply_resolution_live(void) {
    return s_resolution_applier && s_resolution_applier() != 0 ? 1 : 0;
}

int32_t psx_host_enh_parse_screen_kind(const char* text) {
    return lookup<4>(text, {"raw", "crt", "composite", "trinitron"}, {0, 1, 2, 3});
}

int32_t psx_host_enh_parse_tristate(const char* text) { return lookup<2>(text, {"on", "off"}, {1, 0}); }

int32_t psx_host_enh_parse_strength(const char* text) {
    uint32_t v = 0;
    return decimal(text, v) && v >= 1 && v <= 100 ? int32_t(v) : 50;
}

int32_t psx_host_enh_parse_smoothing(const char* text) { return lookup<2>(text, {"smooth", "sharp"}, {1, 0}); }

int32_t psx_host_enh_parse_dithering(const char* text) {
    return lookup<3>(text, {"off", "native", "fine"}, {0, 1, 2});
}

int32_t psx_host_enh_parse_texture_filter(const char* text) {
    return lookup<3>(text, {"nearest", "bilinear", "xbr"}, {0, 1, 3});
}

int32_t psx_host_enh_parse_fmv_filter(const char* text) {
    return lookup<4>(text, {"nearest", "bilinear", "sharp", "bicubic"}, {0, 1, 2, 3});
}

int32_t psx_host_enh_parse_rewind_depth(const char* text) {
    uint32_t v = 0;
    return decimal(text, v) && (v == 50 || v == 100 || v == 150 || v == 200) ? int32_t(v) : 50;
}

int32_t psx_host_enh_parse_rewind_interval(const char* text) {
    uint32_t v = 0;
    return decimal(text, v) && (v == 1 || v == 4 || v == 8 || v == 12) ? int32_t(v) : 15;
}

int32_t psx_host_enh_parse_internal_resolution(const char* text) {
    if (!text) return kCode4x;
    if (std::strcmp(text, "default") == 0) return 0;
    int32_t code = 0;
    return resolution_key(text, code) ? code : kCode4x;
}

int32_t psx_host_enh_parse_resolution_min(const char* text) {
    if (!text || !*text) return 0;
    // Keys are all lower case, so folding the input is comparing without case.
    char lowered[8] = {};
    const size_t length = strnlen(text, sizeof lowered);
    if (length < sizeof lowered) {
        for (size_t i = 0; i < length; ++i) lowered[i] = char(std::tolower(static_cast<unsigned char>(text[i])));
        int32_t code = 0;
        if (resolution_key(lowered, code)) return code == -2 ? 0 : code;
    }
    uint32_t v = 0;
    return decimal(text, v) && v >= kMinimumLinesMin && v <= kMinimumLinesMax ? int32_t(v) : 0;
}

int32_t psx_host_enh_parse_supersample(const char* text) {
    if (!text || !*text) return 0;
    // Digits, optionally a point and more digits: no sign, exponent or unit.
    const char* p = text;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == text) return 0;
    if (*p == '.') {
        const char* fraction = ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (p == fraction) return 0;
    }
    if (*p) return 0;
    const double v = std::strtod(text, nullptr);
    if (!(v >= 1.0 && v <= 4.0)) return 0;
    return int32_t(v * 1000.0 + 0.5);
}

int32_t psx_host_enh_parse_post_aa(const char* text) {
    return lookup<3>(text, {"off", "fxaa", "fxaa_hq"}, {0, 1, 2});
}

int psx_mod_set_internal_resolution(uint32_t lines) {
    if (lines != 0 && (lines < kRequestLinesMin || lines > kRequestLinesMax)) return 0;
    s_resolution_lines = lines;
    return 1;
}

uint32_t psx_mod_internal_resolution_request(void) { return s_resolution_lines; }

void psx_mod_internal_resolution_reset(void) { s_resolution_lines = 0; }

}  // extern "C"
