// The in-game menu model: sections and folders from item paths, selection,
// navigation and pointer input, status line, confirmations, text entry and
// toast. Runs on whichever thread its owner uses; it holds no lock.
#include "launcher/ingame_menu/runtime_ui.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/ingame_menu/runtime_ui_internal.h"
#include "base/text_copy.h"

namespace {

constexpr size_t kAllRows = static_cast<size_t>(-1);
// Display times in 60 Hz ticks: a prompt stays longer than a plain result.
constexpr uint32_t kStatusTicks = 180;
constexpr uint32_t kResultTicks = 90;
constexpr const char* kDefaultSection = "Settings";

enum PointerTarget { kNone = 0, kBack, kUp, kDown, kClose, kRow, kMinus, kPlus };

const char* item_path(const DidezoRuntimeUiItem& item) {
    return item.path && item.path[0] ? item.path : kDefaultSection;
}

// A path starting with "/" or holding an empty component is on no page.
bool path_valid(const char* p) {
    if (p[0] == '/') return false;
    for (const char* c = p; *c; ++c)
        if (c[0] == '/' && (c[1] == '/' || c[1] == 0)) return false;
    return true;
}

bool same_key(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

// Length of the current page's prefix (section, "/", folder path) that
// `path` starts with, or -1 when it does not start with it.
long match_prefix(const DidezoRuntimeUi* ui, const char* path) {
    const char* sec = ui->sections[ui->section];
    const size_t sl = strlen(sec);
    if (strncmp(path, sec, sl) != 0) return -1;
    if (!ui->folder_path[0]) return long(sl);
    if (path[sl] != '/') return -1;
    const size_t fl = strlen(ui->folder_path);
    if (strncmp(path + sl + 1, ui->folder_path, fl) != 0) return -1;
    return long(sl + 1 + fl);
}

size_t component_len(const char* p) {
    const char* s = strchr(p, '/');
    return s ? size_t(s - p) : strlen(p);
}

void set_status_for(DidezoRuntimeUi* ui, const char* text, uint32_t ticks) {
    base_copy_text(ui->status_text, sizeof ui->status_text, text);
    ui->status_ticks = ui->status_text[0] ? ticks : 0;
    ui->status_frac = 0;
}

void clear_folder(DidezoRuntimeUi* ui) {
    ui->folder_path[0] = 0;
    ui->folder_depth = 0;
}

bool skip_disabled(const DidezoRuntimeUi* ui) { return (ui->nav_flags & DIDEZO_RUNTIME_UI_NAV_SKIP_DISABLED) != 0; }

// A row the first-row choice and skipping navigation may land on.
bool row_selectable(const DidezoRuntimeUi* ui, size_t row) {
    int folder = 0;
    const DidezoRuntimeUiItem* item = nullptr;
    runtime_ui_page_walk(ui, row, &item, nullptr, 0, &folder);
    if (folder) return true;
    return !skip_disabled(ui) || (item && didezo_runtime_ui_item_enabled(ui, item));
}

void select_first_row(DidezoRuntimeUi* ui) {
    ui->selected = 0;
    const size_t rows = runtime_ui_page_walk(ui, kAllRows, nullptr, nullptr, 0, nullptr);
    for (size_t r = 0; r < rows; ++r)
        if (row_selectable(ui, r)) {
            ui->selected = r;
            return;
        }
}

void notify_open(DidezoRuntimeUi* ui, int32_t open) {
    if (ui->on_open_changed) ui->on_open_changed(ui->user_data, open);
}

void open_menu(DidezoRuntimeUi* ui) {
    ui->in_section = 0;
    ui->selected = 0;
    clear_folder(ui);
    if (!ui->open) {
        ui->pointer_down = 0;
        ui->open = 1;
        notify_open(ui, 1);
    }
}

const char* confirm_text_of(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item) {
    if (!ui->confirm_texts || item < ui->items || item >= ui->items + ui->item_count) return nullptr;
    return ui->confirm_texts[item - ui->items];
}

void perform_action(DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item) {
    if (ui->action(ui->user_data, item)) {
        set_status_for(ui, "Done", kResultTicks);
        ui->pending_confirm = nullptr;
    }
}

void saved(DidezoRuntimeUi* ui) {
    set_status_for(ui, "Saved", kResultTicks);
    ui->pending_confirm = nullptr;
    if (ui->on_changed) ui->on_changed(ui->user_data);
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The value a toggle, range or choice takes after one step; false when it
// does not move.
bool next_value(const DidezoRuntimeUiItem& item, int32_t cur, int direction, int repeat, int32_t* out) {
    switch (item.kind) {
    case DIDEZO_RUNTIME_UI_TOGGLE:
        if (repeat) return false;
        *out = cur == 0 ? 1 : 0;
        return true;
    case DIDEZO_RUNTIME_UI_RANGE: {
        const int64_t step = item.step > 1 ? item.step : 1;
        int64_t v = int64_t(cur) + sign(direction) * step;
        if (v < item.min) v = item.min;
        if (v > item.max) v = item.max;
        *out = int32_t(v);
        return true;
    }
    case DIDEZO_RUNTIME_UI_CHOICE: {
        // The values array is as long as the labels, so its count bounds it.
        const int64_t n = (item.choice_labels || item.choice_values) ? int64_t(item.choice_count)
                                                                     : int64_t(item.max) - item.min + 1;
        if (n < 1) return false;
        const int dir = sign(direction);
        if (item.choice_values) {
            int64_t idx = 0;
            for (int64_t i = 0; i < n; ++i)
                if (item.choice_values[i] == cur) {
                    idx = i;
                    break;
                }
            idx = ((idx + dir) % n + n) % n;
            *out = item.choice_values[idx];
        } else {
            const int64_t off = ((int64_t(cur) - item.min + n + dir) % n + n) % n;
            *out = int32_t(item.min + off);
        }
        return true;
    }
    default:
        return false;
    }
}

void move_selection(DidezoRuntimeUi* ui, int dir) {
    if (!ui->in_section) {
        if (ui->section_count == 0) return;
        const size_t step = dir > 0 ? 1 : ui->section_count - 1;
        ui->section = (ui->section + step) % ui->section_count;
        return;
    }
    const size_t rows = runtime_ui_page_walk(ui, kAllRows, nullptr, nullptr, 0, nullptr);
    if (rows == 0) return;
    size_t r = ui->selected < rows ? ui->selected : 0;
    for (size_t k = 0; k < rows; ++k) {
        r = dir > 0 ? (r + 1) % rows : (r + rows - 1) % rows;
        if (!skip_disabled(ui) || row_selectable(ui, r)) {
            ui->selected = r;
            return;
        }
    }
}

void complete_press(DidezoRuntimeUi* ui, int target, size_t row) {
    switch (target) {
    case kBack: didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_BACK, 1, 0); return;
    case kUp: didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_UP, 1, 0); return;
    case kDown: didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_DOWN, 1, 0); return;
    case kClose: didezo_runtime_ui_close(ui); return;
    default: break;
    }
    if (!ui->in_section) {
        didezo_runtime_ui_enter_section(ui, row);
        return;
    }
    ui->selected = row;
    int folder = 0;
    const DidezoRuntimeUiItem* item = nullptr;
    runtime_ui_page_walk(ui, row, &item, nullptr, 0, &folder);
    if (folder) {
        didezo_runtime_ui_enter_folder(ui, row);
    } else if (target == kMinus || target == kPlus) {
        didezo_runtime_ui_adjust_current(ui, target == kMinus ? -1 : 1, 0, 0);
    } else if (item && (item->kind == DIDEZO_RUNTIME_UI_TOGGLE || item->kind == DIDEZO_RUNTIME_UI_ACTION)) {
        didezo_runtime_ui_adjust_current(ui, 1, 1, 0);
    }
}

