// State digests, snapshot ring glue and pad entry conversion for rollback.
#include "base/env_switches.h"
#include "net/session/rollback/netplay_digest.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host_clock.h"
#include "cdrom/cdrom_services.h"
#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "devices/dma_snapshot.h"
#include "devices/mdec.h"
#include "devices/sio_snapshot.h"
#include "devices/spu.h"
#include "devices/spu_snapshot.h"
#include "exec/abi/psx_icache.h"
#include "exec/abi/psx_mod_netplay.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_vram.h"
#include "net/netplay_services.h"
#include "state/boot_state.h"
#include "state/savestate.h"

namespace {

constexpr size_t kVramBytes = 1024u * 512u * 2u;
constexpr size_t kAuditInlineMax = 4096;
constexpr int kAuditMinSections = 6;
constexpr uint32_t kTelemetryEvery = 64;

// Grow-only buffer: reallocated only for a section larger than any before.
struct Scratch {
    uint8_t* data = nullptr;
    size_t cap = 0;
};
Scratch s_cd, s_gpu, s_sio, s_sio_parts, s_shared;

uint8_t* scratch_grow(Scratch& s, size_t size) {
    if (size <= s.cap && s.data) return s.data;
    auto* grown = static_cast<uint8_t*>(std::realloc(s.data, size));
    if (!grown) return nullptr;
    s.data = grown;
    s.cap = size;
    return grown;
}

struct Crc {
    uint32_t v = 0xFFFFFFFFu;
    void bytes(const void* p, size_t n) { v = crc32_update(v, p, n); }
    void u16(uint16_t x) {
        const uint8_t b[2] = {uint8_t(x), uint8_t(x >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t x) {
        const uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t x) {
        u32(uint32_t(x));
        u32(uint32_t(x >> 32));
    }
    uint32_t done() const { return ~v; }
};

uint32_t combine(const uint32_t* words, size_t n) {
    Crc c;
    for (size_t i = 0; i < n; ++i) c.u32(words[i]);
    return c.done();
}

uint32_t cpu_digest(const CPUState* cpu) {
    Crc c;
    c.bytes(cpu->gpr, sizeof cpu->gpr);
    c.u32(cpu->pc);
    c.u32(cpu->hi);
    c.u32(cpu->lo);
    c.u32(cpu->cop0[PSX_COP0_SR]);
    c.u32(cpu->cop0[PSX_COP0_CAUSE]);
    c.u32(cpu->cop0[PSX_COP0_EPC]);
    c.bytes(cpu->gte_data, sizeof cpu->gte_data);
    c.bytes(cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    return c.done();
}

uint32_t clock_digest() {
    Crc c;
    c.u64(psx_cycle_count);
    c.u32(i_stat);
    c.u32(i_mask);
    c.u32(interrupts_get_cycles_since_vblank());
    c.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
    return c.done();
}

uint32_t timer_digest() {
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], remainders[3];
    timers_get_snapshot(counters, modes, targets, toggles, remainders);
    Crc c;
    for (uint16_t v : counters) c.u16(v);
    for (uint32_t v : modes) c.u32(v);
    for (uint16_t v : targets) c.u16(v);
    for (uint32_t v : toggles) c.u32(v);
    for (uint32_t v : remainders) c.u32(v);
    return c.done();
}

uint32_t ram_digest() {
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t bytes = memory_get_ram_bytes();
    const uint8_t* low = memory_low_ram_view();
    if (!ram || bytes < 16 || !low) return 0;
    Crc c;
    c.bytes(low, 16);
    c.bytes(ram + 16, bytes - 16);
    return c.done();
}

uint32_t dirty_digest() {
    const uint32_t n = dirty_ram_get_bitmap_word_count();
    if (n == 0) return 0;
    Crc c;
    for (uint32_t i = 0; i < n; ++i) c.u32(dirty_ram_get_bitmap_word(i));
    return c.done();
}

// CRC-32 of a section its writer puts into `scratch`; 0 when empty or when
// the buffer cannot grow.
template <class Write>
uint32_t section_digest(Scratch& scratch, size_t bytes, Write write) {
    if (bytes == 0) return 0;
    uint8_t* buf = scratch_grow(scratch, bytes);
    if (!buf) return 0;
    std::memset(buf, 0, bytes);
    if (!write(buf)) return 0;
    return crc32_compute(buf, bytes);
}

int s_spu_regs_only = -1;

bool spu_regs_only() {
    if (s_spu_regs_only < 0) {
        s_spu_regs_only = base_env_on("PSX_RB_SPU_DIG_REGS_ONLY") ? 1 : 0;
        if (s_spu_regs_only) {
            std::fprintf(stderr,
                         "kestrix: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
            std::fflush(stderr);
        }
    }
    return s_spu_regs_only == 1;
}

// Snapshot telemetry for the life of the process.
struct SnapTelemetry {
    uint32_t saves = 0;
    double total_ms = 0;
    double total_bytes = 0;
    double total_dirty_rows = 0;
    uint32_t incremental = 0;
};
SnapTelemetry s_tele;
FILE* s_audit = nullptr;
bool s_audit_tried = false;

// Start of the section list: the offset from which back-to-back section
// headers reach the end (or the container's 4-byte trailer) after at least
// six sections; -1 when none below 256 does.
long audit_section_start(const uint8_t* data, size_t size) {
    for (size_t start = 0; start < 256 && start < size; start += 4) {
        size_t pos = start;
        int sections = 0;
        while (pos + 16 <= size) {
            int32_t type;
            uint64_t len;
            std::memcpy(&type, data + pos, 4);
            std::memcpy(&len, data + pos + 8, 8);
            if (type < 1 || len > size || len > size - pos - 16) break;
            pos += 16 + size_t(len);
            ++sections;
        }
        if (sections >= kAuditMinSections && (pos == size || pos + 4 == size)) return long(start);
    }
    return -1;
}

void audit_line(const uint8_t* data, size_t size, uint32_t tick) {
    const long start = audit_section_start(data, size);
    if (start < 0) return;
    std::fprintf(s_audit, "%c %u", psx_netplay_is_resimulating() ? 'R' : 'L', tick);
    size_t pos = size_t(start);
    while (pos + 16 <= size) {
        int32_t type;
        uint64_t len;
        std::memcpy(&type, data + pos, 4);
        std::memcpy(&len, data + pos + 8, 8);
        if (type < 1 || len > size - pos - 16) break;
        const uint8_t* payload = data + pos + 16;
        std::fprintf(s_audit, " %x:%08lx", unsigned(type), static_cast<unsigned long>(crc32_compute(payload, len)));
        if (len <= kAuditInlineMax && uint32_t(type) != kSecIcache) {
            std::fputc('=', s_audit);
            for (uint64_t i = 0; i < len; ++i) std::fprintf(s_audit, "%02x", payload[i]);
        }
        pos += 16 + size_t(len);
    }
    std::fputc('\n', s_audit);
}

void open_audit_once() {
    if (s_audit_tried) return;
    s_audit_tried = true;
    const char* dir = base_env("PSX_RB_SNAP_AUDIT");
    if (!dir || !dir[0]) return;
    char path[600];
    const int n = std::snprintf(path, sizeof path, "%s/snap-audit-p%d.txt", dir, psx_netplay_local_slot());
    if (n < 0 || size_t(n) >= sizeof path) return;
    s_audit = std::fopen(path, "w");
}

int capture_into_ring(void* user, uint32_t, uint8_t** data, size_t* capacity, size_t* out_size) {
    return boot_state_capture_into(static_cast<const CPUState*>(user), data, capacity, out_size);
}

struct HeldBytes {
    const uint8_t* data;
    size_t size;
};

// Copies a snapshot already taken into the ring's reused buffer.
int copy_into_ring(void* user, uint32_t, uint8_t** data, size_t* capacity, size_t* out_size) {
    const auto* held = static_cast<const HeldBytes*>(user);
    if (!*data || *capacity < held->size) {
        auto* grown = static_cast<uint8_t*>(std::realloc(*data, held->size));
        if (!grown) return 0;
        *data = grown;
        *capacity = held->size;
    }
    std::memcpy(*data, held->data, held->size);
    *out_size = held->size;
    return 1;
}

double now_ms() { return double(base_host_now_ns()) / 1e6; }

}  // namespace

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* parts) {
    NetplayCoreDigestParts p{};
    if (cpu) {
        p.cpu = cpu_digest(cpu);
        p.clock = clock_digest();
        p.timer = timer_digest();
        p.ram = ram_digest();
        p.dirty = dirty_digest();
        const bool has_mod = psx_mod_netplay_has_state_digest() != 0;
        if (has_mod) p.mod = uint32_t(psx_mod_netplay_state_digest());
        const uint32_t words[6] = {p.cpu, p.clock, p.timer, p.ram, p.dirty, p.mod};
        p.core = combine(words, has_mod ? 6 : 5);
    }
    if (parts) *parts = p;
}

uint32_t netplay_core_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(cpu, &p);
    return p.core;
}

uint32_t netplay_cdrom_digest() {
    const size_t bytes = cdrom_snapshot_bytes();
    return section_digest(s_cd, bytes, [&](uint8_t* b) { return cdrom_snapshot_write(b) == bytes; });
}

uint32_t netplay_av_digest() {
    const size_t bytes = gpu_snapshot_bytes();
    const uint16_t* vram = gpu_get_vram();
    Crc c;
    if (bytes) {
        uint8_t* buf = scratch_grow(s_gpu, bytes);
        if (buf) {
            std::memset(buf, 0, bytes);
            if (gpu_snapshot_write(buf)) {
                gpu_snapshot_mask_present_helpers(buf, bytes);
                c.bytes(buf, bytes);
            }
        }
    }
    if (vram) c.bytes(vram, kVramBytes);
    return c.done();
}

uint32_t netplay_spu_regs_digest() {
    const size_t bytes = spu_snapshot_bytes();
    return section_digest(s_shared, bytes, [](uint8_t* b) { return spu_snapshot_write(b); });
}

uint32_t netplay_spu_digest() {
    const uint32_t regs = netplay_spu_regs_digest();
    Crc c;
    c.u32(regs);
    if (!spu_regs_only()) {
        const uint8_t* ram = spu_get_ram_ptr();
        if (ram) c.bytes(ram, spu_get_ram_bytes());
    }
    return c.done();
}

uint32_t netplay_mdec_digest() {
    return section_digest(s_shared, mdec_snapshot_bytes(), [](uint8_t* b) {
        mdec_snapshot_write(b);
        return true;
    });
}

uint32_t netplay_aux_digest() {
    const uint32_t words[2] = {netplay_spu_digest(), netplay_mdec_digest()};
    return combine(words, 2);
}

uint32_t netplay_spad_digest() {
    const uint8_t* spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, PSX_SCRATCHPAD_SIZE) : 0;
}

