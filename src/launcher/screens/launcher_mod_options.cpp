#include "launcher/screens/launcher_mod_options.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_audio_card.h"
#include "launcher/screens/launcher_capture.h"
#include "launcher/screens/launcher_mod_features.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_settings_rows.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

using rui::tr;

struct ModIntegerEditState {
    int64_t value = 0;
    std::string text;
};

// The text field that owns the shared edit buffer (0: none).
char s_text_buffer[128];
ImGuiID s_text_owner = 0;
std::unordered_map<ImGuiID, ModIntegerEditState>& integer_states() {
    static std::unordered_map<ImGuiID, ModIntegerEditState> states;
    return states;
}

bool parse_int64(const char* s, int64_t* out) {
    if (!s || !*s) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    if (errno || end == s || *end) return false;
    *out = v;
    return true;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void note_failure_or_refresh(LauncherModel* m, bool ok) {
    if (!ok) {
        mod_note_error(m);
        return;
    }
    if (m && (m->bios_verify || m->bios_verify_ctx) && m->bios_applies) launcher_model_refresh_bios_status(m);
}

}  // namespace

int64_t mod_integer_commit(int64_t value, int64_t minimum, int64_t maximum, int64_t step) {
    if (maximum < minimum) maximum = minimum;
    const int64_t v = clamp64(value, minimum, maximum);
    if (step < 2) return v;
    // Unsigned: the distance between bounds from a manifest can pass the
    // signed range near the int64 limits.
    const uint64_t off = uint64_t(v) - uint64_t(minimum);
    return int64_t(uint64_t(v) - off % uint64_t(step));
}

void mod_option_control(const char* label) {
    const LauncherTheme* th = g_th;
    if (g_psx_compact_settings) {
        const float w = settings_fit_w(label, th, 0, false);
        row_label_right(label, th, w);
        ImGui::SetNextItemWidth(w);
        return;
    }
    const float row_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float one_line = ImGui::CalcTextSize(tr(label)).x;
    ImGui::AlignTextToFramePadding();
    if (avail >= 490 && one_line <= 240) {
        ImGui::PushTextWrapPos(row_x + 250);
        ImGui::TextUnformatted(tr(label));
        ImGui::PopTextWrapPos();
        ImGui::SameLine(row_x + 260);
    } else {
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(tr(label));
        ImGui::PopTextWrapPos();
    }
    ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x, 1.0f, 230.0f));
}

int rui_mod_text_control(const char* value, char* out, size_t out_size, bool with_browse) {
    int flags = 0;
    const ImGuiID id = ImGui::GetID("##text");
    // Only the field being edited uses the shared buffer; the others show
    // their value from a copy, so they never overwrite an edit in progress.
    char shown[128];
    const bool owner = s_text_owner == id;
    char* buf = owner ? s_text_buffer : shown;
    if (!owner) std::snprintf(shown, sizeof shown, "%s", value ? value : "");
    const ImGuiStyle& st = ImGui::GetStyle();
    const float s = st.ItemSpacing.x;
    const float b = s + ImGui::CalcTextSize(tr("Browse")).x + ImGui::CalcTextSize(tr("Clear")).x + 4 * st.FramePadding.x;
    const float need = s + b + 96;
    if (with_browse) {
        const float avail = ImGui::GetContentRegionAvail().x;
        float w = ImGui::CalcItemWidth();
        if (avail >= need) w = std::min(w, avail - (s + b));
        ImGui::SetNextItemWidth(std::max(w, 1.0f));
    }
    ImGui::InputText("##text", buf, 128);
    if (ImGui::IsItemActivated() && !owner) {
        std::memcpy(s_text_buffer, shown, sizeof s_text_buffer);
        s_text_owner = id;
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        if (out_size) std::snprintf(out, out_size, "%s", buf);
        flags |= 1;
    }
    if (ImGui::IsItemDeactivated() && s_text_owner == id) s_text_owner = 0;
    if (with_browse) {
        if (ImGui::GetContentRegionAvail().x >= need) ImGui::SameLine();
        if (ImGui::Button(tr("Browse"))) flags |= 256;
        if (ImGui::GetContentRegionAvail().x >= b) ImGui::SameLine();
        if (ImGui::Button(tr("Clear"))) {
            if (out_size) out[0] = 0;
            flags |= 1;
        }
    }
    return flags;
}

bool draw_mod_text_option(LauncherModel* m, const char* package_id, const char* feature_id,
                          const DidezoLauncherCModOption& o, char* buffer) {
    mod_option_control(o.label);
    const DidezoLauncherCModProvider* mp = m ? m->mod_provider : nullptr;
    DidezoLauncherModTextPathV1 spec{};
    const bool browse =
        mp && didezo_launcher_get_mod_text_path_v1(mp, package_id, feature_id ? feature_id : "", o.id, &spec) != 0;
    const int flags = rui_mod_text_control(o.value, buffer, 128, browse);
    if (!(flags & 256)) return (flags & 1) != 0;
    const std::string pkg = package_id ? package_id : "", feat = feature_id ? feature_id : "", opt = o.id;
    if (flags & 1) note_failure_or_refresh(m, launcher_mod_text_path_set(mp, pkg.c_str(), feat.c_str(), opt.c_str(), buffer));
    std::vector<std::string> patterns;
    for (int i = 0; i < std::clamp(spec.pattern_count, 0, 8); ++i) patterns.emplace_back(spec.patterns[i]);
    ui_pick_file(m, o.label, patterns, spec.title, [m, mp, pkg, feat, opt](const char* path) {
        if (path && *path)
            note_failure_or_refresh(m, launcher_mod_text_path_set(mp, pkg.c_str(), feat.c_str(), opt.c_str(), path));
    });
    return false;
}

