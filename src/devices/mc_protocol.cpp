// The memory card's side of the serial link: sector read, sector write with
// checksum, the identification command and the FLAG byte, on the working
// card state g_sio.card. The reference card model differs in a few replies
// and writes the sector after the status was decided.
#include <cstring>

#include "base/log.h"
#include "core/diag.h"
#include "devices/memcard.h"
#include "devices/sio_internal.h"

namespace {

constexpr uint8_t kGood = 'G', kBad = 'N';

inline bool out_of_range(const CardSlotProtocol& c) { return c.msb > 3; }

inline void next(int32_t state, uint8_t reply, bool ack) {
    g_sio.card.state = state;
    sio_device_reply(reply, ack);
}

// The state a command ends in: 0, or 23 (wait for deselect) under the card model.
inline int32_t finished() { return g_sio.card_model ? 23 : 0; }

uint8_t sum(const CardSlotProtocol& c) {
    uint8_t x = uint8_t(c.msb ^ c.lsb);
    for (uint8_t b : c.buffer) x ^= b;
    return x;
}

void fill_read_buffer(CardSlotProtocol& c) {
    if (out_of_range(c) || memcard_read_sector(g_sio.card_slot, c.sector, c.buffer) != 0)
        std::memset(c.buffer, 0xFF, sizeof c.buffer);
}

// Writes the received sector and publishes the card; false when the card did
// not take it or its file could not be written.
bool store_sector(const CardSlotProtocol& c) {
    const int slot = g_sio.card_slot;
    if (memcard_write_sector(slot, c.sector, c.buffer) != 0) return false;
    memcard_flush(slot);
    return memcard_last_flush_result(slot) >= 0;
}

uint8_t write_status(CardSlotProtocol& c, uint8_t received) {
    const bool match = received == sum(c);
    if (g_sio.card_model) return !match ? kBad : out_of_range(c) ? 0xFF : kGood;
    if (out_of_range(c)) return 0xFF;
    if (!match) return kBad;
    return store_sector(c) ? kGood : kBad;
}

}  // namespace

void mc_process_byte(uint8_t byte) {
    SioCore& s = g_sio;
    SioCounters& n = g_sio_counters;
    CardSlotProtocol& c = s.card;
    if (n.mc_max_state < uint32_t(c.state)) n.mc_max_state = uint32_t(c.state);
    switch (c.state) {
    case 0:
        s.card_slot = s.txn_port;
        if (!memcard_is_present(s.card_slot)) return next(0, 0xFF, false);
        ++n.mc_acks;
        return next(1, 0xFF, true);
    case 1:
        if (byte == 'R' || byte == 'W' || (byte == 'S' && !s.card_model)) {
            c.command = byte;
            ++n.mc_cmds;
            if (byte == 'R') ++n.mc_reads;
            return next(2, c.flag, true);
        }
        return s.card_model ? next(23, c.flag, false) : next(0, 0xFF, false);
    case 2: return next(3, 0x5A, true);
    case 3: return next(c.command == 'S' ? 19 : 4, 0x5D, true);
    case 4:
        c.msb = byte;
        return next(5, 0x00, true);
    case 5:
        c.lsb = byte;
        c.sector = uint16_t(c.msb << 8 | c.lsb);
        c.index = 0;
        if (c.command == 'W') return next(13, c.msb, true);
        fill_read_buffer(c);
        c.checksum = sum(c);
        return next(6, s.card_model ? c.msb : 0x00, true);
    case 6: return next(7, 0x5C, true);
    case 7: return next(8, 0x5D, true);
    case 8: return next(9, s.card_model && out_of_range(c) ? 0xFF : c.msb, true);
    case 9:
        if (s.card_model && out_of_range(c)) return next(23, 0xFF, false);
        c.index = 0;
        return next(10, c.lsb, true);
    case 10: {
        if (c.index < 0 || c.index > 127) break;
        const uint8_t v = c.buffer[c.index++];
        return next(c.index == 128 ? 11 : 10, v, true);
    }
    case 11: return next(12, c.checksum, true);
    case 12:
        ++n.mc_reads_done;
        card_read_summary_record(s.card_slot, c.command, c.sector, c.checksum, c.index, c.buffer);
        return next(finished(), out_of_range(c) ? 0xFF : kGood, false);
    case 13:
        if (c.index < 0 || c.index > 127) break;
        c.buffer[c.index++] = byte;
        return next(c.index == 128 ? 15 : 14, c.lsb, true);
    case 14: {
        if (c.index < 0 || c.index > 127) break;
        const uint8_t prev = c.index > 0 ? c.buffer[c.index - 1] : 0;
        c.buffer[c.index++] = byte;
        return next(c.index == 128 ? 15 : 14, s.card_model ? prev : 0x00, true);
    }
    case 15:
        c.checksum = write_status(c, byte);
        return next(16, s.card_model ? c.buffer[127] : 0x00, true);
    case 16: return next(17, 0x5C, true);
    case 17:
        if (s.card_model && c.checksum == kGood) {
            c.flag = 0;
            if (!store_sector(c))
                base_logf("kestrix: memory card %d: the sector write could not be saved to the card file; it stays "
                          "pending and is retried at the next write and at exit",
                          s.card_slot + 1);
        }
        return next(18, 0x5D, true);
    case 18:
        if (!s.card_model) c.flag = 0;
        return next(finished(), c.checksum, false);
    case 19: return next(20, 0x04, true);
    case 20: return next(21, 0x00, true);
    case 21: return next(22, 0x00, true);
    case 22: return next(0, 0x80, false);
    case 23: return next(23, 0xFF, false);
    default: break;
    }
    next(0, 0xFF, false);
}
