/*
 * Routes three user hooks to functions a test installs, checked first because calling an empty
 * std::function throws; the command hooks do nothing.
 */
#include "can_hooks.h"

#include "userhooks.h"

std::function<void(uint8_t)> g_user_can_isr;
std::function<void()> g_user_init;
std::function<void()> g_user_loop;

void UserCanIsr(uint8_t ir) {
  if (g_user_can_isr) g_user_can_isr(ir);
}
void UserInit(void) {
  if (g_user_init) g_user_init();
}
void UserCmd(uint16_t, uint8_t*) {}
void UserBinCmd(uint16_t, uint8_t*) {}
void UserLoop(void) {
  if (g_user_loop) g_user_loop();
}
