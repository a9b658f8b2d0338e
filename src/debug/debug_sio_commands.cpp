// Serial port, pad and memory-card commands: registers and counters, the
// card images held in memory, the byte trace, the interrupt ring, card
// transactions and hand-offs, the arming audit, and the core's card read
// summary and data-write watch. They only read or reset diagnostics.
// Emulation thread only, like the port that fills the rings.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/diag.h"
#include "debug/debug_commands.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"

namespace {

using ull = unsigned long long;

constexpr uint32_t kTraceCap = 1u << 20;
constexpr uint32_t kTxnCap = 65536;
constexpr uint32_t kCardBytes = 131072;

// n = min(max(count, 1), total, cap).
uint32_t newest_n(long count, uint64_t total, uint64_t cap) {
    uint64_t n = count < 1 ? 1 : uint64_t(count);
    if (n > total) n = total;
    if (n > cap) n = cap;
    return uint32_t(n);
}

// Adds one record (one or more lines), preceded by a "," line after the
// first; all or nothing, false once the reply is full.
bool add_record(ReplyText& r, bool& first, const std::string& record) {
    if (!r.add("%s%s", first ? "\n" : "\n,\n", record.c_str())) return false;
    first = false;
    return true;
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return buffer;
}

std::string trace_record(const SioTraceEntry& e) {
    return fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
               "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
               "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
               e.seq, e.tx, e.rx, e.card_state_before, e.card_state_after, e.device_before, e.device_after, e.ctrl,
               e.func, e.abort, e.legacy_countdown, e.in_exception, e.guest_byte, e.sr, e.slot_state[0],
               e.slot_state[1]);
}

std::string irq_record(const SioIrqEntry& e) {
    return fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
               "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
               "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
               e.number, e.source == 1 ? "card" : e.source == 2 ? "pad" : "unknown", e.slot, e.delay, e.byte_seq,
               e.card_state, e.device, e.ctrl & 0xFFFFu, e.func, e.guest_byte, e.i_stat_before, e.i_stat_after);
}

// Window bounds of the window commands: [at - before, at + after], the
// lower end held at 0.
// Closes an entry list the record loop stopped filling and sends the reply.
void send_list_end(ReplyText& r, int emitted) {
    r.newline();
    r.close("]");
    r.add(",\"emitted\":%d}\n", emitted);
    r.send();
}

void window_of(long at, const char* line, uint64_t* lo, uint64_t* hi) {
    long before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    *lo = at > before ? uint64_t(at - before) : 0;
    *hi = uint64_t(at) + uint64_t(after);
}

bool emit_txn(ReplyText& r, bool& first, const CardTxnRecord& t, bool live) {
    static const char* const kReasons[] = {"open",         "success",      "abort_reselect", "abort_reset",
                                           "abort_slot",   "abort_bad_cmd", "abort_other"};
    std::string text =
        fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
            "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
            "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
            t.txn_seq, t.slot, t.cmd, t.sector, t.bytes, t.acks, t.start_byte_seq, t.end_byte_seq, t.start_func,
            t.end_func, t.end_reason <= 6 ? kReasons[t.end_reason] : "unknown", t.terminal_state,
            live ? "true" : "false");
    const unsigned m = t.bytes > 256 ? 256 : t.bytes;
    for (int side = 0; side < 2; ++side) {
        const uint8_t* bytes = side ? t.rx : t.tx;
        for (unsigned i = 0; i < m; ++i) text += fmt("%s\n\"0x%02X\"", i ? "\n," : "", bytes[i]);
        text += side ? "\n]}" : "\n],\"rx\":[";
    }
    return add_record(r, first, text);
}

}  // namespace

