// Reference-timed MDEC decoder for verification runs: 32-word FIFOs, a cost
// per decoded block, output in 8 x 8 tiles that the output DMA places as
// 16 x 16 macroblock rows, and the status bits games poll. It refuses input
// it cannot reproduce rather than decode it differently.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/device_regs.h"
#include "core/pst_io.h"
#include "devices/mdec_internal.h"
#include "base/env_switches.h"

namespace {

struct Profile {
    const char* name;
    int32_t block_cost;
};
constexpr Profile kProfiles[] = {{"octoshock-2.3", 474},
                                 {"nymashock-1.29.0", 512},
                                 {"nymashock-1.32.1", 512},
                                 {"octoshock-2.4.2", 512},
                                 {"octoshock-2.6.2", 512}};

constexpr uint32_t kMaxCyclesPerRun = 1000000;

MdecSourceState st;
int32_t s_block_cost = 0;  // 0: no profile active

[[noreturn]] void refuse(const char* text) {
    std::fprintf(stderr, "[mdec-source] %s\n", text);
    std::fflush(nullptr);
    std::exit(2);
}

void reset_machine() {
    std::memset(&st, 0, sizeof st);
    st.param_counter = 0xFFFF;
}

uint32_t pop_in() {
    const uint32_t w = st.in[st.in_rd];
    st.in_rd = uint8_t((st.in_rd + 1) & 31);
    --st.in_count;
    return w;
}

void push_out(uint32_t w) {
    st.out[(st.out_rd + st.out_count) & 31] = w;
    ++st.out_count;
}

uint32_t depth_of(uint32_t command) { return (command >> 27) & 3u; }

// One parameter halfword of a decode command into the block buffer.
void decode_halfword(uint16_t h) {
    if (st.block_count == 0) {
        if (h == 0xFE00u) return;  // filler before a block
        st.block[st.block_count++] = h;
        st.coef_index = 0;
        return;
    }
    if (st.block_count >= 64) {
        st.unqualified = 1;
        return;
    }
    st.block[st.block_count++] = h;
    bool complete = h == 0xFE00u;
    if (!complete) {
        const uint32_t k = uint32_t(st.coef_index) + (h >> 10) + 1;
        st.coef_index = uint8_t(k > 255 ? 255 : k);
        complete = k >= 63;
    }
    if (!complete) return;
    const uint32_t n = source_decode_block(st.command, st.block_counter, st.block, st.block_count, st.staging);
    st.pending = uint8_t(n);
    st.copy_pos = 0;
    if (st.command & (1u << 28)) st.block_counter = uint8_t((st.block_counter + 1) % 6);
    st.block_count = 0;
    st.coef_index = 0;
    st.budget -= s_block_cost;
}

// Checked after every entry point: the first one to see the flag stops.
void check_qualified() {
    if (st.unqualified) refuse("unqualified operation or decode");
}

void run_now() {
    source_mdec_run(0);
    check_qualified();
}

}  // namespace

MdecSourceState& mdec_source_state() { return st; }

extern "C" int mdec_source_active(void) { return s_block_cost != 0; }

void mdec_source_init() {
    reset_machine();
    s_block_cost = 0;
    const char* model = base_env("PSX_MDEC_SOURCE_MODEL");
    if (!model || !model[0]) return;
    for (const Profile& p : kProfiles)
        if (std::strcmp(p.name, model) == 0) s_block_cost = p.block_cost;
    if (!s_block_cost) refuse("unknown model");
}

void source_table_word(int kind, uint32_t index, uint32_t word) {
    const MdecShared t = mdec_shared_tables();
    if (kind == 0) {
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t b = (index + i) & 127;
            (b < 64 ? t.luma : t.chroma)[b & 63] = uint8_t(word >> (8 * i));
        }
        return;
    }
    // Scale entries are kept divided by 8, column-major, as the shared
    // transform reads them.
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t j = (index + i) & 63;
        t.scale[((j & 7u) << 3) | (j >> 3)] = mdec_scale_entry(uint16_t(word >> (16 * i)));
    }
    *t.scale_narrow = 1;
}

