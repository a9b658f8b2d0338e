// kx-area-check: keeps the areas under src/ including and calling one way
// and each function defined once, with one linkage, and declared once.
//
//   kx-area-check --areas cmake/KxAreas.cmake --src src [--lib LIBRARY]...
//                 [--level NAME=LIBRARY]... [--declarations] [--writes]
//                 [--doc FILE]
//
// Reports, one "place: problem" per line, and exits 1 when there is any:
//  - an include of a header that belongs to an area of a higher level;
//  - with --lib: a function name the libraries define with both C and C++
//    linkage, and a stand-in (*_standin.cpp) defining a function that is also
//    defined outside stand-ins. File and line come from the debug
//    information when a library has it;
//  - with --level (one per level's library): a symbol that a level's library
//    uses and that only the libraries of higher levels define;
//  - with --declarations as well: a function or extern variable that the
//    level libraries define and that two headers under src/ declare.
//  - with --writes as well: a global variable that a level's library defines
//    and that code of a higher level assigns, increments or clears, unless
//    the areas file lists it: KX_PORT_DATA (a port's data, which the higher
//    level fills by design; with --doc FILE each must also appear in that
//    document) or KX_WRITES_FROM_ABOVE (old writes still to be moved behind
//    a setter). A listed name nobody writes from above is reported, so the
//    lists only shrink.
// Symbols are read with nm.
#include <cxxabi.h>

#include <algorithm>
#include <cctype>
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

struct Level {
    std::string name;  // "machine"
    int index;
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

// Reads set(KX_AREA_LEVELS ...): one word per level, peers joined by ",",
// optionally named as "name=area,area"; without a name a level is named by
// its first area's first folder.
bool read_levels(const fs::path& cmake_file, std::vector<Area>& areas, std::vector<Level>& levels,
                 std::string& err) {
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
        std::string name;
        const size_t eq = level.find('=');
        if (eq != std::string::npos) {
            name = level.substr(0, eq);
            level = level.substr(eq + 1);
        }
        std::istringstream peers(level);
        std::string area;
        while (std::getline(peers, area, ',')) {
            if (area.empty()) continue;
            if (name.empty()) name = area.substr(0, area.find('/'));
            areas.push_back({area, n});
        }
        levels.push_back({name, n});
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

// --- Symbols each level's library leaves to others -------------------------------

struct LevelLib {
    const Level* level;
    std::string lib;
};

std::string demangled(const std::string& symbol) {
    if (symbol.rfind("_Z", 0) != 0) return symbol;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : symbol;
}

// Runs nm over a library; calls row(member, type, symbol) for each line.
template <typename Row>
bool each_symbol(const std::string& lib, const char* options, Row row, std::string& err) {
    std::string cmd = std::string("nm -A ") + options + " '" + lib + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        err = "cannot run nm";
        return false;
    }
    // "lib.a:member.o:0000000000000000 T name" or "lib.a:member.o:                 U name"
    static const std::regex kRow(R"(^[^:]*:([^:]+):\s*[0-9a-fA-F]*\s+([A-Za-z])\s+(\S+))");
    char buf[8192];
    size_t rows = 0;
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        std::smatch m;
        if (!std::regex_search(line, m, kRow)) continue;
        rows++;
        row(m[1].str(), m[2].str()[0], m[3].str());
    }
    int rc = pclose(p);
    if (rc != 0) {
        err = lib + ": nm failed";
        return false;
    }
    (void)rows;
    return true;
}

bool is_definition(char type) {
    return type != 'U' && type != 'w' && type != 'v' && type != 'N' && type != 'a' && type != 'n' &&
           type != 't' && type != 'd' && type != 'b' && type != 'r';
}

// symbol -> lowest level index that defines it, and the member there.
struct DefinedAt {
    int level;
    std::string member;
};