bool inside(int x, int y, int rx, int ry, int rw, int rh) { return x >= rx && y >= ry && x < rx + rw && y < ry + rh; }

// What the point hits inside the panel, by the software layout.
int classify(const DidezoRuntimeUi* ui, const DidezoRuntimeUiLayout& l, int x, int y, size_t* row) {
    if (!inside(x, y, l.panel_x, l.panel_y, l.panel_w, l.panel_h)) return kNone;
    const int s = l.scale;
    if (l.touch)
        for (int b = 0; b < 4; ++b)
            if (inside(x, y, l.buttons[b].x, l.buttons[b].y, l.buttons[b].w, l.buttons[b].h)) return kBack + b;
    for (int i = 0; i < l.visible_rows && l.first_row + size_t(i) < l.total_rows; ++i) {
        const int top = l.header_h - 3 * s + i * l.row_h;
        if (!inside(x, y, l.panel_x + l.pad / 2, top, l.panel_w - l.pad, l.row_h)) continue;
        *row = l.first_row + size_t(i);
        if (!ui->in_section) return kRow;
        int folder = 0;
        const DidezoRuntimeUiItem* item = nullptr;
        runtime_ui_page_walk(ui, *row, &item, nullptr, 0, &folder);
        if (!folder && item && skip_disabled(ui) && !didezo_runtime_ui_item_enabled(ui, item)) return kNone;
        if (l.touch && item && item->kind <= DIDEZO_RUNTIME_UI_CHOICE) {
            char value[96];
            runtime_ui_item_value(ui, item, value);
            const int right = l.panel_x + l.panel_w - l.pad;
            const int plus_x = right - 22 * s;
            const int minus_x = plus_x - 22 * s - (6 * runtime_ui_text_chars(value) + 8) * s;
            const int box_y = l.header_h - s + i * l.row_h;
            if (inside(x, y, plus_x, box_y, 22 * s, 22 * s)) return kPlus;
            if (inside(x, y, minus_x, box_y, 22 * s, 22 * s)) return kMinus;
        }
        return kRow;
    }
    return kNone;
}

}  // namespace

