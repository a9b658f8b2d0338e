// Dirty-RAM interpreter and instruction-watch commands: the dispatcher's
// counters and per-PC table, its last unsupported instruction, the three
// one-record logs and their files, the instruction freeze and gate, and the
// s3 smear, return-address load and call/return watches. A watch armed here
// takes effect from the next guest instruction. Emulation thread.
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <string>

#include "base/file_util.h"
#include "base/text_sink.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/overlay_report.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_server.h"
#include "exec/abi/psx_insn_watch.h"
#include "exec/interpreter.h"
#include "exec/overlay_autocompile.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr size_t kStatsBuffer = 65536;
// A per-PC record is printed only while the text leaves room for the rest of
// the reply; the word lists stop a little before the end.
constexpr size_t kStatsRecordLimit = 63487;
constexpr size_t kStatsWordLimit = 65472;

constexpr const char* kGprNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

void put_regs(TextSink& out, const uint32_t* gpr) {
    out.put("{");
    for (int i = 0; i < 32; ++i) out.put("%s\"%s\":\"0x%08X\"", i ? "," : "", kGprNames[i], gpr[i]);
    out.put("}");
}

// "name":[words] of one bitmap, read word by word while the text allows.
void put_words(TextSink& out, const char* name, uint32_t (*word)(uint32_t), uint32_t count) {
    out.put(",\"%s\":[", name);
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && out.len >= kStatsWordLimit) break;
        out.put("%s\"0x%08X\"", i ? "," : "", word(i));
    }
    out.put("]");
}

void put_block_record(TextSink& out, const DirtyRamBlockLog& b, bool file_order) {
    out.put("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",",
            (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.a2, b.a3);
    // The reply puts sp after a3, the file after t2.
    if (file_order)
        out.put("\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",", b.t0, b.t1, b.t2, b.sp);
    else
        out.put("\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",", b.sp, b.t0, b.t1, b.t2);
    out.put("\"frame\":%u}", b.frame);
}

// The instruction record; the file leaves out the kernel and task words.
void put_insn_record(TextSink& out, const DirtyRamInsnLog& r, bool file_form) {
    out.put("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
            "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
            "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",",
            (unsigned long long)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0,
            r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2);
    if (!file_form)
        out.put("\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\","
                "\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",",
                r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode);
    out.put("\"frame\":%u,\"transferred\":%u}", r.frame, unsigned(r.transferred));
}

bool in_range(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v < hi; }

// The dump file: "[", the record when one was written, "]" and a line feed.
// Answers the reply; `record` is empty when there is none.
void write_log_file(int id, const char* line, const char* default_name, const std::string& record) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "%s", default_name);
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    const std::string text = "[" + record + "]\n";
    std::string why;
    if (!debug_output_write_text(path, text, &why)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
        return;
    }
    char shown[1100];
    json_escape_into(shown, sizeof shown, path, strlen(path));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, shown,
                          record.empty() ? 0 : 1);
}

void send_callret_disarmed(int id, const char* note) {
    callret_set_window(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s}\n", id,
                          note);
}

void send_callret_dump(int id) {
    uint64_t total = 0;
    const CallRetEntry* ring = callret_ring(&total);
    uint32_t lo = 0, hi = 0;
    callret_window(&lo, &hi);
    const uint64_t n = total < 64 ? total : 64;
    const size_t size = size_t(n) * 512 + 512;
    char* text = static_cast<char*>(malloc(size));
    if (!text) {
        send_error(id, "oom");
        return;
    }
    TextSink out{text, size};
    out.put("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
            callret_armed() ? "true" : "false", lo, hi, (unsigned long long)total);
    for (uint64_t k = 0; k < n && out.len < size_t(n) * 512 - 88; ++k) {
        const CallRetEntry& e = ring[(total - n + k) % 64];
        out.put("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
                "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
                k ? "," : "", (unsigned long long)e.cycle, e.frame, e.caller_pc, e.target, e.code, e.sp, e.ra, e.s0,
                e.s3, e.pc_after, e.ra_after, e.sp_after, e.s0_after, e.s3_after, e.v0, e.call_bail, e.rfe_pending,
                e.escape_reason, e.in_exception, e.d_static_hits, e.d_blocks_run, e.d_freeze, e.func_addr);
    }
    out.put("]}");
    debug_server_send_line(text);
    free(text);
}

}  // namespace

