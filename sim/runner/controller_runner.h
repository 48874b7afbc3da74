// The process main of every controller program: runs the program on the simulated slot
// controller board. Started by a rack (rack --controller PROGRAM) it is the rack's
// controller member; started on its own, its console is standard input and output and
// its slot lines lead nowhere.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "boards/controller_board.h"
#include "console_keys.h"

namespace sim {

// The controller's console as bytes: key words in from outside bytes, the OS console's
// bytes out, raw.
class ControllerConsole {
 public:
  explicit ControllerConsole(ControllerBoard& b);
  // Bytes from the keyboard's outside end: each becomes one key word (ConsoleKeys).
  void Type(const std::string& bytes);
  // What the program wrote since the last call.
  std::string TakeOutput();

 private:
  ControllerBoard& b_;
  ConsoleKeys keys_;
  std::string out_;
};

struct RunnerOptions;
// The board a controller program runs on: the clock and OS type of the options, and the
// digital I/O modules of --dio, whose inputs SetDioInputs sets once the board is built.
ControllerBoard::Options ControllerBoardOptions(const RunnerOptions& opt);
void SetDioInputs(ControllerBoard& b, const RunnerOptions& opt);

int RunController(int argc, char** argv, std::function<int()> entry);

}  // namespace sim
