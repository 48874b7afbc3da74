#include "config.h"

#include "canchip.h"
#include "canqueue.h"
#include "eeprom.h"
#include "hostcmd.h"

uint8_t bConfigHeld;

// Both arguments are evaluated before the call, so in a chain the later writes are still tried
// after an earlier one fails, and the earliest error is the one reported.
static int16_t FirstError(int16_t a, int16_t b) { return a != 0 ? a : b; }

// ---- defaults in RAM

static void DefaultBitRate(void) {
  CanBaudIndex = CFG_DEFAULT_BAUD_INDEX;
  CanBtr0 = CFG_DEFAULT_BTR;
  CanBtr1 = CFG_DEFAULT_BTR;
}

static void DefaultFilter(void) {
  for (uint8_t i = 0; i < CFG_FILTER_BYTES; ++i) {
    CanAcc[i] = CFG_DEFAULT_ACC;
    CanMask[i] = CFG_DEFAULT_MASK;
  }
}

// ---- writes inside a bracket

static int16_t WriteCanBaud(uint8_t index, uint8_t btr0, uint8_t btr1) {
  int16_t rc = EE_WriteByte(CONFIG_BLOCK, CFG_BAUD_INDEX, index);
  rc = FirstError(rc, EE_WriteByte(CONFIG_BLOCK, CFG_BTR0, btr0));
  return FirstError(rc, EE_WriteByte(CONFIG_BLOCK, CFG_BTR1, btr1));
}

static int16_t WriteCanAccMask(const uint8_t acc[4], const uint8_t mask[4]) {
  int16_t rc = EE_MultiWrite(CONFIG_BLOCK, CFG_ACC, CFG_FILTER_BYTES, acc);
  return FirstError(rc, EE_MultiWrite(CONFIG_BLOCK, CFG_MASK, CFG_FILTER_BYTES, mask));
}

// ---- loading

static int16_t ReadConfigByte(uint16_t address, uint8_t* into) {
  int16_t v = EE_RandomRead(CONFIG_BLOCK, address);
  // A negative value means failure; a good byte arrives as 0 to 255, so a stored FFh is not
  // mistaken for an error. On failure *into keeps its old content.
  if (v < 0) return v;
  *into = (uint8_t)v;
  return 0;
}

// For raw timing index and pair are one setting: either all three come from the store
// or none. A table index brings its own pair, which the start applies whatever bytes 1
// and 2 hold, so a pair that cannot be read does not matter there.
static void LoadBitRate(uint8_t index) {
  uint8_t btr0, btr1;
  if (ReadConfigByte(CFG_BTR0, &btr0) != 0 || ReadConfigByte(CFG_BTR1, &btr1) != 0) {
    if (index >= CAN_BAUD_TABLE_RATES) {
      DefaultBitRate();
      bConfigHeld = 1;
      return;
    }
    btr0 = Btr0Table[index];
    btr1 = Btr1Table[index];
  }
  CanBaudIndex = index;
  CanBtr0 = btr0;
  CanBtr1 = btr1;
}

// Code and mask are one setting: a stored mask with a default code (or the reverse)
// would filter on something nobody set.
static void LoadFilter(void) {
  uint8_t acc[CFG_FILTER_BYTES], mask[CFG_FILTER_BYTES];
  if (EE_MultiRead(CONFIG_BLOCK, CFG_ACC, CFG_FILTER_BYTES, acc) != 0 ||
      EE_MultiRead(CONFIG_BLOCK, CFG_MASK, CFG_FILTER_BYTES, mask) != 0) {
    DefaultFilter();
    bConfigHeld = 1;
    return;
  }
  for (uint8_t i = 0; i < CFG_FILTER_BYTES; ++i) {
    CanAcc[i] = acc[i];
    CanMask[i] = mask[i];
  }
}

// Taken as stored (non-zero = on); a flag that cannot be read is off.
static uint8_t LoadFlag(uint16_t address) {
  uint8_t v;
  if (ReadConfigByte(address, &v) == 0) return v;
  bConfigHeld = 1;
  return 0;
}

void LoadModuleConfig(void) {
  uint8_t index;
  EE_WriteEnable();
  if (ReadConfigByte(CFG_BAUD_INDEX, &index) != 0) {
    DefaultBitRate();
    DefaultFilter();
    bConfigHeld = 1;
  } else if (index > CFG_MAX_BAUD_INDEX) {
    // For example, a first byte of FFh is 255, above 13. The Write helpers are used because the
    // Store functions would close the bracket that the flag reads below still need.
    DefaultBitRate();
    DefaultFilter();
    // A failed write leaves the RAM copies in use all the same; the next start tries again.
    (void)WriteCanBaud(CanBaudIndex, CanBtr0, CanBtr1);
    (void)WriteCanAccMask(CanAcc, CanMask);
  } else {
    // The two settings fail separately: an unreadable filter gets its default while the stored bit
    // rate stays in use.
    LoadBitRate(index);
    LoadFilter();
  }
  bQuiet = LoadFlag(CFG_QUIET);
  bSingleRx = LoadFlag(CFG_SINGLE_RX);
  EE_WriteProtect();
}

