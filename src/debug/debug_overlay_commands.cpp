// Overlay loader and auto-compile commands: native execution, interrupt-check
// suppression, event granularity and the native blocklist; the candidate
// probe, rescans and compile requests; the loader's status, candidate tables
// and native-call ring; dirty RAM regions saved for offline compilation; the
// auto-capture and auto-compile state. Emulation thread.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "base/file_util.h"
#include "base/text_sink.h"
#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/overlay_report.h"
#include "core/scheduler.h"
#include "debug/debug_commands.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_server.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_autocapture.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shutdown.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kPageShift = 12;
constexpr uint32_t kDumpDefaultPage = 152;
constexpr int kBlockMax = 64;
constexpr size_t kCandidatesBuffer = 64u << 10;
constexpr size_t kNativeRingBuffer = 2u << 20;
constexpr size_t kDumpBuffer = 64u << 10;
constexpr size_t kCacheDirShown = 767;
constexpr size_t kLastMsgShown = 511;
// Auto-capture counts as wedged when enabled and unsampled this long.
constexpr uint64_t kWedgedMs = 30000;

// Fragment buffers kept for the life of the process, so the large dumps take
// no allocation per call.
char s_candidates[kCandidatesBuffer];
char s_native_ring[kNativeRingBuffer];

// JSON string contents for text of unknown origin (folder names, messages);
// `shown` bytes at most, never a split escape.
void escape(char* out, size_t shown, const char* text) {
    json_escape_into(out, shown + 1, text, strlen(text));
}

void send_suppress(int id, const char* members) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":%s}\n", id, members);
}

}  // namespace

void cmd_overlay_native_on(int id, const char*) {
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void cmd_overlay_native_off(int id, const char*) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void cmd_overlay_irq_suppress_on(int id, const char*) {
    overlay_loader_set_irq_suppress(1, 0);
    send_suppress(id, "1");
}

void cmd_overlay_irq_suppress_off(int id, const char*) {
    uint64_t skipped = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &skipped);
    overlay_loader_set_irq_suppress(0, 0);
    char members[64];
    std::snprintf(members, sizeof members, "0,\"was_suppressed\":%llu", (unsigned long long)skipped);
    send_suppress(id, members);
}

void cmd_overlay_irq_ratelimit(int id, const char* line) {
    long n = json_get_int(line, "n", 1);
    if (n < 2) n = 1;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    char members[48];
    std::snprintf(members, sizeof members, "1,\"ratelimit\":%d", int(n));
    send_suppress(id, members);
}

