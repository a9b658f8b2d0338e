// Resampling audio buffer: polyphase windowed-sinc rate conversion with a
// slow fill control, priming, underrun hold and fade, overrun drops and the
// cross-fade after a sink.
#include "host/audio_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

double fill_frames(const RabState* s) {
    const double d = double(s->write_pos) - s->read_pos;
    return d > 0.0 ? d : 0.0;
}

void build_filter(RabState* s) {
    const int taps = s->config.taps;
    const int phases = s->config.phases;
    const double half = double(s->half_taps);
    const double fc =
        s->config.out_rate < s->config.in_rate ? 0.92 * s->config.out_rate / s->config.in_rate : 0.92;
    for (int p = 0; p < phases; ++p) {
        float* row = s->filter + size_t(p) * size_t(taps);
        double sum = 0.0;
        for (int t = 0; t < taps; ++t) {
            const double x = double(1 - s->half_taps + t) - double(p) / double(phases);
            const double r = x / half;
            double w = 0.0;
            if (std::fabs(r) < 1.0)
                w = 0.42 - 0.5 * std::cos(kPi * (r + 1.0)) + 0.08 * std::cos(2.0 * kPi * (r + 1.0));
            const double a = fc * x;
            const double sinc = std::fabs(a) < 1e-9 ? fc : fc * std::sin(kPi * a) / (kPi * a);
            const double c = w * sinc;
            sum += c;
            row[t] = float(c);
        }
        if (sum > 1e-12) {
            const float k = float(1.0 / sum);
            for (int t = 0; t < taps; ++t) row[t] *= k;
        }
    }
}

inline int16_t to_pcm(double v) {
    v = std::clamp(v, -32768.0, 32767.0);
    return int16_t(std::nearbyint(v));
}

}  // namespace

void rab_config_defaults(RabConfig* c) {
    if (!c) return;
    *c = RabConfig{};
    c->channels = 2;
    c->in_rate = 48000.0;
    c->out_rate = 48000.0;
    c->taps = 32;
    c->phases = 512;
    c->target_ms = 180.0;
    c->capacity_ms = 280.0;
    c->kp = 0.02;
    c->ki = 0.0;
    c->max_correction = 0.005;
    c->error_tau_ms = 75.0;
    c->slew_pct_per_s = 0.75;
    c->deadband_ms = 1.0;
    c->aux0 = 12.0;
    c->aux1 = 235.0;
}

int rab_init(RabState* s, const RabConfig* c) {
    if (!s || !c) return 1;
    if (c->channels != 1 && c->channels != 2) return 2;
    if (c->taps < 4 || (c->taps & 1)) return 3;
    if (c->phases < 16) return 4;
    if (!(c->in_rate > 0.0) || !(c->out_rate > 0.0)) return 5;

    std::memset(s, 0, sizeof *s);
    s->config = *c;
    s->half_taps = c->taps / 2;

    s->filter = static_cast<float*>(std::malloc(size_t(c->taps) * size_t(c->phases) * sizeof(float)));
    if (!s->filter) return 6;
    build_filter(s);

    const double ms = std::max(c->capacity_ms, c->target_ms + 40.0);
    const double frames = std::floor(c->in_rate * ms / 1000.0);
    // A ring beyond 2^31 frames is no audio buffer; refuse rather than overflow.
    if (!(frames >= 0.0) || frames > double(1u << 31)) {
        std::free(s->filter);
        s->filter = nullptr;
        return 7;
    }
    s->capacity = int64_t(frames) + c->taps + 2;
    s->ring = static_cast<float*>(std::calloc(size_t(s->capacity) * size_t(c->channels), sizeof(float)));
    if (!s->ring) {
        std::free(s->filter);
        s->filter = nullptr;
        return 7;
    }

    s->write_pos = 0;
    s->read_pos = double(s->half_taps - 1);
    s->step = c->in_rate / c->out_rate;
    s->gain = 0.0;
    s->running = 0;
    s->err_smoothed = 0.0;
    s->correction = 0.0;
    return 0;
}

void rab_free(RabState* s) {
    if (!s) return;
    std::free(s->filter);
    std::free(s->ring);
    s->filter = nullptr;
    s->ring = nullptr;
}

void rab_push(RabState* s, const int16_t* frames, int count) {
    if (!s || !s->ring || !frames || count <= 0) return;
    const int ch = s->config.channels;
    const double limit = double(s->capacity - 1);
    for (int f = 0; f < count; ++f) {
        if (double(s->write_pos) - s->read_pos >= limit) {
            s->read_pos += 1.0;
            s->overruns += 1;
        }
        float* slot = s->ring + size_t(s->write_pos % uint64_t(s->capacity)) * size_t(ch);
        const int16_t* in = frames + size_t(f) * size_t(ch);
        if (s->fade_left > 0) {
            const float mix = 1.0f - float(s->fade_left) / float(s->fade_len);
            for (int c = 0; c < ch; ++c) {
                const float v = float(in[c]) / 32768.0f;
                slot[c] = s->hold[c] + (v - s->hold[c]) * mix;
            }
            s->fade_left -= 1;
        } else {
            for (int c = 0; c < ch; ++c) slot[c] = float(in[c]) / 32768.0f;
        }
        s->write_pos += 1;
    }
    s->pushed += uint64_t(count);
}

