// This title's setup-host record and the entry points start-up calls.
#include "app/setup/setup_host.h"
#include "app/setup_forward.h"

const KestrixCodegenConfig kCodegenConfig = {
    "Brakmor - Vellosic Reach",
    "BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT",
    "BRAKMOR_VELLOSIC_REACH_BUILD_DIR",
    "BRAKMOR_VELLOSIC_REACH_FORCE_SETUP",
    "kestrix/kestrix_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLUS00000_dispatch.c",
    "build-release",
    "psx-runtime",
    "brakmor_vellosic_reach",
    "Uses your legal disc with the local kestrix SDK to generate BIOS + game C, then cmake --build. The product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local kestrix SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local kestrix SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

void psx_game_codegen_forward_if_built(int argc, char** argv) {
    kestrix_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

void psx_game_codegen_relaunch_or_exit(const char* disc) {
    kestrix_codegen_host_relaunch_or_exit(disc);
}