bool read_level_definitions(const std::vector<LevelLib>& libs, std::map<std::string, DefinedAt>& defs,
                            std::string& err) {
    for (const LevelLib& l : libs) {
        bool ok = each_symbol(l.lib, "--defined-only -g", [&](const std::string& member, char type, const std::string& sym) {
            if (!is_definition(type)) return;
            auto it = defs.find(sym);
            if (it == defs.end() || l.level->index < it->second.level) defs[sym] = {l.level->index, member};
        }, err);
        if (!ok) return false;
    }
    return true;
}

void check_level_symbols(const std::vector<LevelLib>& libs, const std::vector<Level>& levels,
                         const std::map<std::string, DefinedAt>& defs, std::string& err) {
    for (const LevelLib& l : libs) {
        // One report per member and symbol.
        std::set<std::pair<std::string, std::string>> seen;
        each_symbol(l.lib, "-u", [&](const std::string& member, char, const std::string& sym) {
            auto it = defs.find(sym);
            if (it == defs.end() || it->second.level <= l.level->index) return;
            if (!seen.insert({member, sym}).second) return;
            report(l.lib + "(" + member + ")",
                   "level " + l.level->name + " uses " + demangled(sym) + ", which only level " +
                       levels[size_t(it->second.level)].name + " defines (" + it->second.member + ")");
        }, err);
    }
}

// --- Names declared in two headers --------------------------------------------------

