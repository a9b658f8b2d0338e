// DMA, MDEC and movie commands: the controller's registers and channels,
// its transfer trace, the CD-ROM transfer history, the CPU holds of GPU
// linked lists, the decoder's state and event log, and the movie settings
// with their counters. Emulation thread only.
#include <cstdlib>
#include <vector>

#include "cdrom/cdrom_load_accel.h"
#include "core/exceptions.h"
#include "core/frame_counter.h"
#include "debug/debug_commands.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_ring_dump.h"
#include "debug/debug_server.h"
#include "host/host_debug_services.h"
#include "devices/dma.h"
#include "devices/dma_trace.h"
#include "devices/mdec.h"
#include "devices/sio.h"

namespace {

using ull = unsigned long long;

const char* dma_kind(uint32_t k) {
    return k == DMA_TRACE_WRITE ? "write" : k == DMA_TRACE_START ? "start" : k == DMA_TRACE_COMPLETE ? "complete"
                                                                                                      : "unknown";
}

const char* mdec_kind(uint32_t k) {
    static const char* const kNames[] = {"reset",         "ctrl_write", "cmd_begin",     "cmd_done",
                                         "decode_done",   "dma_in_start", "dma_in_end", "dma_out_start",
                                         "dma_out_end",   "output_drained", "read_underflow"};
    return k >= 1 && k <= 11 ? kNames[k - 1] : "unknown";
}

void add_words(ReplyText& r, const uint32_t* words, unsigned n) {
    r.add("[");
    for (unsigned i = 0; i < n; ++i) r.add("%s\"0x%08X\"", i ? "," : "", words[i]);
    r.add("]");
}

}  // namespace

void cmd_dma_state(int id, const char*) {
    DmaDebugState st{};
    DmaOtStats ot{};
    dma_debug_get_state(&st);
    dma_debug_get_gpu_ot_stats(&ot);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, st.dpcr, st.dicr);
    for (int ch = 0; ch < 7 && r.size() < 3904; ++ch) {
        const DmaDebugChannel& c = st.ch[ch];
        r.add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
              "\"remaining_words\":%u,\"cycles_accum\":%u}",
              ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.active, c.remaining_words, c.cycles_accum);
    }
    r.add("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
          "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
          "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
          "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
          ull(ot.starts), ull(ot.starts_dropped), ull(ot.completes), ull(ot.cancels), ot.nodes_last, ot.nodes_max,
          ot.words_last, ot.words_max, ull(ot.cycles_last), ull(ot.cycles_max), ot.active, ull(ot.reads_total),
          ull(ot.reads_in_walk), ot.cancel_ring_count, ot.initiator_pc);
    const uint32_t shown = ot.cancel_ring_count < 8 ? ot.cancel_ring_count : 8;
    for (uint32_t k = 0; k < shown; ++k) {
        const DmaLlCancelRecord& c = ot.cancel_ring[(ot.cancel_ring_count - shown + k) % 8];
        r.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
              k ? "," : "", c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
    }
    r.close("]}");
    r.send();
}

void cmd_dma_trace_dump(int id, const char* line) {
    const long count = debug_ring_count(line, 256, DMA_TRACE_RING);
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    const uint64_t oldest = debug_ring_oldest(total, DMA_TRACE_RING);
    uint64_t n = uint64_t(count);
    if (n > total) n = total;
    RingDumpReply dump(id, total, oldest);
    ReplyText& r = dump.text();
    for (uint64_t s = total - n; s < total && ring; ++s) {
        const DmaTraceEntry& e = ring[s % DMA_TRACE_RING];
        if (e.seq != s) continue;
        r.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
              "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
              "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
              "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
              dump.sep(), ull(e.seq), e.frame, dma_kind(e.kind), e.ch, e.words, e.madr, e.bcr, e.chcr, e.dpcr,
              e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func, e.pc);
        dump.counted();
    }
    dump.send();
}

void cmd_dma_trace_clear(int id, const char*) {
    dma_debug_clear_trace();
    send_ok(id);
}

void cmd_dma_cdrom_history(int id, const char* line) {
    const long count = debug_ring_count(line, 256, CD_DMA_HISTORY_RING);
    const DebugFrameRange frames = debug_frame_range(line);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const CdDmaHistoryEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const uint64_t oldest = debug_ring_oldest(total, CD_DMA_HISTORY_RING);
    uint64_t s = oldest;
    if (newest && total > uint64_t(count) && total - uint64_t(count) > s) s = total - uint64_t(count);
    RingDumpReply dump(id, total, oldest);
    ReplyText& r = dump.text();
    for (; s < total && dump.emitted() < count && ring; ++s) {
        const CdDmaHistoryEntry& e = ring[s % CD_DMA_HISTORY_RING];
        if (e.seq != s || !frames.holds(e.frame_start)) continue;
        r.add("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
              "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
              "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
              "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
              "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
              "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":",
              dump.sep(), ull(e.seq), e.frame_start, e.frame_end, e.start_addr, e.final_addr, e.requested_words,
              e.moved_words, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.i_stat_start, e.i_stat_end, e.func,
              e.pc, e.lba, e.sector_size, e.sector_read_pos_start, e.sector_read_pos_end, e.mode,
              e.sector_available_start, e.sector_available_end, e.completed);
        add_words(r, e.first_words, e.first_count > 16 ? 16 : e.first_count);
        r.add(",\"last_words\":");
        add_words(r, e.last_words, e.last_count > 16 ? 16 : e.last_count);
        r.close("}");
        dump.counted();
    }
    dump.send();
}

