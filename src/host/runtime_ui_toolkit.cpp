#include "host/runtime_ui_toolkit.h"

namespace {

DidezoRuntimeUi* no_create(const DidezoRuntimeUiSpec*) { return nullptr; }
void no_destroy(DidezoRuntimeUi*) {}
int not_open(const DidezoRuntimeUi*) { return 0; }
void no_open(DidezoRuntimeUi*) {}
void no_close(DidezoRuntimeUi*) {}
void no_status(DidezoRuntimeUi*, const char*) {}
int input_not_taken(DidezoRuntimeUi*, int, int, int) { return 0; }
void no_render(DidezoRuntimeUi*, uint32_t*, int, int, int) {}

constexpr DidezoRuntimeUiCalls kNoToolkit = {
    no_create, no_destroy, not_open, no_open, no_close, no_status, input_not_taken, no_render,
};

constinit const DidezoRuntimeUiCalls* g_toolkit = &kNoToolkit;

}  // namespace

const DidezoRuntimeUiCalls* runtime_ui_toolkit() { return g_toolkit; }

void runtime_ui_toolkit_set(const DidezoRuntimeUiCalls* calls) { g_toolkit = calls ? calls : &kNoToolkit; }
