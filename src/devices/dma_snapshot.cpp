// DMA snapshot sections. Section 12 is the 271-byte base (registers, the
// four transfer records, the walker and the delayed completions), followed
// by the reference machine's tails when the MDEC reference decoder ("SMD1")
// or a DMA reference model or the reference GPU service ("SDB1") is active.
// Section 30 carries the reference machine alone.
#include <cstring>
#include <initializer_list>

// device_regs.h first: it gives the DMA queries their C linkage.
#include "core/device_regs.h"
#include "devices/dma_internal.h"
#include "devices/dma_snapshot.h"
#include "gpu/gpu_ws.h"
#include "core/gpu_services.h"
#include "exec/abi/psx_abi.h"
#include "exec/dma_source.h"

using namespace kxdma;

namespace {

constexpr uint32_t kBaseBytes = 271;
constexpr uint32_t kWireBytes = 296;
constexpr uint32_t kMaxCdWords = 0x80000;

void dma_w_async(PstWriter* w, uint8_t active, uint8_t second, uint32_t total, uint32_t remaining, uint32_t accum,
                 uint32_t fourth) {
    pst_w_u8(w, active);
    pst_w_u8(w, second);
    pst_w_u32(w, total);
    pst_w_u32(w, remaining);
    pst_w_u32(w, accum);
    pst_w_u32(w, fourth);
}

struct Record {
    uint8_t active, second;
    uint32_t total, remaining, accum, fourth;
};

bool dma_r_async(PstReader* r, Record* o) {
    return pst_r_u8(r, &o->active) && pst_r_u8(r, &o->second) && pst_r_u32(r, &o->total) &&
           pst_r_u32(r, &o->remaining) && pst_r_u32(r, &o->accum) && pst_r_u32(r, &o->fourth);
}

bool dma_r_gpu_ll(PstReader* r, GpuLinkedListWalker* w) {
    return pst_r_u8(r, &w->active) && pst_r_u8(r, &w->state) && pst_r_u8(r, &w->accepted) &&
           pst_r_u8(r, &w->error) && pst_r_u32(r, &w->start) && pst_r_u32(r, &w->cur) && pst_r_u32(r, &w->next) &&
           pst_r_u32(r, &w->count) && pst_r_u32(r, &w->emitted) && pst_r_u32(r, &w->wait) &&
           pst_r_u32(r, &w->nodes) && pst_r_u32(r, &w->limit) && pst_r_u32(r, &w->words) &&
           pst_r_u32(r, &w->node_rank);
}

struct Parsed {
    ChannelRegs ch[7];
    uint32_t dpcr, dicr;
    Record rec[4];  // MDEC in, MDEC out, CD-ROM, GPU upload
    GpuLinkedListWalker walker;
    DelayedCompletion delayed[7];
};

bool flag_ok(uint8_t v) { return v <= 1; }

constexpr uint32_t kMdecTailBytes = 56;
constexpr uint32_t kDmaTailBytes = 308;
constexpr uint32_t kMdecMagic = 0x31444D53;  // "SMD1"
constexpr uint32_t kDmaMagic = 0x31424453;   // "SDB1"

bool mdec_tail_configured() { return mdec_source_active() != 0; }
bool dma_tail_configured() { return g.model_flags != 0 || source_gpu_runtime_active(); }

uint32_t configured_tail_bytes() {
    return (mdec_tail_configured() ? kMdecTailBytes : 0) + (dma_tail_configured() ? kDmaTailBytes : 0);
}

void write_slot(PstWriter* w, const DsmSlot& s) {
    pst_w_u8(w, s.running);
    pst_w_u8(w, s.halts_cpu);
    pst_w_u8(w, s.stage);
    pst_w_u8(w, s.held);
    for (uint32_t v : {s.cursor, s.words_left, s.blk_words, s.blk_pos, s.node_count, s.link}) pst_w_u32(w, v);
    pst_w_i32(w, s.credit);
    pst_w_u64(w, s.served_until);
}

bool read_slot(PstReader* r, DsmSlot* s) {
    return pst_r_u8(r, &s->running) && pst_r_u8(r, &s->halts_cpu) && pst_r_u8(r, &s->stage) &&
           pst_r_u8(r, &s->held) && pst_r_u32(r, &s->cursor) && pst_r_u32(r, &s->words_left) &&
           pst_r_u32(r, &s->blk_words) && pst_r_u32(r, &s->blk_pos) && pst_r_u32(r, &s->node_count) &&
           pst_r_u32(r, &s->link) && pst_r_i32(r, &s->credit) && pst_r_u64(r, &s->served_until);
}

// The machine part common to the DMA tail and section 30: seven slots, the
// two waits and the MDEC clock.
struct MachineImage {
    DsmSlot slot[DSM_SLOTS];
    uint32_t wait_live, wait_published;
    uint64_t mdec_clock;
};

void write_machine(PstWriter* w) {
    const DsmMachine& m = dsm_machine();
    for (const DsmSlot& s : m.slot) write_slot(w, s);
    pst_w_u32(w, m.wait_live);
    pst_w_u32(w, g_dma_cpu_read_wait);
    pst_w_u64(w, m.mdec_clock);
}

bool read_machine(PstReader* r, MachineImage* im) {
    for (DsmSlot& s : im->slot)
        if (!read_slot(r, &s)) return false;
    if (!pst_r_u32(r, &im->wait_live) || !pst_r_u32(r, &im->wait_published) || !pst_r_u64(r, &im->mdec_clock))
        return false;
    for (const DsmSlot& s : im->slot)
        if (!dsm_machine_valid(s, im->mdec_clock)) return false;
    return im->wait_live <= 200 && im->wait_published <= 200;
}

void apply_machine(const MachineImage& im) {
    DsmMachine& m = dsm_machine();
    std::memcpy(m.slot, im.slot, sizeof m.slot);
    m.wait_live = im.wait_live;
    g_dma_cpu_read_wait = im.wait_published;
    m.mdec_clock = im.mdec_clock;
}

// Parses both tails (each present as configured) and applies them when asked.
bool smd_tail_read(const uint8_t* bytes, size_t size, bool apply) {
    if (size != configured_tail_bytes()) return false;
    PstReader r = pst_reader(bytes, size);
    MachineImage im{};
    bool have_mdec = false;
    DsmSlot mdec_slot[2] = {};
    uint64_t mdec_clock = 0;
    if (mdec_tail_configured()) {
        uint32_t magic = 0;
        if (!pst_r_u32(&r, &magic) || magic != kMdecMagic || !pst_r_u64(&r, &mdec_clock)) return false;
        for (DsmSlot& s : mdec_slot) {
            if (!pst_r_u8(&r, &s.running) || !pst_r_u8(&r, &s.stage) || !pst_r_u32(&r, &s.cursor) ||
                !pst_r_u32(&r, &s.words_left) || !pst_r_i32(&r, &s.credit) || !pst_r_u64(&r, &s.served_until))
                return false;
            if (s.running > 1 || s.stage > 1 || (s.stage && !s.running) || s.cursor > 0xFFFFFFu ||
                s.words_left > 0x10000u || s.credit < -2048 || s.credit > 0x40000000 || s.served_until > mdec_clock)
                return false;
        }
        have_mdec = true;
    }
    if (dma_tail_configured()) {
        uint32_t magic = 0, flags = 0, ram = 0;
        if (!pst_r_u32(&r, &magic) || magic != kDmaMagic || !pst_r_u32(&r, &flags) || !pst_r_u32(&r, &ram))
            return false;
        if (flags != dsm_flags() || ram != g_psx_ram_size) return false;
        if (!read_machine(&r, &im)) return false;
        if (have_mdec) {
            for (int i = 0; i < 2; ++i) {
                const DsmSlot& a = im.slot[DSM_MDEC_IN + i];
                const DsmSlot& b = mdec_slot[i];
                if (a.running != b.running || a.stage != b.stage || a.cursor != b.cursor ||
                    a.words_left != b.words_left || a.credit != b.credit || a.served_until != b.served_until)
                    return false;
            }
            if (im.mdec_clock != mdec_clock) return false;
        }
    } else if (have_mdec) {
        // Only the MDEC slots were saved: the rest is rebuilt from the registers.
        for (int i = 0; i < 2; ++i) {
            DsmSlot& s = im.slot[DSM_MDEC_IN + i];
            const ChannelRegs& c = g.ch[i];
            s = mdec_slot[i];
            s.blk_words = (c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) : 0x10000u;
            s.blk_pos = s.blk_words > s.words_left ? s.blk_words - s.words_left : 0;
            s.cursor = c.madr & 0xFFFFFFu;
            s.halts_cpu = s.running && s.stage && s.words_left > 0 && !(c.chcr & 0x700u);
        }
        im.mdec_clock = mdec_clock;
    }
    if (pst_r_remaining(&r) != 0) return false;
    if (apply && (have_mdec || dma_tail_configured())) apply_machine(im);
    return true;
}

bool parse(const uint8_t* bytes, size_t size, Parsed* p) {
    if (!bytes || size != dma_snapshot_bytes()) return false;
    PstReader r = pst_reader(bytes, kBaseBytes);
    for (ChannelRegs& c : p->ch)
        if (!pst_r_u32(&r, &c.madr) || !pst_r_u32(&r, &c.bcr) || !pst_r_u32(&r, &c.chcr)) return false;
    if (!pst_r_u32(&r, &p->dpcr) || !pst_r_u32(&r, &p->dicr)) return false;
    for (Record& rec : p->rec)
        if (!dma_r_async(&r, &rec)) return false;
    if (!dma_r_gpu_ll(&r, &p->walker)) return false;
    for (DelayedCompletion& d : p->delayed)
        if (!pst_r_u8(&r, &d.pending) || !pst_r_u32(&r, &d.words) || !pst_r_u32(&r, &d.cycles_left)) return false;
    if (pst_r_remaining(&r) != 0) return false;
    if (!smd_tail_read(bytes + kBaseBytes, size - kBaseBytes, false)) return false;

    // The CD-ROM record names RAM the overlay capture will read: checked
    // whatever the model, against the RAM of this run.
    const Record& cd = p->rec[2];
    if (uint64_t(cd.fourth) >= g_psx_ram_size || cd.total > kMaxCdWords) return false;
    if (!any_model_active()) return true;

    for (const Record& rec : p->rec)
        if (!flag_ok(rec.active) || !flag_ok(rec.second) || rec.total < rec.remaining) return false;
    const GpuLinkedListWalker& w = p->walker;
    if (!flag_ok(w.active) || !flag_ok(w.accepted) || !flag_ok(w.error) || w.state >= 4 || w.count >= 256 ||
        w.count < w.emitted)
        return false;
    if ((w.state == 1 || w.state == 3) ? w.wait > 1 : w.wait != 0) return false;
    for (const DelayedCompletion& d : p->delayed)
        if (!flag_ok(d.pending)) return false;
    if (mdec_source_active() && (p->rec[0].active || p->rec[1].active)) return false;
    if ((g.model_flags & 3u) >= 2 && w.active) return false;
    if ((g.model_flags & 0x10u) && p->delayed[4].pending) return false;
    return true;
}

}  // namespace

