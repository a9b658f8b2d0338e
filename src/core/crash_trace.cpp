// Run report, crash-signal and soft-exit handlers, and the fatal halt.
#include "core/crash_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/host_clock.h"
#include "core/silent_read_stats.h"
#include "core/core_services.h"
#include "core/crash_peek.h"
#include "core/freeze_heartbeat.h"
#include "core/guest_kernel.h"
#include "core/interp_preload.h"
#include "core/memory.h"
#include "core/traps.h"
#include "core/debug_hooks.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/report_globals.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"  // overlay_loader_get_inprogress
#include "core/kernel_bless.h"
#include "core/overlay_report.h"
#include "core/present_stats.h"
#include "core/netplay_hooks.h"
#include "core/start_report.h"
#include "base/env_switches.h"

#ifndef KX_BUILD_ID
#define KX_BUILD_ID "kx-runtime " __DATE__ " " __TIME__
#endif

extern "C" {
const char* g_psx_fatal_reason = nullptr;
}

namespace {

const char* s_exit_origin = "unknown";
uint32_t s_settings_file_format = 0;
uint32_t s_settings_current_format = 0;
int s_settings_boot_keys_ignored = 0;
bool s_halted = false;
bool s_installed = false;
// Read by the message-box watcher thread as well as the emulation thread.
std::atomic<int> s_soft_exit_pending{0};
PsxHaltHostPoll s_halt_host_poll = nullptr;
PsxFatalNotice s_fatal_notice = nullptr;
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
// The exit timer's deadline on the host clock; 0: off.
std::atomic<uint64_t> s_exit_deadline_ns{0};

// Formed when the folder is set, so that the crash handler only opens it.
char s_reports_folder[4096] = "";
char s_run_report_path[4160] = "psx_last_run_report.json";

constexpr size_t kReportSize = 8388608;
char s_report[kReportSize];
size_t s_pos = 0;
char s_refusal[7072];
char s_launcher_status[3904];
char s_disc_warning[6148];
char s_interp_detail[0x4000];
char s_reentry_sites[8192];
char s_stack_profile[0x6000];
char s_xprobe[0x100000];
char s_ce_profile[0xC000];
char s_capture_queue[512];
char s_signal_reason[64];
PsxInterpReportInput s_interp_input;

const char* const kSettingsNotice =
    "settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines are ignored "
    "and the game's own values are used. To choose a value yourself, save the settings once in the launcher and "
    "add the line again.";

// A formatted piece counts only when it fits whole.
void put(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void put(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_report + s_pos, kReportSize - s_pos, fmt, ap);
    va_end(ap);
    if (n >= 0 && size_t(n) < kReportSize - s_pos)
        s_pos += size_t(n);
    else
        s_report[s_pos] = 0;
}

void put_raw(const char* text, size_t len) {
    if (len >= kReportSize - s_pos) return;
    std::memcpy(s_report + s_pos, text, len);
    s_pos += len;
    s_report[s_pos] = 0;
}
void put_raw(const char* text) { put_raw(text, std::strlen(text)); }

// Drops control characters (or turns them into blanks) and escapes quotes
// and backslashes; stops taking characters once the text reaches `limit`.
void escape_into(char* out, size_t limit, const char* in, bool blank_controls) {
    size_t n = 0;
    for (size_t i = 0; in && in[i]; ++i) {
        if (i > 0 && n > limit) break;
        unsigned char c = (unsigned char)in[i];
        if (c < 0x20) {
            if (!blank_controls) continue;
            c = ' ';
        }
        if (c == '"' || c == '\\') out[n++] = '\\';
        out[n++] = char(c);
    }
    out[n] = 0;
}

void put_peek(const CrashPeek& p) {
    // The longest peek piece is well under 256 characters.
    char piece[256];
    uint32_t pos = 0;
    piece[0] = 0;
    crash_peek_append(piece, sizeof piece, &pos, p);
    put_raw(piece, pos);
}

void put_fragment_or(const char* name, const char* text, size_t len, const char* fallback) {
    put("  \"%s\": ", name);
    if (len > 0)
        put_raw(text, len);
    else
        put_raw(fallback);
    put_raw(",\n");
}

void build_interp_input(PsxInterpReportInput& in) {
    std::memset(&in, 0, sizeof in);
    in.guard_armed = dirty_ram_text_image_range(&in.guard_lo, &in.guard_hi) ? 1 : 0;
    in.kernel_end = 0x10000u;
    in.text_lo = g_text_image_lo;
    in.text_hi = g_overlay_region_floor;
    in.interp[0] = g_dirty_ram_blocks_run;
    in.interp[1] = g_dirty_ram_insns_run;
    in.interp[2] = g_dirty_ram_aborts;
    in.interp[3] = g_dirty_ram_guard_yields;
    in.interp[4] = g_dirty_ram_native_handoffs;
    in.table = reinterpret_cast<const PsxInterpPcStat*>(g_dirty_ram_pc_table);
    in.table_size = DIRTY_RAM_PC_TABLE_SIZE;
    in.touched = g_dirty_ram_pc_touched;
    in.touched_count = g_dirty_ram_pc_touched_count;
    overlay_loader_get_miss_reasons(in.miss_above_kernel, in.miss_kernel);
    dirty_ram_pc_table_preload(reinterpret_cast<uint8_t*>(&in.preload));
}

void build_report(const char* reason) {
    s_pos = 0;
    s_report[0] = 0;
    char reason_esc[384];
    escape_into(reason_esc, 381, reason, false);
    char degraded_esc[640];
    const char* degraded = autocompile_degraded_reason();
    escape_into(degraded_esc, 637, degraded ? degraded : "", true);
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tmv;
    if (gmtime_r(&now, &tmv) == nullptr || std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tmv) == 0)
        stamp[0] = 0;

