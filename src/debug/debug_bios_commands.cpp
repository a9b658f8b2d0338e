// BIOS, kernel, HLE, TTY and GPU transfer views of the debug server. They
// only read, except for the VSync-query and data-shard switches. Emulation thread only.
#include <inttypes.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/memory.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "core/debug_hooks.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_vsync_query_hle.h"
#include "exec/bios_hle_plan.h"
#include "core/exec_services.h"
#include "core/kernel_bless.h"
#include "gpu/gpu.h"
#include "exec/abi/psx_mod_services.h"
#include "mods/text/text_xlate.h"
#include "net/netplay_services.h"
#include "gpu/mod_counters.h"
#include "exec/abi/psx_game_options.h"

namespace {

constexpr size_t kHleReplyLimit = 8388096;  // of an 8 MiB reply
constexpr long kTtyTailMax = 65536;
constexpr size_t kA0Limit = 65036;
constexpr size_t kC0Limit = 65236;
constexpr uint32_t kC0Max = 256;
constexpr int kEvcbWalkCap = 4096;
constexpr size_t kGameOptionsJsonSize = 3072;
constexpr uint32_t kEvcbEntryBytes = 28;
constexpr uint32_t kEvcbMaxEntries = 32;

// The event-walk ring: allocated while the server runs; nothing records
// into it yet.
void* s_evcb_ring = nullptr;

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

uint32_t read_guest_word(uint32_t addr) {
    return uint32_t(psx_read_byte(addr)) | uint32_t(psx_read_byte(addr + 1)) << 8 |
           uint32_t(psx_read_byte(addr + 2)) << 16 | uint32_t(psx_read_byte(addr + 3)) << 24;
}

}  // namespace

void debug_bios_init() {
    // One 64-byte record per snapshot; the layout is not fixed yet.
    if (!s_evcb_ring) s_evcb_ring = calloc(kEvcbWalkCap, 64);
}

void debug_bios_shutdown() {
    free(s_evcb_ring);
    s_evcb_ring = nullptr;
}

void cmd_bios_info(int id, const char*) {
    const PsxBiosImageInfo& b = psx_bios_image;
    const uint32_t loaded = memory_get_bios_checksum();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,"
        "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
        "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
        "\"loaded_wordsum\":\"%08X\",\"match\":%d}",
        id, b.image_id ? b.image_id : "", b.sha256 ? b.sha256 : "", b.crc32, b.size, int(b.bundled), b.kbless_ram_lo,
        b.kbless_ram_hi, b.kbless_rom_off, b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded,
        b.image_wordsum == loaded ? 1 : 0);
}

void cmd_kernel_bless(int id, const char*) {
    uint64_t s[8] = {};
    psx_kernel_bless_stats(s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entries\":%" PRIu64 ",\"clean\":%" PRIu64 ",\"mismatch\":%" PRIu64
        ",\"native_hits\":%" PRIu64 ",\"verifies\":%" PRIu64 ",\"invalidations\":%" PRIu64 ",\"patch_ranges\":%" PRIu64
        ",\"patch_skips\":%" PRIu64 "}",
        id, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
}

void cmd_hle_dump(int id, const char* line) {
    const long tail = json_get_int(line, "tail", 0);
    const uint64_t total = psx_hle_ring_seq();
    if (tail <= 0) {
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%" PRIu64 "}",
            id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(),
            total);
        return;
    }
    const long since = json_get_int(line, "since", -1);
    const long fn = json_get_int(line, "fn", -1);
    const long route = json_get_int(line, "route", -1);
    const uint64_t ring = PSX_HLE_RING_SIZE;
    const uint64_t n = uint64_t(tail) > ring ? ring : uint64_t(tail);
    uint64_t start = total > n ? total - n : 0;
    if (since >= 0) {
        start = uint64_t(since);
        if (total > start && total - start > ring) start = total - ring;
    }
    std::string out;
    try {
        out.reserve(4096);
    } catch (...) {
        return send_error(id, "oom");
    }
    appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"start\":%" PRIu64 ",\"entries\":[", id, total, start);
    int truncated = 0;
    bool first = true;
    for (uint64_t seq = start; seq < total; ++seq) {
        PsxHleCall e{};
        if (!psx_hle_ring_entry(seq, &e)) continue;
        if (fn >= 0 && e.fn != uint32_t(fn)) continue;
        if (route >= 0 && e.route != uint32_t(route)) continue;
        if (out.size() > kHleReplyLimit) {
            truncated = 1;
            break;
        }
        if (!first) out += ',';
        first = false;
        appendf(out,
                "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"cycle_last\":%" PRIu64
                ",\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                "\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,"
                "\"route\":%u}",
                e.seq, e.cycle, e.cycle_last, e.vec, e.fn, e.a0, e.a1, e.a2, e.a3, e.ra, e.v0, e.repeat, e.tcb, e.exc,
                e.route);
    }
    appendf(out, "],\"truncated\":%d}", truncated);
    debug_server_send_line(out.c_str());
}