void rab_pull(RabState* s, int16_t* out, int count) {
    if (!s || !s->ring || !s->filter || !out || count < 0) return;
    const RabConfig& c = s->config;

    // Rate control, once per call.
    const double fill = fill_frames(s) * 1000.0 / c.in_rate;
    s->fill_ms = fill;
    if (!s->running && fill >= c.target_ms) s->running = 1;
    const double dt_ms = std::clamp(double(count) * 1000.0 / c.out_rate, 0.1, 100.0);
    double e = (fill - c.target_ms) / c.target_ms;
    if (fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms) e = 0.0;
    s->err_smoothed += (e - s->err_smoothed) * dt_ms / (dt_ms + c.error_tau_ms);
    const double mc = c.max_correction;
    const double u = s->integral + c.kp * s->err_smoothed;
    if ((u >= -mc && u <= mc) || (u > mc && s->err_smoothed < 0.0) || (u < -mc && s->err_smoothed > 0.0))
        s->integral = std::clamp(s->integral + c.ki * (dt_ms / 1000.0) * s->err_smoothed, -mc, mc);
    const double wanted = std::clamp(u, -mc, mc);
    const double slew = dt_ms / 1000.0 * c.slew_pct_per_s / 100.0;
    s->correction += std::clamp(wanted - s->correction, -slew, slew);
    s->step = c.in_rate / c.out_rate * (1.0 + s->correction);
    s->correction_out = s->correction;

    const int ch = c.channels;
    const int taps = c.taps;
    const int half = s->half_taps;
    const int phases = c.phases;
    const uint64_t cap = uint64_t(s->capacity);
    const double ramp = 1.0 / (c.out_rate * 0.003);
    for (int f = 0; f < count; ++f) {
        const double fi = std::floor(s->read_pos);
        const uint64_t i = uint64_t(fi);
        double target_gain;
        if (s->running && i + uint64_t(half) < s->write_pos) {
            int phase = int((s->read_pos - fi) * double(phases));
            if (phase > phases - 1) phase = phases - 1;
            const float* row = s->filter + size_t(phase) * size_t(taps);
            // i >= half - 1 always (the read position starts there and only
            // moves forward), so the first tap's index is not negative.
            uint64_t pos = (i + 1 - uint64_t(half)) % cap;
            float acc0 = 0.0f, acc1 = 0.0f;
            if (ch == 2) {
                for (int t = 0; t < taps; ++t) {
                    const float* smp = s->ring + size_t(pos) * 2;
                    acc0 += row[t] * smp[0];
                    acc1 += row[t] * smp[1];
                    if (++pos == cap) pos = 0;
                }
            } else {
                for (int t = 0; t < taps; ++t) {
                    acc0 += row[t] * s->ring[pos];
                    if (++pos == cap) pos = 0;
                }
                acc1 = acc0;
            }
            s->last_out[0] = acc0;
            s->last_out[1] = acc1;
            s->read_pos += s->step;
            target_gain = 1.0;
        } else {
            if (s->running && i + uint64_t(half) >= s->write_pos) {
                s->running = 0;
                s->underruns += 1;
            }
            target_gain = 0.0;
        }
        if (s->gain < target_gain)
            s->gain = std::min(target_gain, s->gain + ramp);
        else if (s->gain > target_gain)
            s->gain = std::max(target_gain, s->gain - ramp);
        int16_t* o = out + size_t(f) * size_t(ch);
        o[0] = to_pcm(s->gain * double(s->last_out[0]) * 32768.0);
        if (ch == 2) o[1] = to_pcm(s->gain * double(s->last_out[1]) * 32768.0);
    }
    s->pulled += uint64_t(count);
}

void rab_resume_after_sink(RabState* s) {
    if (!s) return;
    const uint64_t i = uint64_t(std::floor(s->read_pos));
    if (s->running && i + uint64_t(s->half_taps) < s->write_pos) {
        s->fade_left = s->fade_len = 0;
        if (s->write_pos > 0 && s->ring) {
            const int ch = s->config.channels;
            const float* last = s->ring + size_t((s->write_pos - 1) % uint64_t(s->capacity)) * size_t(ch);
            for (int c = 0; c < ch; ++c) s->hold[c] = last[c];
            s->fade_left = s->fade_len = std::max(1, int(s->config.in_rate * 0.003));
        }
    } else {
        s->running = 0;
        s->fade_left = s->fade_len = 0;
    }
    s->err_smoothed = 0.0;
    s->correction = 0.0;
    s->integral = 0.0;
    s->step = s->config.in_rate / s->config.out_rate;
}

double rab_fill_ms(const RabState* s) {
    if (!s || !(s->config.in_rate > 0.0)) return 0.0;
    return fill_frames(s) * 1000.0 / s->config.in_rate;
}

void rab_get_stats(const RabState* s, RabStats* out) {
    if (!s || !out) return;
    out->pushed = s->pushed;
    out->pulled = s->pulled;
    out->underruns = s->underruns;
    out->overruns = s->overruns;
    out->fill_ms = s->fill_ms;
    out->correction = s->correction_out;
}
