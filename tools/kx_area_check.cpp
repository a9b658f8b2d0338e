// kx-area-check: keeps the areas under src/ including one way and each
// function defined once, with one linkage.
//
//   kx-area-check --areas cmake/KxAreas.cmake --src src [--lib libkx_runtime.a]
//
// Reports, one "file:line: problem" per line, and exits 1 when there is any:
//  - an include of a header that belongs to an area later in KX_AREA_LEVELS;
//  - with --lib: a function name the library defines with both C and C++
//    linkage, and a stand-in (*_standin.cpp) defining a function that is also
//    defined outside stand-ins. Symbols are read with nm; file and line come
//    from the debug information when the library has it.
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Area {
    std::string path;  // "render/gl"
    int level;
};

int s_problems = 0;

void report(const std::string& where, const std::string& what) {
    std::printf("%s: %s\n", where.c_str(), what.c_str());
    s_problems++;
}

bool read_text(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Reads set(KX_AREA_LEVELS ...): one word per level, peers joined by ",".
bool read_levels(const fs::path& cmake_file, std::vector<Area>& areas, std::string& err) {
    std::string text;
    if (!read_text(cmake_file, text)) {
        err = cmake_file.string() + ": cannot read";
        return false;
    }
    size_t at = text.find("set(KX_AREA_LEVELS");
    if (at == std::string::npos) {
        err = cmake_file.string() + ": no set(KX_AREA_LEVELS ...)";
        return false;
    }
    size_t end = text.find(')', at);
    if (end == std::string::npos) {
        err = cmake_file.string() + ": set(KX_AREA_LEVELS is not closed";
        return false;
    }
    std::string body = text.substr(at + 18, end - at - 18);
    std::string words;
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] == '#') {
            while (i < body.size() && body[i] != '\n') i++;
            words += ' ';
        } else {
            words += body[i] == '"' ? ' ' : body[i];
        }
    }
    std::istringstream in(words);
    std::string level;
    int n = 0;
    while (in >> level) {
        std::istringstream peers(level);
        std::string area;
        while (std::getline(peers, area, ','))
            if (!area.empty()) areas.push_back({area, n});
        n++;
    }
    if (areas.empty()) {
        err = cmake_file.string() + ": KX_AREA_LEVELS lists no area";
        return false;
    }
    return true;
}

// The area a path under src/ belongs to: the longest listed prefix.
const Area* area_of(const std::vector<Area>& areas, const std::string& rel) {
    const Area* best = nullptr;
    for (const Area& a : areas) {
        if (rel.size() > a.path.size() && rel.compare(0, a.path.size(), a.path) == 0 &&
            rel[a.path.size()] == '/' && (!best || a.path.size() > best->path.size()))
            best = &a;
    }
    return best;
}

void check_includes(const std::vector<Area>& areas, const fs::path& src) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        if (ext == ".h" || ext == ".hpp" || ext == ".c" || ext == ".cpp" || ext == ".inc")
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string rel = fs::relative(file, src).generic_string();
        const Area* from = area_of(areas, rel);
        if (!from) continue;
        std::ifstream in(file);
        std::string line;
        int lineno = 0;
        while (std::getline(in, line)) {
            lineno++;
            std::smatch m;
            if (!std::regex_search(line, m, kInclude)) continue;
            std::string inc = m[1].str();
            // Only headers under src/ by their area path; a name beside the
            // includer is its own area's.
            if (!fs::exists(src / inc)) continue;
            const Area* to = area_of(areas, inc);
            if (to && to->level > from->level)
                report(file.string() + ":" + std::to_string(lineno),
                       "area " + from->path + " includes " + inc + " of area " + to->path +
                           ", which comes later in KX_AREA_LEVELS");
        }
    }
}

// "ns::name(int) const" -> "ns::name"; C names stay as they are.
std::string function_name(const std::string& symbol, bool& cxx) {
    cxx = symbol.rfind("_Z", 0) == 0;
    if (!cxx) return symbol;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !d) return symbol;
    std::string s = d.get();
    int depth = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '<') depth++;
        else if (s[i] == '>') depth--;
        else if (s[i] == '(' && depth == 0 && i > 0) return s.substr(0, i);
    }
    return s;
}

