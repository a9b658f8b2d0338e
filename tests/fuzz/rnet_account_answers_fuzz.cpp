// Fuzz target for what the sign-in reads from the lobby server and what the
// chat filter reads from other players: the HTTP reply split, the JSON
// string reader over the reply keys, and the filter over a chat line. The
// input is the raw reply (its body is also filtered as a chat line).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/transport/account/rnet_account_internal.h"
#include "net/transport/account/rnet_chat_filter.h"

using namespace rnet_account_impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    static char body[2048];
    const int status = parse_reply(raw.c_str(), raw.size(), body, sizeof body);
    if (status != -4 && (status < 0 || status > 999)) __builtin_trap();
    if (std::memchr(body, 0, sizeof body) == nullptr) __builtin_trap();

    static char value[1024];
    for (const char* key : {"url", "code", "session", "handle", "discord_username", "netplay_secret", "player_id",
                            "nonce"}) {
        const int got = json_str(body, key, value, sizeof value);
        if (got != (value[0] != 0) || std::strlen(value) >= sizeof value) __builtin_trap();
        char escaped[160];
        escape_field(value, escaped, sizeof escaped);
        if (std::strlen(escaped) >= sizeof escaped) __builtin_trap();
    }

    // The line as typed, through the filter in place and as a cut copy.
    static char line[4096];
    const size_t n = raw.size() < sizeof line - 1 ? raw.size() : sizeof line - 1;
    std::memcpy(line, raw.data(), n);
    line[n] = 0;
    const size_t before = std::strlen(line);
    const int spans = rnet_chat_filter_apply(line, sizeof line);
    if (spans < 0 || std::strlen(line) > before || (spans == 0 && std::memcmp(line, raw.data(), before) != 0))
        __builtin_trap();
    static char copy[64];
    if (rnet_chat_filter_copy(raw.c_str(), copy, sizeof copy) < 0 || std::strlen(copy) >= sizeof copy)
        __builtin_trap();
    return 0;
}
