// The Mods page and the operations on mod features and packages that the
// other mod screens share. UI thread only; drawing functions inside a frame.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_c_api.h"

struct LauncherModel;

struct ModFeatureListItem {
    int32_t index;
    DidezoLauncherCModFeature feature;
};

// The runtime's own packages, edited on the settings pages.
bool mod_package_builtin(const char* package_id);

// Switches a feature; on success asks for its first missing required file.
void change_mod_feature(LauncherModel* model, const DidezoLauncherCModFeature& feature, bool enabled);
// The provider's last error, or a plain failure text, into the mod status line.
int mod_note_error(LauncherModel* model);
bool mod_text_matches(const char* search, const DidezoLauncherCModPackage& package);
// Group, name, package id, feature id; the empty group first.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
void draw_linkified_mod_author(const char* author, const DidezoLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* theme);
// The author split into plain and linked runs; the earliest link wins.
struct ModAuthorRun {
    std::string text;
    const char* url;  // null: plain
};
std::vector<ModAuthorRun> mod_author_runs(const char* author, const DidezoLauncherCModAuthorLink* links, int count);

// The Mods page (launcher view 4).
void draw_mods(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_install_button(LauncherModel* model, bool features_view);
void disable_all_mod_features(LauncherModel* model);
void draw_mod_feature_diagnostics(const DidezoLauncherCModProvider* provider, const LauncherTheme* theme,
                                  const DidezoLauncherCModFeature& feature);
// The features view's list, built and sorted every frame; repairs the selection.
std::vector<ModFeatureListItem> mod_feature_list(LauncherModel* model, int* listed_out);

// Feature files: pickers, the prompt chain and folder addresses.
bool mod_resource_is_directory(const DidezoLauncherCModResource& resource);
std::vector<std::string> mod_resource_patterns(const char* patterns);
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const DidezoLauncherCModResource& resource,
                               std::function<void(const char* path, bool ok)> then);
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id, int start);
void draw_mod_resource_rows(LauncherModel* model, const LauncherTheme* theme, const DidezoLauncherCModFeature& feature);
bool launcher_directory_url(const char* folder, std::string* url, std::string* error);
std::string launcher_directory_path_url(const std::string& path);
// Tests: replaces SDL_OpenURL; null restores it.
void mods_test_set_open_url(int (*open_url)(const char* url));
