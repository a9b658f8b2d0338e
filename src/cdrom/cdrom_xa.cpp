// XA-ADPCM: sound-group decoding, linear resampling to 44.1 kHz and the
// volume matrix that CD-DA shares. Fixed buffers, no allocation.
#include <cstring>

#include "cdrom/cdrom_state.h"
#include "devices/spu.h"

namespace cdrom {

namespace {

constexpr int kGroups = 18;
constexpr int kGroupBytes = 128;
constexpr int kSamplesPerUnit = 28;
constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};

inline int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// One sound unit of a group: 28 samples written `stride` int16s apart.
inline void decode_unit(const uint8_t* group, int unit, int32_t* hist, int16_t* out, int stride,
                        bool both) {
    const uint8_t param = group[4 + unit];
    const int f = (param >> 4) & 3;
    const int r = param & 0x0F;
    const int shift = r > 12 ? 0 : 12 - r;
    const int32_t k0 = kK0[f], k1 = kK1[f];
    int32_t s1 = hist[0], s2 = hist[1];
    const uint8_t* data = group + 16 + unit / 2;
    const int nshift = (unit & 1) ? 0 : 4;
    for (int j = 0; j < kSamplesPerUnit; j++) {
        // Sign-extend the nibble by placing it in the top bits first.
        const int32_t n = static_cast<int8_t>(static_cast<uint8_t>(data[4 * j] << nshift)) >> 4;
        const int32_t s = sat16(n * (1 << shift) + ((k0 * s1 + k1 * s2 + 32) >> 6));
        s2 = s1;
        s1 = s;
        out[j * stride] = static_cast<int16_t>(s);
        if (both) out[j * stride + 1] = static_cast<int16_t>(s);
    }
    hist[0] = s1;
    hist[1] = s2;
}

int16_t s_decoded[kXaMaxFrames * 2];
int16_t s_output[kOutMaxFrames * 2];

}  // namespace

int xa_decode_sector(const uint8_t* raw, uint8_t coding, int32_t* hist, int16_t* frames) {
    const bool stereo = coding & 1;
    int16_t* out = frames;
    for (int g = 0; g < kGroups; g++) {
        const uint8_t* group = raw + 24 + g * kGroupBytes;
        if (stereo) {
            for (int u = 0; u < 8; u += 2) {
                decode_unit(group, u, hist, out, 2, false);
                decode_unit(group, u + 1, hist + 2, out + 1, 2, false);
                out += 2 * kSamplesPerUnit;
            }
        } else {
            for (int u = 0; u < 8; u++) {
                decode_unit(group, u, hist, out, 2, true);
                out += 2 * kSamplesPerUnit;
            }
        }
    }
    return static_cast<int>((out - frames) / 2);
}

int xa_resample(const int16_t* in, int count, int rate, int16_t* out) {
    int i = 0, m = 0;
    int32_t frac = 0;
    while (i < count && m < kOutMaxFrames) {
        const int16_t* cur = in + 2 * i;
        const int16_t* next = i + 1 < count ? cur + 2 : cur;
        for (int c = 0; c < 2; c++) {
            const int64_t d = int64_t{next[c]} - cur[c];
            out[2 * m + c] = static_cast<int16_t>(cur[c] + d * frac / 44100);
        }
        m++;
        frac += rate;
        while (frac >= 44100) {
            frac -= 44100;
            i++;
        }
    }
    return m;
}

void apply_cd_volume(int16_t* frames, int count) {
    const int32_t ll = g_cd.volume_applied[0], lr = g_cd.volume_applied[1];
    const int32_t rl = g_cd.volume_applied[2], rr = g_cd.volume_applied[3];
    if (ll == 128 && rr == 128 && lr == 0 && rl == 0) return;
    for (int k = 0; k < count; k++) {
        const int32_t l = frames[2 * k], r = frames[2 * k + 1];
        frames[2 * k] = sat16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[2 * k + 1] = sat16(((l * lr) >> 7) + ((r * rr) >> 7));
    }
}

int xa_play_sector(const uint8_t* raw) {
    const uint8_t file = raw[16], channel = raw[17], coding = raw[19];
    if (!g_cd.xa_streaming || file != g_cd.xa_file || channel != g_cd.xa_channel ||
        coding != g_cd.xa_coding) {
        std::memset(g_cd.adpcm_hist, 0, sizeof g_cd.adpcm_hist);
        g_cd.xa_file = file;
        g_cd.xa_channel = channel;
        g_cd.xa_coding = coding;
    }
    g_cd.xa_streaming = 1;
    const int n = xa_decode_sector(raw, coding, g_cd.adpcm_hist, s_decoded);
    const int rate = ((coding >> 2) & 3) == 1 ? 18900 : 37800;
    const int m = xa_resample(s_decoded, n, rate, s_output);
    apply_cd_volume(s_output, m);
    spu_cd_audio_push(s_output, m);
    g_cd.xa_sectors++;
    return m;
}

}  // namespace cdrom
