#include "eeprom.h"

#include "pcb.h"
#include "syslib.h"
#include "target.h"

void (*EE_ClockPulse)(void) = EE_SclPulseSlow;
uint16_t EE_Ack;
uint16_t EE_Tries;
uint16_t EE_WritePending;

static volatile uint16_t PulseDelay;

// ---- bus steps

// Each SCL and WP change is a protected read-modify-write: PIO data register 0 also
// carries the watchdog pulse line.
void EE_SclHigh(void) { PortSetBits(PCB_PIO_DATA0, EE_SCL); }

void EE_SclLow(void) { PortClearBits(PCB_PIO_DATA0, EE_SCL); }

// The clock high time is the call overhead, one pass of the delay loop and the fresh
// read that EE_SclLow makes.
void EE_SclPulseSlow(void) {
  EE_SclHigh();
  for (PulseDelay = 0; PulseDelay < EE_PULSE_DELAY; ++PulseDelay) {
  }
  EE_SclLow();
}

void EE_SclPulse(void) {
  CpuFlags f = SaveFlags();
  DisableInts();
  uint16_t v = InPortW(PCB_PIO_DATA0);
  OutPortW(PCB_PIO_DATA0, (uint16_t)(v | EE_SCL));
  OutPortW(PCB_PIO_DATA0, (uint16_t)(v & ~EE_SCL));
  RestoreFlags(f);
}

// Both orders pass through mode 1 / direction 1 (input without pull), never through
// mode 0 / direction 0 (the pin's peripheral function). Every caller runs with
// interrupts enabled (no interrupt handler uses the EEPROM), so enabling them at the
// end leaves the state as found.
void EE_SdaDir(int16_t input) {
  DisableInts();
  if (input) {
    OutPortW(PCB_PIO_DIR0, (uint16_t)(InPortW(PCB_PIO_DIR0) | EE_SDA));
    OutPortW(PCB_PIO_MODE0, (uint16_t)(InPortW(PCB_PIO_MODE0) & ~EE_SDA));
  } else {
    OutPortW(PCB_PIO_MODE0, (uint16_t)(InPortW(PCB_PIO_MODE0) | EE_SDA));
    OutPortW(PCB_PIO_DIR0, (uint16_t)(InPortW(PCB_PIO_DIR0) & ~EE_SDA));
  }
  EnableInts();
}

void EE_SdaOut(int16_t high) {
  DisableInts();
  uint16_t v = InPortW(PCB_PIO_DATA0);
  OutPortW(PCB_PIO_DATA0, (uint16_t)(high ? (v | EE_SDA) : (v & ~EE_SDA)));
  EnableInts();
}

uint16_t EE_SdaIn(void) { return (uint16_t)(InPortW(PCB_PIO_DATA0) & EE_SDA); }

void EE_Start(void) {
  EE_SdaDir(0);
  EE_SdaOut(1);
  EE_SclHigh();
  EE_SdaOut(0);
  EE_SclLow();
  EE_Ack = EE_ACKED;
}

void EE_Stop(void) {
  EE_SdaOut(0);
  EE_SclHigh();
  EE_SdaOut(1);
}

void EE_ReadAck(void) {
  EE_SdaDir(1);
  EE_SclHigh();
  EE_Ack = EE_SdaIn();
  EE_SclLow();
  EE_SdaDir(0);
}

void EE_SendAck(void) {
  EE_SdaDir(0);
  EE_SdaOut(0);
  EE_ClockPulse();
  EE_SdaDir(1);
}

void EE_SendByte(uint8_t value) {
  for (uint8_t i = 0; i < 8; ++i) {
    EE_SdaOut(value & 0x80);
    EE_ClockPulse();
    value = (uint8_t)(value << 1);
  }
}

uint8_t EE_RecvByte(void) {
  uint8_t b = 0;
  EE_SdaDir(1);
  for (uint8_t i = 0; i < 8; ++i) {
    EE_SclHigh();
    b = (uint8_t)(b << 1);
    if (EE_SdaIn()) b |= 1;
    EE_SclLow();
  }
  EE_SdaDir(0);
  return b;
}

// Acknowledge polling. Tries are not separated by stop conditions; an answered poll
// leaves the device addressed with the clock low.
uint16_t EE_Poll(uint8_t select) {
  uint16_t tries = 0;
  for (;;) {
    EE_Start();
    EE_SendByte(select);
    EE_ReadAck();
    if (EE_Ack == EE_ACKED) break;
    if (++tries >= EE_POLL_TRIES) break;
  }
  EE_Tries = tries;
  if (EE_WritePending && tries < EE_POLL_TRIES) EE_WritePending = 0;
  return EE_Ack;
}

