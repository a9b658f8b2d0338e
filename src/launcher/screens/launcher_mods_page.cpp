// The Mods page: the ROM patch, installed packages with rollback and removal,
// and the features view. Every frame fetches afresh from the mod provider;
// the page keeps only the view, the search text and two selections.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_mod_features.h"
#include "launcher/screens/launcher_mod_options.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

using rui::tr;
ImVec4 col(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }

bool features_available(const DidezoLauncherCModProvider* mp) {
    return mp->feature_count && mp->feature_get && mp->feature_option_get && mp->feature_enable &&
           mp->feature_set_option;
}

void refresh_bios(LauncherModel* m) {
    if (m->bios_applies && (m->bios_verify || m->bios_verify_ctx)) launcher_model_refresh_bios_status(m);
}

const char* channel_badge(int c) { return c == 1 ? "EXP" : c == 2 ? "DEV" : nullptr; }
const char* channel_word(int c) { return c == 1 ? "EXPERIMENTAL" : c == 2 ? "DEVELOPER" : nullptr; }
const char* channel_explanation(int c) {
    return c == 1 ? "Works, but has not been validated on this game. Expect rough edges, and turn it off if something "
                    "looks wrong."
                  : "A work-in-progress instrument rather than a player feature. Released builds do not include it -- "
                    "you are seeing it because this is a local build.";
}
ImVec4 channel_colour(int c, const LauncherTheme* th) { return col(c == 1 ? th->warn : th->heading); }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void source_link(const char* name, const char* url, const LauncherTheme* th) {
    if (!url[0]) return;
    ImGui::TextColored(col(th->text_muted), "%s", tr("Source: "));
    ImGui::SameLine(0, 0);
    ImGui::TextLinkOpenURL(name[0] ? name : tr("Project page"), url);
}

bool package_shown(const DidezoLauncherCModProvider* mp, const DidezoLauncherCModPackage& p) {
    return launcher_mod_package_listed(mp, p.id) && !mod_package_builtin(p.id);
}