void cmd_dirty_ram_stats(int id, const char* line) {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    if (json_get_hex(line, "lo", &lo)) lo &= kPhysMask;
    if (json_get_hex(line, "hi", &hi)) hi &= kPhysMask;
    const long skip = json_get_int(line, "skip", 0);
    static char text[kStatsBuffer];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
            "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
            id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
            (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
            (unsigned long long)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
    int matching = 0, emitted = 0;
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; ++i) {
        const DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
        if (e.key == 0 || e.dispatches == 0 || !in_range(e.key & kPhysMask, lo, hi)) continue;
        if (matching++ < skip || out.len > kStatsRecordLimit) continue;
        out.put("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                emitted ? "," : "", e.key, (unsigned long long)e.dispatches, (unsigned long long)e.insns,
                (unsigned long long)e.fresh, e.shard_crc, unsigned(e.resident), e.entry_ra);
        ++emitted;
    }
    const int skipped = skip < 0 ? 0 : (matching < skip ? matching : int(skip));
    out.put("],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d", matching, skipped, emitted);
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    put_words(out, "dirty_bitmap_words", dirty_ram_get_bitmap_word, words);
    uint64_t mismatches = 0;
    uint32_t last[5] = {};
    dirty_ram_text_exact_mismatch_stats(&mismatches, last);
    out.put(",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
            "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
            "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u",
            (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
            (unsigned long long)mismatches, last[0], last[1], last[2], last[3], last[4]);
    put_words(out, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word, words);
    put_words(out, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word, words);
    out.put("}\n");
    debug_server_send_line(text);
}

void cmd_dirty_ram_unsupported(int id, const char*) {
    const char* reason = g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "";
    char escaped[512];
    json_escape_into(escaped, sizeof escaped, reason, strlen(reason));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                          "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
                          id, (unsigned long long)g_dirty_ram_aborts,
                          (unsigned long long)g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_entry,
                          g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
                          g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
                          g_dirty_ram_last_unsupported_insn, escaped);
}

void cmd_dirty_block_log(int id, const char* line) {
    const uint32_t lo = json_get_hex_or(line, "target_lo", 0), hi = json_get_hex_or(line, "target_hi", 0xFFFFFFFFu);
    const uint64_t total = g_dirty_ram_block_log_seq;
    char text[1024];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
            "\"entries\":[",
            id, (unsigned long long)total, total ? 1ull : 0ull, lo, hi);
    const bool print = total && in_range(g_dirty_ram_block_log.target, lo, hi);
    if (print) put_block_record(out, g_dirty_ram_block_log, false);
    out.put("],\"emitted\":%d}\n", print ? 1 : 0);
    debug_server_send_line(text);
}

void cmd_dirty_flow_log(int id, const char* line) {
    const uint32_t lo = json_get_hex_or(line, "target_lo", 0), hi = json_get_hex_or(line, "target_hi", 0xFFFFFFFFu);
    const uint64_t total = g_dirty_ram_flow_log_seq;
    const PsxDirtyFlowLog& f = g_dirty_ram_flow_log;
    char text[1024];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
            "\"entries\":[",
            id, (unsigned long long)total, total ? 1ull : 0ull, lo, hi);
    const bool print = total && in_range(f.target, lo, hi);
    if (print)
        out.put("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                (unsigned long long)f.seq, f.pc, f.target, f.ra, f.a0, f.a1, f.a2, f.a3, f.sp, f.frame);
    out.put("],\"emitted\":%d}\n", print ? 1 : 0);
    debug_server_send_line(text);
}

void cmd_dirty_insn_log(int id, const char* line) {
    const uint32_t lo = json_get_hex_or(line, "pc_lo", 0), hi = json_get_hex_or(line, "pc_hi", 0xFFFFFFFFu);
    const int changed_only = json_get_int(line, "changed_only", 0) != 0;
    const uint64_t total = g_dirty_ram_insn_log_seq;
    const DirtyRamInsnLog& r = g_dirty_ram_insn_log;
    char text[2048];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
            "\"changed_only\":%d,\"entries\":[",
            id, (unsigned long long)total, total ? 1ull : 0ull, lo, hi, changed_only);
    const bool print = total && in_range(r.pc, lo, hi) && (!changed_only || r.before_s0 != r.after_s0);
    if (print) put_insn_record(out, r, false);
    out.put("],\"emitted\":%d}\n", print ? 1 : 0);
    debug_server_send_line(text);
}

