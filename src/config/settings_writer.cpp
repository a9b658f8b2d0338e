// settings.toml is generated from the record, never edited in place: a fixed
// header, a fixed order of tables and keys, and only the settings the player
// chose, so that everything else keeps following the title's game.toml.
#include "base/file_util.h"
#include "config/user_settings.h"

#include "base/log.h"
#include "config/settings_overrides.h"
#include "config/settings_toml.h"
#include "config/player_settings.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <locale>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

fs::path g_install_root;

const char* bool_text(bool b) {
    return b ? "true" : "false";
}

// Shortest form with six significant digits, as a default-formatted stream prints.
std::string default_notation(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

std::string fixed3(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(3);
    out << v;
    return out.str();
}

double round_tenth(double v) {
    return std::floor(v * 10.0 + 0.5) / 10.0;
}

class Text {
public:
    void line(const std::string& l) { out_ += l + "\n"; }
    void blank() { out_ += "\n"; }
    void header(const char* name) {
        blank();
        line(std::string("[") + name + "]");
    }
    // A quoted text line. TOML strings hold only UTF-8; a value that is not
    // (a path with stray bytes, say) is left out rather than making the whole
    // file unreadable at the next load.
    void quoted(const char* table, const std::string& prefix, const std::string& value) {
        if (!settings_toml_valid_utf8(value)) {
            base_logf("kestrix: settings.toml: [%s] %s is not valid UTF-8 and was not saved", table,
                      prefix.c_str());
            return;
        }
        line(prefix + settings_toml_quote(value));
    }
    const std::string& str() const { return out_; }

private:
    std::string out_;
};

bool row_in(const PlayerSettingSpec& row, const char* table) {
    return std::string(row.section) == table;
}

bool has_extra_for(const UserSettings& s, const char* table) {
    for (const PlayerSettingSpec& row : kExtraPlayerSettings)
        if (row_in(row, table) && s.extra_player_settings.count(player_setting_id(row))) return true;
    return false;
}

// A number text the page accepted, in a form TOML reads: texts such as ".5"
// or "5." pass the page's check but are not TOML numbers.
std::string toml_number_text(const PlayerSettingSpec& row, const std::string& text) {
    toml::value doc;
    if (settings_toml_parse("v = " + text + "\n", "number", doc)) {
        const auto& t = doc.as_table();
        auto it = t.find("v");
        if (it != t.end() && (it->second.is_integer() || it->second.is_floating())) return text;
    }
    double v = std::strtod(text.c_str(), nullptr);
    if (row.type == PlayerSettingType::Int) return std::to_string((long long)v);
    return settings_toml_value_text(toml::value(v));
}

void write_extra(Text& out, const UserSettings& s, const char* table) {
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        if (!row_in(row, table)) continue;
        auto it = s.extra_player_settings.find(player_setting_id(row));
        if (it == s.extra_player_settings.end() || !player_setting_valid(row, it->second)) continue;
        std::string prefix = std::string(row.key) + " = ";
        switch (row.type) {
        case PlayerSettingType::Bool:
            out.line(prefix + it->second);
            break;
        case PlayerSettingType::Int:
        case PlayerSettingType::Float:
            out.line(prefix + toml_number_text(row, it->second));
            break;
        case PlayerSettingType::Path:
        case PlayerSettingType::Choice:
        case PlayerSettingType::Resolution:
            out.quoted(table, prefix, it->second);
            break;
        }
    }
}

