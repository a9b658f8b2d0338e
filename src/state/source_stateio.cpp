// What state saves of verification runs take from the savestate subsystem:
// the whole-machine state file, the atomic replacement, and the hashes that
// tie a save to its origin (executable, input route, run settings).
// Emulation thread only.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/state_services.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "base/env_switches.h"

namespace {

// Environment settings that change how a verification run unfolds.
const char* const kDeterminismSettings[] = {
    "PSX_GPU_DMA_MODEL",     "PSX_INPUT_ROUTE_FIELD_MODEL", "PSX_CD_DMA_MODEL", "PSX_INPUT_ROUTE_DMA_MODEL",
    "PSX_MDEC_SOURCE_MODEL", "PSX_ICACHE",                  "PSX_LOAD_DELAY",
};

bool hash_file(const char* path, char out[65]) {
    out[0] = 0;
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) return false;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    std::vector<uint8_t> chunk(65536);
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), f)) > 0) psx_sha256_update(&ctx, chunk.data(), n);
    const bool ok = !ferror(f);
    fclose(f);
    if (!ok) return false;
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    snprintf(out, 65, "%s", psx_sha256_hex(digest).c_str());
    return true;
}

// Cached after the first success.
int cached_hash(char (&cache)[65], const char* path, char out[65]) {
    if (!out) return 0;
    if (!cache[0] && !hash_file(path, cache)) cache[0] = 0;
    memcpy(out, cache, 65);
    return cache[0] ? 1 : 0;
}

char s_exe_sha[65];
char s_route_sha[65];

}  // namespace

extern "C" {
int source_stateio_exe_sha256(char out[65]) {
    char exe[1024];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        if (out) out[0] = 0;
        return 0;
    }
    exe[n] = 0;
    return cached_hash(s_exe_sha, exe, out);
}

int source_stateio_route_sha256(char out[65]) { return cached_hash(s_route_sha, base_env("PSX_INPUT_ROUTE_FILE"), out); }

void source_stateio_config_digest_hex(char out[65]) {
    if (!out) return;
    std::string text;
    for (const char* name : kDeterminismSettings) {
        const char* v = base_env(name);
        text += name;
        text += v ? "=" : "!";
        if (v) text += v;
        text += '\n';
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    snprintf(out, 65, "%s", psx_sha256_hex(digest).c_str());
}

int boot_state_replace_file(const char* from, const char* to) {
    return from && to && rename(from, to) == 0 ? 1 : 0;
}

int boot_state_save(const CPUState* cpu, uint32_t, uint32_t, const char* path) {
    // The container checks the machine itself on load; the integrity words
    // name the slot folder, not the file.
    if (!cpu || !path || strlen(path) >= 1024) return 0;
    char tmp[1040];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!savestate_capture(cpu, &bytes, &error)) return 0;
    FILE* f = fopen(tmp, "wb");
    if (!f) return 0;
    const bool wrote = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = fclose(f) == 0;
    if (wrote && closed && boot_state_replace_file(tmp, path)) return 1;
    remove(tmp);
    return 0;
}
}
