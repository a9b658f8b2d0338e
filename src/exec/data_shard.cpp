// Data shards: one recorded call of a guest function (bytes read before being
// written, bytes written, caller-visible registers, cycles), applied in place
// of the call when the same function is entered with the same arguments, the
// same sp and the same input bytes. Emulation thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/exec_services.h"
#include "core/memory.h"
#include "exec/abi/machine_entry.h"

namespace {

constexpr uint32_t kRamSpan = 0x800000u;            // byte index of the scratchpad
constexpr uint32_t kSpace = kRamSpan + 0x400u;      // RAM then scratchpad
constexpr uint32_t kPages = (kSpace + 0xFFFu) >> 12;  // the last one 1 KiB
constexpr uint32_t kBudget = 0x400000u;
constexpr uint32_t kChargeChunk = 2048u;
constexpr uint8_t kRead = 1, kWritten = 2;

struct Range {
    uint32_t index, length;
};

struct DataShard {
    uint32_t key = 0, sp = 0, input_crc = 0;
    uint32_t args[4] = {};
    std::vector<Range> in, out;
    std::vector<uint8_t> in_bytes, out_bytes;
    uint32_t regs[19] = {};
    uint64_t cycles = 0, replays = 0;
};

enum Poison { kMmio, kDma, kThread, kBudgetOver, kStale, kReasons };

struct Stats {
    uint64_t enters, replays, armed, ok, poisoned, verify_fail, bytes_replayed, cyc_credited;
    uint32_t shards, last_key, last_poison_key;
    uint32_t poison[kReasons];
};

struct Recording {
    bool poisoned = false;
    uint32_t key = 0, sp = 0, ra = 0, budget = 0;
    uint32_t args[4] = {};
    CPUState* cpu = nullptr;
    uint64_t cycle = 0;
};

bool s_enabled = false;
char s_folder[1024];
Stats s_stats;
Recording s_rec;
// Newest last; searched from the back.
std::vector<std::unique_ptr<DataShard>> s_lists[64];

// Per byte kRead / kWritten, and the value at the first read.
std::unique_ptr<uint8_t[]> s_marks, s_snapshot;
uint16_t s_touched[kPages];
uint32_t s_touched_count;
bool s_page_listed[kPages];

std::vector<std::unique_ptr<DataShard>>& list_of(uint32_t key) { return s_lists[(key >> 2) & 63]; }

uint8_t* byte_at(uint32_t index) {
    return index < kRamSpan ? g_psx_ram + (index & g_psx_ram_mask) : memory_get_scratchpad_ptr() + (index - kRamSpan);
}

void poison(Poison why) {
    if (!g_ds_recording || s_rec.poisoned) return;
    s_rec.poisoned = true;
    ++s_stats.poisoned;
    s_stats.last_poison_key = s_rec.key;
    ++s_stats.poison[why];
}

void clear_touched() {
    for (uint32_t i = 0; i < s_touched_count; ++i) {
        uint32_t page = s_touched[i];
        uint32_t start = page << 12, len = std::min<uint32_t>(0x1000u, kSpace - start);
        std::memset(s_marks.get() + start, 0, len);
        s_page_listed[page] = false;
    }
    s_touched_count = 0;
    s_rec.budget = 0;
    s_rec.poisoned = false;
}

// Index of a guest address in the byte space; -1 for BIOS ROM and above;
// device registers poison the recording.
int64_t index_of(uint32_t address) {
    uint32_t p = address & 0x1FFFFFFFu;
    if (p < kRamSpan) return p & g_psx_ram_mask;
    if (p >= 0x1F800000u && p < 0x1F800400u) return kRamSpan + (p - 0x1F800000u);
    if (p < 0x1FC00000u) poison(kMmio);
    return -1;
}

// Marks the bytes of one access; returns false when the budget ran out.
bool mark(uint32_t index, uint8_t flag) {
    uint8_t& m = s_marks[index];
    if (m & (flag == kRead ? (kRead | kWritten) : kWritten)) return true;
    if (++s_rec.budget > kBudget) {
        poison(kBudgetOver);
        return false;
    }
    m |= flag;
    if (flag == kRead) s_snapshot[index] = *byte_at(index);
    uint32_t page = index >> 12;
    if (!s_page_listed[page]) {
        s_page_listed[page] = true;
        s_touched[s_touched_count++] = uint16_t(page);
    }
    return true;
}

void note(uint32_t address, int width, uint8_t flag) {
    if (!g_ds_recording || s_rec.poisoned) return;
    int64_t base = index_of(address);
    if (base < 0) return;
    for (int i = 0; i < width; ++i) {
        uint32_t index = uint32_t(base) + uint32_t(i);
        if (base < kRamSpan) index &= g_psx_ram_mask;
        else if (index >= kSpace) break;
        if (!mark(index, flag)) return;
    }
}

// Maximal runs of bytes carrying flag over the touched pages, ascending, with
// their bytes (the snapshot for reads, current memory for writes).
void build_ranges(uint8_t flag, std::vector<Range>& ranges, std::vector<uint8_t>& bytes) {
    for (uint32_t i = 0; i < s_touched_count; ++i) {
        uint32_t start = uint32_t(s_touched[i]) << 12, end = std::min(start + 0x1000u, kSpace);
        for (uint32_t index = start; index < end; ++index) {
            if (!(s_marks[index] & flag)) continue;
            if (!ranges.empty() && ranges.back().index + ranges.back().length == index) ++ranges.back().length;
            else ranges.push_back({index, 1});
            bytes.push_back(flag == kRead ? s_snapshot[index] : *byte_at(index));
        }
    }
}

void take_regs(const CPUState* cpu, uint32_t* regs) {
    for (int r = 1; r <= 15; ++r) regs[r - 1] = cpu->gpr[r];
    regs[15] = cpu->gpr[24];
    regs[16] = cpu->gpr[25];
    regs[17] = cpu->hi;
    regs[18] = cpu->lo;
}

void put_regs(CPUState* cpu, const uint32_t* regs) {
    for (int r = 1; r <= 15; ++r) cpu->gpr[r] = regs[r - 1];
    cpu->gpr[24] = regs[15];
    cpu->gpr[25] = regs[16];
    cpu->hi = regs[17];
    cpu->lo = regs[18];
}

void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void write_file(const DataShard& s) {
    if (!s_folder[0]) return;
    std::vector<uint8_t> b;
    b.insert(b.end(), {'P', 'D', 'S', '1'});
    put_le(b, s.key, 4);
    put_le(b, s.cycles, 8);
    put_le(b, s.in.size(), 4);
    put_le(b, s.out.size(), 4);
    put_le(b, s.in_bytes.size(), 4);
    put_le(b, s.out_bytes.size(), 4);
    for (uint32_t a : s.args) put_le(b, a, 4);
    for (uint32_t r : s.regs) put_le(b, r, 4);
    auto ranges = [&](const std::vector<Range>& rs, const std::vector<uint8_t>& bytes) {
        for (const Range& r : rs) {
            put_le(b, r.index, 4);
            put_le(b, r.length, 4);
        }
        b.insert(b.end(), bytes.begin(), bytes.end());
    };
    ranges(s.in, s.in_bytes);
    ranges(s.out, s.out_bytes);
    char path[1100];
    std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_folder, s.key, s.input_crc);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return;  // no shard folder: nothing is written
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

bool inputs_hold(const DataShard& s) {
    const uint8_t* want = s.in_bytes.data();
    for (const Range& r : s.in)
        for (uint32_t i = 0; i < r.length; ++i)
            if (*byte_at(r.index + i) != *want++) return false;
    return true;
}

void apply(CPUState* cpu, const DataShard& s) {
    const uint8_t* src = s.out_bytes.data();
    for (const Range& r : s.out) {
        uint32_t base = r.index < kRamSpan ? 0x80000000u + r.index : 0x1F000000u + r.index;
        for (uint32_t i = 0; i < r.length; ++i) psx_write_byte(base + i, *src++);
        if (r.index < kRamSpan) dirty_ram_mark_executable_range(r.index, r.length);
    }
    put_regs(cpu, s.regs);
    s_stats.bytes_replayed += s.out_bytes.size();
    s_stats.cyc_credited += s.cycles;
    uint32_t ra = cpu->gpr[31];
    cpu->pc = ra;
    // In slices, so an interrupt due inside the call is taken about when it
    // would have been.
    for (uint64_t left = s.cycles; left > 0;) {
        uint32_t chunk = uint32_t(std::min<uint64_t>(left, kChargeChunk));
        left -= chunk;
        psx_advance_cycles(chunk);
        psx_check_interrupts_at(cpu, ra);
    }
}

bool arm(CPUState* cpu, uint32_t key) {
    if (!s_marks) {
        s_marks.reset(new (std::nothrow) uint8_t[kSpace]());
        s_snapshot.reset(new (std::nothrow) uint8_t[kSpace]);
        if (!s_marks || !s_snapshot) {
            s_marks.reset();
            s_snapshot.reset();
            return false;
        }
    }
    clear_touched();
    s_rec.cpu = cpu;
    s_rec.key = key;
    s_rec.sp = cpu->gpr[29];
    s_rec.ra = cpu->gpr[31];
    for (int i = 0; i < 4; ++i) s_rec.args[i] = cpu->gpr[4 + i];
    s_rec.cycle = psx_get_cycle_count();
    g_ds_recording = 1;
    psx_store_watch_refresh();
    ++s_stats.armed;
    return true;
}

}  // namespace

