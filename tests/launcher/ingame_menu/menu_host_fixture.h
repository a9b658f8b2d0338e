// A recording host for in-game menu tests: values by key, disabled keys, and
// a log of every callback the model makes.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/ingame_menu/runtime_ui.h"

struct MenuHost {
    std::map<std::string, int32_t> values;
    std::map<std::string, std::string> texts;
    std::set<std::string> disabled;
    std::vector<std::string> log;
    int action_result = 1;

    static MenuHost* of(void* u) { return static_cast<MenuHost*>(u); }
    static int get_value(void* u, const DidezoRuntimeUiItem* item, int32_t* out) {
        auto it = of(u)->values.find(item->key);
        if (it == of(u)->values.end()) return 0;
        *out = it->second;
        return 1;
    }
    static int set_value(void* u, const DidezoRuntimeUiItem* item, int32_t v) {
        of(u)->values[item->key] = v;
        of(u)->log.push_back("set " + std::string(item->key) + "=" + std::to_string(v));
        return 1;
    }
    static int action(void* u, const DidezoRuntimeUiItem* item) {
        of(u)->log.push_back("action " + std::string(item->key));
        return of(u)->action_result;
    }
    static int is_enabled(void* u, const DidezoRuntimeUiItem* item) { return !of(u)->disabled.count(item->key); }
    static void on_changed(void* u) { of(u)->log.push_back("changed"); }
    static void on_open_changed(void* u, int32_t open) { of(u)->log.push_back("open " + std::to_string(open)); }
    static int get_text(void* u, const DidezoRuntimeUiItem* item, char* buf, size_t cap) {
        auto it = of(u)->texts.find(item->key);
        if (it == of(u)->texts.end()) return 0;
        size_t n = 0;
        for (; n + 1 < cap && n < it->second.size(); ++n) buf[n] = it->second[n];
        buf[n] = 0;
        return 1;
    }
    static int set_text(void* u, const DidezoRuntimeUiItem* item, const char* text) {
        of(u)->texts[item->key] = text;
        of(u)->log.push_back("text " + std::string(item->key) + "=" + text);
        return 1;
    }

    // A spec with every callback of this host.
    DidezoRuntimeUiSpec spec(const DidezoRuntimeUiItem* items, size_t count, const char* title = "Test menu") {
        DidezoRuntimeUiSpec s{};
        s.title = title;
        s.items = items;
        s.item_count = count;
        s.user_data = this;
        s.get_value = get_value;
        s.set_value = set_value;
        s.action = action;
        s.is_enabled = is_enabled;
        s.on_changed = on_changed;
        s.on_open_changed = on_open_changed;
        s.get_text = get_text;
        s.set_text = set_text;
        s.theme_name = "psx";
        return s;
    }

    // The log entries since the last call, joined by "; ".
    std::string take_log() {
        std::string out;
        for (const std::string& e : log) out += (out.empty() ? "" : "; ") + e;
        log.clear();
        return out;
    }
};

// Centre of visible row i of the software layout.
inline void menu_row_point(const DidezoRuntimeUi* ui, int w, int h, int i, int* x, int* y) {
    const DidezoRuntimeUiLayout l = runtime_layout(ui, w, h);
    *x = l.panel_x + l.panel_w / 2;
    *y = l.header_h - 3 * l.scale + i * l.row_h + l.row_h / 2;
}
