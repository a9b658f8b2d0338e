// The setup host's forward: a program run from a project folder hands the run
// to the built product. Returns only when this process goes on as a normal run.
#pragma once

void psx_game_codegen_forward_if_built(int argc, char** argv);
