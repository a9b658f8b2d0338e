// The player's private moderation list: lobby accounts they chose not to hear
// from (ignored) or not to meet (blocked), keyed by the opaque account id the
// lobby server gives, with the name they had as a label only. Kept in
// moderation.ini in the program's folder and saved on every change. UI thread
// only; process-wide state, no locking.
#pragma once
#include <cstddef>

constexpr int kModerationMaxEntries = 512;
constexpr int kModerationIgnored = 1;
constexpr int kModerationBlocked = 2;

extern "C" {
// Forgets the table and reads "<folder>/moderation.ini" ("." for a null or
// empty folder) when it exists. Returns 0.
int didezo_moderation_load(const char* folder);
// Rewrites the file: 0, or -1 before any load or when it cannot be written.
int didezo_moderation_save(void);
// 0 not listed, 1 ignored, 2 blocked.
int didezo_moderation_level(const char* account_id);
int didezo_moderation_is_ignored(const char* account_id);  // blocked counts too
int didezo_moderation_is_blocked(const char* account_id);
// Lists (level 1 or 2) or removes (level 0) an account and saves; the save's
// result when something changed, else 0. Ids and labels come from the lobby
// server: an id holding a control character is refused and a label's
// control characters become spaces, so neither can add lines to the file.
int didezo_moderation_set(const char* account_id, const char* label, int level);
int didezo_moderation_count(void);
// Copies entry `index` (each buffer optional, texts cut to their size): 1,
// or 0 for an index out of range.
int didezo_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level);
// The blocked ids joined by ";", as many whole ids as fit; returns the
// length the whole list needs (without the terminator).
int didezo_moderation_blocked_list(char* out, size_t size);
}

// Tests: back to the state before any load.
void moderation_test_forget();