void cmd_dirty_block_dump_file(int id, const char* line) {
    char text[1024] = "";
    if (g_dirty_ram_block_log_seq) {
        TextSink out{text, sizeof text};
        put_block_record(out, g_dirty_ram_block_log, true);
    }
    write_log_file(id, line, "dirty_block_log.json", text);
}

void cmd_dirty_insn_dump_file(int id, const char* line) {
    char text[2048] = "";
    if (g_dirty_ram_insn_log_seq) {
        TextSink out{text, sizeof text};
        put_insn_record(out, g_dirty_ram_insn_log, true);
    }
    write_log_file(id, line, "dirty_insn_log.json", text);
}

void cmd_dirty_insn_gate(int id, const char* line) {
    uint32_t lo = g_insn_gate_lo, hi = g_insn_gate_hi;
    json_get_hex(line, "lo", &lo);
    json_get_hex(line, "hi", &hi);
    insn_watch_gate_set(lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

void cmd_insn_freeze(int id, const char* line) {
    uint32_t addr = 0;
    if (json_get_hex(line, "addr", &addr)) addr &= kPhysMask;
    else addr = g_insn_freeze_addr;
    dirty_ram_insn_freeze_arm(addr, uint32_t(json_get_int(line, "nth", 1)));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void cmd_insn_freeze_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          (unsigned long long)g_dirty_ram_insn_log_seq);
}

void cmd_insn_freeze_target(int id, const char* line) {
    uint32_t target = g_insn_freeze_on_target;
    json_get_hex(line, "target", &target);
    insn_watch_freeze_on_target_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

void cmd_insn_freeze_snapshot(int id, const char*) {
    char text[2048];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
            "\"target\":\"0x%08X\",\"regs\":",
            id, int(g_freeze_snap_valid), g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
            g_insn_freeze_on_target);
    put_regs(out, g_freeze_snap_gpr);
    out.put("}\n");
    debug_server_send_line(text);
}

void cmd_s3_smear_watch(int id, const char* line) {
    uint32_t lo = 0;
    if (json_get_hex(line, "lo", &lo))
        insn_watch_s3_smear_arm(lo, json_get_hex_or(line, "hi", 0), json_get_hex_or(line, "excl", 0));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\","
                          "\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                          id, g_s3_smear_hi > g_s3_smear_lo ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, int(g_s3_smear_valid), g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

void cmd_ra_load_watch(int id, const char* line) {
    uint32_t value = 0;
    if (json_get_hex(line, "value", &value)) insn_watch_ra_load_arm(value);
    char text[2048];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
            "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":",
            id, g_ra_load_watch, int(g_ra_load_snap_valid), g_ra_load_snap_pc, g_ra_load_snap_insn,
            g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr);
    put_regs(out, g_ra_load_snap_gpr);
    out.put("}\n");
    debug_server_send_line(text);
}

namespace {

// `disarm` is a number, but the notes this command answers with tell the
// client to send disarm=true, so that spelling disarms too.
bool disarm_requested(const char* line) {
    char text[32];
    if (json_get_str(line, "disarm", text, sizeof text) && strcmp(text, "true") == 0) return true;
    return json_get_int(line, "disarm", 0) != 0;
}

}  // namespace

void cmd_callret_watch(int id, const char* line) {
    if (disarm_requested(line)) {
        send_callret_disarmed(id, "");
        return;
    }
    uint32_t lo = 0, hi = 0;
    const bool has_lo = json_get_hex(line, "lo", &lo), has_hi = json_get_hex(line, "hi", &hi);
    if (has_lo && has_hi) {
        callret_set_window(lo, hi);
        const bool armed = callret_armed();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                              armed ? "true" : "false",
                              armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        return;
    }
    if (has_lo && lo != 0) {
        uint32_t cur_lo = 0, cur_hi = 0;
        callret_window(&cur_lo, &cur_hi);
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                              "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
                              "stop; window left unchanged\"}\n",
                              id, callret_armed() ? "true" : "false", cur_lo, cur_hi);
        return;
    }
    if (has_lo) {
        send_callret_disarmed(id, ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"");
        return;
    }
    send_callret_dump(id);
}
