// The LAN room record in its file in the data folder (host) or in the mirror
// of a guest, which always joins over the network. Launcher thread only.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "base/file_util.h"
#include "net/lobby/lan_internal.h"
#include "net/lobby/lobby_client.h"
#include "net/start_policy.h"

namespace fs = std::filesystem;

namespace {
std::string s_data_folder;
std::string s_game_identity;
bool s_atexit_registered = false;
// Above any file this program writes (eight seats, ids and a caps text).
constexpr uint64_t kLanFileMax = 64 * 1024;

bool read_line(std::istream& in, std::string* out) {
    if (!std::getline(in, *out)) return false;
    return true;
}

bool read_file(AeLanLobbyState* out) {
    std::string text;
    if (!base_read_file(ae_np_lan_file(), text, nullptr, kLanFileMax)) return false;
    std::istringstream in(text);
    AeLanLobbyState r;
    std::string line;
    read_line(in, &r.room_name);
    read_line(in, &r.game);
    read_line(in, &r.address);
    read_line(in, &r.host_name);
    read_line(in, &r.guest_name);
    r.started = read_line(in, &line) && line == "1" ? 1 : 0;
    if (read_line(in, &line)) {
        const int seat = lan_num(line);
        r.host_seat = seat < 0 ? 0 : seat;
    }
    read_line(in, &r.password);
    r.generation = 1;
    if (read_line(in, &line) && !line.empty()) {
        const uint32_t g = lan_unum(line);
        if (g != 0) r.generation = g;
    }
    r.max_seats = 2;
    if (!read_line(in, &line)) {
        // A two-player file of an older build: names come from the legacy fields.
        r.names[r.host_seat == 1 ? 1 : 0] = r.host_name;
        r.names[r.host_seat == 1 ? 0 : 1] = r.guest_name;
    } else {
        const int seats = lan_num(line);
        if (seats >= 2 && seats <= kAeLanSeats && line.find_first_not_of(" \t0123456789+-") == std::string::npos)
            r.max_seats = seats;
        for (int i = 0; i < r.max_seats; ++i)
            if (!read_line(in, &r.names[i])) r.names[i].clear();
        for (int i = 0; i < r.max_seats; ++i)
            if (!read_line(in, &r.ids[i])) r.ids[i].clear();
    }
    ae_np_lan_sync_legacy_names(r);
    if (!read_line(in, &r.caps_json)) r.caps_json.clear();
    *out = std::move(r);
    return !out->address.empty();
}

bool write_file(const AeLanLobbyState& s) {
    std::string text;
    auto line = [&text](const std::string& v) {
        text += v;
        text += '\n';
    };
    line(s.room_name);
    line(s.game);
    line(s.address);
    line(s.host_name);
    line(s.guest_name);
    line(s.started ? "1" : "0");
    line(std::to_string(s.host_seat));
    line(s.password);
    line(std::to_string(s.generation <= 1 ? 1u : s.generation));
    line(std::to_string(s.max_seats));
    for (int i = 0; i < s.max_seats && i < kAeLanSeats; ++i) line(s.names[i]);
    for (int i = 0; i < s.max_seats && i < kAeLanSeats; ++i) line(s.ids[i]);
    if (!s.caps_json.empty()) line(s.caps_json);
    // A guest's periodic re-join usually changes nothing; the file already
    // holds these bytes, and the pump then costs no flush to disk.
    std::string current;
    const std::string path = ae_np_lan_file();
    if (base_read_file(path, current, nullptr, kLanFileMax) && current == text) return true;
    // A browser listing the room from this file must never read half of it.
    return base_write_file_atomic(path, text);
}
}  // namespace

void ae_np_lan_set_start_identity(const char* data_folder, const char* game_identity) {
    s_data_folder = data_folder ? data_folder : "";
    s_game_identity = game_identity ? game_identity : "";
}

std::string ae_np_lan_file() {
    fs::path folder = s_data_folder;
    if (folder.empty()) {
        std::error_code ec;
        folder = fs::current_path(ec);
    }
    return (folder / kAeLanFileName).string();
}

std::string ae_np_lan_game_name() {
    std::string name = s_game_identity.empty() ? "PSX" : s_game_identity;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127) c = ' ';
    if (name.size() >= 64) name.resize(63);
    return name;
}

const char* ae_np_lan_game_version() { return psx_lobby_game_version(); }

void ae_np_lan_sync_legacy_names(AeLanLobbyState& s) {
    s.max_seats = lan_clamp(s.max_seats, 2, kAeLanSeats);
    if (s.host_seat >= s.max_seats || s.host_seat < 0) s.host_seat = 0;
    if (!s.names[s.host_seat].empty())
        s.host_name = s.names[s.host_seat];
    else if (!s.host_name.empty())
        s.names[s.host_seat] = s.host_name;
    s.guest_name.clear();
    for (int i = 0; i < s.max_seats; ++i) {
        if (i != s.host_seat && !s.names[i].empty()) {
            s.guest_name = s.names[i];
            break;
        }
    }
}

bool ae_np_read_lan_state(AeLanLobbyState* out) {
    if (!out) return false;
    if (g_lan_guest_remote) {
        *out = g_lan_mirror;
        ae_np_lan_sync_legacy_names(*out);
        return !out->address.empty();
    }
    return read_file(out);
}

bool ae_np_write_lan_state(const AeLanLobbyState& state) {
    AeLanLobbyState copy = state;
    ae_np_lan_sync_legacy_names(copy);
    if (g_lan_guest_remote) {
        g_lan_mirror = std::move(copy);
        return true;
    }
    return write_file(copy);
}

bool ae_np_read_lan_file_state(AeLanLobbyState* out) {
    if (!out) return false;
    const uint8_t remote = g_lan_guest_remote;
    g_lan_guest_remote = 0;
    AeLanLobbyState r;
    const bool ok = read_file(&r);
    g_lan_guest_remote = remote;
    if (!ok || !netplay_lan_game_ok(ae_np_lan_game_name().c_str(), r.game.c_str())) return false;
    *out = std::move(r);
    return true;
}

bool ae_np_lan_list_visible() {
    AeLanLobbyState s;
    return ae_np_read_lan_file_state(&s) && !s.started;
}

void ae_np_lan_atexit_cleanup() {
    if (!g_lan_is_host) return;
    std::error_code ec;
    fs::remove(ae_np_lan_file(), ec);
    g_lan_is_host = 0;
}

void ae_np_lan_register_atexit() {
    if (s_atexit_registered) return;
    s_atexit_registered = true;
    std::atexit(ae_np_lan_atexit_cleanup);
}