size_t runtime_ui_page_walk(const DidezoRuntimeUi* ui, size_t row, const DidezoRuntimeUiItem** item, char* name,
                            size_t cap, int* is_folder) {
    if (item) *item = nullptr;
    if (is_folder) *is_folder = 0;
    if (name && cap) name[0] = 0;
    if (!ui || ui->section >= ui->section_count) return 0;
    size_t n = 0;
    for (size_t i = 0; i < ui->item_count; ++i) {
        const char* p = item_path(ui->items[i]);
        if (!path_valid(p)) continue;
        const long pl = match_prefix(ui, p);
        if (pl < 0) continue;
        if (p[pl] == 0) {
            if (n == row) {
                if (item) *item = &ui->items[i];
                return n;
            }
            ++n;
            continue;
        }
        if (p[pl] != '/' || p[pl + 1] == 0) continue;
        const char* folder = p + pl + 1;
        const size_t fl = component_len(folder);
        // Only the first item inside a folder stands for it; the most recent
        // earlier one is usually close, so search backwards.
        bool seen = false;
        for (size_t j = i; j-- > 0 && !seen;) {
            const char* q = item_path(ui->items[j]);
            if (!path_valid(q) || match_prefix(ui, q) != pl || q[pl] != '/') continue;
            seen = strncmp(q + pl + 1, folder, fl) == 0 && (q[pl + 1 + fl] == '/' || q[pl + 1 + fl] == 0);
        }
        if (seen) continue;
        if (n == row) {
            if (is_folder) *is_folder = 1;
            if (name && cap) {
                const size_t k = fl < cap - 1 ? fl : cap - 1;
                memcpy(name, folder, k);
                name[k] = 0;
            }
            return n;
        }
        ++n;
    }
    return n;
}

void runtime_ui_item_value(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, char out[96]) {
    out[0] = 0;
    if (!item) return;
    if (item->kind == DIDEZO_RUNTIME_UI_TEXT) {
        didezo_runtime_ui_current_text(ui, item, out, 96);
        return;
    }
    if (item->kind == DIDEZO_RUNTIME_UI_ACTION) {
        base_copy_text(out, 96, ">");
        return;
    }
    int32_t v = 0;
    if (!didezo_runtime_ui_current_value(ui, item, &v)) {
        base_copy_text(out, 96, "?");
        return;
    }
    if (item->kind == DIDEZO_RUNTIME_UI_TOGGLE) {
        base_copy_text(out, 96, v ? "On" : "Off");
    } else if (item->kind == DIDEZO_RUNTIME_UI_CHOICE && item->choice_labels) {
        int64_t idx = -1;
        if (item->choice_values) {
            for (size_t i = 0; i < item->choice_count; ++i)
                if (item->choice_values[i] == v) {
                    idx = int64_t(i);
                    break;
                }
        } else {
            idx = int64_t(v) - item->min;
        }
        if (idx < 0 || idx >= int64_t(item->choice_count))
            base_copy_text(out, 96, "?");
        else
            base_copy_text(out, 96, item->choice_labels[idx]);
    } else {
        snprintf(out, 96, "%d", int(v));
    }
}

int runtime_ui_text_chars(const char* text) {
    int n = 0;
    if (text)
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) n += *c < 0x80;
    return n;
}