void cmd_overlay_native_event_granularity(int id, const char* line) {
    char mode[32];
    if (!json_get_str(line, "mode", mode, sizeof mode)) {
        send_error(id, "missing mode (conservative|normal)");
        return;
    }
    psx_event_step_conservative_set(strcmp(mode, "conservative") == 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void cmd_overlay_native_block(int id, const char* line) {
    if (json_get_int(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (json_get_hex(line, "addr", &addr)) overlay_loader_native_block_add(addr & kPhysMask);
    uint32_t listed[kBlockMax];
    int count = overlay_loader_native_block_list(listed, kBlockMax);
    if (count > kBlockMax) count = kBlockMax;
    char text[2048];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
            (unsigned long long)overlay_loader_native_block_hits());
    for (int i = 0; i < count; ++i) out.put("%s\"0x%08X\"", i ? "," : "", listed[i]);
    out.put("]}\n");
    debug_server_send_line(text);
}

void cmd_overlay_cps_probe(int id, const char* line) {
    uint32_t addr = 0;
    if (json_get_hex(line, "addr", &addr)) overlay_loader_cps_probe_set(addr & kPhysMask);
    uint32_t pc = 0, chosen = 0;
    uint64_t count = 0;
    int ci = 0, nranges = 0, crc_matched = 0, outcome = 0, in_range = 0;
    overlay_loader_cps_probe_get(&pc, &count, &chosen, &ci, &nranges, &crc_matched, &outcome, &in_range);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, pc, (unsigned long long)count, chosen, ci, nranges, in_range, crc_matched, outcome);
}

void cmd_overlay_rescan(int id, const char*) {
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_autocompile_run(int id, const char*) {
    const CodeProvider* provider = code_provider_active();
    const int started = provider && provider->request ? provider->request() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                          provider && provider->name ? provider->name : "");
}

void cmd_overlay_static_entries(int id, const char*) {
    send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void cmd_overlay_loader_status(int id, const char*) {
    int active = 0, registered = 0, regions_checked = 0, file_found = 0;
    char cache_dir[512] = "", game_id[64] = "";
    uint32_t checked[8] = {}, last_crc = 0;
    size_t checked_count = 0;
    overlay_loader_get_status(&active, &registered, &regions_checked, cache_dir, sizeof cache_dir, game_id,
                              sizeof game_id, checked, 8, &checked_count, &last_crc, &file_found);
    // Folder, game id and message are written as JSON strings: a quote, a
    // backslash or a control character in any of them would otherwise break
    // the reply.
    char dir_shown[kCacheDirShown + 1], id_shown[sizeof game_id * 6 + 9], msg_shown[kLastMsgShown + 1];
    escape(dir_shown, kCacheDirShown, cache_dir);
    escape(id_shown, sizeof id_shown - 1, game_id);
    const char* msg = overlay_loader_last_msg();
    escape(msg_shown, kLastMsgShown, msg ? msg : "");

    uint32_t loads = 0, invalidations = 0, unregistered = 0;
    uint64_t native = 0, fallback = 0, stale = 0, write_pc = 0, write_addr = 0, write_size = 0, dll_loads = 0;
    int revalidations = 0;
    overlay_loader_get_counters(&loads, &invalidations, &unregistered, &native, &fallback, &stale, &write_pc,
                                &write_addr, &write_size, &dll_loads, &revalidations);
    int r0_valid = 0, r0_fn_lo = 0, r0_fn_hi = 0;
    uint64_t r0_writes = 0, reval_attempts = 0, reval_miss = 0;
    uint32_t r0_crc = 0, last_reval_crc = 0;
    overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_fn_lo, &r0_fn_hi, &r0_crc, &reval_attempts, &reval_miss,
                                    &last_reval_crc);
    uint64_t irq[6] = {};
    psx_interrupt_delivery_diag(&irq[0], &irq[1], &irq[2], &irq[3], &irq[4], &irq[5]);
    const OverlayCiSkipDiag ci = overlay_loader_get_ci_skip_diag();

    char text[8192];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
            "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
            id, active, registered, regions_checked, last_crc, file_found, dir_shown, id_shown, msg_shown);
    if (regions_checked > 0) {
        out.put(",\"checked\":[");
        for (size_t i = 0; i < checked_count; ++i) out.put("%s\"0x%08X\"", i ? "," : "", checked[i]);
        out.put("]");
    }
    out.put(",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
            "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
            "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
            int(dll_loads), loads, invalidations, unsigned(revalidations), unregistered, (unsigned long long)native,
            (unsigned long long)fallback, (unsigned long long)stale, uint32_t(write_pc), uint32_t(write_addr),
            uint32_t(write_size));
    out.put(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
            "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\"",
            r0_valid, uint32_t(r0_writes), uint32_t(r0_fn_lo), uint32_t(r0_fn_hi), r0_crc, uint32_t(reval_attempts),
            uint32_t(reval_miss), last_reval_crc);
    out.put(",\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
            "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
            "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
            (unsigned long long)overlay_loader_gen_fastpath(), overlay_loader_range_link_count(),
            overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
            overlay_loader_lazy_manifest_overflow(), (unsigned long long)overlay_loader_candidate_overflow(),
            (unsigned long long)overlay_loader_pair_aliases(), (unsigned long long)overlay_loader_segment_alias_interp(),
            (unsigned long long)overlay_loader_segment_native());
    out.put(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
            "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
            (unsigned long long)irq[0], (unsigned long long)irq[1], (unsigned long long)irq[2],
            (unsigned long long)irq[3], (unsigned long long)irq[4], (unsigned long long)irq[5]);
    out.put(",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
            "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d,\"image_warm_loaded\":%ld,"
            "\"image_warm_pending\":%ld}\n",
            (unsigned long long)ci.unit_deferred, (unsigned long long)ci.suppressed,
            (unsigned long long)ci.no_pending, (unsigned long long)ci.masked, (unsigned long long)ci.not_needed,
            (unsigned long long)ci.delivered, overlay_loader_call_unit_depth(), long(g_overlay_image_warm_loaded),
            long(g_overlay_image_warm_pending));
    debug_server_send_line(text);
}

void cmd_overlay_candidates(int id, const char* line) {
    uint32_t pc = 0;
    const bool has_pc = json_get_hex(line, "pc", &pc);
    const long lazy = json_get_int(line, "lazy", 0);
    const int size = int(sizeof s_candidates);
    if (!has_pc)
        overlay_loader_dump_candidates(s_candidates, size);
    else if (lazy == 0)
        overlay_loader_dump_candidates_at(pc & kPhysMask, s_candidates, size);
    else
        overlay_loader_dump_lazy_at(pc, s_candidates, size);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, s_candidates[0] ? s_candidates : "[]");
}

