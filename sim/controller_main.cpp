// The process main of every controller program: runs the program on the simulated slot
// controller board (sim/runner/controller_runner.h).
#include "runner/controller_runner.h"

int ImageMain(void);

int main(int argc, char** argv) { return sim::RunController(argc, argv, ImageMain); }
