// The image with empty user hooks: the core alone.
#include "userhooks.h"

void UserCanIsr(uint8_t) {}
void UserInit(void) {}
void UserCmd(uint16_t, uint8_t*) {}
void UserBinCmd(uint16_t, uint8_t*) {}
void UserLoop(void) {}