struct Definition {
    std::string member;  // object file in the archive
    std::string where;   // file:line from the debug information, or the member
    bool cxx;
    bool weak;
};

bool read_definitions(const std::string& lib, const fs::path& src, bool lines,
                      std::map<std::string, std::vector<Definition>>& defs, std::string& err) {
    // -A names the archive member; -l adds file:line where there is debug
    // info, which is slow, so it is asked for only to report problems.
    std::string cmd = std::string("nm -A ") + (lines ? "-l " : "") + "--defined-only -g '" + lib + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        err = "cannot run nm";
        return false;
    }
    static const std::regex kRow(R"(^[^:]*:([^:]+):\s*[0-9a-fA-F]*\s+([A-Za-z])\s+(\S+)(?:\s+(\S+))?)");
    char buf[8192];
    size_t rows = 0;
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        std::smatch m;
        if (!std::regex_search(line, m, kRow)) continue;
        char type = m[2].str()[0];
        if (type != 'T' && type != 'W') continue;
        rows++;
        bool cxx = false;
        std::string name = function_name(m[3].str(), cxx);
        std::string member = m[1].str();
        std::string where = lib + "(" + member + ")";
        if (m[4].matched) {
            // The compiler's path below this tree's src/: a shared compiler
            // cache can leave another checkout's path in the debug info.
            const std::string place = m[4].str();
            const size_t colon = place.rfind(':');
            std::string file = fs::path(place.substr(0, colon)).lexically_normal().generic_string();
            const size_t at = file.rfind("/src/");
            if (at != std::string::npos) file = (src / file.substr(at + 5)).string();
            where = file + (colon == std::string::npos ? "" : place.substr(colon));
        }
        defs[name].push_back({member, where, cxx, type == 'W'});
    }
    int rc = pclose(p);
    if (rc != 0 || rows == 0) {
        err = lib + ": nm read no function definitions";
        return false;
    }
    return true;
}

bool is_standin(const std::string& member) {
    return member.find("_standin.") != std::string::npos;
}

// Returns the number of problems; reports them when asked.
int check_definitions(const std::map<std::string, std::vector<Definition>>& defs, bool print) {
    int found = 0;
    auto problem = [&](const std::string& where, const std::string& what) {
        found++;
        if (print) report(where, what);
    };
    for (const auto& [name, list] : defs) {
        const Definition* c = nullptr;
        const Definition* cxx = nullptr;
        for (const Definition& d : list) {
            if (d.cxx && !cxx) cxx = &d;
            if (!d.cxx && !c) c = &d;
        }
        if (c && cxx)
            problem(cxx->where, name + " is defined with C++ linkage here and with C linkage at " + c->where);
        const Definition* standin = nullptr;
        const Definition* real = nullptr;
        for (const Definition& d : list) {
            if (d.weak) continue;
            if (is_standin(d.member)) {
                if (!standin) standin = &d;
            } else if (!real) {
                real = &d;
            }
        }
        if (standin && real)
            problem(standin->where, name + " is defined in a stand-in and also outside stand-ins at " + real->where);
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    std::string areas_file, src, lib;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--areas") areas_file = argv[i + 1];
        else if (opt == "--src") src = argv[i + 1];
        else if (opt == "--lib") lib = argv[i + 1];
    }
    if (areas_file.empty() || src.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s --areas KxAreas.cmake --src DIR [--lib LIBRARY]\n", argv[0]);
        return 2;
    }
    std::vector<Area> areas;
    std::string err;
    if (!read_levels(areas_file, areas, err)) {
        std::fprintf(stderr, "kx-area-check: %s\n", err.c_str());
        return 2;
    }
    check_includes(areas, src);
    if (!lib.empty()) {
        std::map<std::string, std::vector<Definition>> defs;
        bool ok = read_definitions(lib, src, false, defs, err);
        if (ok && check_definitions(defs, false) > 0) {
            defs.clear();
            ok = read_definitions(lib, src, true, defs, err);
        }
        if (!ok) {
            std::fprintf(stderr, "kx-area-check: %s\n", err.c_str());
            return 2;
        }
        check_definitions(defs, true);
    }
    if (s_problems) std::printf("kx-area-check: %d problem(s)\n", s_problems);
    return s_problems ? 1 : 0;
}