void cmd_guest_tty_dump(int id, const char* line) {
    long tail = json_get_int(line, "tail", 4096);
    if (tail > kTtyTailMax) tail = kTtyTailMax;
    uint64_t total = 0;
    if (tail <= 0) {
        psx_guest_tty_snapshot(nullptr, 0, &total);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"tail\":0,\"hex\":\"\"}", id, total);
        return;
    }
    char* bytes = static_cast<char*>(malloc(size_t(tail)));
    char* hex = static_cast<char*>(malloc(size_t(tail) * 2 + 1));
    if (!bytes || !hex) {
        free(bytes);
        free(hex);
        return send_error(id, "oom");
    }
    uint32_t got = psx_guest_tty_snapshot(bytes, uint32_t(tail), &total);
    if (got > uint32_t(tail)) got = uint32_t(tail);
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < got; ++i) {
        hex[i * 2] = kDigits[uint8_t(bytes[i]) >> 4];
        hex[i * 2 + 1] = kDigits[uint8_t(bytes[i]) & 15];
    }
    hex[size_t(got) * 2] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"tail\":%" PRIu64 ",\"hex\":\"%s\"}", id,
                          total, uint64_t(got), hex);
    free(bytes);
    free(hex);
}

// One line, so a line-reading client gets the whole object.
void cmd_evcb_snapshot(int id, const char*) {
    CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return send_error(id, "no cpu ptr");
    const uint32_t base = read_guest_word(0x120);
    const uint32_t size = read_guest_word(0x124);
    const uint32_t c7514 = read_guest_word(0x7514);
    const uint32_t f755a = psx_read_byte(0x755A);
    const uint32_t f75c0 = read_guest_word(0x75C0);
    uint32_t count = size / kEvcbEntryBytes;
    if (count > kEvcbMaxEntries) count = kEvcbMaxEntries;
    uint32_t words[kEvcbMaxEntries][5] = {};
    const uint64_t ram_size = g_psx_ram ? uint64_t(g_psx_ram_size) : 0;
    const uint32_t phys = base & g_psx_ram_mask & 0x7FFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t(phys) + uint64_t(i) * kEvcbEntryBytes;
        if (at + kEvcbEntryBytes > ram_size) break;
        for (int w = 0; w < 5; ++w) {
            const uint32_t a = uint32_t(at) + uint32_t(w) * 4;
            words[i][w] = uint32_t(g_psx_ram[a]) | uint32_t(g_psx_ram[a + 1]) << 8 |
                          uint32_t(g_psx_ram[a + 2]) << 16 | uint32_t(g_psx_ram[a + 3]) << 24;
        }
    }
    std::string out;
    appendf(out,
            "{\"id\":%d,\"ok\":true,\"snapshot\":{\"seq\":%" PRIu64 ",\"fn_entry_seq\":%" PRIu64
            ",\"tag\":\"entry\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,"
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\","
            "\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
            id, UINT64_MAX, UINT64_MAX, base, size, count, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], c7514, f755a, f75c0,
            uint32_t(s_frame_count));
    const uint32_t shown = size < kEvcbEntryBytes ? 0 : size <= 55 ? 1 : count;
    for (uint32_t i = 0; i < shown; ++i) {
        if (i) out += ',';
        appendf(out,
                "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                "\"fhandler\":\"0x%08X\"}",
                i, words[i][0], words[i][1], words[i][2], words[i][3], words[i][4]);
    }
    out += "]}}";
    debug_server_send_line(out.c_str());
}

void cmd_evcb_walk_dump(int id, const char*) {
    if (!s_evcb_ring) return send_error(id, "evcb ring not allocated");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[]}", id);
}

void cmd_evcb_walk_stats(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
        "\"pending_active\":0,\"ring_cap\":%d,\"max_entries\":%u}",
        id, kEvcbWalkCap, kEvcbMaxEntries);
}