const char* runtime_ui_header_text(const DidezoRuntimeUi* ui, char buf[256]) {
    if (ui->folder_path[0]) {
        didezo_runtime_ui_page_title(ui, buf, 256);
        return buf;
    }
    return ui->subtitle ? ui->subtitle : "";
}

extern "C" {

DidezoRuntimeUi* didezo_runtime_ui_create(const DidezoRuntimeUiSpec* spec) {
    if (!spec || !spec->items || spec->item_count == 0) return nullptr;
    auto* ui = static_cast<DidezoRuntimeUi*>(calloc(1, sizeof(DidezoRuntimeUi)));
    if (!ui) return nullptr;
    static_cast<DidezoRuntimeUiSpec&>(*ui) = *spec;
    ui->backdrop_dim = 150.0f / 255.0f;
    ui->panel_alpha = 1.0f;
    ui->sections = static_cast<char**>(calloc(spec->item_count, sizeof(char*)));
    if (!ui->sections) {
        free(ui);
        return nullptr;
    }
    for (size_t i = 0; i < ui->item_count; ++i) {
        const char* p = item_path(ui->items[i]);
        if (!path_valid(p)) continue;
        const size_t len = component_len(p);
        bool known = false;
        for (size_t s = 0; s < ui->section_count && !known; ++s)
            known = strlen(ui->sections[s]) == len && memcmp(ui->sections[s], p, len) == 0;
        if (known) continue;
        char* name = static_cast<char*>(malloc(len + 1));
        if (!name) {
            didezo_runtime_ui_destroy(ui);
            return nullptr;
        }
        memcpy(name, p, len);
        name[len] = 0;
        ui->sections[ui->section_count++] = name;
    }
    return ui;
}

void didezo_runtime_ui_destroy(DidezoRuntimeUi* ui) {
    if (!ui) return;
    if (ui->open) {
        ui->open = 0;
        notify_open(ui, 0);
    }
    for (size_t s = 0; s < ui->section_count; ++s) free(ui->sections[s]);
    free(ui->sections);
    free(ui->owned_items);
    free(ui->owned_choice_labels);
    free(ui->owned_choice_values);
    free(ui->confirm_texts);
    free(ui);
}

int didezo_runtime_ui_is_open(const DidezoRuntimeUi* ui) { return ui ? ui->open : 0; }

void didezo_runtime_ui_open(DidezoRuntimeUi* ui) {
    if (ui) open_menu(ui);
}

void didezo_runtime_ui_close(DidezoRuntimeUi* ui) {
    if (!ui) return;
    ui->text_editing = 0;
    if (ui->pending_confirm) {
        ui->pending_confirm = nullptr;
        set_status_for(ui, nullptr, 0);
    }
    if (ui->open) {
        ui->pointer_down = 0;
        ui->open = 0;
        ui->in_section = 0;
        clear_folder(ui);
        notify_open(ui, 0);
    }
}

void didezo_runtime_ui_enter_section(DidezoRuntimeUi* ui, size_t index) {
    if (!ui || index >= ui->section_count) return;
    ui->section = index;
    ui->in_section = 1;
    clear_folder(ui);
    select_first_row(ui);
}

int didezo_runtime_ui_open_section(DidezoRuntimeUi* ui, const char* name) {
    if (!ui || !name) return 0;
    for (size_t s = 0; s < ui->section_count; ++s)
        if (strcmp(ui->sections[s], name) == 0) {
            open_menu(ui);
            didezo_runtime_ui_enter_section(ui, s);
            return 1;
        }
    return 0;
}

void didezo_runtime_ui_leave_section(DidezoRuntimeUi* ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->selected = 0;
    clear_folder(ui);
}

int didezo_runtime_ui_enter_folder(DidezoRuntimeUi* ui, size_t row) {
    if (!ui || ui->folder_depth >= DIDEZO_RUNTIME_UI_MAX_FOLDER_DEPTH) return 0;
    char name[DIDEZO_RUNTIME_UI_FOLDER_PATH_BYTES + 1];
    int folder = 0;
    runtime_ui_page_walk(ui, row, nullptr, name, sizeof name, &folder);
    if (!folder) return 0;
    const size_t old = strlen(ui->folder_path);
    const size_t sep = old ? 1 : 0;
    const size_t nl = strlen(name);
    if (old + sep + nl > DIDEZO_RUNTIME_UI_FOLDER_PATH_BYTES - 1) return 0;
    ui->folder_rows[ui->folder_depth++] = row;
    if (sep) ui->folder_path[old] = '/';
    memcpy(ui->folder_path + old + sep, name, nl + 1);
    select_first_row(ui);
    return 1;
}

int didezo_runtime_ui_leave_folder(DidezoRuntimeUi* ui) {
    if (!ui || !ui->folder_path[0]) return 0;
    char* slash = strrchr(ui->folder_path, '/');
    if (slash)
        *slash = 0;
    else
        ui->folder_path[0] = 0;
    ui->selected = ui->folder_depth ? ui->folder_rows[--ui->folder_depth] : 0;
    return 1;
}

void didezo_runtime_ui_page_title(const DidezoRuntimeUi* ui, char* buf, size_t cap) {
    if (!buf || cap == 0) return;
    buf[0] = 0;
    if (!ui || cap <= 4 || ui->section >= ui->section_count) return;
    size_t i = 0;
    // Each part stops while a few bytes are left, so a cut title still ends
    // inside the buffer.
    auto put = [&](const char* s, size_t stop_len) {
        for (; *s; ++s) {
            buf[i] = *s;
            if (i + stop_len >= cap) {
                ++i;
                return false;
            }
            ++i;
        }
        return true;
    };
    bool more = put(ui->sections[ui->section], 5);
    const char* f = ui->folder_path;
    while (more && *f) {
        memcpy(buf + i, " > ", 3);
        i += 3;
        if (i - 1 + 7 >= cap) break;
        const size_t len = component_len(f);
        for (size_t k = 0; k < len && more; ++k) {
            buf[i] = f[k];
            if (i + 5 >= cap) more = false;
            ++i;
        }
        f += len;
        if (*f == '/') ++f;
    }
    buf[i] = 0;
}

size_t didezo_runtime_ui_page_entry_count(const DidezoRuntimeUi* ui) {
    return runtime_ui_page_walk(ui, kAllRows, nullptr, nullptr, 0, nullptr);
}

const DidezoRuntimeUiItem* didezo_runtime_ui_page_entry(const DidezoRuntimeUi* ui, size_t row, char* name,
                                                         size_t cap) {
    const DidezoRuntimeUiItem* item = nullptr;
    if (row == kAllRows) return nullptr;
    runtime_ui_page_walk(ui, row, &item, name, cap, nullptr);
    return item;
}

size_t didezo_runtime_ui_section_item_count(const DidezoRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count) return 0;
    size_t n = 0;
    for (size_t i = 0; i < ui->item_count; ++i)
        n += ui->items[i].path && strcmp(ui->items[i].path, ui->sections[section]) == 0;
    return n;
}