void draw_rom_patch(LauncherModel* m, const LauncherTheme* th) {
    ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders);
    eyebrow_tracked(tr("ROM PATCH"));
    bool on = m->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95 - 70 - 8);
    if (ImGui::Button(tr("Browse..."), ImVec2(95, 28)))
        ui_pick_file(m, tr("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, tr("ROM patches"), [m](const char* p) {
            if (p) launcher_model_set_rom_patch(m, p);
        });
    ImGui::SameLine(0, 8);
    ImGui::BeginDisabled(!m->settings.rom_patch_path[0]);
    if (ImGui::Button(tr("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();
    char shown[384];
    const bool has_path = m->settings.rom_patch_path[0] != 0;
    elide_left(has_path ? m->settings.rom_patch_path : tr("No patch selected"), ImGui::GetContentRegionAvail().x, shown,
               sizeof shown);
    ImGui::TextColored(col(th->text_muted), "%s", shown);
    if (has_path && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
    const char* note = m->rom_patch_info[0];
    if (note && *note) ImGui::TextWrapped("%s", note);
    if (m->patch_status[0]) ImGui::TextColored(col(th->accent), "%s", m->patch_status);
    ImGui::EndChild();
}

void draw_failed_packages(const DidezoLauncherCModProvider* mp, const LauncherTheme* th) {
    if (!mp->load_failure_count || !mp->load_failure_get) return;
    const int n = mp->load_failure_count(mp->context);
    if (n < 1) return;
    char title[128];
    std::snprintf(title, sizeof title,
                  tr(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), n);
    if (ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::TextColored(col(th->text_muted), "%s",
                           tr("These are not installed. Fix the manifest and restart, or run: psxmod validate <path>"));
        for (int i = 0; i < n; ++i) {
            DidezoLauncherCModDiagnostic d{};
            if (!mp->load_failure_get(mp->context, i, &d)) continue;
            ImGui::PushID(i);
            ImGui::TextColored(col(th->warn), "%s", d.message);
            if (d.resource[0]) ImGui::TextWrapped("%s", d.resource);
            ImGui::PopID();
            ImGui::Spacing();
        }
    }
    ImGui::Separator();
    ImGui::Spacing();
}

void draw_package_option(LauncherModel* m, const DidezoLauncherCModPackage& p, const DidezoLauncherCModOption& o) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    ImGui::PushID(o.id);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", o.value);
    bool changed = false;
    switch (o.kind) {
    case 0: {
        bool on = std::strcmp(buf, "true") == 0;
        if (ImGui::Checkbox(tr(o.label), &on)) {
            std::snprintf(buf, sizeof buf, "%s", on ? "true" : "false");
            changed = true;
        }
        break;
    }
    case 1: {
        mod_option_control(o.label);
        std::vector<DidezoLauncherCModChoice> choices;
        for (int i = 0; mp->choice_get && i < o.choice_count; ++i) {
            DidezoLauncherCModChoice c{};
            if (mp->choice_get(mp->context, p.id, o.id, i, &c)) choices.push_back(c);
        }
        const char* preview = buf;
        for (const DidezoLauncherCModChoice& c : choices)
            if (std::strcmp(c.value, buf) == 0) preview = c.label[0] ? c.label : c.value;
        std::string shown = preview;
        if (ImGui::BeginCombo("##choice", shown.c_str())) {
            for (const DidezoLauncherCModChoice& c : choices) {
                const bool sel = std::strcmp(c.value, buf) == 0;
                if (ImGui::Selectable(c.label, sel)) {
                    std::snprintf(buf, sizeof buf, "%s", c.value);
                    changed = true;
                }
                if (sel) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        break;
    }
    case 3:
        changed = draw_mod_text_option(m, p.id, nullptr, o, buf);
        break;
    case 4:
        changed = draw_mod_binding_option(o, buf);
        break;
    default:
        changed = draw_mod_integer_option(o, buf, false);
        break;
    }
    if (o.description[0] && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420);
        ImGui::TextUnformatted(o.description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    if (changed) {
        if (!mp->set_option || !mp->set_option(mp->context, p.id, o.id, buf)) mod_note_error(m);
        refresh_bios(m);
    }
    ImGui::PopID();
}

void draw_package_detail(LauncherModel* m, const LauncherTheme* th, bool features) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    DidezoLauncherCModPackage p{};
    if (!mp->package_get(mp->context, m->mod_package_selected, &p) || !package_shown(mp, p)) {
        ImGui::TextColored(col(th->text_muted), "%s", tr("Install or select a package to configure it."));
        return;
    }
    ImGui::TextColored(col(th->heading), "%s", p.name);
    ImGui::SameLine();
    ImGui::TextColored(col(th->text_muted), "%s", p.version);
    if (p.author[0]) draw_linkified_mod_author(p.author, p.author_links, p.author_link_count, th);
    if (p.description[0]) ImGui::TextWrapped("%s", p.description);
    source_link(p.source_name, p.source_url, th);
    if (p.license[0]) ImGui::TextColored(col(th->text_muted), tr("License: %s"), p.license);
    ImGui::Spacing();
    if (!features) {
        bool on = p.has_enabled_feature != 0;
        if (ImGui::Checkbox(tr("Enabled"), &on)) {
            if (!mp->enable || !mp->enable(mp->context, p.id, on ? 1 : 0)) mod_note_error(m);
            refresh_bios(m);
        }
    }
    if (mp->version_count && mp->version_get && mp->select && mp->version_count(mp->context, p.id) >= 2) {
        const int nv = mp->version_count(mp->context, p.id);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(170);
        if (ImGui::BeginCombo("##mod_version", p.version)) {
            for (int i = 0; i < nv; ++i) {
                DidezoLauncherCModVersion v{};
                if (!mp->version_get(mp->context, p.id, i, &v)) continue;
                ImGui::PushID(i);
                if (ImGui::Selectable(v.version, v.selected != 0) && !mp->select(mp->context, p.id, v.version))
                    mod_note_error(m);
                if (v.selected) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select an installed version (rollback)"));
    }
    if (p.removable) {
        ImGui::SameLine();
        if (ImGui::Button(tr("Remove"))) ImGui::OpenPopup("Remove mod package?");
        if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextWrapped(tr("Remove %s %s from this installation?"), p.name, p.version);
            if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
            ImGui::SameLine();
            if (ImGui::Button(tr("Remove"), ImVec2(110, 0))) {
                if (mp->remove && mp->remove(mp->context, p.id, p.version)) {
                    if (m->mod_package_selected > 0) --m->mod_package_selected;
                } else {
                    mod_note_error(m);
                }
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    ImGui::Separator();
    if (features || p.option_count <= 0 || !mp->option_get) return;
    std::string group;
    bool first = true;
    for (int i = 0; i < p.option_count; ++i) {
        DidezoLauncherCModOption o{};
        if (!mp->option_get(mp->context, p.id, i, &o)) continue;
        if (m->mod_search[0]) {
            DidezoLauncherCModPackage q = p;
            std::snprintf(q.name, sizeof q.name, "%s", o.label);
            std::snprintf(q.description, sizeof q.description, "%s %s", o.description, o.group);
            if (!mod_text_matches(m->mod_search, q)) continue;
        }
        if (first || group != o.group) {
            first = false;
            group = o.group;
            ImGui::Spacing();
            ImGui::TextColored(col(th->accent), "%s", o.group[0] ? o.group : tr("General"));
            ImGui::Separator();
        }
        draw_package_option(m, p, o);
    }
}

void draw_packages_view(LauncherModel* m, const LauncherTheme* th, bool features) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    if (!mp->package_count || !mp->package_get) return;
    draw_mod_install_button(m, false);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", tr("Search mods and options..."), m->mod_search, sizeof m->mod_search);
    if (m->mod_notice[0]) {
        ImGui::SameLine();
        ImGui::TextColored(col(th->warn), "%s", m->mod_notice);
    }
    ImGui::Spacing();
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Borders);
    const int n = mp->package_count(mp->context);
    int first = -1, drawn = 0;
    bool selection_listed = false;
    for (int i = 0; i < n; ++i) {
        DidezoLauncherCModPackage p{};
        if (!mp->package_get(mp->context, i, &p) || !package_shown(mp, p)) continue;
        if (first < 0) first = i;
        if (i == m->mod_package_selected) selection_listed = true;
        if (!mod_text_matches(m->mod_search, p)) continue;
        char label[196];
        if (features)
            std::snprintf(label, sizeof label, "%s\n%s", p.name, p.version);
        else
            std::snprintf(label, sizeof label, "%s\n%s  %s", p.name, p.version,
                          tr(p.has_enabled_feature ? "[enabled]" : "[disabled]"));
        ImGui::PushID(i);
        if (ImGui::Selectable(label, i == m->mod_package_selected, 0, ImVec2(0, 52))) m->mod_package_selected = i;
        if (p.reserved_flag) ImGui::TextColored(col(th->warn), "%s", p.reserved);
        ImGui::PopID();
        ++drawn;
    }
    if (!drawn) ImGui::TextColored(col(th->text_muted), "%s", tr("No matching packages."));
    ImGui::EndChild();
    if (!selection_listed && first >= 0) m->mod_package_selected = first;
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
    draw_package_detail(m, th, features);
    ImGui::EndChild();
}

void draw_feature_detail(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCModFeature& f) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    ImGui::TextColored(col(th->heading), "%s", f.name);
    if (m->quick_mods_offered && mp->feature_set_quick) {
        bool quick = f.quick_visible != 0;
        if (ImGui::Checkbox(tr("Show in Quick Mods"), &quick) &&
            !mp->feature_set_quick(mp->context, f.package_id, f.id, quick ? 1 : 0))
            mod_note_error(m);
    }
    if (channel_word(f.channel)) {
        ImGui::SameLine();
        ImGui::TextColored(channel_colour(f.channel, th), "%s", tr(channel_word(f.channel)));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        ImGui::TextColored(col(th->text_muted), "%s", f.group);
    }
    ImGui::TextColored(col(th->text_muted), "%s %s%s%s", tr("From"), f.package_name[0] ? f.package_name : f.package_id,
                       f.package_version[0] ? " " : "", f.package_version);
    if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
    source_link(f.source_name, f.source_url, th);
    if (channel_word(f.channel)) {
        ImGui::PushStyleColor(ImGuiCol_Text, channel_colour(f.channel, th));
        ImGui::TextWrapped("%s", tr(channel_explanation(f.channel)));
        ImGui::PopStyleColor();
        ImGui::Spacing();
    }
    if (f.description[0]) ImGui::TextWrapped("%s", f.description);
    ImGui::Spacing();
    if (f.reserved) {  // camera controls
        ImGui::Separator();
        ImGui::Spacing();
        ImGui::TextColored(col(th->accent), "%s", tr("3D camera controls"));
        ImGui::TextWrapped("%s", tr(f.enabled ? "This mod adds live camera input. Review the current right-stick and "
                                                "keyboard bindings before playing."
                                              : "Enable this feature to expose its camera bindings on the Controller "
                                                "page."));
        if (f.enabled && ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
        ImGui::Spacing();
    }
    if (f.option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string group;
        bool first = true;
        for (int i = 0; i < f.option_count; ++i) {
            DidezoLauncherCModOption o{};
            if (!mp->feature_option_get(mp->context, f.package_id, f.id, i, &o)) continue;
            if (first || group != o.group) {
                first = false;
                group = o.group;
                ImGui::Spacing();
                ImGui::TextColored(col(th->accent), "%s", o.group[0] ? o.group : tr("Configuration"));
                ImGui::Separator();
            }
            draw_mod_feature_option(m, f, o);
        }
    }
    draw_mod_resource_rows(m, th, f);
    draw_mod_feature_diagnostics(mp, th, f);
}

void draw_features_view(LauncherModel* m, const LauncherTheme* th) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    draw_mod_install_button(m, true);
    ImGui::SameLine();
    if (ImGui::Button(tr("Disable all"))) disable_all_mod_features(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", tr("Search features, groups, packages..."), m->mod_search,
                             sizeof m->mod_search);
    if (m->mod_notice[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th->warn));
        ImGui::TextWrapped("%s", m->mod_notice);
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    int listed = 0;
    const std::vector<ModFeatureListItem> items = mod_feature_list(m, &listed);
    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders);
    int drawn = 0;
    for (size_t at = 0; at < items.size();) {
        size_t end = at;
        while (end < items.size() && std::strcmp(items[end].feature.group, items[at].feature.group) == 0) ++end;
        const char* group = items[at].feature.group;
        ImGui::PushID(group[0] ? group : "##general");
        if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
        const bool open = ImGui::CollapsingHeader(group[0] ? group : tr("General"), ImGuiTreeNodeFlags_DefaultOpen);
        for (size_t k = at; open && k < end; ++k) {
            const DidezoLauncherCModFeature& f = items[k].feature;
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s %s\n%s%s%s", tr(f.enabled ? "Disable" : "Enable"), f.name, f.description,
                                  f.diagnostic[0] ? "\n" : "", f.diagnostic);
            if (f.has_diagnostic) {
                ImGui::SameLine();
                ImGui::TextColored(col(th->warn), "!");
                if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
            }
            if (channel_badge(f.channel)) {
                ImGui::SameLine();
                ImGui::TextColored(channel_colour(f.channel, th), "%s", channel_badge(f.channel));
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s\n%s", tr(channel_word(f.channel)), tr(channel_explanation(f.channel)));
            }
            ImGui::SameLine();
            char label[320];
            std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                          f.package_version[0] ? "  " : "", f.package_version);
            if (ImGui::Selectable(label, items[k].index == m->mod_selected, 0, ImVec2(0, 44)))
                m->mod_selected = items[k].index;
            ImGui::PopID();
            ImGui::PopID();
            ++drawn;
        }
        ImGui::PopID();
        at = end;
    }
    if (!drawn)
        ImGui::TextColored(col(th->text_muted), "%s", tr(listed ? "No matching features." : "No mod features installed."));
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
    DidezoLauncherCModFeature f{};
    if (listed && mp->feature_get(mp->context, m->mod_selected, &f) && launcher_mod_feature_listed(mp, &f))
        draw_feature_detail(m, th, f);
    else
        ImGui::TextColored(col(th->text_muted), "%s", tr("Install or select a feature to configure it."));
    ImGui::EndChild();
}

}  // namespace

std::vector<ModFeatureListItem> mod_feature_list(LauncherModel* m, int* listed_out) {
    std::vector<ModFeatureListItem> items;
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    const int n = mp->feature_count(mp->context);
    if (n < 1)
        m->mod_selected = 0;
    else if (m->mod_selected >= n)
        m->mod_selected = n - 1;
    int listed = 0, first = -1;
    bool selection_listed = false;
    const std::string needle = lower(m->mod_search);
    for (int i = 0; i < n; ++i) {
        ModFeatureListItem it{};
        it.index = i;
        const DidezoLauncherCModFeature& f = it.feature;
        if (!mp->feature_get(mp->context, i, &it.feature) || !launcher_mod_feature_listed(mp, &f) ||
            mod_package_builtin(f.package_id))
            continue;
        ++listed;
        if (first < 0) first = i;
        if (i == m->mod_selected) selection_listed = true;
        if (!needle.empty()) {
            std::string hay = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description +
                              " " + f.package_name + " " + f.package_id + " " + f.diagnostic;
            if (channel_word(f.channel)) hay += std::string(" ") + channel_word(f.channel);
            if (lower(hay).find(needle) == std::string::npos) continue;
        }
        items.push_back(it);
    }
    std::stable_sort(items.begin(), items.end(), mod_feature_less);
    if (listed && !selection_listed) m->mod_selected = items.empty() ? first : items.front().index;
    if (listed_out) *listed_out = listed;
    return items;
}

void disable_all_mod_features(LauncherModel* m) {
    const DidezoLauncherCModProvider* mp = m ? m->mod_provider : nullptr;
    if (!mp || !mp->feature_count || !mp->feature_get || !mp->feature_enable) return;
    const int n = mp->feature_count(mp->context);
    std::vector<DidezoLauncherCModFeature> snapshot(std::max(n, 0));
    for (int i = 0; i < n; ++i) {
        snapshot[i] = {};
        if (!mp->feature_get(mp->context, i, &snapshot[i])) {
            mod_note_error(m);
            return;
        }
    }
    std::vector<size_t> switched;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        const DidezoLauncherCModFeature& f = snapshot[i];
        if (mod_package_builtin(f.package_id) || launcher_mod_feature_concealed(mp, &f) || !f.enabled) continue;
        if (mp->feature_enable(mp->context, f.package_id, f.id, 0)) {
            switched.push_back(i);
            continue;
        }
        char why[256] = "";
        const char* e = mp->error ? mp->error(mp->context) : nullptr;
        if (e && *e) std::snprintf(why, sizeof why, "%s", e);
        for (auto it = switched.rbegin(); it != switched.rend(); ++it)
            mp->feature_enable(mp->context, snapshot[*it].package_id, snapshot[*it].id, 1);
        if (why[0])
            std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s", why);
        else
            mod_note_error(m);
        return;
    }
    refresh_bios(m);
    std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s", tr("All mod features disabled. Changes apply on PLAY."));
}

