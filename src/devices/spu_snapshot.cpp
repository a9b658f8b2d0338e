// SPU snapshot section: write, validate and apply.
#include "devices/spu_snapshot.h"

#include "core/checksum.h"
#include "devices/spu_clock.h"
#include "devices/spu_internal.h"
#include "devices/spu_shadow.h"
#include "core/pst_io.h"

#include <cstring>

namespace {

constexpr uint32_t kVoiceEntryBytes = 114;
constexpr uint32_t kRegistersEnd = 512;
constexpr uint32_t kVoicesEnd = kRegistersEnd + SPU_HW_VOICES * kVoiceEntryBytes;

// Everything a section carries, parsed before any of it is applied.
struct Image {
    uint16_t regs[256];
    SpuVoice voices[SPU_ALL_VOICES];
    SpuSweep voice_sweep[SPU_ALL_VOICES][2];
    uint16_t priv_regs[SPU_HW_VOICES][8];
    uint8_t priv_mode[SPU_HW_VOICES];
    bool has_private;
    uint32_t transfer_addr, key_on_count, endx, kon_latch, koff_latch;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    uint32_t noise_timer, reverb_cur;
    uint8_t reverb_phase;
    int32_t reverb_in_l, reverb_in_r, reverb_out_l, reverb_out_r;
    uint32_t capture_pos;
    SpuSweep main_sweep[2];
    uint64_t sample_last_cycle, sample_carry;
    uint32_t unrendered;
    SpuReference ref;
};

constexpr uint32_t kReferenceTag = 0x334B5053;  // "SPK3"

bool write_reference(PstWriter* w, const SpuReference& ref) {
    bool ok = pst_w_u32(w, kReferenceTag) && pst_w_u32(w, ref.pending_kon) && pst_w_u32(w, ref.pending_koff);
    for (uint8_t d : ref.key_on_delay) ok = ok && pst_w_u8(w, d);
    for (const SpuSourceDecode& d : ref.source_decode) {
        for (int16_t x : d.samples) ok = ok && pst_w_i16(w, x);
        ok = ok && pst_w_u8(w, d.read_pos) && pst_w_u8(w, d.write_pos) && pst_w_u8(w, d.fill) &&
             pst_w_u8(w, d.shift) && pst_w_u8(w, d.filter) && pst_w_u8(w, d.cpu_repeat);
    }
    for (int side = 0; side < 2; ++side)
        for (int16_t x : ref.rvb_in[side]) ok = ok && pst_w_i16(w, x);
    for (int side = 0; side < 2; ++side)
        for (int16_t x : ref.rvb_out[side]) ok = ok && pst_w_i16(w, x);
    return ok && pst_w_u8(w, ref.rvb_pos);
}

bool read_reference(PstReader* r, SpuReference& ref, const char** why) {
    std::memset(&ref, 0, sizeof(ref));
    uint32_t tag = 0;
    bool ok = pst_r_u32(r, &tag) && pst_r_u32(r, &ref.pending_kon) && pst_r_u32(r, &ref.pending_koff);
    for (uint8_t& d : ref.key_on_delay) ok = ok && pst_r_u8(r, &d);
    bool in_range = true;
    for (SpuSourceDecode& d : ref.source_decode) {
        for (int16_t& x : d.samples) ok = ok && pst_r_i16(r, &x);
        ok = ok && pst_r_u8(r, &d.read_pos) && pst_r_u8(r, &d.write_pos) && pst_r_u8(r, &d.fill) &&
             pst_r_u8(r, &d.shift) && pst_r_u8(r, &d.filter) && pst_r_u8(r, &d.cpu_repeat);
        in_range = in_range && d.read_pos < 32 && d.write_pos < 32 && d.fill <= 14 && d.shift <= 15 &&
                   d.filter < 16 && d.cpu_repeat <= 1;
    }
    for (int side = 0; side < 2; ++side)
        for (int16_t& x : ref.rvb_in[side]) ok = ok && pst_r_i16(r, &x);
    for (int side = 0; side < 2; ++side)
        for (int16_t& x : ref.rvb_out[side]) ok = ok && pst_r_i16(r, &x);
    ok = ok && pst_r_u8(r, &ref.rvb_pos);
    if (!ok) {
        *why = "reference part is short";
        return false;
    }
    if (tag != kReferenceTag) {
        *why = "reference part tag differs";
        return false;
    }
    if ((ref.pending_kon | ref.pending_koff) >> 24) {
        *why = "reference pending key mask above 24 voices";
        return false;
    }
    for (uint8_t d : ref.key_on_delay) in_range = in_range && d <= 4;
    if (!in_range || ref.rvb_pos >= 64) {
        *why = "reference state out of range";
        return false;
    }
    return true;
}

bool write_sweep(PstWriter* w, const SpuSweep& s) { return pst_w_i16(w, s.level) && pst_w_u32(w, s.counter); }

bool read_sweep(PstReader* r, SpuSweep& s) { return pst_r_i16(r, &s.level) && pst_r_u32(r, &s.counter); }

bool write_voice(PstWriter* w, const SpuVoice& vc, const SpuSweep sweep[2]) {
    bool ok = pst_w_i32(w, vc.active) && pst_w_u32(w, vc.cur_addr) && pst_w_u32(w, vc.repeat_addr) &&
              pst_w_u32(w, vc.bank) && pst_w_u32(w, vc.next_bank);
    // Decoded block first, then the three history samples.
    for (int i = 3; i < 31; ++i) ok = ok && pst_w_i16(w, vc.samples[i]);
    for (int i = 0; i < 3; ++i) ok = ok && pst_w_i16(w, vc.samples[i]);
    return ok && pst_w_i32(w, vc.sample_index) && pst_w_u32(w, vc.pitch_counter) && pst_w_i16(w, vc.adpcm_h1) &&
           pst_w_i16(w, vc.adpcm_h2) && pst_w_u8(w, vc.flags) && pst_w_u16(w, vc.env_level) &&
           pst_w_u32(w, vc.env_counter) && pst_w_u8(w, vc.env_phase) && write_sweep(w, sweep[0]) &&
           write_sweep(w, sweep[1]);
}

// Reads one voice entry and refuses values that would make the renderer
// read or write outside a voice's samples or outside SPU RAM.
bool read_voice(PstReader* r, SpuVoice& vc, SpuSweep sweep[2], const char** why) {
    std::memset(&vc, 0, sizeof(vc));
    bool ok = pst_r_i32(r, &vc.active) && pst_r_u32(r, &vc.cur_addr) && pst_r_u32(r, &vc.repeat_addr) &&
              pst_r_u32(r, &vc.bank) && pst_r_u32(r, &vc.next_bank);
    for (int i = 3; i < 31; ++i) ok = ok && pst_r_i16(r, &vc.samples[i]);
    for (int i = 0; i < 3; ++i) ok = ok && pst_r_i16(r, &vc.samples[i]);
    ok = ok && pst_r_i32(r, &vc.sample_index) && pst_r_u32(r, &vc.pitch_counter) && pst_r_i16(r, &vc.adpcm_h1) &&
         pst_r_i16(r, &vc.adpcm_h2) && pst_r_u8(r, &vc.flags) && pst_r_u16(r, &vc.env_level) &&
         pst_r_u32(r, &vc.env_counter) && pst_r_u8(r, &vc.env_phase) && read_sweep(r, sweep[0]) &&
         read_sweep(r, sweep[1]);
    if (!ok) {
        *why = "voice entry is short";
        return false;
    }
    if (vc.bank > 31 || vc.next_bank > 31) {
        *why = "voice bank above 31";
        return false;
    }
    // The interpolator reads four samples from the index; one block fetch
    // subtracts 28, and a frame advances at most four samples.
    if (vc.sample_index < 0 || vc.sample_index > 31 || vc.pitch_counter > 0xFFF) {
        *why = "voice sample position out of range";
        return false;
    }
    if (vc.env_phase > SPU_PHASE_RELEASE) {
        *why = "voice envelope phase above 3";
        return false;
    }
    if (vc.cur_addr >= SPU_RAM_BYTES || vc.repeat_addr >= SPU_RAM_BYTES) {
        *why = "voice address beyond SPU RAM";
        return false;
    }
    return true;
}

// A saved section owes less than one frame; the copy a restore keeps may owe
// up to owed_limit cycles.
bool parse(const uint8_t* buffer, size_t length, Image& im, const char** why,
           uint64_t owed_limit = SPU_CYCLES_PER_FRAME) {
    *why = "";
    if (!buffer) {
        *why = "no section";
        return false;
    }
    if (!spu_snapshot_len_ok(length)) {
        *why = "section length does not fit this SPU model";
        return false;
    }
    // The tail is fixed: check it before walking the entries.
    {
        PstReader tail = pst_reader(buffer + length - 20, 20);
        pst_r_u64(&tail, &im.sample_last_cycle);
        pst_r_u64(&tail, &im.sample_carry);
        pst_r_u32(&tail, &im.unrendered);
        if (im.sample_carry >= SPU_CYCLES_PER_FRAME || im.unrendered >= owed_limit) {
            *why = "sample clock beyond one frame";
            return false;
        }
    }
    PstReader r = pst_reader(buffer, length);
    for (uint16_t& reg : im.regs) pst_r_u16(&r, &reg);
    for (int v = 0; v < SPU_HW_VOICES; ++v)
        if (!read_voice(&r, im.voices[v], im.voice_sweep[v], why)) return false;
    bool ok = pst_r_u32(&r, &im.transfer_addr) && pst_r_u32(&r, &im.key_on_count) && pst_r_u32(&r, &im.endx) &&
              pst_r_u32(&r, &im.kon_latch) && pst_r_u32(&r, &im.koff_latch) && pst_r_u8(&r, &im.irq_flag) &&
              pst_r_u16(&r, &im.noise_lfsr) && pst_r_u32(&r, &im.noise_timer) && pst_r_u32(&r, &im.reverb_cur) &&
              pst_r_u8(&r, &im.reverb_phase) && pst_r_i32(&r, &im.reverb_in_l) && pst_r_i32(&r, &im.reverb_in_r) &&
              pst_r_i32(&r, &im.reverb_out_l) && pst_r_i32(&r, &im.reverb_out_r) &&
              pst_r_u32(&r, &im.capture_pos) && read_sweep(&r, im.main_sweep[0]) && read_sweep(&r, im.main_sweep[1]);
    if (!ok) {
        *why = "section is short";
        return false;
    }
    if (im.transfer_addr >= SPU_RAM_BYTES) {
        *why = "transfer address beyond SPU RAM";
        return false;
    }
    if (im.capture_pos >= 0x400) {
        *why = "capture position beyond its buffer";
        return false;
    }
    // The reverb's output is a clamped sample and its input a sum of voices;
    // values beyond those would overflow the mix they are added into.
    auto sample = [](int32_t x) { return x >= -32768 && x <= 32767; };
    auto voice_sum = [](int32_t x) { return x >= -(1 << 24) && x <= (1 << 24); };
    if (!sample(im.reverb_out_l) || !sample(im.reverb_out_r) || !voice_sum(im.reverb_in_l) ||
        !voice_sum(im.reverb_in_r)) {
        *why = "reverb sample out of range";
        return false;
    }
    const size_t without_reference = length - (g_spu.reference_model ? SPU_SNAPSHOT_REFERENCE_BYTES : 0);
    im.has_private = without_reference == SPU_SNAPSHOT_BASE_BYTES + SPU_SNAPSHOT_PRIVATE_BYTES;
    std::memset(im.priv_regs, 0, sizeof(im.priv_regs));
    std::memset(im.priv_mode, 0, sizeof(im.priv_mode));
    for (int v = SPU_HW_VOICES; v < SPU_ALL_VOICES; ++v) {
        std::memset(&im.voices[v], 0, sizeof(SpuVoice));
        std::memset(im.voice_sweep[v], 0, sizeof(im.voice_sweep[v]));
    }
    if (im.has_private) {
        for (int i = 0; i < SPU_HW_VOICES; ++i) {
            bool ok_regs = true;
            for (uint16_t& reg : im.priv_regs[i]) ok_regs = ok_regs && pst_r_u16(&r, &reg);
            if (!ok_regs || !pst_r_u8(&r, &im.priv_mode[i])) {
                *why = "private voice entry is short";
                return false;
            }
            if (im.priv_mode[i] > 3) {
                *why = "private voice mode above 3";
                return false;
            }
            const int v = SPU_HW_VOICES + i;
            if (!read_voice(&r, im.voices[v], im.voice_sweep[v], why)) return false;
        }
    }
    if (g_spu.reference_model && !read_reference(&r, im.ref, why)) return false;
    if (pst_r_remaining(&r) != 20) {
        *why = "section does not end where its parts do";
        return false;
    }
    return true;
}

}  // namespace

