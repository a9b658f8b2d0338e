#include "launcher/netplay_ui/moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_util.h"
#include "base/text_copy.h"

namespace {
struct Entry {
    char id[40];
    char label[64];
    int level;
};

Entry s_entries[kModerationMaxEntries];
int s_count = 0;
char s_path[1024];
bool s_loaded = false;

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";
static_assert(sizeof kHeader - 1 == 561, "the header is 561 bytes");

bool blank(char c) { return c == ' ' || c == '\t'; }
bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// [begin, end) without leading spaces and tabs and trailing spaces, tabs,
// carriage returns and line feeds.
void trim(const char** begin, const char** end) {
    while (*begin < *end && blank(**begin)) ++*begin;
    while (*end > *begin && (blank((*end)[-1]) || (*end)[-1] == '\r' || (*end)[-1] == '\n')) --*end;
}

// Ids are stored cut to 39 characters; a longer id finds its cut entry.
int find(const char* id) {
    if (!id || !*id) return -1;
    for (int i = 0; i < s_count; ++i)
        if (std::strncmp(s_entries[i].id, id, sizeof s_entries[i].id - 1) == 0 &&
            (std::strlen(id) >= sizeof s_entries[i].id - 1 || s_entries[i].id[std::strlen(id)] == '\0'))
            return i;
    return -1;
}

void read_line(const char* line, int* section) {
    const char* b = line;
    const char* e = line + std::strlen(line);
    trim(&b, &e);
    if (b == e || *b == '#' || *b == ';') return;
    if (*b == '[') {
        const size_t n = size_t(e - b);
        if (n >= 9 && std::memcmp(b, "[ignored]", 9) == 0) *section = kModerationIgnored;
        else if (n >= 9 && std::memcmp(b, "[blocked]", 9) == 0) *section = kModerationBlocked;
        else *section = -1;
        return;
    }
    if (*section <= 0) return;
    const char* eq = static_cast<const char*>(std::memchr(b, '=', size_t(e - b)));
    const char *ib = b, *ie = eq ? eq : e;
    trim(&ib, &ie);
    if (ib == ie || ie - ib > 39) return;
    Entry& en = s_entries[s_count];
    base_copy_text(en.id, sizeof en.id, std::string_view(ib, size_t(ie - ib)));
    en.label[0] = '\0';
    if (eq) {
        const char *lb = eq + 1, *le = e;
        trim(&lb, &le);
        base_copy_text(en.label, sizeof en.label, std::string_view(lb, size_t(le - lb)));
    }
    en.level = *section;
    ++s_count;
}

void append_section(std::string& out, int level, const char* name) {
    bool first = true;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].level != level) continue;
        if (first) {
            out += "\n[";
            out += name;
            out += "]\n";
            first = false;
        }
        out += s_entries[i].id;
        out += " = ";
        out += s_entries[i].label;
        out += '\n';
    }
}
}  // namespace

extern "C" {
int didezo_moderation_load(const char* folder) {
    s_count = 0;
    s_loaded = true;
    const char* dir = folder && *folder ? folder : ".";
    const int n = std::snprintf(s_path, sizeof s_path, "%s/moderation.ini", dir);
    // A folder whose path does not fit names no file: nothing to read, and
    // saving fails rather than writing somewhere else.
    if (n < 0 || size_t(n) >= sizeof s_path) {
        s_path[0] = '\0';
        return 0;
    }
    std::FILE* f = std::fopen(s_path, "r");
    if (!f) return 0;
    char line[512];
    int section = 0;
    while (s_count < kModerationMaxEntries && std::fgets(line, sizeof line, f)) read_line(line, &section);
    std::fclose(f);
    return 0;
}

int didezo_moderation_save(void) {
    if (!s_loaded || !s_path[0]) return -1;
    std::string text(kHeader, sizeof kHeader - 1);
    append_section(text, kModerationIgnored, "ignored");
    append_section(text, kModerationBlocked, "blocked");
    return base_write_file_atomic(s_path, text) ? 0 : -1;
}

int didezo_moderation_level(const char* account_id) {
    const int i = find(account_id);
    return i < 0 ? 0 : s_entries[i].level;
}

int didezo_moderation_is_ignored(const char* account_id) { return didezo_moderation_level(account_id) != 0; }
int didezo_moderation_is_blocked(const char* account_id) {
    return didezo_moderation_level(account_id) == kModerationBlocked;
}

int didezo_moderation_set(const char* account_id, const char* label, int level) {
    if (!account_id || !*account_id || level < 0 || level > kModerationBlocked) return 0;
    for (const char* p = account_id; *p; ++p)
        if (control(static_cast<unsigned char>(*p))) return 0;
    int i = find(account_id);
    if (level == 0) {
        if (i < 0) return 0;
        s_entries[i] = s_entries[--s_count];
        return didezo_moderation_save();
    }
    if (i < 0) {
        if (s_count >= kModerationMaxEntries) return 0;
        i = s_count++;
        base_copy_text(s_entries[i].id, sizeof s_entries[i].id, account_id);
        s_entries[i].label[0] = '\0';
    }
    Entry& e = s_entries[i];
    if (label && *label) {
        base_copy_text(e.label, sizeof e.label, label);
        for (char* p = e.label; *p; ++p)
            if (control(static_cast<unsigned char>(*p))) *p = ' ';
    }
    e.level = level;
    return didezo_moderation_save();
}

int didezo_moderation_count(void) { return s_count; }

int didezo_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level) {
    if (index < 0 || index >= s_count) return 0;
    const Entry& e = s_entries[index];
    if (id && id_size) base_copy_text(id, id_size, e.id);
    if (label && label_size) base_copy_text(label, label_size, e.label);
    if (level) *level = e.level;
    return 1;
}

int didezo_moderation_blocked_list(char* out, size_t size) {
    if (out && size) out[0] = '\0';
    size_t need = 0, used = 0;
    bool writing = out && size;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].level != kModerationBlocked) continue;
        const size_t sep = need ? 1 : 0;
        const size_t n = std::strlen(s_entries[i].id);
        if (writing && used + sep + n + 1 <= size) {
            if (sep) out[used++] = ';';
            std::memcpy(out + used, s_entries[i].id, n);
            used += n;
            out[used] = '\0';
        } else {
            writing = false;
        }
        need += sep + n;
    }
    return int(need);
}
}

void moderation_test_forget() {
    s_count = 0;
    s_loaded = false;
    s_path[0] = '\0';
}
