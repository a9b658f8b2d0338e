#include "config/toml_file.h"

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>

#include "config/settings_toml.h"

namespace KestrixV4 {

toml::value toml_file_parse(std::string text, const std::filesystem::path& path) {
    if (const char* why = settings_toml_unparsable(text))
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", path.string(), why));
    std::istringstream in(std::move(text));
    try {
        return toml::parse(in, path.string());
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", path.string(), e.what()));
    }
}

}  // namespace KestrixV4