uint32_t spu_snapshot_bytes() {
    return SPU_SNAPSHOT_MAX_BYTES - (g_spu.private_in_use ? 0 : SPU_SNAPSHOT_PRIVATE_BYTES) -
           (g_spu.reference_model ? 0 : SPU_SNAPSHOT_REFERENCE_BYTES);
}

bool spu_snapshot_len_ok(size_t length) {
    const uint64_t n = uint64_t(length) + (g_spu.reference_model ? 0 : SPU_SNAPSHOT_REFERENCE_BYTES);
    return n == SPU_SNAPSHOT_BASE_BYTES + SPU_SNAPSHOT_REFERENCE_BYTES || n == SPU_SNAPSHOT_MAX_BYTES;
}

namespace {

bool write_image(uint8_t* buffer) {
    if (!buffer) return false;
    const SpuState& st = g_spu;
    PstWriter w = pst_writer(buffer, spu_snapshot_bytes());
    bool ok = true;
    for (uint16_t reg : st.regs) ok = ok && pst_w_u16(&w, reg);
    for (int v = 0; v < SPU_HW_VOICES; ++v) ok = ok && write_voice(&w, st.voices[v], st.voice_sweep[v]);
    ok = ok && pst_w_u32(&w, st.transfer_addr) && pst_w_u32(&w, st.key_on_count) && pst_w_u32(&w, st.endx) &&
         pst_w_u32(&w, st.kon_latch) && pst_w_u32(&w, st.koff_latch) && pst_w_u8(&w, st.irq_flag) &&
         pst_w_u16(&w, st.noise_lfsr) && pst_w_u32(&w, st.noise_timer) && pst_w_u32(&w, st.reverb_cur) &&
         pst_w_u8(&w, st.reverb_phase) && pst_w_i32(&w, st.reverb_in_l) && pst_w_i32(&w, st.reverb_in_r) &&
         pst_w_i32(&w, st.reverb_out_l) && pst_w_i32(&w, st.reverb_out_r) && pst_w_u32(&w, st.capture_pos) &&
         write_sweep(&w, st.main_sweep[0]) && write_sweep(&w, st.main_sweep[1]);
    if (st.private_in_use) {
        for (int i = 0; i < SPU_HW_VOICES; ++i) {
            for (uint16_t reg : st.priv_regs[i]) ok = ok && pst_w_u16(&w, reg);
            const int v = SPU_HW_VOICES + i;
            ok = ok && pst_w_u8(&w, st.priv_mode[i]) && write_voice(&w, st.voices[v], st.voice_sweep[v]);
        }
    }
    if (st.reference_model) ok = ok && write_reference(&w, st.ref);
    ok = ok && pst_w_u64(&w, spu_sample_last_cycle) && pst_w_u64(&w, spu_sample_cycle_carry) &&
         pst_w_u32(&w, uint32_t(spu_clock_unrendered()));
    return ok && w.cur == w.end;
}

// The section's count of owed cycles is 32 bits; the copy a restore keeps
// leaves frames owed only far below that, so that all of them are recorded.
constexpr uint64_t kMaxKeptOwed = 0x80000000u;

bool read_image(const uint8_t* buffer, size_t length, bool whole_owed) {
    static Image im;
    const char* why = "";
    if (!parse(buffer, length, im, &why, whole_owed ? kMaxKeptOwed : SPU_CYCLES_PER_FRAME)) return false;
    SpuState& st = g_spu;
    std::memcpy(st.regs, im.regs, sizeof(st.regs));
    std::memcpy(st.voices, im.voices, sizeof(st.voices));
    std::memcpy(st.voice_sweep, im.voice_sweep, sizeof(st.voice_sweep));
    std::memcpy(st.priv_regs, im.priv_regs, sizeof(st.priv_regs));
    std::memcpy(st.priv_mode, im.priv_mode, sizeof(st.priv_mode));
    st.private_in_use = im.has_private ? 1 : 0;
    st.transfer_addr = im.transfer_addr;
    st.key_on_count = im.key_on_count;
    st.endx = im.endx;
    st.kon_latch = im.kon_latch;
    st.koff_latch = im.koff_latch;
    st.irq_flag = im.irq_flag;
    st.noise_lfsr = im.noise_lfsr;
    st.noise_timer = im.noise_timer;
    st.reverb_cur = im.reverb_cur;
    st.reverb_phase = im.reverb_phase;
    st.reverb_in_l = im.reverb_in_l;
    st.reverb_in_r = im.reverb_in_r;
    st.reverb_out_l = im.reverb_out_l;
    st.reverb_out_r = im.reverb_out_r;
    st.capture_pos = im.capture_pos;
    st.main_sweep[0] = im.main_sweep[0];
    st.main_sweep[1] = im.main_sweep[1];
    if (st.reference_model) st.ref = im.ref;
    spu_sample_last_cycle = im.sample_last_cycle;
    spu_sample_cycle_carry = im.sample_carry;
    if (whole_owed) spu_clock_restore_owed(im.unrendered);
    else spu_clock_restore(im.unrendered);
    return true;
}

}  // namespace