uint32_t netplay_dma_digest() {
    const size_t bytes = dma_snapshot_bytes();
    return section_digest(s_shared, bytes, [&](uint8_t* b) { return dma_snapshot_write(b, bytes) == bytes; });
}

uint32_t netplay_sio_digest() {
    const size_t bytes = sio_snapshot_bytes();
    if (bytes == 0) return 0;
    uint8_t* buf = scratch_grow(s_sio, bytes);
    if (!buf) return 0;
    std::memset(buf, 0, bytes);
    if (!sio_snapshot_write(buf)) return 0;
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    if (ends[4] == bytes && ends[3] <= bytes) return crc32_compute(buf, ends[3]);
    // The fallback hashes the whole section through the shared buffer.
    uint8_t* whole = scratch_grow(s_shared, bytes);
    if (!whole) return 0;
    std::memcpy(whole, buf, bytes);
    return crc32_compute(whole, bytes);
}

void netplay_sio_digest_parts(NetplaySioDigestParts* parts) {
    if (!parts) return;
    *parts = NetplaySioDigestParts{};
    const size_t bytes = sio_snapshot_bytes();
    if (bytes == 0) return;
    uint8_t* buf = scratch_grow(s_sio_parts, bytes);
    if (!buf) return;
    std::memset(buf, 0, bytes);
    if (!sio_snapshot_write(buf)) return;
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    if (!(e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= bytes && e[4] == bytes)) return;
    uint32_t from = 0;
    for (int i = 0; i < 5; ++i) {
        parts->part[i] = crc32_compute(buf + from, e[i] - from);
        from = e[i];
    }
}

