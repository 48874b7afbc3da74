// A minimal CANopen node for tests: an SDO server with expedited transfers only, on the
// default SDO COB-IDs of its node-ID (requests at 600h + ID, responses at 580h + ID),
// holding the four objects of the generic I/O profile that the SDO client reads and writes:
//   6000h digital inputs, 8 bits each, read-only     6200h digital outputs, 8 bits, read-write
//   6401h analogue inputs, 16 bits, read-only        6411h analogue outputs, 16 bits, read-write
// Sub-index 0 of each holds the number of entries (read-only), sub-indexes 1..n the values.
//
// It answers, with the command specifiers of CiA 301:
// - initiate upload request (ccs 2): expedited response with the size indicated
//   (4Fh for 8 bits, 4Bh for 16 bits), index and sub-index echoed, the value from byte 4;
// - initiate download request (ccs 1), expedited with the size indicated or not: download
//   response (60h) after the value is stored;
// - anything else with an abort transfer (80h, index and sub-index echoed, the abort code
//   low byte first in bytes 4-7).
// Responses always carry 8 data bytes, unused ones 0. Requests may be shorter than 8 bytes
// (the client sends only the bytes it uses); one below 4 bytes is not answered, since it
// holds no complete multiplexer. Frames at other identifiers are ignored. Segmented and
// block transfers are not supported: their requests are aborted with the command specifier
// code, as is an expedited download without the value bytes it announces.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/can_bus.h"

namespace peers {

// SDO abort codes used here.
enum : uint32_t {
  kAbortCommand = 0x05040001,       // command specifier not valid or unknown
  kAbortReadOnly = 0x06010002,      // attempt to write a read-only object
  kAbortNoObject = 0x06020000,      // object does not exist in the dictionary
  kAbortLength = 0x06070010,        // data type does not match, length does not match
  kAbortLengthHigh = 0x06070012,    // length of service parameter too high
  kAbortLengthLow = 0x06070013,     // length of service parameter too low
  kAbortNoSubIndex = 0x06090011,    // sub-index does not exist
};

class CanOpenNode {
 public:
  static constexpr uint32_t kSdoRx = 0x600, kSdoTx = 0x580;

  // Node-ID 1-127; `entries` values in each of the four objects, all 0 at first.
  CanOpenNode(sim::CanBus& bus, uint8_t node_id, int entries = 4);

  sim::CanTestPeer& Peer() { return peer_; }
  uint32_t RequestId() const { return kSdoRx + id_; }
  uint32_t ResponseId() const { return kSdoTx + id_; }

  // The object dictionary entry (index, sub-index), or -1 when it does not exist.
  long Value(uint16_t index, uint8_t sub) const;
  void SetInput(uint16_t index, uint8_t sub, uint16_t value);  // 6000h or 6401h
  // Every request answered, with its answer, in order.
  struct Exchange { sim::CanFrame request, response; };
  const std::vector<Exchange>& Exchanges() const { return log_; }

 private:
  struct Entry { uint16_t value; uint8_t bytes; bool writable; };
  void OnFrame(const sim::CanFrame& f);
  sim::CanFrame Answer(const sim::CanFrame& req);
  sim::CanFrame Upload(uint16_t index, uint8_t sub);
  sim::CanFrame Download(const sim::CanFrame& req, uint16_t index, uint8_t sub);
  sim::CanFrame Abort(uint16_t index, uint8_t sub, uint32_t code) const;
  sim::CanFrame Response(uint8_t cs, uint16_t index, uint8_t sub) const;

  sim::CanTestPeer peer_;
  uint8_t id_;
  std::map<std::pair<uint16_t, uint8_t>, Entry> dict_;
  std::vector<Exchange> log_;
};

}  // namespace peers
