// Host command interpreter: dispatch, replies, error codes and the frame commands.
#ifndef Q4T_HOSTCMD_H
#define Q4T_HOSTCMD_H

#include <stdint.h>

// Error codes of the generic reply ("?" and two hex digits). There is no code 05.
#define HostErrIdDigit   0x01
#define HostErrDlc       0x02
#define HostErrDataDigit 0x03
#define HostErrCommand   0x04
#define HostErrRateIndex 0x06
#define HostErrCanSetup  0x07
#define HostErrRxEmpty   0x08
#define HostErrRxDlc     0x09
#define HostErrTxFull    0x0A
#define HostErrRecordTx  0x0B

// Value of a command character as a hex digit: 0-15, or 16 (bit 4 set) for a non-digit.
extern const uint8_t HexValueTable[256];
#define HEX_NOT_DIGIT 0x10

// Quiet mode: non-zero suppresses the generic reply. Loaded from the store at start.
extern uint8_t bQuiet;

// The count the diagnostic command prints; nothing changes it.
extern uint32_t RxCount;

// Runs the complete command waiting in the command buffer, if any, and empties the buffer.
void ExecuteHostCommand(void);

// Shared with the settings commands: the error code of the running command and the
// generic reply that ends a command (">" or "?NN", both suppressed in quiet mode).
extern uint8_t HostCmdError;
void SendGenericReply(void);
// Hex digits of the command buffer from position pos. The value of one character
// (HEX_NOT_DIGIT for a non-digit); the value of n digits, high digit first, and of a
// pair of them as a byte, with HEX_NOT_DIGIT set in *bad for any non-digit (the value
// is then meaningless).
uint8_t HexCharValue(uint16_t pos);
uint32_t HexDigitsValue(uint16_t pos, uint16_t n, uint8_t* bad);
uint8_t HexPairValue(uint16_t pos, uint8_t* bad);

#endif
