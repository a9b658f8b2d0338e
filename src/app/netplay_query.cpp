// Answering another process's question about a match (--netplay-query): the
// request file is read, the answer written beside it as "<request>.answer".
#include "app/netplay_query.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/launcher_adapters.h"
#include "launcher/launcher_c_api.h"
#include "launcher/netplay_adapter.h"
#include "net/lobby/lobby_client.h"

namespace {

// Quotes for the answer's texts: quote and backslash escaped, every byte
// below 33 a space.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 33) {
            out += ' ';
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool append_start(std::string& answer, const PsxLobbyMatchCaps& caps) {
    static char message[16384];
    if (psx_lobby_start_message(&caps, message, sizeof message) != 0) return false;
    answer += ",\"start\":";
    answer += message;
    return true;
}

}  // namespace

int ae_np_answer_query(const char* file, const DidezoLauncherCSettings* settings, const char* current_disc) {
    const std::string path = file ? file : "";
    std::string request;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) request.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    char query[32] = "";
    char disc_arg[1024] = "";
    psx_lobby_json_str(request.c_str(), "handoff_query", query, sizeof query);
    psx_lobby_json_str(request.c_str(), "handoff_disc", disc_arg, sizeof disc_arg);

    std::string answer = "{\"v\":1,\"engine\":\"kestrix\",\"handoff\":1";
    ae_np_refresh_bios_offer(settings ? settings->bios_path : nullptr);
    const std::string q = query;
    if (q == "identity") {
        const std::string disc = disc_arg[0] ? disc_arg : current_disc ? current_disc : "";
        DidezoLauncherCDiscVerify v{};
        if (!disc.empty()) ae_disc_verify(disc.c_str(), &v);
        answer += ",\"join_fields\":{\"disc_fp\":" + quoted(v.fingerprint) + "}";
        answer += v.verdict == 1 ? ",\"disc_ok\":true" : ",\"disc_ok\":false";
        answer += ",\"disc_detail\":" + quoted(v.detail);
        static char ready[9647];
        if (psx_lobby_ready_message(1, ready, sizeof ready) == 0) {
            answer += ",\"ready\":";
            answer += ready;
        }
        append_start(answer, ae_netplay_caps_from_settings(settings));
    } else if (q == "settle") {
        char err[256] = "";
        PsxLobbyMatchCaps caps{};
        bool ok = psx_lobby_replay_room(request.c_str(), err, sizeof err) == 0;
        if (ok) ok = ae_np_settle_start_caps(settings, &caps, err, sizeof err) == 0;
        if (!ok)
            answer += ",\"error\":" + quoted(err[0] ? err : "the match cannot be settled");
        else
            append_start(answer, caps);
    } else {
        answer += ",\"error\":\"unknown query\"";
    }
    answer += "}\n";
    std::ofstream out(path + ".answer", std::ios::binary | std::ios::trunc);
    out.write(answer.data(), std::streamsize(answer.size()));
    out.flush();
    return out ? 0 : 1;
}