// The header's text without comments, string and character literals or
// preprocessor lines; line breaks are kept so offsets map to lines.
std::string plain_code(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    bool line_start = true;
    while (i < text.size()) {
        char c = text[i];
        if (line_start && (c == ' ' || c == '\t')) {
            out += c;
            i++;
            continue;
        }
        if (line_start && c == '#') {
            // A preprocessor line, with its continuations.
            while (i < text.size() && text[i] != '\n') {
                if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
                    out += '\n';
                    i += 2;
                    continue;
                }
                i++;
            }
            continue;
        }
        line_start = false;
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') i++;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i += 2;
            while (i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/')) {
                if (text[i] == '\n') out += '\n';
                i++;
            }
            i += 2;
            out += ' ';
            continue;
        }
        if (c == '"' || c == '\'') {
            const char q = c;
            i++;
            while (i < text.size() && text[i] != q && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
            i++;
            out += q == '"' ? " \"\" " : " 0 ";
            continue;
        }
        if (c == '\n') line_start = true;
        out += c;
        i++;
    }
    return out;
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifier (with "::" qualifiers) that ends just before `end`.
std::string name_before(const std::string& s, size_t end) {
    size_t e = end;
    while (e > 0 && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
    size_t b = e;
    while (b > 0 && (ident_char(s[b - 1]) || s[b - 1] == ':')) b--;
    return s.substr(b, e - b);
}

// The name a namespace-scope statement declares: a function, or a variable
// when the statement says extern; empty for anything else.
std::string declared_name(std::string st) {
    static const std::regex kAttr(R"(__attribute__\s*\(\(.*?\)\)|\[\[.*?\]\]|alignas\s*\([^)]*\))");
    st = std::regex_replace(st, kAttr, " ");
    static const std::regex kLead(R"(^\s*(typedef|using|static_assert|friend|namespace|return)\b)");
    if (std::regex_search(st, kLead)) return "";
    // A template head is not the declaration.
    size_t pos = 0;
    static const std::regex kTemplate(R"(^\s*template\s*<)");
    std::smatch tm;
    if (std::regex_search(st, tm, kTemplate)) {
        int depth = 1;
        pos = size_t(tm.length(0));
        while (pos < st.size() && depth > 0) {
            if (st[pos] == '<') depth++;
            else if (st[pos] == '>') depth--;
            pos++;
        }
        st = st.substr(pos);
    }
    static const std::regex kType(R"(^\s*(class|struct|union|enum)\b[^(]*$)");
    if (std::regex_search(st, kType)) return "";
    static const std::set<std::string> kNotNames = {"decltype", "noexcept", "sizeof", "alignof",
                                                    "__declspec", "operator", "throw"};
    const size_t eq = st.find('=');
    int depth = 0;
    for (size_t i = 0; i < st.size(); i++) {
        if (st[i] == '(') {
            if (depth == 0 && (eq == std::string::npos || i < eq)) {
                // "int (*fn)(int)": a pointer, not a function.
                size_t j = i + 1;
                while (j < st.size() && std::isspace(static_cast<unsigned char>(st[j]))) j++;
                if (j < st.size() && (st[j] == '*' || st[j] == '&')) return "";
                std::string name = name_before(st, i);
                if (!name.empty() && !kNotNames.count(name) && !std::isdigit(static_cast<unsigned char>(name[0])))
                    return name;
            }
            depth++;
        } else if (st[i] == ')') {
            depth--;
        }
    }
    // A variable: only an extern declaration names one defined elsewhere.
    static const std::regex kExtern(R"(\bextern\b)");
    if (!std::regex_search(st, kExtern)) return "";
    size_t end = st.size();
    for (char stop : {'=', '[', '{'}) {
        size_t at = st.find(stop);
        if (at != std::string::npos && at < end) end = at;
    }
    return name_before(st, end);
}

struct Declaration {
    std::string file;
    int line;
};

// Declarations at namespace scope (inside namespaces and extern "C" blocks,
// not in classes or function bodies), with their enclosing namespaces.
void scan_header(const fs::path& file, std::map<std::string, std::vector<Declaration>>& out) {
    std::string text;
    if (!read_text(file, text)) return;
    const std::string code = plain_code(text);
    std::vector<std::pair<bool, std::string>> scopes;  // open braces: transparent?, namespace
    auto transparent = [&] {
        for (const auto& sc : scopes)
            if (!sc.first) return false;
        return true;
    };
    auto prefix = [&] {
        std::string p;
        for (const auto& sc : scopes)
            if (!sc.second.empty()) p += sc.second + "::";
        return p;
    };
    std::string st;
    size_t st_start = 0;
    int parens = 0;
    std::set<std::string> here;
    auto line_of = [&](size_t at) { return 1 + int(std::count(code.begin(), code.begin() + long(at), '\n')); };
    auto declare = [&](size_t at) {
        const std::string name = declared_name(st);
        if (!name.empty() && here.insert(prefix() + name).second)
            out[prefix() + name].push_back({file.string(), line_of(at)});
    };
    for (size_t i = 0; i < code.size(); i++) {
        const char c = code[i];
        if (!transparent()) {
            if (c == '{') scopes.push_back({false, ""});
            else if (c == '}') scopes.pop_back();
            continue;
        }
        if (st.find_first_not_of(" \t\n") == std::string::npos) st_start = i;
        if (c == '(') parens++;
        if (c == ')') parens--;
        if (parens > 0) {
            st += c;
            continue;
        }
        if (c == ';') {
            declare(st_start);
            st.clear();
        } else if (c == '{') {
            static const std::regex kNamespace(R"(^\s*(inline\s+)?namespace\s*([A-Za-z_:0-9]*)\s*$)");
            static const std::regex kExternC(R"(^\s*extern\s*""\s*$)");
            std::smatch m;
            if (std::regex_search(st, m, kNamespace)) {
                scopes.push_back({true, m[2].str()});
            } else if (std::regex_search(st, kExternC)) {
                scopes.push_back({true, ""});
            } else {
                // A definition: an inline function declares its name too.
                static const std::regex kInit(R"(=\s*$)");
                if (!std::regex_search(st, kInit)) declare(st_start);
                scopes.push_back({false, ""});
            }
            st.clear();
        } else if (c == '}') {
            if (!scopes.empty()) scopes.pop_back();
            st.clear();
        } else {
            st += c;
        }
    }
}

// The qualified names (without parameters) of the functions and variables
// the level libraries define.
std::set<std::string> defined_names(const std::map<std::string, DefinedAt>& defs) {
    std::set<std::string> names;
    for (const auto& [sym, at] : defs) {
        bool cxx = false;
        names.insert(function_name(sym, cxx));
    }
    return names;
}

void check_declarations(const fs::path& src, const std::set<std::string>& defined) {
    std::vector<fs::path> headers;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext == ".h" || ext == ".hpp") headers.push_back(e.path());
    }
    std::sort(headers.begin(), headers.end());
    std::map<std::string, std::vector<Declaration>> decls;
    for (const fs::path& h : headers) scan_header(h, decls);
    for (const auto& [name, list] : decls) {
        if (list.size() < 2 || !defined.count(name)) continue;
        std::string others;
        for (size_t i = 1; i < list.size(); i++)
            others += (i > 1 ? ", " : "") + list[i].file + ":" + std::to_string(list[i].line);
        report(list[0].file + ":" + std::to_string(list[0].line),
               name + " is declared here and in " + others);
    }
}

