// SPU and audio commands: the SPU's registers, voices, sound RAM and voice
// event log, the audio trace's taps and events, the host output's fill and
// mode, and the switch that discards SPU output during accelerated loads.
// Errors of this family use the key "err". Emulation thread only; the
// trace's counters are atomic because the audio thread feeds tap 2.
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_server.h"
#include "host/host_debug_services.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_events.h"

namespace {

using ull = unsigned long long;

constexpr uint32_t kSpuRamBytes = 0x80000;

void send_err(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text); }

const char* spu_kind(uint8_t k) {
    switch (k) {
        case SPU_EV_KEYON: return "KEYON";
        case SPU_EV_KEYOFF: return "KEYOFF";
        case SPU_EV_END_STOP: return "END_STOP";
        case SPU_EV_END_LOOP: return "END_LOOP";
        case SPU_EV_IRQ: return "IRQ";
        default: return "?";
    }
}

const char* audio_kind(uint32_t k) {
    static const char* const kNames[] = {"REG",  "RENDER", "SKIP", "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
    return k >= 1 && k <= 10 ? kNames[k - 1] : "?";
}

}  // namespace

void cmd_spu_status(int id, const char*) {
    SpuDebugInfo d{};
    SpuGlobalState g{};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
        "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
        "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
        "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
        "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\","
        "\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\","
        "\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
        id, d.ctrl & 0xFFFFu, d.active_mask & 0xFFFFFFu, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
        ull(d.render_frames), ull(d.nonzero_frames), d.last_peak, d.peak, d.cd_frames, ull(d.cd_push_frames),
        ull(d.cd_overflow_frames), ull(d.cd_underflow_frames), g.pmon & 0xFFFFFFu, g.non & 0xFFFFFFu,
        g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu, unsigned(g.irq_flag), g.irq_addr & 0xFFFFFu, unsigned(g.reverb_on),
        g.reverb_mbase & 0xFFFFFu, g.reverb_cur & 0xFFFFFu, g.capture_pos & 0xFFFu, unsigned(g.noise_lfsr),
        g.sweep_l_mask & 0xFFFFFFu, g.sweep_r_mask & 0xFFFFFFu, g.sweep_main);
}

void cmd_spu_voices(int id, const char*) {
    SpuGlobalState g{};
    spu_get_global_state(&g);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
          "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"noise_lfsr\":\"0x%04X\","
          "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
          id, unsigned(g.ctrl), unsigned(g.main_vol_l), unsigned(g.main_vol_r), g.kon & 0xFFFFFFu, g.koff & 0xFFFFFFu,
          g.pmon & 0xFFFFFFu, g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu, unsigned(g.noise_lfsr), g.endx & 0xFFFFFFu,
          g.active_mask & 0xFFFFFFu);
    for (int v = 0; v < 24; ++v) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        r.add("%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
              "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
              "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
              "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
              v ? "," : "", v, int(s.active), unsigned(s.vol_l), unsigned(s.vol_r), unsigned(s.pitch),
              uint32_t(s.start) * 8u, uint32_t(s.loop) * 8u, unsigned(s.adsr_lo), unsigned(s.adsr_hi), s.cur_addr,
              s.repeat_addr, unsigned(s.flags), int(s.sample_idx), unsigned(s.phase), unsigned(s.env),
              int(s.env_phase), int(s.vol_cur_l), int(s.vol_cur_r));
    }
    r.close("]}");
    r.send();
}

void cmd_spu_ram(int id, const char* line) {
    const long addr = json_get_int(line, "addr", 0);
    const long len = debug_clamp(json_get_int(line, "len", 16), 1, 4096);
    uint8_t bytes[4096];
    uint32_t copied = 0;
    // A negative address copies nothing, as one past the end does.
    if (addr >= 0 && addr < long(kSpuRamBytes)) {
        uint32_t want = uint32_t(len);
        if (want > kSpuRamBytes - uint32_t(addr)) want = kSpuRamBytes - uint32_t(addr);
        copied = spu_ram_peek(uint32_t(addr), bytes, want);
    }
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex(size_t(copied) * 2, '0');
    for (uint32_t i = 0; i < copied; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id,
                          uint32_t(addr) & 0xFFFFFFFFu, copied, hex.c_str());
}

