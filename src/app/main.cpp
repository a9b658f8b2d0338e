// The program's entry; start-up holds the whole run.
#include "app/startup.h"

int main(int argc, char** argv) { return startup_main(argc, argv); }