void draw_mod_feature_diagnostics(const DidezoLauncherCModProvider* mp, const LauncherTheme* th,
                                  const DidezoLauncherCModFeature& f) {
    if (f.diagnostic[0]) {
        ImGui::Spacing();
        ImGui::TextColored(col(f.has_diagnostic ? th->warn : th->text_muted), "%s", f.diagnostic);
    }
    if (!mp || !mp->diagnostic_count || !mp->diagnostic_get) return;
    const int n = mp->diagnostic_count(mp->context, f.package_id, f.id);
    if (n < 1) return;
    ImGui::Spacing();
    ImGui::TextColored(col(th->accent), "%s", tr("Validation"));
    ImGui::Separator();
    for (int i = 0; i < n; ++i) {
        DidezoLauncherCModDiagnostic d{};
        if (!mp->diagnostic_get(mp->context, f.package_id, f.id, i, &d)) continue;
        ImGui::PushID(i);
        ImGui::TextColored(col(d.severity == 2 ? th->warn : th->text_muted), "%s", d.message);
        if (d.resource[0]) ImGui::TextColored(col(th->text_muted), tr("Resource: %s"), d.resource);
        if (d.related_feature[0])
            ImGui::TextColored(col(th->text_muted), tr("Also involved: %s%s%s"), d.related_package,
                               d.related_package[0] ? " / " : "", d.related_feature);
        ImGui::PopID();
    }
}

