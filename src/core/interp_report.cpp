// Interpreter report and BIOS-phase accounting.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crash_trace.h"
#include "core/interp_preload.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "core/dirty_ram.h"
#include "core/frame_counter.h"

static_assert(sizeof(PsxInterpPreload) == DIRTY_RAM_PRELOAD_BYTES, "pre-game record as the interpreter copies it");
static_assert(sizeof(PsxInterpPcStat) == sizeof(DirtyRamPcEntry), "table entry as the report reads it");

namespace {

const char* const kMissNames[PSX_INTERP_MISS_REASONS] = {
    "miss_cached", "no_unit",  "stale_bytes", "outside_window",        "device_touch",
    "native_off",  "diff_gate", "rank",       "bad_entry",             "modified_text_backoff",
    "modified_text_load_bound", "kernel_patch", "static_text"};
const char* const kPlaceNames[3] = {"kernel", "text", "overlay"};
const char* const kCounterNames[PSX_INTERP_PRELOAD_COUNTERS] = {"blocks_run", "insns_run", "aborts",
                                                                "guard_yields", "native_handoffs"};

int place_of(uint32_t pc, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < kernel_end) return PSX_INTERP_PLACE_KERNEL;
    if (phys >= text_lo && phys < text_hi) return PSX_INTERP_PLACE_TEXT;
    return PSX_INTERP_PLACE_OVERLAY;
}

// Appends pieces; a piece that does not fit whole fails the whole text.
struct Writer {
    char* buf;
    int32_t size;
    int32_t len = 0;
    bool failed = false;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (failed) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size_t(size - len), fmt, ap);
        va_end(ap);
        if (n < 0 || n >= size - len) {
            failed = true;
            return;
        }
        len += n;
    }
};

void put_counters(Writer& w, const uint64_t* v) {
    w.put("{");
    for (int i = 0; i < PSX_INTERP_PRELOAD_COUNTERS; ++i)
        w.put("%s\"%s\": %llu", i ? ", " : "", kCounterNames[i], (unsigned long long)v[i]);
    w.put("}");
}

void put_misses(Writer& w, const char* name, const uint64_t* above, const uint64_t* kernel) {
    w.put("    \"%s\": {\"above_kernel\": {", name);
    for (int i = 0; i < PSX_INTERP_MISS_REASONS; ++i)
        w.put("%s\"%s\": %llu", i ? ", " : "", kMissNames[i], (unsigned long long)above[i]);
    w.put("}, \"kernel\": {");
    for (int i = 0; i < PSX_INTERP_MISS_REASONS; ++i)
        w.put("%s\"%s\": %llu", i ? ", " : "", kMissNames[i], (unsigned long long)kernel[i]);
    w.put("}}");
}

void put_places(Writer& w, const uint32_t* addresses, const uint64_t* hits, const uint64_t* entries) {
    w.put("{");
    for (int p = 0; p < 3; ++p)
        w.put("%s\"%s\": {\"addresses\": %u, \"hits\": %llu, \"entries\": %llu}", p ? ", " : "", kPlaceNames[p],
              addresses[p], (unsigned long long)hits[p], (unsigned long long)entries[p]);
    w.put("}");
}

// Calls f with each entry of the table that the touched list names (see
// interp_preload.h), or with every entry without a list.
template <class Entry, class F>
void each_entry(Entry* table, uint32_t entries, const uint32_t* touched, uint32_t touched_count, F f) {
    if (!table) return;
    if (!touched) {
        for (uint32_t i = 0; i < entries; ++i) f(table[i]);
        return;
    }
    for (uint32_t k = 0; k < touched_count; ++k)
        if (touched[k] < entries) f(table[touched[k]]);
}

// Hottest first; ties by the lower PC.
bool hotter(const PsxInterpPcStat* a, const PsxInterpPcStat* b) {
    return a->hits > b->hits || (a->hits == b->hits && a->pc < b->pc);
}

uint32_t s_lines = 0;
bool s_installed = false;

void print_phase_line(const char* end_name, bool with_counts) {
    BiosPhaseCounts counts;
    if (with_counts)
        bios_phase_count_table(reinterpret_cast<const PsxInterpPcStat*>(g_dirty_ram_pc_table),
                               DIRTY_RAM_PC_TABLE_SIZE, g_dirty_ram_pc_touched, g_dirty_ram_pc_touched_count,
                               &counts);
    char line[384];
    if (bios_phase_format(line, sizeof line, end_name, s_frame_count, with_counts ? &counts : nullptr) < 0) return;
    std::fprintf(stdout, "%s\n", line);
    std::fflush(stdout);
    ++s_lines;
}

void phase_on_game_entry(CPUState*, uint32_t) {
    if (s_lines == 0) print_phase_line("game_entry", true);
}

void phase_on_exit() {
    if (s_lines != 0) return;
    if (!fntrace_is_game_started())
        print_phase_line("exit_no_game_entry", true);
    else
        print_phase_line("latch_without_entry", false);
}

}  // namespace

