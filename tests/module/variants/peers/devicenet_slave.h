// A minimal DeviceNet slave for tests: a group 2 only server of the predefined
// master/slave connection set with an explicit messaging connection (instance 1) and a
// polled I/O connection (instance 2).
//
// Identifiers (M = this slave's MAC ID):
//   consumed: group 2 message 6 (unconnected explicit request)  400h | M << 3 | 6
//             group 2 message 4 (master's explicit request)     400h | M << 3 | 4
//             group 2 message 5 (master's I/O poll command)      400h | M << 3 | 5
//   produced: group 2 message 3 (explicit / unconnected response) 400h | M << 3 | 3
//             group 1 message 15 (I/O poll response)             3C0h | M
// Explicit messages are 8/8 (class and instance one byte each). A response's header
// echoes the request's XID and carries the master's MAC ID; a success response has the
// request's service with bit 7 set, an error response is service 94h with the general and
// the additional error code (FFh: none).
//
// Services and what it answers:
// - Allocate_Master/Slave_Connection_Set (4Bh) to class 3 instance 1, on message 6:
//   response CBh with message body format 0 (8/8). The slave offers explicit (bit 0) and
//   poll (bit 1); the poll connection starts in the configuring state and is established
//   by a Set_Attribute_Single of its expected packet rate.
// - Release_Master/Slave_Connection_Set (4Ch) to class 3 instance 1, on message 6:
//   response CCh; the set is free again once nothing is left allocated.
// - Set_Attribute_Single (10h) of attribute 9 (expected packet rate, 16 bits, low byte
//   first) of connection instance 1 or 2, on message 4 (only while the explicit connection
//   is allocated): response 90h with the value applied.
// - Poll command (message 5), consumed only while the poll connection is established and
//   only with exactly the consumed size: the data is kept and the produced input data is
//   sent as the poll response. Other lengths are dropped and counted.
// Error responses (additional codes as this peer gives them):
//   service other than those above on its port            08h service not supported, FFh
//   class/instance that is not the target of the service  16h object does not exist, FFh
//   Set_Attribute_Single of another attribute               14h attribute not supported, FFh
//   request shorter / longer than its service's data        13h not enough data / 15h too much data, FFh
//   choice 0 or reserved bit 7; allocator's MAC ID above 63 20h invalid parameter, 02h / 01h
//   allocate of a connection this slave does not offer     02h resource unavailable, FFh
//   set owned by another master (allocate or release)      0Ch object state conflict, 01h
//   allocate of an allocated, release of a free connection  0Bh already in requested mode, 02h
// Not modelled: fragmented explicit messages (ignored), connection time-outs, the
// duplicate MAC ID check, other classes and attributes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/can_bus.h"

namespace peers {

class DeviceNetSlave {
 public:
  enum : uint8_t { kChoiceExplicit = 0x01, kChoicePoll = 0x02 };
  enum class PollState { kNonExistent, kConfiguring, kEstablished };

  DeviceNetSlave(sim::CanBus& bus, uint8_t mac = 63, std::vector<uint8_t> inputs = {0x11, 0x22},
                 size_t consumed_size = 2);

  sim::CanTestPeer& Peer() { return peer_; }
  uint32_t Group2Id(uint8_t message) const { return 0x400u | uint32_t(mac_) << 3 | message; }
  uint32_t PollResponseId() const { return 0x3C0u | mac_; }

  uint8_t Allocated() const { return allocated_; }
  int Master() const { return master_; }  // -1: not allocated
  PollState Poll() const { return poll_; }
  uint16_t ExpectedPacketRate(int instance) const { return rate_[instance == 1 ? 0 : 1]; }
  const std::vector<uint8_t>& Outputs() const { return outputs_; }
  int PollsDropped() const { return dropped_; }

 private:
  void OnFrame(const sim::CanFrame& f);
  void Unconnected(const sim::CanFrame& f);
  void Explicit(const sim::CanFrame& f);
  void PollCommand(const sim::CanFrame& f);
  void Allocate(const sim::CanFrame& f, uint8_t hdr);
  void Release(const sim::CanFrame& f, uint8_t hdr);
  void SetAttribute(const sim::CanFrame& f, uint8_t hdr);
  bool DataLengthIs(const sim::CanFrame& f, uint8_t hdr, int bytes);
  void Respond(uint8_t hdr, std::vector<uint8_t> body);
  void Error(uint8_t hdr, uint8_t gec, uint8_t aec);

  sim::CanTestPeer peer_;
  uint8_t mac_;
  std::vector<uint8_t> inputs_, outputs_;
  size_t consumed_;
  uint8_t allocated_ = 0;
  int master_ = -1;
  PollState poll_ = PollState::kNonExistent;
  uint16_t rate_[2] = {0, 0};
  int dropped_ = 0;
};

}  // namespace peers
