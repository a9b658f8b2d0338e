// Until the manager window exists: it keeps the service handle and the error
// line, and closes by releasing the handle.
#include "launcher/screens/card_manager.h"

#include <cstdio>

namespace card_manager_ui {
namespace {
const DidezoCardService* s_service = nullptr;
void* s_handle = nullptr;
char s_error[256] = "";
}  // namespace

bool is_open() { return s_handle != nullptr; }
void reset_message() { s_error[0] = '\0'; }
void set_error(const char* text) { std::snprintf(s_error, sizeof s_error, "%s", text ? text : ""); }
const char* error_text() { return s_error; }
void shutdown() {
    if (s_service && s_handle && s_service->destroy) s_service->destroy(s_handle);
    s_service = nullptr;
    s_handle = nullptr;
}
void open(const DidezoCardService* service, void* handle) {
    s_service = service;
    s_handle = handle;
}
void load(int, const char*) {}
}  // namespace card_manager_ui
