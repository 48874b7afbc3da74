// The target interface: the only platform header that system code includes.
//
// It offers what the real processor and its OS give a real-mode program: port I/O,
// the interrupt flag, far pointers into the machine's memory (OS data area, vector
// table), far code addresses and far calls, software interrupts and the OS heap.
// Every call is a preemption point of the simulated CPU: time passes, devices act and
// a pending interrupt may be taken there. Plain code between two calls is indivisible.
#ifndef Q4T_TARGET_H
#define Q4T_TARGET_H

#include <stddef.h>
#include <stdint.h>

// The image's entry point: the OS's run-time start-up calls the program's `main`.
#define main ImageMain
int ImageMain(void);

// Far data pointer: segment in the high word, offset in the low word.
typedef uint32_t FarPtr;
// Far code address, same layout; as stored in a vector: offset word, then segment word.
typedef uint32_t FarCode;
// A routine that can be entered through a vector or a far call.
typedef void (*FarRoutine)(void);

static inline FarPtr MkFp(uint16_t seg, uint16_t off) { return ((uint32_t)seg << 16) | off; }
static inline uint16_t FpSeg(FarPtr p) { return (uint16_t)(p >> 16); }
static inline uint16_t FpOff(FarPtr p) { return (uint16_t)p; }
// Pointer arithmetic as on the target: the offset wraps inside its segment.
static inline FarPtr FpAdd(FarPtr p, uint16_t n) { return MkFp(FpSeg(p), (uint16_t)(FpOff(p) + n)); }

// Port I/O.
uint8_t InPortB(uint16_t port);
void OutPortB(uint16_t port, uint8_t value);
uint16_t InPortW(uint16_t port);
void OutPortW(uint16_t port, uint16_t value);

// Processor flags (bit 9 is the interrupt flag).
typedef uint16_t CpuFlags;
#define CPU_FLAG_IF 0x0200u
CpuFlags SaveFlags(void);
void RestoreFlags(CpuFlags flags);
void DisableInts(void);
void EnableInts(void);

// Memory through far pointers.
uint8_t PeekB(FarPtr p);
void PokeB(FarPtr p, uint8_t value);
uint16_t PeekW(FarPtr p);
void PokeW(FarPtr p, uint16_t value);
uint32_t PeekL(FarPtr p);
void PokeL(FarPtr p, uint32_t value);

// Far code: the address of a routine, and a far call to an address.
FarCode CodeAddr(FarRoutine routine);
void FarCall(FarCode target);

// Software interrupt n with the registers given (may be null), updated on return; `flags`
// comes back as the service leaves the status flags (the zero flag is bit 6).
typedef struct {
  uint16_t ax, bx, cx, dx;
  uint16_t flags;
} IntRegs;
#define CPU_FLAG_ZF 0x0040u
void SoftInt(uint8_t n, IntRegs* regs);

// The OS heap.
void* HeapAlloc(size_t size);
void HeapFree(void* block);

#endif
