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
        // The parser copies the name it is given into every piece of text it
        // reads: a file name stays in a string's own storage, where a full
        // path costs an allocation per copy. Every message built from a
        // failure here names the full path already.
        return toml::parse(in, path.filename().string());
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", path.string(), e.what()));
    }
}

std::vector<size_t> toml_file_blank_invalid_lines(std::string& text) {
    std::vector<size_t> blanked;
    if (settings_toml_valid_utf8(text)) return blanked;
    std::string out;
    out.reserve(text.size());
    size_t number = 1;
    for (size_t pos = 0; pos <= text.size(); ++number) {
        size_t end = text.find('\n', pos);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (settings_toml_valid_utf8(line)) {
            out += line;
        } else {
            blanked.push_back(number);
        }
        if (last) break;
        out += '\n';
        pos = end + 1;
    }
    text = std::move(out);
    return blanked;
}

}  // namespace KestrixV4