const DidezoRuntimeUiItem* didezo_runtime_ui_section_item(const DidezoRuntimeUi* ui, size_t section, size_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->item_count; ++i)
        if (ui->items[i].path && strcmp(ui->items[i].path, ui->sections[section]) == 0 && n-- == 0)
            return &ui->items[i];
    return nullptr;
}

int didezo_runtime_ui_item_enabled(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item) {
    if (!ui || !item) return 0;
    if (!ui->is_enabled) return 1;
    return ui->is_enabled(ui->user_data, item) ? 1 : 0;
}

int didezo_runtime_ui_current_value(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, int32_t* out) {
    if (!ui || !item || !out || !ui->get_value) return 0;
    return ui->get_value(ui->user_data, item, out) ? 1 : 0;
}

void didezo_runtime_ui_adjust_current(DidezoRuntimeUi* ui, int direction, int accept, int repeat) {
    if (!ui || !ui->in_section) return;
    const DidezoRuntimeUiItem* item = nullptr;
    int folder = 0;
    runtime_ui_page_walk(ui, ui->selected, &item, nullptr, 0, &folder);
    if (folder) {
        if (accept && !repeat) didezo_runtime_ui_enter_folder(ui, ui->selected);
        return;
    }
    if (!item || !didezo_runtime_ui_item_enabled(ui, item)) return;
    switch (item->kind) {
    case DIDEZO_RUNTIME_UI_TEXT:
        if (!accept || repeat) return;
        ui->text_buffer[0] = 0;
        if (!ui->get_text || !ui->get_text(ui->user_data, item, ui->text_buffer, sizeof ui->text_buffer))
            ui->text_buffer[0] = 0;
        ui->text_buffer[sizeof ui->text_buffer - 1] = 0;
        ui->text_editing = 1;
        return;
    case DIDEZO_RUNTIME_UI_ACTION: {
        if (!accept || repeat || !ui->action) return;
        const char* prompt = confirm_text_of(ui, item);
        if (!prompt) {
            perform_action(ui, item);
            return;
        }
        if (ui->pending_confirm && same_key(ui->pending_confirm->key, item->key) && ui->status_ticks) {
            ui->pending_confirm = nullptr;
            perform_action(ui, item);
            return;
        }
        set_status_for(ui, prompt, kStatusTicks);
        ui->pending_confirm = item;
        return;
    }
    default: {
        int32_t cur = 0, next = 0;
        if (!ui->set_value || !didezo_runtime_ui_current_value(ui, item, &cur)) return;
        if (!next_value(*item, cur, direction, repeat, &next) || next == cur) return;
        if (ui->set_value(ui->user_data, item, next)) saved(ui);
        return;
    }
    }
}