uint32_t netplay_baseline_ext_digest() {
    const uint32_t words[5] = {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(),
                               netplay_dma_digest(), netplay_sio_digest()};
    return combine(words, 5);
}

uint32_t netplay_master_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    const uint32_t words[2] = {netplay_core_digest(cpu), netplay_cdrom_digest()};
    return combine(words, 2);
}

int psx_capture_ring_save(rbe_snap_ring* ring, uint32_t tick, const CPUState* cpu, uint32_t, uint32_t) {
    if (!ring || !cpu) return 0;
    return rbe_snap_ring_capture(ring, tick, capture_into_ring, const_cast<CPUState*>(cpu)) ? 1 : 0;
}

namespace {

// Telemetry and audit of a snapshot that went into the ring at `t0`.
void note_ring_save(rbe_snap_ring* ring, uint32_t tick, double t0) {
    size_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(ring, tick, &size);
    const double ms = now_ms() - t0;

    const uint32_t dirty_rows = boot_state_last_vram_dirty_rows();
    const bool incr = boot_state_last_vram_incremental();
    s_tele.saves++;
    s_tele.total_ms += ms;
    s_tele.total_bytes += double(size);
    s_tele.total_dirty_rows += dirty_rows;
    if (incr) s_tele.incremental++;
    if (s_tele.saves % kTelemetryEvery == 0) {
        const double n = s_tele.saves;
        std::fprintf(stderr,
                     "kestrix: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u incr=%d "
                     "(avg_dirty=%.1f incr%%=%.0f)\n",
                     s_tele.saves, ms, s_tele.total_ms / n, size, s_tele.total_bytes / n, dirty_rows, incr ? 1 : 0,
                     s_tele.total_dirty_rows / n, 100.0 * s_tele.incremental / n);
        std::fflush(stderr);
    }
    open_audit_once();
    if (s_audit && bytes) audit_line(bytes, size, tick);
}

}  // namespace