bool spu_snapshot_write(uint8_t* buffer) {
    if (!buffer) return false;
    spu_catch_up();
    return write_image(buffer);
}

bool spu_snapshot_write_kept(uint8_t* buffer) {
    if (!buffer) return false;
    // A shadow comparison or an overlay would hear the frames.
    if (spu_pcm_overlay_installed() || spu_shadow_enabled() || spu_clock_unrendered() >= kMaxKeptOwed)
        spu_catch_up();
    return write_image(buffer);
}

bool spu_snapshot_read_kept(const uint8_t* buffer, size_t length) { return read_image(buffer, length, true); }

bool spu_snapshot_validate(const uint8_t* buffer, size_t length, const char** reason) {
    Image im;
    const char* why = "";
    const bool ok = parse(buffer, length, im, &why);
    if (reason) *reason = ok ? nullptr : why;
    return ok;
}

bool spu_snapshot_read(const uint8_t* buffer, size_t length) { return read_image(buffer, length, false); }

void spu_snapshot_part_digests(SpuPartDigests* digests) {
    if (!digests) return;
    // Sized for the largest section so that digests never fail for lack of
    // memory (three zeros would make two machines look equal).
    static uint8_t s_scratch[SPU_SNAPSHOT_MAX_BYTES];
    const uint32_t n = spu_snapshot_bytes();
    std::memset(digests, 0, sizeof(*digests));
    if (!spu_snapshot_write(s_scratch)) return;
    digests->registers = ~crc32_update(0xFFFFFFFFu, s_scratch, kRegistersEnd);
    digests->voices = ~crc32_update(0xFFFFFFFFu, s_scratch + kRegistersEnd, kVoicesEnd - kRegistersEnd);
    digests->rest = ~crc32_update(0xFFFFFFFFu, s_scratch + kVoicesEnd, n - kVoicesEnd);
}