    put("{\n");
    put("  \"reason\": \"%s\",\n", reason_esc[0] ? reason_esc : "(unknown)");
    put("  \"exit_origin\": \"%s\",\n", s_exit_origin);
    put("  \"autocompile_degraded\": %d,\n", degraded ? 1 : 0);
    put("  \"autocompile_degraded_reason\": \"%s\",\n", degraded_esc);
    put("  \"build\": \"%s\",\n", KX_BUILD_ID);
    put("  \"timestamp\": \"%s\",\n", stamp);
    put("  \"frame\": %llu,\n", (unsigned long long)s_frame_count);
    put("  \"dispatch_depth\": %d,\n", int(g_psx_dispatch_depth));
    put("  \"last_func_addr\": \"0x%08X\",\n", g_debug_current_func_addr);
    put("  \"last_store_pc\": \"0x%08X\",\n", g_debug_last_store_pc);
    const char* ureason = g_dirty_ram_last_unsupported_reason;
    put("  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n    \"pc\": \"0x%08X\",\n"
        "    \"insn\": \"0x%08X\",\n    \"reason\": \"%s\",\n    \"block_entry\": \"0x%08X\",\n"
        "    \"entry_ra\": \"0x%08X\",\n    \"entry_sp\": \"0x%08X\",\n    \"insns_into_block\": %u\n  },\n",
        (unsigned long long)g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_pc,
        g_dirty_ram_last_unsupported_insn, ureason && *ureason ? ureason : "(none)",
        g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
        g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns);

    // Start-up fragments: null when nothing is recorded or it does not fit.
    auto fragment = [](const char* key, size_t (*write)(char*, size_t), char* buf, size_t size) {
        size_t n = write(buf, size);
        if (n && std::strcmp(buf, "null") == 0) n = 0;
        put_fragment_or(key, buf, n, "null");
    };
    fragment("start_refused", g_psx_start_report->refusal_json, s_refusal, sizeof s_refusal);
    fragment("launcher_status", g_psx_start_report->launcher_status_json, s_launcher_status, sizeof s_launcher_status);
    fragment("disc_warning", g_psx_start_report->disc_warning_json, s_disc_warning, sizeof s_disc_warning);
    size_t n = 0;

    uint32_t ct[6] = {};
    psx_changethread_in_handler_stats(ct);
    put("  \"changethread_in_handler\": {\n    \"switches\": %u,\n    \"same_thread\": %u,\n    \"not_taken\": %u,\n"
        "    \"first_epc\": \"0x%08X\",\n    \"first_frame\": %u,\n    \"first_target\": \"0x%08X\"\n  },\n",
        ct[0], ct[1], ct[2], ct[3], ct[5], ct[4]);  // stats hold the target before the frame