int mod_scale_decimals(int64_t scale) {
    int decimals = 1;
    for (int64_t s = scale; s > 19; s /= 10) ++decimals;
    return decimals;
}

int64_t mod_scaled_value(double shown, int64_t scale) { return int64_t(std::llround(shown * double(scale))); }

bool rui_mod_integer_control(int64_t* value, int64_t minimum, int64_t maximum, int64_t step, bool slider,
                             int64_t scale) {
    constexpr int64_t kExact = (int64_t(1) << 53) - 1;
    constexpr int64_t kHalf = int64_t(1) << 62;
    if (slider && scale > 1 && minimum >= -kExact && maximum <= kExact) {
        const int decimals = mod_scale_decimals(scale);
        double shown = double(*value) / double(scale);
        const double lo = double(minimum) / double(scale), hi = double(maximum) / double(scale);
        char fmt[16];
        std::snprintf(fmt, sizeof fmt, "%%.%df", decimals);
        if (ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &lo, &hi, fmt, ImGuiSliderFlags_AlwaysClamp)) {
            *value = mod_scaled_value(shown, scale);
            return true;
        }
        return false;
    }
    if (slider && scale < 2 && minimum >= -kHalf && maximum <= kHalf)
        return ImGui::SliderScalar("##integer", ImGuiDataType_S64, value, &minimum, &maximum, "%lld");
    const int64_t st = std::max<int64_t>(step, 1);
    return ImGui::InputScalar("##integer", ImGuiDataType_S64, value, &st, &st, "%lld");
}

bool draw_mod_integer_option(const DidezoLauncherCModOption& o, char* buffer, bool audio_buffer) {
    mod_option_control(o.label);
    int64_t parsed = o.min;
    if (!parse_int64(o.value, &parsed)) parsed = o.min;
    const int64_t clamped = clamp64(parsed, o.min, std::max(o.min, o.max));
    if (audio_buffer && o.min == 20 && o.max == 180 && o.step == 5) {
        int v = int(clamped);
        if (!draw_audio_buffer_slider("##audio_buffer", &v)) return false;
        std::snprintf(buffer, 128, "%d", v);
        return true;
    }
    const ImGuiID id = ImGui::GetID("##integer");
    ModIntegerEditState& st = integer_states()[id];
    if (st.text != o.value) {
        st.value = clamped;
        st.text = o.value;
    }
    const bool changed = rui_mod_integer_control(&st.value, o.min, o.max, std::max<int64_t>(o.step, 1), o.slider != 0,
                                                 o.display_divisor);
    const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    if (!commit) return false;
    st.value = mod_integer_commit(st.value, o.min, o.max, o.step);
    std::snprintf(buffer, 128, "%lld", static_cast<long long>(st.value));
    st.text = buffer;
    return true;
}

const char* mod_binding_slot_text(const char* slot, char* out, size_t out_size) {
    static const char* const kMouse[5] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
    int64_t n = 0;
    if (!slot || !*slot || std::strcmp(slot, "none") == 0) return tr("Add...");
    if (std::strcmp(slot, "wheel:up") == 0) return tr("Wheel up");
    if (std::strcmp(slot, "wheel:down") == 0) return tr("Wheel down");
    if (std::strncmp(slot, "mouse:", 6) == 0 && parse_int64(slot + 6, &n) && n >= 1 && n <= 5) return tr(kMouse[n - 1]);
    if (std::strncmp(slot, "key:", 4) == 0 && parse_int64(slot + 4, &n) && n >= 1 && n <= 511) {
        const char* name = SDL_GetScancodeName(SDL_Scancode(n));
        if (name && *name) {
            std::snprintf(out, out_size, "%s", name);
            return out;
        }
    }
    std::snprintf(out, out_size, "%s", slot);
    return out;
}

void mod_binding_join(const char* const slots[3], char* out, size_t out_size) {
    const bool third = std::strcmp(slots[2], "none") != 0;
    const bool second = third || std::strcmp(slots[1], "none") != 0;
    std::string v = slots[0];
    if (second) v += std::string(",") + slots[1];
    if (third) v += std::string(",") + slots[2];
    std::snprintf(out, out_size, "%s", v.c_str());
}

