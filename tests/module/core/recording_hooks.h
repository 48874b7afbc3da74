// User hooks for the core's tests: they record what the core did before calling them.
#pragma once
#include <cstdint>

namespace sim { class ModuleBoard; }

struct HookRecord {
  int inits = 0;
  uint64_t loops = 0;
  // The board as UserInit found it.
  uint64_t pulses_at_init = 0;
  uint16_t sysconfig_at_init = 0;
  uint8_t os_flag_at_init = 0xEE;
  uint16_t pio1_mode_at_init = 0, pio1_dir_at_init = 0, pio1_data_at_init = 0;
  bool interrupts_at_init = false;
  uint32_t idle_limit_at_init = 0;
};
extern HookRecord g_hooks;
extern sim::ModuleBoard* g_hook_board;  // the board the hooks run on
