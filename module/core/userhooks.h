// The five hooks through which a variant module gives an image its behaviour. Every
// image links one routine for each (an empty one where it needs none); the core
// ignores what they do and sends no reply for them.
#ifndef Q4T_USERHOOKS_H
#define Q4T_USERHOOKS_H

#include <stdint.h>

// Every CAN interrupt, after the core's own handling, with interrupts disabled and
// INT0 masked; ir is the controller's interrupt register as read.
void UserCanIsr(uint8_t ir);
// Once, after set-up, immediately before the first service-loop pass.
void UserInit(void);
// A host line beginning with "_": len characters before the carriage return, which
// the buffer holds as a 0 byte.
void UserCmd(uint16_t len, uint8_t* buf);
// A "|" user frame: len = payload length + 3 (or more, when further bytes arrived).
void UserBinCmd(uint16_t len, uint8_t* buf);
// Once per service-loop pass.
void UserLoop(void);

#endif