void cmd_dma_hold_stats(int id, const char*) {
    DmaHoldTotals t{};
    dma_debug_get_gpu_hold(&t, nullptr);
    uint64_t nodes = 0, words = 0;
    dma_debug_host_draw(&nodes, &words);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
        "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu,\"host_draw_nodes\":%llu,"
        "\"host_draw_words\":%llu}",
        id, ull(s_frame_count), ull(t.count), ull(t.held_cycles), ull(t.host_us), ull(t.words), ull(t.steps),
        ull(t.exc_count), ull(t.exc_held_cycles), ull(t.exc_host_us), ull(nodes), ull(words));
}

void cmd_dma_hold_ring(int id, const char* line) {
    const long count = debug_ring_count(line, 256, DMA_HOLD_RING);
    const DebugFrameRange frames = debug_frame_range(line);
    DmaHoldTotals t{};
    const DmaHoldRecord* ring = nullptr;
    const uint64_t total = dma_debug_get_gpu_hold(&t, &ring);
    uint64_t n = uint64_t(count);
    if (n > total) n = total;
    RingDumpReply dump(id, total);
    ReplyText& r = dump.text();
    for (uint64_t s = total - n; s < total && ring; ++s) {
        const DmaHoldRecord& e = ring[s % DMA_HOLD_RING];
        if (!frames.holds(e.frame)) continue;
        r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
              "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
              dump.sep(), ull(e.seq), ull(e.cycle), e.frame, e.held_cycles, e.words, e.steps, e.host_us,
              e.kick_pc, e.madr, e.in_exc, e.still_active);
        dump.counted();
    }
    dump.send();
}

void cmd_mdec_state(int id, const char*) {
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
        "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
        "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
        "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
        "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
        "\"trace_total\":%llu}",
        id, m.command, m.expected_halfwords, m.input_count, m.output_size, m.output_pos, m.output_depth,
        m.output_signed, m.output_bit15, m.busy, m.input_full, m.enable_dma_in, m.enable_dma_out, m.last_status,
        m.decode_macroblocks, m.decode_blocks, m.decode_stop_reason, m.decode_input_pos, m.decode_input_end,
        m.dma_in_words, m.dma_out_words, m.dma_read_underflows, ull(mdec_debug_get_event_total()));
}

void cmd_mdec_trace(int id, const char* line) {
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = total > 4096 ? total - 4096 : 0;
    char text[32];
    uint64_t lo = json_get_str(line, "seq_lo", text, sizeof text) ? std::strtoull(text, nullptr, 0)
                                                                   : (total > 256 ? total - 256 : 0);
    uint64_t hi = json_get_str(line, "seq_hi", text, sizeof text) ? std::strtoull(text, nullptr, 0) : total;
    if (lo < oldest) lo = oldest;
    if (hi > total) hi = total;
    const long count = debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    std::vector<MdecDebugEvent> events;
    try {
        events.resize(size_t(count));
    } catch (...) {
        return send_error(id, "oom");
    }
    const uint32_t n = lo < hi ? mdec_debug_copy_events(events.data(), lo, hi, uint32_t(count)) : 0;
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          ull(total), ull(oldest), ull(lo), ull(hi));
    for (uint32_t i = 0; i < n; ++i) {
        const MdecDebugEvent& e = events[i];
        r.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
              "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
              "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
              i ? "," : "", ull(e.seq), e.frame, mdec_kind(e.kind), e.value, e.command, e.input_count,
              e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks, e.stop_reason, e.underruns);
    }
    r.close("]");
    r.add(",\"emitted\":%u}", n);
    r.send();
}

void cmd_mdec_trace_clear(int id, const char*) {
    mdec_debug_clear();
    send_ok(id);
}

void cmd_fmv_state(int id, const char*) {
    PsxFmvConfig cfg{};
    debug_get_fmv_config(&cfg);
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    const std::string path = cfg.config_path ? debug_json_escape(cfg.config_path, 1023) : std::string("(null)");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
        "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, path.c_str(), cfg.auto_skip_fmv, cfg.fmv_skip_no_xa_hold, cfg.fmv_skip_total_table, cfg.fmv_skip_movie_id,
        mdec_get_decode_count(), m.decode_macroblocks, m.dma_out_words, cdrom_xa_stream_active(),
        ull(cdrom_get_dataready_fires()), ull(g_cdrom_deliver_count), unsigned(sio_get_pad_buttons()));
}