void cmd_a0_history(int id, const char*) {
    const uint32_t count = gpu_get_a0_count();
    std::string out;
    try {
        out.reserve(65536);
    } catch (...) {
        return send_error(id, "OOM");
    }
    appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, int(count));
    bool first = true;
    for (uint32_t i = 0; i < count && out.size() < kA0Limit; ++i) {
        uint32_t x = 0, y = 0, w = 0, h = 0, fw0 = 0, fw1 = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0,
                 a1 = 0, frame = 0, stk[10] = {};
        int32_t words = 0;
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        if (!first) out += ',';
        first = false;
        appendf(out,
                "{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                int(i), int(x), int(y), int(w), int(h), fw0, fw1, int(words), func, sp, ra, s1, s2, a0, a1, frame);
        for (int k = 0; k < 10; ++k) appendf(out, "%s\"0x%08X\"", k ? "," : "", stk[k]);
        out += "]}";
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_c0_history(int id, const char*) {
    uint32_t count = gpu_get_c0_count();
    if (count > kC0Max) count = kC0Max;
    std::string out;
    appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%" PRIu64 ",\"reads\":[", id, int(count),
            gpu_get_c0_total());
    bool first = true;
    for (uint32_t i = 0; i < count && out.size() < kC0Limit; ++i) {
        uint32_t x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
        int32_t reads = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        if (!first) out += ',';
        first = false;
        appendf(out,
                "{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                int(i), gpu_get_c0_frame(i), int(x), int(y), int(w), int(h), func, sp, s1, fw0, fw1, int(reads));
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// Mod counters and mod commands.
void cmd_mod_counters(int id, const char*) {
    constexpr int kMax = 128;
    const char* names[kMax];
    uint64_t counts[kMax], frames[kMax], overflow = 0;
    int n = psx_mod_counters_snapshot(names, counts, frames, kMax, &overflow);
    if (n < 0) n = 0;
    if (n > kMax) n = kMax;
    std::string out;
    appendf(out, "{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"counters\":[", id, uint64_t(s_frame_count));
    for (int i = 0; i < n; ++i) {
        // Names are shown without control characters, quotes or backslashes.
        char name[95];
        size_t k = 0;
        for (const char* p = names[i]; *p && k < sizeof name - 1; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
            name[k++] = char(c);
        }
        name[k] = 0;
        appendf(out, "%s{\"name\":\"%s\",\"count\":%" PRIu64 ",\"last_frame\":%" PRIu64 "}", i ? "," : "", name,
                counts[i], frames[i]);
    }
    appendf(out, "],\"overflow\":%" PRIu64 "}", overflow);
    debug_server_send_line(out.c_str());
}

// The translation report: {"sub":"stats"|"reload"|"vpatch"|"glyph"|"todo"|...}.
void cmd_xlate(int id, const char* line) {
    constexpr size_t kReplyBytes = 1u << 20;
    char sub[32] = "stats";
    json_get_str(line, "sub", sub, sizeof sub);
    char* body = static_cast<char*>(malloc(kReplyBytes));
    if (!body) return send_error(id, "xlate: no memory for the reply");
    int32_t n = text_xlate_debug_json(sub, body, kReplyBytes);
    if (n < 0) n = 0;
    if (size_t(n) >= kReplyBytes) n = int32_t(kReplyBytes - 1);
    std::string out;
    appendf(out, "{\"id\":%d,\"ok\":true,\"xlate\":", id);
    out.append(body, size_t(n));
    out += '}';
    free(body);
    debug_server_send_line(out.c_str());
}

void cmd_netplay_status(int id, const char*) {
    char architecture[32] = "";
    int max_players = 0, players = 0;
    psx_netplay_diag_snapshot(architecture, sizeof architecture, &max_players, &players);
    char stall[64] = "";
    uint32_t tick = 0;
    int lead = 0;
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    stall[sizeof stall - 1] = 0;
    uint32_t desync_tick = 0, local_hash = 0, remote_hash = 0;
    const int desync = psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash) ||
                       psx_netplay_state_desync(&desync_tick, &local_hash, &remote_hash);
    std::string out;
    appendf(out,
            "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
            "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
            "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
            id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), architecture,
            max_players, players, tick, psx_netplay_resolved_through(), stall, lead, desync, desync_tick,
            local_hash, remote_hash);
    debug_server_send_line(out.c_str());
}

void cmd_mod_cmd(int id, const char* line) {
    char name[64];
    if (!json_get_str(line, "name", name, sizeof name) || !name[0]) return send_error(id, "name required");
    char args[1024] = "";
    json_get_str(line, "args", args, sizeof args);
    char reply[1024] = "";
    // The registry answers -1 for a name it does not know.
    const int result = psx_mod_run_command(name, args, reply, int(sizeof reply));
    reply[sizeof reply - 1] = 0;
    if (result == -1) return send_error(id, "unknown mod command");
    std::string text;
    for (const char* p = reply; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"') {
            text += '\\';
            text += char(c);
        } else if (c == '\n') {
            text += "\\n";
        } else if (c >= 0x20) {
            text += char(c);
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}", id, result, text.c_str());
}

void cmd_game_options(int id, const char*) {
    char go[kGameOptionsJsonSize];
    game_options_debug_json(go, sizeof go);
    std::string out;
    appendf(out, "{\"id\":%d,\"ok\":true,\"go\":", id);
    out += go;
    out += '}';
    debug_server_send_line(out.c_str());
}

void cmd_vsync_query_hle(int id, const char* line) {
    // A key that is absent leaves its switch as it is.
    const long enable = json_get_int(line, "enable", -1);
    const long horizon = json_get_int(line, "horizon", -1);
    const long extra = json_get_int(line, "extra", -1);
    if (enable >= 0) psx_vsync_query_hle_set_enabled(int(enable != 0));
    if (horizon >= 0) psx_vsync_query_hle_set_horizon_enabled(int(horizon != 0));
    if (extra >= 0) psx_vsync_query_hle_set_extra_horizon_enabled(int(extra != 0));
    char stats[1024];
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

void cmd_data_shards(int id, const char* line) {
    const long enable = json_get_int(line, "enable", -1);
    if (enable >= 0) ds_set_enabled(int(enable != 0));
    char stats[1024];
    ds_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}