void cmd_sio_state(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
        "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
        "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
        "\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), int(sio_get_mc_probe_count()),
        int(sio_get_mc_ack_count()), int(sio_get_mc_cmd_count()), int(sio_get_mc_read_count()),
        int(sio_get_mc_read_done()), sio_get_mc_last_caller(), int(sio_get_mc_abort_count()),
        int(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl() & 0xFFFFu, int(sio_get_mc_max_state()),
        int(sio_get_tx_writes()), int(sio_get_tx_gated()), sio_get_last_ctrl_on_tx() & 0xFFFFu);
}

void cmd_mc_status(int id, const char*) {
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true", id);
    for (int slot = 0; slot < 2; ++slot) {
        char path[4096] = "";
        uint8_t magic[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(slot, path, sizeof path, magic, &present, &dirty);
        auto shown = [](uint8_t c) { return c >= 0x20 && c <= 0x7E ? char(c) : '?'; };
        const char* unsaved = memcard_unsaved_reason(slot);
        const int flush = memcard_last_flush_result(slot);
        // Saved: the file holds the card as the game last wrote it.
        const bool saved = !dirty && !unsaved && flush == 0;
        r.add(",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\","
              "\"flush_result\":%d,\"saved\":%s,\"unsaved_reason\":\"%s\"}",
              slot, present ? "true" : "false", dirty ? "true" : "false", debug_json_escape(path, 1023).c_str(),
              shown(magic[0]), shown(magic[1]), magic[0], magic[1], flush, saved ? "true" : "false",
              debug_json_escape(unsaved ? unsaved : (saved ? "" : "not written yet"), 255).c_str());
    }
    r.close("}");
    r.send();
}

void cmd_card_buffer_dump(int id, const char* line) {
    const long slot = json_get_int(line, "slot", 0);
    const long offset = json_get_int(line, "offset", 0);
    const long len = json_get_int(line, "len", 256);
    if (slot != 0 && slot != 1) return send_error(id, "bad slot");
    // A negative offset would read from before the card image.
    if (offset < 0 || offset > long(kCardBytes)) return send_error(id, "bad offset");
    if (len <= 0) return send_error(id, "bad len");
    uint32_t n = uint32_t(len > long(kCardBytes) ? kCardBytes : len);
    if (n > kCardBytes - uint32_t(offset)) n = kCardBytes - uint32_t(offset);
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!bytes) return send_error(id, "alloc failed");
    const uint32_t got = memcard_debug_read_buffer(int(slot), uint32_t(offset), n, bytes);
    if (got == 0) {
        std::free(bytes);
        return send_error(id, "slot empty or read failed");
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(size_t(got) * 2, '0');
    for (uint32_t i = 0; i < got; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    std::free(bytes);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, int(slot), int(offset),
          int(got));
    r.add("%s", hex.c_str());
    r.close("\"}");
    r.send();
}

void cmd_sio_arm_audit(int id, const char*) {
    uint32_t a[21];
    sio_get_card_arm_audit(a);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
          int(sio_get_card_arm_countdown_after()));
    static const char* const kGroups[3] = {"card", "pad", "none"};
    for (int g = 0; g < 3; ++g) {
        const uint32_t* v = a + 7 * g;
        if (g) {
            r.newline();
            r.add(",");
        }
        r.newline();
        r.add("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
              "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
              kGroups[g], v[0], v[1], v[2], v[3], v[4] & 0xFFFFu, v[5] & 0xFFFFu, v[6] & 0xFFFFu);
    }
    r.newline();
    r.close("}}\n");
    r.send();
}

void cmd_sio_burst_stats(int id, const char*) {
    uint64_t v[10];
    sio_get_burst_stats(v);
    const char* reason = v[9] == 1 ? "idle" : v[9] == 2 ? "mode_clear" : v[9] == 3 ? "capped" : "n/a";
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
        "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
        "\"last_break_reason\":\"%s\"}\n",
        id, ull(v[0]), ull(v[1]), ull(v[2]), ull(v[3]), ull(v[4]), ull(v[5]), ull(v[6]), ull(v[7]), reason);
}