int didezo_runtime_ui_confirm(DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, const char* prompt) {
    if (!ui || !item) return 0;
    if (ui->pending_confirm && same_key(ui->pending_confirm->key, item->key) && ui->status_ticks) {
        ui->pending_confirm = nullptr;
        return 1;
    }
    set_status_for(ui, prompt ? prompt : "Press again to confirm", kStatusTicks);
    ui->pending_confirm = item;
    return 0;
}

void didezo_runtime_ui_current_text(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, char* buf,
                                    size_t cap) {
    if (!buf || cap == 0) return;
    buf[0] = 0;
    if (!ui || !item || !ui->get_text || !ui->get_text(ui->user_data, item, buf, cap)) buf[0] = 0;
    buf[cap - 1] = 0;
}

int didezo_runtime_ui_commit_text(DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !ui->set_text || !ui->set_text(ui->user_data, item, text ? text : "")) return 0;
    saved(ui);
    return 1;
}

int didezo_runtime_ui_wants_text_input(const DidezoRuntimeUi* ui) { return ui && ui->open && ui->text_editing; }

void didezo_runtime_ui_set_backdrop(DidezoRuntimeUi* ui, float dim, float panel) {
    if (!ui) return;
    auto unit = [](float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; };
    ui->backdrop_dim = unit(dim);
    ui->panel_alpha = unit(panel);
}

void didezo_runtime_ui_set_status(DidezoRuntimeUi* ui, const char* text) {
    if (!ui) return;
    set_status_for(ui, text, kStatusTicks);
    ui->pending_confirm = nullptr;
}

