// The in-game settings menu: a retained model built from a flat item list,
// with sections and folders taken from the items' slash-separated paths. It
// keeps selection, open state, status line, confirmation, text entry, toast
// and backdrop levels; every setting value is read and written through the
// host's callbacks. Single-threaded: a caller that uses it from several
// threads serialises access itself.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The item record, callbacks and spec host menus use.
#include "host/runtime_ui_toolkit.h"

#ifdef __cplusplus
extern "C" {
#endif

// flags: large rows and on-screen buttons. nav_flags: navigation passes over
// disabled items.
#define DIDEZO_RUNTIME_UI_FLAG_TOUCH 1u
#define DIDEZO_RUNTIME_UI_NAV_SKIP_DISABLED 1u

// Null when the spec, its items or its item count is missing.
DidezoRuntimeUi* didezo_runtime_ui_create(const DidezoRuntimeUiSpec* spec);
void didezo_runtime_ui_destroy(DidezoRuntimeUi* ui);

int didezo_runtime_ui_is_open(const DidezoRuntimeUi* ui);
void didezo_runtime_ui_open(DidezoRuntimeUi* ui);
void didezo_runtime_ui_close(DidezoRuntimeUi* ui);
void didezo_runtime_ui_set_status(DidezoRuntimeUi* ui, const char* text);
int didezo_runtime_ui_handle_input(DidezoRuntimeUi* ui, int code, int pressed, int repeat);

// Draws the menu (or, while it is closed, only its toast) into 0xAARRGGBB
// pixels rows stride bytes apart; nothing when stride < 4 * width. Counts
// one tick of the status line per call.
void didezo_runtime_ui_render_argb8888(DidezoRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);

#define DIDEZO_RUNTIME_UI_MAX_FOLDER_DEPTH 8
#define DIDEZO_RUNTIME_UI_FOLDER_PATH_BYTES 192

// The spec as the host gave it, then the menu's own state.
struct DidezoRuntimeUi : DidezoRuntimeUiSpec {
    char** sections;
    size_t section_count;
    size_t section;
    size_t selected;
    int32_t open;
    int32_t in_section;
    int32_t pointer_down;
    int32_t pointer_target;
    size_t pointer_row;
    char folder_path[DIDEZO_RUNTIME_UI_FOLDER_PATH_BYTES];
    size_t folder_depth;
    size_t folder_rows[DIDEZO_RUNTIME_UI_MAX_FOLDER_DEPTH];
    uint32_t status_ticks;
    float status_frac;
    char status_text[48];
    const DidezoRuntimeUiItem* pending_confirm;
    int32_t text_editing;
    char text_buffer[128];
    float backdrop_dim;
    float panel_alpha;
    char toast_title[96];
    char toast_body[320];

    // Handed over by the standard builder and freed with the model.
    DidezoRuntimeUiItem* owned_items;
    const char** owned_choice_labels;
    int32_t* owned_choice_values;
    const char** confirm_texts;  // one per item, null where one press acts
};

// One visible row: item is null for a section or folder row.
typedef struct DidezoRuntimeUiRow {
    const DidezoRuntimeUiItem* item;
    char label[96];
    char value[96];
    int32_t enabled;
} DidezoRuntimeUiRow;

typedef struct DidezoRuntimeUiButton {
    int32_t x, y, w, h;
} DidezoRuntimeUiButton;

// Geometry of the software layout for a W x H target.
typedef struct DidezoRuntimeUiLayout {
    int32_t scale;
    int32_t pad;
    int32_t touch;
    int32_t title_extra;
    int32_t header_h;
    int32_t footer_y;
    int32_t row_h;
    int32_t visible_rows;
    int32_t panel_x;
    int32_t panel_y;
    int32_t panel_w;
    int32_t panel_h;
    DidezoRuntimeUiButton buttons[4];  // Back, Up, Down, Close
    size_t total_rows;
    size_t first_row;
} DidezoRuntimeUiLayout;

// The standard catalogue's spec: the fields of DidezoRuntimeUiSpec (items
// and item_count ignored), then the selection.
typedef struct DidezoRuntimeUiStandardSpec {
    DidezoRuntimeUiSpec base;
    uint64_t item_mask;
    uint32_t view_mode_options;  // bit 1 fixed widescreen, bit 2 adaptive
    const char* native_label;
    const char* widescreen_label;
    const char* adaptive_label;
    int32_t window_scale_max;      // below 1: 8
    int32_t resolution_scale_max;  // below 1: 8
    const DidezoRuntimeUiItem* extra_items;
    size_t extra_count;
    int32_t state_slot_max;  // below 1: 10
} DidezoRuntimeUiStandardSpec;

DidezoRuntimeUi* didezo_runtime_ui_create_standard(const DidezoRuntimeUiStandardSpec* spec);

void didezo_runtime_ui_enter_section(DidezoRuntimeUi* ui, size_t index);
int didezo_runtime_ui_open_section(DidezoRuntimeUi* ui, const char* name);
void didezo_runtime_ui_leave_section(DidezoRuntimeUi* ui);
int didezo_runtime_ui_enter_folder(DidezoRuntimeUi* ui, size_t row);
int didezo_runtime_ui_leave_folder(DidezoRuntimeUi* ui);

void didezo_runtime_ui_page_title(const DidezoRuntimeUi* ui, char* buf, size_t cap);
size_t didezo_runtime_ui_page_entry_count(const DidezoRuntimeUi* ui);
const DidezoRuntimeUiItem* didezo_runtime_ui_page_entry(const DidezoRuntimeUi* ui, size_t row, char* name, size_t cap);
size_t didezo_runtime_ui_section_item_count(const DidezoRuntimeUi* ui, size_t section);
const DidezoRuntimeUiItem* didezo_runtime_ui_section_item(const DidezoRuntimeUi* ui, size_t section, size_t n);

int didezo_runtime_ui_item_enabled(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item);
int didezo_runtime_ui_current_value(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, int32_t* out);
void didezo_runtime_ui_adjust_current(DidezoRuntimeUi* ui, int direction, int accept, int repeat);
int didezo_runtime_ui_confirm(DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, const char* prompt);
void didezo_runtime_ui_current_text(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, char* buf, size_t cap);
int didezo_runtime_ui_commit_text(DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, const char* text);
int didezo_runtime_ui_wants_text_input(const DidezoRuntimeUi* ui);

void didezo_runtime_ui_set_backdrop(DidezoRuntimeUi* ui, float dim, float panel);
void didezo_runtime_ui_set_toast(DidezoRuntimeUi* ui, const char* title, const char* body);
int didezo_runtime_ui_toast_visible(const DidezoRuntimeUi* ui);

// button: 1 press, 0 release, negative a plain move.
int didezo_runtime_ui_handle_pointer(DidezoRuntimeUi* ui, int width, int height, int x, int y, int button);

size_t didezo_runtime_ui_view_row_count(const DidezoRuntimeUi* ui);
size_t didezo_runtime_ui_view_selected_row(const DidezoRuntimeUi* ui);
int didezo_runtime_ui_view_row(const DidezoRuntimeUi* ui, size_t index, DidezoRuntimeUiRow* row);

// The software layout for a width x height target (zeroed for a null model).
DidezoRuntimeUiLayout runtime_layout(const DidezoRuntimeUi* ui, int width, int height);


#ifdef __cplusplus
}
#endif