uint32_t source_decode_block(uint32_t command, uint32_t block_counter, const uint16_t* halfwords, uint32_t count,
                             uint32_t* staging) {
    const MdecShared t = mdec_shared_tables();
    const uint32_t depth = depth_of(command);
    const bool colour = command & (1u << 28);
    int8_t px[64];
    uint32_t pos = 0;
    if (!mdec_decode_block(halfwords, &pos, count, colour && block_counter < 2 ? t.chroma : t.luma, px)) return 0;
    const bool is_signed = command & (1u << 26);
    uint8_t bytes[192];
    if (!colour) {
        const uint32_t n = mdec_mono_bytes(px, depth, is_signed, bytes);
        std::memcpy(staging, bytes, n);
        return n / 4;
    }
    if (block_counter < 2) {
        int16_t* dst = block_counter == 0 ? st.cr : st.cb;
        for (int i = 0; i < 64; ++i) dst[i] = px[i];
        return 0;
    }
    // The quarter of the chroma blocks under this luma tile.
    const int quarter = int(block_counter) - 2;
    const int cx0 = (quarter & 1) * 4, cy0 = (quarter >> 1) * 4;
    const bool depth24 = depth == 2;
    const uint8_t sx = is_signed ? 0x80 : 0;
    const uint16_t hx = uint16_t((is_signed ? 0x4210u : 0u) | ((command & (1u << 25)) ? 0x8000u : 0u));
    uint32_t n = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int k = (cy0 + (y >> 1)) * 8 + cx0 + (x >> 1);
            const int32_t vr = st.cr[k], vb = st.cb[k];
            const int32_t luma = px[y * 8 + x];
            const uint8_t r = mdec_component(luma, (359 * vr + 128) >> 8);
            const uint8_t g = mdec_component(
                luma, (int32_t(uint32_t(-88 * vb) & ~31u) + int32_t(uint32_t(-183 * vr) & ~31u) + 128) >> 8);
            const uint8_t b = mdec_component(luma, (454 * vb + 128) >> 8);
            if (depth24) {
                bytes[n++] = r ^ sx;
                bytes[n++] = g ^ sx;
                bytes[n++] = b ^ sx;
            } else {
                const uint16_t h = uint16_t((mdec_five(r) | mdec_five(g) << 5 | mdec_five(b) << 10) ^ hx);
                bytes[n++] = uint8_t(h);
                bytes[n++] = uint8_t(h >> 8);
            }
        }
    }
    std::memcpy(staging, bytes, n);
    return n / 4;
}

void source_mdec_run(uint32_t cycles) {
    if (st.unqualified) return;
    if (cycles > kMaxCyclesPerRun) {
        st.unqualified = 1;
        return;
    }
    const int64_t b = int64_t(st.budget) + cycles;
    st.budget = int32_t(b > 128 ? 128 : b);
    for (;;) {
        switch (st.phase) {
        case 0:
            st.in_command = 0;
            if (st.in_count == 0) return;
            st.command = pop_in();
            st.in_command = 1;
            st.budget -= 1;
            st.phase = 1;
            break;
        case 1:
            if (st.budget < 1) return;
            switch (st.command >> 29) {
            case 1: {
                st.out_count = 0;
                st.out_rd = 0;
                st.coef_index = 0;
                st.block_count = 0;
                st.block_counter = (st.command & (1u << 28)) ? 0 : 2;
                st.pending = 0;
                const uint32_t depth = depth_of(st.command);
                st.words_per_row = depth == 2 ? 6 : (depth == 3 ? 4 : 0);
                st.row_offset = 0;
                st.row_words = st.words_per_row;
                st.param_counter = uint16_t((st.command & 0xFFFFu) - 1);
                st.phase = 2;
                break;
            }
            case 2:
                st.quant_index = 0;
                st.param_counter = uint16_t(((st.command & 1u) ? 32 : 16) - 1);
                st.phase = 2;
                break;
            case 3:
                st.scale_index = 0;
                st.param_counter = 31;
                st.phase = 2;
                break;
            default:
                st.param_counter = uint16_t(st.command & 0xFFFFu);
                st.phase = 0;
                break;
            }
            break;
        case 2: {
            if (st.in_count == 0) return;
            const uint32_t w = pop_in();
            st.param_counter = uint16_t(st.param_counter - 1);
            const uint32_t kind = st.command >> 29;
            if (kind == 2) {
                source_table_word(0, st.quant_index, w);
                st.quant_index = uint8_t((st.quant_index + 4) & 127);
                if (st.param_counter == 0xFFFF) st.phase = 0;
                break;
            }
            if (kind == 3) {
                source_table_word(1, st.scale_index, w);
                st.scale_index = uint8_t((st.scale_index + 2) & 63);
                if (st.param_counter == 0xFFFF) st.phase = 0;
                break;
            }
            decode_halfword(uint16_t(w));
            if (!st.unqualified) decode_halfword(uint16_t(w >> 16));
            if (st.unqualified) return;
            st.phase = 3;
            break;
        }
        case 3:
            if (st.budget < 1) return;
            st.copy_pos = 0;
            st.phase = 4;
            break;
        default:
            while (st.pending && st.out_count < 32) {
                push_out(st.staging[st.copy_pos++]);
                --st.pending;
            }
            if (st.pending) return;
            st.phase = st.param_counter == 0xFFFF ? 0 : 2;
            break;
        }
    }
}