// --- Globals written from a higher level ----------------------------------------

// Reads set(LIST ...) from the areas file: KX_PORT_DATA, the globals a
// higher level writes by design, or KX_WRITES_FROM_ABOVE, those it still
// writes and should not. Empty when the file has no such list.
std::set<std::string> read_name_list(const fs::path& cmake_file, const std::string& list) {
    std::set<std::string> names;
    std::string text;
    if (!read_text(cmake_file, text)) return names;
    const std::string head = "set(" + list;
    const size_t at = text.find(head + "\n") != std::string::npos ? text.find(head + "\n") : text.find(head + " ");
    if (at == std::string::npos) return names;
    const size_t end = text.find(')', at);
    std::string body = text.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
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
    std::string name;
    while (in >> name) names.insert(name);
    return names;
}

// A global variable of a level's library: its name as code writes it (the
// last part of a qualified name) and where it is defined.
struct GlobalVar {
    std::string qualified;
    int level;
    std::string member;
};

bool read_level_globals(const std::vector<LevelLib>& libs, std::map<std::string, GlobalVar>& out,
                        std::string& err) {
    for (const LevelLib& l : libs) {
        bool ok = each_symbol(l.lib, "--defined-only -g", [&](const std::string& member, char type, const std::string& sym) {
            if (type != 'B' && type != 'D' && type != 'G' && type != 'S' && type != 'V' && type != 'u') return;
            const std::string q = demangled(sym);
            // Guard variables, vtables and other compiler objects carry a
            // description with blanks.
            if (q.find(' ') != std::string::npos) return;
            const size_t colon = q.rfind("::");
            const std::string name = colon == std::string::npos ? q : q.substr(colon + 2);
            auto it = out.find(name);
            if (it == out.end() || l.level->index < it->second.level) out[name] = {q, l.level->index, member};
        }, err);
        if (!ok) return false;
    }
    return true;
}

// Places in code (comments and literals removed) that change the variable:
// an assignment to it or to a member or element of it, an increment or
// decrement, or a memset/memcpy into it. A name reached through a member
// access (x.name, x->name) is another variable.
struct WritePatterns {
    std::regex local, param, assign, step, fill;
    explicit WritePatterns(const std::string& name)
        : local(R"((^|[;{}(\n])\s*((static|const|constexpr|auto)\s+)*([A-Za-z_][A-Za-z0-9_:<>]*)(\s*[*&]+\s*|\s+)(const\s+)?)" +
                name + R"(\s*(=[^=]|\{))"),
          param(R"([(,]\s*(const\s+)?([A-Za-z_][A-Za-z0-9_:<>]*)(\s*[*&]\s*|\s+)(const\s+)?)" + name + R"(\s*[,)])"),
          assign("(^|[^A-Za-z0-9_.>])" + name +
                 R"(((\s*(\.|->)\s*[A-Za-z_][A-Za-z0-9_]*)|(\s*\[[^\];]*\]))*\s*(=[^=]|\+=|-=|\*=|/=|%=|&=|\|=|\^=|<<=|>>=|\+\+|--))"),
          step("(\\+\\+|--)\\s*(::)?" + name + "\\b"),
          fill("\\bmem(set|cpy|move)\\s*\\(\\s*(static_cast<void\\s*\\*>\\s*\\()?&?\\s*(::)?" + name + "\\b") {}
};