uint32_t dma_snapshot_bytes() { return kBaseBytes + configured_tail_bytes(); }

uint32_t dma_snapshot_write(uint8_t* buffer, size_t size) {
    PstWriter w = buffer ? pst_writer(buffer, size) : pst_counter();
    if (buffer && size < dma_snapshot_bytes()) return 0;
    for (const ChannelRegs& c : g.ch) {
        pst_w_u32(&w, c.madr);
        pst_w_u32(&w, c.bcr);
        pst_w_u32(&w, c.chcr);
    }
    pst_w_u32(&w, g.dpcr);
    pst_w_u32(&w, g.dicr);
    for (const AsyncTransfer& t : g.mdec)
        dma_w_async(&w, t.active, t.started, t.total_words, t.remaining_words, t.cycles_accum, 0);
    dma_w_async(&w, g.cd.active, 0, g.cd.total_words, g.cd.remaining_words, g.cd.cycles_accum, g.cd.ram_addr);
    dma_w_async(&w, g.upload.active, 0, g.upload.total_words, g.upload.remaining_words, 0, 0);
    const GpuLinkedListWalker& k = g.walker;
    pst_w_u8(&w, k.active);
    pst_w_u8(&w, k.state);
    pst_w_u8(&w, k.accepted);
    pst_w_u8(&w, k.error);
    for (uint32_t v : {k.start, k.cur, k.next, k.count, k.emitted, k.wait, k.nodes, k.limit, k.words, k.node_rank})
        pst_w_u32(&w, v);
    for (const DelayedCompletion& d : g.delayed) {
        pst_w_u8(&w, d.pending);
        pst_w_u32(&w, d.words);
        pst_w_u32(&w, d.cycles_left);
    }
    if (mdec_tail_configured()) {
        const DsmMachine& m = dsm_machine();
        pst_w_u32(&w, kMdecMagic);
        pst_w_u64(&w, m.mdec_clock);
        for (int slot : {int(DSM_MDEC_IN), int(DSM_MDEC_OUT)}) {
            const DsmSlot& s = m.slot[slot];
            pst_w_u8(&w, s.running);
            pst_w_u8(&w, s.stage);
            pst_w_u32(&w, s.cursor);
            pst_w_u32(&w, s.words_left);
            pst_w_i32(&w, s.credit);
            pst_w_u64(&w, s.served_until);
        }
    }
    if (dma_tail_configured()) {
        pst_w_u32(&w, kDmaMagic);
        pst_w_u32(&w, dsm_flags());
        pst_w_u32(&w, g_psx_ram_size);
        write_machine(&w);
    }
    return uint32_t(w.count);
}

