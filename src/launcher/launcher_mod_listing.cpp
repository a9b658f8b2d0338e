// What the mods page lists, and the registered ways mod text options are
// browsed for (file and folder pickers). Main thread only; the registry lives
// for the process.
#include <cstring>
#include <memory>

#include "launcher/launcher_c_api.h"

namespace {

constexpr int kMaxTextPaths = 128;
constexpr size_t kKeyMax = 96;  // ids are shorter than this
constexpr size_t kValueMax = 128;
constexpr const char* kSettingsPackage = "psx.runtime.settings";

struct TextPathEntry {
    const DidezoLauncherCModProvider* provider;
    char package_id[kKeyMax];
    char feature_id[kKeyMax];
    char option_id[kKeyMax];
    DidezoLauncherModTextPathV1 spec;
    std::unique_ptr<TextPathEntry> next;
};

std::unique_ptr<TextPathEntry> paths;

bool fits(const char* s, size_t max) { return std::strlen(s) < max; }
bool nul_within(const char* s, size_t size) { return std::memchr(s, '\0', size) != nullptr; }

bool spec_valid(const DidezoLauncherModTextPathV1& spec) {
    if (spec.pattern_count < 0 || spec.pattern_count > 8 || !nul_within(spec.title, sizeof spec.title)) return false;
    for (int i = 0; i < spec.pattern_count; ++i)
        if (!spec.patterns[i][0] || !nul_within(spec.patterns[i], sizeof spec.patterns[i])) return false;
    return true;
}

bool key_valid(const DidezoLauncherCModProvider* provider, const char* package_id, const char* feature_id,
               const char* option_id) {
    return provider && package_id && *package_id && fits(package_id, kKeyMax) && fits(feature_id, kKeyMax) &&
           option_id && *option_id && fits(option_id, kKeyMax);
}

bool matches(const TextPathEntry& e, const DidezoLauncherCModProvider* provider, const char* package_id,
             const char* feature_id, const char* option_id) {
    return e.provider == provider && std::strcmp(e.package_id, package_id) == 0 &&
           std::strcmp(e.feature_id, feature_id) == 0 && std::strcmp(e.option_id, option_id) == 0;
}

void store_spec(DidezoLauncherModTextPathV1* dst, const DidezoLauncherModTextPathV1& src) {
    std::memset(dst, 0, sizeof *dst);
    std::memcpy(dst->title, src.title, std::strlen(src.title));
    dst->pattern_count = src.pattern_count;
    for (int i = 0; i < src.pattern_count; ++i)
        std::memcpy(dst->patterns[i], src.patterns[i], std::strlen(src.patterns[i]));
}

void copy_key(char* dst, const char* src) {
    std::memset(dst, 0, kKeyMax);
    std::memcpy(dst, src, std::strlen(src));
}

bool hides_hidden(const DidezoLauncherCModProvider* provider) { return provider && provider->hide_hidden_features; }

}  // namespace

extern "C" {

int32_t didezo_launcher_register_mod_text_path_v1(const DidezoLauncherCModProvider* provider, const char* package_id,
                                                  const char* feature_id, const char* option_id,
                                                  const DidezoLauncherModTextPathV1* spec) {
    if (!feature_id) feature_id = "";
    if (!key_valid(provider, package_id, feature_id, option_id) || (spec && !spec_valid(*spec))) return 0;
    std::unique_ptr<TextPathEntry>* link = &paths;
    int count = 0;
    for (; *link; link = &(*link)->next, ++count) {
        if (!matches(**link, provider, package_id, feature_id, option_id)) continue;
        if (spec) {
            store_spec(&(*link)->spec, *spec);
        } else {
            std::unique_ptr<TextPathEntry> rest = std::move((*link)->next);
            *link = std::move(rest);
        }
        return 1;
    }
    if (!spec) return 1;
    if (count >= kMaxTextPaths) return 0;
    auto entry = std::make_unique<TextPathEntry>();
    entry->provider = provider;
    copy_key(entry->package_id, package_id);
    copy_key(entry->feature_id, feature_id);
    copy_key(entry->option_id, option_id);
    store_spec(&entry->spec, *spec);
    *link = std::move(entry);
    return 1;
}

int32_t didezo_launcher_get_mod_text_path_v1(const DidezoLauncherCModProvider* provider, const char* package_id,
                                             const char* feature_id, const char* option_id,
                                             DidezoLauncherModTextPathV1* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!feature_id) feature_id = "";
    if (!key_valid(provider, package_id, feature_id, option_id)) return 0;
    for (const TextPathEntry* e = paths.get(); e; e = e->next.get()) {
        if (!matches(*e, provider, package_id, feature_id, option_id)) continue;
        if (out) store_spec(out, e->spec);
        return 1;
    }
    return 0;
}

void didezo_launcher_unregister_mod_text_paths(const DidezoLauncherCModProvider* provider) {
    std::unique_ptr<TextPathEntry>* link = &paths;
    while (*link) {
        if ((*link)->provider == provider) {
            std::unique_ptr<TextPathEntry> rest = std::move((*link)->next);
            *link = std::move(rest);
        } else {
            link = &(*link)->next;
        }
    }
}

int32_t launcher_mod_text_path_set(const DidezoLauncherCModProvider* provider, const char* package_id,
                                   const char* feature_id, const char* option_id, const char* value) {
    if (!provider || !package_id || !option_id || !value || std::strlen(value) >= kValueMax) return 0;
    if (feature_id && *feature_id)
        return provider->feature_set_option &&
                       provider->feature_set_option(provider->context, package_id, feature_id, option_id, value)
                   ? 1
                   : 0;
    return provider->set_option && provider->set_option(provider->context, package_id, option_id, value) ? 1 : 0;
}

int32_t launcher_mod_feature_concealed(const DidezoLauncherCModProvider* provider,
                                       const DidezoLauncherCModFeature* feature) {
    return feature && feature->hidden && hides_hidden(provider) ? 1 : 0;
}

int32_t launcher_mod_feature_listed(const DidezoLauncherCModProvider* provider,
                                    const DidezoLauncherCModFeature* feature) {
    if (!feature || std::strcmp(feature->package_id, kSettingsPackage) == 0) return 0;
    if (!feature->hidden) return 1;
    if (hides_hidden(provider)) return 0;
    return feature->enabled ? 1 : 0;
}

int32_t launcher_mod_package_listed(const DidezoLauncherCModProvider* provider, const char* package_id) {
    if (!provider || !provider->feature_count || !provider->feature_get || !provider->hide_hidden_features ||
        !package_id)
        return 1;
    bool any_hidden = false;
    const int32_t n = provider->feature_count(provider->context);
    for (int32_t i = 0; i < n; ++i) {
        DidezoLauncherCModFeature f{};
        if (!provider->feature_get(provider->context, i, &f) || std::strcmp(f.package_id, package_id) != 0) continue;
        if (!f.hidden) return 1;
        any_hidden = true;
    }
    return any_hidden ? 0 : 1;
}

int32_t launcher_mod_listed_feature_count(const DidezoLauncherCModProvider* provider) {
    if (!provider || !provider->feature_count || !provider->feature_get) return 0;
    int32_t listed = 0;
    const int32_t n = provider->feature_count(provider->context);
    for (int32_t i = 0; i < n; ++i) {
        DidezoLauncherCModFeature f{};
        if (provider->feature_get(provider->context, i, &f) && launcher_mod_feature_listed(provider, &f)) ++listed;
    }
    return listed;
}

}  // extern "C"
