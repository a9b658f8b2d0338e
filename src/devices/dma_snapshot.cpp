// DMA snapshot sections. Without a reference model section 12 is the 271-byte
// base: registers, the four transfer records, the walker and the delayed
// completions. This build has no reference machine, so no tail is ever
// configured and section 30 has nothing to apply to.
#include <cstring>
#include <initializer_list>

// device_regs.h first: it gives the DMA queries their C linkage.
#include "core/device_regs.h"
#include "devices/dma_internal.h"
#include "devices/dma_snapshot.h"
#include "gpu/gpu_ws.h"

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

// The tails of the reference models: none is ever configured in this build.
uint32_t configured_tail_bytes() { return 0; }

bool smd_tail_read(const uint8_t*, size_t size, bool) { return size == configured_tail_bytes(); }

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

// No reference machine: an idle one is all zeros.
void dma_src_wire_write(uint8_t* buffer) {
    if (buffer) std::memset(buffer, 0, kWireBytes);
}

// There is no reference machine to apply a section to, so none is accepted.
bool dma_src_wire_read(const uint8_t* bytes, size_t size) {
    if (!bytes || size != kWireBytes) return false;
    return false;
}