bool dma_snapshot_validate(const uint8_t* bytes, size_t size) {
    Parsed p;
    return parse(bytes, size, &p);
}

bool dma_snapshot_read(const uint8_t* bytes, size_t size) {
    Parsed p;
    if (!parse(bytes, size, &p)) return false;
    const bool was_walking = g.walker.active;
    std::memcpy(g.ch, p.ch, sizeof g.ch);
    g.dpcr = p.dpcr;
    g.dicr = p.dicr & 0x7FFFFFFFu;
    for (int i = 0; i < 2; ++i)
        g.mdec[i] = AsyncTransfer{p.rec[i].active, p.rec[i].second, p.rec[i].total, p.rec[i].remaining,
                                  p.rec[i].accum};
    g.cd = CdTransfer{p.rec[2].active, 0, p.rec[2].total, p.rec[2].remaining, p.rec[2].accum, p.rec[2].fourth};
    g.upload = GpuUpload{p.rec[3].active, p.rec[3].total, p.rec[3].remaining};
    g.walker = p.walker;
    std::memcpy(g.delayed, p.delayed, sizeof g.delayed);
    ++g_busy_starts;
    if (was_walking) gpu_ws_end_linked_list();
    if (g.walker.active) {
        gpu_ws_begin_linked_list(g.walker.start);
        gpu_ws_prepass_linked_list(g.walker.start);
        gpu_ws_restore_linked_list_rank(g.walker.node_rank);
    }
    return smd_tail_read(bytes + kBaseBytes, size - kBaseBytes, true);
}

int dma_src_active() { return any_model_active() ? 1 : 0; }
uint32_t dma_src_wire_bytes() { return kWireBytes; }

void dma_src_wire_write(uint8_t* buffer) {
    if (!buffer) return;
    PstWriter w = pst_writer(buffer, kWireBytes);
    write_machine(&w);
}

// A crafted section could otherwise stall the machine in the CPU hold: the
// slots and waits are checked as the section-12 tail is before any applies.
bool dma_src_wire_read(const uint8_t* bytes, size_t size) {
    if (!bytes || size != kWireBytes) return false;
    PstReader r = pst_reader(bytes, size);
    MachineImage im{};
    if (!read_machine(&r, &im) || pst_r_remaining(&r) != 0) return false;
    apply_machine(im);
    return true;
}