extern "C" {

int g_ds_recording = 0;

void ds_init(const char* root, const char* game) {
    if (root && game) std::snprintf(s_folder, sizeof s_folder, "%s/%s/datashards", root, game);
}

void ds_set_enabled(int on) { s_enabled = on != 0; }

void ds_reset(void) {
    if (s_marks) clear_touched();
    g_ds_recording = 0;
    psx_store_watch_refresh();
    s_rec = Recording{};
    for (auto& l : s_lists) l.clear();
    s_stats = Stats{};
    s_enabled = false;
    s_folder[0] = 0;
}

void ds_note_read(uint32_t addr, int width) { note(addr, width, kRead); }
void ds_note_write(uint32_t addr, int width) { note(addr, width, kWritten); }
void ds_note_dma_write(void) { poison(kDma); }
void ds_note_mmio(void) { poison(kMmio); }
void ds_note_thread_switch(void) { poison(kThread); }

int psx_datashard_enter(CPUState* cpu, uint32_t key) {
    if (!s_enabled) return 0;
    ++s_stats.enters;
    s_stats.last_key = key;
    if (g_ds_recording) {
        // A callee of the recorded function belongs to its recording.
        if (cpu != s_rec.cpu || key == s_rec.key) poison(kStale);
        return 0;
    }
    auto& list = list_of(key);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        DataShard& s = **it;
        // Writes land at absolute addresses: only a call at the recorded sp
        // may take them.
        if (s.key != key || s.sp != cpu->gpr[29] || std::memcmp(s.args, &cpu->gpr[4], sizeof s.args) != 0) continue;
        if (!inputs_hold(s)) {
            ++s_stats.verify_fail;
            continue;
        }
        ++s.replays;
        ++s_stats.replays;
        apply(cpu, s);
        return 1;
    }
    arm(cpu, key);
    return 0;
}