    build_interp_input(s_interp_input);
    const int32_t il = psx_interp_report_json(s_interp_detail, int32_t(sizeof s_interp_detail), &s_interp_input);
    put_fragment_or("interp_detail", s_interp_detail, il > 0 ? size_t(il) : 0, "{}");
    const int cl = overlay_capture_queue_report_json(s_capture_queue, int(sizeof s_capture_queue));
    put_fragment_or("overlay_capture_queue", s_capture_queue, cl > 0 ? size_t(cl) : 0, "{}");

    put("  \"settings\": {\"file_format\": %u, \"current_format\": %u, \"boot_keys_ignored\": %d, \"notice\": \"%s\"},\n",
        s_settings_file_format, s_settings_current_format, s_settings_boot_keys_ignored,
        s_settings_boot_keys_ignored ? kSettingsNotice : "");

    uint32_t kb_count = 0, kb_cap = 0;
    const int kb_fits = psx_kernel_bless_table_fits(&kb_count, &kb_cap);
    uint64_t kb[8] = {}, kbp[5] = {};
    psx_kernel_bless_stats(kb);
    psx_kernel_bless_paranoid_stats(kbp);
    const char* off_reason = psx_kernel_bless_off_reason();
    put("  \"kbless\": {\n    \"table_entries\": %u,\n    \"capacity\": %u,\n    \"disabled_by_overflow\": %d,\n"
        "    \"state\": %d,\n    \"off_reason\": \"%s\",\n    \"clean\": %llu,\n    \"mismatch\": %llu,\n"
        "    \"native_hits\": %llu,\n    \"verifies\": %llu,\n    \"invalidations\": %llu,\n    \"paranoid\": %llu,\n"
        "    \"paranoid_checks\": %llu,\n    \"paranoid_bytes\": %llu,\n    \"paranoid_stale_clean\": %llu,\n"
        "    \"paranoid_stale_mismatch\": %llu\n  },\n",
        kb_count, kb_cap, kb_fits ? 0 : 1, psx_kernel_bless_state(), off_reason ? off_reason : "",
        (unsigned long long)kb[1], (unsigned long long)kb[2], (unsigned long long)kb[3], (unsigned long long)kb[4],
        (unsigned long long)kb[5], (unsigned long long)kbp[0], (unsigned long long)kbp[1],
        (unsigned long long)kbp[2], (unsigned long long)kbp[3], (unsigned long long)kbp[4]);

