/*
 * UserInit copies registers and flags into g_hooks and UserLoop counts its calls there, for tests
 * to read afterwards; the other hooks do nothing.
 */
#include "recording_hooks.h"

#include "boards/module_board.h"
#include "hostrecv.h"
#include "hostcmd.h"
#include "target.h"
#include "userhooks.h"

HookRecord g_hooks;
sim::ModuleBoard* g_hook_board;

void UserCanIsr(uint8_t) {}

void UserInit(void) {
  sim::Machine& m = *sim::Machine::Current();
  ++g_hooks.inits;
  // Without a board the earlier pulse count stays. Nothing here resets g_hooks, so a second
  // UserInit overwrites the snapshot while inits keeps counting.
  if (g_hook_board) g_hooks.pulses_at_init = g_hook_board->Pio9Pulses();
  g_hooks.sysconfig_at_init = InPortW(0xFFF0);
  g_hooks.os_flag_at_init = PeekB(MkFp(0x0040, 0x0080));
  g_hooks.pio1_mode_at_init = InPortW(0xFF76);
  g_hooks.pio1_dir_at_init = InPortW(0xFF78);
  g_hooks.pio1_data_at_init = InPortW(0xFF7A);
  g_hooks.interrupts_at_init = m.InterruptsEnabled();
  g_hooks.idle_limit_at_init = IdleLimit;
}

void UserCmd(uint16_t, uint8_t*) {}
void UserBinCmd(uint16_t, uint8_t*) {}
void UserLoop(void) { ++g_hooks.loops; }