int netplay_snap_ring_save(rbe_snap_ring* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_word,
                           uint32_t entry_word) {
    if (!ring || !cpu) return 0;
    const double t0 = now_ms();
    if (!psx_capture_ring_save(ring, tick, cpu, bios_word, entry_word)) return 0;
    note_ring_save(ring, tick, t0);
    return 1;
}

int netplay_snap_ring_save_copy(rbe_snap_ring* ring, uint32_t tick, const uint8_t* bytes, size_t size) {
    if (!ring || !bytes || size == 0) return 0;
    const double t0 = now_ms();
    HeldBytes held{bytes, size};
    if (!rbe_snap_ring_capture(ring, tick, copy_into_ring, &held)) return 0;
    note_ring_save(ring, tick, t0);
    return 1;
}

int netplay_snap_ring_load(rbe_snap_ring* ring, uint32_t tick, CPUState* cpu, uint32_t bios_word,
                           uint32_t entry_word) {
    size_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(ring, tick, &size);
    if (!bytes || !cpu || size == 0) return 0;
    return boot_state_load_buffer(bytes, size, bios_word, entry_word, cpu);
}

void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, rnet_ih_entry* out) {
    if (!out) return;
    *out = rnet_ih_entry{};
    out->tick = tick;
    out->predicted = predicted ? 1 : 0;
    out->present = 1;
    out->mode = 0;
    if (pad) {
        PsxNetPad p = *pad;
        psx_netplay_normalize_pad(&p);
        out->buttons = p.buttons;
        out->axis0 = int8_t(p.a0 ^ 0x80);
        out->axis1 = int8_t(p.a1 ^ 0x80);
        out->mode = p.mode;
        out->axis2 = p.a2;
        out->axis3 = p.a3;
    } else {
        out->buttons = 0xFFFF;
    }
}

void netplay_ih_frame_to_pad(const rnet_ih_entry* entry, PsxNetPad* out) {
    if (!out) return;
    PsxNetPad p;
    p.present = 1;
    if (entry && entry->present) {
        p.buttons = entry->buttons;
        p.a0 = uint8_t(uint8_t(entry->axis0) ^ 0x80);
        p.a1 = uint8_t(uint8_t(entry->axis1) ^ 0x80);
        p.mode = entry->mode < 4 ? entry->mode : 0;
        p.a2 = entry->axis2;
        p.a3 = entry->axis3;
        psx_netplay_normalize_pad(&p);
    }
    *out = p;
}

void netplay_digest_test_reread_env() { s_spu_regs_only = -1; }
