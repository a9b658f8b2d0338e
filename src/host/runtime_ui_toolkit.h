// The in-game settings menu toolkit as the host's own menus use it: the item
// record, the callbacks, the descriptor, and a port through which they
// create, drive and draw a model. The launcher's in-game menu defines the
// calls; host menus reach them through the port without depending on the
// launcher.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DIDEZO_RUNTIME_UI_TOGGLE = 0,
    DIDEZO_RUNTIME_UI_RANGE = 1,
    DIDEZO_RUNTIME_UI_CHOICE = 2,
    DIDEZO_RUNTIME_UI_ACTION = 3,
    DIDEZO_RUNTIME_UI_TEXT = 4,
};

// Navigation codes of didezo_runtime_ui_handle_input.
enum {
    DIDEZO_RUNTIME_UI_NAV_MENU = 0,
    DIDEZO_RUNTIME_UI_NAV_BACK = 1,
    DIDEZO_RUNTIME_UI_NAV_UP = 2,
    DIDEZO_RUNTIME_UI_NAV_DOWN = 3,
    DIDEZO_RUNTIME_UI_NAV_LEFT = 4,
    DIDEZO_RUNTIME_UI_NAV_RIGHT = 5,
    DIDEZO_RUNTIME_UI_NAV_ACCEPT = 6,
};

// One item as the host lists it; the model keeps pointers into the host's
// array, which must outlive it.
typedef struct DidezoRuntimeUiItem {
    const char* key;
    const char* path;  // section, then folders, joined by "/"; empty or null: "Settings"
    const char* label;
    const char* description;
    uint32_t kind;
    int32_t min;
    int32_t max;
    int32_t step;  // below 2 counts as 1
    const char* const* choice_labels;
    size_t choice_count;
    const int32_t* choice_values;  // null: label index counted from min
} DidezoRuntimeUiItem;

typedef int (*DidezoRuntimeUiGetValue)(void* user_data, const DidezoRuntimeUiItem* item, int32_t* out);
typedef int (*DidezoRuntimeUiSetValue)(void* user_data, const DidezoRuntimeUiItem* item, int32_t value);
typedef int (*DidezoRuntimeUiAction)(void* user_data, const DidezoRuntimeUiItem* item);
typedef int (*DidezoRuntimeUiIsEnabled)(void* user_data, const DidezoRuntimeUiItem* item);
typedef void (*DidezoRuntimeUiOnChanged)(void* user_data);
typedef void (*DidezoRuntimeUiOnOpenChanged)(void* user_data, int32_t open);
typedef int (*DidezoRuntimeUiGetText)(void* user_data, const DidezoRuntimeUiItem* item, char* buf, size_t cap);
typedef int (*DidezoRuntimeUiSetText)(void* user_data, const DidezoRuntimeUiItem* item, const char* text);

// Every callback is optional.
typedef struct DidezoRuntimeUiSpec {
    const char* title;     // null: "Settings"
    const char* subtitle;  // kept as a pointer, so it may change between frames
    const DidezoRuntimeUiItem* items;
    size_t item_count;
    void* user_data;
    DidezoRuntimeUiGetValue get_value;
    DidezoRuntimeUiSetValue set_value;
    DidezoRuntimeUiAction action;
    DidezoRuntimeUiIsEnabled is_enabled;
    DidezoRuntimeUiOnChanged on_changed;
    DidezoRuntimeUiOnOpenChanged on_open_changed;
    DidezoRuntimeUiGetText get_text;
    DidezoRuntimeUiSetText set_text;
    const char* theme_name;
    const char* select_label;
    const char* back_label;
    uint32_t flags;
    uint32_t nav_flags;
} DidezoRuntimeUiSpec;

typedef struct DidezoRuntimeUi DidezoRuntimeUi;

#ifdef __cplusplus
}

// The calls that create, drive and draw a model, as a table: start-up
// installs the launcher's in-game menu (launcher/ingame_menu/runtime_ui.h
// documents each call). Until then no model can be made, and the other calls
// do nothing (a closed menu, input not taken).
struct DidezoRuntimeUiCalls {
    DidezoRuntimeUi* (*create)(const DidezoRuntimeUiSpec* spec);
    void (*destroy)(DidezoRuntimeUi* ui);
    int (*is_open)(const DidezoRuntimeUi* ui);
    void (*open)(DidezoRuntimeUi* ui);
    void (*close)(DidezoRuntimeUi* ui);
    void (*set_status)(DidezoRuntimeUi* ui, const char* text);
    int (*handle_input)(DidezoRuntimeUi* ui, int code, int pressed, int repeat);
    void (*render_argb8888)(DidezoRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);
};

// The table in use (never null); null restores the defaults.
const DidezoRuntimeUiCalls* runtime_ui_toolkit();
void runtime_ui_toolkit_set(const DidezoRuntimeUiCalls* calls);
#endif
