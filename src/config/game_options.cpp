#include "config/game_options.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "base/file_util.h"
#include "config/config_read.h"
#include "config/toml_file.h"

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

// A handful of option tables; anything this large is not an options file.
constexpr uint64_t kMaxOptionsFileBytes = 4ull << 20;

GameOption read_option(const toml::value& entry) {
    GameOption opt;
    opt.name = toml::find<std::string>(entry, "name");
    opt.addr = uint32_t(
        parse_hex(entry.at("addr").as_string().str, fmt::format("game_options [[option]] '{}' addr", opt.name)));
    const int64_t size = entry.at("size").as_integer();
    if (size != 1 && size != 2)
        throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", opt.name, size));
    opt.size = uint32_t(size);
    if (entry.contains("init_store_pc"))
        opt.init_store_pc = uint32_t(parse_hex(entry.at("init_store_pc").as_string().str,
                                               fmt::format("game_options '{}' init_store_pc", opt.name)));
    // A lone "min" means nothing: the range exists only with its upper end.
    if (entry.contains("max")) {
        opt.max = entry.at("max").as_integer();
        if (entry.contains("min")) opt.min = entry.at("min").as_integer();
        if (opt.max < opt.min)
            throw std::runtime_error(
                fmt::format("game_options '{}' max ({}) < min ({})", opt.name, opt.max, opt.min));
        opt.has_range = true;
    }
    return opt;
}

}  // namespace

GameOptions load_game_options(const fs::path& path) {
    GameOptions out;
    if (path.empty()) return out;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) return out;

    std::string text, err;
    if (!base_read_file(path, text, &err, kMaxOptionsFileBytes)) throw std::runtime_error(err);
    const toml::value root = toml_file_parse(std::move(text), path);
    if (!root.contains("option")) return out;
    for (const auto& entry : root.at("option").as_array()) {
        (void)entry.as_table();
        out.options.push_back(read_option(entry));
    }
    return out;
}

}  // namespace KestrixV4
