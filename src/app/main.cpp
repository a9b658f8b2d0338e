// The program's entry.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    std::fprintf(stderr, "Usage: %s --game path/to/game.toml\n", argv[0]);
    return 2;
}