    uint32_t bg[3] = {};
    psx_break_guest_vector_stats(bg);
    put("  \"break_guest_vector\": {\n    \"count\": %u,\n    \"first_pc\": \"0x%08X\",\n    \"first_code\": \"0x%05X\"\n  },\n",
        bg[0], bg[1], bg[2]);

    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        put("  \"cpu\": null,\n");
    } else {
        const uint32_t sr = cpu->cop0[12];
        put("  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n    \"sr\": \"0x%08X\",\n"
            "    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"iec\": %u,\n    \"im2\": %u,\n    \"gpr\": [",
            cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[13], cpu->cop0[14], sr & 1u, (sr >> 10) & 1u);
        for (int i = 0; i < 32; ++i) put("%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
        put("]\n  },\n");
    }

    CrashPeek peeks[4];
    crash_peek_fixed(cpu, peeks);
    put("  \"ram_peeks\": {");
    for (int i = 0; i < 4; ++i) {
        put_peek(peeks[i]);
        put_raw(",");
    }
    put("\"scratchpad\":{\"addr\":\"0x1F800000\",");
    if (const uint8_t* sp = memory_get_scratchpad_ptr()) {
        static char hex[2 * PSX_SCRATCHPAD_SIZE + 1];
        for (uint32_t i = 0; i < PSX_SCRATCHPAD_SIZE; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sp[i]);
        put("\"len\":%u,\"hex\":\"%s\"}", PSX_SCRATCHPAD_SIZE, hex);
    } else {
        put("\"len\":0,\"hex\":\"\"}");
    }
    put("},\n");

    uint8_t low[16];
    if (memory_low_ram_at_entry(low)) {
        put("  \"low_ram_at_entry\": \"");
        for (int i = 0; i < 16; ++i) put("%s%02x", (i && i % 4 == 0) ? " " : "", low[i]);
        put("\",\n");
    } else {
        put("  \"low_ram_at_entry\": null,\n");
    }

    uint32_t starts = 0, silent = 0, run_max = 0;
    cdrom_silent_read_stats(&starts, &silent, &run_max);
    put("  \"cdrom\": {\"read_starts\": %u, \"silent_reads\": %u, \"silent_run_max\": %u},\n", starts, silent, run_max);

    uint32_t loads = 0, invalidations = 0, zero = 0;
    uint64_t native = 0, interp = 0, stale = 0;
    int reval = 0;
    overlay_loader_get_counters(&loads, &invalidations, &zero, &native, &interp, &stale, nullptr, nullptr, nullptr,
                                nullptr, &reval);
    int active = 0, valid = 0, regions = 0, file_found = 0;
    uint32_t last_crc = 0;
    overlay_loader_get_status(&active, &valid, &regions, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &last_crc,
                              &file_found);
    uint64_t kn = 0, ki = 0;
    overlay_loader_get_kernel_window_dispatch(&kn, &ki);
    const PsxInterpPreload& pre = s_interp_input.preload;
    uint64_t preload_interp = interp;
    if (pre.closed) {
        preload_interp = 0;
        for (int i = 0; i < PSX_INTERP_MISS_REASONS; ++i) preload_interp += pre.miss_above_kernel[i] + pre.miss_kernel[i];
    }
    const int freeze = overlay_loader_load_frozen() ? 1 : 0;
    const int resim = g_psx_netplay_hooks->is_resimulating() ? 1 : 0;
    put("  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n    \"resimulating\": %d,\n"
        "    \"loads_allowed\": %d,\n    \"active\": %d,\n    \"valid_count\": %d,\n    \"regions_checked\": %d,\n"
        "    \"last_crc\": \"0x%08X\",\n    \"last_file_found\": %d,\n    \"registered\": %u,\n    \"loads\": %u,\n"
        "    \"invalidations\": %u,\n    \"revalidations\": %d,\n    \"stale_blocked\": %llu,\n    \"disp_native\": %llu,\n"
        "    \"disp_interp\": %llu,\n    \"disp_interp_preload\": %llu,\n    \"disp_interp_after_game_entry\": %llu,\n"
        "    \"disp_native_kernel\": %llu,\n    \"disp_interp_kernel\": %llu,\n    \"disp_native_overlay\": %llu,\n"
        "    \"disp_interp_overlay\": %llu\n  },\n",
        overlay_loader_get_inprogress(), freeze, resim, (!freeze && !resim) ? 1 : 0, active, valid, regions,
        last_crc, file_found, overlay_loader_registered_count(), loads, invalidations, reval,
        (unsigned long long)stale, (unsigned long long)native, (unsigned long long)interp,
        (unsigned long long)preload_interp,
        (unsigned long long)psx_interp_after_entry(interp, preload_interp, pre.closed), (unsigned long long)kn,
        (unsigned long long)ki, (unsigned long long)(native - kn), (unsigned long long)(interp - ki));

    put("  \"recursion_func\": \"0x%08X\",\n", g_psx_recursion_func);
    const uint32_t total = g_psx_recent_fn_i;
    const uint32_t count = total < PSX_RECENT_FN_RING ? total : PSX_RECENT_FN_RING;
    put("  \"recent_fn\": {\n    \"total\": %u,\n    \"count\": %u,\n    \"addrs\": [", total, count);
    for (uint32_t k = 0; k < count; ++k)
        put("%s\"0x%08X\"", k ? "," : "", g_psx_recent_fn[(total - count + k) % PSX_RECENT_FN_RING]);
    put("]\n  },\n");

    n = dirty_ram_re954_json(s_reentry_sites, sizeof s_reentry_sites);
    if (n > 0 && n < sizeof s_reentry_sites) put_raw(s_reentry_sites, n);
    int fl = g_core_host->stack_profile_json(s_stack_profile, int(sizeof s_stack_profile));
    if (fl > 0 && size_t(fl) < sizeof s_stack_profile) {
        put_raw("  \"stack_profile\": ");
        put_raw(s_stack_profile, size_t(fl));
        put_raw(",\n");
    }
    n = dirty_ram_xprobe_json(s_xprobe, sizeof s_xprobe);
    if (n > 0 && n < sizeof s_xprobe) {
        put_raw("  \"xprobe\": ");
        put_raw(s_xprobe, n);
        put_raw(",\n");
    }
    fl = g_debug_hooks->ce_profile_json(s_ce_profile, sizeof s_ce_profile);
    if (fl > 0 && size_t(fl) < sizeof s_ce_profile) {
        put_raw("  \"ce_profile\": ");
        put_raw(s_ce_profile, size_t(fl));
        put_raw(",\n");
    }

    const uint64_t dtotal = crash_trace_dispatch_seq_get();
    const uint64_t dcount = dtotal < 256 ? dtotal : 256;
    put("  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"addrs\": [",
        (unsigned long long)dtotal, (unsigned long long)dcount);
    for (uint64_t k = 0; k < dcount; ++k)
        put("%s\"0x%08X\"", k ? "," : "", crash_trace_dispatch_ring_get((dtotal - dcount + k) % 65536));
    put("]\n  },\n");

    const uint64_t utotal = g_debug_hooks->unknown_seq_get();
    const uint64_t ucount = utotal < 50 ? utotal : 50;
    put("  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"entries\": [",
        (unsigned long long)utotal, (unsigned long long)ucount);
    for (uint64_t k = 0; k < ucount; ++k) {
        const UnknownDispatchEntry e = g_debug_hooks->unknown_get(utotal - ucount + k);
        put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"frame\":%u}",
            k ? "," : "", (unsigned long long)e.seq, e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
    }
    put("]\n  },\n");

    static uint32_t mpcs[50], mhomes[50], mkinds[50];
    static uint64_t mcounts[50];
    const uint32_t mn = psx_segment_miss_summary(mpcs, mhomes, mcounts, mkinds, 50);
    put("  \"segment_misses\": {\n    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
        (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
    for (uint32_t k = 0; k < mn && k < 50; ++k) {
        const char* kind = psx_segment_miss_kind_name(mkinds[k]);
        put("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", k ? "," : "", mpcs[k],
            mhomes[k], (unsigned long long)mcounts[k], kind ? kind : "");
    }
    put("]\n  },\n");

    const uint64_t btotal = g_dirty_ram_block_log_seq;
    put("  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
        (unsigned long long)btotal, btotal ? 1 : 0);
    if (btotal) {
        const DirtyRamBlockLog& b = g_dirty_ram_block_log;
        put("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
            (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.frame);
    }
    put("]\n  }\n}\n");
}

void crash_handler(int sig) {
    std::snprintf(s_signal_reason, sizeof s_signal_reason, "signal_%d", sig);
    psx_crash_trace_dump(s_signal_reason);
    if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
    freeze_heartbeat_fatal_dump(s_signal_reason);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void soft_exit_handler(int sig) {
    if (s_soft_exit_pending) _exit(0);  // a second signal: the first is not being served
    s_exit_origin = sig == SIGINT ? "signal_sigint" : sig == SIGTERM ? "signal_sigterm" : "signal_soft";
    s_soft_exit_pending = 1;
}

void exit_hook() {
    if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit");
}

}  // namespace

void psx_run_reports_set_folder(const char* folder) {
    const size_t n = folder ? std::strlen(folder) : 0;
    if (n >= sizeof s_reports_folder) return;  // keeps the folder it had
    std::memcpy(s_reports_folder, folder ? folder : "", n + 1);
    if (!psx_run_report_path("psx_last_run_report.json", s_run_report_path, sizeof s_run_report_path))
        std::snprintf(s_run_report_path, sizeof s_run_report_path, "%s", "psx_last_run_report.json");
}

bool psx_run_report_path(const char* name, char* out, size_t size) {
    if (!name || !out || size == 0) return false;
    const int n = s_reports_folder[0] ? std::snprintf(out, size, "%s/%s", s_reports_folder, name)
                                      : std::snprintf(out, size, "%s", name);
    return n >= 0 && size_t(n) < size;
}

void psx_crash_trace_dump(const char* reason) {
    build_report(reason);
    const int fd = ::open(s_run_report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < s_pos) {
        const ssize_t w = ::write(fd, s_report + done, s_pos - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    ::close(fd);
}

[[noreturn]] void psx_fatal_halt(const char* message) {
    if (!s_halted) {
        s_halted = true;
        g_psx_fatal_reason = message ? message : "(fatal)";
        psx_crash_trace_dump(g_psx_fatal_reason);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    }
    int listening = 0, port = 0;
    g_debug_hooks->get_status(&listening, &port, nullptr);
    if (!listening) {
        // Leave the reason on the log too: the report file is easy to miss.
        std::fprintf(stderr, "FATAL: %s\n", g_psx_fatal_reason);
        std::fflush(stderr);
        if (s_fatal_notice) s_fatal_notice(g_psx_fatal_reason);
        std::exit(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 g_psx_fatal_reason, port);
    std::fflush(stderr);
    for (;;) {
        g_debug_hooks->poll();
        psx_run_end_poll();
        if (s_halt_host_poll) s_halt_host_poll();
        const timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void psx_crash_trace_install_handlers() {
    if (s_installed) return;
    s_installed = true;
    struct sigaction crash = {};
    crash.sa_handler = crash_handler;
    sigemptyset(&crash.sa_mask);
    sigaction(SIGSEGV, &crash, nullptr);
    sigaction(SIGABRT, &crash, nullptr);
    struct sigaction soft = {};
    soft.sa_handler = soft_exit_handler;
    sigemptyset(&soft.sa_mask);
    soft.sa_flags = SA_RESTART;
    sigaction(SIGINT, &soft, nullptr);
    sigaction(SIGTERM, &soft, nullptr);
    sigaction(SIGUSR1, &soft, nullptr);
    std::atexit(exit_hook);
}

const char* psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_exit_origin = origin;
    return origin;
}

const char* psx_crash_trace_exit_origin() { return s_exit_origin; }

void psx_crash_trace_note_settings(uint32_t file_format, uint32_t current_format, int boot_keys_ignored) {
    s_settings_file_format = file_format;
    s_settings_current_format = current_format;
    s_settings_boot_keys_ignored = boot_keys_ignored ? 1 : 0;
}

void psx_crash_trace_poll_soft_exit() {
    if (s_soft_exit_pending) std::exit(0);
}

int64_t psx_exit_timer_env_ms() {
    const char* v = base_env("PSX_EXIT_AFTER_MS");
    if (!v || !v[0]) return -1;
    const long long ms = std::strtoll(v, nullptr, 10);
    return ms >= 0 ? ms : -1;
}

void psx_exit_timer_arm(int64_t ms) {
    if (ms < 0) {
        s_exit_deadline_ns.store(0);
        return;
    }
    const uint64_t deadline = base_host_now_ns() + uint64_t(ms) * 1000000u;
    s_exit_deadline_ns.store(deadline ? deadline : 1);
}

bool psx_exit_timer_due() {
    const uint64_t deadline = s_exit_deadline_ns.load(std::memory_order_relaxed);
    return deadline != 0 && base_host_now_ns() >= deadline;
}

void psx_exit_timer_end() {
    std::printf("kestrix: PSX_EXIT_AFTER_MS reached, exiting\n");
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("exit_after_ms");
    std::exit(0);
}

void psx_run_end_poll() {
    psx_crash_trace_poll_soft_exit();
    if (psx_exit_timer_due()) psx_exit_timer_end();
}

void psx_fatal_halt_set_host_poll(PsxHaltHostPoll poll) { s_halt_host_poll = poll; }
void psx_fatal_halt_set_notice(PsxFatalNotice notice) { s_fatal_notice = notice; }

bool psx_run_end_due() { return s_soft_exit_pending || psx_exit_timer_due(); }

int psx_crash_trace_soft_exit_pending() { return s_soft_exit_pending ? 1 : 0; }
