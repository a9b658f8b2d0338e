// The first-run setup wizard's text rules, kept apart from drawing so the
// choice of texts can be checked on its own. UI thread only.
#pragma once
#include <functional>
#include <string>

struct LauncherModel;

enum class SetupKind { Generic, Ps1, Gba, Snes };

// The console kind named by a subtitle (case-insensitive, first match wins).
SetupKind setup_console_kind(const char* subtitle);

struct SetupHeading {
    std::string heading, description;
};
// The main page's heading and description for the model as it stands.
SetupHeading setup_heading(const LauncherModel* model);

// The disabled finish button's explanation; empty when none applies.
std::string setup_finish_blocker(const LauncherModel* model);

// The longest prefix of `text` (cut at a UTF-8 boundary, "…" appended) whose
// wrapped height stays within `max_height`; the text itself when it fits.
std::string setup_status_fit(const std::string& text, float max_height,
                             const std::function<float(const std::string&)>& height);

// Whether a progress line must stand out.
bool setup_status_urgent(const char* line);

// The disc-dumping tool's project page.
extern const char kRedumperUrl[];