std::string generate(const UserSettings& s, const fs::path& folder) {
    Text out;
    out.line("# kestrix user settings - written by the launcher. Safe to hand-edit.");
    out.line("# Overrides the bundled game.toml; the command line overrides this file.");
    out.blank();
    out.line("settings_format = 2");
    out.blank();

    out.line("[video]");
    if (s.has_renderer)
        out.line(std::string("renderer          = \"") +
                 (s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software") + "\"");
    if (s.has_window_width) out.line("window_width      = " + std::to_string(s.window_width));
    if (s.has_fov_scale) out.line("fov_scale         = " + default_notation(s.fov_scale));
    if (s.has_auto_skip_fmv) out.line(std::string("auto_skip_fmv     = ") + bool_text(s.auto_skip_fmv));
    if (s.has_fast_boot) out.line(std::string("fast_boot         = ") + bool_text(s.fast_boot));
    if (s.has_bios_hle) out.line(std::string("bios_hle          = ") + bool_text(s.bios_hle));
    if (s.has_fullscreen) out.line("fullscreen        = " + std::to_string(s.fullscreen));
    if (s.has_low_latency_input) out.line(std::string("low_latency_input = ") + bool_text(s.low_latency_input));
    if (s.has_render_thread) out.line(std::string("render_thread = ") + bool_text(s.render_thread));
    if (s.has_present_thread) out.line(std::string("present_thread = ") + bool_text(s.present_thread));
    if (s.has_frame_generation) out.line(std::string("frame_generation = ") + bool_text(s.frame_generation));
    if (s.has_vsync)
        out.line(std::string("vsync             = \"") +
                 (s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on") + "\"");
    if (s.has_frame_interpolation)
        out.line(std::string("frame_interpolation = ") + bool_text(s.frame_interpolation));
    if (s.has_frame_interpolation_fps)
        out.line("frame_interpolation_fps = " + std::to_string(s.frame_interpolation_fps));
    if (s.has_aspect_ratio)
        out.line("aspect_ratio      = \"" + std::to_string(s.aspect_w) + ":" + std::to_string(s.aspect_h) + "\"");
    if (s.has_adaptive_view) out.line(std::string("adaptive_view     = ") + bool_text(s.adaptive_view));
    write_extra(out, s, "video");

    if (has_extra_for(s, "runtime")) {
        out.header("runtime");
        write_extra(out, s, "runtime");
    }

    if (has_extra_for(s, "audio") || s.has_volume) {
        out.header("audio");
        write_extra(out, s, "audio");
        if (s.has_volume) out.line("volume = " + std::to_string(s.volume < 0 ? 0 : s.volume > 100 ? 100 : s.volume));
    }

    if (has_extra_for(s, "launcher")) {
        out.header("launcher");
        write_extra(out, s, "launcher");
    }

    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_speed || s.has_fast_forward_mode ||
        s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
        out.header("hotkeys");
        if (s.has_rewind_pad) out.line("rewind_pad = " + std::to_string(s.rewind_pad));
        if (s.has_save_state_menu_pad) out.line("save_state_menu_pad = " + std::to_string(s.save_state_menu_pad));
        if (s.has_fast_forward_speed) {
            double v = s.fast_forward_speed;
            v = std::isfinite(v) ? round_tenth(v < 1.0 ? 1.0 : v > 5.0 ? 5.0 : v) : 4.0;
            out.line("fast_forward_speed = " + default_notation(v));
        }
        if (s.has_fast_forward_mode)
            out.line(std::string("fast_forward_mode = \"") + (s.fast_forward_toggle ? "toggle" : "hold") + "\"");
        if (s.has_fast_forward_pad) out.line("fast_forward_pad = " + std::to_string(s.fast_forward_pad));
        if (s.has_fast_forward_toggle_pad)
            out.line("fast_forward_toggle_pad = " + std::to_string(s.fast_forward_toggle_pad));
    }

    if (s.has_skip_launcher) {
        out.header("launcher");
        out.line(std::string("skip_launcher = ") + bool_text(s.skip_launcher));
    }

    bool name = s.has_player_name && !s.player_name.empty();
    bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        out.header("netplay");
        if (name) out.quoted("netplay", "player_name = ", s.player_name);
        if (lobby) out.quoted("netplay", "lobby_url = ", s.lobby_url);
    }

    if (s.has_bios_path) {
        out.header("bios");
        out.quoted("bios", "path = ", relative_to_folder(s.bios_path, folder, {}).string());
    }

    if (s.has_disc_path || s.has_disc_selected) {
        out.header("disc");
        if (s.has_disc_path) out.quoted("disc", "path = ", relative_to_folder(s.disc_path, folder, {}).string());
        if (s.has_disc_selected) out.line("selected = " + std::to_string(s.disc_selected));
    }

    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        out.header("memcard");
        if (s.has_memcard_dir)
            out.quoted("memcard", "dir     = ", relative_to_folder(s.memcard_dir, folder, g_install_root).string());
        if (s.has_card1)
            out.quoted("memcard", "card1   = ", relative_to_folder(s.card1, folder, g_install_root).string());
        if (s.has_card2)
            out.quoted("memcard", "card2   = ", relative_to_folder(s.card2, folder, g_install_root).string());
        if (s.has_enable1) out.line(std::string("enable1 = ") + bool_text(s.enable1));
        if (s.has_enable2) out.line(std::string("enable2 = ") + bool_text(s.enable2));
    }

    bool any_port = false;
    for (int p = 0; p < kUserSettingsPorts; ++p)
        any_port = any_port || s.has_port_device[p] || s.has_port_mode[p] || s.has_port_deadzone[p];
    if (has_extra_for(s, "controller") || s.has_mouse_sensitivity || s.has_mouse_capture || s.has_deadzone ||
        s.has_multitap || s.has_multitap_analog || s.has_jogcon_force_feedback || any_port) {
        out.header("controller");
        write_extra(out, s, "controller");
        for (int p = 0; p < kUserSettingsPorts; ++p) {
            std::string n = "p" + std::to_string(p + 1);
            if (s.has_port_device[p]) out.quoted("controller", n + "_device = ", s.port_device[p]);
            if (s.has_port_mode[p]) out.line(n + "_mode   = \"" + pad_mode_to_string(s.port_mode[p]) + "\"");
            if (s.has_port_deadzone[p]) out.line(n + "_deadzone = " + std::to_string(s.port_deadzone[p]));
        }
        if (s.has_multitap) out.line(std::string("multitap  = ") + bool_text(s.multitap));
        if (s.has_multitap_analog) out.line(std::string("multitap_analog = ") + bool_text(s.multitap_analog));
        if (s.has_jogcon_force_feedback)
            out.line(std::string("jogcon_force_feedback = ") + bool_text(s.jogcon_force_feedback));
        if (s.has_mouse_sensitivity) out.line("mouse_sensitivity = " + fixed3(s.mouse_sensitivity));
        if (s.has_mouse_capture) out.line(std::string("mouse_capture = ") + bool_text(s.mouse_capture));
        if (s.has_deadzone || s.has_port_deadzone[0])
            out.line("deadzone  = " + std::to_string(s.has_port_deadzone[0] ? s.port_deadzone[0] : s.deadzone));
    }

    if (s.has_language) {
        out.header("localization");
        out.quoted("localization", "language = ", s.language);
    }

    if (s.has_timing_mode || s.has_extra_early || s.has_extra_late) {
        out.header("vimmeth_timing");
        if (s.has_timing_mode) out.quoted("vimmeth_timing", "mode = ", s.timing_mode);
        if (s.has_extra_early) out.line("extra_early = " + std::to_string(s.extra_early));
        if (s.has_extra_late) out.line("extra_late = " + std::to_string(s.extra_late));
    }
    return out.str();
}