void cmd_sio_trace(int id, const char* line) {
    const SioTraceEntry* ring = nullptr;
    uint32_t next = 0;
    const uint32_t total = sio_get_trace(&ring, &next);
    const uint32_t n = newest_n(json_get_int(line, "count", 64), total, kTraceCap);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(n));
    bool first = true;
    for (uint32_t k = 0; k < n && ring; ++k)
        if (!add_record(r, first, trace_record(ring[(next + kTraceCap - n + k) % kTraceCap]))) break;
    r.newline();
    r.close("]}\n");
    r.send();
}

void cmd_sio_trace_window(int id, const char* line) {
    const long seq = json_get_int(line, "seq", -1);
    if (seq < 0) return send_error(id, "missing seq");
    const SioTraceEntry* ring = nullptr;
    const uint32_t total = sio_get_trace(&ring, nullptr);
    const uint64_t oldest = total > kTraceCap ? total - kTraceCap : 0;
    uint64_t lo = 0, hi = 0;
    window_of(seq, line, &lo, &hi);
    if (lo < oldest) lo = oldest;
    if (total && hi >= total) hi = total - 1;
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total, uint32_t(oldest),
          int(seq));
    bool first = true;
    int emitted = 0;
    for (uint64_t s = lo; total && s <= hi && ring; ++s) {
        const SioTraceEntry& e = ring[s % kTraceCap];
        if (e.seq != uint32_t(s)) continue;
        if (!add_record(r, first, trace_record(e))) break;
        ++emitted;
    }
    send_list_end(r, emitted);
}

void cmd_sio_irq_dump(int id, const char* line) {
    const long src = json_get_int(line, "src", -1);
    const SioIrqEntry* ring = nullptr;
    uint32_t next = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &next);
    const uint32_t n = newest_n(json_get_int(line, "count", 64), total, kTraceCap);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total, int(n),
          int(src));
    bool first = true;
    int emitted = 0;
    for (uint32_t k = 0; k < n && ring; ++k) {
        const SioIrqEntry& e = ring[(next + kTraceCap - n + k) % kTraceCap];
        if (src >= 0 && e.source != src) continue;
        if (!add_record(r, first, irq_record(e))) break;
        ++emitted;
    }
    send_list_end(r, emitted);
}

void cmd_sio_irq_window(int id, const char* line) {
    const long at = json_get_int(line, "byte_seq", -1);
    if (at < 0) return send_error(id, "missing byte_seq");
    const long src = json_get_int(line, "src", -1);
    const SioIrqEntry* ring = nullptr;
    uint32_t next = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &next);
    const uint32_t available = total < kTraceCap ? total : kTraceCap;
    uint64_t lo = 0, hi = 0;
    window_of(at, line, &lo, &hi);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id,
          total, available, int(at), int(src));
    bool first = true;
    int emitted = 0;
    for (uint32_t k = 0; k < available && ring; ++k) {
        const SioIrqEntry& e = ring[(next + kTraceCap - available + k) % kTraceCap];
        if (e.byte_seq < lo || e.byte_seq > hi || (src >= 0 && e.source != src)) continue;
        if (!add_record(r, first, irq_record(e))) break;
        ++emitted;
    }
    send_list_end(r, emitted);
}

void cmd_card_txn_dump(int id, const char* line) {
    const long slot = json_get_int(line, "slot", -1);
    const CardTxnRecord* ring = nullptr;
    uint32_t next = 0;
    int open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &next, &open);
    const uint32_t n = newest_n(json_get_int(line, "count", 16), closed, kTxnCap);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[", id,
          closed, open ? "true" : "false", int(slot), int(n));
    bool first = true;
    int emitted = 0;
    bool room = true;
    for (uint32_t k = 0; k < n && ring && room; ++k) {
        const CardTxnRecord& t = ring[(next + kTxnCap - n + k) % kTxnCap];
        if (slot >= 0 && t.slot != slot) continue;
        room = emit_txn(r, first, t, false);
        emitted += room;
    }
    const CardTxnRecord* live = sio_get_card_txn_live();
    if (room && live && (slot < 0 || live->slot == slot)) emitted += emit_txn(r, first, *live, true);
    send_list_end(r, emitted);
}

