// Scratch projects that hold the project's own stand-in tool and a tiny
// product that CMake and Ninja can build, plus capture of a child's output.
#pragma once
#include <fcntl.h>

#include <string>
#include <vector>

#include "app/setup/setup_fixture.h"
#include "app/launcher_adapters.h"

namespace setuptest {

constexpr const char* kProjectRootEnv = "BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT";

// Variables that would change the setup host's decisions when set outside.
inline ScopedEnv codegen_quiet_env() {
    return ScopedEnv{{"BRAKMOR_VELLOSIC_REACH_BUILD_DIR", nullptr}, {"BRAKMOR_VELLOSIC_REACH_FORCE_SETUP", nullptr},
                     {"KESTRIX_NO_FORWARD", nullptr},                {"KESTRIX_DIAGNOSTIC", nullptr},
                     {"KESTRIX_CLI_SCRIPT", nullptr},                {"KESTRIX_CLI_RECORD", nullptr},
                     {"KESTRIX_TOOLCHAIN_DIR", nullptr},             {"NORVANE_PYTHON", nullptr},
                     {"PYTHON", nullptr},                            {"APPIMAGE", nullptr},
                     {"PSX_NO_LAUNCHER", nullptr},                   {"PSX_HEADLESS", nullptr},
                     {"KESTRIX_FORCE_SETUP", nullptr}};
}

// A project root with the stand-in tool, a CMake project for the product and
// no generated sources yet; HOME points into the scratch folder.
struct ToolProject {
    kxtest::TempDir temp;
    fs::path root, home, argv_log, product_record;
    ScopedEnv env = codegen_quiet_env();

    ToolProject() {
        root = fs::canonical(temp.path()) / "proj";
        home = fs::canonical(temp.path()) / "home";
        argv_log = fs::canonical(temp.path()) / "argv.log";
        product_record = fs::canonical(temp.path()) / "product-args.txt";
        fs::create_directories(home);
        temp.write("proj/game.toml", "[game]\ntitle = \"x\"\n");
        const fs::path tools = KX_SOURCE_TOOLS_DIR;
        fs::create_directories(root / "kestrix/tools/new_project_layout");
        fs::copy_file(tools / "kestrix_cli.py", root / "kestrix/kestrix_cli.py");
        fs::copy_file(tools / "new_project_layout/update_disc_set.py",
                      root / "kestrix/tools/new_project_layout/update_disc_set.py");
        temp.write("proj/CMakeLists.txt",
                   "cmake_minimum_required(VERSION 3.16)\nproject(tiny C)\n"
                   "add_executable(psx-runtime main.c)\n"
                   "set_target_properties(psx-runtime PROPERTIES OUTPUT_NAME \"${KESTRIX_EXE_BASENAME}\")\n");
        temp.write("proj/main.c",
                   "#include <stdio.h>\n#include <unistd.h>\nint main(int argc, char** argv) {\n"
                   "  FILE* f = fopen(\"" + product_record.string() + "\", \"w\");\n  char cwd[4096];\n"
                   "  fprintf(f, \"%s\\n\", getcwd(cwd, sizeof cwd));\n"
                   "  for (int i = 1; i < argc; ++i) fprintf(f, \"%s\\n\", argv[i]);\n  fclose(f);\n  return 0;\n}\n");
        env.set(kProjectRootEnv, root.c_str());
        env.set("HOME", home.c_str());
        env.set("KESTRIX_CLI_RECORD", argv_log.c_str());
        setup_host_reset(nullptr);
    }

    // The argument lists the tool recorded, one JSON array a line.
    std::vector<std::string> tool_runs() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(argv_log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Makes the next tool run print `lines` and exit with `status`.
    void script(const std::vector<std::string>& lines, int status) {
        std::string json = "{\"lines\": [";
        for (size_t i = 0; i < lines.size(); ++i) {
            json += i ? ", \"" : "\"";
            for (char c : lines[i]) {
                if (c == '"' || c == '\\') json += '\\';
                json += c;
            }
            json += '"';
        }
        json += "], \"exit\": " + std::to_string(status) + "}";
        const fs::path path = temp.write("script.json", json);
        env.set("KESTRIX_CLI_SCRIPT", path.c_str());
    }
};

struct Captured {
    int status = -1;
    std::string out, err;
};

// Runs `body` in a child with standard output and error captured.
inline Captured run_captured(const std::function<void()>& body, const fs::path& folder) {
    const fs::path out = folder / "child.out", err = folder / "child.err";
    Captured c;
    c.status = run_in_child(
        [&] {
            if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(97);
            body();
            std::fflush(stdout);
        },
        err);
    c.out = read_text(out);
    c.err = read_text(err);
    fs::remove(out);
    fs::remove(err);
    return c;
}

}  // namespace setuptest