extern "C" {

const char* psx_interp_miss_reason_name(uint32_t reason) {
    return reason < PSX_INTERP_MISS_REASONS ? kMissNames[reason] : "unknown";
}

uint64_t psx_interp_after_entry(uint64_t current, uint64_t at_entry, uint32_t closed) {
    return closed && current >= at_entry ? current - at_entry : 0;
}

void psx_interp_preload_counters(PsxInterpPreload* record, const uint64_t* interp, const uint64_t* misses) {
    if (!record || record->closed) return;
    if (interp) std::memcpy(record->interp, interp, sizeof record->interp);
    if (misses) {
        std::memcpy(record->miss_above_kernel, misses, sizeof record->miss_above_kernel);
        std::memcpy(record->miss_kernel, misses + PSX_INTERP_MISS_REASONS, sizeof record->miss_kernel);
    }
}

void psx_interp_preload_close(PsxInterpPcStat* table, uint32_t entries, const uint32_t* touched,
                              uint32_t touched_count, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi,
                              uint64_t frame, PsxInterpPreload* record) {
    if (!record) return;
    each_entry(table, entries, touched, touched_count, [&](PsxInterpPcStat& e) {
        if (!e.pc || !e.hits) return;
        const int p = place_of(e.pc, kernel_end, text_lo, text_hi);
        record->addresses[p] += 1;
        record->hits[p] += e.hits;
        record->entries[p] += e.entries;
        e.hits = e.insns = e.entries = 0;
        e.unit_crc = 0;
        e.unit_valid = 0;
        e.last_caller_ra = 0;
    });
    record->closed = 1;
    record->frame = frame;
}

int32_t psx_interp_report_json(char* buffer, int32_t size, const PsxInterpReportInput* in) {
    if (!buffer || size <= 0 || !in) return -1;
    uint32_t addresses[3] = {};
    uint64_t hits[3] = {}, entries[3] = {};
    uint32_t total_addresses = 0;
    const PsxInterpPcStat* hot[32];
    uint32_t nhot = 0;
    each_entry(in->table, in->table_size, in->touched, in->touched_count, [&](const PsxInterpPcStat& entry) {
        const PsxInterpPcStat* e = &entry;
        if (!e->pc || !e->hits) return;
        const int p = place_of(e->pc, in->kernel_end, in->text_lo, in->text_hi);
        addresses[p] += 1;
        hits[p] += e->hits;
        entries[p] += e->entries;
        ++total_addresses;
        if (nhot == 32 && !hotter(e, hot[31])) return;
        uint32_t at = nhot < 32 ? nhot++ : 31;
        while (at > 0 && hotter(e, hot[at - 1])) {
            hot[at] = hot[at - 1];
            --at;
        }
        hot[at] = e;
    });
    const PsxInterpPreload& pre = in->preload;
    const uint32_t closed = pre.closed;

    Writer w{buffer, size};
    w.put("{\n");
    w.put("    \"text_guard\": {\"armed\": %u, \"lo\": \"0x%08X\", \"hi\": \"0x%08X\", \"foreign_pages\": %u, "
          "\"native_blocked\": %llu, \"diverged_pages\": %u, \"exact_mismatches\": %llu, \"last_mismatch\": "
          "{\"range\": \"0x%08X\", \"len\": %u, \"at\": \"0x%08X\", \"live_byte\": %u, \"image_byte\": %u}},\n",
          in->guard_armed ? 1u : 0u, in->guard_lo, in->guard_hi, in->foreign_pages,
          (unsigned long long)in->native_blocked, in->diverged_pages, (unsigned long long)in->exact_mismatches,
          in->mismatch_range, in->mismatch_len, in->mismatch_at, in->mismatch_live_byte, in->mismatch_image_byte);
    w.put("    \"ranges\": {\"kernel_end\": \"0x%08X\", \"text_lo\": \"0x%08X\", \"text_hi\": \"0x%08X\"},\n",
          in->kernel_end, in->text_lo, in->text_hi);
    w.put("    \"interpreter\": ");
    put_counters(w, in->interp);
    w.put(",\n    \"interpreter_after_game_entry\": ");
    uint64_t after[PSX_INTERP_PRELOAD_COUNTERS];
    for (int i = 0; i < PSX_INTERP_PRELOAD_COUNTERS; ++i)
        after[i] = psx_interp_after_entry(in->interp[i], pre.interp[i], closed);
    put_counters(w, after);
    w.put(",\n    \"per_address\": {\"table_size\": %u, \"addresses\": %u, \"by_place\": ", in->table_size,
          total_addresses);
    put_places(w, addresses, hits, entries);
    w.put(", \"preload\": {\"game_started\": %u, \"frame\": %llu, \"addresses\": %u, \"by_place\": ", closed,
          (unsigned long long)pre.frame, pre.addresses[0] + pre.addresses[1] + pre.addresses[2]);
    put_places(w, pre.addresses, pre.hits, pre.entries);
    w.put(", \"interpreter\": ");
    put_counters(w, closed ? pre.interp : in->interp);
    w.put("}, \"hottest_max\": 32, \"hottest\": [");
    for (uint32_t k = 0; k < nhot; ++k) {
        const PsxInterpPcStat* e = hot[k];
        w.put("%s\n      {\"pc\": \"0x%08X\", \"place\": \"%s\", \"hits\": %llu, \"entries\": %llu, \"insns\": %llu, "
              "\"last_caller_ra\": \"0x%08X\", \"unit_crc\": \"0x%08X\", \"unit_valid\": %u}",
              k ? "," : "", e->pc, kPlaceNames[place_of(e->pc, in->kernel_end, in->text_lo, in->text_hi)],
              (unsigned long long)e->hits, (unsigned long long)e->entries, (unsigned long long)e->insns,
              e->last_caller_ra, e->unit_crc, unsigned(e->unit_valid));
    }
    w.put("%s]},\n", nhot ? "\n    " : "");
    put_misses(w, "loader_miss", in->miss_above_kernel, in->miss_kernel);
    w.put(",\n");
    uint64_t after_above[PSX_INTERP_MISS_REASONS], after_kernel[PSX_INTERP_MISS_REASONS];
    for (int i = 0; i < PSX_INTERP_MISS_REASONS; ++i) {
        after_above[i] = psx_interp_after_entry(in->miss_above_kernel[i], pre.miss_above_kernel[i], closed);
        after_kernel[i] = psx_interp_after_entry(in->miss_kernel[i], pre.miss_kernel[i], closed);
    }
    put_misses(w, "loader_miss_after_game_entry", after_above, after_kernel);
    w.put(",\n");
    put_misses(w, "loader_miss_preload", closed ? pre.miss_above_kernel : in->miss_above_kernel,
               closed ? pre.miss_kernel : in->miss_kernel);
    w.put("\n  }");
    if (w.failed) {
        buffer[0] = 0;
        return -1;
    }
    return w.len;
}

uint32_t bios_phase_place(uint32_t phys_pc) {
    if (phys_pc < 0x10000u) return 0;
    if (phys_pc >= 0x30000u && phys_pc < 0x5B000u) return 1;
    if (phys_pc >= 0x5B000u && phys_pc <= 0x97FEFu) return 2;
    return 3;
}

void bios_phase_count_table(const PsxInterpPcStat* table, uint32_t entries, const uint32_t* touched,
                            uint32_t touched_count, BiosPhaseCounts* counts) {
    if (!counts) return;
    std::memset(counts, 0, sizeof *counts);
    each_entry(table, entries, touched, touched_count, [&](const PsxInterpPcStat& e) {
        if (!e.pc || !e.hits) return;
        const uint32_t phys = e.pc & 0x1FFFFFFFu;
        const uint32_t p = bios_phase_place(phys);
        counts->hits[p] += e.hits;
        if (counts->pcs[p] == 0) {
            counts->min_pc[p] = counts->max_pc[p] = phys;
        } else {
            if (phys < counts->min_pc[p]) counts->min_pc[p] = phys;
            if (phys > counts->max_pc[p]) counts->max_pc[p] = phys;
        }
        counts->pcs[p] += 1;
    });
}

int32_t bios_phase_format(char* buffer, size_t size, const char* end_name, uint64_t frame,
                          const BiosPhaseCounts* c) {
    if (!buffer || size == 0) return -1;
    if (!end_name) end_name = "?";
    int n;
    if (c) {
        char rom[32] = "none";
        if (c->pcs[1])
            std::snprintf(rom, sizeof rom, "0x%08X-0x%08X", c->min_pc[1] + 0x1FBE8000u, c->max_pc[1] + 0x1FBE8000u);
        n = std::snprintf(buffer, size,
                          "kestrix: bios phase: end=%s frame=%llu disp_interp=%llu kernel=%llu shell=%llu "
                          "shell_tail=%llu other=%llu shell_pcs=%u shell_rom=%s",
                          end_name, (unsigned long long)frame,
                          (unsigned long long)(c->hits[0] + c->hits[1] + c->hits[2] + c->hits[3]),
                          (unsigned long long)c->hits[0], (unsigned long long)c->hits[1],
                          (unsigned long long)c->hits[2], (unsigned long long)c->hits[3], c->pcs[1], rom);
    } else {
        n = std::snprintf(buffer, size, "kestrix: bios phase: end=%s frame=%llu", end_name,
                          (unsigned long long)frame);
    }
    if (n < 0 || size_t(n) >= size) {
        buffer[0] = 0;
        return -1;
    }
    return n;
}

uint32_t bios_phase_report_lines(void) { return s_lines; }

void bios_phase_report_reset_for_test(void) { s_lines = 0; }

}  // extern "C"

void bios_phase_report_install() {
    if (s_installed) return;
    s_installed = true;
    g_fntrace_game_entry_hook = phase_on_game_entry;
    std::atexit(phase_on_exit);
}
