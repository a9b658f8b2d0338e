// Fuzz target for the lobby's readers of server and peer text: the match
// caps document, the mod package arrays and the key readers under them. The
// input is the text (cut at its first NUL). A decoded record must keep every
// clamp and count, and encode to a document that decodes again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/lobby/lobby_json.h"
#include "net/lobby/match_caps.h"

using namespace psx_lobby_json;

namespace {

bool terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* t = text.c_str();

    static PsxLobbyMatchCaps caps;
    caps = PsxLobbyMatchCaps{};
    if (psx_lobby_decode_match_caps(t, &caps)) {
        if (!caps.valid || caps.input_delay < 0 || caps.input_delay > 20 || caps.input_prediction < 2 ||
            caps.input_prediction > 16 || caps.mod_count < 0 || caps.mod_count > kPsxLobbyMaxMods)
            __builtin_trap();
        if (!terminated(caps.language, sizeof caps.language) || !terminated(caps.mod_plan_fp, sizeof caps.mod_plan_fp))
            __builtin_trap();
        static char doc[16384];
        static PsxLobbyMatchCaps again;
        if (psx_lobby_encode_match_caps(doc, sizeof doc, &caps) && !psx_lobby_decode_match_caps(doc, &again))
            __builtin_trap();
    }

    static PsxLobbyModPkg pkgs[kPsxLobbyMaxMods];
    for (const char* key : {"pkgs", "mods", "need_mods"}) {
        const int n = parse_mod_pkg_array(t, key, pkgs);
        if (n < -1 || n > kPsxLobbyMaxMods) __builtin_trap();
        for (int i = 0; i < n; i++)
            if (!pkgs[i].id[0] || !terminated(pkgs[i].name, sizeof pkgs[i].name)) __builtin_trap();
    }

    char small[24], object[512];
    json_get_str(t, "op", small, sizeof small);
    json_get_int(t, "slot", 0);
    json_get_bool(t, "ready", 0);
    if (json_extract_object(t, "match_caps", object, sizeof object) && object[0] != '{') __builtin_trap();
    json_get_mod_str(t, "id", small, sizeof small);
    char escaped[64];
    if (escape(t, escaped, sizeof escaped) > sizeof escaped - 2) __builtin_trap();
    return 0;
}
