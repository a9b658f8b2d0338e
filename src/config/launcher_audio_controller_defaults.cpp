// [launcher], [audio] and [controller]: the title's defaults beneath the user's settings.
#include <fmt/format.h>

#include <stdexcept>

#include "config/config_read.h"
#include "config/user_settings.h"

namespace KestrixV4 {
namespace {

// Taken as unsigned, so a negative value fails every range check.
bool in_range(int64_t v, uint64_t lo, uint64_t hi) {
    const uint64_t u = uint64_t(v);
    return u >= lo && u <= hi;
}

void read_bool(const toml::value& t, const char* key, bool& out) {
    if (t.contains(key)) out = t.at(key).as_boolean();
}

void read_flagged_bool(const toml::value& t, const char* key, bool& out, bool& has) {
    if (!t.contains(key)) return;
    out = t.at(key).as_boolean();
    has = true;
}

void read_stick_units(const toml::value& t, const char* key, int32_t& out, bool& has) {
    if (!t.contains(key)) return;
    const int64_t v = t.at(key).as_integer();
    if (!in_range(v, 0, 32767))
        throw std::runtime_error(fmt::format("[controller] {} out of range (0..32767): {}", key, v));
    out = int32_t(v);
    has = true;
}

int32_t analog_or_digital(bool analog) { return analog ? kPadModeAnalog : kPadModeDigital; }

bool known_direct_shortcut(const std::string& s) {
    return s == "rewind" || s == "save_state_menu" || s == "fast_forward" || s == "fast_forward_toggle";
}

}  // namespace

void read_launcher_table(const toml::value& t, RuntimeConfig& rc) { read_bool(t, "quick_controls", rc.quick_controls); }

void read_audio_table(const toml::value& t, RuntimeConfig& rc) {
    if (t.contains("buffer_ms")) {
        const int64_t ms = t.at("buffer_ms").as_integer();
        if (!in_range(ms, 30, 500))
            throw std::runtime_error(fmt::format("[audio] buffer_ms out of range (30..500): {}", ms));
        rc.buffer_ms = int32_t(ms);
    }
    read_bool(t, "spu_hq", rc.spu_hq);
}

void read_controller_table(const toml::value& t, RuntimeConfig& rc) {
    // Later keys win: per-port over shared, text over boolean.
    if (t.contains("default_analog")) {
        rc.p1_mode = rc.p2_mode = analog_or_digital(t.at("default_analog").as_boolean());
        rc.has_pad_mode = true;
    }
    if (t.contains("p1_analog")) {
        rc.p1_mode = analog_or_digital(t.at("p1_analog").as_boolean());
        rc.has_pad_mode = true;
    }
    if (t.contains("p2_analog")) {
        rc.p2_mode = analog_or_digital(t.at("p2_analog").as_boolean());
        rc.has_pad_mode = true;
    }
    if (t.contains("default_mode")) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(t.at("default_mode").as_string().str, kPadModeAnalog);
        rc.has_pad_mode = true;
    }
    if (t.contains("p1_mode")) {
        rc.p1_mode = pad_mode_from_string(t.at("p1_mode").as_string().str, kPadModeAnalog);
        rc.has_pad_mode = true;
    }
    if (t.contains("p2_mode")) {
        rc.p2_mode = pad_mode_from_string(t.at("p2_mode").as_string().str, kPadModeAnalog);
        rc.has_pad_mode = true;
    }
    if (t.contains("p1_device")) {
        rc.p1_device = t.at("p1_device").as_string().str;
        rc.has_p1_device = !rc.p1_device.empty();
    }
    if (t.contains("p2_device")) {
        rc.p2_device = t.at("p2_device").as_string().str;
        rc.has_p2_device = !rc.p2_device.empty();
    }
    read_bool(t, "lock_mode", rc.lock_mode);
    read_bool(t, "lock_device", rc.lock_device);
    read_stick_units(t, "deadzone", rc.deadzone, rc.has_deadzone);
    if (t.contains("multitap_port")) {
        const int64_t port = t.at("multitap_port").as_integer();
        if (port != 1 && port != 2)
            throw std::runtime_error(fmt::format("[controller] multitap_port must be 1 or 2, got {}", port));
        rc.multitap_port = int32_t(port);
        rc.has_multitap_port = true;
    }
    read_flagged_bool(t, "multitap", rc.multitap, rc.has_multitap);
    read_flagged_bool(t, "multitap_analog", rc.multitap_analog, rc.has_multitap_analog);
    read_bool(t, "legacy_pad_config", rc.legacy_pad_config);
    if (t.contains("direct_shortcut")) {
        rc.direct_shortcut = t.at("direct_shortcut").as_string().str;
        if (!known_direct_shortcut(rc.direct_shortcut))
            throw std::runtime_error(fmt::format(
                "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
                "got '{}'",
                rc.direct_shortcut));
        // A shortcut without its button would bind nothing.
        if (!t.contains("direct_shortcut_button"))
            throw std::runtime_error("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut_button = t.at("direct_shortcut_button").as_string().str;
    }
    read_bool(t, "select_shortcuts", rc.select_shortcuts);
    read_bool(t, "experimental_jogcon_force_feedback", rc.experimental_jogcon_force_feedback);
    read_bool(t, "experimental_jogcon_force_feedback_invert", rc.experimental_jogcon_force_feedback_invert);
    read_stick_units(t, "anti_deadzone", rc.anti_deadzone, rc.has_anti_deadzone);
}

}  // namespace KestrixV4
