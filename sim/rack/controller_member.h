// A controller program as the member of a rack in the controller position: the slot
// controller board runs in the windows the rack grants; its serial port 0 and its console
// reach the rack over the member link (member_link.h).
//
// - The backplane: whenever the board's route changes (a latch write that leaves exactly
//   one slot selected, or none or two), a Select record tells the rack which slot's line
//   serial port 0 is joined to from that moment (-1: none). Every character serial port 0
//   draws on a slot's line goes to the rack with the port's rate and format; the rack hands
//   it to the module in the slot the selection names at the character's start. Characters
//   from that module are drawn on the routed slot's line as they were sent.
// - The console: raw bytes from the rack's console attachment become key words
//   (ConsoleKeys: a line end is one Enter, DEL and BS are Backspace); every byte the
//   program writes to the OS console goes back raw.
// - The hand-over at the window's end is made on the program's thread, as for a module.
// - The end: when the program's main returns the member ends (the rack ends with it); a
//   fault or a far call to FFFF:0000 (the controller is not restarted) is reported as a
//   fault. The routing stays as the program left it until the end.
#pragma once
#include <functional>

#include "runner/options.h"

namespace rack {

// Runs the controller program `entry` as a rack member (the program's --member mode).
int RunControllerMember(const sim::RunnerOptions& opt, std::function<int()> entry);

}  // namespace rack