// Nothing is reloaded here: defaults taken after a failed read stay in RAM, and a later store
// replaces only the bytes of its own setting.
void ReleaseConfigStore(void) { bConfigHeld = 0; }

// ---- stores

int16_t StoreCanBaud(uint8_t index, uint8_t btr0, uint8_t btr1) {
  // The caller gets 0 here as well, so success does not prove that the bytes were written.
  if (bConfigHeld) return 0;
  EE_WriteEnable();
  int16_t rc = WriteCanBaud(index, btr0, btr1);
  EE_WriteProtect();
  return rc;
}

int16_t StoreCanAccMask(const uint8_t acc[4], const uint8_t mask[4]) {
  if (bConfigHeld) return 0;
  EE_WriteEnable();
  int16_t rc = WriteCanAccMask(acc, mask);
  EE_WriteProtect();
  return rc;
}

// LoadModuleConfig does not read these three bytes.
int16_t StoreHostLink(uint8_t baud_index, uint8_t data_bits, uint8_t parity) {
  if (bConfigHeld) return 0;
  EE_WriteEnable();
  int16_t rc = EE_WriteByte(CONFIG_BLOCK, CFG_HOST_BAUD_INDEX, baud_index);
  rc = FirstError(rc, EE_WriteByte(CONFIG_BLOCK, CFG_HOST_DATA_BITS, data_bits));
  rc = FirstError(rc, EE_WriteByte(CONFIG_BLOCK, CFG_HOST_PARITY, parity));
  EE_WriteProtect();
  return rc;
}

int16_t StoreModeFlags(uint8_t quiet, uint8_t single_rx) {
  if (bConfigHeld) return 0;
  EE_WriteEnable();
  int16_t rc = EE_WriteByte(CONFIG_BLOCK, CFG_QUIET, quiet);
  rc = FirstError(rc, EE_WriteByte(CONFIG_BLOCK, CFG_SINGLE_RX, single_rx));
  EE_WriteProtect();
  return rc;
}

// ---- guarded user access

// Computed in 32 bits, so no block, address or count can wrap past the test.
static uint8_t OutsideUserBlocks(uint16_t block, uint16_t address, uint16_t count) {
  // The end is exclusive: with 256-byte blocks, block 6, address F0h and count 16 give 700h, which
  // is allowed, while count 17 is refused.
  uint32_t end = (uint32_t)block * EE_BLOCK_SIZE + address + count;
  return end > USER_EE_LIMIT;
}

int16_t UserEE_ReadByte(uint16_t block, uint16_t address, uint8_t* value) {
  if (block > USER_EE_LAST_BLOCK) return EEErrUserRange;
  EE_WriteEnable();
  int16_t v = EE_RandomRead(block, address);
  EE_WriteProtect();
  // Tested after the bracket is closed, so a failed read also leaves the EEPROM protected; *value
  // is then untouched.
  if (v < 0) return EEErrUserRange;
  *value = (uint8_t)v;
  return 0;
}

int16_t UserEE_MultiRead(uint16_t block, uint16_t address, uint8_t* buffer, uint16_t count) {
  if (OutsideUserBlocks(block, address, count)) return EEErrUserRange;
  EE_WriteEnable();
  int16_t rc = EE_MultiRead(block, address, count, buffer);
  EE_WriteProtect();
  return rc != 0 ? EEErrUserRange : 0;
}

int16_t UserEE_WriteByte(uint16_t block, uint16_t address, uint8_t value) {
  if (block > USER_EE_LAST_BLOCK) return EEErrUserRange;
  EE_WriteEnable();
  int16_t rc = EE_WriteByte(block, address, value);
  EE_WriteProtect();
  return rc != 0 ? EEErrUserWrite : 0;
}

int16_t UserEE_MultiWrite(uint16_t block, uint16_t address, const uint8_t* data, uint16_t count) {
  if (OutsideUserBlocks(block, address, count)) return EEErrUserRange;
  EE_WriteEnable();
  // The driver takes the count before the data pointer, the reverse of this function's own
  // parameters.
  int16_t rc = EE_MultiWrite(block, address, count, data);
  EE_WriteProtect();
  return rc != 0 ? EEErrUserWrite : 0;
}