// True when the code declares a variable of its own under the name: a
// local or member with an initialiser, or a parameter. Such a file means
// its own variable (a member without an initialiser is not counted: a
// snapshot record's fields often share the globals' names).
bool declares_own(const std::string& code, const WritePatterns& p) {
    static const std::set<std::string> kNotTypes = {"return", "else", "case", "delete", "throw", "goto", "do", "sizeof", "new", "co_return", "co_yield", "and", "or", "not"};
    for (auto it = std::sregex_iterator(code.begin(), code.end(), p.local); it != std::sregex_iterator(); ++it)
        if (!kNotTypes.count((*it)[4].str())) return true;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), p.param); it != std::sregex_iterator(); ++it)
        if (!kNotTypes.count((*it)[2].str())) return true;
    return false;
}

std::vector<size_t> writes_of(const std::string& code, const WritePatterns& p) {
    std::vector<size_t> at;
    if (declares_own(code, p)) return at;
    for (const std::regex* re : {&p.assign, &p.step, &p.fill})
        for (auto it = std::sregex_iterator(code.begin(), code.end(), *re); it != std::sregex_iterator(); ++it)
            at.push_back(size_t(it->position(0)));
    std::sort(at.begin(), at.end());
    return at;
}

void check_writes(const std::vector<Area>& areas, const std::vector<Level>& levels, const fs::path& src,
                  const std::map<std::string, GlobalVar>& globals, const std::set<std::string>& port_data,
                  const std::set<std::string>& pending, const std::string& doc) {
    std::set<std::string> allowed = port_data;
    allowed.insert(pending.begin(), pending.end());
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext == ".h" || ext == ".hpp" || ext == ".c" || ext == ".cpp" || ext == ".inc") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::set<std::string> allowed_seen;
    std::map<std::string, WritePatterns> patterns;
    for (const fs::path& file : files) {
        const Area* from = area_of(areas, fs::relative(file, src).generic_string());
        if (!from) continue;
        std::string text;
        if (!read_text(file, text)) continue;
        const std::string code = plain_code(text);
        for (const auto& [name, var] : globals) {
            if (var.level >= from->level || code.find(name) == std::string::npos) continue;
            // A variable of a namespace is only reached where the code names
            // or enters that namespace; a function's static never is.
            const size_t colon = var.qualified.rfind("::");
            if (colon != std::string::npos) {
                const std::string scope = var.qualified.substr(0, colon);
                if (scope.find('(') != std::string::npos) continue;
                const std::string ns = scope.substr(scope.rfind(':') == std::string::npos ? 0 : scope.rfind(':') + 1);
                if (code.find(ns + "::") == std::string::npos && code.find("namespace " + ns) == std::string::npos)
                    continue;
            }
            auto p = patterns.find(name);
            if (p == patterns.end()) p = patterns.emplace(name, WritePatterns(name)).first;
            for (size_t pos : writes_of(code, p->second)) {
                if (allowed.count(name) || allowed.count(var.qualified)) {
                    allowed_seen.insert(allowed.count(name) ? name : var.qualified);
                    continue;
                }
                const int line = 1 + int(std::count(code.begin(), code.begin() + long(pos), '\n'));
                report(file.string() + ":" + std::to_string(line),
                       "level " + levels[size_t(from->level)].name + " writes " + var.qualified + ", which level " +
                           levels[size_t(var.level)].name + " defines (" + var.member +
                           "); give it a setter there or list it in KX_PORT_DATA as a port's data");
            }
        }
    }
    std::string doc_text;
    if (!doc.empty() && !read_text(doc, doc_text)) report(doc, "cannot read");
    for (const std::string& name : allowed) {
        const char* list = port_data.count(name) ? "KX_PORT_DATA" : "KX_WRITES_FROM_ABOVE";
        if (!allowed_seen.count(name)) report(list, name + " is listed, but no higher level writes it");
        if (port_data.count(name) && !doc.empty() && doc_text.find(name) == std::string::npos)
            report(doc, std::string(list) + " lists " + name + ", which this document does not name");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string areas_file, src;
    std::vector<std::string> libs;
    std::vector<std::pair<std::string, std::string>> level_args;  // name, library
    bool declarations = false;
    bool writes = false;
    std::string doc;
    bool usage = argc < 2;
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (opt == "--declarations") {
            declarations = true;
            continue;
        }
        if (opt == "--writes") {
            writes = true;
            continue;
        }
        if (i + 1 >= argc) {
            usage = true;
            break;
        }
        std::string value = argv[++i];
        if (opt == "--areas") areas_file = value;
        else if (opt == "--src") src = value;
        else if (opt == "--lib") libs.push_back(value);
        else if (opt == "--doc") doc = value;
        else if (opt == "--level" && value.find('=') != std::string::npos)
            level_args.push_back({value.substr(0, value.find('=')), value.substr(value.find('=') + 1)});
        else usage = true;
    }
    if (usage || areas_file.empty() || src.empty() || ((declarations || writes) && level_args.empty())) {
        std::fprintf(stderr,
                     "usage: %s --areas KxAreas.cmake --src DIR [--lib LIBRARY]... "
                     "[--level NAME=LIBRARY]... [--declarations] [--writes] [--doc FILE]\n",
                     argv[0]);
        return 2;
    }
    std::vector<Area> areas;
    std::vector<Level> levels;
    std::string err;
    if (!read_levels(areas_file, areas, levels, err)) {
        std::fprintf(stderr, "kx-area-check: %s\n", err.c_str());
        return 2;
    }
    std::vector<LevelLib> level_libs;
    for (const auto& [name, lib] : level_args) {
        const Level* found = nullptr;
        for (const Level& l : levels)
            if (l.name == name) found = &l;
        if (!found) {
            std::fprintf(stderr, "kx-area-check: %s names no level of %s\n", name.c_str(), areas_file.c_str());
            return 2;
        }
        level_libs.push_back({found, lib});
    }
    check_includes(areas, src);
    if (!libs.empty()) {
        std::map<std::string, std::vector<Definition>> defs;
        bool ok = true;
        for (const std::string& lib : libs) ok = ok && read_definitions(lib, src, false, defs, err);
        if (ok && check_definitions(defs, false) > 0) {
            defs.clear();
            for (const std::string& lib : libs) ok = ok && read_definitions(lib, src, true, defs, err);
        }
        if (!ok) {
            std::fprintf(stderr, "kx-area-check: %s\n", err.c_str());
            return 2;
        }
        check_definitions(defs, true);
    }
    if (!level_libs.empty()) {
        std::map<std::string, DefinedAt> defs;
        if (!read_level_definitions(level_libs, defs, err) || defs.empty()) {
            std::fprintf(stderr, "kx-area-check: %s\n", err.empty() ? "the level libraries define nothing" : err.c_str());
            return 2;
        }
        check_level_symbols(level_libs, levels, defs, err);
        if (!err.empty()) {
            std::fprintf(stderr, "kx-area-check: %s\n", err.c_str());
            return 2;
        }
        if (declarations) check_declarations(src, defined_names(defs));
        if (writes) {
            std::map<std::string, GlobalVar> globals;
            if (!read_level_globals(level_libs, globals, err)) {
                std::fprintf(stderr, "kx-area-check: %s\n", err.c_str());
                return 2;
            }
            check_writes(areas, levels, src, globals, read_name_list(areas_file, "KX_PORT_DATA"),
                         read_name_list(areas_file, "KX_WRITES_FROM_ABOVE"), doc);
        }
    }
    if (s_problems) std::printf("kx-area-check: %d problem(s)\n", s_problems);
    return s_problems ? 1 : 0;
}