extern "C" void mdec_source_advance(uint32_t cycles) {
    source_mdec_run(cycles);
    check_qualified();
}

uint32_t mdec_source_status() {
    uint32_t v = st.param_counter;
    if (st.out_count == 0) v |= 1u << 31;
    if (st.in_count >= 32) v |= 1u << 30;
    if (st.in_command) v |= 1u << 29;
    if ((st.control & (1u << 30)) && st.param_counter != 0xFFFF && st.in_count == 0 && st.in_command) v |= 1u << 28;
    if ((st.control & (1u << 29)) && st.out_count >= 32) v |= 1u << 27;
    v |= ((st.command >> 25) & 0xFu) << 23;
    return v;
}

uint32_t mdec_source_data_read() {
    uint32_t w = 0;
    if (st.out_count) {
        w = st.out[st.out_rd];
        st.out_rd = uint8_t((st.out_rd + 1) & 31);
        --st.out_count;
    }
    run_now();
    return w;
}

void mdec_source_control_write(uint32_t value) {
    st.control = value & 0x7FFFFFFFu;
    if (!(value & 0x80000000u)) return;
    // The tables (shared with the default decoder) stay as they are.
    const uint32_t control = st.control;
    reset_machine();
    st.control = control;
}

void mdec_source_data_write(uint32_t word) {
    if (st.in_count < 32) st.in[(st.in_rd + st.in_count++) & 31] = word;
    if (!st.in_command && st.budget <= 0) st.budget = 1;
    run_now();
}

uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count) {
    uint32_t took = 0;
    while (took < count && st.in_count < 32) st.in[(st.in_rd + st.in_count++) & 31] = words[took++];
    run_now();
    return took;
}

int mdec_source_in_ready() {
    return (st.control & (1u << 30)) && st.param_counter != 0xFFFF && st.in_count == 0 && st.in_command;
}

int mdec_source_out_ready() { return st.out_count >= 32 && (st.control & (1u << 29)); }

extern "C" uint32_t mdec_source_dma_read(int32_t* offset) {
    const uint32_t r = st.row_offset, w = st.words_per_row;
    uint32_t word = 0;
    if (st.out_count) {
        word = st.out[st.out_rd];
        st.out_rd = uint8_t((st.out_rd + 1) & 31);
        --st.out_count;
    }
    int32_t off = 0;
    if (w) {
        off = (r & 8u) ? (int32_t(r & 7u) - 7) * int32_t(w) : int32_t(r & 7u) * int32_t(w);
        if (--st.row_words == 0) {
            st.row_words = uint8_t(w);
            ++st.row_offset;
        }
    }
    if (offset) *offset = off;
    run_now();
    return word;
}

// --- Snapshot tail ("SMF1") ---------------------------------------------------

namespace {
constexpr uint32_t kTailMagic = 0x31464D53;  // "SMF1"
constexpr uint32_t kTailBytes = 913;
}  // namespace

uint32_t mdec_source_tail_bytes() { return mdec_source_active() ? kTailBytes : 0; }