void cmd_card_handoff(int id, const char* line) {
    const long count = json_get_int(line, "count", 64);
    uint32_t next = 0, total = 0;
    const CardHandoffRecord* ring = sio_get_card_handoff(&next, &total);
    const uint32_t cap = sio_card_handoff_cap();
    long n = count;
    if (n > long(total)) n = long(total);
    if (n > long(cap)) n = long(cap);
    if (n < 0) n = 0;
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id, sio_card_handoff_armed(),
          int(total), int(n));
    static const char* const kKinds[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    bool first = true;
    for (long k = 0; k < n && ring; ++k) {
        const CardHandoffRecord& h = ring[(cap + next - uint32_t(n) + uint32_t(k)) % cap];
        add_record(r, first,
                   fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                       "\"func\":\"0x%08X\",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                       h.kind <= 5 ? kKinds[h.kind] : "?", h.byte, h.mask & 0x7FFu, h.store_pc, h.func,
                       h.ctrl & 0xFFFFu, h.stat & 0xFFFFu, h.card_state, ull(h.cycle)));
    }
    r.newline();
    r.close("]}\n");
    r.send();
}

void cmd_card_read_summary(int id, const char*) {
    const PsxCardReadSummary* recs = nullptr;
    const int count = card_read_summary_get(&recs);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":32,\"entries\":[", id, unsigned(count));
    for (int i = 0; i < count && recs && r.size() <= 15871; ++i) {
        const PsxCardReadSummary& e = recs[i];
        char peek[33];
        for (int b = 0; b < 16; ++b) std::snprintf(peek + 2 * b, 3, "%02X", e.peek[b]);
        r.add("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
              "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
              "\"data_peek\":\"%s\"}",
              i ? "," : "", ull(e.seq), ull(e.cycle), e.slot, e.cmd, e.sector, e.checksum, e.data_idx, e.func,
              e.store_pc, e.dest, peek);
    }
    r.close("]}");
    r.send();
}

void cmd_card_read_summary_reset(int id, const char*) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_data_writes(int id, const char* line) {
    const PsxCardDataWrite* ring = nullptr;
    uint64_t total = 0;
    uint32_t next = 0;
    const uint32_t avail = card_data_writes_get(&ring, &total, &next);
    const uint32_t n = newest_n(json_get_int(line, "count", 256), avail, PSX_CARD_DATA_WRITES_CAPACITY);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id, ull(total), avail,
          int(n));
    for (uint32_t k = 0; k < n && ring && r.size() < 65024; ++k) {
        const PsxCardDataWrite& e =
            ring[(next + PSX_CARD_DATA_WRITES_CAPACITY - n + k) % PSX_CARD_DATA_WRITES_CAPACITY];
        r.add("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
              "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
              k ? "," : "", ull(e.seq), ull(e.cycle), e.addr, e.value, e.width, e.mc_state, e.mc_idx, e.slot,
              e.store_pc, e.func);
    }
    r.close("]}");
    r.send();
}

void cmd_card_data_writes_reset(int id, const char*) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Recorders this program does not keep: the request is read and empty
// results answer it.
void cmd_sio_pc_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}\n");
}

void cmd_sio_pc_window(int id, const char* line) {
    const long at = json_get_int(line, "byte_seq", -1);
    if (at < 0) return send_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id,
                          int(at));
    debug_server_send_line("],\"emitted\":0}\n");
}

void cmd_chain_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void cmd_card_trace_dump(int id, const char* line) {
    long count = json_get_int(line, "count", 200);
    if (count > 65536) count = 65536;
    char text[32];
    const bool filtered = json_get_str(line, "addr_lo", text, sizeof text) || json_get_str(line, "addr_hi", text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id,
                          int(count), filtered ? 1 : 0);
}

void cmd_card_mgr_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
}