void draw_mod_install_button(LauncherModel* m, bool features_view) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    const char* ext = mp->package_extension && *mp->package_extension ? mp->package_extension : ".psxmod";
    const char* filter =
        mp->package_file_type && *mp->package_file_type ? mp->package_file_type : "Kestrix mod package (.psxmod)";
    char label[96], pattern[64];
    if (features_view)
        std::snprintf(label, sizeof label, tr("Install %s"), ext);
    else
        std::snprintf(label, sizeof label, "%s %s", tr("Install"), ext);
    std::snprintf(pattern, sizeof pattern, "*%s", ext);
    if (!ImGui::Button(label)) return;
    ui_pick_file(m, tr("Install Mod Package"), {pattern}, filter, [m, mp](const char* path) {
        if (!path) return;
        if (mp->install && mp->install(mp->context, path))
            std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s",
                          launcher_i18n_text("Package installed. Changes apply when you press PLAY."));
        else
            mod_note_error(m);
    });
}

void draw_mods(LauncherModel* m, const LauncherTheme* th) {
    if (!m || (!m->mod_provider && !m->rom_patch_offered)) return;
    if (m->rom_patch_offered) draw_rom_patch(m, th);
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    if (!mp) return;
    if (m->rom_patch_offered) ImGui::Dummy(ImVec2(0, 8));
    draw_failed_packages(mp, th);
    const bool features = features_available(mp);
    if (features) {
        if (ImGui::RadioButton(tr("Features"), m->mods_view == 0)) m->mods_view = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton(tr("Installed packages"), m->mods_view == 1)) m->mods_view = 1;
        ImGui::Spacing();
    } else {
        m->mods_view = 1;
    }
    if (m->job_running) return;
    if (m->mods_view == 0)
        draw_features_view(m, th);
    else
        draw_packages_view(m, th, features);
}