void mdec_source_tail_write(uint8_t* buffer) {
    PstWriter w = pst_writer(buffer, kTailBytes);
    pst_w_u32(&w, kTailMagic);
    pst_w_u32(&w, uint32_t(s_block_cost));
    for (uint32_t v : st.in) pst_w_u32(&w, v);
    for (uint32_t v : st.out) pst_w_u32(&w, v);
    for (uint32_t v : st.staging) pst_w_u32(&w, v);
    for (uint32_t v : {uint32_t(st.in_rd), uint32_t(st.in_count), uint32_t(st.out_rd), uint32_t(st.out_count),
                       st.command, st.control, uint32_t(st.phase)})
        pst_w_u32(&w, v);
    for (int32_t v : {int32_t(st.in_command), int32_t(st.coef_index), int32_t(st.block_count),
                      int32_t(st.block_counter), int32_t(st.pending), int32_t(st.copy_pos), int32_t(st.quant_index),
                      int32_t(st.scale_index), st.budget})
        pst_w_i32(&w, v);
    pst_w_u16(&w, st.param_counter);
    for (uint16_t h : st.block) pst_w_u16(&w, h);
    pst_w_u8(&w, st.row_offset);
    pst_w_u8(&w, st.row_words);
    pst_w_u8(&w, st.words_per_row);
    pst_w_u32(&w, st.unqualified);
    for (int16_t v : st.cr) pst_w_i16(&w, v);
    for (int16_t v : st.cb) pst_w_i16(&w, v);
}

bool mdec_source_tail_parse(const uint8_t* bytes, size_t size, MdecSourceState* out) {
    if (!bytes || size != kTailBytes || !mdec_source_active()) return false;
    PstReader r = pst_reader(bytes, size);
    MdecSourceState n{};
    uint32_t magic = 0, cost = 0;
    uint32_t u[7] = {};
    int32_t i[9] = {};
    uint32_t unqualified = 0;
    bool ok = pst_r_u32(&r, &magic) && pst_r_u32(&r, &cost);
    for (uint32_t& v : n.in) ok = ok && pst_r_u32(&r, &v);
    for (uint32_t& v : n.out) ok = ok && pst_r_u32(&r, &v);
    for (uint32_t& v : n.staging) ok = ok && pst_r_u32(&r, &v);
    for (uint32_t& v : u) ok = ok && pst_r_u32(&r, &v);
    for (int32_t& v : i) ok = ok && pst_r_i32(&r, &v);
    ok = ok && pst_r_u16(&r, &n.param_counter);
    for (uint16_t& h : n.block) ok = ok && pst_r_u16(&r, &h);
    ok = ok && pst_r_u8(&r, &n.row_offset) && pst_r_u8(&r, &n.row_words) && pst_r_u8(&r, &n.words_per_row) &&
         pst_r_u32(&r, &unqualified);
    for (int16_t& v : n.cr) ok = ok && pst_r_i16(&r, &v);
    for (int16_t& v : n.cb) ok = ok && pst_r_i16(&r, &v);
    if (!ok || pst_r_remaining(&r) != 0 || magic != kTailMagic || cost != uint32_t(s_block_cost)) return false;
    // u: in read, in count, out read, out count, command, control, phase.
    if (u[0] >= 32 || u[1] > 32 || u[2] >= 32 || u[3] > 32 || (u[5] & 0x80000000u) || u[6] > 4) return false;
    // i: in-command, coefficient index, halfword count, block counter,
    // pending, copy position, quantisation index, scale index, budget.
    if (i[0] < 0 || i[0] > 1 || i[1] < 0 || i[1] > 64 || i[2] < 0 || i[2] > 64 || i[3] < 0 || i[3] > 5 ||
        i[4] < 0 || i[4] > 48 || i[5] < 0 || i[5] > 48 || i[6] < 0 || i[6] > 127 || i[7] < 0 || i[7] >= 64 ||
        i[8] < -s_block_cost || i[8] > 128 || unqualified != 0)
        return false;
    // The staging copy reads pending words from the copy position on.
    if (i[4] + i[5] > 48) return false;
    n.in_rd = uint8_t(u[0]);
    n.in_count = uint8_t(u[1]);
    n.out_rd = uint8_t(u[2]);
    n.out_count = uint8_t(u[3]);
    n.command = u[4];
    n.control = u[5];
    n.phase = uint8_t(u[6]);
    n.in_command = uint8_t(i[0]);
    n.coef_index = uint8_t(i[1]);
    n.block_count = uint8_t(i[2]);
    n.block_counter = uint8_t(i[3]);
    n.pending = uint8_t(i[4]);
    n.copy_pos = uint8_t(i[5]);
    n.quant_index = uint8_t(i[6]);
    n.scale_index = uint8_t(i[7]);
    n.budget = i[8];
    if (out) *out = n;
    return true;
}