size_t first_non_blank(const std::string& l) {
    size_t i = 0;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    return i;
}

// The key a line carries, or false for headers, comments and lines without "=".
bool line_key(const std::string& l, std::string& key) {
    size_t b = first_non_blank(l);
    if (b >= l.size() || l[b] == '[' || l[b] == '#') return false;
    size_t eq = l.find('=', b);
    if (eq == std::string::npos) return false;
    size_t e = eq;
    while (e > b && (l[e - 1] == ' ' || l[e - 1] == '\t')) --e;
    key = l.substr(b, e - b);
    return true;
}

// Puts back, for every override, the line the file had before (or removes a
// key the file did not have), so an override never outlives its run.
std::string restore_overridden_lines(const std::string& text, const toml::value& previous) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }

    for (const UserSettingsRunOverride& o : user_settings_run_overrides()) {
        bool has_replacement = false;
        std::string replacement;
        if (previous.is_table()) {
            const auto& root = previous.as_table();
            auto t = root.find(o.table);
            if (t != root.end() && t->second.is_table()) {
                const auto& tbl = t->second.as_table();
                auto k = tbl.find(o.key);
                if (k != tbl.end()) {
                    replacement = o.key + " = " + settings_toml_value_text(k->second);
                    has_replacement = true;
                }
            }
        }

        std::string header = "[" + o.table + "]";
        size_t h = 0;
        for (; h < lines.size(); ++h)
            if (lines[h].compare(first_non_blank(lines[h]), header.size(), header) == 0) break;
        if (h == lines.size()) {
            if (has_replacement) {
                lines.push_back("");
                lines.push_back(header);
                lines.push_back(replacement);
            }
            continue;
        }
        size_t end = h + 1;
        while (end < lines.size()) {
            size_t b = first_non_blank(lines[end]);
            if (b < lines[end].size() && lines[end][b] == '[') break;
            ++end;
        }
        bool done = false;
        for (size_t i = h + 1; i < end && !done; ++i) {
            std::string key;
            if (!line_key(lines[i], key) || key != o.key) continue;
            if (has_replacement) lines[i] = replacement;
            else lines.erase(lines.begin() + long(i));
            done = true;
        }
        if (!done && has_replacement) lines.insert(lines.begin() + long(h + 1), replacement);
    }

    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// The original way: truncate and write. Used only where the folder does not