void psx_datashard_ret(CPUState* cpu) {
    if (!g_ds_recording || cpu != s_rec.cpu || cpu->gpr[29] != s_rec.sp || cpu->gpr[31] != s_rec.ra) return;
    g_ds_recording = 0;
    psx_store_watch_refresh();
    if (!s_rec.poisoned) {
        auto s = std::make_unique<DataShard>();
        s->key = s_rec.key;
        s->sp = s_rec.sp;
        std::memcpy(s->args, s_rec.args, sizeof s->args);
        std::sort(s_touched, s_touched + s_touched_count);
        build_ranges(kRead, s->in, s->in_bytes);
        build_ranges(kWritten, s->out, s->out_bytes);
        s->input_crc = crc32_compute(s->in_bytes.data(), s->in_bytes.size());
        take_regs(cpu, s->regs);
        s->cycles = psx_get_cycle_count() - s_rec.cycle;
        write_file(*s);
        list_of(s->key).push_back(std::move(s));
        ++s_stats.ok;
        ++s_stats.shards;
    }
    clear_touched();
}

int ds_stats_json(char* buffer, size_t size) {
    const Stats& s = s_stats;
    return std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,"
        "\"cyc_credited\":%llu,\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\","
        "\"poison_mmio\":%u,\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        int(s_enabled), (unsigned long long)s.enters, (unsigned long long)s.replays, (unsigned long long)s.armed,
        (unsigned long long)s.ok, (unsigned long long)s.poisoned, (unsigned long long)s.verify_fail, s.shards,
        (unsigned long long)s.bytes_replayed, (unsigned long long)s.cyc_credited, g_ds_recording, s.last_key,
        s.last_poison_key, s.poison[kMmio], s.poison[kDma], s.poison[kThread], s.poison[kBudgetOver],
        s.poison[kStale]);
}

}  // extern "C"