bool draw_mod_binding_option(const DidezoLauncherCModOption& o, char* buffer) {
    ModBindingCapture& cap = mod_binding_capture();
    const int frame = ImGui::GetFrameCount();
    if (cap.owner && (frame - cap.frame > 1 || ImGui::GetIO().AppFocusLost)) {
        cap.owner = 0;
        cap.slot = 0;
        cap.text.clear();
    }
    const int id = int(ImGui::GetID("##binding"));
    std::string slots[3] = {"none", "none", "none"};
    {
        const std::string v = o.value;
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t comma = v.find(',', start);
            slots[i] = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    bool changed = false;
    if (cap.owner == id) {
        cap.frame = frame;
        if (!cap.text.empty()) {
            slots[std::clamp(cap.slot, 0, 2)] = cap.text;
            cap.owner = 0;
            cap.slot = 0;
            cap.text.clear();
            changed = true;
        }
    }
    const float row_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr(o.label));
    ImGui::SameLine(row_x + 260);
    for (int i = 0; i < 3; ++i) {
        if (i) ImGui::SameLine();
        ImGui::PushID(i);
        const bool capturing = cap.owner == id && cap.slot == i;
        char name[64];
        const char* text = capturing ? tr("Press...") : mod_binding_slot_text(slots[i].c_str(), name, sizeof name);
        if (ImGui::Button(text, ImVec2(120, 0))) {
            cap.owner = id;
            cap.slot = i;
            cap.wheel = o.wheel_allowed != 0;
            cap.frame = frame;
            cap.text.clear();
        }
        if (ImGui::IsItemHovered()) {
            char tipbuf[320];
            std::snprintf(tipbuf, sizeof tipbuf, tr("%s\nClick to rebind; right-click to clear. Escape cancels.%s"),
                          text, o.wheel_allowed ? tr(" Wheel input is allowed.") : "");
            rui_item_tooltip_now(tipbuf);
        }
        if (!capturing && ImGui::IsItemClicked(ImGuiMouseButton_Right) && slots[i] != "none") {
            slots[i] = "none";
            changed = true;
        }
        ImGui::PopID();
    }
    ImGui::SameLine();
    if (ImGui::SmallButton(tr("Reset"))) {
        cap.owner = 0;
        cap.slot = 0;
        cap.text.clear();
        std::snprintf(buffer, 128, "%s", o.default_value);
        return true;
    }
    if (!changed) return false;
    const char* const parts[3] = {slots[0].c_str(), slots[1].c_str(), slots[2].c_str()};
    mod_binding_join(parts, buffer, 128);
    return true;
}

void draw_mod_feature_option(LauncherModel* m, const DidezoLauncherCModFeature& f,
                             const DidezoLauncherCModOption& o) {
    const DidezoLauncherCModProvider* mp = m ? m->mod_provider : nullptr;
    ImGui::PushID(o.id);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", o.value);
    const bool disabled = o.disabled != 0;
    if (disabled) ImGui::BeginDisabled();
    bool changed = false;
    switch (o.kind) {
    case 0: {
        bool on = std::strcmp(o.value, "true") == 0;
        bool clicked;
        if (g_psx_compact_settings) {
            row_label_right(o.label, g_th, ImGui::GetFrameHeight());
            clicked = ImGui::Checkbox("##boolean", &on);
        } else {
            clicked = ImGui::Checkbox(tr(o.label), &on);
        }
        if (clicked) {
            std::snprintf(buf, sizeof buf, "%s", on ? "true" : "false");
            changed = true;
        }
        break;
    }
    case 1: {
        mod_option_control(o.label);
        std::string preview = o.value;
        std::vector<DidezoLauncherCModChoice> choices;
        for (int i = 0; mp && mp->feature_choice_get && i < o.choice_count; ++i) {
            DidezoLauncherCModChoice c{};
            if (!mp->feature_choice_get(mp->context, f.package_id, f.id, o.id, i, &c)) continue;
            if (std::strcmp(c.value, o.value) == 0) preview = c.label[0] ? c.label : c.value;
            choices.push_back(c);
        }
        if (ImGui::BeginCombo("##choice", preview.c_str())) {
            for (size_t i = 0; i < choices.size(); ++i) {
                const bool sel = std::strcmp(choices[i].value, o.value) == 0;
                ImGui::PushID(int(i));
                if (ImGui::Selectable(choices[i].label[0] ? choices[i].label : choices[i].value, sel)) {
                    std::snprintf(buf, sizeof buf, "%s", choices[i].value);
                    changed = true;
                }
                if (sel) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        break;
    }
    case 3:
        changed = draw_mod_text_option(m, f.package_id, f.id, o, buf);
        break;
    case 4:
        changed = draw_mod_binding_option(o, buf);
        break;
    default:
        changed = draw_mod_integer_option(o, buf,
                                          std::strcmp(f.package_id, "psx.audio.low-latency") == 0 &&
                                              std::strcmp(f.id, "low-latency-audio") == 0 &&
                                              std::strcmp(o.id, "target_ms") == 0);
        break;
    }
    const bool hovered = ImGui::IsItemHovered();
    if (disabled) ImGui::EndDisabled();
    if (hovered && !disabled && o.description[0]) {
        rui_item_tooltip_now(tr(o.description), 420);
    }
    if (!disabled && changed && mp && mp->feature_set_option)
        note_failure_or_refresh(m, mp->feature_set_option(mp->context, f.package_id, f.id, o.id, buf) != 0);
    ImGui::PopID();
}
