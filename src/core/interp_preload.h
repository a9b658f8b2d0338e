// Interpreter report and BIOS-phase accounting: the pre-game record that the
// dirty-RAM interpreter closes at game entry, the JSON account of interpreted
// work that the run report embeds, and the one BIOS-phase line per run.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_INTERP_PRELOAD_COUNTERS 5
#define PSX_INTERP_MISS_REASONS 13
// Both kinds of loader-miss counters, above-kernel then kernel.
#define PSX_INTERP_PRELOAD_MISS_REASONS 26

// Places by physical PC: kernel, game text, overlay.
enum { PSX_INTERP_PLACE_KERNEL = 0, PSX_INTERP_PLACE_TEXT = 1, PSX_INTERP_PLACE_OVERLAY = 2 };

typedef struct PsxInterpPreload {
    uint32_t closed;
    uint64_t frame;
    uint32_t addresses[3];
    uint64_t hits[3];
    uint64_t entries[3];
    uint64_t interp[PSX_INTERP_PRELOAD_COUNTERS];  // blocks, insns, aborts, guard yields, hand-offs
    uint64_t miss_above_kernel[PSX_INTERP_MISS_REASONS];
    uint64_t miss_kernel[PSX_INTERP_MISS_REASONS];
} PsxInterpPreload;

// A per-address table entry as the report reads it (same layout as the
// interpreter's table).
typedef struct PsxInterpPcStat {
    uint32_t pc;  // 0: empty
    uint32_t reserved0;
    uint64_t hits;
    uint64_t insns;
    uint64_t entries;
    uint32_t unit_crc;
    uint8_t unit_valid;
    uint8_t reserved1[3];
    uint32_t last_caller_ra;
    uint32_t reserved2;
} PsxInterpPcStat;

typedef struct PsxInterpReportInput {
    uint32_t guard_armed, guard_lo, guard_hi;
    uint32_t foreign_pages;
    uint64_t native_blocked;
    uint32_t diverged_pages;
    uint64_t exact_mismatches;
    uint32_t mismatch_range, mismatch_len, mismatch_at, mismatch_live_byte, mismatch_image_byte;
    uint32_t kernel_end, text_lo, text_hi;
    uint64_t interp[PSX_INTERP_PRELOAD_COUNTERS];
    const PsxInterpPcStat* table;
    uint32_t table_size;
    // The entries that may hold counts (see the walks below); null: all.
    const uint32_t* touched;
    uint32_t touched_count;
    uint64_t miss_above_kernel[PSX_INTERP_MISS_REASONS];
    uint64_t miss_kernel[PSX_INTERP_MISS_REASONS];
    PsxInterpPreload preload;
} PsxInterpReportInput;

// The walks below read, when given a list of touched indexes (the entries
// claimed since the table was cleared, each once), only those entries: an
// exit's account then costs what the run touched, not the whole table. A
// null list walks every entry.

typedef struct BiosPhaseCounts {
    uint64_t hits[4];
    uint32_t pcs[4];
    uint32_t min_pc[4];
    uint32_t max_pc[4];
} BiosPhaseCounts;

const char* psx_interp_miss_reason_name(uint32_t reason);
uint64_t psx_interp_after_entry(uint64_t current, uint64_t at_entry, uint32_t closed);
// While the record is open, copies the interpreter counters (5) and the
// loader-miss counters (26: above-kernel then kernel); null leaves them.
void psx_interp_preload_counters(PsxInterpPreload* record, const uint64_t* interp, const uint64_t* misses);
// Folds the table into the record by place, clears the folded counters and
// closes the record.
void psx_interp_preload_close(PsxInterpPcStat* table, uint32_t entries, const uint32_t* touched,
                              uint32_t touched_count, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi,
                              uint64_t frame, PsxInterpPreload* record);
// Length written, or -1 (buffer emptied) when it does not fit.
int32_t psx_interp_report_json(char* buffer, int32_t size, const PsxInterpReportInput* input);

// BIOS place of a physical PC: 0 kernel, 1 shell, 2 shell tail, 3 other.
uint32_t bios_phase_place(uint32_t phys_pc);
void bios_phase_count_table(const PsxInterpPcStat* table, uint32_t entries, const uint32_t* touched,
                            uint32_t touched_count, BiosPhaseCounts* counts);
// Length, or -1 with an empty buffer.
int32_t bios_phase_format(char* buffer, size_t size, const char* end_name, uint64_t frame,
                          const BiosPhaseCounts* counts);
uint32_t bios_phase_report_lines(void);
// Test hook: forget printed lines so the one-per-run rule can be checked again.
void bios_phase_report_reset_for_test(void);

#ifdef __cplusplus
}
#endif
