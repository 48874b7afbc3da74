// The process main of every firmware image: runs the image on the simulated module board
// (sim/runner/image_runner.h has the options and the restart).
#include "runner/image_runner.h"

int ImageMain(void);

int main(int argc, char** argv) { return sim::RunImage(argc, argv, ImageMain); }