// ---- device operations

static uint8_t WriteSelect(uint16_t block) { return (uint8_t)(EE_WRITE_SELECT + 2 * block); }

// Up to three polls; on failure the bus is left after the last try, without a stop.
static int16_t Address(uint8_t select) {
  for (uint8_t i = 0; i < EE_POLLS; ++i)
    if (EE_Poll(select) == EE_ACKED) return 0;
  return EEErrNoAck;
}

// One byte sent and its acknowledge read.
static int16_t SendAcked(uint8_t value) {
  EE_SendByte(value);
  EE_ReadAck();
  return EE_Ack == EE_ACKED ? 0 : EEErrNoAck;
}

// Select, address byte, repeated start and read select: the device then sends from the
// address. A refused address or read select ends the transfer with a stop, so the
// pull-up is never taken for data.
static int16_t BeginRead(uint16_t block, uint16_t address) {
  uint8_t select = WriteSelect(block);
  if (Address(select) != 0) return EEErrNoAck;
  if (SendAcked((uint8_t)address) != 0) {
    EE_Stop();
    return EEErrNoAck;
  }
  EE_SdaOut(1);
  EE_SclHigh();
  EE_Start();
  if (SendAcked((uint8_t)(select | EE_READ_BIT)) != 0) {
    EE_Stop();
    return EEErrNoAck;
  }
  return 0;
}

int16_t EE_RandomRead(uint16_t block, uint16_t address) {
  if (BeginRead(block, address) != 0) return EEErrNoAck;
  uint8_t b = EE_RecvByte();
  EE_Stop();
  return b;
}

// No acknowledge pulse of the master after the last byte: the stop follows at once.
int16_t EE_MultiRead(uint16_t block, uint16_t address, uint16_t count, uint8_t* buffer) {
  if (count == 0) return 0;
  if (BeginRead(block, address) != 0) return EEErrNoAck;
  buffer[0] = EE_RecvByte();
  for (uint16_t i = 1; i < count; ++i) {
    EE_SendAck();
    buffer[i] = EE_RecvByte();
  }
  EE_Stop();
  return 0;
}

uint8_t EE_CurrentRead(uint16_t block) {
  if (Address((uint8_t)(WriteSelect(block) | EE_READ_BIT)) != 0) return 0xFF;
  uint8_t b = EE_RecvByte();
  EE_Stop();
  return b;
}

// One write transfer: address byte and n data bytes, stopped at the first byte the
// device refuses. The stop starts the write cycle of what the device took.
static int16_t WriteTransfer(uint16_t block, uint8_t address, const uint8_t* data, uint16_t n) {
  if (Address(WriteSelect(block)) != 0) return EEErrNoAck;
  int16_t rc = SendAcked(address);
  for (uint16_t i = 0; rc == 0 && i < n; ++i) rc = SendAcked(data[i]);
  EE_Stop();
  EE_WritePending = 1;
  return rc;
}

int16_t EE_WriteByte(uint16_t block, uint16_t address, uint16_t value) {
  uint8_t b = (uint8_t)value;
  return WriteTransfer(block, (uint8_t)address, &b, 1);
}

// Split at the write pages; a write that runs past the end of a block goes on in the
// next one, and past the last block in block 0, as a sequential read does. The first
// transfer selects the block as given, so a block above 7 fails as in every other
// operation.
int16_t EE_MultiWrite(uint16_t block, uint16_t address, uint16_t count, const uint8_t* data) {
  uint16_t at = (uint8_t)address;
  do {
    uint16_t n = (uint16_t)(EE_PAGE_SIZE - at % EE_PAGE_SIZE);
    if (n > count) n = count;
    int16_t rc = WriteTransfer(block, (uint8_t)at, data, n);
    if (rc != 0) return rc;
    at = (uint16_t)(at + n);
    if (at >= EE_BLOCK_SIZE) {
      at = (uint16_t)(at - EE_BLOCK_SIZE);
      block = (uint16_t)((block + 1u) % EE_BLOCKS);
    }
    data += n;
    count = (uint16_t)(count - n);
  } while (count > 0);
  return 0;
}

void EE_WriteEnable(void) { PortClearBits(PCB_PIO_DATA0, EE_WP); }

// The poll's result is ignored: protection goes on either way, and a write still
// pending is polled for again next time.
void EE_WriteProtect(void) {
  if (EE_WritePending) (void)EE_Poll(EE_WRITE_SELECT);
  PortSetBits(PCB_PIO_DATA0, EE_WP);
}
