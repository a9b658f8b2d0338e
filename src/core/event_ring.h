// Device event ring: an always-on flight recorder of interrupt, DMA and
// scheduler events. Emulation thread only; recording never fails.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PSX_EV_IRQ_DELIVER = 1,
    PSX_EV_IRQ_GATE = 2,
    PSX_EV_ISTAT_RAISE = 3,
    PSX_EV_ISTAT_CHANGE = 4,
    PSX_EV_DMA_KICK = 5,
    PSX_EV_DMA_DONE = 6,
    PSX_EV_MODE = 7,
    PSX_EV_DMA_SCHED = 8,
    PSX_EV_ENQ = 9,
    PSX_EV_DEQ = 10,
};
// Event sources (detail of ENQ and DEQ): DMA channel + 1 (1 to 7), VBlank,
// CD-ROM drive (17 to 19), root counters (24 to 26), serial port.
enum {
    PSX_EV_SRC_VBLANK = 16,
    PSX_EV_SRC_CDROM = 17,
    PSX_EV_SRC_TIMER0 = 24,
    PSX_EV_SRC_SIO = 28,
};
enum { PSX_EVENT_RING_CAPACITY = 65536 };

typedef struct PsxEventRingEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc;
    uint32_t func;
    uint32_t ovl;
    uint32_t istat;
    uint32_t imask;
    uint32_t aux;
    uint16_t kind;
    uint8_t mode;  // 1 static, 2 native overlay, 3 interpreter
    uint8_t detail;
} PsxEventRingEntry;

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_clear(void);
// Whole ring as a JSON array, oldest first; entries written or -1.
long event_ring_dump_stream(FILE* out);
// Newest max_count entries (256 when 0 or less) as {"total":..,"events":[..]}.
size_t event_ring_dump_json(char* buf, size_t size, int max_count);

uint64_t event_ring_total(void);
// Entry text of one entry (at most 511 characters); returns its length.
int event_ring_entry_text(const PsxEventRingEntry* e, char* buf, size_t size);
// Entry with the given sequence number (no check that it is still held).
const PsxEventRingEntry* event_ring_entry(uint64_t seq);

#ifdef __cplusplus
}
#endif