void cmd_spu_events(int id, const char* line) {
    const long count = debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    SpuEventRecord* events = static_cast<SpuEventRecord*>(std::malloc(size_t(count) * sizeof(SpuEventRecord)));
    if (!events) return send_err(id, "alloc");
    const uint32_t n = spu_event_get(events, uint32_t(count));
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(spu_event_total()), n);
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEventRecord& e = events[i];
        r.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
              "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
              i ? "," : "", ull(e.seq), e.frame, spu_kind(e.kind), int(e.voice), unsigned(e.pitch),
              e.address & 0xFFFFFu, unsigned(e.adsr_lo), unsigned(e.adsr_hi), unsigned(e.vol_l), unsigned(e.vol_r));
    }
    std::free(events);
    r.close("]}");
    r.send();
}

void cmd_spu_events_reset(int id, const char*) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_audio_stats(int id, const char*) {
    static const char* const kTaps[3] = {"spu_out", "cd_in", "host"};
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    double fill = 0, target = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    int legacy = 0, rate = 0;
    const int active = psx_audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &rate);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (uint32_t t = 0; t < 3; ++t)
        r.add("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
              t ? "," : "", kTaps[t], ull(st.frames[t]), ull(st.nonzero[t]), ull(st.audible[t]), st.peak[t],
              audio_trace_tap_rate(t));
    r.add("],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
          "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,\"mode\":\"%s\","
          "\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,"
          "\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
          ull(st.renders), ull(st.skips), ull(st.underruns), st.queue_hiwater, st.queue_lowater, ull(st.mutes),
          ull(st.unmutes), ull(st.events_total), active, legacy ? "legacy-push" : "bridge-pull", rate, fill, target,
          ull(underruns), ull(drops), correction, spu_output_available(), ull(spu_output_overflow_drops()));
    r.send();
}

void cmd_audio_wav(int id, const char* line) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path) || !path[0]) return send_err(id, "missing path");
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    const long tap = json_get_int(line, "tap", 0);
    char number[32];
    const unsigned long long count =
        json_get_str(line, "count", number, sizeof number) ? std::strtoull(number, nullptr, 0) : 0;
    const long long frames = audio_trace_dump_wav(uint32_t(tap), path, uint32_t(count));
    if (frames < 0) return send_err(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id,
                          int(tap), frames, audio_trace_tap_rate(uint32_t(tap)),
                          ull(audio_trace_tap_total(uint32_t(tap))));
}

void cmd_audio_events(int id, const char* line) {
    const long count = debug_clamp(json_get_int(line, "count", 256), 1, 8192);
    AudioTraceEvent* events = static_cast<AudioTraceEvent*>(std::malloc(size_t(count) * sizeof(AudioTraceEvent)));
    if (!events) return send_err(id, "alloc");
    const uint32_t n = audio_trace_events_get(events, uint32_t(count));
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(audio_trace_events_total()), n);
    for (uint32_t i = 0; i < n; ++i) {
        const AudioTraceEvent& e = events[i];
        r.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}", i ? "," : "",
              ull(e.seq), ull(e.spu_out_frames), e.frame, audio_kind(e.kind), e.value, e.level);
    }
    std::free(events);
    r.close("]}");
    r.send();
}

void cmd_turbo_audio_sink(int id, const char* line) {
    const long n = json_get_int(line, "n", -1);
    if (n == 0 || n == 1) host_turbo_audio_sink_set(int(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                          g_turbo_audio_sink_enabled, int(g_turbo_audio_sink_active),
                          ull(g_turbo_audio_sink_frames));
}
