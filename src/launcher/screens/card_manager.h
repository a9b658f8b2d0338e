// The memory-card manager window as the card slots open it. The game's card
// service table starts with its interface version (an int32 padded to 8
// bytes) and the create and destroy operations.
#pragma once

struct DidezoCardService {
    int version;
    void* (*create)(void);
    void (*destroy)(void* handle);
};

namespace card_manager_ui {
bool is_open();
// Clears the message line and the window's state.
void reset_message();
void set_error(const char* text);
const char* error_text();
void shutdown();
void open(const DidezoCardService* service, void* handle);
void load(int card, const char* path);
}  // namespace card_manager_ui