// let us create the temporary file but the file itself is writable.
bool write_in_place(const fs::path& target, const std::string& text) {
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = base_write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Temporary file in the same folder, flushed and renamed over the old one, so
// a crash or a full disk mid-save never loses the player's settings. A symbolic
// link is written through to its target and the file keeps its mode.
bool write_settings_file(const fs::path& path, const std::string& text) {
    fs::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat lst;
        if (::lstat(target.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
        std::error_code ec;
        fs::path link = fs::read_symlink(target, ec);
        if (ec) return false;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    struct stat lst;
    if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return false;  // a loop of links

    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return false;
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    // The atomic writer keeps an existing file's mode.
    if (base_write_file_atomic(target, text)) return true;
    if (exists && ::access(dir.c_str(), W_OK) != 0 && ::access(target.c_str(), W_OK) == 0)
        return write_in_place(target, text);
    return false;
}

fs::path without_trailing_separator(fs::path p) {
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

bool starts_with_dotdot(const fs::path& p) {
    return !p.empty() && *p.begin() == "..";
}

}  // namespace

void set_user_settings_install_root(const fs::path& root) {
    g_install_root = root;
}

fs::path relative_to_folder(const fs::path& path, const fs::path& folder, const fs::path& second_root) {
    if (path.empty() || folder.empty() || !path.has_root_directory()) return path;
    std::error_code ec;
    fs::path cf = without_trailing_separator(fs::weakly_canonical(folder, ec));
    if (ec) return path;
    fs::path cp = fs::weakly_canonical(path, ec);
    if (ec) return path;
    fs::path rel = cp.lexically_relative(cf);
    if (!rel.empty() && !rel.has_root_directory() && !starts_with_dotdot(rel)) return rel;
    if (starts_with_dotdot(rel) && !second_root.empty()) {
        fs::path cr = without_trailing_separator(fs::weakly_canonical(second_root, ec));
        if (!ec && cf.parent_path() == cr) {
            fs::path rel2 = cp.lexically_relative(cr);
            if (!rel2.empty() && !rel2.has_root_directory() && !starts_with_dotdot(rel2)) return rel;
        }
    }
    return path;
}

bool save_user_settings(const fs::path& path, const UserSettings& settings) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);

    toml::value previous = toml::table{};
    bool overrides = run_overrides_apply_to(path);
    if (overrides && fs::exists(path, ec) && !settings_toml_parse_file(path, previous)) previous = toml::table{};

    std::string text;
    try {
        text = generate(settings, path.parent_path());
        if (overrides) text = restore_overridden_lines(text, previous);
    } catch (...) {
        return false;  // allocation failure
    }
    return write_settings_file(path, text);
}

}  // namespace KestrixV4