void didezo_runtime_ui_set_toast(DidezoRuntimeUi* ui, const char* title, const char* body) {
    if (!ui) return;
    base_copy_text(ui->toast_title, sizeof ui->toast_title, title);
    base_copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int didezo_runtime_ui_toast_visible(const DidezoRuntimeUi* ui) {
    return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

int didezo_runtime_ui_handle_input(DidezoRuntimeUi* ui, int code, int pressed, int repeat) {
    if (!ui) return 0;
    ui->pointer_down = 0;
    if (!ui->open) {
        if (code != DIDEZO_RUNTIME_UI_NAV_MENU || !pressed || repeat) return 0;
        open_menu(ui);
        return 1;
    }
    if (!pressed) return 1;
    switch (code) {
    case DIDEZO_RUNTIME_UI_NAV_MENU:
        if (!repeat) didezo_runtime_ui_close(ui);
        break;
    case DIDEZO_RUNTIME_UI_NAV_BACK:
        if (repeat) break;
        if (ui->in_section) {
            if (!didezo_runtime_ui_leave_folder(ui)) didezo_runtime_ui_leave_section(ui);
        } else {
            didezo_runtime_ui_close(ui);
        }
        break;
    case DIDEZO_RUNTIME_UI_NAV_UP:
    case DIDEZO_RUNTIME_UI_NAV_DOWN: move_selection(ui, code == DIDEZO_RUNTIME_UI_NAV_UP ? -1 : 1); break;
    case DIDEZO_RUNTIME_UI_NAV_LEFT:
    case DIDEZO_RUNTIME_UI_NAV_RIGHT:
        if (ui->in_section)
            didezo_runtime_ui_adjust_current(ui, code == DIDEZO_RUNTIME_UI_NAV_LEFT ? -1 : 1, 0, repeat);
        break;
    case DIDEZO_RUNTIME_UI_NAV_ACCEPT:
        if (ui->in_section)
            didezo_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat)
            didezo_runtime_ui_enter_section(ui, ui->section);
        break;
    default: break;
    }
    return 1;
}

int didezo_runtime_ui_handle_pointer(DidezoRuntimeUi* ui, int width, int height, int x, int y, int button) {
    if (!ui) return 0;
    if (!ui->open || button < 0) {
        ui->pointer_down = 0;
        return ui->open;
    }
    if (width <= 0 || height <= 0) {
        ui->pointer_down = 0;
        return 1;
    }
    const DidezoRuntimeUiLayout l = runtime_layout(ui, width, height);
    size_t row = 0;
    const int target = classify(ui, l, x, y, &row);
    if (button > 0) {
        if (!ui->pointer_down) {
            ui->pointer_down = 1;
            ui->pointer_target = target;
            ui->pointer_row = row;
        }
        return 1;
    }
    const bool same = ui->pointer_down && target != kNone && target == ui->pointer_target && row == ui->pointer_row;
    ui->pointer_down = 0;
    if (same) complete_press(ui, target, row);
    return 1;
}

size_t didezo_runtime_ui_view_row_count(const DidezoRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_section ? didezo_runtime_ui_page_entry_count(ui) : ui->section_count;
}

size_t didezo_runtime_ui_view_selected_row(const DidezoRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_section ? ui->selected : ui->section;
}

int didezo_runtime_ui_view_row(const DidezoRuntimeUi* ui, size_t index, DidezoRuntimeUiRow* row) {
    if (!ui || !row) return 0;
    row->item = nullptr;
    row->label[0] = row->value[0] = 0;
    row->enabled = 1;
    if (!ui->in_section) {
        if (index >= ui->section_count) return 0;
        base_copy_text(row->label, sizeof row->label, ui->sections[index]);
        return 1;
    }
    if (index == kAllRows) return 0;
    const DidezoRuntimeUiItem* item = nullptr;
    int folder = 0;
    runtime_ui_page_walk(ui, index, &item, row->label, sizeof row->label, &folder);
    if (folder) return 1;
    if (!item) return 0;
    row->item = item;
    base_copy_text(row->label, sizeof row->label, item->label);
    row->enabled = didezo_runtime_ui_item_enabled(ui, item);
    runtime_ui_item_value(ui, item, row->value);
    return 1;
}

DidezoRuntimeUiLayout runtime_layout(const DidezoRuntimeUi* ui, int width, int height) {
    DidezoRuntimeUiLayout l{};
    if (!ui) return l;
    const int s = height < 224 ? 1 : height / 224;
    l.scale = s;
    l.pad = 8 * s;
    l.touch = (ui->flags & DIDEZO_RUNTIME_UI_FLAG_TOUCH) ? 1 : 0;
    l.panel_w = width - 12 * s < 244 * s ? width - 12 * s : 244 * s;
    if (l.panel_w < 1) l.panel_w = 1;
    l.panel_x = (width - l.panel_w) / 2;
    l.panel_y = 6 * s;
    l.panel_h = height - 12 * s;
    char crumb[256];
    const int header_chars = runtime_ui_text_chars(runtime_ui_header_text(ui, crumb));
    const int title_chars = runtime_ui_text_chars(ui->title ? ui->title : kDefaultSection);
    if (header_chars > 0 && l.panel_w - 16 * s < (title_chars + header_chars) * 6 * s + 4 * s) l.title_extra = 10 * s;
    l.header_h = l.title_extra + 38 * s;
    l.footer_y = height - (l.touch ? 38 : 34) * s;
    l.row_h = (l.touch ? 26 : 15) * s;
    l.visible_rows = (l.footer_y - l.header_h) / l.row_h;
    if (l.visible_rows < 1) l.visible_rows = 1;
    l.total_rows = didezo_runtime_ui_view_row_count(ui);
    const size_t cursor = didezo_runtime_ui_view_selected_row(ui);
    l.first_row = cursor >= size_t(l.visible_rows) ? cursor - size_t(l.visible_rows) + 1 : 0;
    const int bw = (l.panel_w - 28 * s) / 4;
    for (int b = 0; b < 4; ++b) l.buttons[b] = {l.panel_x + 8 * s + b * (bw + 4 * s), l.footer_y + s, bw, 22 * s};
    return l;
}

}  // extern "C"
