// Fuzz target for the debug server's requests: the input is framed into a
// request line as the server's reader does (up to the first newline, at
// most 8191 bytes, a trailing carriage return dropped) and run as a poll
// runs it, on a machine with a registered CPU. Every request gets a reply.
// Commands whose work is to end the process or to write a file where the
// request says (screenshots, buffer dumps, savestates) are answered with
// their refusal instead, since running them is not reading input; so are
// the overlay and log dumps (files where the request says) and the compile
// request (a child process). The target works in a private folder, so
// fixed-name reports stay out of the folder it was started in.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/ports.h"
#include "core/debug_hooks.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "fuzz_support.h"
#include "state/savestate.h"

namespace {

constexpr size_t kRequestBytes = 8192;

const char* const kNotRun[] = {
    "quit",          "savestate",        "screenshot",  "screenshot_file",       "screenshot_hires",
    "wide_shot",     "wide_full",        "dump_buffer", "screenshot_wide_hires", "host_osd_shot",
    "present_shot",  "present_shot_seq", "event_ring_dump",
    "dirty_block_dump_file", "dirty_insn_dump_file", "overlay_dump", "overlay_capture_dump", "overlay_fp_dump",
    "autocompile_run", "display_ring_get", "display_ring_aux", "present_image_ring_get", "render_pass_dump",
    "stereo_dump", "gcp_ring", "overlay_image", "audio_wav",
};

// Commands whose reply is nothing by design.
const char* const kSilent[] = {"synth_recurse"};

// The command name as the server takes it: the "cmd" field, else the line.
void command_name(const char* line, char (&name)[64]) {
    if (!json_get_str(line, "cmd", name, sizeof name)) {
        size_t n = strnlen(line, sizeof name - 1);
        std::memcpy(name, line, n);
        name[n] = 0;
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = 0;
    }
}

template <size_t N>
bool listed(const char* name, const char* const (&list)[N]) {
    for (const char* n : list)
        if (std::strcmp(name, n) == 0) return true;
    return false;
}

CPUState& machine() {
    static CPUState cpu = kxfuzz::booted_cpu();
    return cpu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        // Some commands write fixed-name reports into the working folder
        // (fingerprints, logs); they land in this process's private folder.
        if (::chdir(kxfuzz::folder().c_str()) != 0) __builtin_trap();
        // The machine reports to the debug server through the ports app fills.
        app_install_ports();
        memory_attach_cpu(&machine());
        debug_server_set_cpu(&machine());
        return true;
    }();
    (void)ready;
    char line[kRequestBytes];
    size_t len = size < kRequestBytes - 1 ? size : kRequestBytes - 1;
    std::memcpy(line, data, len);
    line[len] = 0;
    if (char* nl = static_cast<char*>(std::memchr(line, '\n', len))) {
        *nl = 0;
        len = size_t(nl - line);
    }
    if (len > 0 && line[len - 1] == '\r') line[--len] = 0;
    char name[64];
    command_name(line, name);
    if (listed(name, kNotRun)) return 0;
    const char* reply = debug_server_run_line(line);
    if (line[0] && !*reply && !listed(name, kSilent)) __builtin_trap();
    debug_input_reset();
    savestate_reset();
    return 0;
}
