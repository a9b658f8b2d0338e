// Memory-card recorders: the read summary (first 32 sector reads since the
// last reset) and the data-write watch, which follows a card data byte the
// CPU read from the serial port to the RAM store that puts it away.
#include <cstring>

#include "core/memory.h"
#include "core/diag.h"
#include "core/debug_hooks.h"
#include "exec/abi/cpu_state.h"

namespace {

PsxCardReadSummary s_summary[PSX_CARD_READ_SUMMARY_MAX];
int s_summary_count = 0;
uint64_t s_summary_seq = 0;

struct Watch {
    uint8_t byte;
    int32_t state;
    int32_t index;
    int slot;
};
Watch s_watch;
PsxCardDataWrite s_writes[PSX_CARD_DATA_WRITES_CAPACITY];
uint64_t s_writes_total = 0;
uint32_t s_writes_head = 0;

}  // namespace

extern "C" {

int g_card_data_watch_armed = 0;

void card_read_summary_record(int slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* peek16) {
    if (s_summary_count >= PSX_CARD_READ_SUMMARY_MAX) return;
    PsxCardReadSummary& e = s_summary[s_summary_count++];
    std::memset(&e, 0, sizeof e);
    e.seq = s_summary_seq++;
    e.cycle = psx_cycle_count;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.sector = sector;
    e.slot = uint8_t(slot);
    e.cmd = cmd;
    e.checksum = checksum;
    e.data_idx = data_idx;
    if (peek16) std::memcpy(e.peek, peek16, sizeof e.peek);
}

int card_read_summary_get(const PsxCardReadSummary** out) {
    if (out) *out = s_summary;
    return s_summary_count;
}

void card_read_summary_reset(void) {
    std::memset(s_summary, 0, sizeof s_summary);
    s_summary_count = 0;
    s_summary_seq = 0;
}

void card_read_summary_set_dest(uint32_t addr) {
    if (s_summary_count > 0) s_summary[s_summary_count - 1].dest = addr;
}

void card_data_writes_arm(uint8_t byte, int32_t card_state, int32_t data_index, int slot) {
    s_watch = {byte, card_state, data_index, slot};
    g_card_data_watch_armed = 1;
    psx_store_watch_refresh();
}

int card_data_writes_check(uint32_t phys, uint32_t value, int width) {
    if (!g_card_data_watch_armed || (value & 0xFFu) != s_watch.byte) return 0;
    PsxCardDataWrite& e = s_writes[s_writes_head];
    e.seq = s_writes_total++;
    e.cycle = psx_cycle_count;
    e.addr = phys;
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.value = value;
    e.mc_state = uint16_t(s_watch.state);
    e.mc_idx = uint8_t(s_watch.index);
    e.width = uint8_t(width);
    e.slot = uint8_t(s_watch.slot);
    s_writes_head = (s_writes_head + 1) % PSX_CARD_DATA_WRITES_CAPACITY;
    g_card_data_watch_armed = 0;
    psx_store_watch_refresh();
    return 1;
}

uint32_t card_data_writes_get(const PsxCardDataWrite** ring, uint64_t* total, uint32_t* head) {
    if (ring) *ring = s_writes;
    if (total) *total = s_writes_total;
    if (head) *head = s_writes_head;
    return s_writes_total < PSX_CARD_DATA_WRITES_CAPACITY ? uint32_t(s_writes_total)
                                                          : uint32_t(PSX_CARD_DATA_WRITES_CAPACITY);
}

void card_data_writes_reset(void) {
    std::memset(s_writes, 0, sizeof s_writes);
    s_writes_total = 0;
    s_writes_head = 0;
    g_card_data_watch_armed = 0;
    psx_store_watch_refresh();
}

}  // extern "C"
