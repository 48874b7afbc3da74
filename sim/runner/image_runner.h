// The process main of every firmware image executable: options, the module board with
// its host link, CAN socket and EEPROM file, the run paced to the wall clock, and the
// restart by re-executing the program.
#pragma once
#include <functional>

namespace sim {

int RunImage(int argc, char** argv, std::function<int()> entry);

}  // namespace sim