void cmd_overlay_native_ring(int id, const char*) {
    const int len = overlay_loader_dump_native_ring(s_native_ring, int(sizeof s_native_ring));
    const size_t size = size_t(len > 0 ? len : 0) + 128;
    char* text = static_cast<char*>(malloc(size));
    if (!text) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    std::snprintf(text, size, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, len > 0 ? s_native_ring : "{}");
    debug_server_send_line(text);
    free(text);
}

void cmd_overlay_capture_dump(int id, const char*) {
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, overlay_capture_count());
}

void cmd_overlay_dump(int id, const char* line) {
    uint64_t lo = 0;
    const uint32_t first = json_get_num(line, "lo", &lo) ? uint32_t(lo >> kPageShift) & 0xFFFFFu : kDumpDefaultPage;
    char dir[512];
    if (!json_get_str(line, "dir", dir, sizeof dir) || !dir[0]) std::snprintf(dir, sizeof dir, "overlays");
    if (!debug_output_in_place(id, "dir", dir, sizeof dir)) return;
    std::string why;
    const int folder = debug_output_open_folder(dir, &why);
    if (folder < 0) return send_error(id, debug_json_escape(why.c_str(), 1023).c_str());

    const uint32_t words = dirty_ram_get_bitmap_word_count();
    uint32_t pages = words * 32;
    const uint32_t ram_pages = (g_psx_ram_mask + 1) >> kPageShift;
    if (pages > ram_pages) pages = ram_pages;
    const uint8_t* ram = memory_get_ram_ptr();
    auto dirty = [&](uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u; };

    static char text[kDumpBuffer];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    bool listed = false;
    for (uint32_t a = first; a < pages && ram;) {
        if (!dirty(a)) {
            ++a;
            continue;
        }
        uint32_t b = a + 1;
        while (b < pages && dirty(b)) ++b;
        const uint32_t addr = a << kPageShift, size = (b - a) << kPageShift;
        const uint32_t crc = crc32_compute(ram + addr, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        BaseBeneathFile f;
        if (base_beneath_create(folder, name, &f, &why)) {
            if (std::fwrite(ram + addr, 1, size, f.file) == size) base_beneath_commit(&f, &why);
            else base_beneath_abandon(&f);
        }
        char record[160];
        const int n = std::snprintf(record, sizeof record,
                                    "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                                    listed ? "," : "", addr, size, crc, name);
        if (out.len + size_t(n) + 4 >= sizeof text) break;
        out.put("%s", record);
        listed = true;
        a = b;
    }
    out.put("]}\n");
    close(folder);
    debug_server_send_line(text);
}

void cmd_autocompile_status(int id, const char*) {
    int enabled = 0;
    uint32_t triggers = 0, multiplier = 0, futile = 0;
    uint64_t pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    overlay_autocapture_get_futility(&multiplier, &futile);
    int capture_active = 0, write_state = 0, write_pending = 0, provider_pending = 0;
    uint32_t write_attempts = 0, provider_attempts = 0;
    overlay_autocapture_get_gates(&capture_active, &write_state, &write_pending, &write_attempts, &provider_pending,
                                  &provider_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    static char compile[8192];
    if (autocompile_status_json(compile, sizeof compile) <= 0) std::snprintf(compile, sizeof compile, "{}");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
        id, enabled, triggers, futile, multiplier, (unsigned long long)pressure,
        (unsigned long long)overlay_autocapture_last_insns_delta(), enabled && since > kWedgedMs ? 1 : 0,
        overlay_autocapture_gate_name(), (unsigned long long)since, capture_active, write_state, write_pending,
        write_attempts, provider_pending, provider_attempts, compile);
}
